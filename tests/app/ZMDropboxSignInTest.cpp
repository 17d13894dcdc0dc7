// Signing in to Dropbox through the program's own redirect: the link the browser is sent to, the
// answer the application takes back (PKCE, state), and the settings sheet that links and unlinks.

#include "DropboxTestFixture.h"
#include "EarthTestSupport.h"
#include "FakeHttpServer.h"
#include "TestSupport.h"
#include "tests/support/ZMSheetTestSupport.h"

#include "app/ZMApplicationDelegate.h"
#include "earth/ZMDropboxClient.h"
#include "earth/ZMDropboxOperations.h"
#include "earth/ZMEarthSheetMakers.h"
#include "earth/ZMGoogleEarthExportSheetViewController.h"
#include "earth/ZMImageKeyholeDropboxExportSheetViewController.h"
#include "earth/ZMImageKeyholeDropboxNameSheetController.h"
#include "platform/CredentialStore.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "ui/ZMNavigationSheetController.h"
#include "ui/ZMSheetErrorsController.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QFileInfo>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace dropboxtest;

// Both tests play the browser's part: they take the state out of a sign-in link, build the
// redirect from it and pass it to ZMApplicationDelegate::handleCloudRedirectURL, while the
// fixture's dropbox server answers the token request. The first follows each outcome through a
// notification and the server's request counter, the second through the link button and the OK
// state of the settings sheet. The link has to be made before its answer, because an answer counts
// only with the state of a pending link. Sign-in state lives in the fixture's client and the
// shared credential store, so each test brings it to a known point before linking.
TEST_F(DropboxTest, SignInUsesPKCEAndRefusesAnAnswerItDidNotAskFor)
{
    // The verifier and challenge of RFC 7636's example.
    EXPECT_EQ(ZMDropboxClient::codeChallenge(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
              QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
    // Start signed out, so that the isSignedIn() check after the exchange can only be met by the
    // exchange itself.
    CredentialStore::shared()->setValue(ZMDropboxClient::RefreshTokenKey, QString());
    EXPECT_FALSE(client->isSignedIn());
    LogCapture log;
    int posted = 0;
    QVariantMap lastResult;
    // Refusals and successes both post here, so posted numbers the outcomes: 1 and 2 are the
    // refused answers, 3 the sign-in, 4 the repeated answer. The lambda holds references to locals
    // and must be removed before the test returns.
    const quint64 observer = NotificationCenter::defaultCenter()->addObserver(
        QStringLiteral("ZMCloudAuthenticationStateChangedNotification"), nullptr, [&](const Notification &n) {
            ++posted;
            lastResult = n.userInfo.value(QStringLiteral("result")).toMap();
        });

    const QUrl address = client->authorizationURL();
    const QUrlQuery query(address);
    EXPECT_EQ(address.host(), "www.dropbox.test");
    EXPECT_EQ(query.queryItemValue("client_id"), "abc123def456ghi");
    EXPECT_EQ(query.queryItemValue("response_type"), "code");
    EXPECT_EQ(query.queryItemValue("code_challenge_method"), "S256");
    // Fully decoded, because the default decoding may leave the colon and slashes of the redirect
    // percent-encoded.
    EXPECT_EQ(query.queryItemValue("redirect_uri", QUrl::FullyDecoded), "db-abc123def456ghi://2/token");
    const QString verifier = client->pendingVerifier();
    const QString state = query.queryItemValue("state");
    EXPECT_GE(verifier.size(), 43);
    EXPECT_LE(verifier.size(), 128);
    EXPECT_GE(state.size(), 20);
    // The challenge is worked out again here from the verifier: SHA-256 gives 32 bytes, which
    // Base64 turns into 44 characters, the last of them padding, so 43 remain. This also shows
    // that pendingVerifier() belongs to the link just made.
    const QByteArray digest = QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256);
    EXPECT_EQ(query.queryItemValue("code_challenge"),
              QString::fromLatin1(digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)));

    // Other schemes are not the client's; a wrong or missing state is refused without a request.
    EXPECT_FALSE(ZMApplicationDelegate::handleCloudRedirectURL(QUrl("db-otherkey://2/token?code=x&state=" + state)));
    // The first answer carries a wrong state, the second none. Both calls still return true, since
    // the scheme is the client's: the return value says who handles the address, not whether
    // sign-in worked.
    for (const char *answer : {"db-abc123def456ghi://2/token?code=stolen&state=forged", "db-abc123def456ghi://2/token?code=stolen"}) {
        // Counted before the call, so the wait holds whether the notification comes during the
        // call or later.
        const int before = posted;
        EXPECT_TRUE(ZMApplicationDelegate::handleCloudRedirectURL(QUrl(answer)));
        ASSERT_TRUE(waitFor([&] { return posted > before; }));
        EXPECT_EQ(lastResult.value("kind"), "error") << answer;
    }
    EXPECT_EQ(dropbox.tokenRequests, 0);
    // Exactly one error line for each refused answer; the address with the other scheme logs none.
    EXPECT_TRUE(log.lines.filter(QStringLiteral("Error: ")).size() == 2) << log.lines.join('\n').toStdString();

    // The right state: the code is exchanged with the verifier.
    EXPECT_TRUE(ZMApplicationDelegate::handleCloudRedirectURL(QUrl("db-abc123def456ghi://2/token?code=the-code&state=" + state)));
    ASSERT_TRUE(waitFor([&] { return posted == 3; }));
    EXPECT_EQ(lastResult.value("kind"), "success");
    const QUrlQuery form(QString::fromUtf8(dropbox.server.lastRequest().body));
    EXPECT_EQ(form.queryItemValue("code"), "the-code");
    EXPECT_EQ(form.queryItemValue("code_verifier"), verifier);
    EXPECT_EQ(form.queryItemValue("grant_type"), "authorization_code");
    EXPECT_EQ(form.queryItemValue("client_id"), "abc123def456ghi");
    // The verifier stands in for a client secret, so none may be sent.
    EXPECT_FALSE(dropbox.server.lastRequest().body.contains("secret"));
    EXPECT_TRUE(client->isSignedIn());
    EXPECT_EQ(CredentialStore::shared()->value(ZMDropboxClient::RefreshTokenKey), "refresh-one");
    // The same answer again is not a sign-in any more.
    EXPECT_TRUE(ZMApplicationDelegate::handleCloudRedirectURL(QUrl("db-abc123def456ghi://2/token?code=the-code&state=" + state)));
    ASSERT_TRUE(waitFor([&] { return posted == 4; }));
    EXPECT_EQ(lastResult.value("kind"), "error");
    // Still 1: the state was used up by the first exchange, so the repeat is turned down before
    // the server is asked.
    EXPECT_EQ(dropbox.tokenRequests, 1);
    // Tokens are nowhere but in the credential store.
    UserDefaults::standard()->synchronize();
    // The defaults are written out first, otherwise the file could lack a token that was still
    // waiting in memory.
    EXPECT_FALSE(zmtest::fileBytes(UserDefaults::standardFilePath()).contains("refresh-one"));
    EXPECT_FALSE(log.lines.join('\n').contains("refresh-one"));
    EXPECT_FALSE(log.lines.join('\n').contains("access-one"));

    // Unlinking revokes the token and forgets it.
    client->unlink();
    // Checked without waiting: the client counts as signed out at once, while the revoke request
    // is still to arrive. That request needs the old access token, as the header below shows.
    EXPECT_FALSE(client->isSignedIn());
    ASSERT_TRUE(waitFor([&] { return dropbox.server.lastRequest().target == "/2/auth/token/revoke"; }));
    EXPECT_EQ(dropbox.server.lastRequest().header("Authorization"), "Bearer access-one");
    NotificationCenter::defaultCenter()->removeObserver(observer);
}

