/*
 * Keeps the state of one cell of the photo grid, and draws and hit-tests the cell from that state.
 * Geometry is worked out from the cell's size: a square for the picture at the top, then a
 * two-line label, then the extra lines the cell's class allows. Changes of photo, picture or size
 * pass through updateOverlayConstraints, which places the badges and ends in the hover rule for
 * the flag; paint and hitTest then only read the results. The photo is held as a plain pointer and
 * its values are copied, so a change in the photo shows only after updateFromRepresentedObject has
 * run.
 */
#include "photos/ZMImagesCollectionViewItem.h"

#include "imaging/ZMImageFiles.h"
#include "model/Image.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>

namespace {

// The picture's selection colours.
QColor unemphasizedSelectionColor(const QPalette &palette)
{
    // Taken from the active colour group, so the fill looks the same when the window is inactive.
    QColor color = palette.color(QPalette::Active, QPalette::Highlight);
    color.setAlphaF(0.22f);
    return color;
}

QSvgRenderer &badgeRenderer(const char *name)
{
    // Made on first use, on the main thread (items are drawn there only).
    static QHash<QByteArray, QSvgRenderer *> renderers;
    // The lookup inserts a null pointer for a new name, and the reference lets the next lines fill
    // that slot. Each SVG is thus parsed once, and its renderer is kept for the life of the
    // process.
    QSvgRenderer *&renderer = renderers[QByteArray(name)];
    if (!renderer)
        renderer = new QSvgRenderer(QStringLiteral(":/images/%1.svg").arg(QLatin1String(name)));
    return *renderer;
}

// `picture` fitted into `bounds`, centred.
QRectF fittedRect(const QSizeF &picture, const QRectF &bounds)
{
    // Keeps the divisions below from dividing by zero; pictureRect relies on the empty result
    // while there is no picture.
    if (picture.isEmpty() || bounds.isEmpty())
        return {};
    // The smaller factor makes both sides fit: 300 x 200 in 100 x 100 gives 1/3, so 100 x 66.7.
    // Smaller pictures are enlarged in the same way.
    const double factor = std::min(bounds.width() / picture.width(), bounds.height() / picture.height());
    const QSizeF size(picture.width() * factor, picture.height() * factor);
    return QRectF(bounds.center().x() - size.width() / 2, bounds.center().y() - size.height() / 2, size.width(), size.height());
}

} // namespace

ZMImagesCollectionViewItem::ZMImagesCollectionViewItem(const QFont &font) : m_title(font) {}

ZMImagesCollectionViewItem::~ZMImagesCollectionViewItem() = default;

// Picks the class whose extra lines fit the cell mode; a mode other than 1 or 2 gets the basic
// cell.
std::shared_ptr<ZMImagesCollectionViewItem> ZMImagesCollectionViewItem::make(qint64 cellMode, const QFont &font)
{
    if (cellMode == 1)
        return std::make_shared<ZMImagesCollectionViewItemExtendedOne>(font);
    if (cellMode == 2)
        return std::make_shared<ZMImagesCollectionViewItemExtendedTwo>(font);
    return std::make_shared<ZMImagesCollectionViewItemBasic>(font);
}

// Finds the badge insets from the frame's edges so that badges sit on the picture and not on the
// empty bands beside it. A 300 x 200 picture in a 240 x 240 frame is drawn 160 high: t is 40 + 6,
// s is 160 and g is 8, which gives 12 across and 54 down.
ZMImagesCollectionViewItem::Overlay ZMImagesCollectionViewItem::overlayPlacement(const QSizeF &pictureSize, const QSizeF &frame)
{
    const double w = pictureSize.width(), h = pictureSize.height();
    const double wf = frame.width(), hf = frame.height();
    double b = 4, t = 6, s = hf;
    if (w > 0 && h > 0) {
        if (h > w) {
            const double d = w * hf / h;
            b = (wf - d) / 2 + 4;
            s = std::min(hf, d);
        } else if (w > h) {
            const double d = h * wf / w;
            t = (hf - d) / 2 + 6;
            s = std::min(hf, d);
        }
    }
    // Extra inset that grows with the picture's shorter side, from 0 at 80 points to 10 at 180 and
    // above.
    const double g = std::clamp((s - 80) / 10, 0.0, 10.0);
    Overlay overlay;
    // std::round rounds halves away from zero.
    overlay.horizontal = int(std::round(b + g));
    overlay.vertical = int(std::round(t + g));
    overlay.shorterSide = s;
    overlay.small = s < 100;
    return overlay;
}

double ZMImagesCollectionViewItem::highlightRadius(double width)
{
    // Grows with the frame between 3 and 11: a width of 200 gives 5 + 2 = 7, and the ends are
    // reached at widths of 40 and 360.
    return std::min(std::max(width / 40, 1.0), 9.0) + 2;
}

