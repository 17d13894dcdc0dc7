/*
 * Shows a small popup that explains how a photo's time was computed and offers one button to
 * change that. The base frame owns the label, the button and the stored action; each subclass
 * picks all three in udpateView() from the override flags and whether the photo has a valid date.
 * A click runs the stored action, which either changes the photo directly or goes through the
 * project window, and the popup closes. Photos are looked up again at click time, because they may
 * disappear while the popup is open.
 */
#include "geotag/ZMTimeZoneBadgePopovers.h"

#include "geotag/ZMTypedPhotoTimes.h"
#include "model/Camera.h"
#include "model/Image.h"
#include "model/ZMDocument.h"
#include "platform/store/ManagedObject.h"
#include "ui/ZMProjectWindow.h"
#include "ui/ZMResponder.h"
#include "ui/ZMTimeZoneBadgeImage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

void ZMWeakImage::reset(Image *image)
{
    // The raw pointer is never handed out on its own: get() first checks the guard, a QPointer
    // that turns null when the notifier is destroyed. Both are set together so that they refer to
    // the same photo.
    m_image = image;
    m_guard = image ? image->notifier() : nullptr;
}

Image *ZMWeakImage::get() const
{
    return m_guard ? m_image : nullptr;
}

// ---- Common frame -----------------------------------------------------------------------------

ZMTimeZoneBadgePopover::ZMTimeZoneBadgePopover(QWidget *parent) : QFrame(parent, Qt::Popup)
{
    // Closing also deletes the popover, so it must be created with new and not be used again once
    // control is back in the event loop.
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    m_textField = new QLabel(this);
    m_textField->setObjectName(QStringLiteral("textField"));
    m_textField->setWordWrap(true);
    // With the width fixed, the wrapped text alone decides the height that adjustSize() arrives
    // at.
    m_textField->setFixedWidth(260);
    layout->addWidget(m_textField);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_actionButton = new QPushButton(this);
    m_actionButton->setObjectName(QStringLiteral("actionButton"));
    m_actionButton->setDefault(true);
    // Connected once; the action is read at the time of the click, so setContent() can replace it
    // without reconnecting.
    connect(m_actionButton, &QPushButton::clicked, this, [this] {
        if (m_action)
            m_action();
    });
    buttons->addWidget(m_actionButton);
    layout->addLayout(buttons);
}

void ZMTimeZoneBadgePopover::setContent(const QString &text, const QString &buttonTitle, std::function<void()> action)
{
    m_textField->setText(text);
    m_actionButton->setText(buttonTitle);
    m_action = std::move(action);
    adjustSize();
}

void ZMTimeZoneBadgePopover::showRelativeToRect(QWidget *anchor, const QRect &rect)
{
    // The size must be settled first, since the centring and the clamping below use height() and
    // width().
    adjustSize();
    // Starts 6 pixels right of the rectangle, centred on its middle. Without an anchor the popover
    // goes to (0, 0) and is not fitted to a screen.
    QPoint position = anchor ? anchor->mapToGlobal(QPoint(rect.right() + 6, rect.center().y() - height() / 2))
                             : QPoint();
    if (QScreen *screen = anchor ? anchor->screen() : nullptr) {
        const QRect available = screen->availableGeometry();
        // Keeps the popover on the anchor's screen: with available x from 0 to 1919 and a width of
        // 300, a wish for 1800 becomes 1619. The inner max keeps the upper bound from falling
        // below the lower one, which std::clamp does not allow, so a popover larger than the
        // screen is pinned to its left or top edge.
        position.setX(std::clamp(position.x(), available.left(), std::max(available.left(), available.right() - width())));
        position.setY(std::clamp(position.y(), available.top(), std::max(available.top(), available.bottom() - height())));
    }
    move(position);
    show();
}

void ZMTimeZoneBadgePopover::dismiss()
{
    close();
}

// ---- In the camera set-up sheet ---------------------------------------------------------------

ZMCameraSheetTimeZoneBadgePopoverViewController::ZMCameraSheetTimeZoneBadgePopoverViewController(Image *image,
                                                                                                 QWidget *parent)
    : ZMTimeZoneBadgePopover(parent)
{
    setObjectName(QStringLiteral("ZMCameraSheetTimeZoneBadgePopoverViewController"));
    setImage(image);
}

void ZMCameraSheetTimeZoneBadgePopoverViewController::setImage(Image *image)
{
    m_image.reset(image);
    udpateView();
}

void ZMCameraSheetTimeZoneBadgePopoverViewController::udpateView()
{
    Image *photo = image();
    // The date is tested along with the flag, so a photo without a valid date gets the plain "OK"
    // version even if its override flag is set. A photo that is gone ends there too.
    if (photo && photo->dateTime().isValid() && photo->overrideTimeZoneValue()) {
        setContent(tr("Photo time was computed from recorded time, camera time zone and clock error. Time zone "
                      "information found with the photo was ignored."),
                   tr("Use Time Zone Information"), [this] { preferTimezone(); });
    } else if (photo && photo->dateTime().isValid()) {
        setContent(tr("Photo time uses time zone information found with the photo."),
                   tr("Override Time Zone Information"), [this] { overrideTimezone(); });
    } else {
        setContent(tr("Photo time was computed from recorded time, camera time zone and clock error."), tr("OK"),
                   [this] { cancel(); });
    }
}

