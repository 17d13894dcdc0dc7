#include <gtest/gtest.h>

#include "platform/CredentialStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

#include <memory>

TEST(CredentialStoreTest, StoresRemovesAndSignalsChanges)
{
    std::unique_ptr<CredentialStore> store(CredentialStore::inMemory());
    QSignalSpy changed(store.get(), &CredentialStore::valueChanged);

    EXPECT_FALSE(store->contains("geonamesUserName"));
    EXPECT_EQ(store->value("geonamesUserName"), QString());

    store->setValue("geonamesUserName", "alice");
    store->setValue("geonamesUserName", "alice"); // unchanged: no second signal
    EXPECT_TRUE(store->contains("geonamesUserName"));
    EXPECT_EQ(store->value("geonamesUserName"), "alice");
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toString(), "geonamesUserName");

    store->setValue("geonamesUserName", QString()); // empty removes
    EXPECT_FALSE(store->contains("geonamesUserName"));
    EXPECT_EQ(changed.count(), 2);
    EXPECT_TRUE(store->isPersistent());
}

TEST(CredentialStoreTest, RedactHidesEveryStoredValueAlsoPercentEncoded)
{
    std::unique_ptr<CredentialStore> store(CredentialStore::inMemory());
    store->setValue("opencageKey", "abc123secret");
    store->setValue("token", "a b&c");
    store->setValue("short", "ab"); // too short to redact without mangling ordinary text

    const QString text = "GET /geocode?key=abc123secret&q=ab HTTP/1.1 token=a%20b%26c and a b&c";
    EXPECT_EQ(store->redact(text),
              "GET /geocode?key=<redacted>&q=ab HTTP/1.1 token=<redacted> and <redacted>");
}

TEST(CredentialStoreTest, SharedStoreIsReplaceable)
{
    CredentialStore *memory = CredentialStore::inMemory();
    CredentialStore::setShared(memory);
    EXPECT_EQ(CredentialStore::shared(), memory);
    CredentialStore::shared()->setValue("k", "value");
    EXPECT_EQ(CredentialStore::shared()->value("k"), "value");
    CredentialStore::setShared(CredentialStore::inMemory()); // deletes the previous one
    EXPECT_FALSE(CredentialStore::shared()->contains("k"));
}

TEST(CredentialStoreTest, WithoutKeyringValuesLastTheSessionAndTheUserIsToldOnce)
{
    std::unique_ptr<CredentialStore> store(CredentialStore::withUnavailableKeyring("no Secret Service"));
    QSignalSpy unavailable(store.get(), &CredentialStore::keyringUnavailable);
    store->setValue("openCageKey", "first");
    store->setValue("openCageKey", "second");
    store->setValue("bingCredentials", "third");
    EXPECT_EQ(store->value("openCageKey"), "second");
    EXPECT_EQ(store->value("bingCredentials"), "third");
    EXPECT_FALSE(store->isPersistent());
    ASSERT_EQ(unavailable.count(), 1);
    EXPECT_TRUE(unavailable.at(0).at(0).toString().contains("no Secret Service"));
}

namespace {

// Keyring entries the test can look at after the store is gone, and keys whose writes fail.
struct Keyring
{
    QHash<QString, QString> entries;
    QStringList failingWrites;
};

class TestBackend final : public CredentialBackend
{
public:
    explicit TestBackend(Keyring &keyring) : m_keyring(keyring) {}
    bool read(const QString &key, QString &value, QString &) override
    {
        value = m_keyring.entries.value(key);
        return true;
    }
    bool write(const QString &key, const QString &value, QString &error) override
    {
        if (m_keyring.failingWrites.contains(key)) {
            error = QStringLiteral("write refused");
            return false;
        }
        if (value.isEmpty())
            m_keyring.entries.remove(key);
        else
            m_keyring.entries.insert(key, value);
        return true;
    }

private:
    Keyring &m_keyring;
};

std::unique_ptr<CredentialStore> storeOver(Keyring &keyring)
{
    return std::unique_ptr<CredentialStore>(CredentialStore::withBackend(std::make_unique<TestBackend>(keyring)));
}

QStringList indexOf(const Keyring &keyring)
{
    QStringList keys;
    for (const QJsonValue &key : QJsonDocument::fromJson(keyring.entries.value("credentialKeys").toUtf8()).array())
        keys.append(key.toString());
    return keys;
}

} // namespace

