// Crash reporting with consent: when the question is asked and what each answer does, a real crash
// of a child process reported at the next start with the crash form offered at most once a day,
// the words sent from that form reaching the crash service, and nothing at all without consent.
#include "FakeHttpServer.h"
#include "ZMSheetTestSupport.h"

#include "app/VKCrashReportingCoordinator.h"
#include "app/VKFeedbackClient.h"
#include "app/ZMApplicationDelegate.h"
#include "app/ZMDeployment.h"
#include "app/ZMDocumentController.h"
#include "platform/UserDefaults.h"
#include "platform/VKCrashClient.h"
#include "ui/ZMUserDefaults.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include <sys/resource.h>

namespace {

// Runs in a child process started by the tests below: crash reporting on, then a crash.
TEST(CrashReportingChild, CrashesWhenAsked)
{
    // The folder doubles as the switch: in an ordinary run of all tests the variable is unset and
    // the test skips itself instead of bringing the run down.
    const QString folder = qEnvironmentVariable("ZM_CRASH_CHILD_FOLDER");
    if (folder.isEmpty())
        GTEST_SKIP() << "runs only as the crashing child";
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore); // the test machine keeps no core of it
    VKCrashClient::Options options;
    // Not the parent's fake server, so that the requests counted there come from the parent's own
    // client. What the child leaves behind for the next start is the report in the folder.
    options.projectAddress = QUrl(QStringLiteral("http://127.0.0.1:9/crash"));
    options.reportFolder = folder;
    // Never deleted, so that no destructor can end the reporting before the crash.
    auto *client = new VKCrashClient;
    ASSERT_TRUE(client->start(options));
    if (qEnvironmentVariable("ZM_CRASH_CHILD_KIND") == QLatin1String("throw")) {
        // Thrown in a thread of its own because the test framework may catch what a test body
        // throws. An exception that leaves a thread's function ends in std::terminate and abort,
        // hence the SIGABRT the parent expects.
        std::thread([] { throw std::runtime_error("the child gave up"); }).join();
    } else {
        // Volatile, so that the compiler doesn't drop a write whose result nobody reads. Writing
        // to address zero raises SIGSEGV.
        volatile int *nowhere = nullptr;
        *nowhere = 1;
    }
    // Reached only if the crash didn't happen. The child then exits normally with a failure, and
    // runCrashingChild returns false.
    FAIL() << "still running";
}

// Starts the crashing child; true when it ended by a signal.
bool runCrashingChild(const QString &folder, const QString &kind = QStringLiteral("segv"))
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ZM_CRASH_CHILD_FOLDER"), folder);
    environment.insert(QStringLiteral("ZM_CRASH_CHILD_KIND"), kind);
    child.setProcessEnvironment(environment);
    // The child is this same test program, with a filter that leaves just the crashing test to
    // run.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=CrashReportingChild.CrashesWhenAsked")});
    // False after 30 seconds, and also when the child couldn't be started at all.
    if (!child.waitForFinished(30000))
        return false;
    // A skipped or failed test in the child is a normal exit, whatever its code. Only an end by a
    // signal counts as a crash here.
    return child.exitStatus() == QProcess::CrashExit;
}

// Answers the consent question (it runs its own modal loop) with the button titled `answer`.
struct ConsentAnswer
{
    QString text;
    QString informativeText;
    QStringList buttons;
    int asked = 0;