// ---- State --------------------------------------------------------------------------------------

void ZMImagesCollectionViewItem::setRepresentedObject(Image *image)
{
    // The same photo keeps its picture; changes within the photo come through
    // updateFromRepresentedObject.
    if (image == m_representedObject)
        return;
    // Cleared first, so the former photo's picture is never shown for the new one. The title is
    // not touched here and needs bindNameString or updateFromRepresentedObject.
    setImage(QImage());
    m_representedObject = image;
    m_isVideo = image && image->mediaTypeValue() == ZMMediaTypeMovie;
    m_hasLocation = image && image->isGeocoded();
    setIsFlagged(image && image->coordinatesNeedExportValue());
    m_previewImageVersion = image ? image->previewImageVersion() : 0;
    updateOverlayConstraints();
}

void ZMImagesCollectionViewItem::setImage(const QImage &image)
{
    m_image = image;
    updateOverlayConstraints();
}

void ZMImagesCollectionViewItem::setTextColor(const QColor &color)
{
    if (color == m_textColor && color.isValid() == m_textColor.isValid())
        return;
    m_textColor = color;
    // Replaces whatever colour the title had, the red of a photo without a position included;
    // updateFromRepresentedObject chooses between the two again.
    m_title.setDefaultTextColor(color);
}

// Returns true when the version has changed for an item that has both a photo and a row. The old
// picture stays in place until another is set; without a photo it is dropped here.
bool ZMImagesCollectionViewItem::setPreviewImageVersion(quint64 version)
{
    if (version == m_previewImageVersion)
        return false;
    m_previewImageVersion = version;
    if (!m_representedObject) {
        setImage(QImage());
        return false;
    }
    return m_indexPath >= 0;
}

void ZMImagesCollectionViewItem::setIsFlagged(bool flagged)
{
    if (flagged == m_isFlagged)
        return;
    m_isFlagged = flagged;
    m_alwaysShowFlag = flagged;
    updateChildViewVisibility();
}

void ZMImagesCollectionViewItem::bindNameString(bool preferLabel)
{
    if (!m_representedObject) {
        m_title.setNameString(QString());
        return;
    }
    m_title.setNameString(preferLabel ? m_representedObject->displayLabel() : m_representedObject->name());
}

void ZMImagesCollectionViewItem::updateFromRepresentedObject(bool preferLabel)
{
    bindNameString(preferLabel);
    Image *image = m_representedObject;
    const bool geocoded = image && image->isGeocoded();
    // A photo without a position has a red name, whatever the grid's background; otherwise the
    // item's text colour (white on a dark background), else the palette's.
    m_title.setDefaultTextColor(image && !geocoded ? QColor(Qt::red) : m_textColor);
    const bool video = image && image->mediaTypeValue() == ZMMediaTypeMovie;
    const bool flagged = image && image->coordinatesNeedExportValue();
    // The badges are placed again only when one of these values has changed; setIsFlagged makes
    // its own comparison.
    if (video != m_isVideo || geocoded != m_hasLocation) {
        m_isVideo = video;
        m_hasLocation = geocoded;
        updateOverlayConstraints();
    }
    setIsFlagged(flagged);
}

void ZMImagesCollectionViewItem::setExtraLine(int line, const QString &text)
{
    // Lines the cell's class does not have are ignored, so callers may set both whatever the mode.
    if (line >= 0 && line < extraLineCount())
        m_extraLines[line] = text;
}

QString ZMImagesCollectionViewItem::extraLine(int line) const
{
    // Checked against the size of the array, not the mode's line count; an unused line reads as
    // empty.
    return line >= 0 && line < 2 ? m_extraLines[line] : QString();
}

void ZMImagesCollectionViewItem::setSelected(bool selected)
{
    m_selected = selected;
    m_title.setSelected(selected);
}

void ZMImagesCollectionViewItem::setHighlightState(int state)
{
    m_highlightState = state;
    m_title.setHighlightState(state);
}

bool ZMImagesCollectionViewItem::drawHighlight() const
{
    // Shows the selection as it would become: a selected item about to be deselected loses its
    // outline, and one about to be selected already has it.
    return (m_selected && m_highlightState != ZMImagesCollectionViewTextField::HighlightForDeselection) ||
           m_highlightState == ZMImagesCollectionViewTextField::HighlightForSelection;
}

// ---- Badges -------------------------------------------------------------------------------------

