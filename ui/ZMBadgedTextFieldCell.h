#pragma once
// A table cell (item delegate) that draws a badge image at the right end of its text, for table
// columns. The badge is the index's `BadgeImageRole` pixmap when the model gives one, else the
// delegate's own `badgeImage`. The text is drawn in the cell less 23 pixels; the badge fills at
// most 20 pixels of width and the cell's height, scaled down (never up) and centred vertically.
// A click that starts and ends on the badge sends the badge action (to the badge target, or up
// the responder chain from the view without one) with the view as sender; `clickedIndex` then
// names the cell. A click that leaves the badge before the release sends nothing.

#include "ui/ZMTargetAction.h"

#include <QPersistentModelIndex>
#include <QPixmap>
#include <QRectF>
#include <QStyledItemDelegate>

class ZMBadgedTextFieldCell : public QStyledItemDelegate
{
    Q_OBJECT
public:
    enum { BadgeImageRole = Qt::UserRole + 43 };
    // Room kept for the badge at the right end of the cell, and the badge's largest width.
    static constexpr int BadgeRoom = 23;
    static constexpr qreal MaximumBadgeWidth = 20;

    explicit ZMBadgedTextFieldCell(QObject *parent = nullptr);

    QPixmap badgeImage() const { return m_badgeImage; }
    void setBadgeImage(const QPixmap &image) { m_badgeImage = image; }
    QObject *badgeTarget() const { return m_badge.target(); }
    void setBadgeTarget(QObject *target) { m_badge.setTarget(target); }
    QByteArray badgeAction() const { return m_badge.action(); }
    void setBadgeAction(const QByteArray &action) { m_badge.setAction(action); }

    // The badge of `index` (role, else the delegate's image).
    QPixmap badgeImageForIndex(const QModelIndex &index) const;

    // Frame of a badge of `imageSize` in a cell of `bounds`; the null rectangle for a cell
    // narrower than 20 pixels.
    static QRectF badgeRectForBounds(const QRectF &bounds, const QSizeF &imageSize);
    // The text area in a cell: the standard area, BadgeRoom wider when the cell has a badge.
    static QRect titleRectForBounds(const QRect &standard, bool hasBadge);

    // The cell whose badge was clicked last.
    QModelIndex clickedIndex() const { return m_clickedIndex; }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // The text's size, BadgeRoom wider when the cell has a badge (so a fitted column shows both).
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

private:
    QPixmap m_badgeImage;
    ZMTargetAction m_badge;
    QPersistentModelIndex m_trackedIndex;
    QPersistentModelIndex m_clickedIndex;
};