    // Must exist before the question comes up, since the code that asks is held in the alert's
    // loop until a button is clicked. The timer keeps firing inside that loop and looks for the
    // alert every 10 ms. If no button has the wanted title, the alert stays open and is counted
    // again at each tick.
    explicit ConsentAnswer(const QString &answer)
    {
        auto *timer = new QTimer(qApp);
        timer->setInterval(10);
        QObject::connect(timer, &QTimer::timeout, timer, [this, answer] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                auto *alert = qobject_cast<QMessageBox *>(widget);
                // Found by its object name, so that other message boxes are left alone. The
                // visibility test keeps an alert that was already answered from being counted
                // twice.
                if (!alert || !alert->isVisible() || alert->objectName() != QLatin1String("crashReportingConsentAlert"))
                    continue;
                ++asked;
                text = alert->text();
                informativeText = alert->informativeText();
                // Texts and titles are taken before the click, because the click closes the alert.
                // The list is emptied first so that it holds the latest question's buttons only.
                buttons.clear();
                for (QAbstractButton *button : alert->buttons())
                    buttons << button->text();
                for (QAbstractButton *button : alert->buttons())
                    if (button->text() == answer)
                        button->click();
            }
        });
        timer->start();
        m_timer = timer;
    }
    // The timer's function writes into this object, and the application would otherwise keep the
    // timer running after the object is gone.
    ~ConsentAnswer() { delete m_timer; }
    QTimer *m_timer;
};

class CrashReportingTest : public ::testing::Test
{
protected:
    // The server listens before its address is handed out. Crash reports and feedback get
    // different paths on it, which is how requestsTo tells them apart.
    void SetUp() override
    {
        ASSERT_TRUE(server.listen());
        ZMDeployment::setValueForTesting(ZMDeployment::CrashReportAddress, server.baseUrl().toString() + QStringLiteral("/crash"));
        ZMDeployment::setValueForTesting(ZMDeployment::FeedbackAddress, server.baseUrl().toString() + QStringLiteral("/feedback"));
        ZMDeployment::setValueForTesting(ZMDeployment::CrashSearchAddress, QStringLiteral("https://crashes.example/search"));
        // This folder is shared by the tests and lies outside the temporary one. A report left in
        // it would be sent at the next start and upset the counts.
        QDir(VKCrashClient::defaultReportFolder()).removeRecursively();
    }
    void TearDown() override
    {
        ZMDeployment::restoreForTesting();
        // The shared form lives as long as the process, so its window and the metadata of a crash
        // would otherwise carry over into the next test.
        VKFeedbackClient::shared()->window()->hide();
        VKFeedbackClient::shared()->setMetadata({});
        QDir(VKCrashClient::defaultReportFolder()).removeRecursively();
    }
    // One file per name, so that cases living side by side don't see each other's answers. Two
    // objects with the same name would share a file.
    std::unique_ptr<UserDefaults> makeDefaults(const QString &name)
    {
        return std::make_unique<UserDefaults>(dir.filePath(name + QStringLiteral(".plist")));
    }
    // Exact matches only, in the server's order, which lets the tests take first() for the crash
    // and last() for the words sent after it.
    QList<FakeHttpServer::Request> requestsTo(const QByteArray &path) const
    {
        QList<FakeHttpServer::Request> result;
        for (const FakeHttpServer::Request &request : server.requests())
            if (request.target == path)
                result << request;
        return result;
    }

    FakeHttpServer server;
    QTemporaryDir dir;
    ZMDocumentController documents;
};

