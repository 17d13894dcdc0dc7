/*
 * Breaks a name into at most two lines, shortens the second in its middle, and paints both centred
 * over a rounded highlight. The setters here store a value and mark the text for reflow; layout()
 * then wraps the name and caches both lines with their measured widths. The rectangles, the
 * outline, hitTest and paint read that cache together with the current bounds, so layout() has to
 * run after a change of name, image or width and before they are used. Widths come from one
 * measuring function, passed in or built from a font.
 */
#include "photos/ZMImagesCollectionViewTextField.h"

#include "platform/VariantNumbers.h"
#include "util/VKGeometrics.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPalette>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace {

// Height of the box a piece of label text is measured in (points).
constexpr double kMeasureHeight = 17;

// Letters, marks and digits; everything else may end the first line.
bool isAlphanumeric(char32_t c)
{
    // Punctuation, spaces and symbols fall to the default, so the underscore, hyphen and dot of a
    // file name all count as separators.
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

// `position` moved back (or, with `forward`, on) to the nearest grapheme boundary of `text`.
int graphemeBoundary(const QString &text, int position, bool forward)
{
    // Both ends of the text are boundaries already, and a position outside it is clamped, so the
    // finder below only sees positions inside the text.
    if (position <= 0 || position >= text.size())
        return std::clamp(position, 0, int(text.size()));
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(position);
    if (finder.isAtBoundary())
        return position;
    // For an "e" followed by a combining accent, position 1 lies inside the grapheme: it moves
    // back to 0, or forward to 2.
    const qsizetype next = forward ? finder.toNextBoundary() : finder.toPreviousBoundary();
    if (next < 0)
        return forward ? int(text.size()) : 0;
    return int(next);
}

QRectF narrowedTo(const QRectF &rect, double lineWidth)
{
    // Both sides give way equally and one point of slack stays: a 59 point line in a 100 point box
    // gets an inset of 20 and so a width of 60. A line wider than the box leaves the box as it is.
    const double inset = std::max(rect.width() - (lineWidth + 1), 0.0) / 2;
    return rect.adjusted(inset, 0, -inset, 0);
}

} // namespace

ZMImagesCollectionViewTextField::ZMImagesCollectionViewTextField(const QFont &font)
{
    const double iconWidth = QFontMetricsF(font).height();
    // One line's box: 17 points, or the font's line when that is taller (a box lower than the line
    // would hold no text at all).
    const double height = std::max(kMeasureHeight, std::ceil(QFontMetricsF(font).height()));
    // The font and both sizes are captured by value, so the function stays valid after the
    // constructor's argument is gone. A leading icon character counts as a square of the font's
    // height, matching the image that paint puts in its place.
    m_measure = [font, iconWidth, height](const QString &text) {
        if (!text.startsWith(kIconCharacter))
            return double(vk_widthForHeight(text, height, font));
        return iconWidth + double(vk_widthForHeight(text.mid(1), height, font));
    };
}

ZMImagesCollectionViewTextField::ZMImagesCollectionViewTextField(Measure measure)
    : m_measure(std::move(measure))
{
}

double ZMImagesCollectionViewTextField::measure(const QString &text) const
{
    return text.isEmpty() ? 0.0 : m_measure(text);
}

void ZMImagesCollectionViewTextField::setNameString(const QString &name)
{
    // Once set, the mark stays until layout() clears it, so setting the old name again before that
    // does not cancel the reflow.
    if (!m_needsReflow && name != m_nameString)
        m_needsReflow = true;
    m_nameString = name;
}

void ZMImagesCollectionViewTextField::setLabelHighlightColor(const QColor &color)
{
    // A colour does not move the line breaks, but marking it makes the next layout() return true.
    if (!m_needsReflow && color != m_labelHighlightColor)
        m_needsReflow = true;
    m_labelHighlightColor = color;
}

void ZMImagesCollectionViewTextField::setLabelImage(const QImage &image)
{
    // Testing the mark first also saves the image comparison, which may have to go through the
    // pixels.
    if (!m_needsReflow && image != m_labelImage)
        m_needsReflow = true;
    m_labelImage = image;
}

bool ZMImagesCollectionViewTextField::shouldDrawHighlight() const
{
    // The pending state outranks the settled one: a selected item about to be deselected is drawn
    // plain, an unselected one about to be selected is drawn highlighted.
    return (m_selected && m_highlightState != HighlightForDeselection) || m_highlightState == HighlightForSelection;
}

