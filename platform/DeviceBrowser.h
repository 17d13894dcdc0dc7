#pragma once
// DeviceBrowser: finds the cameras, phones and memory cards connected to this computer and reports
// them as CameraDevice objects, in order of arrival. Two sources feed it:
// - memory cards: mounted volumes whose root holds "DCIM", rescanned 0.3 seconds after the mount
//   table changed;
// - cameras and phones through libgphoto2: gp_camera_autodetect at start and whenever udev reports
//   a USB device coming or going (without udev: whenever rescan() is called, which the camera
//   window does when it is shown).
// Only local devices exist; there is no preferred device. Main thread.

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class CameraDevice;

// One kind of device. A source owns its devices; a device that goes is reported and then deleted
// on a later pass of the event loop.
class DeviceSource : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void start() = 0;
    // Looks again now (the browser calls it when its owner asks).
    virtual void rescan() {}

signals:
    void deviceAppeared(CameraDevice *device, bool moreComing);
    void deviceDisappeared(CameraDevice *device, bool moreGoing);
};

class DeviceBrowser : public QObject
{
    Q_OBJECT
public:
    explicit DeviceBrowser(QObject *parent = nullptr);
    ~DeviceBrowser() override;

    // Which device types and locations are reported (CameraDevice::TypeCamera, location bits).
    unsigned browsedDeviceTypeMask() const { return m_mask; }
    void setBrowsedDeviceTypeMask(unsigned mask) { m_mask = mask; }

    void start();
    void stop();
    bool isBrowsing() const { return m_browsing; }
    void rescan();

    QList<CameraDevice *> devices() const;
    // Linux has no system-wide preferred camera: always nullptr.
    CameraDevice *preferredDevice() const { return nullptr; }

    // The sources a browser starts with; tests install their own (an empty function restores the
    // memory cards and libgphoto2).
    using SourceFactory = std::function<QList<DeviceSource *>(QObject *parent)>;
    static void setSourceFactoryForTesting(SourceFactory factory);

signals:
    void didAddDevice(CameraDevice *device, bool moreComing);
    void didRemoveDevice(CameraDevice *device, bool moreGoing);

private:
    void addDevice(CameraDevice *device, bool moreComing);
    void removeDevice(CameraDevice *device, bool moreGoing);

    unsigned m_mask = 0;
    bool m_browsing = false;
    QList<DeviceSource *> m_sources;
    QList<QPointer<CameraDevice>> m_devices;
};

// Memory cards: mounted volumes with a DCIM folder.
class VolumeDeviceSource : public DeviceSource
{
    Q_OBJECT
public:
    using DeviceSource::DeviceSource;
    void start() override;
    void rescan() override;

    // Where volumes are looked for (tests give temporary folders); empty: the mounted volumes.
    static void setRootsProviderForTesting(std::function<QStringList()> provider);

private:
    QList<CameraDevice *> m_devices;
    bool m_started = false;
};

// Cameras and phones through libgphoto2, rescanned on udev's USB events.
class GPhotoDeviceSource : public DeviceSource
{
    Q_OBJECT
public:
    using DeviceSource::DeviceSource;
    ~GPhotoDeviceSource() override;
    void start() override;
    void rescan() override;
    bool hasHotplugEvents() const { return m_udevMonitor != nullptr; }

private:
    void apply(const QList<std::pair<QString, QString>> &found);
    void startUdev();

    QList<CameraDevice *> m_devices;
    bool m_scanning = false;
    bool m_scanAgain = false;
    QPointer<QObject> m_udevMonitor;
};
