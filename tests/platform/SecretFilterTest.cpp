// Secrets taken out of report text and settings, and the run's console log ring.
#include "platform/ConsoleLog.h"
#include "platform/CredentialStore.h"
#include "platform/SecretFilter.h"

#include <QThread>

#include <gtest/gtest.h>

TEST(SecretFilter, SecretNames)
{
    const struct
    {
        const char *name;
        bool secret;
    } cases[] = {
        {"key", true},          {"apiKey", true},         {"api_key", true},         {"x-api-key", true},
        {"token", true},        {"access_token", true},   {"accessToken", true},     {"secret", true},
        {"clientSecret", true}, {"password", true},       {"PASSWORD", true},        {"credentials", true},
        {"username", true},     {"GeoNamesUserName", true}, {"user_name", true},     {"apikey", true},
        {"keywords", false},    {"monkey", false},        {"toolbarItems7", false},  {"tokenizer", false},
        {"eeDateHandling", false}, {"keyboardLayout", false}, {"secretary", false},  {"", false},
    };
    for (const auto &entry : cases)
        EXPECT_EQ(SecretFilter::isSecretName(QString::fromLatin1(entry.name)), entry.secret) << entry.name;
}

TEST(SecretFilter, TextLosesEverySecretAndKeepsTheRest)
{
    CredentialStore::shared()->setValue(QStringLiteral("opencage.key"), QStringLiteral("c0ffee-1234-stored"));
    const struct
    {
        QString input;
        QString gone;  // must not appear afterwards
        QString kept;  // must still appear
    } cases[] = {
        {"GET https://api.example.com/geocode?q=51.5,0.1&key=abcdef123&lang=de", "abcdef123", "lang=de"},
        {"https://bob:hunter2@example.com/path", "hunter2", "example.com/path"},
        {"https://bob:hunter2@example.com/path", "bob", "example.com/path"},
        {"Authorization: Bearer eyJhbGciOi.xyz", "eyJhbGciOi", "Authorization"},
        {"proxy-authorization=Basic Ym9iOnB3", "Ym9iOnB3", "proxy-authorization"},
        {"{\"username\": \"maria\", \"city\": \"Graz\"}", "maria", "Graz"},
        {"access_token=tok_987654&page=2", "tok_987654", "page=2"},
        {"X-Api-Key: 5f5f5f5f5f", "5f5f5f5f5f", "X-Api-Key"},
        {"password = p@ss w0rd", "p@ss", "password"},
        {"request failed with c0ffee-1234-stored in it", "c0ffee-1234-stored", "request failed"},
        {"opencage.key=whatever-it-is", "whatever-it-is", "opencage.key"},
        {"keywords=Alps,Snow monkey=george", "<redacted>", "keywords=Alps"},
    };
    for (const auto &entry : cases) {
        const QString output = SecretFilter::redactText(entry.input);
        SCOPED_TRACE(output.toStdString());
        EXPECT_FALSE(output.contains(entry.gone)) << entry.input.toStdString();
        EXPECT_TRUE(output.contains(entry.kept)) << entry.input.toStdString();
    }
    CredentialStore::shared()->setValue(QStringLiteral("opencage.key"), QString());
}

TEST(SecretFilter, SettingsLoseSecretValuesAlsoNested)
{
    CredentialStore::shared()->setValue(QStringLiteral("bing.key"), QStringLiteral("BINGSECRET99"));
    const QVariantMap settings{
        {"eeDateHandling", 2},
        {"geonamesUsername", "maria"},
        {"bing.key", "copied-into-defaults"},
        {"services", QVariantMap{{"apiKey", "zzz"}, {"name", "Mapbox"}}},
        {"recentURLs", QVariantList{"https://x.example/?token=ttt", "plain"}},
        {"note", "my key is BINGSECRET99"},
    };
    const QVariantMap safe = SecretFilter::redactSettings(settings);
    EXPECT_EQ(safe.value("eeDateHandling"), QVariant(2));
    EXPECT_EQ(safe.value("geonamesUsername"), SecretFilter::Redacted);
    EXPECT_EQ(safe.value("bing.key"), SecretFilter::Redacted);
    EXPECT_EQ(safe.value("services").toMap().value("apiKey"), SecretFilter::Redacted);
    EXPECT_EQ(safe.value("services").toMap().value("name"), QVariant("Mapbox"));
    EXPECT_FALSE(safe.value("recentURLs").toList().at(0).toString().contains("ttt"));
    EXPECT_EQ(safe.value("recentURLs").toList().at(1), QVariant("plain"));
    EXPECT_FALSE(safe.value("note").toString().contains("BINGSECRET99"));
    CredentialStore::shared()->setValue(QStringLiteral("bing.key"), QString());
}

TEST(ConsoleLog, KeepsTheNewestMessagesWithinItsCapacity)
{
    ConsoleLog log(100);
    for (int i = 0; i < 20; ++i)
        log.appendLine(QByteArray("message ") + QByteArray::number(i));
    EXPECT_LE(log.size(), 100);
    const QByteArray text = log.text();
    EXPECT_EQ(text.size(), log.size());
    EXPECT_TRUE(text.endsWith("message 19\n"));
    EXPECT_FALSE(text.contains("message 0\n"));
    // A message longer than the ring keeps its end.
    log.appendLine(QByteArray(300, 'x') + "END");
    EXPECT_LE(log.size(), 100);
    EXPECT_TRUE(log.text().endsWith("END\n"));
    log.clear();
    EXPECT_EQ(log.size(), 0);
    EXPECT_TRUE(log.text().isEmpty());
}

TEST(ConsoleLog, FormatsAndCollectsFromThreads)
{
    const QByteArray line = ConsoleLog::format(QtWarningMsg, QStringLiteral("Grüße"));
    EXPECT_TRUE(line.endsWith("warning: Grüße")) << line.constData();
    ConsoleLog log(1 << 20);
    QList<QThread *> threads;
    for (int t = 0; t < 4; ++t)
        threads << QThread::create([&log, t] {
            for (int i = 0; i < 1000; ++i)
                log.append(QtInfoMsg, QStringLiteral("thread %1 message %2").arg(t).arg(i));
        });
    for (QThread *thread : threads)
        thread->start();
    for (QThread *thread : threads) {
        thread->wait();
        delete thread;
    }
    EXPECT_EQ(log.text().count('\n'), 4000);
}

TEST(ConsoleLog, InstalledLogReceivesQtMessages)
{
    ConsoleLog::install();
    qWarning("console log probe %d", 4711);
    EXPECT_TRUE(ConsoleLog::shared()->text().contains("warning: console log probe 4711"));
}
