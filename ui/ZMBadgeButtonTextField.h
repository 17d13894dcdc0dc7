#pragma once
// A text field with a small clickable badge image in its top right corner (for example the
// time-zone badge next to a photo's time). The badge is a flat, image-only button that never
// takes the keyboard focus; clicking it sends the badge action (to the badge target, or up the
// responder chain without one) with the button as sender. The text stops 3 pixels before the
// badge. Setting the image to null removes the button; setting one again brings it back at the
// new place.

#include "ui/ZMTargetAction.h"

#include <QLineEdit>
#include <QPixmap>
#include <QPointer>

#include "ui/ZMImageOnlyButton.h"

class ZMBadgeButtonTextField : public QLineEdit
{
    Q_OBJECT
    Q_PROPERTY(QPixmap badgeImage READ badgeImage WRITE setBadgeImage)
public:
    // Gap between the badge and the field's right and top edges, and between text and badge.
    static constexpr int BadgeMargin = 4;
    static constexpr int TextGap = 3;

    explicit ZMBadgeButtonTextField(QWidget *parent = nullptr);

    QPixmap badgeImage() const { return m_badgeImage; }
    // Stores the image and places the button at once.
    void setBadgeImage(const QPixmap &image);

    QObject *badgeTarget() const { return m_badge.target(); }
    void setBadgeTarget(QObject *target);
    QByteArray badgeAction() const { return m_badge.action(); }
    void setBadgeAction(const QByteArray &action);

    // Frame of the badge in the field (computed from the field's own size; the argument is not
    // used): `BadgeMargin` from the right and top edges; without an image an empty rectangle at
    // the right edge.
    QRect badgeRectForBounds(const QRect &bounds = {}) const;

    // Adds, moves or removes the badge button.
    void placeButton();
    // The badge button; `create` makes it when missing, otherwise nullptr until it exists.
    ZMImageOnlyButton *button(bool create);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    static QSize imageSize(const QPixmap &image);

    QPixmap m_badgeImage;
    ZMTargetAction m_badge;
    QPointer<ZMImageOnlyButton> m_button;
};