void ZMImagesCollectionViewItem::updateOverlayConstraints()
{
    // Without a picture there is nothing to place badges on, so all are hidden, the hover button
    // too.
    if (m_image.isNull()) {
        m_videoBadgeVisible = m_locationBadgeVisible = m_flagBadgeVisible = m_flagButtonVisible = false;
        return;
    }
    m_overlay = overlayPlacement(QSizeF(m_image.deviceIndependentSize()), imageViewFrame().size());
    // A small picture hides the video and location badges. The two flag values set below are
    // overwritten by the hover rule in the same call.
    m_videoBadgeVisible = !m_overlay.small && m_isVideo;
    m_locationBadgeVisible = !m_overlay.small && m_hasLocation;
    m_flagBadgeVisible = m_flagButtonVisible = !m_overlay.small;
    // The hover rule has the last word on the flag's badge and button.
    updateChildViewVisibility();
}

void ZMImagesCollectionViewItem::updateChildViewVisibility()
{
    // Badge and button share one rectangle, so just one of them is on at a time. Under the mouse
    // the button shows even for an unflagged photo, to offer the flag.
    if (m_mouseInside) {
        m_flagBadgeVisible = false;
        m_flagButtonVisible = true;
    } else {
        m_flagBadgeVisible = m_alwaysShowFlag;
        m_flagButtonVisible = false;
    }
}

void ZMImagesCollectionViewItem::setMouseInside(bool inside)
{
    m_mouseInside = inside;
    updateChildViewVisibility();
}

// ---- Geometry -----------------------------------------------------------------------------------

void ZMImagesCollectionViewItem::setSize(const QSizeF &size)
{
    if (size == m_size)
        return;
    m_size = size;
    // Badges and label are both placed from m_size, so it has to be stored before these calls.
    updateOverlayConstraints();
    layoutLabel();
}

QRectF ZMImagesCollectionViewItem::imageViewFrame() const
{
    // The largest square that leaves itemSizeDelta() free below it. A cell of 200 x 183 with a
    // delta of 23 gets a side of 160, starting 20 from the left; a cell too low for its text gets
    // 0, not a negative side.
    const double side = std::max(0.0, std::min(m_size.width(), m_size.height() - itemSizeDelta()));
    return QRectF((m_size.width() - side) / 2, 0, side, side);
}

QRectF ZMImagesCollectionViewItem::pictureRect() const
{
    const QRectF bounds = imageViewFrame().adjusted(kPictureInset, kPictureInset, -kPictureInset, -kPictureInset);
    return fittedRect(QSizeF(m_image.deviceIndependentSize()), bounds);
}

QRectF ZMImagesCollectionViewItem::videoBadgeRect() const
{
    const QRectF frame = imageViewFrame();
    return QRectF(frame.left() + m_overlay.horizontal, frame.top() + m_overlay.vertical, kBadgeSide, kBadgeSide);
}

QRectF ZMImagesCollectionViewItem::locationBadgeRect() const
{
    const QRectF frame = imageViewFrame();
    // QRectF's right() and bottom() are the true edges, without QRect's offset of one, so the
    // badge's side is simply subtracted.
    return QRectF(frame.right() - m_overlay.horizontal - kBadgeSide, frame.top() + m_overlay.vertical, kBadgeSide, kBadgeSide);
}

QRectF ZMImagesCollectionViewItem::flagBadgeRect() const
{
    const QRectF frame = imageViewFrame();
    return QRectF(frame.left() + m_overlay.horizontal, frame.bottom() - m_overlay.vertical - kBadgeSide, kBadgeSide, kBadgeSide);
}

QRectF ZMImagesCollectionViewItem::extraLineRect(int line) const
{
    // Room for two title lines is kept even when the name needs one, so extra lines stand at the
    // same height in neighbouring cells.
    const double top = imageViewFrame().bottom() + kLabelTop + 2 * kLabelLineHeight + 2 + line * (kLabelLineHeight + 2);
    return QRectF(2, top, std::max(0.0, m_size.width() - 4), kLabelLineHeight);
}

void ZMImagesCollectionViewItem::layoutLabel()
{
    // The title keeps its own copy of these bounds, so this must run again after each change of
    // size.
    m_title.setBounds(QRectF(2, imageViewFrame().bottom() + kLabelTop, std::max(0.0, m_size.width() - 4), 2 * kLabelLineHeight));
}

