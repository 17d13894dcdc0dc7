// The geocoding services pane: its rows (whose descriptions promise only what this build has),
// scrolling to a service, credential fields that clean a pasted key and keep it in the credential
// store (never in the settings file), an open settings sheet picking the key up, the sign-up pages,
// and the real Secret Service when one can be run.
#include "ReverseGeocodingTestSupport.h"

#include "map/ZMMapSearchWindowController.h"
#include "map/ZMMapViewController.h"
#include "places/ZMGeocodingServicesPreferencesViewController.h"
#include "places/ZMReverseGeocodeSheetViewController.h"
#include "platform/CredentialStore.h"
#include "platform/UserDefaults.h"
#include "reversegeocode/VKRGOpenCageService.h"
#include "ui/ZMUserDefaults.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTest>

using namespace geotagtest;
using namespace rgsheettest;
using Pane = ZMGeocodingServicesPreferencesViewController;

namespace {

class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened.append(url); }
};

} // namespace

TEST(ZMGeocodingServicesPane, CleaningAPastedCredential)
{
    const QList<std::pair<QString, QString>> cases = {
        {"  abc  \ndef", "abc"},
        {"key\n", "key"},
        {"\n\n  key2 \r\nother", "key2"},
        {"   ", ""},
        {"", ""},
        {"a b", "a b"},
    };
    for (const auto &[text, cleaned] : cases)
        EXPECT_EQ(ZMCredentialTextField::cleanedValue(text), cleaned) << text.toStdString();
}

TEST(ZMGeocodingServicesPane, RowsScrollingAndSignupPages)
{
    Pane pane;
    pane.resize(600, 440);
    pane.show();
    const QHash<QString, QWidget *> rows = pane.rowsByServiceName();
    for (const char *name : {"coreLocation", "geonames", "geonamesCities", "openCage", "openCageProxy", "bigDataCloud"})
        EXPECT_TRUE(rows.contains(QString::fromLatin1(name))) << name;
    for (const char *name : {"mapBox", "bing", "google", "cloudMade", "mapzenOSM"})
        EXPECT_FALSE(rows.contains(QString::fromLatin1(name))) << name;
    EXPECT_EQ(rows.value("openCage"), rows.value("openCageProxy"));
    EXPECT_EQ(pane.panelPath(), "geocoding-services");

    QScrollBar *bar = pane.scrollView()->verticalScrollBar();
    pane.scrollToServiceNamed("bigDataCloud");
    settle(50);
    EXPECT_GT(bar->value(), 0);
    EXPECT_EQ(bar->value(), std::min(bar->maximum(), rows.value("bigDataCloud")->y() - 12));
    const int before = bar->value();
    pane.scrollToServiceNamed("mapBox");
    pane.scrollToServiceNamed("google");
    settle(50);
    EXPECT_EQ(bar->value(), before);

    UrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
    QWidget *openCageRow = rows.value("openCage");
    for (QPushButton *button : openCageRow->findChildren<QPushButton *>())
        button->click();
    QPushButton fake;
    fake.setObjectName(QStringLiteral("http://example.com/"));
    pane.openSignupURL(&fake); // not https: not opened
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    EXPECT_EQ(recorder.opened, QList<QUrl>{QUrl("https://opencagedata.com/users/sign_up")});

    pane.scrollToServiceNamed("coreLocation");
    settle(50);
    saveScreenshot(&pane, QStringLiteral("geocoding-services-pane"));
}

namespace {
// Every text a row of the pane shows, joined.
QString rowText(Pane &pane, const QString &serviceName)
{
    QStringList texts;
    if (QWidget *row = pane.rowsByServiceName().value(serviceName))
        for (QLabel *label : row->findChildren<QLabel *>())
            texts << label->text();
    return texts.join(QLatin1Char(' '));
}
} // namespace

