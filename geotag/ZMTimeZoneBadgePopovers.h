#pragma once
// The two popovers of a photo's time-zone badge. Each explains how the photo's time was computed
// (from the photo's own time-zone information or from the camera settings) and offers to switch:
//
// - ZMCameraSheetTimeZoneBadgePopoverViewController, opened by the badge button of the camera
//   set-up sheet, only flips the photo's `overrideTimeZone` (the photo is the sheet's private copy).
// - ZMImageTimeZoneBadgePopoverViewController, opened from a badge in the project's photo list or
//   inspector, applies the choice by running the timestamp sheet on the photo and the other photos
//   it applies to, or opens the camera set-up when the camera overrides every zone.
//
// Both are Qt::Popup frames: a click outside closes them. Main thread only.

#include <QFrame>
#include <QList>
#include <QPointer>

#include <functional>

class Image;
class ManagedObjectNotifier;
class QLabel;
class QPushButton;
class ZMDocument;

// A photo held weakly: nullptr once the photo is gone.
class ZMWeakImage
{
public:
    void reset(Image *image);
    Image *get() const;

private:
    Image *m_image = nullptr;
    QPointer<ManagedObjectNotifier> m_guard;
};

class ZMTimeZoneBadgePopover : public QFrame
{
    Q_OBJECT
public:
    QLabel *textField() const { return m_textField; }
    QPushButton *actionButton() const { return m_actionButton; }
    // Shows the popover beside `rect` of `anchor` (to its right), as a popup.
    void showRelativeToRect(QWidget *anchor, const QRect &rect);
    void dismiss();

protected:
    explicit ZMTimeZoneBadgePopover(QWidget *parent);
    // The text, and the button's title and action.
    void setContent(const QString &text, const QString &buttonTitle, std::function<void()> action);

    QLabel *m_textField = nullptr;
    QPushButton *m_actionButton = nullptr;
    std::function<void()> m_action;
};

class ZMCameraSheetTimeZoneBadgePopoverViewController : public ZMTimeZoneBadgePopover
{
    Q_OBJECT
public:
    explicit ZMCameraSheetTimeZoneBadgePopoverViewController(Image *image, QWidget *parent = nullptr);

    Image *image() const { return m_image.get(); }
    void setImage(Image *image);
    void udpateView();

    void preferTimezone();
    void overrideTimezone();
    void cancel();

signals:
    // The photo's override flag was changed.
    void overrideTimeZoneChanged();

private:
    ZMWeakImage m_image;
};

class ZMImageTimeZoneBadgePopoverViewController : public ZMTimeZoneBadgePopover
{
    Q_OBJECT
public:
    ZMImageTimeZoneBadgePopoverViewController(ZMDocument *masterDocument, Image *image,
                                               const QList<Image *> &additionalImages, QWidget *parent = nullptr);

    Image *image() const { return m_image.get(); }
    void setImage(Image *image);
    void udpateView();

    void processTimezone();
    void ignoreTimezone();
    void cancel();
    void cameraSetupAction();

    // Installs the presenter that the photo list's and inspector's badges call.
    static void install();

private:
    void overrideTimeZoneAction(bool overrideTimeZone);

    QPointer<ZMDocument> m_masterDocument;
    ZMWeakImage m_image;
    QList<Image *> m_additionalImages;
};
