/*
 * Exercises a locked map whose keys and values can each be held strongly or weakly, chosen by
 * named constructors or by options. Where a side is held weakly, the death of that object takes
 * the entry out of lookups, counts and key lists; strong sides keep their objects alive until they
 * are removed or replaced. Loops run over the keys present at the start, so the table may change
 * meanwhile, even from another thread. The tests watch lifetimes through weak pointers and a
 * custom deleter.
 */
#include "util/VKThreadSafeMapTable.h"

#include <gtest/gtest.h>

#include <QSet>

#include <atomic>
#include <thread>
#include <vector>

namespace {

struct Item
{
    explicit Item(int v) : value(v) {}
    int value;
};
using ItemPtr = std::shared_ptr<Item>;

} // namespace

TEST(VKThreadSafeMapTableTest, BasicOperationsAndMissingKeysOrValues)
{
    auto table = VKThreadSafeMapTable<QString, ItemPtr>::strongToStrongObjectsMapTable();
    auto a = std::make_shared<Item>(1);
    table->setObject(a, QStringLiteral("a"));
    EXPECT_EQ(table->objectForKey(QStringLiteral("a")), a);
    EXPECT_EQ(table->objectForKey(QStringLiteral("missing")), nullptr);

    // A missing value leaves the existing entry unchanged; a missing key is ignored.
    table->setObject(nullptr, QStringLiteral("a"));
    EXPECT_EQ(table->objectForKey(QStringLiteral("a")), a);
    // A null QString counts as a missing key, so the count stays at 1 and a lookup with it finds
    // nothing.
    table->setObject(a, QString());
    EXPECT_EQ(table->count(), 1);
    EXPECT_EQ(table->objectForKey(QString()), nullptr);

    auto b = std::make_shared<Item>(2);
    table->setObject(b, QStringLiteral("a")); // replaces
    EXPECT_EQ(table->objectForKey(QStringLiteral("a")), b);
    table->setObject(a, QStringLiteral("z"));
    // The comparison depends on order: "a" must come before "z".
    EXPECT_EQ(table->keyEnumerator(), (QList<QString>{QStringLiteral("a"), QStringLiteral("z")}));
    // Removing an absent or null key does nothing. Only the third call takes out an entry, which
    // leaves "z".
    table->removeObjectForKey(QStringLiteral("nope"));
    table->removeObjectForKey(QString());
    table->removeObjectForKey(QStringLiteral("a"));
    EXPECT_EQ(table->count(), 1);
    table->removeAllObjects();
    EXPECT_EQ(table->count(), 0);

    // Plain value types work too.
    VKThreadSafeMapTable<QString, QVariant> values(VKPointerOptions::Strong, VKPointerOptions::Strong);
    // For QVariant, an invalid one plays the part of the missing value, as the null pointer does
    // for shared pointers.
    values.setObject(QVariant(), QStringLiteral("k"));
    EXPECT_EQ(values.count(), 0);
    values.setObject(3, QStringLiteral("k"));
    EXPECT_EQ(values.objectForKey(QStringLiteral("k")), QVariant(3));
}

// The named "weak" constructors used to make tables that held everything strongly, so objects
// meant to be dropped stayed alive (and in the table) until removed by hand.
TEST(VKThreadSafeMapTableTest, WeakVariantsReallyHoldWeakly)
{
    {
        auto table = VKThreadSafeMapTable<QString, ItemPtr>::strongToWeakObjectsMapTable();
        EXPECT_TRUE(table->holdsValuesWeakly());
        auto value = std::make_shared<Item>(1);
        std::weak_ptr<Item> watch = value;
        table->setObject(value, QStringLiteral("k"));
        EXPECT_EQ(table->objectForKey(QStringLiteral("k")), value);
        // The test holds the only strong reference, since the copy returned by the lookup above
        // died with its statement. This reset therefore destroys the item.
        value.reset();
        EXPECT_TRUE(watch.expired());
        EXPECT_EQ(table->objectForKey(QStringLiteral("k")), nullptr);
        EXPECT_EQ(table->count(), 0);
    }
    {
        auto table = VKThreadSafeMapTable<ItemPtr, QString>::weakToStrongObjectsMapTable();
        auto key = std::make_shared<Item>(1);
        std::weak_ptr<Item> watch = key;
        table->setObject(QStringLiteral("v"), key);
        EXPECT_EQ(table->objectForKey(key), QStringLiteral("v"));
        EXPECT_EQ(table->keyEnumerator(), QList<ItemPtr>{key});
        key.reset();
        EXPECT_TRUE(watch.expired()); // the table doesn't keep its key alive
        EXPECT_EQ(table->count(), 0);
        EXPECT_TRUE(table->keyEnumerator().isEmpty());
    }
    {
        auto table = VKThreadSafeMapTable<ItemPtr, ItemPtr>::weakToWeakObjectsMapTable();
        auto key = std::make_shared<Item>(1), value = std::make_shared<Item>(2);
        table->setObject(value, key);
        EXPECT_EQ(table->count(), 1);
        // The key is still alive here; the loss of the value alone is enough to drop the entry.
        value.reset();
        EXPECT_EQ(table->objectForKey(key), nullptr);
        EXPECT_EQ(table->count(), 0);
    }
    {
        // Strong tables keep what they hold alive.
        auto table = VKThreadSafeMapTable<ItemPtr, ItemPtr>::strongToStrongObjectsMapTable();
        auto key = std::make_shared<Item>(1), value = std::make_shared<Item>(2);
        std::weak_ptr<Item> watchKey = key, watchValue = value;
        table->setObject(value, key);
        key.reset();
        value.reset();
        EXPECT_FALSE(watchKey.expired());
        EXPECT_FALSE(watchValue.expired());
        // Nobody outside the table owns the key any more, so its value can only be read through
        // the list of strong pointers that the enumerator returns.
        EXPECT_EQ(table->keyEnumerator().value(0)->value, 1);
        table->removeAllObjects();
        EXPECT_TRUE(watchKey.expired());
    }
}

