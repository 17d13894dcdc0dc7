#pragma once
// ZMImagesCollectionViewTextField: the label under a grid thumbnail, kept as state the grid's item
// delegate lays out, paints and asks for hits. It shows the photo's name on at most two lines: the
// first ends after a separator where that does not waste much of the line, an over-long second line
// is shortened in the middle with "…". An optional icon goes in front of the name. Behind exactly
// the text it draws a rounded highlight (the selection colour when selected, else the label
// highlight colour), two stacked capsules when the two lines differ in width, and it takes mouse
// clicks only on the text.
//
// Widths are points, measured as the text laid out on one line 17 points high (vk_widthForHeight).
// Positions in the text are UTF-16 units, but a cut never falls inside a character or a combining
// sequence: it moves back to the previous grapheme boundary.

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QRectF>
#include <QString>
#include <QVariant>

#include <functional>

class QFont;
class QPainter;
class QPalette;

class ZMImagesCollectionViewTextField
{
public:
    // Width (points) of a piece of text; U+FFFC stands for the icon.
    using Measure = std::function<double(const QString &text)>;

    // The platform's highlight states of a grid item.
    enum HighlightState { HighlightNone = 0, HighlightForSelection = 1, HighlightForDeselection = 2, HighlightAsDropTarget = 3 };

    static constexpr QChar kIconCharacter = QChar(0xFFFC);
    static constexpr QChar kThinSpace = QChar(0x2009);
    static constexpr QChar kEllipsis = QChar(0x2026);
    // Lines closer in width than this (points) share one rounded rectangle.
    static constexpr double kStepThreshold = 12;
    static constexpr double kCornerRadius = 3;

    // Measures with `font` (the icon as wide as the line is high).
    explicit ZMImagesCollectionViewTextField(const QFont &font);
    // Measures with `measure` (tests).
    explicit ZMImagesCollectionViewTextField(Measure measure);

    QString nameString() const { return m_nameString; }
    // A different name asks for a reflow; the same name again does not.
    void setNameString(const QString &name);
    QColor labelHighlightColor() const { return m_labelHighlightColor; }
    void setLabelHighlightColor(const QColor &color);
    QImage labelImage() const { return m_labelImage; }
    void setLabelImage(const QImage &image);
    bool needsReflow() const { return m_needsReflow; }
    void setNeedsReflow(bool needsReflow) { m_needsReflow = needsReflow; }

    // Text colour when not highlighted; invalid = the palette's text colour.
    QColor defaultTextColor() const { return m_defaultTextColor; }
    void setDefaultTextColor(const QColor &color) { m_defaultTextColor = color; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected) { m_selected = selected; }
    int highlightState() const { return m_highlightState; }
    void setHighlightState(int state) { m_highlightState = state; }

    bool shouldDrawHighlight() const;
    // 1 (emphasized) while the highlight is drawn, else 0.
    int backgroundStyle() const { return shouldDrawHighlight() ? 1 : 0; }
    // White while highlighted, else the default colour, else the palette's text colour.
    QColor textColor(const QPalette &palette) const;
    // The selection colour while highlighted, else the label highlight colour (may be invalid: none).
    QColor highlightColor(const QPalette &palette) const;

    // The field's rectangle in the item (points).
    QRectF bounds() const { return m_bounds; }
    void setBounds(const QRectF &bounds) { m_bounds = bounds; }
    // Rebuilds the lines when a reflow is pending or the width changed; true when it rebuilt them.
    bool layout();

    double flowWidth() const { return m_flowWidth; }
    double firstLineWidth() const { return m_firstLineWidth; }
    double secondLineWidth() const { return m_secondLineWidth; }
    // The shown text: the first line, and the shortened second line (empty when none). The icon,
    // when set, stands at the start of the first line as U+FFFC U+2009.
    QString firstLine() const { return m_firstLine; }
    QString secondLine() const { return m_secondLine; }

    // The first line of `text` at `width`, the rest in `secondLine` (null when none).
    QString wrappedName(const QString &text, double width, QString *secondLine, double *firstLineWidth) const;
    // The greatest length whose prefix measures strictly less than `width`, or -1 when not even the
    // empty prefix does (a width of 0 or less).
    int maximumLengthOfFirstLine(const QString &text, double width) const;
    // `line` shortened in the middle to `width`, or unchanged when it fits or cannot be shortened.
    QString middleTruncatedLine(const QString &line, double width, double *fittedWidth) const;

    // The rectangles the lines' highlight covers, in the field's coordinates (y down).
    QRectF firstLineRect() const;
    QRectF secondLineRect() const;
    // The highlight's outline (empty when there is no text).
    QPainterPath highlightPath() const;
    // True when `point` (field coordinates) lies on the text.
    bool hitTest(const QPointF &point) const;

    // Paints highlight and text into the field's bounds (`painter` in item coordinates).
    void paint(QPainter *painter, const QPalette &palette, const QFont &font) const;

    // Quarter circles of radius 3 for the highlight outline: a convex corner of a rectangle at
    // `corner`, and a concave corner joining two rectangles; `top`/`left` say which corner.
    static void addArcToPath(QPainterPath &path, const QPointF &corner, bool top, bool left);
    static void addInnerArcToPath(QPainterPath &path, const QPointF &corner, bool top, bool left);

    // The label colour of a flag: red for a true number, none (invalid) for a false one, any other
    // value unchanged.
    static QVariant labelColorForValue(const QVariant &value);

private:
    void updateNameLabel();
    double measure(const QString &text) const;

    Measure m_measure;
    QString m_nameString;
    QColor m_labelHighlightColor;
    QImage m_labelImage;
    QColor m_defaultTextColor;
    bool m_needsReflow = false;
    bool m_selected = false;
    int m_highlightState = HighlightNone;
    QRectF m_bounds;
    double m_flowWidth = 0;
    double m_firstLineWidth = 0;
    double m_secondLineWidth = 0;
    QString m_firstLine;
    QString m_secondLine;
};
