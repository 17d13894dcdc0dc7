#pragma once
// The flag column's cell (item delegate) of the photo list: a flagged photo (state on) shows a
// filled flag, a selection with mixed values (state mixed) an outlined flag, an unflagged photo
// nothing at all. The state is the index's Qt::CheckStateRole (see ZMButtonCellState); a click
// toggles it (mixed goes to on), the keyboard does not. The flag is a template image: drawn in
// the text colour (dark in a light appearance), in the highlighted-text colour in a selected row.

#include "util/VKWorkaroundButtonCell.h"

#include <QPainterPath>
#include <QStyledItemDelegate>

class ZMFlagButtonCell : public QStyledItemDelegate, public VKWorkaroundButtonCell
{
    Q_OBJECT
public:
    // The flag's side length (pixels) in cells large enough for it.
    static constexpr qreal FlagSize = 14;

    explicit ZMFlagButtonCell(QObject *parent = nullptr);

    // Accessible description of the flag ("Flagged", localised).
    static QString flagDescription();

    // The outline of a flag filling `rect` (pole on the left).
    static QPainterPath flagPath(const QRectF &rect);
    // Draws the flag of `state` into `rect`: filled for on, outlined for mixed, nothing for off.
    static void drawFlag(QPainter *painter, const QRectF &rect, int state, const QColor &color);
    // The flag's rectangle in a cell.
    static QRectF flagRectForBounds(const QRectF &bounds);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
    QWidget *createEditor(QWidget *, const QStyleOptionViewItem &, const QModelIndex &) const override { return nullptr; }
};
