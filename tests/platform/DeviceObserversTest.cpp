// The device observers: USB and serial devices from recorded udev reports (and the serial ports of
// this machine through libudev itself), network services through a stand-in Avahi daemon on a
// private bus, and nothing but one line in the log without the daemon.

#include "platform/NotificationCenter.h"
#include "platform/UdevMonitor.h"
#include "platform/VKDeviceObservers.h"
#include "platform/VKbonjourObserver.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Plugging in a camera, a USB stick (its disk follows) and a USB serial adapter, as
// `udevadm monitor --udev --property` shows them; the stick's product name as an attribute.
const QByteArray Arrivals = R"(monitor will print the received events for:
UDEV - the event which udev sends out after rule processing

UDEV  [8123.456789] add      /devices/pci0000:00/0000:00:14.0/usb1/1-2 (usb)
ACTION=add
DEVPATH=/devices/pci0000:00/0000:00:14.0/usb1/1-2
SUBSYSTEM=usb
DEVNAME=/dev/bus/usb/001/007
DEVTYPE=usb_device
DRIVER=usb
PRODUCT=4a9/3218/2
TYPE=0/0/0
BUSNUM=001
DEVNUM=007
SEQNUM=4321
USEC_INITIALIZED=8123401234
ID_VENDOR=Canon_Inc.
ID_VENDOR_ENC=Canon\x20Inc.
ID_VENDOR_ID=04a9
ID_MODEL=Canon_Digital_Camera
ID_MODEL_ENC=Canon\x20Digital\x20Camera
ID_MODEL_ID=3218
ID_REVISION=0002
ID_BUS=usb
ID_USB_INTERFACES=:060101:
ID_GPHOTO2=1
MAJOR=189
MINOR=6

UDEV  [8123.460001] bind     /devices/pci0000:00/0000:00:14.0/usb1/1-2 (usb)
ACTION=bind
DEVPATH=/devices/pci0000:00/0000:00:14.0/usb1/1-2
SUBSYSTEM=usb
DEVTYPE=usb_device
PRODUCT=4a9/3218/2

UDEV  [8130.100000] add      /devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1.4 (usb)
ACTION=add
DEVPATH=/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1.4
SUBSYSTEM=usb
DEVNAME=/dev/bus/usb/002/003
DEVTYPE=usb_device
PRODUCT=781/5567/100
ID_MODEL_ENC=Cruzer\x20Blade\x20\x20\x20\x20
ID_MODEL_ID=5567
ATTR{product}=="Cruzer Blade"

UDEV  [8131.200000] add      /devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1.4/2-1.4:1.0/host6/target6:0:0/6:0:0:0/block/sdb (block)
ACTION=add
DEVPATH=/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1.4/2-1.4:1.0/host6/target6:0:0/6:0:0:0/block/sdb
SUBSYSTEM=block
DEVNAME=/dev/sdb
DEVTYPE=disk
ID_BUS=usb

UDEV  [8140.000000] add      /devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/ttyUSB0/tty/ttyUSB0 (tty)
ACTION=add
DEVPATH=/devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/ttyUSB0/tty/ttyUSB0
SUBSYSTEM=tty
DEVNAME=/dev/ttyUSB0
MAJOR=188
MINOR=0
SEQNUM=4400
ID_BUS=usb
ID_VENDOR_ID=0403
ID_MODEL_ID=6001
ID_MODEL=FT232R_USB_UART
ID_MODEL_ENC=FT232R\x20USB\x20UART
ID_MODEL_FROM_DATABASE=FT232 Serial (UART) IC
ID_SERIAL=FTDI_FT232R_USB_UART_A50285BI
DEVLINKS=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0

UDEV  [8141.000000] add      /devices/virtual/tty/tty3 (tty)
ACTION=add
DEVPATH=/devices/virtual/tty/tty3
SUBSYSTEM=tty
DEVNAME=/dev/tty3

UDEV  [8142.000000] add      /devices/platform/serial8250/tty/ttyS3 (tty)
ACTION=add
DEVPATH=/devices/platform/serial8250/tty/ttyS3
SUBSYSTEM=tty
DEVNAME=/dev/ttyS3

