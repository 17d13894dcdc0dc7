#include <gtest/gtest.h>

#include "platform/CredentialStore.h"

#include "SlowKeyring.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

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
    bool answersAtOnce() const override { return true; }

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

// A keyring that answers only after seconds (locked, asking for its password): before, the first
// read of a credential waited for it on the main thread, in a nested event loop, for up to ten
// seconds. Now the store reads it on a thread of its own: a credential reads as empty until the
// keyring answers, the values that arrive are announced, and one set meanwhile wins and is written.
TEST(CredentialStoreTest, AKeyringThatAnswersLateKeepsNobodyWaiting)
{
    SlowKeyringEntries keyring;
    keyring.entries = {{"credentialKeys", R"(["geoNamesUsername","openCageKey"])"}, {"geoNamesUsername", "alice"}, {"openCageKey", "oc-1"}};
    auto store = std::unique_ptr<CredentialStore>(CredentialStore::withBackend(std::make_unique<SlowKeyring>(keyring)));
    QSignalSpy changed(store.get(), &CredentialStore::valueChanged);

    EXPECT_EQ(store->value("geoNamesUsername"), QString());
    EXPECT_FALSE(store->isLoaded());
    EXPECT_FALSE(keyring.answered);
    store->setValue("openCageKey", "oc-mine");
    store->setValue("bigDataCloudKey", "bdc-1");
    ASSERT_EQ(changed.count(), 2);

    keyring.opened.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->isLoaded(); }, 10000));
    EXPECT_EQ(store->value("geoNamesUsername"), "alice");
    EXPECT_EQ(store->value("openCageKey"), "oc-mine");
    EXPECT_EQ(store->keys(), QStringList({"bigDataCloudKey", "geoNamesUsername", "openCageKey"}));
    ASSERT_EQ(changed.count(), 3);
    EXPECT_EQ(changed.at(2).at(0).toString(), "geoNamesUsername");
    EXPECT_TRUE(store->isPersistent());

    // The changes reach the keyring before the store is gone.
    store.reset();
    EXPECT_EQ(keyring.entry("openCageKey"), "oc-mine");
    EXPECT_EQ(keyring.entry("bigDataCloudKey"), "bdc-1");
    EXPECT_EQ(keyring.entry("geoNamesUsername"), "alice");
    EXPECT_EQ(QJsonDocument::fromJson(keyring.entry("credentialKeys").toUtf8()).array(),
              QJsonArray({"bigDataCloudKey", "geoNamesUsername", "openCageKey"}));
    EXPECT_FALSE(keyring.askedOnMainThread);
}

// A key set while the keyring is slow used to be lost on quit, without a word, when the keyring
// answered after the program stopped waiting or never; and the store going waited for it again.
// Now quitting waits for the changes as long as it may, then names the keys not stored (the
// keyring refused them, or has not answered yet), and nothing waits for that keyring any more.
TEST(CredentialStoreTest, KeysNotStoredWhenTheProgramQuitsAreNamed)
{
    {
        SCOPED_TRACE("the keyring answers");
        SlowKeyringEntries keyring;
        auto store = std::unique_ptr<CredentialStore>(CredentialStore::withBackend(std::make_unique<SlowKeyring>(keyring)));
        store->setValue("openCageKey", "oc-1");
        keyring.opened.release();
        EXPECT_EQ(store->finishWriting(30000), QStringList());
        EXPECT_EQ(keyring.entry("openCageKey"), "oc-1");
    }
    {
        SCOPED_TRACE("the keyring refuses a write");
        Keyring keyring;
        keyring.failingWrites = {"bingCredentials"};
        auto store = storeOver(keyring);
        store->setValue("openCageKey", "oc-1");
        store->setValue("bingCredentials", "b [1] & {2}");
        EXPECT_EQ(store->finishWriting(0), QStringList{"bingCredentials"});
    }
    {
        SCOPED_TRACE("the keyring does not answer in time");
        // The writer the store leaves behind goes on after the wait below (it still writes the
        // list of keys), so its entries live to the end of the process, not of this block.
        SlowKeyringEntries &keyring = *new SlowKeyringEntries;
        auto store = std::unique_ptr<CredentialStore>(CredentialStore::withBackend(std::make_unique<SlowKeyring>(keyring)));
        store->setValue("geoNamesUsername", "alice");
        store->setValue("openCageKey", "oc-2");
        EXPECT_EQ(store->finishWriting(50), QStringList({"geoNamesUsername", "openCageKey"}));
        store.reset();
        EXPECT_FALSE(keyring.answered) << "the store going waited for the keyring";
        // Answering later, it still takes them.
        keyring.opened.release();
        EXPECT_TRUE(QTest::qWaitFor([&] { return keyring.entry("openCageKey") == "oc-2"; }, 10000));
    }
}
