/*
 * Turns repeated scans for cards and cameras into arrival and removal signals. Each source
 * compares a fresh scan with the devices it holds, retires those no longer found, then creates and
 * reports the new ones; DeviceBrowser filters these reports by its mask, keeps the accepted
 * devices as QPointers and passes the signals on. Card scans run in place, while camera detection
 * runs on a background pool and its result is applied back on the source's thread. A browser's
 * sources exist only between start() and stop().
 */
#include "platform/DeviceBrowser.h"

#include "platform/CameraDevice.h"
#include "platform/GPhotoCameraDevice.h"
#include "platform/MountedVolumes.h"
#include "platform/ParallelChunks.h"
#include "platform/UdevMonitor.h"
#include "platform/VolumeCameraDevice.h"

#include <QDebug>
#include <QFutureWatcher>
#include <QStorageInfo>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>


namespace {

DeviceBrowser::SourceFactory &sourceFactory()
{
    static DeviceBrowser::SourceFactory factory;
    return factory;
}

std::function<QStringList()> &rootsProvider()
{
    static std::function<QStringList()> provider;
    return provider;
}

// Reports a device that went and deletes it once every receiver had its say.
void retire(DeviceSource *source, CameraDevice *device, bool moreGoing)
{
    device->deviceWasRemoved();
    emit source->deviceDisappeared(device, moreGoing);
    device->deleteLater();
}

} // namespace

// ---- DeviceBrowser ---------------------------------------------------------------------------

DeviceBrowser::DeviceBrowser(QObject *parent) : QObject(parent) {}

DeviceBrowser::~DeviceBrowser() { stop(); }

void DeviceBrowser::setSourceFactoryForTesting(SourceFactory factory) { sourceFactory() = std::move(factory); }

void DeviceBrowser::start()
{
    if (m_browsing)
        return;
    m_browsing = true;
    if (sourceFactory())
        m_sources = sourceFactory()(this);
    else
        m_sources = {new VolumeDeviceSource(this), new GPhotoDeviceSource(this)};
    for (DeviceSource *source : std::as_const(m_sources)) {
        // Connected before the source starts, because VolumeDeviceSource reports the cards already
        // mounted from within its start(); connected later, those would be missed.
        connect(source, &DeviceSource::deviceAppeared, this, &DeviceBrowser::addDevice);
        connect(source, &DeviceSource::deviceDisappeared, this, &DeviceBrowser::removeDevice);
        source->start();
    }
}

void DeviceBrowser::stop()
{
    if (!m_browsing)
        return;
    m_browsing = false;
    for (DeviceSource *source : std::as_const(m_sources)) {
        // Cut off first, so nothing the source emits while being deleted reaches this browser.
        // Stopping therefore sends no didRemoveDevice, and whoever holds device pointers has to
        // drop them on its own.
        source->disconnect(this);
        delete source;
    }
    m_sources.clear();
    m_devices.clear();
}

// Does nothing before start(), when there are no sources. Camera detection finishes later, so
// devices() may still give the old list right after this returns.
void DeviceBrowser::rescan()
{
    for (DeviceSource *source : std::as_const(m_sources))
        source->rescan();
}

QList<CameraDevice *> DeviceBrowser::devices() const
{
    QList<CameraDevice *> devices;
    for (const QPointer<CameraDevice> &device : m_devices)
        if (device)
            devices << device.data();
    return devices;
}

void DeviceBrowser::addDevice(CameraDevice *device, bool moreComing)
{
    // A mask of 0 lets every device through; otherwise only the low eight bits are compared. With
    // mask 0x201, a device of type 1 passes (1 & 0x201 & 0xFF is 1) and one of type 2 is dropped.
    // Changing the mask affects later arrivals only.
    if (m_mask && !(device->type() & m_mask & 0xFF))
        return;
    m_devices << device;
    emit didAddDevice(device, moreComing);
}

void DeviceBrowser::removeDevice(CameraDevice *device, bool moreGoing)
{
    // A device the mask kept out was never listed, so its going is not announced either: each
    // didRemoveDevice follows a didAddDevice for the same device.
    if (!m_devices.removeAll(device))
        return;
    emit didRemoveDevice(device, moreGoing);
}

// ---- Memory cards ----------------------------------------------------------------------------

void VolumeDeviceSource::setRootsProviderForTesting(std::function<QStringList()> provider) { rootsProvider() = std::move(provider); }

void VolumeDeviceSource::start()
{
    if (m_started)
        return;
    // A second start would add another MountWatcher, and each mount change would then be scanned
    // twice.
    m_started = true;
    auto *watcher = new MountWatcher(this);
    connect(watcher, &MountWatcher::changed, this, &VolumeDeviceSource::rescan);
    rescan();
}

