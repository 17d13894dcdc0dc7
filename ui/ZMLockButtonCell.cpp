/*
 * Draws a padlock toggle inside a table cell and lends its images to other widgets through static
 * helpers. Painting goes from the index's check state to an image name, then to a tinted square
 * pixmap centred in the cell, while mouse handling is left to the shared button-cell helper. The
 * state is read from the model at each paint, so the model must change before the picture does.
 */
#include "ui/ZMLockButtonCell.h"

#include "ui/ZMButtonCellState.h"

#include <QIcon>
#include <QPainter>

ZMLockButtonCell::ZMLockButtonCell(QObject *parent) : QStyledItemDelegate(parent)
{
    setForceDarkTemplateImages(false);
}

QString ZMLockButtonCell::alternateImageNameForState(int state)
{
    return state == ZMButtonCellState::Mixed ? MixedImageName : LockedImageName;
}

QString ZMLockButtonCell::imageNameForState(int state, bool pressed)
{
    return state != ZMButtonCellState::Off || pressed ? alternateImageNameForState(state) : UnlockedImageName;
}

QPixmap ZMLockButtonCell::templateImage(const QString &name, const QSize &size, const QColor &color, qreal devicePixelRatio)
{
    // An empty size would give nothing to paint on, so the caller gets a null pixmap.
    if (size.isEmpty())
        return {};
    const QIcon icon(QStringLiteral(":/images/%1.svg").arg(name));
    QPixmap pixmap = icon.pixmap(size, devicePixelRatio);
    if (pixmap.isNull())
        return pixmap;
    // A template image keeps only its shape; the colour is the caller's.
    QPainter painter(&pixmap);
    // SourceIn puts the fill colour where the pixmap already has alpha, so shape and soft edges
    // survive; the default mode would fill the whole square.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRect(QPoint(0, 0), pixmap.deviceIndependentSize().toSize()), color);
    return pixmap;
}

void ZMLockButtonCell::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QColor color = ZMButtonCellState::paintBackground(painter, option);
    const int state = ZMButtonCellState::fromCheckState(index.data(Qt::CheckStateRole));
    drawImage(painter, option.rect, imageNameForState(state, false), color);
}

void ZMLockButtonCell::drawImage(QPainter *painter, const QRect &bounds, const QString &name, const QColor &color)
{
    const QRect area = imageRectForBounds(bounds);
    // The shorter side decides: a 30 by 18 cell leaves a 26 by 14 area and a padlock 14 wide.
    const int side = qMin(area.width(), area.height());
    if (side <= 0)
        return;
    const QPixmap image = templateImage(name, QSize(side, side), color, painter->device()->devicePixelRatioF());
    painter->drawPixmap(QRect(area.center().x() - side / 2, area.center().y() - side / 2, side, side), image);
}

QSize ZMLockButtonCell::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    return QSize(20, 20);
}

bool ZMLockButtonCell::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                   const QModelIndex &index)
{
    return ZMButtonCellState::handleEvent(event, model, option, index);
}
