/*
 * Keeps lists of the USB and serial devices present and posts a notification when devices come or
 * go. Udev records, from the first enumeration or from the running monitor, go through
 * handleRecords(), where describe() turns a record into a property map or rejects it.
 * indexOfKnown() then decides whether that map is already in m_devices, the list both kinds of
 * observer work on. USB observers use rejected disk records to name the disk on a device. A
 * location number computed from the device path links disks and serial ports to their USB device.
 */
#include "platform/VKDeviceObservers.h"

#include "platform/NotificationCenter.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>
#include <QRegularExpression>

// ---- Shared --------------------------------------------------------------------------------------

VKDeviceObserver::VKDeviceObserver(Names names, QObject *parent) : QObject(parent), m_names(std::move(names)) {}

// Starts the monitor before enumerating, so a device plugged in between isn't lost; if it shows up
// in both, indexOfKnown() recognises it. Devices present now are announced before this returns. A
// monitor that fails to start is logged, and the enumeration is still done.
void VKDeviceObserver::startMonitor(QList<std::pair<QString, QString>> matches, QStringList attributes)
{
    m_monitor = new UdevMonitor(std::move(matches), std::move(attributes), this);
    QString reason;
    int error = 0;
    if (!m_monitor->start(&reason, &error)) {
        qWarning().noquote() << QStringLiteral("Failed to register for %1 added notifications (error = %2)").arg(m_names.kind, QString::number(error)) << reason;
        qWarning().noquote() << QStringLiteral("Failed to register for %1 removed notifications (error = %2)").arg(m_names.kind, QString::number(error));
    }
    connect(m_monitor, &UdevMonitor::deviceReported, this, [this](const UdevDeviceRecord &record) { handleRecords({record}); });
    handleRecords(m_monitor->enumerate());
}

// Collects the whole batch before posting, so one call posts at most one notification for added
// and one for removed devices, with m_devices already up to date. An empty action is treated like
// "add"; actions such as "change" have no effect on the list.
void VKDeviceObserver::handleRecords(const QList<UdevDeviceRecord> &records)
{
    QVariantList added;
    QVariantList removed;
    for (const UdevDeviceRecord &record : records) {
        const std::optional<QVariantMap> description = describe(record);
        if (!description) {
            handleOther(record);
            continue;
        }
        const QString action = record.action();
        const qsizetype known = indexOfKnown(*description);
        if (action == QLatin1String("remove")) {
            // The stored description is reported rather than the one made from the removal record,
            // so details gathered while the device was present, such as "bsdName", are kept.
            // Removal of an unknown device is passed over.
            if (known >= 0)
                removed.append(m_devices.takeAt(known));
        } else if (action.isEmpty() || action == QLatin1String("add")) {
            // A device already known is reported as known, not added twice.
            if (known >= 0) {
                added.append(m_devices.at(known));
            } else {
                m_devices.append(*description);
                added.append(*description);
            }
        }
    }
    if (!added.isEmpty())
        NotificationCenter::defaultCenter()->post(m_names.added, this, {{m_names.addedKey, added}});
    if (!removed.isEmpty())
        NotificationCenter::defaultCenter()->post(m_names.removed, this, {{m_names.removedKey, removed}});
}

// ---- USB -----------------------------------------------------------------------------------------

namespace {

// The numbers of PRODUCT ("4a9/3218/2", hexadecimal), else of the descriptor's attributes, else of
// udev's IDs.
std::optional<uint> hexNumber(const QString &text)
{
    // "4a9" gives 1193. Empty or malformed text gives nothing, which lets the caller try its next
    // source.
    bool ok = false;
    const uint value = text.toUInt(&ok, 16);
    return ok ? std::optional<uint>(value) : std::nullopt;
}

// Tries the product attribute, then the decoded model name, then the hardware database. With
// `ownAttribute` the record's own attribute map is read, otherwise attribute() is asked. The
// result may be empty; the callers put in their "Unknown" text.
QString productName(const UdevDeviceRecord &record, bool ownAttribute)
{
    QString name = ownAttribute ? record.attributes.value(QStringLiteral("product")) : record.attribute(QStringLiteral("product"));
    if (name.isEmpty())
        name = UdevDeviceRecord::decodeEncoded(record.property(QStringLiteral("ID_MODEL_ENC"))).trimmed();
    if (name.isEmpty())
        name = record.property(QStringLiteral("ID_MODEL_FROM_DATABASE"));
    return name;
}

} // namespace

VKusbObserver::VKusbObserver(QObject *parent)
    : VKDeviceObserver({DeviceAddedNotification, DeviceRemovedNotification, AddedDevicesKey, RemovedDevicesKey, QStringLiteral("USB")}, parent)
{
}

