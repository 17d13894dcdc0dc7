/*
 * Turns udev devices into plain UdevDeviceRecord values by three routes: live events, a scan of
 * what is present, and the text of a recording. start() opens a netlink monitor whose socket a
 * QSocketNotifier watches, so deviceReported needs a running event loop. enumerate() works without
 * start(); calling start() first leaves no gap in which a new device is missed, though one may
 * then arrive by both routes. Events and scans share recordOf(), which copies all values out
 * before the udev device is released.
 */
#include "platform/UdevMonitor.h"

#include <QDebug>
#include <QRegularExpression>
#include <QSocketNotifier>

#include <cerrno>

#if ZM_HAVE_UDEV
#include <libudev.h>
#endif

QString UdevDeviceRecord::sysname() const
{
    // Without a slash lastIndexOf gives -1, so mid(0) returns the whole path, and an empty path
    // stays empty.
    const QString path = devpath();
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString UdevDeviceRecord::attribute(const QString &name) const
{
    // Looked up by presence, not by content: an attribute the device has with an empty value still
    // hides the parent's.
    const auto own = attributes.constFind(name);
    return own != attributes.cend() ? *own : parentAttributes.value(name);
}

QString UdevDeviceRecord::decodeEncoded(const QString &value)
{
    // Collected as bytes and decoded at the end, because one character can span several escapes:
    // "\xc3\xa9" is a single "é" in UTF-8.
    QByteArray bytes;
    const QByteArray raw = value.toUtf8();
    for (qsizetype i = 0; i < raw.size(); ++i) {
        bool ok = false;
        if (raw[i] == '\\' && i + 3 < raw.size() && raw[i + 1] == 'x') {
            const int code = raw.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                bytes.append(char(code));
                // Three here and one from the loop step over the four characters of "\x20". An
                // escape that is cut short or not hexadecimal is copied as it stands.
                i += 3;
                continue;
            }
        }
        bytes.append(raw[i]);
    }
    return QString::fromUtf8(bytes);
}

QList<UdevDeviceRecord> UdevDeviceRecord::parseRecording(const QByteArray &text)
{
    // Takes one or two equals signs and optional quotes, so ATTRS{idVendor}=="1a86" gives the name
    // idVendor and the value 1a86.
    static const QRegularExpression attributeLine(QStringLiteral(R"re(^\s*(ATTRS?)\{([^}]+)\}==?"?(.*?)"?\s*$)re"));
    // The key can't contain "=", so the value starts after the first one and may hold more. A
    // header line fails to match because a space follows its first word.
    static const QRegularExpression propertyLine(QStringLiteral(R"(^([A-Z][A-Z0-9_]*)=(.*)$)"));
    QList<UdevDeviceRecord> records;
    UdevDeviceRecord current;
    auto finish = [&] {
        if (!current.devpath().isEmpty() && !current.subsystem().isEmpty())
            records.append(current);
        // Reset even when the block was dropped, so nothing of it leaks into the next report.
        // Several blank lines in a row just drop empty records.
        current = {};
    };
    for (const QByteArray &rawLine : text.split('\n')) {
        QString line = QString::fromUtf8(rawLine);
        line.remove(QLatin1Char('\r'));
        if (line.trimmed().isEmpty()) {
            finish();
            continue;
        }
        if (const QRegularExpressionMatch match = attributeLine.match(line); match.hasMatch()) {
            QMap<QString, QString> &target = match.captured(1) == QLatin1String("ATTR") ? current.attributes : current.parentAttributes;
            // The first parent that has it counts, as udev's walk finds it.
            if (!target.contains(match.captured(2)))
                target.insert(match.captured(2), match.captured(3));
            continue;
        }
        if (const QRegularExpressionMatch match = propertyLine.match(line); match.hasMatch())
            current.properties.insert(match.captured(1), match.captured(2));
    }
    // The last block may end with the text instead of a blank line.
    finish();
    return records;
}

#if ZM_HAVE_UDEV
namespace {

// Borrows `device`; the caller still has to unref it. The strings belong to libudev and are copied
// here, so the record outlives the device.
UdevDeviceRecord recordOf(udev_device *device, const QStringList &attributes)
{
    UdevDeviceRecord record;
    for (udev_list_entry *entry = udev_device_get_properties_list_entry(device); entry; entry = udev_list_entry_get_next(entry))
        record.properties.insert(QString::fromUtf8(udev_list_entry_get_name(entry)), QString::fromUtf8(udev_list_entry_get_value(entry)));
    // Enumerated devices without udev's database lack these.
    if (const char *path = udev_device_get_devpath(device); path && !record.properties.contains(QStringLiteral("DEVPATH")))
        record.properties.insert(QStringLiteral("DEVPATH"), QString::fromUtf8(path));
    if (const char *subsystem = udev_device_get_subsystem(device); subsystem && !record.properties.contains(QStringLiteral("SUBSYSTEM")))
        record.properties.insert(QStringLiteral("SUBSYSTEM"), QString::fromUtf8(subsystem));
    if (const char *node = udev_device_get_devnode(device); node && !record.properties.contains(QStringLiteral("DEVNAME")))
        record.properties.insert(QStringLiteral("DEVNAME"), QString::fromUtf8(node));
    // A removed device has no attributes left to read.
    if (record.action() == QLatin1String("remove"))
        return record;
    for (const QString &name : attributes) {
        const QByteArray key = name.toUtf8();
        if (const char *value = udev_device_get_sysattr_value(device, key.constData())) {
            // Sysfs values usually end with a newline, which trimming removes.
            record.attributes.insert(name, QString::fromUtf8(value).trimmed());
            continue;
        }
        // Walks from the nearest parent upwards and stops at the first that has the attribute. The
        // parents belong to the child device in libudev and must not be unreferenced here.
        for (udev_device *parent = udev_device_get_parent(device); parent; parent = udev_device_get_parent(parent))
            if (const char *value = udev_device_get_sysattr_value(parent, key.constData())) {
                record.parentAttributes.insert(name, QString::fromUtf8(value).trimmed());
                break;
            }
    }
    return record;
}

} // namespace
#endif