TEST(VKThreadSafeMapTableTest, QObjectValuesVanishWhenDestroyed)
{
    auto table = VKThreadSafeMapTable<QString, QObject *>::strongToWeakObjectsMapTable();
    auto *object = new QObject;
    table->setObject(object, QStringLiteral("o"));
    EXPECT_EQ(table->objectForKey(QStringLiteral("o")), object);
    delete object;
    EXPECT_EQ(table->objectForKey(QStringLiteral("o")), nullptr);
    EXPECT_EQ(table->count(), 0);
}

TEST(VKThreadSafeMapTableTest, EnumerationSeesExactlyTheKeysPresentWhenItBegan)
{
    VKThreadSafeMapTable<int, QString> table(VKPointerOptions::Strong, VKPointerOptions::Strong);
    QSet<int> before;
    for (int i = 0; i < 1000; ++i) {
        table.setObject(QString::number(i), i);
        before.insert(i);
    }
    std::atomic<bool> started = false;
    QSet<int> seen;
    std::thread mutator;
    for (int key : table) {
        // The thread starts inside the first round, when the loop has already fetched its
        // iterators. Started earlier, it could change the table before the enumeration began, and
        // the set of expected keys would be wrong.
        if (!started) {
            started = true;
            mutator = std::thread([&] {
                for (int i = 0; i < 1000; ++i) {
                    table.removeObjectForKey(i);
                    // The new keys run from 1000 to 1999 and never meet the old ones. After the
                    // join the old 1000 are gone and the new 1000 remain, which is the final
                    // count.
                    table.setObject(QStringLiteral("new"), 1000 + i);
                }
            });
        }
        seen.insert(key);
        std::this_thread::yield();
    }
    // The table wasn't empty, so the loop body ran at least once and there is a thread to join.
    mutator.join();
    EXPECT_EQ(seen, before);
    EXPECT_EQ(table.count(), 1000);
    // Key 5 has been removed; for a value type that isn't a pointer, a miss gives a
    // default-constructed value.
    EXPECT_EQ(table.objectForKey(5), QString());
}

// A value whose destruction calls back into the table must not deadlock on the table's lock.
TEST(VKThreadSafeMapTableTest, ReplacedValueIsReleasedOutsideTheLock)
{
    VKThreadSafeMapTable<QString, std::shared_ptr<int>> table(VKPointerOptions::Strong, VKPointerOptions::Strong);
    int countSeenByDestructor = -1;
    // The deleter asks the table for its count, which needs the table's lock. If the old value
    // were released while setObject still held a non-recursive lock, this test would hang.
    std::shared_ptr<int> tracked(new int(1), [&](int *p) {
        countSeenByDestructor = table.count();
        delete p;
    });
    table.setObject(tracked, QStringLiteral("k"));
    tracked.reset();
    table.setObject(std::make_shared<int>(2), QStringLiteral("k"));
    // One entry is counted because the new value is already in place when the old one is
    // destroyed.
    EXPECT_EQ(countSeenByDestructor, 1);
}

TEST(VKThreadSafeMapTableTest, ConcurrentUse)
{
    VKThreadSafeMapTable<int, ItemPtr> table(VKPointerOptions::Strong, VKPointerOptions::Strong);
    std::vector<std::thread> threads;
    std::atomic<int> wrongValues = 0;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 3000; ++i) {
                // As 7 and 64 have no common factor, each thread visits all 64 keys, in steps such
                // as 1, 8, 15 for thread 1. The threads therefore keep meeting on the same keys.
                const int key = (i * 7 + t) % 64;
                table.setObject(std::make_shared<Item>(key), key);
                // The item stores its own key, so an item found under a wrong key shows up. A null
                // result is fine, as another thread may have removed the entry in between.
                if (ItemPtr item = table.objectForKey(key); item && item->value != key)
                    ++wrongValues;
                if (i % 5 == 0)
                    table.removeObjectForKey(key);
                if (i % 100 == 0)
                    for (int k : table)
                        (void)k;
            }
        });
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(wrongValues, 0);
    EXPECT_LE(table.count(), 64);
}