VKusbObserver *VKusbObserver::sharedObserver()
{
    // The QPointer becomes null when the application object deletes the observer, so a later call
    // makes a new one instead of returning a dangling pointer. It is assigned before
    // startMonitor(), so a notification receiver calling back in here gets the same observer.
    static QPointer<VKusbObserver> shared;
    if (!shared) {
        shared = new VKusbObserver(QCoreApplication::instance());
        // The disks below USB devices give them their "bsdName".
        shared->startMonitor({{QStringLiteral("usb"), QStringLiteral("usb_device")}, {QStringLiteral("block"), QStringLiteral("disk")}},
                             {QStringLiteral("product")});
    }
    return shared;
}

// No monitor is started, so no devices are enumerated and the list begins empty.
std::unique_ptr<VKusbObserver> VKusbObserver::makeUnattached() { return std::unique_ptr<VKusbObserver>(new VKusbObserver); }

// Packs the bus number into the top 8 bits and up to six hub ports into 4 bits each below. "1-2.3"
// gives 0x01000000 for bus 1, 0x00200000 for port 2 and 0x00030000 for port 3, together
// 0x01230000. A root hub "usb1" gives 0x01000000, and 0 means that no USB device is on the path.
quint32 VKusbObserver::locationIDForDevicePath(const QString &devpath)
{
    // Anchored at both ends, so an interface like "1-2:1.0" fails and the search moves up to
    // "1-2".
    static const QRegularExpression device(QStringLiteral(R"(^(\d+)-(\d+(?:\.\d+)*)$)"));
    static const QRegularExpression rootHub(QStringLiteral(R"(^usb(\d+)$)"));
    const QStringList parts = devpath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // The last USB device on the path (interfaces "1-2:1.0" and what lies below them belong to it).
    for (qsizetype i = parts.size() - 1; i >= 0; --i) {
        if (const QRegularExpressionMatch match = device.match(parts[i]); match.hasMatch()) {
            quint32 location = (match.captured(1).toUInt() & 0xFF) << 24;
            int shift = 20;
            for (const QString &port : match.captured(2).split(QLatin1Char('.'))) {
                // The sixth port uses shift 0; deeper ports have no bits left and are dropped.
                if (shift < 0)
                    break;
                location |= (port.toUInt() & 0xF) << shift;
                shift -= 4;
            }
            return location;
        }
        if (const QRegularExpressionMatch match = rootHub.match(parts[i]); match.hasMatch())
            return (match.captured(1).toUInt() & 0xFF) << 24;
    }
    return 0;
}

// Builds the map from the record alone. "locationID" and "name" are always set, while "vendor",
// "product" and "release" are left out when no source has a valid number.
QVariantMap VKusbObserver::usbDeviceDescription(const UdevDeviceRecord &record)
{
    QVariantMap description;
    description.insert(QStringLiteral("locationID"), locationIDForDevicePath(record.devpath()));
    QString name = productName(record, true);
    // Host controller names say little to a user, so EHCI, OHCI and UHCI hubs get a bus name;
    // other root hubs keep theirs.
    if (record.sysname().startsWith(QLatin1String("usb"))) {
        // Root hubs are named after their bus.
        if (name.contains(QLatin1String("EHCI")))
            name = QStringLiteral("USB 2.0 Bus");
        else if (name.contains(QLatin1String("OHCI")) || name.contains(QLatin1String("UHCI")))
            name = QStringLiteral("USB Bus");
    }
    description.insert(QStringLiteral("name"), name.isEmpty() ? QStringLiteral("Unknown USB device") : name);
    // "4a9/3218/2" gives vendor 1193, product 12824 and release 2. Without the property, split()
    // returns a single empty string, so the size test below fails and the other sources are used.
    const QStringList product = record.property(QStringLiteral("PRODUCT")).split(QLatin1Char('/'));
    const struct
    {
        const char *key;
        const char *attribute;
        const char *property;
    } numbers[] = {{"vendor", "idVendor", "ID_VENDOR_ID"}, {"product", "idProduct", "ID_MODEL_ID"}, {"release", "bcdDevice", "ID_REVISION"}};
    for (int i = 0; i < 3; ++i) {
        // Each number falls back by itself, so one bad part doesn't discard the other two.
        std::optional<uint> value = product.size() == 3 ? hexNumber(product.at(i)) : std::nullopt;
        if (!value)
            value = hexNumber(record.attributes.value(QLatin1String(numbers[i].attribute)));
        if (!value)
            value = hexNumber(record.property(QLatin1String(numbers[i].property)));
        if (value)
            description.insert(QLatin1String(numbers[i].key), *value);
    }
    return description;
}

std::optional<QVariantMap> VKusbObserver::describe(const UdevDeviceRecord &record) const
{
    if (record.subsystem() != QLatin1String("usb") || record.devtype() != QLatin1String("usb_device"))
        return std::nullopt;
    return usbDeviceDescription(record);
}

