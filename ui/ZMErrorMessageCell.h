#pragma once
// Draws one entry of a sheet's error list: the message in bold, the detail (role `DetailRole`)
// below it in the standard text colour. Rows are 30 pixels higher than a plain row (more for a
// detail of several lines); the cell is never editable.

#include <QRect>
#include <QStyledItemDelegate>

class ZMErrorMessageCell : public QStyledItemDelegate
{
    Q_OBJECT
public:
    enum { DetailRole = Qt::UserRole + 41 };
    static constexpr int DetailHeight = 30;

    explicit ZMErrorMessageCell(QObject *parent = nullptr);

    // Area of the message in a cell of `bounds`: the top part when there is a detail, else all.
    static QRect titleRectForBounds(const QRect &bounds, bool hasDetail);
    // Area of the detail.
    static QRectF detailRectForBounds(const QRect &bounds);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QWidget *createEditor(QWidget *, const QStyleOptionViewItem &, const QModelIndex &) const override { return nullptr; }
};