UDEV  [8143.000000] add      /devices/pnp0/00:05/tty/ttyS0 (tty)
ACTION=add
DEVPATH=/devices/pnp0/00:05/tty/ttyS0
SUBSYSTEM=tty
DEVNAME=/dev/ttyS0
)";

// The camera and the serial adapter go, the stick stays. The first header, the kernel's, is
// followed directly by udev's for the same event, so three headers make two reports. Neither
// report carries a model name, so the name in a removal notification has to come from what the
// observer kept on arrival.
const QByteArray Removals = R"(
KERNEL[8200.000000] remove   /devices/pci0000:00/0000:00:14.0/usb1/1-2 (usb)
UDEV  [8200.000100] remove   /devices/pci0000:00/0000:00:14.0/usb1/1-2 (usb)
ACTION=remove
DEVPATH=/devices/pci0000:00/0000:00:14.0/usb1/1-2
SUBSYSTEM=usb
DEVNAME=/dev/bus/usb/001/007
DEVTYPE=usb_device
PRODUCT=4a9/3218/2

UDEV  [8201.000000] remove   /devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/ttyUSB0/tty/ttyUSB0 (tty)
ACTION=remove
DEVPATH=/devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/ttyUSB0/tty/ttyUSB0
SUBSYSTEM=tty
DEVNAME=/dev/ttyUSB0
)";

// The batches posted under `name`.
struct Posts
{
    // The registered callback holds `this`, so a Posts has to stay where it was constructed, and
    // it sees only what is posted after that. Create it before the events it should count.
    Posts(const QString &name, const QString &key)
    {
        token = NotificationCenter::defaultCenter()->addObserver(name, nullptr, [this, key](const Notification &notification) {
            // One batch per notification: a post without `key` still appends an empty one, so
            // batches.size() counts posts, not devices.
            batches.append(notification.userInfo.value(key).toList());
        });
    }
    // Without this the centre would go on calling into a destroyed object when a later test posts
    // the same name.
    ~Posts() { NotificationCenter::defaultCenter()->removeObserver(token); }
    QStringList names(int batch) const
    {
        QStringList list;
        // value() gives an empty list for a batch that never came, so a missing post shows up as a
        // failed comparison and not as an index out of range.
        for (const QVariant &device : batches.value(batch))
            list << device.toMap().value(QStringLiteral("name")).toString();
        return list;
    }
    quint64 token = 0;
    QList<QVariantList> batches;
};

// Keeps the order of the recording, which the expected lists of names depend on.
QList<UdevDeviceRecord> each(const QList<UdevDeviceRecord> &records, const QString &subsystem)
{
    QList<UdevDeviceRecord> list;
    for (const UdevDeviceRecord &record : records)
        if (record.subsystem() == subsystem)
            list.append(record);
    return list;
}

} // namespace

TEST(UdevRecordingTest, BlocksBecomeReportsWithPropertiesAndAttributes)
{
    const QList<UdevDeviceRecord> records = UdevDeviceRecord::parseRecording(Arrivals);
    // The eight are, by index: camera add, camera bind, stick, its disk, ttyUSB0, tty3, ttyS3,
    // ttyS0. The two explanatory lines that udevadm prints first count for nothing. Tests below
    // pick reports by these positions, so add new ones at the end.
    ASSERT_EQ(records.size(), 8);
    EXPECT_EQ(records[0].action(), "add");
    EXPECT_EQ(records[0].sysname(), "1-2");
    // property() hands out the value as udev wrote it, with a literal backslash before x20;
    // turning the escapes into spaces is a separate step, decodeEncoded().
    EXPECT_EQ(records[0].property("ID_MODEL_ENC"), "Canon\\x20Digital\\x20Camera");
    EXPECT_EQ(UdevDeviceRecord::decodeEncoded(records[0].property("ID_MODEL_ENC")), "Canon Digital Camera");
    // A line of the form ATTR{product}=="Cruzer Blade" lands among the attributes, not the
    // properties, and loses its quotes.
    EXPECT_EQ(records[2].attribute("product"), "Cruzer Blade");
    EXPECT_EQ(records[3].devnode(), "/dev/sdb");
    // A header without properties is no report.
    EXPECT_EQ(UdevDeviceRecord::parseRecording(Removals).size(), 2);
    // A line without an equals sign and one with an empty key hold no property, so none of the
    // three blocks becomes a report.
    EXPECT_TRUE(UdevDeviceRecord::parseRecording("garbage\n\nKEY\n=\n").isEmpty());
}

