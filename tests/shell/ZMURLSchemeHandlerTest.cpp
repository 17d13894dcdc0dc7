// Links of the "vkzm" scheme and the hand-over from a second launch: the settings link's parsing
// and answers, settings a link must not change (the defaults file stays as it was), the question
// the user answers before anything changes, the preferences link, the file and other schemes;
// then the real program handing its command line over to a listener of this test, and clients
// that are too large, too slow or not well-formed; the desktop entry and its scheme handler.

#include "platform/UserDefaults.h"
#include "shell/ZMAdvancedPreferencesViewController.h"
#include "shell/ZMApplication.h"
#include "shell/ZMApplicationDelegate.h"
#include "shell/ZMDocumentController.h"
#include "shell/ZMMainWindowController.h"
#include "shell/ZMPreferencesPaneRegistry.h"
#include "shell/ZMPreferencesTabViewController.h"
#include "shell/ZMPreferencesViewController.h"
#include "shell/ZMPreferencesWindow.h"
#include "shell/ZMPreferencesWindowController.h"
#include "shell/ZMSingleInstance.h"
#include "shell/ZMURLSchemeHandler.h"

#include "tests/shell/ZMSheetTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLocalSocket>
#include <QMessageBox>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <memory>

using namespace zmsheettest;

namespace {

// An unreadable file and an empty one give the same empty result, so a caller that compares
// contents must first check that it got something.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Answers the next settings question with the named button ("Change" or "Cancel") and returns
// its informative text.
QString answerQuestion(const QString &button)
{
    // Stays empty if no matching box comes up while waitFor keeps trying. The callers then notice
    // it through the settingAnswered signal they wait for.
    QString text;
    waitFor([&] {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible()
                                                                  && box->objectName() == QLatin1String("settingsURLQuestion")) {
                // The text is read before the click, because the click answers the box and may
                // take it away.
                text = box->informativeText();
                // Buttons are matched by their visible text, so a changed label on the question
                // has to be changed in the callers too.
                for (QAbstractButton *candidate : box->buttons())
                    if (candidate->text() == button) {
                        saveScreenshot(box, QStringLiteral("settings-url-question"));
                        candidate->click();
                        // Leave both loops at once: after the click the box and the remaining
                        // widgets in these lists may no longer exist.
                        return true;
                    }
            }
        return false;
    });
    return text;
}

// Gives each test its own defaults file in a temporary folder, a document controller and an
// application delegate that is built on the two. Links go straight into the delegate's scheme
// handler, and errors that would be shown to the user are collected in a list instead.
class URLSchemeHandlerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZMMainWindowController::installAsDocumentWindowFactory();
        documents = std::make_unique<ZMDocumentController>();
        defaults = std::make_unique<UserDefaults>(dir.filePath("defaults.plist"));
        // The registered value 1 and the stored value 0 differ on purpose. A test can tell by
        // integerForKey which one applies: 0 while the stored value is there, 1 once it has been
        // removed.
        defaults->registerDefaults({{"distanceUnit", qint64(1)}});
        defaults->setValue("distanceUnit", qint64(0));
        // Writes the file now, so that tests can compare its bytes before and after a link.
        defaults->synchronize();
        // The delegate gets plain pointers to the controller and the defaults, so both have to
        // exist before it and outlive it.
        delegate = std::make_unique<ZMApplicationDelegate>(documents.get(), defaults.get());
        // The presenter is shared by the whole program and captures this fixture, which is why
        // TearDown has to take it out again.
        ZMApplication::setErrorPresenter([this](const Error &error, QWidget *) { errors << error; });
        handler = delegate->urlSchemeHandler();
    }
    void TearDown() override
    {
        // Handlers installed by a test may refer to its local variables, which are gone by now.
        // Clear both static hooks before anything below can call them.
        ZMURLSchemeHandler::setCloudRedirectHandler({});
        ZMApplication::setErrorPresenter({});
        // The delegate goes before the document controller it points to. From here on the handler
        // pointer is dangling as well.
        delegate.reset();
        documents.reset();
        // Lets pending events run while the defaults and the temporary folder still exist.
        settle();
    }

    // Declared first and so destroyed last, after the defaults whose file lies in this folder.
    QTemporaryDir dir;
    std::unique_ptr<ZMDocumentController> documents;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<ZMApplicationDelegate> delegate;
    // Obtained from the delegate and not owned here.
    ZMURLSchemeHandler *handler = nullptr;
    QList<Error> errors;
};

} // namespace