TEST_F(CrashReportingTest, TheQuestionComesTwoSecondsAfterLaunchOnlyAfterADayOfUse)
{
    struct Case
    {
        const char *name;
        QVariant stored;
        qint64 days;
    };
    // Only the first case may ask: one day of use and no answer yet. The second has no day of use,
    // and the third has three days but a stored No.
    const Case cases[] = {{"asks", QVariant(), 1}, {"first-day", QVariant(), 0}, {"declined", false, 3}};
    std::vector<std::unique_ptr<UserDefaults>> defaults;
    // Declared after the settings so that the delegates, which point to them, are destroyed first.
    std::vector<std::unique_ptr<ZMApplicationDelegate>> delegates;
    for (const Case &c : cases) {
        defaults.push_back(makeDefaults(QString::fromLatin1(c.name)));
        // An invalid value leaves the key out altogether, which is not the same as a stored false:
        // that one is an answer.
        if (c.stored.isValid())
            defaults.back()->setValue(ZMApplicationDelegate::SendCrashReportsKey, c.stored);
        ZMUserDefaults::setDaysActivelyUsed(c.days, defaults.back().get());
        delegates.push_back(std::make_unique<ZMApplicationDelegate>(&documents, defaults.back().get()));
    }
    ConsentAnswer answer(QStringLiteral("Maybe Later"));
    QElapsedTimer sinceLaunch;
    sinceLaunch.start();
    // All three start together, so a single wait covers them.
    for (auto &delegate : delegates)
        delegate->initializeVigil();
    ASSERT_TRUE(zmsheettest::waitFor([&] { return answer.asked > 0; }));
    // Not before its delay (a coarse timer may fire up to 5 % early), however slow the machine.
    EXPECT_GE(sinceLaunch.elapsed(), ZMApplicationDelegate::CrashReportingConsentDelayMs * 95 / 100);
    // The other two delegates started right after the first, so a wrong question from one of them
    // would be due within this time and be counted.
    QTest::qWait(100);
    EXPECT_EQ(answer.asked, 1); // only the first case asks
    EXPECT_EQ(answer.text, QStringLiteral("Help us improve Zemlograf."));
    EXPECT_EQ(answer.informativeText, QStringLiteral("Allow Zemlograf to automatically upload anonymized reports should Zemlograf ever crash.\n\n"
                                                     "You may change this setting at any time in Zemlograf settings."));
    EXPECT_EQ(answer.buttons, (QStringList{"Yes", "Maybe Later", "No"}));
    EXPECT_FALSE(defaults[0]->contains(ZMApplicationDelegate::SendCrashReportsKey)); // Maybe Later stores nothing
    for (auto &delegate : delegates)
        EXPECT_EQ(delegate->vigilCoordinator(), nullptr);

    // Without the crash service's address no question at all: a Yes would promise nothing.
    ZMDeployment::setValueForTesting(ZMDeployment::CrashReportAddress, QString());
    // This delegate still has its day of use and no stored answer, so the missing address alone
    // can hold the question back.
    delegates[0]->initializeVigil();
    // Longer than the two-second delay even if a coarse timer fires 5 % late, at 2100 ms. A
    // shorter wait would pass without proving anything.
    QTest::qWait(2300);
    EXPECT_EQ(answer.asked, 1);
}

TEST_F(CrashReportingTest, YesStartsCrashReportingAtOnceNoEndsTheQuestion)
{
    for (const char *choice : {"Yes", "No"}) {
        auto defaults = makeDefaults(QString::fromLatin1(choice));
        // Declared ahead of the delegate that is given its pointer, so it is destroyed after it.
        VKCrashClient client;
        ZMApplicationDelegate delegate(&documents, defaults.get());
        delegate.setCrashClient(&client);
        ConsentAnswer answer(QString::fromLatin1(choice));
        // Asks directly, without the delay or the conditions of a launch, and returns once the
        // alert is answered, so the results can be checked on the next lines.
        delegate.promptForCrashReportingConsent();
        const bool yes = QByteArray(choice) == "Yes";
        EXPECT_EQ(answer.asked, 1);
        ASSERT_TRUE(defaults->contains(ZMApplicationDelegate::SendCrashReportsKey)) << choice;
        EXPECT_EQ(defaults->boolForKey(ZMApplicationDelegate::SendCrashReportsKey), yes);
        // Either answer is stored, but only Yes creates the coordinator and starts the client,
        // both already within the call above.
        EXPECT_EQ(delegate.vigilCoordinator() != nullptr, yes);
        EXPECT_EQ(client.isStarted(), yes);
        client.close();
    }
}