// The pane used to promise a GeoNames username and an OpenCage key shared by all users, and a
// download of the city database, in a build that has none of them: it says what the user must do.
TEST(ZMGeocodingServicesPane, DescriptionsPromiseOnlyWhatThisBuildHas)
{
    CredentialStore *store = CredentialStore::shared();
    UserDefaults *defaults = UserDefaults::standard();
    const QString downloadKey = QStringLiteral("geonamesCitiesDownloadURL");
    const QVariant download = defaults->value(downloadKey);
    const QString shared = store->value(ZMMapViewController::kSharedGeoNamesCredentialKey);
    store->setValue(ZMMapViewController::kSharedGeoNamesCredentialKey, QString());
    defaults->setValue(downloadKey, QString());
    {
        Pane pane;
        pane.show();
        const QString geoNames = rowText(pane, QStringLiteral("geonames"));
        EXPECT_FALSE(geoNames.contains(QStringLiteral("shared"))) << geoNames.toStdString();
        EXPECT_TRUE(geoNames.contains(QStringLiteral("username of your own"))) << geoNames.toStdString();
        const QString openCage = rowText(pane, QStringLiteral("openCage"));
        EXPECT_FALSE(openCage.contains(QStringLiteral("shared"))) << openCage.toStdString();
        EXPECT_TRUE(openCage.contains(QStringLiteral("API key of your own"))) << openCage.toStdString();
        const QString cities = rowText(pane, QStringLiteral("geonamesCities"));
        EXPECT_FALSE(cities.contains(QStringLiteral("download"))) << cities.toStdString();
    }
    // A build set up with a shared username and a download address says so.
    store->setValue(ZMMapViewController::kSharedGeoNamesCredentialKey, QStringLiteral("sharedname"));
    defaults->setValue(downloadKey, QStringLiteral("https://example.com/cities"));
    {
        Pane pane;
        pane.show();
        EXPECT_TRUE(rowText(pane, QStringLiteral("geonames")).contains(QStringLiteral("shared by all its users")));
        EXPECT_TRUE(rowText(pane, QStringLiteral("geonamesCities")).contains(QStringLiteral("download")));
    }
    store->setValue(ZMMapViewController::kSharedGeoNamesCredentialKey, shared);
    defaults->setValue(downloadKey, download);
}

TEST(ZMGeocodingServicesPane, APastedKeyReachesTheKeyringAndAnOpenSheetButNeverTheSettingsFile)
{
    ZMUserDefaults::initialize();
    ZMNavigationSheetController::setAnimatesPushes(false);
    CredentialStore::shared()->setValue(QStringLiteral("openCageKey"), QString());
    GeotagProject project;
    AlertRecorder alerts;
    auto *sheet = new ZMReverseGeocodeSheetViewController;
    sheet->setImagesProvider([](bool) { return QList<Image *>{}; });
    project.begin(sheet);
    settle(30);
    for (const QVariant &row : sheet->services())
        EXPECT_NE(row.toMap().value("serviceName"), "openCage");

    static QStringList messages;
    messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
        messages.append(text);
    });
    const QString key = QStringLiteral("oc-3f9a77c1b2");
    Pane pane;
    pane.show();
    ZMCredentialTextField *field = pane.credentialFieldForService("openCage");
    ASSERT_TRUE(field);
    QGuiApplication::clipboard()->setText(key + QStringLiteral("\n"));
    field->setFocus();
    field->paste();
    emit field->editingFinished();
    qInstallMessageHandler(previous);

    EXPECT_EQ(field->text(), key);
    EXPECT_EQ(CredentialStore::shared()->value("openCageKey"), key);
    QVariantMap row;
    for (const QVariant &entry : sheet->services())
        if (entry.toMap().value("serviceName") == "openCage")
            row = entry.toMap();
    EXPECT_TRUE(row.value("personalKeyProvided").toBool());
    EXPECT_EQ(VKRGOpenCageService::openCageUserKey(), key);

    UserDefaults::standard()->synchronize();
    QFile defaults(UserDefaults::standard()->filePath());
    if (defaults.open(QIODevice::ReadOnly)) {
        EXPECT_FALSE(defaults.readAll().contains(key.toUtf8()));
    }
    for (const QString &message : std::as_const(messages))
        EXPECT_FALSE(message.contains(key));

    // A field emptied by the user removes the credential.
    field->setText(QString());
    emit field->editingFinished();
    EXPECT_FALSE(CredentialStore::shared()->contains("openCageKey"));
    sheet->cancel(nullptr);
    EXPECT_TRUE(project.waitForEnd());
    ZMNavigationSheetController::setAnimatesPushes(true);
}