// Sends each link, checks that the stored settings are still the same while the question is open,
// agrees, and compares the result once the answer has been signalled.
TEST_F(URLSchemeHandlerTest, SettingsLinksSetOneSettingOnceTheUserAgrees)
{
    struct Case
    {
        const char *url;
        const char *key;
        QVariant stored; // invalid: removed
    };
    // The cases cover both spellings of the parameter names, in either letter case, and the value
    // forms: YES or NO, null, and JSON. For example %22two+words%22 is decoded to "two words" in
    // quotes, where the plus sign stands for a space, and is stored without the quotes. With k
    // given twice the last one counts, so k=x is passed over for recentKeywords.
    const Case cases[] = {
        {"vkzm://settings?k=showHelpOnLaunch&v=YES", "showHelpOnLaunch", true},
        {"vkzm://settings?key=showHelpOnLaunch&value=yes", "showHelpOnLaunch", true},
        {"vkzm://settings?k=showHelpOnLaunch&v=no", "showHelpOnLaunch", false},
        {"vkzm://settings?k=folderScanDepth&v=1", "folderScanDepth", qint64(1)},
        {"vkzm://settings?k=magneticLimitRatio&v=0.25", "magneticLimitRatio", 0.25},
        {"VKZM://SETTINGS?K=folderScanDepth&VALUE=3", "folderScanDepth", qint64(3)},
        {"vkzm://settings?k=alServiceName&v=%22abc%22", "alServiceName", QStringLiteral("abc")},
        {"vkzm://settings?k=alServiceName&v=%22two+words%22", "alServiceName", QStringLiteral("two words")},
        {"vkzm://settings?k=x&k=recentKeywords&v=%5B%22a%22,%22b%22%5D", "recentKeywords", QVariantList{"a", "b"}},
        {"vkzm://settings?k=distanceUnit&v=NULL", "distanceUnit", QVariant()},
        {"vkzm://settings?k=distanceUnit&v=null", "distanceUnit", QVariant()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        // An earlier null case may have removed this key. Without putting it back, the next null
        // case would find nothing to remove and pass for no reason.
        defaults->setValue("distanceUnit", qint64(0));
        // Clears what a previous case stored under the same key, so that an old value cannot pass
        // for the new one. Removal cases keep theirs, since they need something to remove.
        if (c.stored.isValid())
            defaults->removeObjectForKey(QString::fromLatin1(c.key));
        const QVariantMap before = defaults->persistentDomain();
        // The spy has to be listening before the question is answered, or the signal would be
        // missed.
        QSignalSpy answered(handler, &ZMURLSchemeHandler::settingAnswered);
        // The reply comes back while the question is still open: handled means that the link was
        // accepted, not that the user agreed.
        const ZMURLSchemeHandler::Reply reply = handler->handleGetURLEvent(QString::fromLatin1(c.url));
        EXPECT_TRUE(reply.handled()) << reply.errorText.toStdString();
        // Nothing changes before the user agrees.
        settle();
        EXPECT_EQ(defaults->persistentDomain(), before);
        const QString question = answerQuestion(QStringLiteral("Change"));
        ASSERT_TRUE(waitFor([&] { return answered.count() == 1; }));
        if (c.stored.isValid()) {
            EXPECT_EQ(defaults->persistentDomain().value(c.key), c.stored);
        } else {
            // Removal is checked in the stored settings themselves, because a lookup by key would
            // fall back to the registered value.
            EXPECT_FALSE(defaults->persistentDomain().contains(c.key));
            // The value that applies now is the registered one, and the question says so.
            EXPECT_EQ(defaults->integerForKey(c.key), 1);
            // The question names the value in curly quotes. For distanceUnit that is 1, the
            // registered value, although the link itself said null.
            EXPECT_TRUE(question.contains(QStringLiteral("\u201c1\u201d"))) << question.toStdString();
        }
    }
}

TEST_F(URLSchemeHandlerTest, CancelLeavesTheSettingAlone)
{
    EXPECT_TRUE(handler->handleGetURLEvent(QStringLiteral("vkzm://settings?k=distanceUnit&v=1")).handled());
    // Creating the spy after the link was sent is early enough, because the signal follows the
    // click made on the next line.
    QSignalSpy answered(handler, &ZMURLSchemeHandler::settingAnswered);
    answerQuestion(QStringLiteral("Cancel"));
    ASSERT_TRUE(waitFor([&] { return answered.count() == 1; }));
    // The second argument of the signal tells whether the user agreed.
    EXPECT_FALSE(answered.first().at(1).toBool());
    // Still the 0 stored by SetUp. The link asked for 1, which is also the registered value, so a
    // removed key would be noticed too.
    EXPECT_EQ(defaults->integerForKey("distanceUnit"), 0);
}

TEST_F(URLSchemeHandlerTest, LinksThatAreNotHandledAreAnsweredWithTheirError)
{
    const QByteArray before = readAll(defaults->filePath());
    // Guards the comparison at the end: two failed reads would otherwise count as an unchanged
    // file.
    ASSERT_FALSE(before.isEmpty());
    struct Case
    {
        const char *text;
        int error;
        const char *message; // empty: "Failed to handle <the URL>"
    };
    // Two error numbers are told apart: -1700 for text that is no usable URL, and -1708 for a URL
    // that was read but not handled. Protected settings also give -1708, with a message of their
    // own that names the key, even though their values are well-formed.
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
    // Gives a question that was opened by mistake the time to appear before the windows are
    // searched for it.
    settle();
    for (QWidget *widget : QApplication::topLevelWidgets())
        EXPECT_NE(widget->objectName(), QStringLiteral("settingsURLQuestion"));
    EXPECT_EQ(readAll(defaults->filePath()), before);
}

TEST_F(URLSchemeHandlerTest, PreferencesLinksOpenTheNamedPane)
{
    // The panes are registered before the preferences window controller is asked for, so that its
    // tabs can include them.
    ZMPreferencesPaneRegistry::addShellPanes();
    ZMPreferencesTabViewController *tabs = delegate->preferencesWindowController()->contentViewController();
    // The second link shows that the letter case of the host and an .html ending make no
    // difference.
    for (const char *url : {"vkzm://preferences/advanced", "vkzm://PREFERENCES/advanced.html"}) {
        SCOPED_TRACE(url);
        // Goes back to the first tab before each link, so that the selection made by the previous
        // one does not carry over.
        tabs->setSelectedTabItemIndex(0);
        EXPECT_TRUE(handler->handleGetURLEvent(QString::fromLatin1(url)).handled());
        auto *pane = dynamic_cast<ZMPreferencesViewController *>(tabs->selectedViewController());
        ASSERT_TRUE(pane);
        EXPECT_EQ(pane->panelPath(), ZMAdvancedPreferencesViewController::PanelPath);
    }
    // A pane nobody has: the window, as it was, and still handled.
    EXPECT_TRUE(handler->handleGetURLEvent(QStringLiteral("vkzm://preferences/nowhere")).handled());
    // The advanced pane is still selected from the loop above, so an unknown name neither changes
    // the selection nor resets it.
    EXPECT_EQ(dynamic_cast<ZMPreferencesViewController *>(tabs->selectedViewController())->panelPath(),
              ZMAdvancedPreferencesViewController::PanelPath);
    delegate->preferencesWindowController()->window()->close();
}

TEST_F(URLSchemeHandlerTest, OtherSchemesGoToTheCloudClientAndFilesAreOpened)
{
    QList<QUrl> redirected;
    // Returning true reports the URL as handled. The lambda refers to a local list, and TearDown
    // removes it after the test.
    ZMURLSchemeHandler::setCloudRedirectHandler([&](const QUrl &url) {
        redirected << url;
        return true;
    });
    EXPECT_TRUE(handler->handleGetURLEvent(QStringLiteral("db-abc123://1/connect?state=x")).handled());
    // The URL has to arrive once and unchanged, with its path and query.
    EXPECT_EQ(redirected, QList<QUrl>{QUrl(QStringLiteral("db-abc123://1/connect?state=x"))});

    // A file URL is opened like a file of the command line: a file that is no project is refused.
    const QString path = dir.filePath(QStringLiteral("notes.txt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a project");
    // Closing writes out the buffered text, so the handler finds the complete file.
    file.close();
    // Handled even though opening fails: the link was understood, and the failure is reported
    // through the error presenter, which is why one error is expected below.
    EXPECT_TRUE(handler->handleGetURLEvent(QUrl::fromLocalFile(path).toString()).handled());
    EXPECT_EQ(errors.size(), 1);
    EXPECT_TRUE(documents->documents().isEmpty());
}

// ---- The hand-over -----------------------------------------------------------------------------

namespace {

// A listener standing in for the running program, in a runtime folder of its own.
struct Listener
{
    // Declared before the instance and so destroyed after it, because the instance works in a
    // folder inside this one.
    QTemporaryDir runtime;
    std::unique_ptr<ZMSingleInstance> instance;
    QList<QStringList> requests;
    // Sent back for each request as it stands at that moment, so a test can change it between two
    // launches. The default one reports no error.
    ZMSingleInstance::Answer answer;
    QStringList dropped;

    Listener()
    {
        // The folder name has to match the one the real program uses below XDG_RUNTIME_DIR,
        // otherwise a launched program would not find this listener.
        instance = std::make_unique<ZMSingleInstance>(runtime.path() + QStringLiteral("/com.varnok.Zemlograf"));
        // Holding the lock is what makes this process the running program; a later launch fails to
        // get it and hands over.
        EXPECT_TRUE(instance->tryLock());
        QString problem;
        EXPECT_TRUE(instance->listen(&problem)) << problem.toStdString();
        instance->setRequestHandler([this](const QStringList &items) {
            requests << items;
            return answer;
        });
        // Requests are let in once the handler is in place, so none can arrive without one.
        instance->setAcceptingRequests(true);
        QObject::connect(instance.get(), &ZMSingleInstance::clientDropped, [this](const QString &reason) { dropped << reason; });
    }

    // Runs the built program with `arguments` from `workingFolder` until it ends.
    int runProgram(const QStringList &arguments, const QString &workingFolder, QString *errorOutput)
    {
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Points the program at the listener's folder, and away from a copy the user may have
        // running.
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        // Lets the program start on machines without a display.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(environment);
        program.setWorkingDirectory(workingFolder);
        program.start(QStringLiteral(ZM_BINARY_DIR "/Zemlograf"), arguments);
        EXPECT_TRUE(program.waitForStarted(zmtest::kEventWaitMs));
        // The listener answers on this thread: keep its events flowing.
        EXPECT_TRUE(waitFor([&] { return program.state() == QProcess::NotRunning; }, 30000));
        if (errorOutput)
            *errorOutput = QString::fromUtf8(program.readAllStandardError());
        // A crash gives -1, so it cannot be mistaken for one of the exit codes the tests expect.
        return program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    }
};

// Builds a message as the socket expects it: the length in four big-endian bytes, then the
// payload. The length is passed separately so that a test can announce a wrong one. A correct "[]"
// would be 00 00 00 02 followed by the two characters.
QByteArray frame(const QByteArray &payload, quint32 size)
{
    // May stay uninitialised, since the next line overwrites all four bytes.
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian<quint32>(size, bytes.data());
    return bytes + payload;
}

} // namespace

TEST(SingleInstanceTest, ASecondLaunchHandsItsCommandLineOverAndExits)
{
    Listener listener;
    QTemporaryDir work;
    // The space in the name is written as %20 here, so the test also covers the decoding back to a
    // path.
    const QString fileURI = QUrl::fromLocalFile(work.filePath(QStringLiteral("b c.zmproj"))).toString(QUrl::FullyEncoded);
    QString errorOutput;
    EXPECT_EQ(listener.runProgram({QStringLiteral("vkzm://settings?k=showHelpOnLaunch&v=YES"), QStringLiteral("a.zmproj"), fileURI},
                                  work.path(), &errorOutput),
              0)
        << errorOutput.toStdString();
    // The three arguments travel together in one request.
    ASSERT_EQ(listener.requests.size(), 1);
    // The link is passed on as it is, the relative name is resolved against the folder of the
    // second launch, and the file URL becomes a plain path. None of the files exists, so the
    // hand-over does not depend on that.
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
    // Shortens the wait for the silent and the half-finished client. It is set before the first of
    // them connects.
    listener.instance->setMessageTimeout(300);
    const QString socketPath = listener.instance->socketPath();
    auto connectClient = [&](QLocalSocket &socket) {
        socket.connectToServer(socketPath);
        EXPECT_TRUE(waitFor([&] { return socket.state() == QLocalSocket::ConnectedState; }));
    };
    // Announces more than 1 MiB.
    QLocalSocket large;
    connectClient(large);
    // Just two bytes of payload follow, so the client is dropped for the announced length alone,
    // one byte over the limit.
    large.write(frame("[]", quint32(ZMSingleInstance::MaximumMessageSize + 1)));
    EXPECT_TRUE(waitFor([&] { return large.state() == QLocalSocket::UnconnectedState; }));
    // Says nothing.
    QLocalSocket silent;
    connectClient(silent);
    EXPECT_TRUE(waitFor([&] { return silent.state() == QLocalSocket::UnconnectedState; }));
    // Sends half a message and stops.
    QLocalSocket half;
    connectClient(half);
    // Five of the twelve announced bytes are sent, so the listener goes on waiting for seven more
    // until the time is up.
    half.write(frame("[\"/a\"", 12));
    EXPECT_TRUE(waitFor([&] { return half.state() == QLocalSocket::UnconnectedState; }));
    // Not a list of strings.
    QLocalSocket malformed;
    connectClient(malformed);
    // The length of 7 is right and the JSON is valid, but it is an object where a list is
    // expected.
    malformed.write(frame("{\"a\":1}", 7));
    EXPECT_TRUE(waitFor([&] { return malformed.state() == QLocalSocket::UnconnectedState; }));
    // Each client was gone before the next one connected, so the reasons come in the order of the
    // steps above.
    EXPECT_EQ(listener.dropped, (QStringList{QStringLiteral("message too large"), QStringLiteral("no message in time"),
                                             QStringLiteral("no message in time"), QStringLiteral("unreadable message")}));
    EXPECT_TRUE(listener.requests.isEmpty());
}

TEST(SingleInstanceTest, RequestsWaitForTheEndOfTheLaunch)
{
    Listener listener;
    // Puts the listener back into the state of a program that is still starting.
    listener.instance->setAcceptingRequests(false);
    ZMSingleInstance::Answer answer;
    bool answered = false;
    // The second launch blocks while it waits: run it on a thread of its own.
    ZMSingleInstance sender(listener.instance->folder());
    // The thread works on the local variables by reference, so it has to finish before the test
    // returns.
    QThread *thread = QThread::create([&] {
        answer = sender.sendToRunningInstance({QStringLiteral("/tmp/x.zmproj")});
        answered = true;
    });
    thread->start();
    // Keeps events running for a while, so the request has the chance to arrive and be held back.
    settle(300);
    EXPECT_FALSE(answered);
    EXPECT_TRUE(listener.requests.isEmpty());
    listener.instance->setAcceptingRequests(true);
    // Events have to keep running here, because the listener answers on this thread. Calling
    // thread->wait() first would block both sides.
    EXPECT_TRUE(waitFor([&] { return answered; }));
    // Joins the thread before it is deleted and before its answer is read.
    thread->wait();
    delete thread;
    EXPECT_EQ(answer.error, 0);
    EXPECT_EQ(listener.requests, QList<QStringList>{{QStringLiteral("/tmp/x.zmproj")}});
    // A second holder of the lock is refused: that launch hands over instead.
    ZMSingleInstance second(listener.instance->folder());
    EXPECT_FALSE(second.tryLock());
}

TEST(SingleInstanceTest, ArgumentsBecomeAbsolutePathsAndURLs)
{
    const QString cwd = QDir::currentPath();
    // The option -platform drops out, while x.zmproj after it is kept and completed with the
    // current folder. %20 in the file URL becomes a space, and the preferences link and the
    // absolute path stay unchanged.
    EXPECT_EQ(ZMSingleInstance::itemsFromArguments({QStringLiteral("-platform"), QStringLiteral("x.zmproj"),
                                                    QStringLiteral("file:///tmp/a%20b.zmproj"), QStringLiteral("vkzm://preferences/advanced"),
                                                    QStringLiteral("/abs/c.jpg")}),
              (QStringList{cwd + QStringLiteral("/x.zmproj"), QStringLiteral("/tmp/a b.zmproj"), QStringLiteral("vkzm://preferences/advanced"),
                           QStringLiteral("/abs/c.jpg")}));
}

// The desktop entry passes the validator, and with it installed in an XDG data folder of a test's
// own the desktop names it as the handler of the scheme.
TEST(DesktopEntryTest, EntryIsValidAndHandlesTheScheme)
{
    const QString entry = QStringLiteral(ZM_SOURCE_DIR "/resources/linux/com.varnok.Zemlograf.desktop");
    QProcess validate;
    validate.start(QStringLiteral("desktop-file-validate"), {entry});
    // Also fails when the validator is not installed, since a process that did not start cannot
    // finish.
    ASSERT_TRUE(validate.waitForFinished(20000));
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();

    // The handler is registered in this folder, so the settings of the user running the tests are
    // left alone.
    QTemporaryDir home;
    QDir(home.path()).mkpath(QStringLiteral("data/applications"));
    QDir(home.path()).mkpath(QStringLiteral("config"));
    ASSERT_TRUE(QFile::copy(entry, home.filePath(QStringLiteral("data/applications/com.varnok.Zemlograf.desktop"))));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    // Replaces the system's data folders as well, so that an installed copy of the entry cannot
    // provide the answer.
    environment.insert(QStringLiteral("XDG_DATA_DIRS"), home.filePath(QStringLiteral("data")));
    // xdg-mime chooses its method by the desktop it detects. Without these two variables it does
    // not follow the session the test happens to run in.
    environment.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
    environment.remove(QStringLiteral("DE"));
    auto run = [&](const QStringList &arguments) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral("xdg-mime"), arguments);
        EXPECT_TRUE(process.waitForFinished(20000));
        // The tool ends its output with a line break, which would spoil the comparison below.
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    };
    // Registers the entry for the scheme. The output is not looked at here; the query that follows
    // shows whether it worked.
    run({QStringLiteral("default"), QStringLiteral("com.varnok.Zemlograf.desktop"), QStringLiteral("x-scheme-handler/vkzm")});
    EXPECT_EQ(run({QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/vkzm")}),
              QStringLiteral("com.varnok.Zemlograf.desktop"));
}
