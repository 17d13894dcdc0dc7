// The crash client: what a report sends and leaves out, which files of earlier runs it sends or
// leaves alone, that a refused report stays for a later start, and hang reports.
#include "FakeHttpServer.h"
#include "TestSupport.h"

#include "platform/VKCrashClient.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <thread>

namespace {

// One run's id: it is the report's file name without the suffix and also stands in the "event"
// line inside the file.
const QByteArray EventA = "0123456789abcdef0123456789abcdef";

// Clients built one after another on the same folder stand for successive runs of the program. The
// callback writes into the fixture's lists, so a client must not outlive the fixture; the tests
// keep theirs as locals.
class CrashClientTest : public ::testing::Test
{
protected:
    // Has to succeed before options() is called, since the report address is built from the
    // server's own.
    void SetUp() override { ASSERT_TRUE(server.listen()); }

    VKCrashClient::Options options()
    {
        VKCrashClient::Options result;
        result.projectAddress = server.baseUrl().resolved(QUrl(QStringLiteral("/crash")));
        result.release = QStringLiteral("Zemlograf@1.0");
        result.reportFolder = folder.path();
        // The test process keeps its own handlers.
        result.crashHandler = false;
        result.lastRunCallback = [this](VKCrashClient::LastRunStatus status, const QString &eventId) {
            statuses << status;
            eventIds << eventId;
        };
        return result;
    }
    void writeReport(const QString &name, const QByteArray &text)
    {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    // A set, because the order of the names does not matter: the tests compare the whole content
    // of the folder, so a file too many fails as well as one missing.
    QSet<QString> reportFiles() const
    {
        const QStringList names = QDir(folder.path()).entryList(QDir::Files);
        return QSet<QString>(names.begin(), names.end());
    }

    FakeHttpServer server;
    QTemporaryDir folder;
    QList<VKCrashClient::LastRunStatus> statuses;
    QStringList eventIds;
};

TEST(CrashClient, PersonalDataLeavesTheText)
{
    // The home folder is replaced only where its last component ends, and the user name only where
    // it is a whole path component. Of the token, just the value goes; the words after it stay
    // readable.
    const struct
    {
        const char *text;
        const char *expected;
    } cases[] = {
        {"/home/alice/bin/zemlograf(+0x12) [0x55]", "~/bin/zemlograf(+0x12) [0x55]"},
        {"/home/alice", "~"},
        {"/home/alicex/bin", "/home/alicex/bin"},        // another user's folder
        {"/tmp/alice/zm (deleted)", "/tmp/<user>/zm (deleted)"}, // the name as a path component
        {"malice in /opt/zm", "malice in /opt/zm"},      // the name inside a word stays
        {"GET https://h/?access_token=tok123 failed", "GET https://h/?access_token=<redacted> failed"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(VKCrashClient::withoutPersonalData(QString::fromUtf8(c.text), QStringLiteral("/home/alice"), QStringLiteral("alice")),
                  QString::fromUtf8(c.expected))
            << c.text;
}

TEST(CrashClient, ReportJsonNamesTheSignalAndCarriesNoPersonalData)
{
    const QByteArray home = QDir::homePath().toUtf8();
    // The layout of a report: lines of a key and its value, then "stack", after which each line is
    // one frame. The real home folder is used, since reportJson is given none and must find it out
    // itself.
    const QByteArray text = "event " + EventA + "\nrelease Zemlograf@1.0\nenvironment production\nstarted 1780000000\nsignal 11\ntime 1780000100\nstack\n"
                            + home + "/zm/zemlograf(+0x1234)[0x5555]\n/lib/x86_64-linux-gnu/libc.so.6(+0x3c050)[0x7f00]\n";
    const QJsonObject event = QJsonDocument::fromJson(VKCrashClient::reportJson(text, QStringLiteral("production"))).object();
    EXPECT_EQ(event["event_id"].toString(), QString::fromLatin1(EventA));
    EXPECT_EQ(event["level"].toString(), QStringLiteral("fatal"));
    EXPECT_EQ(event["environment"].toString(), QStringLiteral("production"));
    EXPECT_EQ(event["release"].toString(), QStringLiteral("Zemlograf@1.0"));
    // Taken from the "time" line; the "started" line is 100 seconds earlier and would have given
    // 20:26:40.
    EXPECT_EQ(event["timestamp"].toString(), QStringLiteral("2026-05-28T20:28:20Z"));
    EXPECT_EQ(event["exception"].toObject()["type"].toString(), QStringLiteral("SIGSEGV"));
    const QJsonArray stack = event["stacktrace"].toArray();
    ASSERT_EQ(stack.size(), 2);
    EXPECT_EQ(stack.at(0).toString(), QStringLiteral("~/zm/zemlograf(+0x1234)[0x5555]"));
    const QByteArray json = VKCrashClient::reportJson(text, QStringLiteral("production"));
    EXPECT_FALSE(json.contains(home));
    // Looks for the bare word, so a "user" field at any depth of the event would fail the test.
    EXPECT_FALSE(json.contains("user")) << json.constData();
    EXPECT_FALSE(json.contains("server_name"));

    // An uncaught exception: its message, then the abort.
    const QJsonObject thrown = QJsonDocument::fromJson(VKCrashClient::reportJson("event " + EventA + "\nexception bad thing\nsignal 6\nstack\n", {})).object();
    EXPECT_EQ(thrown["exception"].toObject()["type"].toString(), QStringLiteral("SIGABRT"));
    EXPECT_EQ(thrown["exception"].toObject()["value"].toString(), QStringLiteral("bad thing"));
}

TEST_F(CrashClientTest, EarlierCrashIsSentOnceAndHandedOverOnce)
{
    writeReport(QString::fromLatin1(EventA) + ".crash", "event " + EventA + "\nrelease Zemlograf@1.0\nsignal 11\nstack\nframe\n");
    // There is no "signal" line, so this run left its file behind without having recorded a crash.
    writeReport("fedcba9876543210fedcba9876543210.crash", "event fedcba9876543210fedcba9876543210\nrelease Zemlograf@1.0\nstarted 1\n"); // no crash
    writeReport("notes.txt", "not ours");
    server.setDefaultReply(FakeHttpServer::Reply::json("{}", 500)); // refused at first
    {
        VKCrashClient client;
        // Created before the start, so the signal cannot slip past between starting and waiting.
        QSignalSpy sent(&client, &VKCrashClient::pendingReportsSent);
        ASSERT_TRUE(client.start(options()));
        EXPECT_FALSE(client.start(options())); // once
        ASSERT_TRUE(sent.wait(zmtest::kEventWaitMs));
        // Nothing was accepted and one report is left over; after the retry further down the first
        // number becomes 1.
        EXPECT_EQ(sent.first().value(0).toInt(), 0);
        EXPECT_EQ(sent.first().value(1).toInt(), 1);
        EXPECT_EQ(statuses, QList<VKCrashClient::LastRunStatus>{VKCrashClient::LastRunCrashed});
        EXPECT_EQ(eventIds, QStringList{QString::fromLatin1(EventA)});
        // The run without a crash is gone; this run has its own file, locked.
        EXPECT_EQ(reportFiles(), (QSet<QString>{QString::fromLatin1(EventA) + ".crash-seen", client.currentEventId() + ".crash", "notes.txt"}));
        // One request for two old files: the run without a crash is removed without being sent.
        ASSERT_EQ(server.requestCount(), 1);
        EXPECT_EQ(server.lastRequest().target, QByteArray("/crash"));
        EXPECT_EQ(server.lastRequest().header("Content-Type"), QByteArray("application/json"));
    }
    // A run that ended normally leaves no file; the refused report goes at the next start, and
    // its crash is not handed over again.
    EXPECT_EQ(reportFiles(), (QSet<QString>{QString::fromLatin1(EventA) + ".crash-seen", "notes.txt"}));
    server.setDefaultReply(FakeHttpServer::Reply::json("{}"));
    statuses.clear();
    VKCrashClient client;
    QSignalSpy sent(&client, &VKCrashClient::pendingReportsSent);
    ASSERT_TRUE(client.start(options()));
    ASSERT_TRUE(sent.wait(zmtest::kEventWaitMs));
    EXPECT_EQ(sent.first().value(0).toInt(), 1);
    // The waiting ".crash-seen" report does not count as a crash of the last run, which ended
    // normally.
    EXPECT_EQ(statuses, QList<VKCrashClient::LastRunStatus>{VKCrashClient::LastRunDidNotCrash});
    // Once the server has accepted it, the report is deleted.
    EXPECT_EQ(reportFiles(), (QSet<QString>{client.currentEventId() + ".crash", "notes.txt"}));
    const QJsonObject event = QJsonDocument::fromJson(server.lastRequest().body).object();
    EXPECT_EQ(event["event_id"].toString(), QString::fromLatin1(EventA));
}

TEST_F(CrashClientTest, ARunningCopysFileIsLeftAlone)
{
    VKCrashClient running;
    ASSERT_TRUE(running.start(options()));
    const QString runningFile = running.currentEventId() + ".crash";
    // Both clients live in one process, so the lock on the report file has to hold between two
    // objects as well as between two programs.
    VKCrashClient second;
    ASSERT_TRUE(second.start(options()));
    // Runs the event loop for a moment, so a report sent by mistake would have the chance to reach
    // the server before the count is checked.
    QTest::qWait(50);
    EXPECT_TRUE(reportFiles().contains(runningFile));
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(CrashClientTest, NoUsableAddressNoStart)
{
    // In turn: empty, plain http to another machine, a scheme that is not HTTP, and text without
    // any scheme.
    for (const char *address : {"", "http://example.com/crash", "ftp://127.0.0.1/crash", "not a url"}) {
        VKCrashClient client;
        VKCrashClient::Options o = options();
        o.projectAddress = QUrl(QString::fromLatin1(address));
        EXPECT_FALSE(client.start(o)) << address;
    }
    // The address is checked before the run's own file is made, so a refused start leaves nothing
    // behind.
    EXPECT_TRUE(reportFiles().isEmpty());
}

TEST_F(CrashClientTest, AHangIsReportedOnceAndSentAtTheNextStart)
{
    {
        VKCrashClient client;
        VKCrashClient::Options o = options();
        o.appHangTracking = true;
        o.appHangTimeoutMs = 500;
        ASSERT_TRUE(client.start(o));
        // Lets the main thread answer for a while first, so that the silence below is what starts
        // the hang.
        QTest::qWait(100);
        // The main thread answers nothing until the hang is on the disk, and for a while longer:
        // one hang, one report.
        const auto hangFiles = [&] { return QDir(folder.path()).entryList({QStringLiteral("*.hang")}, QDir::Files); };
        // This loop is the hang itself: it sleeps without running the event loop. The time limit
        // ends it if no report appears.
        QElapsedTimer silent;
        silent.start();
        while (hangFiles().isEmpty() && silent.elapsed() < zmtest::kEventWaitMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Another 1000 ms of silence, twice the timeout of 500, in which a second report for the
        // same hang would show up.
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * o.appHangTimeoutMs));
        // The event loop runs again, so the hang is over before the client is destroyed.
        QTest::qWait(100);
    }
    const QStringList hangs = QDir(folder.path()).entryList({QStringLiteral("*.hang")}, QDir::Files);
    ASSERT_EQ(hangs.size(), 1);
    // The first client has already called back into the same list.
    statuses.clear();
    VKCrashClient client;
    QSignalSpy sent(&client, &VKCrashClient::pendingReportsSent);
    ASSERT_TRUE(client.start(options()));
    ASSERT_TRUE(sent.wait(zmtest::kEventWaitMs));
    const QJsonObject event = QJsonDocument::fromJson(server.lastRequest().body).object();
    // A hang ranks below a crash, whose level is "fatal".
    EXPECT_EQ(event["level"].toString(), QStringLiteral("error"));
    EXPECT_EQ(event["exception"].toObject()["type"].toString(), QStringLiteral("App Hanging"));
    EXPECT_EQ(statuses, QList<VKCrashClient::LastRunStatus>{VKCrashClient::LastRunDidNotCrash}); // a hang is no crash
}

} // namespace
