/*
 * Draws a check state as a lock image in an item view and passes the cell's events to
 * ZMButtonCellState. paint reads the state from the model, picks an image name for it and has
 * templateImage colour the shape to suit the selection. The cell keeps no state of its own, so
 * what it shows follows the model.
 */
#include "shell/ZMLockButtonCell.h"

#include "shell/ZMButtonCellState.h"

#include <QApplication>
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
    // The && and || chain reads as (not Off) or pressed. Off gives the unlocked image, Off while
    // pressed already previews the locked one, and Mixed gives the mixed image whether pressed or
    // not.
    return state != ZMButtonCellState::Off || pressed ? alternateImageNameForState(state) : UnlockedImageName;
}

QPixmap ZMLockButtonCell::templateImage(const QString &name, const QSize &size, const QColor &color, qreal devicePixelRatio)
{
    if (size.isEmpty())
        return {};
    const QIcon icon(QStringLiteral(":/images/%1.svg").arg(name));
    QPixmap pixmap = icon.pixmap(size, devicePixelRatio);
    if (pixmap.isNull())
        return pixmap;
    // A template image keeps only its shape; the colour is the caller's.
    QPainter painter(&pixmap);
    // SourceIn keeps the pixmap's alpha and replaces its colour, so the fill below tints the shape
    // and leaves transparent pixels transparent.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // The painter works in device-independent units: a pixmap of 40 pixels at ratio 2 is filled
    // with a 20 by 20 rectangle.
    painter.fillRect(QRect(QPoint(0, 0), pixmap.deviceIndependentSize().toSize()), color);
    return pixmap;
}

void ZMLockButtonCell::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    if (option.state & QStyle::State_Selected) {
        // Works on a copy stripped of text, icon and check box, so that the style draws just the
        // selection background. With the check indicator left in, a check box would appear along
        // with the lock.
        QStyleOptionViewItem background = option;
        background.text.clear();
        background.icon = QIcon();
        background.features &= ~QStyleOptionViewItem::HasCheckIndicator;
        const QWidget *widget = option.widget;
        (widget ? widget->style() : QApplication::style())->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);
    }
    const int state = ZMButtonCellState::fromCheckState(index.data(Qt::CheckStateRole));
    const QRect area = imageRectForBounds(option.rect);
    // The image is square, so the shorter side counts: an area of 30 by 18 gives 18. An area with
    // no room draws no lock.
    const int side = qMin(area.width(), area.height());
    if (side <= 0)
        return;
    const QColor color = option.state & QStyle::State_Selected ? option.palette.color(QPalette::HighlightedText)
                                                               : option.palette.color(QPalette::Text);
    const QPixmap image = templateImage(imageNameForState(state, false), QSize(side, side), color, painter->device()->devicePixelRatioF());
    const QRect target(area.center().x() - side / 2, area.center().y() - side / 2, side, side);
    painter->drawPixmap(target, image);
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