TEST(VKusbObserverTest, DescriptionsArrivalsAndRemovals)
{
    std::unique_ptr<VKusbObserver> observer = VKusbObserver::makeUnattached();
    Posts added(VKusbObserver::DeviceAddedNotification, VKusbObserver::AddedDevicesKey);
    Posts removed(VKusbObserver::DeviceRemovedNotification, VKusbObserver::RemovedDevicesKey);
    const QList<UdevDeviceRecord> arrivals = UdevDeviceRecord::parseRecording(Arrivals);
    // Events come one at a time.
    for (const UdevDeviceRecord &record : arrivals)
        observer->handleRecords({record});
    ASSERT_EQ(observer->usbDevices().size(), 2);
    const QVariantMap camera = observer->usbDevices().at(0);
    EXPECT_EQ(camera.value("name").toString(), "Canon Digital Camera");
    EXPECT_EQ(camera.value("vendor").toUInt(), 0x04a9u);
    EXPECT_EQ(camera.value("product").toUInt(), 0x3218u);
    // PRODUCT holds vendor/product/release in hexadecimal without leading zeros: 4a9/3218/2 here.
    // The stick below has no ID_REVISION, and its 781/5567/100 must read as 0x100, not as decimal
    // 100.
    EXPECT_EQ(camera.value("release").toUInt(), 2u);
    // The location is built from the device path: the bus number in the top byte, then one
    // hexadecimal digit per port, from the left. 1-2 is bus 1, port 2, hence 0x01200000; 2-1.4 is
    // bus 2, ports 1 and 4, hence 0x02140000.
    EXPECT_EQ(camera.value("locationID").toUInt(), 0x01200000u);
    EXPECT_FALSE(camera.contains("bsdName"));
    const QVariantMap stick = observer->usbDevices().at(1);
    // The encoded model name is padded with four escaped spaces; none of them may reach the name.
    EXPECT_EQ(stick.value("name").toString(), "Cruzer Blade");
    EXPECT_EQ(stick.value("locationID").toUInt(), 0x02140000u);
    EXPECT_EQ(stick.value("release").toUInt(), 0x100u);
    // Comes from the block device whose path lies below the stick's. The camera has no such disk,
    // so its description lacks the key altogether.
    EXPECT_EQ(stick.value("bsdName").toString(), "sdb");
    // Eight calls, two posts: the camera's bind, the disk and the ttys announce no USB device.
    ASSERT_EQ(added.batches.size(), 2);
    EXPECT_EQ(added.names(0), QStringList{"Canon Digital Camera"});

    // A device reported again is the known one, not a second.
    observer->handleRecords({arrivals[0]});
    EXPECT_EQ(observer->usbDevices().size(), 2);
    // The repeated arrival is still posted, with the description kept from the first time, so
    // whoever listens must expect to hear of a device it already has.
    ASSERT_EQ(added.batches.size(), 3);
    EXPECT_EQ(added.batches[2].first().toMap(), camera);

    observer->handleRecords(UdevDeviceRecord::parseRecording(Removals));
    // The batch holds the camera alone; the tty removal in the same call is not this observer's
    // business.
    ASSERT_EQ(removed.batches.size(), 1);
    EXPECT_EQ(removed.names(0), QStringList{"Canon Digital Camera"});
    EXPECT_EQ(observer->usbDevices().size(), 1);
    // Removing what is not known posts nothing.
    observer->handleRecords(UdevDeviceRecord::parseRecording(Removals));
    EXPECT_EQ(removed.batches.size(), 1);
}

