// Links of the "vkzm" scheme and the hand-over from a second launch: the settings link's parsing
// and answers, settings a link must not change (the defaults file stays as it was), the question
// the user answers before anything changes, the preferences link, the file and other schemes;
// then the real program handing its command line over to a listener of this test, and clients
// that are too large, too slow or not well-formed; the desktop entry and its scheme handler.

#include "app/ZMAdvancedPreferencesViewController.h"
#include "app/ZMApplication.h"
#include "app/ZMApplicationDelegate.h"
#include "app/ZMDocumentController.h"
#include "app/ZMFeatureWiring.h"
#include "app/ZMMainWindowController.h"
#include "app/ZMPreferencesTabViewController.h"
#include "app/ZMPreferencesWindow.h"
#include "app/ZMPreferencesWindowController.h"
#include "app/ZMSingleInstance.h"
#include "app/ZMURLSchemeHandler.h"
#include "platform/UserDefaults.h"
#include "ui/ZMPreferencesPaneRegistry.h"
#include "ui/ZMPreferencesViewController.h"
#include "ui/ZMUserDefaults.h"

#include "tests/support/ZMSheetTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QMessageBox>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>

#include <csignal>

#include <gtest/gtest.h>

#include <memory>

using namespace zmsheettest;

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Answers the next settings question with the named button ("Change" or "Cancel") and returns
// its informative text.
QString answerQuestion(const QString &button)
{
    QString text;
    waitFor([&] {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible()
                                                                  && box->objectName() == QLatin1String("settingsURLQuestion")) {
                text = box->informativeText();
                for (QAbstractButton *candidate : box->buttons())
                    if (candidate->text() == button) {
                        saveScreenshot(box, QStringLiteral("settings-url-question"));
                        candidate->click();
                        return true;
                    }
            }
        return false;
    });
    return text;
}

class URLSchemeHandlerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZMMainWindowController::installAsDocumentWindowFactory();
        documents = std::make_unique<ZMDocumentController>();
        defaults = std::make_unique<UserDefaults>(dir.filePath("defaults.plist"));
        defaults->registerDefaults({{"distanceUnit", qint64(1)}});
        defaults->setValue("distanceUnit", qint64(0));
        defaults->synchronize();
        delegate = std::make_unique<ZMApplicationDelegate>(documents.get(), defaults.get());
        ZMAppServices::setErrorPresenter([this](const Error &error, QWidget *) { errors << error; });
        handler = delegate->urlSchemeHandler();
    }
    void TearDown() override
    {
        ZMURLSchemeHandler::setCloudRedirectHandler({});
        ZMAppServices::setErrorPresenter({});
        delegate.reset();
        documents.reset();
        settle();
    }

    QTemporaryDir dir;
    std::unique_ptr<ZMDocumentController> documents;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<ZMApplicationDelegate> delegate;
    ZMURLSchemeHandler *handler = nullptr;
    QList<Error> errors;
};

} // namespace

