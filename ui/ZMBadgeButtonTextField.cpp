/*
 * Shows a clickable image at the right end of a line editor and keeps the text clear of it. The
 * button is made on first need, whether an image, a target or an action comes first, and its
 * clicks go out through m_badge. The image decides the placement, which is worked out again on
 * resizing.
 */
#include "ui/ZMBadgeButtonTextField.h"

#include "ui/ZMImageOnlyButton.h"

#include <QResizeEvent>
#include <QStyle>

ZMBadgeButtonTextField::ZMBadgeButtonTextField(QWidget *parent) : QLineEdit(parent) {}

QSize ZMBadgeButtonTextField::imageSize(const QPixmap &image)
{
    // In logical pixels: an image 32 pixels wide with a device pixel ratio of 2 counts as 16.
    return image.deviceIndependentSize().toSize();
}

void ZMBadgeButtonTextField::setBadgeImage(const QPixmap &image)
{
    m_badgeImage = image;
    placeButton();
}

void ZMBadgeButtonTextField::setBadgeTarget(QObject *target)
{
    button(true);
    m_badge.setTarget(target);
}

void ZMBadgeButtonTextField::setBadgeAction(const QByteArray &action)
{
    button(true);
    m_badge.setAction(action);
}

QRect ZMBadgeButtonTextField::badgeRectForBounds(const QRect &) const
{
    if (m_badgeImage.isNull())
        return QRect(width(), 0, 0, 0);
    const QSize size = imageSize(m_badgeImage);
    return QRect(width() - size.width() - BadgeMargin, BadgeMargin, size.width(), size.height());
}

ZMImageOnlyButton *ZMBadgeButtonTextField::button(bool create)
{
    if (!m_button && create) {
        auto *b = new ZMImageOnlyButton(this);
        connect(b, &QToolButton::clicked, this, [this, b] { m_badge.send(this, b); });
        m_button = b;
    }
    return m_button;
}

void ZMBadgeButtonTextField::placeButton()
{
    if (m_badgeImage.isNull()) {
        // The button is hidden, not deleted, so its target and action still hold when an image
        // returns.
        if (m_button)
            m_button->hide();
        setTextMargins(0, 0, 0, 0);
        return;
    }
    const QRect frame = badgeRectForBounds();
    button(true)->place(m_badgeImage, frame);
    // The text ends TextGap before the badge; the frame of the field already keeps some room.
    const int frameWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    // The width less frame.x() is the image's width plus BadgeMargin, so this margin is the same
    // at every field width; qMax stops a thick frame from making it negative.
    setTextMargins(0, 0, qMax(0, width() - frame.x() + TextGap - frameWidth), 0);
}

void ZMBadgeButtonTextField::resizeEvent(QResizeEvent *event)
{
    QLineEdit::resizeEvent(event);
    if (!m_badgeImage.isNull())
        placeButton();
}
