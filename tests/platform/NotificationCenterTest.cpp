/*
 * Checks how observers are matched, called and removed when a notification is posted. Each test
 * registers blocks on a center, posts to it and looks at what the blocks left in the test's local
 * variables. Delivery is expected to finish inside post(), in the order of registration, so those
 * variables can be read right after it. The token from addObserver() is what removeObserver()
 * takes, also from inside a block that is being called. The concurrent test shares one center
 * among four threads, and the last test uses the shared default center.
 */
#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(NotificationCenterTest, DeliversByNameAndSenderWithUserInfo)
{
    NotificationCenter center;
    int document = 0, other = 0;
    QStringList heard;
    center.addObserver(QStringLiteral("ZMDidChange"), nullptr, [&](const Notification &n) {
        heard.append(QStringLiteral("any:") + n.userInfo.value(QStringLiteral("key")).toString());
        EXPECT_EQ(n.name, QStringLiteral("ZMDidChange"));
    });
    center.addObserver(QStringLiteral("ZMDidChange"), &document, [&](const Notification &n) {
        EXPECT_EQ(n.sender, &document);
        heard.append(QStringLiteral("document"));
    });
    center.addObserver(QString(), nullptr, [&](const Notification &n) { heard.append(QStringLiteral("all:") + n.name); });

    center.post(QStringLiteral("ZMDidChange"), &document, {{QStringLiteral("key"), QStringLiteral("v")}});
    // Another sender, so the observer bound to &document stays silent. No user info is given
    // either: value() then yields an invalid QVariant, whose text is empty, hence the bare "any:"
    // expected below.
    center.post(QStringLiteral("ZMDidChange"), &other);
    center.post(QStringLiteral("Unrelated"));
    EXPECT_EQ(heard, (QStringList{QStringLiteral("any:v"), QStringLiteral("document"), QStringLiteral("all:ZMDidChange"),
                                  QStringLiteral("any:"), QStringLiteral("all:ZMDidChange"),
                                  QStringLiteral("all:Unrelated")}));
}

TEST(NotificationCenterTest, ObserversRemovedDuringDeliveryAreNotCalledAfterwards)
{
    NotificationCenter center;
    QStringList heard;
    // Zero means no token yet. The blocks capture these by reference and read them when called, so
    // `later` can be assigned after the block that removes it was registered.
    quint64 self = 0, later = 0, added = 0;
    self = center.addObserver(QStringLiteral("N"), nullptr, [&](const Notification &) {
        heard.append(QStringLiteral("self"));
        center.removeObserver(self); // removes itself while being called
    });
    center.addObserver(QStringLiteral("N"), nullptr, [&](const Notification &) {
        heard.append(QStringLiteral("remover"));
        center.removeObserver(later); // removes one that comes later in this same delivery
        // The token doubles as a flag that keeps the second post from adding another observer. The
        // one added here must not be heard in the delivery under way, only from the next post on.
        if (!added)
            added = center.addObserver(QStringLiteral("N"), nullptr,
                                       [&](const Notification &) { heard.append(QStringLiteral("added")); });
    });
    later = center.addObserver(QStringLiteral("N"), nullptr, [&](const Notification &) { heard.append(QStringLiteral("later")); });

    center.post(QStringLiteral("N"));
    EXPECT_EQ(heard, (QStringList{QStringLiteral("self"), QStringLiteral("remover")}));
    heard.clear();
    center.post(QStringLiteral("N"));
    EXPECT_EQ(heard, (QStringList{QStringLiteral("remover"), QStringLiteral("added")}));
    center.removeObserver(12345); // unknown tokens are ignored
    center.removeObserver(self);
}

TEST(NotificationCenterTest, DeliveryIsSynchronousOnThePostingThread)
{
    NotificationCenter center;
    std::thread::id handledOn;
    center.addObserver(QStringLiteral("N"), nullptr, [&](const Notification &) { handledOn = std::this_thread::get_id(); });
    std::thread::id postedOn;
    std::thread([&] {
        postedOn = std::this_thread::get_id();
        center.post(QStringLiteral("N"));
        EXPECT_EQ(handledOn, postedOn); // already delivered when post() returns
    }).join();
}

TEST(NotificationCenterTest, ConcurrentAddRemoveAndPost)
{
    NotificationCenter center;
    std::atomic<int> calls = 0;
    std::atomic<bool> stop = false;
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                // The block holds its own reference to the counter, so the loop may let go of its
                // copy at any moment. The plain int needs no lock because a single thread posts.
                auto counter = std::make_shared<int>(0);
                const quint64 token = center.addObserver(QStringLiteral("N"), nullptr,
                                                         [counter, &calls](const Notification &) { ++*counter, ++calls; });
                center.removeObserver(token);
            }
        });
    threads.emplace_back([&] {
        while (!stop)
            center.post(QStringLiteral("N"));
    });
    // The adding threads are joined before `stop` is set, so that posting goes on for as long as
    // observers come and go.
    for (int t = 0; t < 3; ++t)
        threads[t].join();
    stop = true;
    threads.back().join();
    // Every observer is gone: nothing more is heard.
    const int before = calls;
    center.post(QStringLiteral("N"));
    EXPECT_EQ(calls, before);
}

TEST(NotificationCenterTest, DefaultCenterIsShared)
{
    EXPECT_EQ(NotificationCenter::defaultCenter(), NotificationCenter::defaultCenter());
    bool heard = false;
    // The default center outlives this test, while the block refers to a local variable; the
    // observer has to be removed before the test returns.
    const quint64 token = NotificationCenter::defaultCenter()->addObserver(
        QStringLiteral("ZMTestNotification"), nullptr, [&](const Notification &) { heard = true; });
    NotificationCenter::defaultCenter()->post(QStringLiteral("ZMTestNotification"));
    NotificationCenter::defaultCenter()->removeObserver(token);
    EXPECT_TRUE(heard);
}