void VolumeDeviceSource::rescan()
{
    const QStringList roots = rootsProvider() ? rootsProvider()() : MountedVolumes::roots();
    QStringList cards;
    for (const QString &root : roots)
        if (VolumeCameraDevice::hasDCIM(root))
            cards << root;
    // Each root that already has a device is struck from `cards`, so what is left there is new.
    // With devices for A and B and cards found at B and C, A is gone and C is added.
    QList<CameraDevice *> gone;
    for (CameraDevice *device : std::as_const(m_devices))
        if (!cards.removeAll(device->persistentIdentifier()))
            gone << device;
    for (qsizetype i = 0; i < gone.size(); ++i) {
        m_devices.removeOne(gone[i]);
        retire(this, gone[i], i + 1 < gone.size());
    }
    for (qsizetype i = 0; i < cards.size(); ++i) {
        const QString name = rootsProvider() ? QString() : QStorageInfo(cards[i]).displayName();
        auto *device = new VolumeCameraDevice(cards[i], name, this);
        m_devices << device;
        emit deviceAppeared(device, i + 1 < cards.size());
    }
}

// ---- Cameras through libgphoto2 --------------------------------------------------------------

GPhotoDeviceSource::~GPhotoDeviceSource() = default;

void GPhotoDeviceSource::start()
{
    if (!GPhotoCameraDevice::isAvailable())
        return;
    startUdev();
    rescan();
}

void GPhotoDeviceSource::startUdev()
{
    auto *monitor = new UdevMonitor({{QStringLiteral("usb"), QStringLiteral("usb_device")}}, {}, this);
    if (!monitor->start()) {
        // m_udevMonitor stays null this way, which is how hasHotplugEvents() tells that cameras
        // are found by rescan() alone.
        delete monitor;
        qInfo() << "Cameras: no udev events; cameras are looked for when the camera window is shown.";
        return;
    }
    m_udevMonitor = monitor;
    auto *delay = new QTimer(this);
    delay->setSingleShot(true);
    delay->setInterval(500); // a camera needs a moment before it answers
    connect(delay, &QTimer::timeout, this, &GPhotoDeviceSource::rescan);
    // Each event restarts the timer, so a burst leads to one scan: events at 0, 200 and 400 ms
    // give a scan at about 900 ms.
    connect(monitor, &UdevMonitor::deviceReported, delay, qOverload<>(&QTimer::start));
}

void GPhotoDeviceSource::rescan()
{
    if (!GPhotoCameraDevice::isAvailable())
        return;
    // One scan runs at a time. Requests made meanwhile, however many, are merged into a single
    // further scan, so a camera plugged in after detection had passed it is still found.
    if (m_scanning) {
        m_scanAgain = true;
        return;
    }
    m_scanning = true;
    auto *watcher = new QFutureWatcher<QList<std::pair<QString, QString>>>(this);
    // The watcher is a child of this source: if the source is deleted during a scan, the watcher
    // goes with it and the late result is dropped.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        m_scanning = false;
        apply(watcher->result());
        if (m_scanAgain) {
            m_scanAgain = false;
            rescan();
        }
    });
    // Set after the connection, so that a quick scan's finished signal cannot be missed.
    watcher->setFuture(QtConcurrent::run(Parallel::backgroundPool(), &GPhotoCameraDevice::autodetect));
}

void GPhotoDeviceSource::apply(const QList<std::pair<QString, QString>> &found)
{
    QStringList keys;
    // Must have the same form as the device's persistentIdentifier(); otherwise every scan would
    // retire and recreate all cameras. The port keeps two cameras of one model apart, and a camera
    // that returns on another port counts as a new device.
    for (const auto &[model, port] : found)
        keys << model + QLatin1Char('@') + port;
    QList<CameraDevice *> gone;
    for (CameraDevice *device : std::as_const(m_devices))
        if (!keys.removeAll(device->persistentIdentifier()))
            gone << device;
    for (qsizetype i = 0; i < gone.size(); ++i) {
        m_devices.removeOne(gone[i]);
        retire(this, gone[i], i + 1 < gone.size());
    }
    // Gathered before any is reported, so that `moreComing` is false exactly for the last new
    // camera, even when known ones follow it in `found`.
    QList<std::pair<QString, QString>> added;
    for (const auto &camera : found)
        if (keys.contains(camera.first + QLatin1Char('@') + camera.second))
            added << camera;
    for (qsizetype i = 0; i < added.size(); ++i) {
        auto *device = new GPhotoCameraDevice(added[i].first, added[i].second, this);
        m_devices << device;
        emit deviceAppeared(device, i + 1 < added.size());
    }
}