// The map's search field searches the service chosen for reverse geocoding with the key the user
// entered for it: in the pane where it has a field, else under the key the settings sheet reads.
TEST(ZMGeocodingServicesPane, AnEnteredKeyReachesTheMapSearch)
{
    ZMUserDefaults::initialize();
    UserDefaults *defaults = UserDefaults::standard();
    const QVariant savedService = defaults->contains(QStringLiteral("rgServiceName"))
                                      ? defaults->value(QStringLiteral("rgServiceName"))
                                      : QVariant();
    Pane pane;
    const struct
    {
        const char *rgServiceName;
        const char *paneField; // the pane row the key is typed into (none: stored directly)
        const char *credentialKey;
        const char *searchService; // empty: no web search, the offline database answers
    } cases[] = {
        {"openCage", "openCage", "openCageKey", "openCage"},
        {"openCageProxy", "openCage", "openCageKey", "openCage"},
        {"geonames", "geonames", "geoNamesUsername", "geonames"},
        {"bing", nullptr, "bingCredentials", "bing"},
        {"google", nullptr, "googleAPIKey", "google"},
        {"mapBox", nullptr, "mapBoxAccessToken", "mapBox"},
        {"bigDataCloud", "bigDataCloud", "bigDataCloudKey", ""},
        {"geonamesCities", nullptr, "", ""},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.rgServiceName);
        const QString key = QStringLiteral("key-of-") + QString::fromLatin1(row.rgServiceName);
        defaults->setValue(QStringLiteral("rgServiceName"), QString::fromLatin1(row.rgServiceName));
        if (*row.credentialKey) {
            CredentialStore::shared()->setValue(QString::fromLatin1(row.credentialKey), QString());
            EXPECT_TRUE(ZMMapSearchWindowController::searchOptions().isEmpty());
        }
        if (row.paneField) {
            ZMCredentialTextField *field = pane.credentialFieldForService(QString::fromLatin1(row.paneField));
            ASSERT_TRUE(field);
            field->setText(key + QStringLiteral("\n"));
            emit field->editingFinished();
            EXPECT_EQ(CredentialStore::shared()->value(QString::fromLatin1(row.credentialKey)), key);
        } else if (*row.credentialKey) {
            CredentialStore::shared()->setValue(QString::fromLatin1(row.credentialKey), key);
        }
        const QVariantMap options = ZMMapSearchWindowController::searchOptions();
        if (*row.searchService) {
            EXPECT_EQ(options.value("serviceName").toString(), QString::fromLatin1(row.searchService));
            EXPECT_EQ(options.value("credential").toString(), key);
        } else {
            EXPECT_TRUE(options.isEmpty());
        }
        if (*row.credentialKey)
            CredentialStore::shared()->setValue(QString::fromLatin1(row.credentialKey), QString());
    }
    defaults->setValue(QStringLiteral("rgServiceName"), savedService);
}

// Inside a private D-Bus session with an unlocked gnome-keyring, this test's own executable
// stores a key through the pane (ZM_REAL_KEYRING_CHILD) and secret-tool reads it back.
TEST(ZMGeocodingServicesPane, RealSecretServiceKeepsWhatThePaneStored)
{
    if (qEnvironmentVariableIsSet("ZM_REAL_KEYRING_CHILD")) {
        CredentialStore::setShared(nullptr); // the system keyring
        Pane pane;
        ZMCredentialTextField *field = pane.credentialFieldForService("openCage");
        ASSERT_TRUE(field);
        field->setText(QStringLiteral("  real-keyring-5521  \nsecond line"));
        emit field->editingFinished();
        ASSERT_TRUE(CredentialStore::shared()->isPersistent());
        CredentialStore::setShared(CredentialStore::inMemory());
        return;
    }
    for (const char *tool : {"dbus-run-session", "gnome-keyring-daemon", "secret-tool"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            GTEST_SKIP() << tool << " is not installed (scripts/setup installs it)";
    const QString script = QStringLiteral(
        "printf pass | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || exit 77; sleep 0.3; "
        "ZM_REAL_KEYRING_CHILD=1 \"$0\" --gtest_filter=ZMGeocodingServicesPane.RealSecretServiceKeepsWhatThePaneStored "
        ">/dev/null 2>&1 || exit 78; secret-tool lookup server Zemlograf user openCageKey");
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), QDir::tempPath() + QStringLiteral("/zm-keyring-") +
                                                            QString::number(QCoreApplication::applicationPid()));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("dbus-run-session"),
                  {QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"), script,
                   QCoreApplication::applicationFilePath()});
    ASSERT_TRUE(process.waitForFinished(60000));
    QDir(environment.value(QStringLiteral("XDG_DATA_HOME"))).removeRecursively();
    if (process.exitCode() == 77)
        GTEST_SKIP() << "gnome-keyring-daemon could not be started and unlocked here";
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromUtf8(process.readAllStandardOutput()).trimmed(), "real-keyring-5521");
}

