// Updates, news and the newsletter from the application's side: the updater's set-up from the
// deployment values, the exact request headers, failure alerts only for checks the user started,
// the Help menu items, the newsletter address and when the newsletter is offered.
#include "FakeHttpServer.h"
#include "TestSigning.h"
#include "ZMSheetTestSupport.h"

#include "app/ZMApplicationDelegate.h"
#include "app/ZMDeployment.h"
#include "app/ZMDocumentController.h"
#include "app/ZMGeneralPreferencesViewController.h"
#include "platform/UserDefaults.h"
#include "ui/ZMUserDefaults.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Stands in for the browser. QDesktopServices calls the slot by its name, "open", so it must stay
// an invokable slot taking a QUrl, and Q_OBJECT in a .cpp is why the moc file is included at the
// end.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls << url; }
};

// Answers alerts with this object name (each runs its own modal loop) with `answer`.
struct AlertAnswer
{
    // A copy of what the alert showed, since the alert itself may be gone by the time the test
    // looks.
    struct Seen
    {
        QString text;
        QString informativeText;
        QStringList buttons;
        QMessageBox::Icon icon;
    };
    QList<Seen> seen;

    // Polls every 10 ms. The timer also fires inside an alert's own modal loop, so this must exist
    // before the call that opens the alert; otherwise that call would block with nobody to press a
    // button.
    AlertAnswer(const QString &objectName, const QString &answer)
    {
        m_timer = new QTimer(qApp);
        m_timer->setInterval(10);
        // The lambda holds `this`, so the object must stay where it was made. With the timer as
        // context, the connection ends when the destructor deletes the timer.
        QObject::connect(m_timer, &QTimer::timeout, m_timer, [this, objectName, answer] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                auto *alert = qobject_cast<QMessageBox *>(widget);
                // The visibility check keeps an alert that was answered but not yet destroyed from
                // being counted again on the next tick.
                if (!alert || !alert->isVisible() || alert->objectName() != objectName)
                    continue;
                Seen s{alert->text(), alert->informativeText(), {}, alert->icon()};
                for (QAbstractButton *button : alert->buttons())
                    s.buttons << button->text();
                // Recorded before the click, because the click ends the alert.
                seen << s;
                for (QAbstractButton *button : alert->buttons())
                    if (button->text() == answer)
                        button->click();
            }
        });
        m_timer->start();
    }
    ~AlertAnswer() { delete m_timer; }
    QTimer *m_timer;
};

class UpdatesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Made before the delegate, which is given the bare pointer. Each test has its own file in
        // a fresh directory, so no prompt recorded by one test gates another.
        defaults = std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("defaults.plist")));
        delegate = std::make_unique<ZMApplicationDelegate>(&documents, defaults.get());
        // The run state and the newsletter flag are static and outlast the fixture, so they are
        // cleared both here and in TearDown.
        ZMUserDefaults::resetRunStateForTesting();
        ZMApplicationDelegate::resetNewsletterRunFlagForTesting();
        // Every https address opened through QDesktopServices now lands in `recorder`. The handler
        // is process-wide and must be removed before `recorder` is destroyed, which TearDown does.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
    }
    void TearDown() override
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        ZMDeployment::restoreForTesting();
        ZMUserDefaults::resetRunStateForTesting();
        ZMApplicationDelegate::resetNewsletterRunFlagForTesting();
    }

    // Members are destroyed from the bottom up: the delegate goes before the defaults and the
    // documents it points to, and the directory with the defaults file goes last.
    QTemporaryDir dir;
    ZMDocumentController documents;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<ZMApplicationDelegate> delegate;
    UrlRecorder recorder;
};