TEST(CredentialStoreTest, CredentialsOfTheOldSingleEntryMoveIntoEntriesOfTheirOwnOnce)
{
    Keyring keyring;
    // An own entry stored since wins over the old one; empty and non-text members are dropped.
    keyring.entries = {{"credentials", R"({"openCageKey":"old-oc","bingCredentials":"bing-1","googleAPIKey":"",)"
                                       R"("geoNamesUsername":"alice","count":3})"},
                       {"credentialKeys", R"(["openCageKey"])"},
                       {"openCageKey", "new-oc"}};
    {
        auto store = storeOver(keyring);
        QSignalSpy unavailable(store.get(), &CredentialStore::keyringUnavailable);
        EXPECT_EQ(store->keys(), QStringList({"bingCredentials", "geoNamesUsername", "openCageKey"}));
        EXPECT_EQ(store->value("openCageKey"), "new-oc");
        EXPECT_EQ(store->value("bingCredentials"), "bing-1");
        EXPECT_TRUE(store->isPersistent());
        EXPECT_EQ(unavailable.count(), 0);
    }
    EXPECT_FALSE(keyring.entries.contains("credentials"));
    EXPECT_EQ(keyring.entries.value("openCageKey"), "new-oc");
    EXPECT_EQ(keyring.entries.value("bingCredentials"), "bing-1");
    EXPECT_EQ(keyring.entries.value("geoNamesUsername"), "alice");
    EXPECT_EQ(indexOf(keyring), QStringList({"bingCredentials", "geoNamesUsername", "openCageKey"}));

    // The next launch reads the entries of their own.
    auto again = storeOver(keyring);
    EXPECT_EQ(again->value("geoNamesUsername"), "alice");
    EXPECT_EQ(again->keys().size(), 3);
}

TEST(CredentialStoreTest, TheOldEntryStaysUntilEveryWriteSucceeded)
{
    const QString old = R"({"openCageKey":"oc-1","bingCredentials":"bing-1"})";
    for (const char *failing : {"bingCredentials", "credentialKeys", "credentials"}) {
        SCOPED_TRACE(failing);
        Keyring keyring;
        keyring.entries = {{"credentials", old}};
        keyring.failingWrites = {QString::fromLatin1(failing)};
        {
            auto store = storeOver(keyring);
            // Whatever the keyring refused, this run has the values.
            EXPECT_EQ(store->value("openCageKey"), "oc-1");
            EXPECT_EQ(store->value("bingCredentials"), "bing-1");
        }
        // The old entry goes only with its last write (its own removal failing leaves it too).
        EXPECT_EQ(keyring.entries.value("credentials"), old);

        // A later launch whose writes succeed finishes the move.
        keyring.failingWrites.clear();
        storeOver(keyring)->value("openCageKey");
        EXPECT_FALSE(keyring.entries.contains("credentials"));
        EXPECT_EQ(keyring.entries.value("bingCredentials"), "bing-1");
        EXPECT_EQ(indexOf(keyring), QStringList({"bingCredentials", "openCageKey"}));
    }
}

TEST(CredentialStoreTest, ADamagedOldEntryIsLoggedAndLeftAlone)
{
    static QStringList messages;
    for (const char *damaged : {R"({"openCageKey":"secret-oc")", R"(["openCageKey","secret-oc"])", "secret-oc"}) {
        SCOPED_TRACE(damaged);
        Keyring keyring;
        keyring.entries = {{"credentials", QString::fromLatin1(damaged)},
                           {"credentialKeys", R"(["bingCredentials"])"},
                           {"bingCredentials", "bing-1"}};
        messages.clear();
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &text) { messages.append(text); });
        auto store = storeOver(keyring);
        EXPECT_EQ(store->keys(), QStringList{"bingCredentials"});
        store->setValue("googleAPIKey", "g-1"); // a later change leaves it alone too
        qInstallMessageHandler(previous);
        EXPECT_EQ(keyring.entries.value("credentials"), QString::fromLatin1(damaged));
        EXPECT_TRUE(store->isPersistent());
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages.first().contains("earlier version")) << messages.first().toStdString();
        EXPECT_FALSE(messages.first().contains("secret-oc"));
    }
}