TEST_F(CrashReportingTest, ACrashIsReportedAtTheNextStartAndTheFormOfferedOnceADay)
{
    const QString folder = VKCrashClient::defaultReportFolder();
    // The child writes into the default folder, the one the client below looks through when it
    // starts.
    ASSERT_TRUE(runCrashingChild(folder));
    auto defaults = makeDefaults(QStringLiteral("agreed"));
    defaults->setValue(ZMApplicationDelegate::SendCrashReportsKey, true);
    VKFeedbackClient *form = VKFeedbackClient::shared();
    QString eventId;
    {
        // The block stands for one run of the application: client and delegate end with it. The
        // settings stay outside because the second run has to know when the form was last offered.
        VKCrashClient client;
        ZMApplicationDelegate delegate(&documents, defaults.get());
        delegate.setCrashClient(&client);
        delegate.initializeVigil();
        ASSERT_TRUE(delegate.vigilCoordinator() && delegate.vigilCoordinator()->isStarted());
        // Report and form may come in either order, so both are waited for together. The short
        // wait after it gives a report sent twice time to arrive.
        ASSERT_TRUE(zmsheettest::waitFor([&] { return form->window()->isVisible() && requestsTo("/crash").size() == 1; }));
        QTest::qWait(100);
        ASSERT_EQ(requestsTo("/crash").size(), 1);
        const QByteArray report = requestsTo("/crash").first().body;
        const QJsonObject event = QJsonDocument::fromJson(report).object();
        // The one id that ties everything together: the report, the form's metadata, the search
        // address and the user's words must all carry it.
        eventId = event["event_id"].toString();
        EXPECT_EQ(event["exception"].toObject()["type"].toString(), QStringLiteral("SIGSEGV"));
        EXPECT_EQ(event["environment"].toString(), QStringLiteral("production"));
        EXPECT_FALSE(event["stacktrace"].toArray().isEmpty());
        // Paths in the stack trace may not give away the home folder, nor, below, the user's name
        // as part of a path.
        EXPECT_FALSE(report.contains(QDir::homePath().toUtf8()));
        const QByteArray user = qgetenv("USER");
        // A name of one or two letters could turn up after a slash by chance, so it isn't checked.
        if (user.size() >= 3) {
            EXPECT_FALSE(report.contains("/" + user)) << report.constData();
        }

        EXPECT_EQ(form->window()->windowTitle(), QStringLiteral("Crash Report"));
        EXPECT_EQ(form->messageField()->toPlainText(), QStringLiteral("Zemlograf crashed when I tried following:\n"));
        EXPECT_EQ(form->metadata().value("vigilEventId").toString(), eventId);
        EXPECT_EQ(form->metadata().value("CrashReport").toString(), QStringLiteral("https://crashes.example/search?query=") + eventId);
        zmsheettest::saveScreenshot(form->window(), QStringLiteral("crash-report-form"));

        // What the user writes there reaches the crash service, linked to the crash.
        form->nameField()->setText(QStringLiteral("Maria Muster"));
        form->emailField()->setText(QStringLiteral("maria@example.org"));
        form->messageField()->appendPlainText(QStringLiteral("exporting to KML"));
        // Created before the click, so that even a signal sent at once is caught.
        QSignalSpy sent(form, &VKFeedbackClient::sendFinished);
        form->sendButton()->click();
        ASSERT_TRUE(sent.wait(zmtest::kEventWaitMs));
        // The signal doesn't say that the crash service has its copy, so this is waited for
        // separately. The first request is the crash itself, the second the words about it.
        ASSERT_TRUE(zmsheettest::waitFor([&] { return requestsTo("/crash").size() == 2; }));
        const QJsonObject feedback = QJsonDocument::fromJson(requestsTo("/crash").last().body).object();
        EXPECT_EQ(feedback["type"].toString(), QStringLiteral("user_feedback"));
        EXPECT_EQ(feedback["event_id"].toString(), eventId);
        EXPECT_EQ(feedback["name"].toString(), QStringLiteral("Maria Muster"));
        EXPECT_TRUE(feedback["comments"].toString().contains(QStringLiteral("exporting to KML")));

        // An ordinary support message goes to the feedback service only.
        delegate.openSupportAndFeedbackWindow();
        EXPECT_EQ(form->window()->windowTitle(), QStringLiteral("Support and Feedback"));
        form->messageField()->setPlainText(QStringLiteral("Just a question."));
        form->sendButton()->click();
        // Waits for a new signal: the one from the crash form is already in the spy and doesn't
        // satisfy this call.
        ASSERT_TRUE(sent.wait(zmtest::kEventWaitMs));
        QTest::qWait(100);
        // Still the crash and its feedback. A third request would mean that the form had kept the
        // link to the crash.
        EXPECT_EQ(requestsTo("/crash").size(), 2);
        client.close();
    }

    // Another crash within 24 hours: reported, no form.
    server.clear();
    // A different kind of crash, so that the checks below can't be met by the first one's report.
    // The server was cleared, so the count starts from zero again.
    ASSERT_TRUE(runCrashingChild(folder, QStringLiteral("throw")));
    VKCrashClient client;
    // A new delegate with the same settings, as after a restart: consent is still there, and so is
    // the time of the last form.
    ZMApplicationDelegate delegate(&documents, defaults.get());
    delegate.setCrashClient(&client);
    delegate.initializeVigil();
    ASSERT_TRUE(zmsheettest::waitFor([&] { return requestsTo("/crash").size() == 1; }));
    QTest::qWait(100);
    EXPECT_FALSE(form->window()->isVisible());
    const QJsonObject event = QJsonDocument::fromJson(requestsTo("/crash").first().body).object();
    EXPECT_EQ(event["exception"].toObject()["type"].toString(), QStringLiteral("SIGABRT"));
    // The text of the uncaught exception travels from the child through the report file to the
    // service.
    EXPECT_EQ(event["exception"].toObject()["value"].toString(), QStringLiteral("the child gave up"));
    client.close();
}

