/*
 * Paints a photo's flag in a list cell and passes clicks on to the button-cell code. The state is
 * read from the model at each paint, so the delegate keeps no data per row. A cell's rectangle
 * becomes a centred square, then a path scaled to that square, which is filled or outlined
 * according to the state.
 */
#include "ui/ZMFlagButtonCell.h"

#include "ui/ZMButtonCellState.h"
#include "util/Formatter.h"

#include <QPainter>

ZMFlagButtonCell::ZMFlagButtonCell(QObject *parent) : QStyledItemDelegate(parent)
{
    setForceDarkTemplateImages(true);
}

QString ZMFlagButtonCell::flagDescription()
{
    return zm_localizedString("Flagged");
}

QPainterPath ZMFlagButtonCell::flagPath(const QRectF &rect)
{
    const qreal w = rect.width();
    const qreal h = rect.height();
    // The usual 14-pixel flag arrives here inset to 13, which makes the pole 1.56 wide; below a
    // width of 12.5 the minimum of 1.5 takes over.
    const qreal pole = qMax<qreal>(1.5, w * 0.12);
    QPainterPath path;
    // The pole, full height.
    path.addRect(QRectF(rect.left(), rect.top(), pole, h));
    // The cloth: a waving banner over the upper two thirds.
    QPainterPath cloth;
    const qreal left = rect.left() + pole;
    const qreal right = rect.right();
    const qreal top = rect.top() + h * 0.05;
    const qreal bottom = rect.top() + h * 0.62;
    cloth.moveTo(left, top + h * 0.04);
    cloth.cubicTo(left + w * 0.25, top - h * 0.06, left + w * 0.45, top + h * 0.14, right, top + h * 0.02);
    cloth.lineTo(right, bottom - h * 0.04);
    cloth.cubicTo(left + w * 0.45, bottom + h * 0.08, left + w * 0.25, bottom - h * 0.12, left, bottom);
    cloth.closeSubpath();
    // United into one shape, so that the outlined flag shows no line between pole and cloth.
    return path.united(cloth);
}

QRectF ZMFlagButtonCell::flagRectForBounds(const QRectF &bounds)
{
    // A 40 by 20 cell gives a side of 14, one 10 wide gives 10, and a collapsed column gives 0,
    // which drawFlag skips as empty.
    const qreal side = std::min({FlagSize, bounds.width(), bounds.height()});
    return QRectF(bounds.center().x() - side / 2, bounds.center().y() - side / 2, side, side);
}

void ZMFlagButtonCell::drawFlag(QPainter *painter, const QRectF &rect, int state, const QColor &color)
{
    if (state == ZMButtonCellState::Off || rect.isEmpty())
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The pen is centred on the path, so half a pixel of inset keeps its 1-pixel stroke inside
    // `rect`.
    const QPainterPath path = flagPath(rect.adjusted(0.5, 0.5, -0.5, -0.5));
    if (state == ZMButtonCellState::On) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(color);
    } else {
        painter->setPen(QPen(color, 1.0));
        painter->setBrush(Qt::NoBrush);
    }
    painter->drawPath(path);
    painter->restore();
}

void ZMFlagButtonCell::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const int state = ZMButtonCellState::fromCheckState(index.data(Qt::CheckStateRole));
    // The base class's paint is not called, as it would draw the check state as a check box.
    const QColor color = ZMButtonCellState::paintBackground(painter, option);
    drawFlag(painter, flagRectForBounds(option.rect), state, color);
}

QSize ZMFlagButtonCell::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    return QSize(int(FlagSize) + 6, int(FlagSize) + 4);
}

bool ZMFlagButtonCell::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                   const QModelIndex &index)
{
    return ZMButtonCellState::handleEvent(event, model, option, index);
}
