#pragma once
// The program's one way to hear about devices from udev: a monitor of udev's events for a few
// subsystems, the devices of those subsystems present now, and the same reports read back from a
// recording (what `udevadm monitor --udev --property` prints), so that what is made of the
// reports does not depend on where they came from. Main thread.

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <utility>

// One device as udev reports it.
struct UdevDeviceRecord
{
    // udev's properties: ACTION (none for a device enumerated), DEVPATH, SUBSYSTEM, DEVTYPE,
    // DEVNAME, PRODUCT, ID_…
    QMap<QString, QString> properties;
    // Attributes of the device itself (ATTR{name}) and the first found on its parents (ATTRS{name}),
    // of the names the monitor was asked for.
    QMap<QString, QString> attributes;
    QMap<QString, QString> parentAttributes;

    QString property(const QString &key) const { return properties.value(key); }
    QString action() const { return properties.value(QStringLiteral("ACTION")); }
    QString subsystem() const { return properties.value(QStringLiteral("SUBSYSTEM")); }
    QString devtype() const { return properties.value(QStringLiteral("DEVTYPE")); }
    QString devpath() const { return properties.value(QStringLiteral("DEVPATH")); }
    QString devnode() const { return properties.value(QStringLiteral("DEVNAME")); }
    // The last part of DEVPATH ("1-2.3", "ttyUSB0").
    QString sysname() const;
    // The attribute of the device, else of its parents (empty: none).
    QString attribute(const QString &name) const;

    // The reports of a recording: blocks separated by blank lines, each an optional header line
    // ("UDEV  [123.4] add  /devices/… (usb)"), KEY=VALUE property lines and ATTR{name}=value or
    // ATTRS{name}="value" attribute lines. Other lines are ignored; a block without DEVPATH and
    // SUBSYSTEM is no report.
    static QList<UdevDeviceRecord> parseRecording(const QByteArray &text);
    // udev's "\x20"-style escapes in ID_*_ENC values undone.
    static QString decodeEncoded(const QString &value);
};

class UdevMonitor : public QObject
{
    Q_OBJECT
public:
    // `matches`: subsystem and device type (empty: any type) pairs; `attributes`: the sysfs
    // attributes read with each device (of the device, else of its parents).
    UdevMonitor(QList<std::pair<QString, QString>> matches, QStringList attributes, QObject *parent = nullptr);
    ~UdevMonitor() override;

    // Starts receiving events; false with the reason (the errno of the failing call in `error`)
    // when udev cannot be used here.
    bool start(QString *reason = nullptr, int *error = nullptr);
    bool isReceiving() const { return m_monitor != nullptr; }
    // The devices of the subsystems present now (none without udev).
    QList<UdevDeviceRecord> enumerate() const;
    // Whether this build can talk to udev at all.
    static bool isAvailable();

signals:
    void deviceReported(const UdevDeviceRecord &record);

private:
    QList<std::pair<QString, QString>> m_matches;
    QStringList m_attributes;
    void *m_udev = nullptr;
    void *m_monitor = nullptr;
};