TEST_F(URLSchemeHandlerTest, SettingsLinksSetOneSettingOnceTheUserAgrees)
{
    struct Case
    {
        const char *url;
        const char *key;
        QVariant stored; // invalid: removed
        const char *shown; // the setting and value as the question words them
    };
    const Case cases[] = {
        {"vkzm://settings?k=showHelpOnLaunch&v=YES", "showHelpOnLaunch", true, "\u201cShow help at launch\u201d to \u201con\u201d"},
        {"vkzm://settings?key=showHelpOnLaunch&value=yes", "showHelpOnLaunch", true, "\u201con\u201d"},
        {"vkzm://settings?k=showHelpOnLaunch&v=no", "showHelpOnLaunch", false, "\u201coff\u201d"},
        {"vkzm://settings?k=mapShowsScale&v=false", "mapShowsScale", false, "\u201cMap shows its scale\u201d to \u201coff\u201d"},
        {"vkzm://settings?k=speedUnit&v=1", "speedUnit", qint64(1), "\u201cSpeed unit\u201d to \u201ckilometres per hour\u201d"},
        {"VKZM://SETTINGS?K=speedUnit&VALUE=3", "speedUnit", qint64(3), "\u201cmiles per hour\u201d"},
        {"vkzm://settings?k=x&k=coordinateUnit&v=2", "coordinateUnit", qint64(2), "\u201cdegrees, minutes and seconds\u201d"},
        {"vkzm://settings?k=dateFormatterTimeStyle&v=0", "dateFormatterTimeStyle", qint64(0), "\u201cTime style\u201d to \u201cnone\u201d"},
        {"vkzm://settings?k=imagesCollectionZoomValue&v=0.25", "imagesCollectionZoomValue", 0.25, "\u201c0.25\u201d"},
        {"vkzm://settings?k=imagesCollectionZoomValue&v=1", "imagesCollectionZoomValue", 1.0, "\u201c1\u201d"},
        {"vkzm://settings?k=distanceUnit&v=NULL", "distanceUnit", QVariant(), "standard value \u201cfeet\u201d"},
        {"vkzm://settings?k=distanceUnit&v=null", "distanceUnit", QVariant(), "standard value \u201cfeet\u201d"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        defaults->setValue("distanceUnit", qint64(0));
        if (c.stored.isValid())
            defaults->removeObjectForKey(QString::fromLatin1(c.key));
        const QVariantMap before = defaults->persistentDomain();
        QSignalSpy answered(handler, &ZMURLSchemeHandler::settingAnswered);
        const ZMURLSchemeHandler::Reply reply = handler->handleGetURLEvent(QString::fromLatin1(c.url));
        EXPECT_TRUE(reply.handled()) << reply.errorText.toStdString();
        // Nothing changes before the user agrees.
        settle();
        EXPECT_EQ(defaults->persistentDomain(), before);
        const QString question = answerQuestion(QStringLiteral("Change"));
        ASSERT_TRUE(waitFor([&] { return answered.count() == 1; }));
        EXPECT_TRUE(question.contains(QString::fromUtf8(c.shown))) << question.toStdString();
        if (c.stored.isValid()) {
            const QVariant stored = defaults->persistentDomain().value(c.key);
            EXPECT_EQ(stored, c.stored);
            EXPECT_EQ(stored.typeId(), c.stored.typeId());
        } else {
            EXPECT_FALSE(defaults->persistentDomain().contains(c.key));
            // The value that applies now is the registered one.
            EXPECT_EQ(defaults->integerForKey(c.key), 1);
        }
    }
}

// What a settings link's text reads as, apart from whether a link may make the change.
TEST_F(URLSchemeHandlerTest, SettingsLinksAreReadAsOneKeyAndValue)
{
    struct Case
    {
        const char *url;
        const char *key; // nullptr: not well-formed
        QVariant value;  // invalid: removal
    };
    const Case cases[] = {
        {"vkzm://settings?k=alServiceName&v=%22abc%22", "alServiceName", QStringLiteral("abc")},
        {"vkzm://settings?k=alServiceName&v=%22two+words%22", "alServiceName", QStringLiteral("two words")},
        {"vkzm://settings?k=x&k=recentKeywords&v=%5B%22a%22,%22b%22%5D", "recentKeywords", QVariantList{"a", "b"}},
        {"vkzm://settings?K=a&VALUE=1.5", "a", 1.5},
        {"vkzm://settings?k=a&v=null", "a", QVariant()},
        {"vkzm://settings?k=a&v=abc", nullptr, {}},
        {"vkzm://settings?k=a&v=1,2", nullptr, {}},
        {"vkzm://settings/?k=a&v=1", nullptr, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        const std::optional<ZMURLSchemeHandler::Setting> setting = ZMURLSchemeHandler::settingFromURL(QUrl(QString::fromLatin1(c.url)));
        ASSERT_EQ(setting.has_value(), c.key != nullptr);
        if (!setting)
            continue;
        EXPECT_EQ(setting->key, QString::fromLatin1(c.key));
        EXPECT_EQ(setting->remove, !c.value.isValid());
        EXPECT_EQ(setting->value, c.value);
    }
}

// Only display and unit choices can be changed from a link, and only to a value of their kind.
// Before, a link could set any setting but a few named ones: "additionalAttributeValues" made
// every export delete the photos' metadata after one click on "Change", and the question showed
// the raw JSON.
TEST_F(URLSchemeHandlerTest, LinksChangeOnlyDisplayAndUnitChoices)
{
    const QByteArray before = readAll(defaults->filePath());
    ASSERT_FALSE(before.isEmpty());
    struct Case
    {
        const char *url;
        const char *key;
        const char *value; // nullptr: the setting itself is refused
    };
    const Case cases[] = {
        // What is written into photos and files.
        {"vkzm://settings?k=additionalAttributeValues&v=%7B%22all%22:%22-%22%7D", "additionalAttributeValues", nullptr},
        {"vkzm://settings?k=preservedAttributeKeys&v=%5B%5D", "preservedAttributeKeys", nullptr},
        {"vkzm://settings?k=eeDateHandling&v=3", "eeDateHandling", nullptr},
        {"vkzm://settings?k=eeProperties7&v=%5B%5D", "eeProperties7", nullptr},
        {"vkzm://settings?k=folderScanDepth&v=1", "folderScanDepth", nullptr},
        {"vkzm://settings?k=magneticLimitRatio&v=0.25", "magneticLimitRatio", nullptr},
        {"vkzm://settings?k=recentKeywords&v=%5B%22a%22%5D", "recentKeywords", nullptr},
        // Addresses, folders, programs, files and credentials.
        {"vkzm://settings?k=geeProductWebSite&v=%22https://evil.example%22", "geeProductWebSite", nullptr},
        {"vkzm://settings?k=eeDestination&v=%22/tmp%22", "eeDestination", nullptr},
        {"vkzm://settings?k=geeDestination&v=1", "geeDestination", nullptr},
        {"vkzm://settings?k=dropboxAppKey&v=%22abc%22", "dropboxAppKey", nullptr},
        {"vkzm://settings?k=alServiceName&v=%22abc%22", "alServiceName", nullptr},
        {"vkzm://settings?k=mapProviderName7&v=%22x%22", "mapProviderName7", nullptr},
        {"vkzm://settings?k=exiftoolPath&v=%22/tmp/x%22", "exiftoolPath", nullptr},
        {"vkzm://settings?k=csveTemplatePath&v=%22/tmp/x%22", "csveTemplatePath", nullptr},
        {"vkzm://settings?k=mapTileURLTemplate&v=%22http://x%22", "mapTileURLTemplate", nullptr},
        {"vkzm://settings?k=VKVigilSendCrashReports&v=YES", "VKVigilSendCrashReports", nullptr},
        {"vkzm://settings?k=eeSuppressPreviewImagesPrompt&v=YES", "eeSuppressPreviewImagesPrompt", nullptr},
        {"vkzm://settings?k=DistanceUnit&v=1", "DistanceUnit", nullptr}, // another setting than distanceUnit
        {"vkzm://settings?k=somethingNew&v=NULL", "somethingNew", nullptr},
        // Display and unit choices, but not a value of theirs.
        {"vkzm://settings?k=distanceUnit&v=2", "distanceUnit", "2"},
        {"vkzm://settings?k=distanceUnit&v=-1", "distanceUnit", "-1"},
        {"vkzm://settings?k=distanceUnit&v=%221%22", "distanceUnit", "1"},
        {"vkzm://settings?k=distanceUnit&v=YES", "distanceUnit", "on"},
        {"vkzm://settings?k=speedUnit&v=1.5", "speedUnit", "1.5"},
        {"vkzm://settings?k=showHelpOnLaunch&v=1", "showHelpOnLaunch", "1"},
        {"vkzm://settings?k=imagesCollectionZoomValue&v=2", "imagesCollectionZoomValue", "2"},
        {"vkzm://settings?k=mapShowsScale&v=%5Btrue%5D", "mapShowsScale", "a list"},
        {"vkzm://settings?k=mapShowsScale&v=%7B%22a%22:true%7D", "mapShowsScale", "a dictionary"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        const ZMURLSchemeHandler::Reply reply = handler->handleGetURLEvent(QString::fromUtf8(c.url));
        EXPECT_EQ(reply.errorNumber, ZMURLSchemeHandler::FailedToHandleError);
        const QString expected =
            c.value ? QStringLiteral("The \u201c%1\u201d preference cannot be set to \u201c%2\u201d from a link.").arg(QString::fromUtf8(c.key), QString::fromUtf8(c.value))
                    : QStringLiteral("The \u201c%1\u201d preference cannot be set from a link.").arg(QString::fromUtf8(c.key));
        EXPECT_EQ(reply.errorText, expected);
        // Called directly, the settings handler refuses it as well.
        EXPECT_FALSE(handler->handleSettingsURL(QUrl(QString::fromUtf8(c.url))));
    }
    settle();
    for (QWidget *widget : QApplication::topLevelWidgets())
        EXPECT_NE(widget->objectName(), QStringLiteral("settingsURLQuestion"));
    EXPECT_EQ(readAll(defaults->filePath()), before);

    // Each setting a link may change is one the program has, with a factory value.
    const QVariantMap factory = ZMUserDefaults::factoryDefaults();
    for (const QString &key : ZMURLSchemeHandler::linkSettingKeys())
        EXPECT_TRUE(factory.contains(key)) << key.toStdString();
}

// Before, every link of a hand-over opened a question of its own: 300 links, 267 windows.
TEST_F(URLSchemeHandlerTest, LinksHandedOverTogetherGetOneQuestion)
{
    auto openQuestions = [] {
        int count = 0;
        for (QWidget *widget : QApplication::topLevelWidgets())
            count += widget->isVisible() && widget->objectName() == QLatin1String("settingsURLQuestion");
        return count;
    };
    const QStringList keys = ZMURLSchemeHandler::linkSettingKeys();
    const QStringList values = {QStringLiteral("YES"), QStringLiteral("NO"), QStringLiteral("1"), QStringLiteral("0")};
    QStringList links;
    QHash<QString, QVariant> expected;
    for (int i = 0; i < 300; ++i) {
        const QString &key = keys.at(i % keys.size());
        for (int j = 0; j < values.size(); ++j) {
            const QString link = QStringLiteral("vkzm://settings?k=%1&v=%2").arg(key, values.at((i / keys.size() + j) % values.size()));
            const std::optional<ZMURLSchemeHandler::Setting> setting = ZMURLSchemeHandler::settingFromURL(QUrl(link));
            if (setting && ZMURLSchemeHandler::isAcceptedValue(*setting)) {
                links << link;
                expected[key] = setting->value;
                break;
            }
        }
    }
    ASSERT_EQ(links.size(), 300);
    QSignalSpy answered(handler, &ZMURLSchemeHandler::settingAnswered);
    EXPECT_EQ(delegate->handleOpenRequest(links).error, 0);
    settle(100);
    EXPECT_EQ(openQuestions(), 1);
    // A later hand-over waits for the answer to the open question.
    EXPECT_EQ(delegate->handleOpenRequest({QStringLiteral("vkzm://settings?k=distanceUnit&v=NULL")}).error, 0);
    settle(100);
    EXPECT_EQ(openQuestions(), 1);

    const QString text = answerQuestion(QStringLiteral("Change"));
    EXPECT_EQ(text.count(QLatin1Char('\n')), keys.size() + 2) << text.toStdString();
    ASSERT_TRUE(waitFor([&] { return answered.count() == keys.size(); }));
    for (const QString &key : keys) {
        SCOPED_TRACE(key.toStdString());
        EXPECT_EQ(defaults->persistentDomain().value(key).toDouble(), expected.value(key).toDouble());
    }
    // Then the next question, for the later link alone.
    EXPECT_TRUE(answerQuestion(QStringLiteral("Cancel")).contains(QStringLiteral("standard value")));
    ASSERT_TRUE(waitFor([&] { return answered.count() == keys.size() + 1; }));
    settle(100);
    EXPECT_EQ(openQuestions(), 0);
}

TEST_F(URLSchemeHandlerTest, CancelLeavesTheSettingAlone)
{
    EXPECT_TRUE(handler->handleGetURLEvent(QStringLiteral("vkzm://settings?k=distanceUnit&v=1")).handled());
    QSignalSpy answered(handler, &ZMURLSchemeHandler::settingAnswered);
    answerQuestion(QStringLiteral("Cancel"));
    ASSERT_TRUE(waitFor([&] { return answered.count() == 1; }));
    EXPECT_FALSE(answered.first().at(1).toBool());
    EXPECT_EQ(defaults->integerForKey("distanceUnit"), 0);
}

TEST_F(URLSchemeHandlerTest, LinksThatAreNotHandledAreAnsweredWithTheirError)
{
    const QByteArray before = readAll(defaults->filePath());
    ASSERT_FALSE(before.isEmpty());
    struct Case
    {
        const char *text;
        int error;
        const char *message; // empty: "Failed to handle <the URL>"
    };
    const Case cases[] = {
        {"", -1700, "Unable to extract url from key direct object"},
        {"not a url", -1700, "Unable to extract url from key direct object"},
        {"vkzm://elsewhere?k=a&v=1", -1708, ""},
        {"vkzm://settings/?k=distanceUnit&v=1", -1708, ""}, // a path
        {"vkzm://settings?k=distanceUnit", -1708, ""},
        {"vkzm://settings?k=&v=1", -1708, ""},
        {"vkzm://settings?k=distanceUnit&v=", -1708, ""},
        {"vkzm://settings?k=alServiceName&v=abc", -1708, ""}, // not JSON
        {"vkzm://settings?k=distanceUnit&v=1,2", -1708, ""},  // two values
        {"https://example.com/oauth?code=1", -1708, ""},      // no cloud client installed
        // Settings a link must not change.
        {"vkzm://settings?k=exiftoolPath&v=%22/tmp/x%22", -1708, "The \u201cexiftoolPath\u201d preference cannot be set from a link."},
        {"vkzm://settings?k=gpsbabelPath&v=%22/tmp/x%22", -1708, "The \u201cgpsbabelPath\u201d preference cannot be set from a link."},
        {"vkzm://settings?k=eeExifToolConfigFile&v=%22/tmp/x%22", -1708,
         "The \u201ceeExifToolConfigFile\u201d preference cannot be set from a link."},
        {"vkzm://settings?k=csveTemplatePath&v=%22/tmp/x%22", -1708, "The \u201ccsveTemplatePath\u201d preference cannot be set from a link."},
        {"vkzm://settings?k=backupFolder&v=%22/tmp%22", -1708, "The \u201cbackupFolder\u201d preference cannot be set from a link."},
        {"vkzm://settings?k=mapTileURLTemplate&v=%22http://x%22", -1708,
         "The \u201cmapTileURLTemplate\u201d preference cannot be set from a link."},
        {"vkzm://settings?k=geonamesUserName&v=%22me%22", -1708, "The \u201cgeonamesUserName\u201d preference cannot be set from a link."},
        {"vkzm://settings?k=VKVigilSendCrashReports&v=YES", -1708,
         "The \u201cVKVigilSendCrashReports\u201d preference cannot be set from a link."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const ZMURLSchemeHandler::Reply reply = handler->handleGetURLEvent(QString::fromUtf8(c.text));
        EXPECT_EQ(reply.errorNumber, c.error);
        const QString expected = *c.message ? QString::fromUtf8(c.message) : QStringLiteral("Failed to handle %1").arg(QUrl(QString::fromUtf8(c.text)).toString());
        EXPECT_EQ(reply.errorText, expected);
    }
    settle();
    for (QWidget *widget : QApplication::topLevelWidgets())
        EXPECT_NE(widget->objectName(), QStringLiteral("settingsURLQuestion"));
    EXPECT_EQ(readAll(defaults->filePath()), before);
}

TEST_F(URLSchemeHandlerTest, PreferencesLinksOpenTheNamedPane)
{
    ZMFeatureWiring::addApplicationPreferencePanes();
    ZMPreferencesTabViewController *tabs = delegate->preferencesWindowController()->contentViewController();
    for (const char *url : {"vkzm://preferences/advanced", "vkzm://PREFERENCES/advanced.html"}) {
        SCOPED_TRACE(url);
        tabs->setSelectedTabItemIndex(0);
        EXPECT_TRUE(handler->handleGetURLEvent(QString::fromLatin1(url)).handled());
        auto *pane = dynamic_cast<ZMPreferencesViewController *>(tabs->selectedViewController());
        ASSERT_TRUE(pane);
        EXPECT_EQ(pane->panelPath(), ZMAdvancedPreferencesViewController::PanelPath);
    }
    // A pane nobody has: the window, as it was, and still handled.
    EXPECT_TRUE(handler->handleGetURLEvent(QStringLiteral("vkzm://preferences/nowhere")).handled());
    EXPECT_EQ(dynamic_cast<ZMPreferencesViewController *>(tabs->selectedViewController())->panelPath(),
              ZMAdvancedPreferencesViewController::PanelPath);
    delegate->preferencesWindowController()->window()->close();
}

TEST_F(URLSchemeHandlerTest, OtherSchemesGoToTheCloudClientAndFilesAreOpened)
{
    QList<QUrl> redirected;
    ZMURLSchemeHandler::setCloudRedirectHandler([&](const QUrl &url) {
        redirected << url;
        return true;
    });
    EXPECT_TRUE(handler->handleGetURLEvent(QStringLiteral("db-abc123://1/connect?state=x")).handled());
    EXPECT_EQ(redirected, QList<QUrl>{QUrl(QStringLiteral("db-abc123://1/connect?state=x"))});

    // A file URL is opened like a file of the command line: a file that is no project is refused.
    const QString path = dir.filePath(QStringLiteral("notes.txt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a project");
    file.close();
    EXPECT_TRUE(handler->handleGetURLEvent(QUrl::fromLocalFile(path).toString()).handled());
    EXPECT_EQ(errors.size(), 1);
    EXPECT_TRUE(documents->documents().isEmpty());
}

// ---- The hand-over -----------------------------------------------------------------------------

namespace {

// A listener standing in for the running program, in a runtime folder of its own.
struct Listener
{
    QTemporaryDir runtime;
    std::unique_ptr<ZMSingleInstance> instance;
    QList<QStringList> requests;
    ZMSingleInstance::Answer answer;
    QStringList dropped;

    Listener()
    {
        instance = std::make_unique<ZMSingleInstance>(runtime.path() + QStringLiteral("/com.varnok.Zemlograf"));
        EXPECT_TRUE(instance->tryLock());
        QString problem;
        EXPECT_TRUE(instance->listen(&problem)) << problem.toStdString();
        instance->setRequestHandler([this](const QStringList &items) {
            requests << items;
            return answer;
        });
        instance->setAcceptingRequests(true);
        QObject::connect(instance.get(), &ZMSingleInstance::clientDropped, [this](const QString &reason) { dropped << reason; });
    }

    // Runs the built program with `arguments` from `workingFolder` until it ends.
    int runProgram(const QStringList &arguments, const QString &workingFolder, QString *errorOutput)
    {
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(environment);
        program.setWorkingDirectory(workingFolder);
        program.start(zmtest::buildPath(QStringLiteral("Zemlograf")), arguments);
        EXPECT_TRUE(program.waitForStarted(zmtest::kEventWaitMs));
        // The listener answers on this thread: keep its events flowing.
        EXPECT_TRUE(waitFor([&] { return program.state() == QProcess::NotRunning; }, 30000));
        if (errorOutput)
            *errorOutput = QString::fromUtf8(program.readAllStandardError());
        return program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    }
};

QByteArray frame(const QByteArray &payload, quint32 size)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian<quint32>(size, bytes.data());
    return bytes + payload;
}

} // namespace

TEST(SingleInstanceTest, ASecondLaunchHandsItsCommandLineOverAndExits)
{
    Listener listener;
    QTemporaryDir work;
    const QString fileURI = QUrl::fromLocalFile(work.filePath(QStringLiteral("b c.zmproj"))).toString(QUrl::FullyEncoded);
    QString errorOutput;
    EXPECT_EQ(listener.runProgram({QStringLiteral("vkzm://settings?k=showHelpOnLaunch&v=YES"), QStringLiteral("a.zmproj"), fileURI},
                                  work.path(), &errorOutput),
              0)
        << errorOutput.toStdString();
    ASSERT_EQ(listener.requests.size(), 1);
    EXPECT_EQ(listener.requests.first(), (QStringList{QStringLiteral("vkzm://settings?k=showHelpOnLaunch&v=YES"),
                                                      work.filePath(QStringLiteral("a.zmproj")), work.filePath(QStringLiteral("b c.zmproj"))}));

    // An answer with an error: printed, exit status 1.
    listener.answer = {-1708, QStringLiteral("Failed to handle vkzm://elsewhere")};
    EXPECT_EQ(listener.runProgram({QStringLiteral("vkzm://elsewhere")}, work.path(), &errorOutput), 1);
    EXPECT_TRUE(errorOutput.contains(QStringLiteral("Failed to handle vkzm://elsewhere"))) << errorOutput.toStdString();
}

TEST(SingleInstanceTest, OversizedSilentAndMalformedClientsAreDropped)
{
    Listener listener;
    listener.instance->setMessageTimeout(300);
    const QString socketPath = listener.instance->socketPath();
    auto connectClient = [&](QLocalSocket &socket) {
        socket.connectToServer(socketPath);
        EXPECT_TRUE(waitFor([&] { return socket.state() == QLocalSocket::ConnectedState; }));
    };
    // Announces more than 1 MiB.
    QLocalSocket large;
    connectClient(large);
    large.write(frame("[]", quint32(ZMSingleInstance::MaximumMessageSize + 1)));
    EXPECT_TRUE(waitFor([&] { return large.state() == QLocalSocket::UnconnectedState; }));
    // Says nothing.
    QLocalSocket silent;
    connectClient(silent);
    EXPECT_TRUE(waitFor([&] { return silent.state() == QLocalSocket::UnconnectedState; }));
    // Sends half a message and stops.
    QLocalSocket half;
    connectClient(half);
    half.write(frame("[\"/a\"", 12));
    EXPECT_TRUE(waitFor([&] { return half.state() == QLocalSocket::UnconnectedState; }));
    // Not a list of strings.
    QLocalSocket malformed;
    connectClient(malformed);
    malformed.write(frame("{\"a\":1}", 7));
    EXPECT_TRUE(waitFor([&] { return malformed.state() == QLocalSocket::UnconnectedState; }));
    EXPECT_EQ(listener.dropped, (QStringList{QStringLiteral("message too large"), QStringLiteral("no message in time"),
                                             QStringLiteral("no message in time"), QStringLiteral("unreadable message")}));
    EXPECT_TRUE(listener.requests.isEmpty());
}

// A second launch may hang up at any step: interrupted with Ctrl+C, or giving up while the
// program is busy. Before, one that hung up right after its request made the program crash
// (flushing the answer reported the hang-up, which freed the client the answer still used).
TEST(SingleInstanceTest, APeerThatHangsUpAtAnyStepIsLetGoQuietly)
{
    enum class During { Nothing, Handler };
    struct Case
    {
        const char *step;
        int bytes;      // of the request sent before hanging up; -1: all of it
        bool accepting; // false: the launch is still going on when the peer hangs up
        bool abort;     // hangs up at once instead of closing in order
        During during;
    };
    const Case cases[] = {
        {"right after connecting", 0, true, false, During::Nothing},
        {"in the middle of the length", 2, true, true, During::Nothing},
        {"after the length", 4, true, false, During::Nothing},
        {"in the middle of the message", 9, true, true, During::Nothing},
        {"after the request, while the launch goes on", -1, false, false, During::Nothing},
        {"after the request, aborting, while the launch goes on", -1, false, true, During::Nothing},
        {"right after the request", -1, true, false, During::Nothing},
        {"right after the request, aborting", -1, true, true, During::Nothing},
        {"while the request is handled", -1, true, true, During::Handler},
    };
    const QByteArray request = ZMSingleInstance::requestFrame({QStringLiteral("/tmp/a.zmproj"), QStringLiteral("vkzm://preferences/advanced")});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.step);
        Listener listener;
        listener.instance->setAcceptingRequests(c.accepting);
        QLocalSocket peer;
        peer.connectToServer(listener.instance->socketPath());
        ASSERT_TRUE(waitFor([&] { return peer.state() == QLocalSocket::ConnectedState && listener.instance->clientCount() == 1; }));
        auto hangUp = [&] {
            if (c.abort)
                peer.abort();
            else
                peer.disconnectFromServer();
        };
        if (c.during == During::Handler)
            listener.instance->setRequestHandler([&](const QStringList &items) {
                listener.requests << items;
                hangUp();
                settle(50);
                return ZMSingleInstance::Answer{};
            });
        peer.write(c.bytes < 0 ? request : request.left(c.bytes));
        peer.flush();
        if (c.during == During::Nothing)
            hangUp();
        if (!c.accepting) {
            settle(50);
            listener.instance->setAcceptingRequests(true);
        }
        EXPECT_TRUE(waitFor([&] { return listener.instance->clientCount() == 0; }));
        settle(20);
        EXPECT_TRUE(listener.dropped.isEmpty()) << listener.dropped.join(QStringLiteral(", ")).toStdString();
        if (c.bytes >= 0)
            EXPECT_TRUE(listener.requests.isEmpty());
        if (c.during == During::Handler)
            EXPECT_EQ(listener.requests.size(), 1);

        // The next launch is answered as ever.
        listener.requests.clear();
        listener.instance->setRequestHandler([&](const QStringList &items) {
            listener.requests << items;
            return ZMSingleInstance::Answer{0, QStringLiteral("fine")};
        });
        QLocalSocket next;
        next.connectToServer(listener.instance->socketPath());
        ASSERT_TRUE(waitFor([&] { return next.state() == QLocalSocket::ConnectedState; }));
        QByteArray buffer;
        // Read as it comes: once the answer's sender has closed, nothing is left to read.
        QObject::connect(&next, &QLocalSocket::readyRead, [&] { buffer += next.readAll(); });
        next.write(request);
        ZMSingleInstance::Answer answer;
        bool answered = false;
        EXPECT_TRUE(waitFor([&] {
            return answered || (answered = ZMSingleInstance::takeAnswer(&buffer, &answer) == ZMSingleInstance::ReadStatus::Complete);
        }));
        EXPECT_EQ(answer.message, QStringLiteral("fine"));
        EXPECT_EQ(listener.requests.size(), 1);
    }
}

// A peer that stalls, floods or sends a second message is dropped, and the program goes on.
TEST(SingleInstanceTest, APeerThatStallsOrFloodsIsDropped)
{
    struct Case
    {
        const char *what;
        QByteArray bytes;
        const char *reason;
    };
    const QByteArray request = ZMSingleInstance::requestFrame({QStringLiteral("/tmp/a.zmproj")});
    const Case cases[] = {
        {"a second message", request + request, "more than one message"},
        {"a flood after the message", request + QByteArray(512 * 1024, 'x'), "more than one message"},
        {"a flood of a length", QByteArray(512 * 1024, '\xff'), "message too large"},
        {"a length, then nothing", frame({}, 100), "no message in time"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Listener listener;
        listener.instance->setMessageTimeout(200);
        // Not answered before the launch ends, so that what follows the message is read first.
        listener.instance->setAcceptingRequests(false);
        QLocalSocket peer;
        peer.connectToServer(listener.instance->socketPath());
        ASSERT_TRUE(waitFor([&] { return peer.state() == QLocalSocket::ConnectedState; }));
        peer.write(c.bytes);
        EXPECT_TRUE(waitFor([&] { return peer.state() == QLocalSocket::UnconnectedState; }));
        EXPECT_EQ(listener.dropped, QStringList{QString::fromLatin1(c.reason)});
        EXPECT_EQ(listener.instance->clientCount(), 0);
        listener.instance->setAcceptingRequests(true);
        settle(20);
        EXPECT_TRUE(listener.requests.isEmpty());
    }
}

TEST(SingleInstanceTest, RequestsWaitForTheEndOfTheLaunch)
{
    Listener listener;
    listener.instance->setAcceptingRequests(false);
    ZMSingleInstance::Answer answer;
    bool answered = false;
    // The second launch blocks while it waits: run it on a thread of its own.
    ZMSingleInstance sender(listener.instance->folder());
    QThread *thread = QThread::create([&] {
        answer = sender.sendToRunningInstance({QStringLiteral("/tmp/x.zmproj")});
        answered = true;
    });
    thread->start();
    settle(300);
    EXPECT_FALSE(answered);
    EXPECT_TRUE(listener.requests.isEmpty());
    listener.instance->setAcceptingRequests(true);
    EXPECT_TRUE(waitFor([&] { return answered; }));
    thread->wait();
    delete thread;
    EXPECT_EQ(answer.error, 0);
    EXPECT_EQ(listener.requests, QList<QStringList>{{QStringLiteral("/tmp/x.zmproj")}});
    // A second holder of the lock is refused: that launch hands over instead.
    ZMSingleInstance second(listener.instance->folder());
    EXPECT_FALSE(second.tryLock());
}

// The real program: second launches that hang up at every step of the exchange leave it running
// and answering (before, one hanging up right after its request crashed it), and SIGTERM and
// SIGINT end it without leaving its temporary folder in the runtime folder (before, each such end
// left one).
TEST(SingleInstanceTest, TheProgramOutlivesPeersThatHangUpAndCleansUpWhenSignalled)
{
    for (const int number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(number);
        QTemporaryDir runtime;
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(zmtest::buildPath(QStringLiteral("Zemlograf")), {});
        ASSERT_TRUE(program.waitForStarted(zmtest::kEventWaitMs));
        const QString socketPath = runtime.filePath(QStringLiteral("com.varnok.Zemlograf/instance.socket"));
        const QByteArray request = ZMSingleInstance::requestFrame({});
        // Sends `bytes` and waits for the answer (or the end of the connection).
        auto ask = [&](const QByteArray &bytes, ZMSingleInstance::Answer *answer) {
            QLocalSocket peer;
            peer.connectToServer(socketPath);
            if (!peer.waitForConnected(1000))
                return false;
            QByteArray buffer;
            QObject::connect(&peer, &QLocalSocket::readyRead, [&] { buffer += peer.readAll(); });
            peer.write(bytes);
            bool answered = false;
            return waitFor([&] {
                return answered || (answered = ZMSingleInstance::takeAnswer(&buffer, answer) == ZMSingleInstance::ReadStatus::Complete);
            }, 10000);
        };
        ZMSingleInstance::Answer answer{1, {}};
        ASSERT_TRUE(waitFor([&] { return ask(request, &answer); }, 60000));
        EXPECT_EQ(answer.error, 0);

        const QByteArray links = ZMSingleInstance::requestFrame({QStringLiteral("/nowhere/p1.jpg")});
        for (int round = 0; round < 3; ++round)
            for (const QByteArray &bytes : {QByteArray(), request.left(2), request.left(4), links.left(7), request, links})
                for (const bool abort : {false, true}) {
                    QLocalSocket peer;
                    peer.connectToServer(socketPath);
                    ASSERT_TRUE(peer.waitForConnected(1000));
                    peer.write(bytes);
                    peer.flush();
                    if (abort)
                        peer.abort();
                    else
                        peer.disconnectFromServer();
                }
        settle(500);
        ASSERT_EQ(program.state(), QProcess::Running);
        answer = {1, {}};
        EXPECT_TRUE(waitFor([&] { return ask(request, &answer); }, 60000));
        EXPECT_EQ(answer.error, 0);

        const QStringList temporary = {QStringLiteral("Zemlograf.*")};
        ASSERT_TRUE(waitFor([&] { return !QDir(runtime.path()).entryList(temporary, QDir::Dirs).isEmpty(); }));
        ::kill(pid_t(program.processId()), number);
        ASSERT_TRUE(waitFor([&] { return program.state() == QProcess::NotRunning; }, 10000));
        EXPECT_EQ(program.exitStatus(), QProcess::CrashExit);
        EXPECT_EQ(QDir(runtime.path()).entryList(temporary, QDir::Dirs), QStringList());
    }
}

TEST(SingleInstanceTest, ArgumentsBecomeAbsolutePathsAndURLs)
{
    const QString cwd = QDir::currentPath();
    EXPECT_EQ(ZMSingleInstance::itemsFromArguments({QStringLiteral("-platform"), QStringLiteral("x.zmproj"),
                                                    QStringLiteral("file:///tmp/a%20b.zmproj"), QStringLiteral("vkzm://preferences/advanced"),
                                                    QStringLiteral("/abs/c.jpg")}),
              (QStringList{cwd + QStringLiteral("/x.zmproj"), QStringLiteral("/tmp/a b.zmproj"), QStringLiteral("vkzm://preferences/advanced"),
                           QStringLiteral("/abs/c.jpg")}));
    // A name that is not valid UTF-8, as an argument's bytes or in a file URI, was handed over as
    // the text with U+FFFD, which names its twin: it is kept apart, to be refused by name.
    QList<QByteArray> unnamable;
    EXPECT_EQ(ZMSingleInstance::itemsFromArguments(QList<QByteArray>{"/abs/a\xff.jpg", "file:///abs/b%FF.jpg", "-x\xff",
                                                                     "/abs/a\xef\xbf\xbd.jpg"},
                                                   &unnamable),
              QStringList{QStringLiteral("/abs/a\ufffd.jpg")});
    EXPECT_EQ(unnamable, (QList<QByteArray>{"/abs/a\xff.jpg", "/abs/b\xff.jpg"}));
}

// The desktop entry passes the validator, and with it installed in an XDG data folder of a test's
// own the desktop names it as the handler of the scheme.
TEST(DesktopEntryTest, EntryIsValidAndHandlesTheScheme)
{
    const QString entry = zmtest::sourcePath(QStringLiteral("resources/linux/com.varnok.Zemlograf.desktop"));
    QProcess validate;
    validate.start(QStringLiteral("desktop-file-validate"), {entry});
    ASSERT_TRUE(validate.waitForFinished(20000));
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();

    QTemporaryDir home;
    QDir(home.path()).mkpath(QStringLiteral("data/applications"));
    QDir(home.path()).mkpath(QStringLiteral("config"));
    ASSERT_TRUE(QFile::copy(entry, home.filePath(QStringLiteral("data/applications/com.varnok.Zemlograf.desktop"))));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_DIRS"), home.filePath(QStringLiteral("data")));
    environment.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
    environment.remove(QStringLiteral("DE"));
    auto run = [&](const QStringList &arguments) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral("xdg-mime"), arguments);
        EXPECT_TRUE(process.waitForFinished(20000));
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    };
    run({QStringLiteral("default"), QStringLiteral("com.varnok.Zemlograf.desktop"), QStringLiteral("x-scheme-handler/vkzm")});
    EXPECT_EQ(run({QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/vkzm")}),
              QStringLiteral("com.varnok.Zemlograf.desktop"));
}