TEST(VKusbObserverTest, NamesOfRootHubsAndNamelessDevices)
{
    struct Case
    {
        const char *devpath;
        const char *product;
        const char *name;
        quint32 location;
    };
    // Root hubs come first. EHCI controllers are named as a USB 2.0 bus, OHCI and UHCI ones as a
    // plain USB bus, and the xHCI product name is kept. A root hub sits on no port, so its
    // location is only the bus number: usb2 gives 0x02000000. The last row shows three ports:
    // 1-1.2.3 gives 0x01123000.
    const Case cases[] = {
        {"/devices/pci0000:00/0000:00:1d.0/usb2", "EHCI Host Controller", "USB 2.0 Bus", 0x02000000},
        {"/devices/pci0000:00/0000:00:1a.0/usb3", "OHCI PCI host controller", "USB Bus", 0x03000000},
        {"/devices/pci0000:00/0000:00:1a.1/usb4", "UHCI Host Controller", "USB Bus", 0x04000000},
        {"/devices/pci0000:00/0000:00:14.0/usb1", "xHCI Host Controller", "xHCI Host Controller", 0x01000000},
        {"/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.2/1-1.2.3", "", "Unknown USB device", 0x01123000},
    };
    for (const Case &c : cases) {
        UdevDeviceRecord record;
        // No model property is set, so the name can come only from the product attribute or from
        // the fallback.
        record.properties = {{"DEVPATH", c.devpath}, {"SUBSYSTEM", "usb"}, {"DEVTYPE", "usb_device"}};
        // An empty product in the table means that the attribute is absent, not that it is present
        // and empty.
        if (*c.product)
            record.attributes.insert("product", c.product);
        const QVariantMap description = VKusbObserver::usbDeviceDescription(record);
        EXPECT_EQ(description.value("name").toString(), c.name) << c.devpath;
        EXPECT_EQ(description.value("locationID").toUInt(), c.location) << c.devpath;
    }
}

TEST(VKserialObserverTest, SerialPortsOnlyWithTheirPathsAndProperties)
{
    std::unique_ptr<VKserialObserver> observer = VKserialObserver::makeUnattached();
    Posts added(VKserialObserver::DeviceAddedNotification, VKserialObserver::AddedDevicesKey);
    Posts removed(VKserialObserver::DeviceRemovedNotification, VKserialObserver::RemovedDevicesKey);
    // All reports go in with one call here, so both ports arrive in a single batch, unlike the USB
    // test above, where each device had a call of its own.
    observer->handleRecords(UdevDeviceRecord::parseRecording(Arrivals));
    // Consoles and the placeholder ports are no serial devices; USB devices and disks neither.
    ASSERT_EQ(added.batches.size(), 1);
    // The adapter's name is the decoded ID_MODEL_ENC, not the differing ID_MODEL_FROM_DATABASE.
    // ttyS0 reports no model and gets the fallback name.
    EXPECT_EQ(added.names(0), (QStringList{"FT232R USB UART", "Unknown serial device"}));
    const QVariantMap adapter = observer->serialDevices().at(0);
    EXPECT_EQ(adapter.value("ttyDevice").toString(), "ttyUSB0");
    EXPECT_EQ(adapter.value("callOutPath").toString(), "/dev/ttyUSB0");
    EXPECT_EQ(adapter.value("dialInPath").toString(), "/dev/ttyUSB0");
    EXPECT_EQ(adapter.value("bsdName").toString(), "ttyUSB0");
    // The tty itself has no USB location; it is read from the USB device in its path, usb1/1-3:
    // bus 1, port 3. ttyS0 hangs off pnp0, so its description has no such key.
    EXPECT_EQ(adapter.value("locationID").toUInt(), 0x01300000u);
    EXPECT_EQ(adapter.value("ID_SERIAL").toString(), "FTDI_FT232R_USB_UART_A50285BI");
    // The udev properties are passed on, but ACTION describes the event and not the device.
    EXPECT_FALSE(adapter.contains("ACTION"));
    const QVariantMap port = observer->serialDevices().at(1);
    EXPECT_EQ(port.value("callOutPath").toString(), "/dev/ttyS0");
    EXPECT_FALSE(port.contains("locationID"));

    // The same ports reported a second time must not be listed twice.
    observer->handleRecords(each(UdevDeviceRecord::parseRecording(Arrivals), "tty"));
    EXPECT_EQ(observer->serialDevices().size(), 2);
    observer->handleRecords(UdevDeviceRecord::parseRecording(Removals));
    ASSERT_EQ(removed.batches.size(), 1);
    EXPECT_EQ(removed.names(0), QStringList{"FT232R USB UART"});
    EXPECT_EQ(observer->serialDevices().size(), 1);
}

