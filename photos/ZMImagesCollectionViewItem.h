#pragma once
// ZMImagesCollectionViewItem: one cell of the photo grid, kept by the grid controller for the
// items on screen and drawn by the grid's delegate (a widget per photo would not scale to tens of
// thousands of photos). An item shows its photo's thumbnail inset by 4 points in a square picture
// area, small badges inside the corners of the drawn picture (video at the top left, position at
// the top right, the flag at the bottom left), the name in a two-line label below, and in the
// extended variants one or two further lines (capture time; position).
//
// Badges: their distance from the picture's edges grows with the drawn picture (g = (S - 80) / 10,
// 0..10, S the shorter drawn side); below 100 points the video and position badges are hidden.
// While the pointer is over an item, the flag badge gives way to the flag button, which toggles
// the photo's flag (coordinatesNeedExport). Badges follow the photo's current state whenever the
// item is drawn.
//
// Hits: clicks on transparent parts of an unselected picture, and on the item's background, are
// no hits, so they reach the grid (a click beside a picture deselects).
//
// The abstract base cannot be made; the variants differ in the height below the picture
// (sizeDelta) and their extra lines.

#include "photos/ZMImagesCollectionViewTextField.h"

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QRectF>
#include <QString>

#include <memory>

class Image;
class QFont;
class QPainter;
class QPalette;

class ZMImagesCollectionViewItem
{
public:
    // What a point of the item hits.
    enum Hit { HitNone, HitPicture, HitLabel, HitFlagButton };

    // Where the badges go, for a thumbnail of `pictureSize` drawn into an image view of `frame`
    // (points): H from the left and right edges, V from the top and bottom, S the shorter drawn
    // side; `small` hides the video and position badges.
    struct Overlay
    {
        int horizontal = 4;
        int vertical = 6;
        double shorterSide = 0;
        bool small = true;
    };
    static Overlay overlayPlacement(const QSizeF &pictureSize, const QSizeF &frame);
    // Radius of the picture's selection outline for an image view `width` points wide.
    static double highlightRadius(double width);
    static constexpr double kPictureInset = 4;
    static constexpr double kBadgeSide = 16;
    // Height (points) of a label line and of an extra line.
    static constexpr double kLabelLineHeight = 14;
    // Space (points) between the picture and the name below it (up to two label lines).
    static constexpr double kLabelTop = 1;

    virtual ~ZMImagesCollectionViewItem();

    // The variant's identifier, the height below the picture and the number of extra lines.
    virtual QString identifier() const = 0;
    virtual double itemSizeDelta() const = 0;
    virtual int extraLineCount() const = 0;

    // A new item of the variant for a cell mode: 1 one extra line, 2 two, anything else none.
    static std::shared_ptr<ZMImagesCollectionViewItem> make(qint64 cellMode, const QFont &font);

    // ---- State set by the controller ----
    Image *representedObject() const { return m_representedObject; }
    // A new photo clears the thumbnail and reads the badges of the photo.
    void setRepresentedObject(Image *image);
    bool imageLoaded() const { return m_imageLoaded; }
    void setImageLoaded(bool loaded) { m_imageLoaded = loaded; }
    quint64 thumbnailSize() const { return m_thumbnailSize; }
    void setThumbnailSize(quint64 size) { m_thumbnailSize = size; }
    int indexPath() const { return m_indexPath; }
    void setIndexPath(int row) { m_indexPath = row; }
    QImage image() const { return m_image; }
    // Stores the thumbnail (null: none) and places the badges again.
    void setImage(const QImage &image);
    // Text colour of the label and the extra lines (invalid: the default).
    QColor textColor() const { return m_textColor; }
    void setTextColor(const QColor &color);
    quint64 previewImageVersion() const { return m_previewImageVersion; }
    // A new version of the photo's preview: true when it changed (the controller then prefetches
    // the item's row); without a photo the thumbnail is cleared.
    bool setPreviewImageVersion(quint64 version);

    bool isVideo() const { return m_isVideo; }
    bool hasLocation() const { return m_hasLocation; }
    bool isFlagged() const { return m_isFlagged; }
    void setIsFlagged(bool flagged);
    bool isMarked() const { return false; }

    // The label's text follows the photo's name, or its label when `preferLabel` is set; the
    // label's colour follows its position (red without one, unless a text colour is set).
    void bindNameString(bool preferLabel);
    // Reads name, colour, badges and the preview version from the photo again.
    void updateFromRepresentedObject(bool preferLabel);
    // The text of extra line 0 or 1 (other lines are ignored).
    void setExtraLine(int line, const QString &text);
    QString extraLine(int line) const;
    ZMImagesCollectionViewTextField &titleTextField() { return m_title; }

