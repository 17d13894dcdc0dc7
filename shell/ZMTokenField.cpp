/*
 * Draws a row of values as rounded tokens and tracks which of them are selected. The selection is
 * a start index and a length, where length 0 is a caret before the token at that index, or after
 * the last one. tokenRects is the one source of token geometry, shared by painting and hit
 * testing, so the two cannot drift apart. Mouse and focus events change the selection through
 * setSelection, which keeps it in range.
 */
#include "shell/ZMTokenField.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int Margin = 3;
constexpr int Spacing = 4;
constexpr int Padding = 7;
} // namespace

ZMTokenField::ZMTokenField(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ZMTokenField::setDelegate(ZMTokenFieldDelegate *delegate)
{
    // Token sizes depend on the text alone, so a new delegate needs a repaint but no new layout.
    m_delegate = delegate;
    update();
}

void ZMTokenField::setObjectValue(const QVariantList &objects)
{
    m_objects = objects;
    m_selectionStart = int(objects.size());
    m_selectionLength = 0;
    // The size hint is computed from the objects, so the layout must ask for it again.
    updateGeometry();
    update();
}

// A delegate that gives no colour leaves the default one; without a delegate the cell's faded
// state is not touched.
ZMTokenFieldAttachmentCell ZMTokenField::attachmentCellForRepresentedObject(const QVariant &object)
{
    ZMTokenFieldAttachmentCell cell(object.toString(), object);
    std::optional<QColor> color = m_delegate ? m_delegate->tokenColor(this, object) : std::nullopt;
    cell.setTokenColor(color ? *color : ZMTokenFieldAttachmentCell::defaultTokenColor());
    if (m_delegate)
        cell.setFaded(m_delegate->drawFadedToken(this, object));
    return cell;
}

void ZMTokenField::setSelection(int start, int length)
{
    const int count = int(m_objects.size());
    // Start is clamped first because the room left for length depends on it: with 5 tokens, start
    // 3 and length 4 become 3 and 2.
    start = std::clamp(start, 0, count);
    length = std::clamp(length, 0, count - start);
    if (!m_editable && length != 0)
        length = 1; // at most one token in a field that cannot be edited
    m_selectionStart = start;
    m_selectionLength = length;
    update();
}

// Lays tokens out from left to right without wrapping. A text 40 pixels wide gives a token of 40 +
// 2 * 7 = 54, so the first starts at 3 and the second at 3 + 54 + 4 = 61.
QList<QRect> ZMTokenField::tokenRects() const
{
    QList<QRect> rects;
    const QFontMetrics metrics = fontMetrics();
    int x = Margin;
    const int height = metrics.height() + 4;
    for (const QVariant &object : m_objects) {
        const int width = metrics.horizontalAdvance(object.toString()) + 2 * Padding;
        rects.append(QRect(x, (this->height() - height) / 2, width, height));
        x += width + Spacing;
    }
    return rects;
}

// Gives -1 for the margins and the gaps between tokens as well as past the last one.
int ZMTokenField::tokenAt(const QPoint &point) const
{
    const QList<QRect> rects = tokenRects();
    for (int i = 0; i < rects.size(); ++i)
        if (rects.at(i).contains(point))
            return i;
    return -1;
}

QSize ZMTokenField::sizeHint() const
{
    // Must add up widths the way tokenRects does, or the hint would no longer fit the tokens.
    int width = Margin;
    for (const QVariant &object : m_objects)
        width += fontMetrics().horizontalAdvance(object.toString()) + 2 * Padding + Spacing;
    return QSize(std::max(width, 120), fontMetrics().height() + 12);
}

void ZMTokenField::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), palette().color(QPalette::Base));
    const QList<QRect> rects = tokenRects();
    for (int i = 0; i < rects.size(); ++i) {
        const bool selected = i >= m_selectionStart && i < m_selectionStart + m_selectionLength;
        const ZMTokenFieldAttachmentCell cell = const_cast<ZMTokenField *>(this)->attachmentCellForRepresentedObject(m_objects.at(i));
        QPainterPath path;
        // A radius of half the height makes the ends full half circles.
        path.addRoundedRect(rects.at(i), rects.at(i).height() / 2.0, rects.at(i).height() / 2.0);
        painter.fillPath(path, cell.tokenForegroundColor(selected));
        painter.setPen(cell.labelColor(selected));
        painter.drawText(rects.at(i), Qt::AlignCenter, cell.text());
    }
}

void ZMTokenField::mousePressEvent(QMouseEvent *event)
{
    m_mousePressed = true;
    m_pressToken = tokenAt(event->position().toPoint());
    if (m_pressToken >= 0)
        setSelection(m_pressToken, 1);
    else
        setSelection(int(m_objects.size()), 0);
    QWidget::mousePressEvent(event);
}

void ZMTokenField::mouseMoveEvent(QMouseEvent *event)
{
    if (m_mousePressed && m_pressToken >= 0) {
        const int now = tokenAt(event->position().toPoint());
        // Selects from the pressed token to the current one in either direction: pressed on 4 and
        // now over 2 gives start 2, length 3. Over a gap the selection stays as it was.
        if (now >= 0)
            setSelection(std::min(now, m_pressToken), std::abs(now - m_pressToken) + 1);
    }
    QWidget::mouseMoveEvent(event);
}

void ZMTokenField::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    // The caret goes after the last token instead of selecting all of them.
    if (event->reason() != Qt::MouseFocusReason || m_pressToken < 0)
        setSelection(int(m_objects.size()), 0);
}

void ZMTokenField::contextMenuEvent(QContextMenuEvent *event)
{
    // The delegate may fill this menu, return another or return null for none. It lives on the
    // stack, which is enough because exec blocks until the menu closes; with no delegate it stays
    // empty and nothing opens.
    QMenu proposed(this);
    QMenu *menu = m_delegate ? m_delegate->menu(this, &proposed, tokenAt(event->pos())) : &proposed;
    if (menu && !menu->isEmpty())
        menu->exec(event->globalPos());
}