TEST(VKserialObserverTest, TheSerialPortsOfThisMachineThroughUdev)
{
    if (!UdevMonitor::isAvailable())
        GTEST_SKIP() << "built without libudev";
    // What sysfs says directly: ttys that belong to a device other than a placeholder port.
    QSet<QString> expected;
    for (const QFileInfo &entry : QDir(QStringLiteral("/sys/class/tty")).entryInfoList(QDir::Dirs | QDir::System | QDir::NoDotAndDotDot)) {
        // The entries are links; only the resolved path tells where the device hangs, for example
        // /sys/devices/pnp0/00:05/tty/ttyS0, and the checks below look for parts of that path.
        const QString target = entry.canonicalFilePath();
        if (!target.contains(QLatin1String("/virtual/")) && !target.contains(QLatin1String("/serial8250/"))
            && QFileInfo::exists(QStringLiteral("/dev/") + entry.fileName()))
            expected.insert(entry.fileName());
    }
    VKserialObserver *observer = VKserialObserver::sharedObserver();
    EXPECT_EQ(observer, VKserialObserver::sharedObserver());
    // Sets, because the order of enumeration does not matter. On a machine without serial ports
    // both are empty and the test still passes.
    QSet<QString> found;
    for (const QVariantMap &device : observer->serialDevices()) {
        found.insert(device.value("ttyDevice").toString());
        EXPECT_TRUE(QFileInfo::exists(device.value("callOutPath").toString())) << device.value("callOutPath").toString().toStdString();
    }
    EXPECT_EQ(found, expected);
}

// ---- Network services ----------------------------------------------------------------------------

namespace {

// A bus of the test's own.
struct PrivateBus
{
    QTemporaryDir folder;
    QProcess daemon;
    QString address;

    bool start()
    {
        // --nofork keeps the daemon our own child process, so that kill() reaches it, and
        // --print-address=1 writes the address to standard output, where start() reads it. The
        // socket lies in the temporary folder, apart from the buses of the desktop.
        daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                                                    QStringLiteral("--address=unix:path=") + folder.filePath(QStringLiteral("bus"))});
        // A started process is not yet a bus that listens; the printed address is the sign to wait
        // for. The first condition fails when dbus-daemon is not installed.
        if (!daemon.waitForStarted(zmtest::kEventWaitMs) || !QTest::qWaitFor([&] { return daemon.canReadLine(); }, zmtest::kEventWaitMs))
            return false;
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        return true;
    }
    ~PrivateBus()
    {
        daemon.kill();
        // Waits for the end of the process, so that neither the QProcess nor the folder with its
        // socket is destroyed while the daemon still runs.
        daemon.waitForFinished(5000);
    }
};

// Avahi's server object as far as browsing and resolving go: it announces its services on the
// new browser before it answers with the browser's path, as the daemon may.
class FakeAvahiServer : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Avahi.Server")
public:
    explicit FakeAvahiServer(QDBusConnection bus) : m_bus(bus) {}
    QStringList initial;
    // Also numbers the object paths: path() is that of the newest browser, so announce() speaks
    // for that one only, and needs a browser to have been made first.
    int browsers = 0;

    void announce(const char *member, const QString &name, int interface = 2)
    {
        QDBusMessage signal = QDBusMessage::createSignal(path(), QStringLiteral("org.freedesktop.Avahi.ServiceBrowser"), QLatin1String(member));
        // The order and types make up the signal's signature: interface, protocol, name, type,
        // domain, flags. The flags need the cast, since a plain 0 would be sent as a signed
        // integer and the signature would no longer match.
        signal << interface << 0 << name << m_type << QStringLiteral("local") << uint(0);
        m_bus.send(signal);
    }
    QString path() const { return QStringLiteral("/Client1/ServiceBrowser%1").arg(browsers); }