    // Selection and highlight of the picture and the label.
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    int highlightState() const { return m_highlightState; }
    void setHighlightState(int state);
    bool drawHighlight() const;

    // ---- Hover and badges ----
    bool mouseInside() const { return m_mouseInside; }
    void setMouseInside(bool inside);
    bool isVideoBadgeVisible() const { return m_videoBadgeVisible; }
    bool isLocationBadgeVisible() const { return m_locationBadgeVisible; }
    bool isFlagBadgeVisible() const { return m_flagBadgeVisible; }
    bool isFlagButtonVisible() const { return m_flagButtonVisible; }
    Overlay overlay() const { return m_overlay; }

    // ---- Geometry (points, item coordinates: the item's top left is 0, 0) ----
    // Lays the item out in `size`: the square picture area on top, the label and lines below.
    void setSize(const QSizeF &size);
    QSizeF size() const { return m_size; }
    QRectF imageViewFrame() const;
    // The picture as drawn (inset 4 and fitted into the image view); empty without a thumbnail.
    QRectF pictureRect() const;
    QRectF videoBadgeRect() const;
    QRectF locationBadgeRect() const;
    QRectF flagBadgeRect() const;
    QRectF extraLineRect(int line) const;

    Hit hitTest(const QPointF &point) const;

    // Draws the item at the painter's origin.
    void paint(QPainter *painter, const QPalette &palette, const QFont &font) const;
    // The drag picture: the item without the picture's selection outline, on a transparent ground.
    QPixmap draggingImage(const QPalette &palette, const QFont &font, qreal devicePixelRatio);

protected:
    explicit ZMImagesCollectionViewItem(const QFont &font);

private:
    void updateOverlayConstraints();
    void updateChildViewVisibility();
    void layoutLabel();

    Image *m_representedObject = nullptr;
    bool m_imageLoaded = false;
    quint64 m_thumbnailSize = 0;
    int m_indexPath = -1;
    QImage m_image;
    QColor m_textColor;
    quint64 m_previewImageVersion = 0;
    bool m_isVideo = false;
    bool m_hasLocation = false;
    bool m_isFlagged = false;
    bool m_selected = false;
    int m_highlightState = 0;
    bool m_mouseInside = false;
    bool m_alwaysShowFlag = false;
    bool m_videoBadgeVisible = false;
    bool m_locationBadgeVisible = false;
    bool m_flagBadgeVisible = false;
    bool m_flagButtonVisible = false;
    Overlay m_overlay;
    QSizeF m_size;
    ZMImagesCollectionViewTextField m_title;
    QString m_extraLines[2];
};

class ZMImagesCollectionViewItemBasic : public ZMImagesCollectionViewItem
{
public:
    explicit ZMImagesCollectionViewItemBasic(const QFont &font) : ZMImagesCollectionViewItem(font) {}
    static QString itemIdentifier() { return QStringLiteral("ZMImagesCollectionViewItemBasic"); }
    static double sizeDelta() { return 23; }
    QString identifier() const override { return itemIdentifier(); }
    double itemSizeDelta() const override { return sizeDelta(); }
    int extraLineCount() const override { return 0; }
};

class ZMImagesCollectionViewItemExtendedOne : public ZMImagesCollectionViewItem
{
public:
    explicit ZMImagesCollectionViewItemExtendedOne(const QFont &font) : ZMImagesCollectionViewItem(font) {}
    static QString itemIdentifier() { return QStringLiteral("ZMImagesCollectionViewItemExtendedOne"); }
    static double sizeDelta() { return 55; }
    QString identifier() const override { return itemIdentifier(); }
    double itemSizeDelta() const override { return sizeDelta(); }
    int extraLineCount() const override { return 1; }
};

class ZMImagesCollectionViewItemExtendedTwo : public ZMImagesCollectionViewItem
{
public:
    explicit ZMImagesCollectionViewItemExtendedTwo(const QFont &font) : ZMImagesCollectionViewItem(font) {}
    static QString itemIdentifier() { return QStringLiteral("ZMImagesCollectionViewItemExtendedTwo"); }
    static double sizeDelta() { return 69; }
    QString identifier() const override { return itemIdentifier(); }
    double itemSizeDelta() const override { return sizeDelta(); }
    int extraLineCount() const override { return 2; }
};