ZMImagesCollectionViewItem::Hit ZMImagesCollectionViewItem::hitTest(const QPointF &point) const
{
    // Tested first because the button lies over the picture. Hovering sets its visible flag even
    // while there is no picture, hence the null test.
    if (m_flagButtonVisible && !m_image.isNull() && flagBadgeRect().contains(point))
        return HitFlagButton;
    const QRectF field = m_title.bounds();
    // The title tests in its own coordinates, so a click inside its bounds but beside the text can
    // still miss.
    if (field.contains(point) && m_title.hitTest(point - field.topLeft()))
        return HitLabel;
    const QRectF frame = imageViewFrame();
    if (!frame.contains(point))
        return HitNone;
    // Once selected, the whole square counts, bands and transparent parts included, so the item is
    // easy to grab for a drag.
    if (m_selected)
        return HitPicture;
    // An unselected picture takes only clicks on its opaque parts.
    const QRectF picture = pictureRect();
    // Also ends the test when there is no picture: its rectangle is empty, and the division and
    // pixel lookup below would have nothing to work on.
    if (!picture.contains(point))
        return HitNone;
    // Maps the point to a pixel of the stored picture: 30 points into a picture drawn 100 wide and
    // stored 200 wide is pixel 60. A point on the right edge still counts as inside and would give
    // 200, so it is clamped to 199.
    const int x = std::clamp(int((point.x() - picture.left()) / picture.width() * m_image.width()), 0, m_image.width() - 1);
    const int y = std::clamp(int((point.y() - picture.top()) / picture.height() * m_image.height()), 0, m_image.height() - 1);
    return qAlpha(m_image.pixel(x, y)) > 0 ? HitPicture : HitNone;
}

// ---- Drawing ------------------------------------------------------------------------------------

void ZMImagesCollectionViewItem::paint(QPainter *painter, const QPalette &palette, const QFont &font) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF frame = imageViewFrame();
    if (drawHighlight()) {
        const double r = highlightRadius(frame.width());
        QPainterPath outline;
        // Drawn 1 point inside the frame, because the 2-point pen reaches 1 point to either side
        // of the path and would otherwise spill over.
        outline.addRoundedRect(frame.adjusted(1, 1, -1, -1), r, r);
        painter->fillPath(outline, unemphasizedSelectionColor(palette));
        painter->strokePath(outline, QPen(palette.color(QPalette::Active, QPalette::Highlight), 2));
    }
    if (!m_image.isNull())
        painter->drawImage(pictureRect(), m_image);
    auto badge = [painter](const char *name, const QRectF &rect) { badgeRenderer(name).render(painter, rect); };
    if (m_videoBadgeVisible)
        badge("GridBadgeVideo", videoBadgeRect());
    if (m_locationBadgeVisible)
        badge("GridBadgeLocation", locationBadgeRect());
    // On hover a flagged photo keeps its flag picture, and an unflagged one shows the button's
    // drawing.
    if (m_flagButtonVisible)
        badge(m_isFlagged ? "GridBadgeFlag" : "GridFlagButton", flagBadgeRect());
    else if (m_flagBadgeVisible && m_isFlagged)
        badge("GridBadgeFlag", flagBadgeRect());
    painter->restore();

    // Laid out right before it is painted, so the title is drawn with its current text and bounds.
    // layout() is not const while paint is, hence the cast.
    const_cast<ZMImagesCollectionViewTextField &>(m_title).layout();
    m_title.paint(painter, palette, font);

    QFont small = font;
    // pointSizeF() is -1 for a font sized in pixels, which then gets 9 points; a 12-point font
    // gives 10.8.
    small.setPointSizeF(font.pointSizeF() > 0 ? font.pointSizeF() * 0.9 : 9);
    const QFontMetricsF metrics(small);
    for (int line = 0; line < extraLineCount(); ++line) {
        if (m_extraLines[line].isEmpty())
            continue;
        const QRectF rect = extraLineRect(line);
        painter->setFont(small);
        painter->setPen(m_textColor.isValid() ? m_textColor : palette.color(QPalette::PlaceholderText));
        // Shortened in the middle, so the start and the end of a long line both stay readable.
        painter->drawText(rect, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine,
                          metrics.elidedText(m_extraLines[line], Qt::ElideMiddle, rect.width()));
    }
}

// Paints the cell into a pixmap for a drag. The state is changed for the time of the paint only
// and put back before returning.
QPixmap ZMImagesCollectionViewItem::draggingImage(const QPalette &palette, const QFont &font, qreal devicePixelRatio)
{
    const bool selected = m_selected;
    const int state = m_highlightState;
    // The picture without its selection outline; the label keeps its highlight.
    m_selected = false;
    m_highlightState = 0;
    // Sized in device pixels: a cell of 160 x 183 at a ratio of 2 makes 320 x 366. With the ratio
    // set on the pixmap, paint goes on working in points.
    QPixmap pixmap((m_size * devicePixelRatio).toSize());
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is handed out.
        QPainter painter(&pixmap);
        paint(&painter, palette, font);
    }
    // Put back directly and not through setSelected, as the title's own state was never changed.
    m_selected = selected;
    m_highlightState = state;
    return pixmap;
}
