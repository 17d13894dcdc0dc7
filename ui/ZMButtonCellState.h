#pragma once
// The state of the toggle cells of tables (flag, lock): 1 on, 0 off, -1 mixed (a selection with
// differing values), kept in the model as Qt::CheckStateRole (Checked, Unchecked,
// PartiallyChecked). A click toggles between off and on; from mixed it goes to on. The mixed
// state is only ever set from outside.

#include <QColor>
#include <QVariant>

class QAbstractItemModel;
class QPainter;
class QEvent;
class QModelIndex;
class QStyleOptionViewItem;

namespace ZMButtonCellState {

enum : int { Mixed = -1, Off = 0, On = 1 };

int fromCheckState(const QVariant &checkState);
Qt::CheckState toCheckState(int state);
inline int nextState(int state) { return state != On ? On : Off; }

// A left click released inside the cell writes the next state; keys never toggle. True when the
// event was taken.
bool handleEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option, const QModelIndex &index);

// Paints the selection of a selected row under a toggle cell (nothing otherwise) and gives the
// colour its template image is drawn in.
QColor paintBackground(QPainter *painter, const QStyleOptionViewItem &option);

} // namespace ZMButtonCellState
