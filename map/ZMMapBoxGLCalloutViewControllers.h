#pragma once
// Three small callout controllers for providers that build their callouts from view controllers:
// a photo callout (just the picture), a track-point callout (jump and camera-time buttons) and a
// waypoint callout (a jump button). The map provider of this program does not use them.

#include "ui/ZMViewController.h"
#include "util/LocationCoordinate2D.h"

#include <QDateTime>
#include <QImage>
#include <QPointer>
#include <QVariant>

class QLabel;
class QPushButton;

class ZMMapBoxGLImageCalloutViewController : public ZMViewController
{
    Q_OBJECT
public:
    using ZMViewController::ZMViewController;
    QImage image() const { return m_image; }
    void setImage(const QImage &image);

protected:
    void loadView() override;

private:
    QImage m_image;
    QLabel *m_imageLabel = nullptr;
};

class ZMMapBoxGLTrackCalloutViewDelegate
{
public:
    virtual ~ZMMapBoxGLTrackCalloutViewDelegate() = default;
    virtual void jumpToTrackPoint(QPushButton *sender) = 0;
};

class ZMMapBoxGLTrackCalloutViewController : public ZMViewController
{
    Q_OBJECT
public:
    using ZMViewController::ZMViewController;
    LocationCoordinate2D coordinate() const { return m_coordinate; }
    void setCoordinate(const LocationCoordinate2D &coordinate);
    QDateTime timestamp() const { return m_timestamp; }
    void setTimestamp(const QDateTime &timestamp);
    bool canMatchImageToTrackTimeInterval() const { return m_canMatch; }
    void setCanMatchImageToTrackTimeInterval(bool canMatch);
    void setDelegate(ZMMapBoxGLTrackCalloutViewDelegate *delegate) { m_delegate = delegate; }
    QPushButton *trackPointCalloutJumpButton() const { return m_jumpButton; }
    QPushButton *trackPointCalloutCameraButton() const { return m_cameraButton; }
    // Passes the sender on to the delegate.
    void jumpToTrackPoint(QPushButton *sender);

protected:
    void loadView() override;
    void viewDidLoad() override;

private:
    void apply();
    LocationCoordinate2D m_coordinate = kLocationCoordinate2DInvalid;
    QDateTime m_timestamp;
    bool m_canMatch = false;
    ZMMapBoxGLTrackCalloutViewDelegate *m_delegate = nullptr;
    QPointer<QPushButton> m_jumpButton;
    QPointer<QPushButton> m_cameraButton;
};

class ZMMapBoxGLWayPointCalloutViewDelegate
{
public:
    virtual ~ZMMapBoxGLWayPointCalloutViewDelegate() = default;
    virtual void jumpToWayPoint(QPushButton *sender) = 0;
};

class ZMMapBoxGLWayPointCalloutViewController : public ZMViewController
{
    Q_OBJECT
public:
    using ZMViewController::ZMViewController;
    void setDelegate(ZMMapBoxGLWayPointCalloutViewDelegate *delegate) { m_delegate = delegate; }
    // The waypoint the callout stands for (given to the button before the delegate hears of it).
    QVariant representedObject() const { return m_representedObject; }
    void setRepresentedObject(const QVariant &object) { m_representedObject = object; }
    QPushButton *wayPointCalloutJumpButton() const { return m_jumpButton; }
    void jumpToWayPoint(QObject *sender);

protected:
    void loadView() override;

private:
    ZMMapBoxGLWayPointCalloutViewDelegate *m_delegate = nullptr;
    QVariant m_representedObject;
    QPointer<QPushButton> m_jumpButton;
};