public slots:
    QDBusObjectPath ServiceBrowserNew(int, int, const QString &type, const QString &, uint)
    {
        // Count and type have to be set before the loop, as announce() puts both into the signals
        // it sends.
        ++browsers;
        m_type = type;
        for (const QString &name : std::as_const(initial))
            announce("ItemNew", name);
        return QDBusObjectPath(path());
    }
    // Qt D-Bus sends the return value as the first result and the non-const reference parameters
    // after it, in order. Reordering them changes the reply that the observer has to read.
    int ResolveService(int interface, int protocol, const QString &name, const QString &type, const QString &domain, int, uint, int &protocolOut,
                       QString &nameOut, QString &typeOut, QString &domainOut, QString &host, int &aprotocol, QString &address, ushort &port,
                       QList<QByteArray> &txt, uint &flags)
    {
        if (name.startsWith(QLatin1String("Broken"))) {
            // Once an error reply is sent, the returned 0 and the unset outputs are not sent to
            // the caller.
            sendErrorReply(QStringLiteral("org.freedesktop.Avahi.TimeoutError"), QStringLiteral("Timeout reached"));
            return 0;
        }
        protocolOut = protocol;
        nameOut = name;
        typeOut = type;
        domainOut = domain;
        host = name.toLower() + QStringLiteral(".local");
        aprotocol = 0;
        address = QStringLiteral("192.168.1.20");
        port = 8080;
        txt = {QByteArray("path=/"), QByteArray("version=2")};
        flags = 0;
        return interface;
    }

private:
    QDBusConnection m_bus;
    QString m_type;
};

} // namespace

TEST(VKbonjourObserverTest, WithoutTheDaemonItFindsNothingAndSaysWhyOnce)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.start()) << "dbus-daemon (scripts/setup installs it)";
    QDBusConnection connection = QDBusConnection::connectToBus(bus.address, QStringLiteral("noAvahi"));
    ASSERT_TRUE(connection.isConnected());
    // A Qt message handler is a plain function pointer, so the lambda cannot capture and needs a
    // static list. It is cleared because it would keep its lines when the test is repeated in one
    // process.
    static QStringList logged;
    logged.clear();
    QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &message) {
        if (message.startsWith(QLatin1String("Network services")))
            logged << message;
    });
    {
        std::unique_ptr<VKbonjourObserver> observer = VKbonjourObserver::makeWithConnection(connection);
        observer->setServiceName(QStringLiteral("_http._tcp"));
        // setServiceName() does not wait for the bus; the reason appears only while the event loop
        // runs, which qWaitFor() sees to.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !observer->unavailableReason().isEmpty(); }, 10000));
        EXPECT_TRUE(observer->unavailableReason().contains("Avahi daemon is not running")) << observer->unavailableReason().toStdString();
        // A second search fails for the same reason; the single line expected in the log at the
        // end covers both.
        observer->setServiceName(QStringLiteral("_ipp._tcp"));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !observer->unavailableReason().isEmpty(); }, 10000));
        EXPECT_TRUE(observer->netServices().isEmpty());
    }
    qInstallMessageHandler(previous);
    EXPECT_EQ(logged.size(), 1) << logged.join('\n').toStdString();
    QDBusConnection::disconnectFromBus(QStringLiteral("noAvahi"));
}