TEST(UpdateHeaders, AcceptLanguageIsTheFirstUserLanguageWeShip)
{
    // The user's order decides, not the shipped order: in the first row "de-DE" comes first and
    // matches "de" although "en" is shipped first. In the third, "fr-FR" matches nothing, so "de"
    // gives "DE". With no match or no user language the answer is "EN".
    const struct
    {
        QStringList user;
        QStringList shipped;
        const char *expected;
    } cases[] = {
        {{"de-DE", "en-US"}, {"en", "de"}, "DE"}, // with a German translation
        {{"de-DE", "en-US"}, {"en"}, "EN"},
        {{"fr-FR", "de"}, {"en", "de"}, "DE"},
        {{"fr-FR"}, {"en"}, "EN"},
        {{}, {"en"}, "EN"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ZMApplicationDelegate::acceptLanguage(c.user, c.shipped), QString::fromLatin1(c.expected)) << c.user.join(',').toStdString();
}

TEST_F(UpdatesTest, WithoutDeploymentValuesTheItemsAreOffAndNothingIsAsked)
{
    delegate->loadUpdater();
    RNUpdater *updater = delegate->updater();
    ASSERT_TRUE(updater);
    delegate->loadUpdater();
    EXPECT_EQ(delegate->updater(), updater); // made once
    for (const char *action : {"checkForUpdates", "checkForNews", "signUpForNews"}) {
        QAction item;
        // The delegate tells items apart by this property, so a bare QAction without a menu is
        // enough.
        item.setProperty("action", QByteArray(action));
        EXPECT_FALSE(delegate->validateMenuItem(&item)) << action;
    }
    delegate->signUpForNews();
    EXPECT_TRUE(recorder.urls.isEmpty());
    // 1000 is far beyond the run time at which the offer is made (301 suffices in the newsletter
    // test), so only the missing set-up can hold it back. No AlertAnswer is waiting here: an alert
    // would block the test.
    delegate->promptNewsletter(1000);
    EXPECT_FALSE(defaults->boolForKey(ZMApplicationDelegate::NewsletterPromptedKey));
}

TEST_F(UpdatesTest, TheUpdaterAsksTheHostWithTheExactHeaders)
{
    QTemporaryDir keys;
    const testsigning::Ed25519Key key = testsigning::makeEd25519Key(keys.path(), QStringLiteral("update"));
    QSslCertificate certificate;
    QSslKey tlsKey;
    ASSERT_TRUE(key.isValid() && testsigning::makeTlsCertificate(keys.path(), &certificate, &tlsKey));
    // The server's certificate is made on the spot, so this process has to trust it for as long as
    // requests run.
    testsigning::TrustInThisProcess trust(certificate);
    FakeHttpServer server;
    ASSERT_TRUE(server.listenTls(certificate, tlsKey));
    // Version 0.1 lies below the 1.0 set further down, so the check succeeds and ends in the
    // up-to-date alert, not in an offer.
    const QByteArray feed = R"({"releases":[{"version":"0.1","notes":"old"}]})";
    server.setReplyForPath("/zemlograf/updates/cast.php", FakeHttpServer::Reply::text(feed));
    // The signature covers the exact bytes of `feed` and is served in base64 under the feed's path
    // plus ".sig". Any change to the feed has to be made before this line.
    server.setReplyForPath("/zemlograf/updates/cast.php.sig", FakeHttpServer::Reply::text(testsigning::sign(key, feed).toBase64()));
    // Both values must be in place before loadUpdater, which sets the updater up from them.
    ZMDeployment::setValueForTesting(ZMDeployment::UpdateHost, server.baseUrl().toString());
    ZMDeployment::setValueForTesting(ZMDeployment::UpdatePublicKey, key.publicKeyBase64);

    delegate->loadUpdater();
    RNUpdater *updater = delegate->updater();
    updater->setCurrentVersion(QStringLiteral("1.0")); // the test program has no version of its own
    EXPECT_EQ(updater->feedURL(), server.baseUrl().resolved(QUrl(QStringLiteral("/zemlograf/updates/cast.php"))));
    EXPECT_EQ(updater->versionHistoryURL().path(), QStringLiteral("/zemlograf/releases/archives7.html"));
    EXPECT_EQ(updater->newsFeedURL().path(), QStringLiteral("/zemlograf/updates/news7.xml"));
    EXPECT_TRUE(updater->disableInPlaceDowngrades());
    for (const char *action : {"checkForUpdates", "checkForNews", "signUpForNews"}) {
        QAction item;
        item.setProperty("action", QByteArray(action));
        EXPECT_TRUE(delegate->validateMenuItem(&item)) << action;
    }

    AlertAnswer upToDate(QStringLiteral("upToDateAlert"), QStringLiteral("OK"));
    // Connected before the check starts. wait() only notices a signal emitted after it begins, so
    // the check has to finish from the event loop and not within checkForUpdates.
    QSignalSpy finished(updater, &RNUpdater::updateCheckFinished);
    delegate->checkForUpdates();
    ASSERT_TRUE(finished.wait(15000));
    EXPECT_TRUE(finished.first().first().toBool());
    // One request for the feed and one for its signature.
    ASSERT_EQ(server.requestCount(), 2);
    const FakeHttpServer::Request request = server.requests().first();
    EXPECT_EQ(request.header("varnok-uuid"), delegate->updateUUID().toUtf8());
    EXPECT_EQ(request.header("accept-language"), QByteArray("EN"));
    EXPECT_EQ(request.header("x-app-name"), QByteArray("Zemlograf"));
    EXPECT_EQ(request.header("x-app-version"), QCoreApplication::applicationVersion().toUtf8());
    // The day is padded with a space, not a zero: "Aug  4 2026" matches and "Aug 04 2026" does
    // not.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4}$")).match(QString::fromLatin1(request.header("x-app-date"))).hasMatch())
        << request.header("x-app-date").constData();
    EXPECT_EQ(request.header("x-app-date"), ZMApplicationDelegate::buildDate().toLatin1());
    EXPECT_FALSE(updater->offeredRelease().has_value()); // 0.1 is older
    // The alert may come up after the finished signal, so it is waited for. This also lets it be
    // answered while `upToDate` still exists.
    EXPECT_TRUE(zmsheettest::waitFor([&] { return !upToDate.seen.isEmpty(); }));

    // The news feed's requests carry the same headers.
    RNNewsFeedParameters parameters;
    delegate->newsFeedParametersForUpdater(updater, &parameters);
    EXPECT_EQ(parameters.httpHeaders(), delegate->httpHeadersForUpdaterRequests());
}

TEST_F(UpdatesTest, FailureAlertsOnlyForChecksTheUserStarted)
{
    AlertAnswer updateAlert(QStringLiteral("updateCheckFailedAlert"), QStringLiteral("OK"));
    AlertAnswer newsAlert(QStringLiteral("newsCheckFailedAlert"), QStringLiteral("OK"));
    const Error withSuggestion(RNUpdater::ErrorDomain, RNUpdater::DownloadFailed, QStringLiteral("The update information could not be downloaded."),
                               QStringLiteral("Please check your internet connection."));
    const Error plain(RNUpdater::ErrorDomain, RNUpdater::SignatureInvalid, QStringLiteral("Not signed by the maker."));

    // The updater argument is null throughout: the handlers have to manage with the error and the
    // flag that says whether the user asked.
    delegate->updaterDidFailWithError(nullptr, withSuggestion, false);
    delegate->updaterDidFailNewsCheckWithError(nullptr, plain, false);
    // Time for about fifteen polls, so an alert shown late from the event loop would still be
    // caught.
    QTest::qWait(150);
    EXPECT_TRUE(updateAlert.seen.isEmpty());
    EXPECT_TRUE(newsAlert.seen.isEmpty());

    delegate->updaterDidFailWithError(nullptr, withSuggestion, true);
    ASSERT_TRUE(zmsheettest::waitFor([&] { return updateAlert.seen.size() == 1; }));
    EXPECT_EQ(updateAlert.seen.first().text, QStringLiteral("Update Check Failed"));
    // Description and suggestion are joined by a blank line. The plain error below has no
    // suggestion and must leave no trailing blank line.
    EXPECT_EQ(updateAlert.seen.first().informativeText,
              QStringLiteral("The update information could not be downloaded.\n\nPlease check your internet connection."));
    EXPECT_EQ(updateAlert.seen.first().icon, QMessageBox::Warning);
    EXPECT_EQ(updateAlert.seen.first().buttons, QStringList{"OK"});
    delegate->updaterDidFailWithError(nullptr, plain, true);
    // `seen` is never cleared, so the second alert makes two entries and is read with last().
    ASSERT_TRUE(zmsheettest::waitFor([&] { return updateAlert.seen.size() == 2; }));
    EXPECT_EQ(updateAlert.seen.last().informativeText, QStringLiteral("Not signed by the maker."));

    // The error that does carry a suggestion is used on purpose: only then does its absence from
    // the text show that the news alert leaves it out.
    delegate->updaterDidFailNewsCheckWithError(nullptr, withSuggestion, true);
    ASSERT_TRUE(zmsheettest::waitFor([&] { return newsAlert.seen.size() == 1; }));
    EXPECT_EQ(newsAlert.seen.first().text, QStringLiteral("News Check Failed"));
    EXPECT_EQ(newsAlert.seen.first().informativeText, QStringLiteral("The update information could not be downloaded.")); // no suggestion
}

TEST_F(UpdatesTest, TheNewsletterAddressAndWhenItIsOffered)
{
    // Only the host is set: signing up and the offer need no update key.
    ZMDeployment::setValueForTesting(ZMDeployment::UpdateHost, QStringLiteral("https://updates.example"));
    delegate->signUpForNews();
    ASSERT_EQ(recorder.urls.size(), 1);
    EXPECT_EQ(recorder.urls.first().toString(QUrl::FullyEncoded), QStringLiteral("https://updates.example/newsletter/?referrer=Zemlograf"));
    recorder.urls.clear();

    // The time is passed in, so the once-a-day rule is tested without depending on the clock.
    const QDateTime day1 = QDateTime(QDate(2026, 8, 4), QTime(10, 0));
    AlertAnswer later(QStringLiteral("newsletterAlert"), QStringLiteral("Later"));
    delegate->promptNewsletter(299, day1);
    QTest::qWait(50);
    EXPECT_TRUE(later.seen.isEmpty()); // too early in the run; a later project may still offer it
    delegate->promptNewsletter(301, day1);
    // No waiting is needed: promptNewsletter returns only after its alert has been answered.
    ASSERT_EQ(later.seen.size(), 1);
    EXPECT_EQ(later.seen.first().text, QStringLiteral("Sign up for News from Varnok Software"));
    EXPECT_EQ(later.seen.first().informativeText,
              QStringLiteral("We hope you enjoy using Zemlograf. Don't forget to sign up for our low traffic newsletter to receive news about "
                             "applications, tips & tricks, and special offers."));
    EXPECT_EQ(later.seen.first().buttons, (QStringList{"OK", "Later", "No, Thanks"}));
    // "Later" records that the offer was made but does not suppress further ones.
    EXPECT_TRUE(defaults->boolForKey(ZMApplicationDelegate::NewsletterPromptedKey));
    EXPECT_FALSE(defaults->boolForKey(ZMApplicationDelegate::NewsletterSuppressedKey));
    EXPECT_TRUE(recorder.urls.isEmpty());

    // Once a run, and once a day: a new run the same day is still gated.
    delegate->promptNewsletter(400, day1);
    // The call above is stopped by the run flag. Clearing the run state imitates a restart, so the
    // next call, at 11:00 on the same date, can only be stopped by the day kept in the defaults.
    ZMApplicationDelegate::resetNewsletterRunFlagForTesting();
    ZMUserDefaults::resetRunStateForTesting();
    delegate->promptNewsletter(400, day1.addSecs(3600));
    QTest::qWait(50);
    EXPECT_EQ(later.seen.size(), 1);
    // `later` lives to the end of the test and watches the same object name; left running, it
    // could press "Later" before the next watchers press their own button.
    later.m_timer->stop();

    // The next day "OK" opens the sign-up page.
    ZMApplicationDelegate::resetNewsletterRunFlagForTesting();
    ZMUserDefaults::resetRunStateForTesting();
    {
        // The inner scope ends this watcher before the next one with a different answer is made.
        AlertAnswer ok(QStringLiteral("newsletterAlert"), QStringLiteral("OK"));
        delegate->promptNewsletter(400, day1.addDays(1));
        EXPECT_EQ(ok.seen.size(), 1);
    }
    ASSERT_EQ(recorder.urls.size(), 1);
    EXPECT_EQ(recorder.urls.first().path(), QStringLiteral("/newsletter/"));

    // "No, Thanks" ends it for good.
    ZMApplicationDelegate::resetNewsletterRunFlagForTesting();
    ZMUserDefaults::resetRunStateForTesting();
    {
        AlertAnswer no(QStringLiteral("newsletterAlert"), QStringLiteral("No, Thanks"));
        delegate->promptNewsletter(400, day1.addDays(2));
        EXPECT_EQ(no.seen.size(), 1);
    }
    EXPECT_TRUE(defaults->boolForKey(ZMApplicationDelegate::NewsletterSuppressedKey));
    ZMApplicationDelegate::resetNewsletterRunFlagForTesting();
    ZMUserDefaults::resetRunStateForTesting();
    AlertAnswer never(QStringLiteral("newsletterAlert"), QStringLiteral("Later"));
    // Three days after the last offer and with the run state cleared, neither the day nor the run
    // can hold the alert back, which leaves the suppression. Should it appear anyway, `never`
    // closes it and the test fails without hanging.
    delegate->promptNewsletter(400, day1.addDays(5));
    QTest::qWait(50);
    EXPECT_TRUE(never.seen.isEmpty());
}

TEST_F(UpdatesTest, GeneralPaneOffersOnlyWhatThisCopyCanDo)
{
    // The second row has a host but no key, and the update box stays off: a host alone is not
    // enough. The third row adds the key and the crash address, and both boxes come on.
    const struct
    {
        const char *host;
        const char *key;
        const char *crashAddress;
        bool updates;
        bool crashReports;
    } cases[] = {
        {"", "", "", false, false},
        {"https://updates.example", "", "", false, false},
        {"https://updates.example", "MCowBQYDK2VwAyEAu8cQPDJ5bB2s3t9UM2Q0u5ZPfDR0Ag==", "https://crash.example/report", true, true},
    };
    for (const auto &c : cases) {
        // All three values are set on each pass, so nothing carries over from the row before.
        ZMDeployment::setValueForTesting(ZMDeployment::UpdateHost, QString::fromLatin1(c.host));
        ZMDeployment::setValueForTesting(ZMDeployment::UpdatePublicKey, QString::fromLatin1(c.key));
        ZMDeployment::setValueForTesting(ZMDeployment::CrashReportAddress, QString::fromLatin1(c.crashAddress));
        // Built anew after the values are set, so its boxes reflect this row.
        ZMGeneralPreferencesViewController pane;
        EXPECT_EQ(pane.checkBoxForKey(ZMGeneralPreferencesViewController::AutomaticallyChecksForUpdatesKey)->isEnabled(), c.updates) << c.host;
        EXPECT_EQ(pane.checkBoxForKey(ZMGeneralPreferencesViewController::SendCrashReportsKey)->isEnabled(), c.crashReports) << c.crashAddress;
        // Stays enabled in each row, which shows that single boxes are switched off and not the
        // whole pane.
        EXPECT_TRUE(pane.checkBoxForKey(ZMGeneralPreferencesViewController::ShowHelpOnLaunchKey)->isEnabled());
    }
}

} // namespace

#include "ZMUpdatesTest.moc"
