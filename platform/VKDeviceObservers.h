#pragma once
// Observers of the USB devices and the serial (tty) devices of this computer, fed by udev: each
// keeps a description dictionary per device present and posts every batch of arrivals and removals
// on the default notification center. One shared observer of each kind, made on first request;
// nothing in the program asks for them yet. Main thread.
//
// USB device description: "locationID" (the bus number in the top byte and the port path below
// it, a nibble per hub port, as a number), "name" (the product name; root hubs of OHCI/UHCI and
// EHCI controllers as "USB Bus" and "USB 2.0 Bus"; none: "Unknown USB device"), "vendor",
// "product", "release" (numbers from the device descriptor), "bsdName" (the disk below it, once
// one appeared). Serial device description: "ttyDevice", "callOutPath" and "dialInPath" (Linux has
// one device node for both), "name" (none: "Unknown serial device"), "bsdName", "locationID" (of
// the USB device it belongs to, when it is one) and every other udev property under its own key.

#include "platform/UdevMonitor.h"

#include <QList>
#include <QObject>
#include <QVariantMap>

#include <memory>
#include <optional>

class VKDeviceObserver : public QObject
{
    Q_OBJECT
public:
    // A snapshot of the devices present.
    QList<QVariantMap> devices() const { return m_devices; }
    // Takes udev's reports of one batch: arrivals ("add" or enumerated) and removals; posts one
    // notification for the arrivals and one for the removals, each when there were any.
    void handleRecords(const QList<UdevDeviceRecord> &records);
    // Whether udev's events reach the observer.
    bool isReceiving() const { return m_monitor && m_monitor->isReceiving(); }

protected:
    struct Names
    {
        QString added;
        QString removed;
        QString addedKey;
        QString removedKey;
        QString kind; // "USB", "serial" (in messages)
    };
    VKDeviceObserver(Names names, QObject *parent);
    // Starts listening to udev and takes the devices present.
    void startMonitor(QList<std::pair<QString, QString>> matches, QStringList attributes);

    // The device's description (nothing: not a device of this kind).
    virtual std::optional<QVariantMap> describe(const UdevDeviceRecord &record) const = 0;
    // The index of the known device `description` stands for, or -1.
    virtual qsizetype indexOfKnown(const QVariantMap &description) const = 0;
    // Reports that are not devices of this kind (the disks below USB devices).
    virtual void handleOther(const UdevDeviceRecord &record) { Q_UNUSED(record) }

    QList<QVariantMap> m_devices;

private:
    Names m_names;
    UdevMonitor *m_monitor = nullptr;
};

class VKusbObserver : public VKDeviceObserver
{
    Q_OBJECT
public:
    static VKusbObserver *sharedObserver();
    // An observer that does not listen (tests feed it reports).
    static std::unique_ptr<VKusbObserver> makeUnattached();

    QList<QVariantMap> usbDevices() const { return devices(); }
    static QVariantMap usbDeviceDescription(const UdevDeviceRecord &record);
    // "locationID" of a USB device path (DEVPATH or a path below a USB device); 0: none.
    static quint32 locationIDForDevicePath(const QString &devpath);

    static inline const QString DeviceAddedNotification = QStringLiteral("VKusbObserverDeviceAddedNotificaion");
    static inline const QString DeviceRemovedNotification = QStringLiteral("VKusbObserverDeviceRemovedNotificaion");
    static inline const QString AddedDevicesKey = QStringLiteral("VKusbObserverAddedDevicesKey");
    static inline const QString RemovedDevicesKey = QStringLiteral("VKusbObserverRemovedDevicesKey");

protected:
    std::optional<QVariantMap> describe(const UdevDeviceRecord &record) const override;
    qsizetype indexOfKnown(const QVariantMap &description) const override;
    void handleOther(const UdevDeviceRecord &record) override;

private:
    explicit VKusbObserver(QObject *parent = nullptr);
};

class VKserialObserver : public VKDeviceObserver
{
    Q_OBJECT
public:
    static VKserialObserver *sharedObserver();
    static std::unique_ptr<VKserialObserver> makeUnattached();

    QList<QVariantMap> serialDevices() const { return devices(); }
    // The description, or nothing for a tty that is no serial port (virtual consoles and
    // terminals, the legacy placeholder ports without hardware).
    static std::optional<QVariantMap> serialDeviceDescription(const UdevDeviceRecord &record);

    static inline const QString DeviceAddedNotification = QStringLiteral("VKserialObserverDeviceAddedNotificaion");
    static inline const QString DeviceRemovedNotification = QStringLiteral("VKserialObserverDeviceRemovedNotificaion");
    static inline const QString AddedDevicesKey = QStringLiteral("VKserialObserverAddedDevicesKey");
    static inline const QString RemovedDevicesKey = QStringLiteral("VKserialObserverRemovedDevicesKey");

protected:
    std::optional<QVariantMap> describe(const UdevDeviceRecord &record) const override { return serialDeviceDescription(record); }
    qsizetype indexOfKnown(const QVariantMap &description) const override;

private:
    explicit VKserialObserver(QObject *parent = nullptr);
};