QColor ZMImagesCollectionViewTextField::textColor(const QPalette &palette) const
{
    if (shouldDrawHighlight())
        return QColor(Qt::white);
    if (m_defaultTextColor.isValid())
        return m_defaultTextColor;
    return palette.color(QPalette::WindowText);
}

QColor ZMImagesCollectionViewTextField::highlightColor(const QPalette &palette) const
{
    // The active colour group is asked for explicitly, so the highlight does not turn to the
    // inactive colour along with the palette. Without a highlight the result may be an invalid
    // colour, for which paint fills nothing.
    if (shouldDrawHighlight())
        return palette.color(QPalette::Active, QPalette::Highlight);
    return m_labelHighlightColor;
}

bool ZMImagesCollectionViewTextField::layout()
{
    // Only the width is compared, because the line breaks do not depend on the height; the line
    // rectangles are worked out from the current bounds at each call.
    if (!m_needsReflow && m_flowWidth == m_bounds.width())
        return false;
    updateNameLabel();
    m_needsReflow = false;
    m_flowWidth = m_bounds.width();
    return true;
}

void ZMImagesCollectionViewTextField::updateNameLabel()
{
    QString text = m_nameString;
    // The icon travels as a character at the start of the text, so wrapping and measuring treat it
    // as part of the name. m_nameString itself stays without it.
    if (!m_labelImage.isNull())
        text = QString(kIconCharacter) + kThinSpace + text;

    QString rest;
    double firstWidth = 0;
    m_firstLine = wrappedName(text, m_bounds.width(), &rest, &firstWidth);
    m_firstLineWidth = firstWidth;
    // A null rest means that there is no second line; wrappedName sets it only when some text is
    // left over.
    if (rest.isNull()) {
        m_secondLine.clear();
        m_secondLineWidth = 0;
        return;
    }
    double secondWidth = 0;
    m_secondLine = middleTruncatedLine(rest, m_bounds.width(), &secondWidth);
    m_secondLineWidth = secondWidth;
}

QString ZMImagesCollectionViewTextField::wrappedName(const QString &text, double width, QString *secondLine,
                                                     double *firstLineWidth) const
{
    *secondLine = QString();
    const double whole = measure(text);
    if (width >= whole) {
        *firstLineWidth = whole;
        return text;
    }
    // The result can be 0 when not even the first grapheme is narrower than the width; the first
    // line is then empty and the whole text becomes the rest.
    int n = maximumLengthOfFirstLine(text, width);
    if (n < 0) {
        // No width at all: nothing is shown.
        *firstLineWidth = 0;
        return QString();
    }

    // The last separator within the first n units ends the line when it does not waste too much.
    for (int i = n - 1; i >= 0; --i) {
        int position = i;
        char32_t c = text.at(i).unicode();
        // The scan runs backwards and so meets the low half of a surrogate pair first; both halves
        // are joined, as the category belongs to the whole character.
        if (text.at(i).isLowSurrogate() && i > 0 && text.at(i - 1).isHighSurrogate()) {
            position = i - 1;
            c = QChar::surrogateToUcs4(text.at(i - 1), text.at(i));
        }
        if (!isAlphanumeric(c)) {
            // The separator stays on the first line. In "Summer-2024-trip.jpg" it stands at 6:
            // with n = 9 the limit is 6, so the line becomes "Summer-"; with n = 10 the limit is
            // 6.7 and the line stays "Summer-202".
            const int length = i - position + 1;
            if (position >= 3 && position >= 2.0 * n / 3.0)
                n = position + length;
            // Only the last separator is considered, since an earlier one would waste even more of
            // the line.
            break;
        }
        // Steps over the high half of a pair, so that it is not examined as a character of its
        // own.
        i = position;
    }

    const QString first = text.left(n);
    if (n < text.size())
        *secondLine = text.mid(n);
    *firstLineWidth = measure(first);
    return first;
}

int ZMImagesCollectionViewTextField::maximumLengthOfFirstLine(const QString &text, double width) const
{
    // Written as a negation so that a width that is not a number ends here as well.
    if (!(0.0 < width))
        return -1;
    // Bisection between the longest prefix known to fit and the shortest known not to; the whole
    // text counts as not fitting.
    int fits = 0;
    int doesNotFit = int(text.size());
    // This relies on longer prefixes not being narrower. With 13 units of which 8 fit, it measures
    // 6, 9, 7 and 8 and stops at 8.
    while (doesNotFit - fits > 1) {
        const int middle = fits + (doesNotFit - fits) / 2;
        if (measure(text.left(middle)) < width)
            fits = middle;
        else
            doesNotFit = middle;
    }
    // Moving back keeps a base letter with its marks and a surrogate pair in one piece, and the
    // shorter prefix still fits.
    return graphemeBoundary(text, fits, false);
}