#include "ZMGeocodingServicesPaneTest.moc"

// Before: "Credentials Are Not Saved" came at every start on a desktop without a keyring, though
// the user had entered nothing. Now it comes when the user enters a credential, once per run.
TEST(ZMGeocodingServicesPane, WithoutKeyringTheUserIsToldOnceWhenEnteringACredential)
{
    ZMUserDefaults::initialize();
    CredentialStore *store = CredentialStore::withUnavailableKeyring(QStringLiteral("no Secret Service"));
    CredentialStore::setShared(store);
    AlertRecorder alerts;
    ZMReverseGeocoding::watchCredentials(store);
    store->keys(); // the keyring is read (and fails) as at start-up
    settle(30);
    EXPECT_TRUE(alerts.alerts.isEmpty());

    Pane pane;
    pane.show();
    ZMCredentialTextField *field = pane.credentialFieldForService("openCage");
    ASSERT_TRUE(field);
    for (const QString &typed : {QStringLiteral("oc-first-key"), QStringLiteral("oc-second-key"), QString()}) {
        field->setText(typed);
        emit field->editingFinished();
        settle(30);
    }
    EXPECT_EQ(alerts.names(), QStringList{QStringLiteral("keyringUnavailable")});
    EXPECT_EQ(alerts.alerts.value(0).messageText, QStringLiteral("Credentials Are Not Saved"));
    CredentialStore::setShared(CredentialStore::inMemory());
}

// Before: a keyring that exists and reads but refuses to store (a read-only collection) lost the
// key the user entered without a word: "Credentials Are Not Saved" came only without a keyring.
TEST(ZMGeocodingServicesPane, AKeyringThatCannotStoreTellsTheUserTheCredentialIsNotSaved)
{
    class RefusingBackend : public CredentialBackend
    {
    public:
        bool read(const QString &, QString &value, QString &) override
        {
            value.clear();
            return true;
        }
        bool write(const QString &, const QString &, QString &error) override
        {
            error = QStringLiteral("the collection is read-only");
            return false;
        }
    };
    ZMUserDefaults::initialize();
    CredentialStore *store = CredentialStore::withBackend(std::make_unique<RefusingBackend>());
    CredentialStore::setShared(store);
    AlertRecorder alerts;
    ZMReverseGeocoding::watchCredentials(store);
    store->keys();
    settle(30);
    EXPECT_TRUE(store->isPersistent()); // read fine: nothing to say yet

    Pane pane;
    pane.show();
    ZMCredentialTextField *field = pane.credentialFieldForService("openCage");
    ASSERT_TRUE(field);
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("oc-key-[1]"));
    emit field->editingFinished();
    for (int i = 0; i < 20 && alerts.alerts.isEmpty(); ++i)
        settle(30);
    EXPECT_FALSE(store->isPersistent());
    EXPECT_EQ(alerts.names(), QStringList{QStringLiteral("keyringUnavailable")});
    EXPECT_EQ(alerts.alerts.value(0).messageText, QStringLiteral("Credentials Are Not Saved"));
    CredentialStore::setShared(CredentialStore::inMemory());
}