// The location alone identifies a device, as it comes from the path and so can also be computed
// from a removal record. Two equal products on different ports stay apart.
qsizetype VKusbObserver::indexOfKnown(const QVariantMap &description) const
{
    const QVariant location = description.value(QStringLiteral("locationID"));
    for (qsizetype i = 0; i < m_devices.size(); ++i)
        if (m_devices.at(i).value(QStringLiteral("locationID")) == location)
            return i;
    return -1;
}

// Sets or clears "bsdName" on the USB device whose location the disk's path leads to. Only devices
// already in the list are changed, and no notification is posted for it.
void VKusbObserver::handleOther(const UdevDeviceRecord &record)
{
    if (record.subsystem() != QLatin1String("block") || record.devtype() != QLatin1String("disk"))
        return;
    const quint32 location = locationIDForDevicePath(record.devpath());
    // The disk isn't below a USB device, as with an internal drive.
    if (location == 0)
        return;
    for (QVariantMap &device : m_devices) {
        if (device.value(QStringLiteral("locationID")).toUInt() != location)
            continue;
        if (record.action() == QLatin1String("remove")) {
            // A device may have several disks, as card readers do; the name goes only when the
            // disk it stands for is the one removed.
            if (device.value(QStringLiteral("bsdName")) == record.sysname())
                device.remove(QStringLiteral("bsdName"));
        } else if (record.action().isEmpty() || record.action() == QLatin1String("add")) {
            device.insert(QStringLiteral("bsdName"), record.sysname());
        }
    }
}

// ---- Serial --------------------------------------------------------------------------------------

VKserialObserver::VKserialObserver(QObject *parent)
    : VKDeviceObserver({DeviceAddedNotification, DeviceRemovedNotification, AddedDevicesKey, RemovedDevicesKey, QStringLiteral("serial")},
                       parent)
{
}

VKserialObserver *VKserialObserver::sharedObserver()
{
    static QPointer<VKserialObserver> shared;
    if (!shared) {
        shared = new VKserialObserver(QCoreApplication::instance());
        // The empty second value leaves the device type open; serialDeviceDescription() does the
        // sorting out.
        shared->startMonitor({{QStringLiteral("tty"), QString()}}, {QStringLiteral("product")});
    }
    return shared;
}

std::unique_ptr<VKserialObserver> VKserialObserver::makeUnattached() { return std::unique_ptr<VKserialObserver>(new VKserialObserver); }

// Copies the udev properties and then adds the observer's own keys, which win if a name occurs
// twice. Returns nothing for a tty that isn't a usable port.
std::optional<QVariantMap> VKserialObserver::serialDeviceDescription(const UdevDeviceRecord &record)
{
    const QString devpath = record.devpath();
    // Consoles, pseudo-terminals and the like have no device below them; the legacy 8250 ports
    // are placeholders whether or not there is hardware behind them.
    if (record.subsystem() != QLatin1String("tty") || record.devnode().isEmpty() || devpath.startsWith(QLatin1String("/devices/virtual/"))
        || devpath.contains(QLatin1String("/serial8250/")))
        return std::nullopt;
    QVariantMap description;
    for (auto it = record.properties.cbegin(); it != record.properties.cend(); ++it)
        if (it.key() != QLatin1String("ACTION") && it.key() != QLatin1String("SEQNUM"))
            description.insert(it.key(), it.value());
    description.insert(QStringLiteral("ttyDevice"), record.sysname());
    // Linux has one node for both directions, so both paths are the same, for example
    // "/dev/ttyUSB0".
    description.insert(QStringLiteral("callOutPath"), record.devnode());
    description.insert(QStringLiteral("dialInPath"), record.devnode());
    description.insert(QStringLiteral("bsdName"), record.sysname());
    const QString name = productName(record, false);
    description.insert(QStringLiteral("name"), name.isEmpty() ? QStringLiteral("Unknown serial device") : name);
    // Only ports below a USB device get a location; it equals the "locationID" of that device in
    // VKusbObserver, so the two can be matched.
    if (const quint32 location = VKusbObserver::locationIDForDevicePath(devpath))
        description.insert(QStringLiteral("locationID"), location);
    return description;
}

// Compares just the keys that `description` contains, so a partial one can be looked up too. Names
// and other properties are not compared, because a removal record may carry fewer of them.
qsizetype VKserialObserver::indexOfKnown(const QVariantMap &description) const
{
    static const QStringList keys{QStringLiteral("ttyDevice"), QStringLiteral("callOutPath"), QStringLiteral("dialInPath")};
    for (qsizetype i = 0; i < m_devices.size(); ++i) {
        bool same = true;
        for (const QString &key : keys)
            if (description.contains(key) && m_devices.at(i).value(key) != description.value(key))
                same = false;
        if (same)
            return i;
    }
    return -1;
}
