// The support and feedback form: what it posts, that no secret reaches an attachment, that a
// failure keeps the message, and that the menu item is off without a feedback address.
#include "FakeHttpServer.h"
#include "ZMSheetTestSupport.h"

#include "app/VKFeedbackClient.h"
#include "app/ZMApplicationDelegate.h"
#include "app/ZMDeployment.h"
#include "app/ZMDocumentController.h"
#include "platform/ConsoleLog.h"
#include "platform/CredentialStore.h"
#include "platform/UserDefaults.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class FeedbackTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.listen());
        client.setServiceAddress(server.baseUrl().resolved(QUrl(QStringLiteral("/feedback"))));
        client.setFormIdentifier(QStringLiteral("abcdefghijklmnopqrstuvwxyz"));
    }
    void TearDown() override { ZMDeployment::restoreForTesting(); }

    // Fills the form and sends it; returns whether it was accepted.
    bool sendForm(const QString &message)
    {
        client.window();
        client.nameField()->setText(QStringLiteral("Maria Muster"));
        client.emailField()->setText(QStringLiteral("maria@example.org"));
        client.messageField()->setPlainText(message);
        client.subjectField()->setCurrentIndex(1);
        QSignalSpy finished(&client, &VKFeedbackClient::sendFinished);
        client.sendButton()->click();
        EXPECT_TRUE(finished.wait(10000));
        return !finished.isEmpty() && finished.first().first().toBool();
    }

    FakeHttpServer server;
    VKFeedbackClient client;
    QTemporaryDir dir;
};

} // namespace

TEST_F(FeedbackTest, PostsTheFormWithoutAnySecretInItsAttachments)
{
    // Secrets planted in the settings, in the keyring and in the log.
    CredentialStore::shared()->setValue(QStringLiteral("geonames.username"), QStringLiteral("keyring-user-7781"));
    UserDefaults defaults(dir.filePath("defaults.plist"));
    defaults.setValue(QStringLiteral("eeDateHandling"), 2);
    defaults.setValue(QStringLiteral("mapboxAccessToken"), QStringLiteral("pk.tokenvalue123"));
    defaults.setValue(QStringLiteral("proxyPassword"), QStringLiteral("hunter2hunter2"));
    defaults.setValue(QStringLiteral("lastServiceURL"), QStringLiteral("https://api.example.com/x?key=urlkey555&lang=de"));
    defaults.setValue(QStringLiteral("note"), QStringLiteral("copied keyring-user-7781 here"));
    ConsoleLog::install();
    qWarning("Request https://bob:logpass99@example.com/?access_token=logtoken42 failed");
    qWarning("Authorization: Bearer logbearer77");
    qWarning("Looked up with keyring-user-7781");

    client.addPreferencesAttachment(&defaults);
    client.addConsoleLogAttachment();
    client.setMetadata({{"vigilEventId", "0123456789abcdef0123456789abcdef"}});
    QList<VKFeedbackClient::Message> sent;
    client.setMessageSentHandler([&sent](const VKFeedbackClient::Message &message) { sent << message; });
    ASSERT_TRUE(sendForm(QStringLiteral("The map stays grey.")));

    const FakeHttpServer::Request request = server.lastRequest();
    EXPECT_EQ(request.method, QByteArray("POST"));
    EXPECT_EQ(request.target, QByteArray("/feedback"));
    const QJsonObject json = QJsonDocument::fromJson(request.body).object();
    EXPECT_EQ(json.value("message").toString(), QStringLiteral("The map stays grey."));
    EXPECT_EQ(json.value("name").toString(), QStringLiteral("Maria Muster"));
    EXPECT_EQ(json.value("email").toString(), QStringLiteral("maria@example.org"));
    EXPECT_EQ(json.value("subject").toString(), QStringLiteral("problem"));
    EXPECT_EQ(json.value("product").toString(), QStringLiteral("Zemlograf"));
    EXPECT_EQ(json.value("form").toString(), QStringLiteral("abcdefghijklmnopqrstuvwxyz"));
    EXPECT_EQ(json.value("metadata").toObject().value("vigilEventId").toString(), QStringLiteral("0123456789abcdef0123456789abcdef"));
    QStringList names;
    for (const QJsonValue &attachment : json.value("attachments").toArray())
        names << attachment.toObject().value("name").toString();
    EXPECT_EQ(names, (QStringList{"Settings.plist", "Console.log"}));

    for (const char *secret : {"keyring-user-7781", "pk.tokenvalue123", "hunter2hunter2", "urlkey555", "logpass99", "logtoken42",
                               "logbearer77"})
        EXPECT_FALSE(request.body.contains(secret)) << secret;
    EXPECT_TRUE(request.body.contains("eeDateHandling"));
    EXPECT_TRUE(request.body.contains("lang=de"));

    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first().body, QStringLiteral("The map stays grey."));
    EXPECT_EQ(sent.first().metadata.value("vigilEventId"), QVariant("0123456789abcdef0123456789abcdef"));
    EXPECT_FALSE(client.window()->isVisible());
    EXPECT_TRUE(client.attachments().isEmpty());
    CredentialStore::shared()->setValue(QStringLiteral("geonames.username"), QString());
}

TEST_F(FeedbackTest, AFailureIsShownAndTheMessageStays)
{
    server.enqueue(FakeHttpServer::Reply::json("{\"error\":\"down\"}", 500));
    bool handled = false;
    client.setMessageSentHandler([&handled](const VKFeedbackClient::Message &) { handled = true; });
    client.presentWindow();
    EXPECT_FALSE(sendForm(QStringLiteral("Please keep me.")));
    EXPECT_EQ(client.messageField()->toPlainText(), QStringLiteral("Please keep me."));
    EXPECT_TRUE(client.statusLabel()->text().contains(QStringLiteral("500")));
    EXPECT_TRUE(client.sendButton()->isEnabled());
    EXPECT_FALSE(handled);
    zmsheettest::saveScreenshot(client.window(), QStringLiteral("feedback-form"));
    // The next try goes through.
    EXPECT_TRUE(sendForm(QStringLiteral("Please keep me.")));
    EXPECT_TRUE(handled);
}

TEST_F(FeedbackTest, NoAddressNoSending)
{
    for (const char *address : {"", "http://example.org/feedback", "ftp://127.0.0.1/x"}) {
        client.setServiceAddress(QUrl(QString::fromLatin1(address)));
        EXPECT_FALSE(client.isConfigured()) << address;
    }
    client.presentWindow();
    EXPECT_FALSE(client.sendButton()->isEnabled());
    client.window()->hide();
    EXPECT_EQ(server.requestCount(), 0);

    // The menu item follows the deployment value.
    auto documents = std::make_unique<ZMDocumentController>();
    UserDefaults defaults(dir.filePath("d.plist"));
    ZMApplicationDelegate delegate(documents.get(), &defaults);
    QAction item;
    item.setProperty("action", QByteArrayLiteral("openSupportAndFeedbackWindow"));
    ZMDeployment::setValueForTesting(ZMDeployment::FeedbackAddress, QString());
    EXPECT_FALSE(delegate.validateMenuItem(&item));
    ZMDeployment::setValueForTesting(ZMDeployment::FeedbackAddress, QStringLiteral("https://feedback.example.org/api"));
    EXPECT_TRUE(delegate.validateMenuItem(&item));
}
