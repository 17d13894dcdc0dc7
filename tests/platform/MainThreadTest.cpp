#include "platform/MainThread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <thread>
#include <vector>

// Tasks that workers send to the main thread run there in the order sent, each once, however many
// come at once. The event loop runs them in turns of a few milliseconds (before, one turn ran all
// of them: thousands sent by an import held the window), so a task that takes longer than a turn
// leaves the rest to the next; a worker waiting for its task among them is still answered.
TEST(MainThreadTest, ManyTasksSentAtOnceRunInOrderEachOnceOverSeveralTurns)
{
    constexpr int kTasks = 60;
    std::vector<int> ran; // main thread only
    std::atomic<bool> waitedTaskRan = false;
    std::atomic<bool> sent = false;
    std::thread worker([&] {
        for (int i = 0; i < kTasks; ++i) {
            MainThread::post([&ran, i] {
                EXPECT_TRUE(MainThread::isCurrent());
                ran.push_back(i);
                // Longer than a turn: the tasks after it wait for a later one.
                if (i % 20 == 0)
                    QThread::msleep(15);
            });
        }
        sent = true;
        MainThread::run([&] { waitedTaskRan = true; }, true);
    });
    QElapsedTimer clock;
    clock.start();
    while ((!waitedTaskRan.load() || int(ran.size()) < kTasks) && clock.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    QCoreApplication::processEvents();
    ASSERT_TRUE(sent.load());
    EXPECT_TRUE(waitedTaskRan.load());
    std::vector<int> expected;
    for (int i = 0; i < kTasks; ++i)
        expected.push_back(i);
    EXPECT_EQ(ran, expected);
}
