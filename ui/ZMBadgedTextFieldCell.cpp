/*
 * Draws a table cell in two passes, the style's row background and then the shortened text, and
 * lays the badge image on top. Painting, size hint and mouse handling each look the badge up
 * through badgeImageForIndex. Painting and hit testing share badgeRectForBounds, so the clickable
 * area is the drawn one. A click spans two editorEvent calls, joined by m_trackedIndex.
 */
#include "ui/ZMBadgedTextFieldCell.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

ZMBadgedTextFieldCell::ZMBadgedTextFieldCell(QObject *parent) : QStyledItemDelegate(parent) {}

QPixmap ZMBadgedTextFieldCell::badgeImageForIndex(const QModelIndex &index) const
{
    const QVariant role = index.data(BadgeImageRole);
    // A valid role value that is no pixmap means no badge for this cell; only an invalid one falls
    // back to the delegate's image.
    if (role.isValid()) {
        if (role.canConvert<QPixmap>())
            return role.value<QPixmap>();
        return {};
    }
    return m_badgeImage;
}

QRectF ZMBadgedTextFieldCell::badgeRectForBounds(const QRectF &bounds, const QSizeF &imageSize)
{
    if (bounds.width() < MaximumBadgeWidth || imageSize.isEmpty())
        return {};
    const qreal w = imageSize.width();
    const qreal h = imageSize.height();
    qreal scale = 1;
    // The smaller ratio keeps the proportions within both limits: a 40 by 40 image in a cell 16
    // high gets min(0.5, 0.4) and is drawn 16 by 16.
    if (w > MaximumBadgeWidth || h > bounds.height())
        scale = std::min(MaximumBadgeWidth / w, bounds.height() / h);
    const qreal sw = w * scale;
    const qreal sh = h * scale;
    // Half the spare height goes above the badge, cut to whole pixels from 1 up: a badge 10 high
    // in a cell of 17 gives 3.5, so 3.
    const qreal d = (bounds.height() - sh) / 2;
    return QRectF(bounds.x() + bounds.width() - sw, bounds.y() + (d < 1 ? d : std::floor(d)), std::round(sw), std::round(sh));
}

QRect ZMBadgedTextFieldCell::titleRectForBounds(const QRect &standard, bool hasBadge)
{
    return hasBadge ? standard.adjusted(0, 0, BadgeRoom, 0) : standard;
}

void ZMBadgedTextFieldCell::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QPixmap badge = badgeImageForIndex(index);
    if (badge.isNull()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // Background and selection over the whole cell, the text short of the badge.
    QStyleOptionViewItem textOption = option;
    initStyleOption(&textOption, index);
    QStyleOptionViewItem background = textOption;
    background.text.clear();
    background.icon = QIcon();
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);
    textOption.rect.setWidth(qMax(0, option.rect.width() - BadgeRoom));
    // The first pass has already filled the whole width, so brush and selection are taken out
    // here. Without the selected state the style picks the ordinary text colour, so the
    // highlighted one has to come in through the palette.
    textOption.backgroundBrush = Qt::NoBrush;
    textOption.showDecorationSelected = false;
    textOption.state &= ~QStyle::State_Selected;
    textOption.palette.setColor(QPalette::Text, option.state & QStyle::State_Selected
                                                    ? option.palette.color(QPalette::HighlightedText)
                                                    : option.palette.color(QPalette::Text));
    style->drawControl(QStyle::CE_ItemViewItem, &textOption, painter, widget);

    // The frame is worked out in logical pixels, while the source rectangle given to drawPixmap is
    // in the pixmap's own pixels.
    const QRectF frame = badgeRectForBounds(option.rect, badge.deviceIndependentSize());
    if (frame.isNull())
        return;
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawPixmap(frame, badge, QRectF(badge.rect()));
    painter->restore();
}

QSize ZMBadgedTextFieldCell::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    if (!badgeImageForIndex(index).isNull())
        size.rwidth() += BadgeRoom;
    return size;
}

bool ZMBadgedTextFieldCell::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                        const QModelIndex &index)
{
    const bool press = event->type() == QEvent::MouseButtonPress;
    const bool release = event->type() == QEvent::MouseButtonRelease;
    if ((press || release) && m_badge.hasAction()) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        const QPixmap badge = badgeImageForIndex(index);
        const QRectF frame = badge.isNull() ? QRectF() : badgeRectForBounds(option.rect, badge.deviceIndependentSize());
        const bool inside = !frame.isNull() && frame.contains(mouse->position());
        // A press outside the badge or with another button also clears an earlier tracked cell.
        if (press) {
            // The view still selects the row; the release decides.
            m_trackedIndex = (mouse->button() == Qt::LeftButton && inside) ? QPersistentModelIndex(index) : QPersistentModelIndex();
            return false;
        }
        const bool wasTracked = m_trackedIndex.isValid() && m_trackedIndex == index;
        // Forgotten before anything is sent, so one press gives at most one action.
        m_trackedIndex = QPersistentModelIndex();
        if (wasTracked && inside && mouse->button() == Qt::LeftButton) {
            // Set before sending, so that the receiver can already ask for clickedIndex.
            m_clickedIndex = index;
            auto *view = const_cast<QWidget *>(option.widget);
            m_badge.send(view ? static_cast<QObject *>(view) : this, view ? static_cast<QObject *>(view) : this);
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}