TEST_F(DropboxTest, SettingsSheetLinksUnlinksAndAsksForTheFolderName)
{
    ZMEarthSheetMakers::install();
    DefaultsScope defaults({{"geeDestination", 2}});
    Project project;
    QList<Image *> photos;
    auto *page = new ZMGoogleEarthExportSheetViewController;
    // The provider refers to photos, which is empty for now, so the OK button depends on the
    // sign-in alone until a photo is added further down.
    page->setImagesProvider([&](bool) { return photos; });
    // QPointer turns null if the sheet is deleted, which the wait for the name sheet tests before
    // using it.
    QPointer<ZMNavigationSheetController> sheet = new ZMNavigationSheetController(project.sheetContext(), page);
    sheet->beginSheetWithCompletionHandler([](ZMSheetController *, int) {});
    ASSERT_TRUE(waitFor([&] { return page->isVisible(); }));
    auto *link = page->findChild<QPushButton *>(QStringLiteral("dropboxLinkButton"));
    ASSERT_TRUE(link);
    // Signed in: OK even without photos, and the button unlinks.
    EXPECT_TRUE(page->okButtonEnabled());
    EXPECT_EQ(link->text(), "Unlink Dropbox Account");
    saveScreenshot(sheet->window(), QStringLiteral("google-earth-export-dropbox-linked"));
    link->click();
    EXPECT_FALSE(client->isSignedIn());
    EXPECT_EQ(link->text(), "Link Dropbox Account");
    EXPECT_FALSE(page->okButtonEnabled());
    // Linking opens the sign-in page; the answer comes back as a redirect.
    link->click();
    // Exactly one page: unlinking opened none. It is an ASSERT because the next lines index the
    // list.
    ASSERT_EQ(browser.opened.size(), 1);
    const QString state = QUrlQuery(browser.opened[0]).queryItemValue("state");
    EXPECT_EQ(browser.opened[0].host(), "www.dropbox.test");
    EXPECT_TRUE(ZMApplicationDelegate::handleCloudRedirectURL(QUrl("db-abc123def456ghi://2/token?code=c&state=" + state)));
    // The token exchange ends after the redirect call returns, so the page is polled until it has
    // taken up the new state.
    ASSERT_TRUE(waitFor([&] { return page->okButtonEnabled(); }));
    EXPECT_EQ(link->text(), "Unlink Dropbox Account");
    // OK asks for the folder name, preset with the caption.
    Image *image = project.model.context->insert<Image>();
    image->setMasterPath(zmtest::testDataPath(QStringLiteral("photos/GPS.jpg")));
    image->setLatitude(1.0);
    image->setLongitude(2.0);
    photos << image;
    page->setImages(photos);
    // The caption has to be set before okSheet(), as the name sheet takes its preset from it:
    // "Summer" here comes back as kmlFolderName().
    page->setRootCaption(QStringLiteral("Summer"));
    page->okSheet();
    // OK puts the name sheet on top of the same navigation sheet, so its arrival is seen by the
    // type of the top controller.
    ASSERT_TRUE(waitFor([&] { return sheet && qobject_cast<ZMImageKeyholeDropboxNameSheetController *>(sheet->topSheetViewController()); }));
    auto *name = qobject_cast<ZMImageKeyholeDropboxNameSheetController *>(sheet->topSheetViewController());
    EXPECT_EQ(name->kmlFolderName(), "Summer");
    EXPECT_TRUE(name->exportSheetViewController());
    // Dismissed while photos and project still exist, since the page's provider refers to photos.
    sheet->dismissSheetWithReturnCode(0);
    settle();
}
