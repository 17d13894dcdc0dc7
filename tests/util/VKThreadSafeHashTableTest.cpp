/*
 * Checks a table that knows its members by identity and doesn't own them, for shared pointers and
 * for QObject pointers. A member disappears from the count and the listing as soon as its last
 * owner lets go, so the tests hold their own strong references for as long as a member must stay.
 * Later tests change the table while looping over it and from several threads.
 */
#include "util/VKThreadSafeHashTable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(VKThreadSafeHashTableTest, HoldsMembersWeakly)
{
    auto table = VKThreadSafeHashTable<std::shared_ptr<int>>::weakObjectsHashTable();
    auto a = std::make_shared<int>(1), b = std::make_shared<int>(2);
    table->addObject(a);
    table->addObject(b);
    table->addObject(a); // once only
    table->addObject(nullptr);
    EXPECT_EQ(table->count(), 2);
    EXPECT_TRUE(table->containsObject(a));
    EXPECT_FALSE(table->containsObject(std::make_shared<int>(1))); // identity, not value
    EXPECT_FALSE(table->containsObject(nullptr));

    std::weak_ptr<int> watch = b;
    b.reset();
    EXPECT_TRUE(watch.expired()); // the table doesn't keep it alive
    EXPECT_EQ(table->count(), 1);
    EXPECT_EQ(table->allObjects(), QList<std::shared_ptr<int>>{a});

    table->removeObject(a);
    table->removeObject(nullptr);
    EXPECT_EQ(table->count(), 0);
}

TEST(VKThreadSafeHashTableTest, QObjectMembersVanishWhenDestroyed)
{
    VKThreadSafeHashTable<QObject *> table;
    auto *first = new QObject, *second = new QObject;
    table.addObject(first);
    table.addObject(second);
    delete first;
    // The deleted pointer serves only as an address to look for; the table must know that the
    // entry is dead without touching the object.
    EXPECT_FALSE(table.containsObject(first)); // even if the address were reused
    EXPECT_EQ(table.allObjects(), QList<QObject *>{second});
    delete second;
    EXPECT_EQ(table.count(), 0);
}

TEST(VKThreadSafeHashTableTest, EnumerationIsOverASnapshot)
{
    VKThreadSafeHashTable<std::shared_ptr<int>> table;
    std::vector<std::shared_ptr<int>> members;
    for (int i = 0; i < 100; ++i) {
        members.push_back(std::make_shared<int>(i));
        table.addObject(members.back());
    }
    int seen = 0;
    for (const std::shared_ptr<int> &member : table) {
        table.removeObject(member); // changing the table inside the loop is safe
        table.addObject(std::make_shared<int>(-1));
        ++seen;
    }
    // The loop runs once for each of the 100 members present at its start, although every round
    // removes one and adds another.
    EXPECT_EQ(seen, 100);
    EXPECT_EQ(table.count(), 0); // the added ones had no other owner
}

TEST(VKThreadSafeHashTableTest, ConcurrentUse)
{
    VKThreadSafeHashTable<std::shared_ptr<int>> table;
    std::vector<std::shared_ptr<int>> pool;
    for (int i = 0; i < 32; ++i)
        pool.push_back(std::make_shared<int>(i));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5000; ++i) {
                // The start is shifted by the thread number, so at the same step the four threads
                // work on neighbouring members, and over time on the same ones.
                const auto &member = pool[size_t((i + t) % 32)];
                if (i % 3 == 0)
                    table.removeObject(member);
                else
                    table.addObject(member);
                table.containsObject(member);
                if (i % 200 == 0)
                    (void)table.allObjects();
            }
        });
    for (auto &thread : threads)
        thread.join();
    // Whether a member ends up inside depends on which thread came last, so only the size of the
    // pool is a sure limit.
    EXPECT_LE(table.count(), 32);
}