TEST_F(CrashReportingTest, WithoutConsentNothingIsWrittenOrSent)
{
    auto defaults = makeDefaults(QStringLiteral("declined"));
    defaults->setValue(ZMApplicationDelegate::SendCrashReportsKey, false);
    VKCrashClient client;
    ZMApplicationDelegate delegate(&documents, defaults.get());
    delegate.setCrashClient(&client);
    delegate.initializeVigil();
    // Gives a report sent by mistake time to reach the server before the counts are checked.
    QTest::qWait(50);
    EXPECT_EQ(delegate.vigilCoordinator(), nullptr);
    EXPECT_FALSE(client.isStarted());
    // SetUp removed the folder, so if it exists now, something was written without consent.
    EXPECT_FALSE(QDir(VKCrashClient::defaultReportFolder()).exists());
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(CrashReportingTest, TheCrashFormComesAtMostOnceIn24Hours)
{
    auto defaults = makeDefaults(QStringLiteral("form"));
    VKCrashClient client;
    VKCrashReportingCoordinator coordinator(&client, defaults.get());
    // A form of its own, not the shared one, so nothing from other tests is in it.
    VKFeedbackClient form;
    const QString eventId = QStringLiteral("0123456789abcdef0123456789abcdef");
    const QDateTime start = QDateTime::currentDateTime();
    const struct
    {
        qint64 secondsLater;
        // The steps build on each other. The form at 0 starts the 24 hours; an hour later is too
        // soon, and so is an hour earlier, as when the clock was set back. 86399 is one second
        // short and 86400 is enough. That offer starts a new day, so 86460, only 60 seconds after
        // it, is refused. A refusal must not move the start, or 86400 would fail after 86399.
        bool offered;
    } steps[] = {{0, true}, {3600, false}, {-3600, false}, {86399, false}, {86400, true}, {86400 + 60, false}};
    for (const auto &step : steps) {
        // The time is passed in, so a whole day is tested without waiting.
        EXPECT_EQ(coordinator.presentFeedbackForEventId(eventId, nullptr, &form, start.addSecs(step.secondsLater)), step.offered)
            << step.secondsLater;
        form.window()->hide();
    }
}

} // namespace
