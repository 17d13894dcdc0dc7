#pragma once
// No table uses it yet.
// An item delegate that draws its text centred vertically in the cell (white when the row is
// selected); a text taller than the cell keeps the standard top-aligned area.

#include <QStyledItemDelegate>

class ZMVerticallyCenteredTextFieldCell : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit ZMVerticallyCenteredTextFieldCell(QObject *parent = nullptr);

    // The area of a text `textHeight` high in `bounds`.
    static QRect titleRectForBounds(const QRect &bounds, int textHeight);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