UdevMonitor::UdevMonitor(QList<std::pair<QString, QString>> matches, QStringList attributes, QObject *parent)
    : QObject(parent), m_matches(std::move(matches)), m_attributes(std::move(attributes))
{
}

UdevMonitor::~UdevMonitor()
{
#if ZM_HAVE_UDEV
    if (m_monitor)
        udev_monitor_unref(static_cast<udev_monitor *>(m_monitor));
    if (m_udev)
        udev_unref(static_cast<udev *>(m_udev));
#endif
}

bool UdevMonitor::isAvailable() { return ZM_HAVE_UDEV; }

// Once it has succeeded, further calls return true without adding a second notifier. After a
// failure it can be called again; the context in m_udev is kept for that and for enumerate().
bool UdevMonitor::start(QString *reason, int *error)
{
    if (m_monitor)
        return true;
#if ZM_HAVE_UDEV
    auto fail = [&](const QString &why) {
        // errno is read before anything else in here can change it.
        if (error)
            *error = errno;
        if (reason)
            *reason = why;
        return false;
    };
    if (!m_udev)
        m_udev = udev_new();
    if (!m_udev)
        return fail(QStringLiteral("udev is not available"));
    // Clears a number left by some earlier call, which would otherwise be reported as the cause.
    errno = 0;
    // "udev" selects the events sent after udev has applied its rules, so they carry the
    // properties those rules add; "kernel" would give the raw ones.
    udev_monitor *monitor = udev_monitor_new_from_netlink(static_cast<udev *>(m_udev), "udev");
    if (!monitor)
        return fail(QStringLiteral("udev's events cannot be received"));
    // The filters go in before receiving is enabled, so that no event of another subsystem gets
    // queued.
    for (const auto &[subsystem, type] : std::as_const(m_matches)) {
        const QByteArray s = subsystem.toUtf8();
        const QByteArray t = type.toUtf8();
        if (udev_monitor_filter_add_match_subsystem_devtype(monitor, s.constData(), t.isEmpty() ? nullptr : t.constData()) < 0) {
            udev_monitor_unref(monitor);
            return fail(QStringLiteral("udev's events cannot be filtered"));
        }
    }
    if (udev_monitor_enable_receiving(monitor) < 0) {
        udev_monitor_unref(monitor);
        return fail(QStringLiteral("udev's events cannot be received"));
    }
    // Set after every step has succeeded, since isReceiving() and the early return above rely on
    // it.
    m_monitor = monitor;
    auto *notifier = new QSocketNotifier(udev_monitor_get_fd(monitor), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        // Takes one event per activation; the notifier fires again while more are waiting. Null
        // means there was no device to deliver.
        udev_device *device = udev_monitor_receive_device(static_cast<udev_monitor *>(m_monitor));
        if (!device)
            return;
        const UdevDeviceRecord record = recordOf(device, m_attributes);
        udev_device_unref(device);
        emit deviceReported(record);
    });
    return true;
#else
    if (reason)
        *reason = QStringLiteral("this build has no udev");
    if (error)
        *error = ENOSYS;
    return false;
#endif
}

QList<UdevDeviceRecord> UdevMonitor::enumerate() const
{
    QList<UdevDeviceRecord> records;
#if ZM_HAVE_UDEV
    // Either way this function holds one reference of its own, which the single udev_unref at the
    // end gives back.
    udev *context = m_udev ? udev_ref(static_cast<udev *>(m_udev)) : udev_new();
    if (!context)
        return records;
    // Each pair is scanned separately, so a device that fits two of them, such as ("usb", "") and
    // ("usb", "usb_device"), is listed twice.
    for (const auto &[subsystem, type] : std::as_const(m_matches)) {
        udev_enumerate *enumerate = udev_enumerate_new(context);
        if (!enumerate)
            continue;
        const QByteArray s = subsystem.toUtf8();
        udev_enumerate_add_match_subsystem(enumerate, s.constData());
        udev_enumerate_scan_devices(enumerate);
        for (udev_list_entry *entry = udev_enumerate_get_list_entry(enumerate); entry; entry = udev_list_entry_get_next(entry)) {
            // The device may have been unplugged since the scan, in which case there is nothing to
            // open.
            udev_device *device = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
            if (!device)
                continue;
            // The scan matches the subsystem alone, so the type is compared here. A device without
            // a type passes just when the pair asks for any type.
            const char *devtype = udev_device_get_devtype(device);
            if (type.isEmpty() || (devtype && type == QLatin1String(devtype)))
                records.append(recordOf(device, m_attributes));
            udev_device_unref(device);
        }
        udev_enumerate_unref(enumerate);
    }
    udev_unref(context);
#endif
    return records;
}