TEST(VKbonjourObserverTest, FoundServicesAreResolvedKeptAndRemoved)
{
    // Qt D-Bus can send the TXT records, a list of byte arrays, only once the type is registered,
    // so this comes before any call to the server.
    qDBusRegisterMetaType<QList<QByteArray>>();
    PrivateBus bus;
    ASSERT_TRUE(bus.start()) << "dbus-daemon (scripts/setup installs it)";
    QDBusConnection daemonSide = QDBusConnection::connectToBus(bus.address, QStringLiteral("fakeAvahi"));
    // Two connections, so that calls and signals pass through the bus daemon as they would between
    // two programs.
    QDBusConnection observerSide = QDBusConnection::connectToBus(bus.address, QStringLiteral("observer"));
    ASSERT_TRUE(daemonSide.isConnected() && observerSide.isConnected());
    {
        FakeAvahiServer server(daemonSide);
        server.initial = {QStringLiteral("Printer"), QStringLiteral("Broken Box")};
        // The object is exported before the name is taken: whoever sees the name appear can call
        // the server at once.
        ASSERT_TRUE(daemonSide.registerObject(QStringLiteral("/"), &server, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(daemonSide.registerService(QStringLiteral("org.freedesktop.Avahi")));

        Posts added(VKbonjourObserver::ServiceAddedNotification, VKbonjourObserver::ServiceKey);
        Posts removed(VKbonjourObserver::ServiceRemovedNotification, VKbonjourObserver::ServiceKey);
        std::unique_ptr<VKbonjourObserver> observer = VKbonjourObserver::makeWithConnection(observerSide);
        observer->setServiceName(QStringLiteral("_http._tcp"));
        // The services announced before the browser's path came back are found all the same; the
        // one that cannot be resolved is dropped.
        ASSERT_TRUE(QTest::qWaitFor([&] { return observer->netServices().size() == 1; }, 10000));
        const QVariantMap printer = observer->netServices().first();
        EXPECT_EQ(printer.value("name").toString(), "Printer");
        EXPECT_EQ(printer.value("type").toString(), "_http._tcp");
        EXPECT_EQ(printer.value("domain").toString(), "local");
        EXPECT_EQ(printer.value("host").toString(), "printer.local");
        EXPECT_EQ(printer.value("address").toString(), "192.168.1.20");
        EXPECT_EQ(printer.value("port").toUInt(), 8080u);
        EXPECT_EQ(printer.value("txt").toStringList(), (QStringList{"path=/", "version=2"}));
        EXPECT_TRUE(observer->unavailableReason().isEmpty());
        // A wrong extra post, such as one for the unresolvable service, would come late; this
        // gives it time to arrive before the count.
        QTest::qWait(100);
        EXPECT_EQ(added.batches.size(), 1);

        // Seen on a second interface it is still one service; it goes when both are gone.
        server.announce("ItemNew", QStringLiteral("Printer"), 3);
        server.announce("ItemNew", QStringLiteral("Scanner"));
        // Signals of one connection arrive in order, so once the scanner is listed, the printer's
        // second announcement has been received too: two services, not three.
        ASSERT_TRUE(QTest::qWaitFor([&] { return observer->netServices().size() == 2; }, 10000));
        server.announce("ItemRemove", QStringLiteral("Printer"), 2);
        // Nothing is meant to change, so there is no condition to wait for, only time in which a
        // wrong removal would show.
        QTest::qWait(100);
        EXPECT_EQ(observer->netServices().size(), 2);
        server.announce("ItemRemove", QStringLiteral("Printer"), 3);
        ASSERT_TRUE(QTest::qWaitFor([&] { return observer->netServices().size() == 1; }, 10000));
        EXPECT_EQ(observer->netServices().first().value("name").toString(), "Scanner");
        ASSERT_EQ(removed.batches.size(), 1);

        // Another type: a new browser, and what the old one finds no longer counts.
        server.initial.clear();
        observer->setServiceName(QStringLiteral("_ipp._tcp"));
        // Checked without running the event loop in between: the old results go within
        // setServiceName() itself, not when the new browser answers.
        EXPECT_TRUE(observer->netServices().isEmpty());
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.browsers == 2; }, 10000));
        daemonSide.unregisterService(QStringLiteral("org.freedesktop.Avahi"));
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("fakeAvahi"));
    QDBusConnection::disconnectFromBus(QStringLiteral("observer"));
}

#include "DeviceObserversTest.moc"