QString ZMImagesCollectionViewTextField::middleTruncatedLine(const QString &line, double width,
                                                             double *fittedWidth) const
{
    const double full = measure(line);
    *fittedWidth = full;
    const int length = int(line.size());
    if (full <= width || length <= 2)
        return line;
    // The cut grows from the middle by one unit on each side per round. For "abcdefghi" k is 4,
    // giving "abc…fghi", then "ab…ghi", down to "…i".
    const int k = (length - 1) / 2;
    QString previous;
    for (int j = 1; j <= k; ++j) {
        const int head = graphemeBoundary(line, k - j, false);
        const int tail = graphemeBoundary(line, k + j, true);
        const QString candidate = line.left(head) + kEllipsis + line.mid(tail);
        // Moving to grapheme boundaries can give the same cut twice around a long grapheme; it
        // need not be measured again.
        if (candidate == previous)
            continue;
        previous = candidate;
        const double candidateWidth = measure(candidate);
        if (candidateWidth <= width) {
            *fittedWidth = candidateWidth;
            return candidate;
        }
    }
    // Nothing fitted: the line is returned uncut, and fittedWidth still holds its full width.
    return line;
}

QRectF ZMImagesCollectionViewTextField::firstLineRect() const
{
    QRectF rect(0, 0, m_bounds.width(), m_bounds.height());
    // The second line's width, not its text, decides whether the height is halved; the outline,
    // hitTest and paint use the same test, so they agree on the number of lines.
    if (m_secondLineWidth > 0)
        rect.setHeight(rect.height() / 2);
    return narrowedTo(rect, m_firstLineWidth);
}

QRectF ZMImagesCollectionViewTextField::secondLineRect() const
{
    if (!(m_secondLineWidth > 0))
        return QRectF();
    const double half = m_bounds.height() / 2;
    return narrowedTo(QRectF(0, half, m_bounds.width(), half), m_secondLineWidth);
}

void ZMImagesCollectionViewTextField::addArcToPath(QPainterPath &path, const QPointF &corner, bool top, bool left)
{
    // arcTo first draws a straight line from the current point to the arc's start, so the calls
    // must follow the outline clockwise; the edges between corners come from that.
    const QPointF centre(corner.x() + (left ? kCornerRadius : -kCornerRadius),
                         corner.y() + (top ? kCornerRadius : -kCornerRadius));
    // Clockwise on screen, from the edge before the corner to the edge after it.
    const double start = top ? (left ? 180 : 90) : (left ? 270 : 0);
    path.arcTo(QRectF(centre.x() - kCornerRadius, centre.y() - kCornerRadius, 2 * kCornerRadius, 2 * kCornerRadius),
               start, -90);
}

void ZMImagesCollectionViewTextField::addInnerArcToPath(QPainterPath &path, const QPointF &corner, bool top, bool left)
{
    // `corner` is the narrower rectangle's corner where it meets the wider one; `top` when that
    // corner is the narrower rectangle's top one. The centre lies in the free corner beside it.
    const QPointF centre(corner.x() + (left ? -kCornerRadius : kCornerRadius),
                         corner.y() + (top ? kCornerRadius : -kCornerRadius));
    // Angles count anticlockwise from three o'clock. At the narrower box's top right the arc runs
    // from 90 to 180, turning from the wider box's lower edge down into the narrower one's side.
    const double start = top ? (left ? 0 : 90) : (left ? 270 : 180);
    path.arcTo(QRectF(centre.x() - kCornerRadius, centre.y() - kCornerRadius, 2 * kCornerRadius, 2 * kCornerRadius),
               start, 90);
}

