/*
 * Paints a row in two passes: the view's style draws background and selection with the text
 * blanked, then the bold message and the detail lines are drawn over it. The size hint reserves
 * the room that painting uses, so insets and line heights must be changed in both places together.
 */
#include "ui/ZMErrorMessageCell.h"

#include <QApplication>
#include <QPainter>
#include <QTextOption>

#include <algorithm>

ZMErrorMessageCell::ZMErrorMessageCell(QObject *parent) : QStyledItemDelegate(parent) {}

// With a detail, bounds of 200 by 50 at the origin give a title area at x 3, 197 wide and 20 high.
QRect ZMErrorMessageCell::titleRectForBounds(const QRect &bounds, bool hasDetail)
{
    if (!hasDetail)
        return bounds;
    return QRect(bounds.x() + 3, bounds.y(), bounds.width() - 3, bounds.height() - DetailHeight);
}

// Painting takes only the left edge and width from this rectangle; the vertical place follows from
// the height of the text block.
QRectF ZMErrorMessageCell::detailRectForBounds(const QRect &bounds)
{
    return QRectF(bounds.x() + 5.5, bounds.y() + 18, bounds.width() - 5.5, bounds.height() - 18);
}

void ZMErrorMessageCell::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    // Read before the text is cleared: otherwise the style would draw the message in the plain
    // font underneath the bold one.
    const QString message = opt.text;
    const QString detail = index.data(DetailRole).toString();

    // Background in the view's style, without text.
    opt.text.clear();
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    painter->save();
    QFont bold = option.font;
    bold.setBold(true);
    const QFontMetrics boldMetrics(bold);
    const QFontMetrics metrics(option.font);
    const QPalette::ColorRole role = (option.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text;
    painter->setPen(option.palette.color(role));
    const QRect bounds = option.rect.adjusted(3, 2, -3, -2);
    const QRect title = titleRectForBounds(bounds, !detail.isEmpty());
    if (detail.isEmpty()) {
        painter->setFont(bold);
        painter->drawText(title.adjusted(3, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip,
                          boldMetrics.elidedText(message, Qt::ElideRight, title.width() - 3));
    } else {
        // Message on top, the detail lines below it; the block centred in the row.
        const QStringList lines = detail.split(QLatin1Char('\n'));
        // With a bold height of 16, a line spacing of 15 and two detail lines the block is 16 + 2
        // + 30 = 48 high, so in bounds of 56 it starts 4 below the top. In a row that is too low
        // it starts at the top and runs over the bottom.
        const int blockHeight = boldMetrics.height() + 2 + int(lines.size()) * metrics.lineSpacing();
        const int top = bounds.y() + std::max(0, (bounds.height() - blockHeight) / 2);
        painter->setFont(bold);
        painter->drawText(QRect(title.x(), top, title.width(), boldMetrics.height()), Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip,
                          boldMetrics.elidedText(message, Qt::ElideRight, title.width()));
        painter->setFont(option.font);
        const QRectF detailRect = detailRectForBounds(bounds);
        QString elided;
        // Each line is shortened by itself, so a long one does not cost the others their text; the
        // newline after the last one is chopped off below.
        for (const QString &line : lines)
            elided += metrics.elidedText(line, Qt::ElideRight, int(detailRect.width())) + QLatin1Char('\n');
        elided.chop(1);
        painter->drawText(QRectF(detailRect.x(), top + boldMetrics.height() + 2, detailRect.width(),
                                 lines.size() * metrics.lineSpacing()),
                          Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, elided);
    }
    painter->restore();
}

QSize ZMErrorMessageCell::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    const QString detail = index.data(DetailRole).toString();
    // DetailHeight covers the first detail line, so only the newlines count: three lines add two
    // line spacings.
    const int extraLines = detail.isEmpty() ? 0 : int(detail.count(QLatin1Char('\n')));
    size.setHeight(size.height() + DetailHeight + extraLines * QFontMetrics(option.font).lineSpacing());
    // As wide as the bold message and the longest detail line are drawn (see paint), so a
    // column fitted to it cuts nothing off.
    QFont bold = option.font;
    bold.setBold(true);
    const int margins = 3 + 3; // the bounds' inset on each side
    int width = QFontMetrics(bold).horizontalAdvance(index.data(Qt::DisplayRole).toString()) + margins + 6;
    if (!detail.isEmpty()) {
        const QFontMetrics metrics(option.font);
        for (const QString &line : detail.split(QLatin1Char('\n')))
            width = std::max(width, metrics.horizontalAdvance(line) + margins + 6);
    }
    size.setWidth(std::max(size.width(), width));
    return size;
}
