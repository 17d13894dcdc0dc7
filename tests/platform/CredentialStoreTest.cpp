#include <gtest/gtest.h>

#include "platform/CredentialStore.h"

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
