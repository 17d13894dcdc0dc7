/*
 * Paints an item in two passes: the style draws the cell without its text, then the text is
 * measured with word wrap, placed by titleRectForBounds() and drawn on top.
 */
#include "ui/ZMVerticallyCenteredTextFieldCell.h"

#include <QApplication>
#include <QPainter>

ZMVerticallyCenteredTextFieldCell::ZMVerticallyCenteredTextFieldCell(QObject *parent) : QStyledItemDelegate(parent) {}

QRect ZMVerticallyCenteredTextFieldCell::titleRectForBounds(const QRect &bounds, int textHeight)
{
    if (textHeight >= bounds.height())
        return bounds;
    // In bounds with y 10 and height 40, a text 16 high starts at y 22.
    return QRect(bounds.x(), bounds.y() + (bounds.height() - textHeight) / 2, bounds.width(), textHeight);
}

void ZMVerticallyCenteredTextFieldCell::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                              const QModelIndex &index) const
{
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    const QString text = opt.text;
    // Emptied so that the style doesn't draw the text a second time at its own position.
    opt.text.clear();
    QStyle *style = option.widget ? option.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, option.widget);

    const QRect bounds = option.rect.adjusted(3, 0, -3, 0);
    const QRect measured = opt.fontMetrics.boundingRect(bounds, Qt::TextWordWrap, text);
    const QRect title = titleRectForBounds(bounds, measured.height());
    painter->save();
    painter->setFont(opt.font);
    painter->setPen((option.state & QStyle::State_Selected) ? option.palette.color(QPalette::HighlightedText)
                                                            : option.palette.color(QPalette::Text));
    // The elision width is the area's width times the lines that fit: 100 wide, 40 high and 16 per
    // line gives 200. At least one line is counted.
    painter->drawText(title, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                      opt.fontMetrics.elidedText(text, Qt::ElideRight, title.width() * std::max(1, title.height() / opt.fontMetrics.lineSpacing())));
    painter->restore();
}