QPainterPath ZMImagesCollectionViewTextField::highlightPath() const
{
    QPainterPath path;
    if (!(m_firstLineWidth > 0))
        return path;
    const QRectF r1 = firstLineRect();
    if (!(m_secondLineWidth > 0)) {
        path.addRoundedRect(r1, kCornerRadius, kCornerRadius);
        return path;
    }
    const QRectF r2 = secondLineRect();
    // Each side steps in by only about half the difference, and an outer and an inner arc must
    // share that step, so nearly equal lines get one common rectangle.
    if (std::abs(m_firstLineWidth - m_secondLineWidth) < kStepThreshold) {
        path.addRoundedRect(r1.united(r2), kCornerRadius, kCornerRadius);
        return path;
    }
    // Starts just past the top left corner, where the last arc ends, so that the outline closes
    // without an extra edge.
    path.moveTo(r1.left() + kCornerRadius, r1.top());
    addArcToPath(path, r1.topRight(), true, false);
    // Lines of 79 and 39 points in a 100 point box span 10 to 90 and 30 to 70: the first
    // overhangs, so its lower corners are rounded outwards and the inner arcs sit at the second
    // line's top corners.
    if (m_firstLineWidth > m_secondLineWidth) {
        addArcToPath(path, r1.bottomRight(), false, false);
        addInnerArcToPath(path, r2.topRight(), true, false);
        addArcToPath(path, r2.bottomRight(), false, false);
        addArcToPath(path, r2.bottomLeft(), false, true);
        addInnerArcToPath(path, r2.topLeft(), true, true);
        addArcToPath(path, r1.bottomLeft(), false, true);
    } else {
        addInnerArcToPath(path, r1.bottomRight(), false, false);
        addArcToPath(path, r2.topRight(), true, false);
        addArcToPath(path, r2.bottomRight(), false, false);
        addArcToPath(path, r2.bottomLeft(), false, true);
        addArcToPath(path, r2.topLeft(), true, true);
        addInnerArcToPath(path, r1.bottomLeft(), false, true);
    }
    addArcToPath(path, r1.topLeft(), true, true);
    path.closeSubpath();
    return path;
}

bool ZMImagesCollectionViewTextField::hitTest(const QPointF &point) const
{
    // The point is relative to the label's top left, as the rectangles are. The cases mirror
    // highlightPath, but the rounded corners are ignored.
    const QRectF r1 = firstLineRect();
    if (!(m_secondLineWidth > 0))
        return r1.contains(point);
    const QRectF r2 = secondLineRect();
    if (std::abs(m_firstLineWidth - m_secondLineWidth) < kStepThreshold)
        return r1.united(r2).contains(point);
    return r1.contains(point) || r2.contains(point);
}

void ZMImagesCollectionViewTextField::paint(QPainter *painter, const QPalette &palette, const QFont &font) const
{
    if (!(m_bounds.width() > 0) || m_firstLine.isEmpty())
        return;
    painter->save();
    painter->translate(m_bounds.topLeft());
    painter->setRenderHint(QPainter::Antialiasing);
    const QColor fill = highlightColor(palette);
    if (fill.isValid() && fill.alpha() > 0)
        painter->fillPath(highlightPath(), fill);

    painter->setFont(font);
    painter->setPen(textColor(palette));
    // The text sits one point higher than the line's rectangle.
    auto drawLine = [&](const QString &line, const QRectF &lineRect, double lineWidth) {
        // The box is as wide as the measured text and centred on the line, so left-aligned text
        // appears centred and the icon can take the box's left end.
        QRectF rect(lineRect.center().x() - lineWidth / 2, lineRect.top() - 1, lineWidth, lineRect.height());
        QString text = line;
        if (text.startsWith(kIconCharacter)) {
            const double side = std::min(rect.height(), QFontMetricsF(font).height());
            const QRectF iconRect(rect.left(), rect.center().y() - side / 2, side, side);
            painter->drawImage(iconRect, m_labelImage);
            // The text starts at the icon's right edge, and the placeholder character is dropped
            // so that it is not drawn as a glyph.
            rect.setLeft(iconRect.right());
            text = text.mid(1);
        }
        painter->drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip, text);
    };
    drawLine(m_firstLine, firstLineRect(), m_firstLineWidth);
    if (m_secondLineWidth > 0)
        drawLine(m_secondLine, secondLineRect(), m_secondLineWidth);
    painter->restore();
}

QVariant ZMImagesCollectionViewTextField::labelColorForValue(const QVariant &value)
{
    // A value that is no number passes through unchanged. Among numbers, 1 gives red and 0 an
    // empty variant, meaning no colour.
    if (!zmVariantHoldsNumber(value))
        return value;
    return value.toBool() ? QVariant(QColor(Qt::red)) : QVariant();
}