void ZMCameraSheetTimeZoneBadgePopoverViewController::preferTimezone()
{
    // If the photo has gone since the text was set, nothing is changed or signalled and the
    // popover just closes. Otherwise the flag is set before the signal, so that listeners read the
    // new value.
    if (Image *photo = image()) {
        photo->setOverrideTimeZoneValue(false);
        emit overrideTimeZoneChanged();
    }
    dismiss();
}

void ZMCameraSheetTimeZoneBadgePopoverViewController::overrideTimezone()
{
    if (Image *photo = image()) {
        photo->setOverrideTimeZoneValue(true);
        emit overrideTimeZoneChanged();
    }
    dismiss();
}

void ZMCameraSheetTimeZoneBadgePopoverViewController::cancel()
{
    dismiss();
}

// ---- In the photo lists -----------------------------------------------------------------------

ZMImageTimeZoneBadgePopoverViewController::ZMImageTimeZoneBadgePopoverViewController(
    ZMDocument *masterDocument, Image *image, const QList<Image *> &additionalImages, QWidget *parent)
    : ZMTimeZoneBadgePopover(parent), m_masterDocument(masterDocument), m_additionalImages(additionalImages)
{
    setObjectName(QStringLiteral("ZMImageTimeZoneBadgePopoverViewController"));
    setImage(image);
}

void ZMImageTimeZoneBadgePopoverViewController::setImage(Image *image)
{
    m_image.reset(image);
    udpateView();
}

void ZMImageTimeZoneBadgePopoverViewController::udpateView()
{
    Image *photo = image();
    const bool ownOverride = photo && photo->overrideTimeZoneValue();
    const bool hasDateTime = photo && photo->dateTime().isValid();
    // The document's camera takes precedence; the photo's own camera is used only when the
    // document is gone or has none.
    Camera *camera = m_masterDocument ? m_masterDocument->camera() : nullptr;
    if (!camera && photo)
        camera = photo->camera();
    const bool cameraOverride = camera && camera->overrideTimeZoneValue();
    const QString ignored = tr("The timestamp was computed using the settings made in “Camera Setup”. Time zone "
                               "information found with the photo was ignored.");
    const QString camerasOnly = tr("The timestamp was computed using the settings made in “Camera Setup”.");
    // Picks the explanation and a first button. When the camera overrides, the last step keeps
    // this text and replaces just the button, so a photo without a date then shows the "Camera
    // Setup" text with "Open Camera Setup" instead of "OK".
    if (!hasDateTime)
        setContent(camerasOnly, tr("OK"), [this] { cancel(); });
    else if (ownOverride || cameraOverride)
        setContent(ignored, tr("Use Time Zone Information"), [this] { processTimezone(); });
    else
        setContent(tr("The timestamp was computed using time zone information found with the photo. Settings made "
                      "in “Camera Setup” were ignored."),
                   tr("Use Camera Setup"), [this] { ignoreTimezone(); });
    // While the camera overrides every zone, only the camera set-up can change it.
    if (cameraOverride)
        setContent(m_textField->text(), tr("Open Camera Setup"), [this] { cameraSetupAction(); });
}

void ZMImageTimeZoneBadgePopoverViewController::processTimezone()
{
    overrideTimeZoneAction(false);
    dismiss();
}

void ZMImageTimeZoneBadgePopoverViewController::ignoreTimezone()
{
    overrideTimeZoneAction(true);
    dismiss();
}

void ZMImageTimeZoneBadgePopoverViewController::cancel()
{
    dismiss();
}

void ZMImageTimeZoneBadgePopoverViewController::cameraSetupAction()
{
    // The popup is closed before the action is sent. Deletion on close is deferred to the event
    // loop, so this object can still serve as the sender below.
    QPointer<ZMDocument> document = m_masterDocument;
    dismiss();
    ZMProjectWindow *window = ZMProjectWindow::of(document);
    if (window)
        ZMResponder::sendAction("cameraSetupAction", window, this);
}

void ZMImageTimeZoneBadgePopoverViewController::overrideTimeZoneAction(bool overrideTimeZone)
{
    Image *photo = image();
    ZMProjectWindow *window = ZMProjectWindow::of(m_masterDocument);
    // Without the badge's own photo or a project window nothing is switched, not even for the
    // additional photos.
    if (!photo || !window)
        return;
    QList<Image *> photos;
    for (Image *other : std::as_const(m_additionalImages))
        if (other)
            photos.append(other);
    // The badge's own photo goes last, after the additional ones.
    photos.append(photo);
    ZMTypedPhotoTimes::switchTimeZoneOverride(window, photos, overrideTimeZone);
}

void ZMImageTimeZoneBadgePopoverViewController::install()
{
    // Assigning replaces any presenter set earlier. The lambda captures nothing, so it depends on
    // no object's lifetime.
    zm_timeZoneBadgePopoverPresenter() = [](ZMDocument *document, Image *image, const QList<Image *> &images,
                                            QWidget *anchorView, const QRect &anchorRect) {
        if (!image || !anchorView)
            return;
        // No pointer is kept: the popover deletes itself on closing, or goes with its parent, the
        // anchor view, if that is destroyed first.
        auto *popover = new ZMImageTimeZoneBadgePopoverViewController(document, image, images, anchorView);
        popover->showRelativeToRect(anchorView, anchorRect);
    };
}
