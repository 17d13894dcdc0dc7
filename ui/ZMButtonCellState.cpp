/*
 * Translates between the model's check states and the three cell states, and gives toggle cells
 * their shared mouse handling and selection painting. A click reads the state from the index,
 * steps it with nextState and writes it back through the model; nothing is kept here between
 * calls.
 */
#include "ui/ZMButtonCellState.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QMouseEvent>
#include <QStyleOptionViewItem>

namespace ZMButtonCellState {

int fromCheckState(const QVariant &checkState)
{
    switch (checkState.toInt()) {
    case Qt::Checked:
        return On;
    case Qt::PartiallyChecked:
        return Mixed;
    // An index without a check state lands here too, since an invalid variant reads as 0.
    default:
        return Off;
    }
}

Qt::CheckState toCheckState(int state)
{
    return state == On ? Qt::Checked : state == Mixed ? Qt::PartiallyChecked : Qt::Unchecked;
}

bool handleEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option, const QModelIndex &index)
{
    switch (event->type()) {
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton || !option.rect.contains(mouse->position().toPoint()) || !model)
            return false;
        // A disabled cell takes the release without changing its state.
        if (!(model->flags(index) & Qt::ItemIsEnabled))
            return true;
        // Mixed (-1) becomes On (1), and only On goes to Off.
        const int next = nextState(fromCheckState(index.data(Qt::CheckStateRole)));
        model->setData(index, toCheckState(next), Qt::CheckStateRole);
        return true;
    }
    case QEvent::KeyPress:
        return false; // keyboard activation does not toggle
    default:
        return false;
    }
}

QColor paintBackground(QPainter *painter, const QStyleOptionViewItem &option)
{
    const bool selected = option.state & QStyle::State_Selected;
    // The row's selection is the view's; the cell itself adds only its image.
    if (selected) {
        QStyleOptionViewItem background = option;
        // Text, icon and check indicator are removed from a copy, which leaves the style the row's
        // background to draw.
        background.text.clear();
        background.icon = QIcon();
        background.features &= ~QStyleOptionViewItem::HasCheckIndicator;
        const QWidget *widget = option.widget;
        (widget ? widget->style() : QApplication::style())->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);
    }
    return option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
}

} // namespace ZMButtonCellState
