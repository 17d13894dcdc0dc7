// A binary value still being made on another thread, set in an object: reading it and saving the
// object wait for it and get what was made, undo and redo put it back, and a value nobody can read
// any more has its work stopped and waited for.

#include "StoreFixture.h"

#include "model/GPXFile.h"
#include "platform/store/PendingValue.h"
#include "platform/store/UndoManager.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

// Work that makes `bytes` once `gate` is opened.
PendingValue gated(std::shared_future<void> gate, QByteArray bytes)
{
    return PendingValue::start([gate, bytes](const std::atomic<bool> &) {
        gate.wait();
        return QVariant(bytes);
    });
}

// Opens `gate` a little later, from another thread, while the caller waits for the value.
std::thread openLater(std::promise<void> &gate)
{
    return std::thread([&gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gate.set_value();
    });
}

} // namespace

TEST(PendingValueTest, ReadingAndSavingWaitForTheValueAndStoreWhatWasMade)
{
    const QByteArray made(100000, 'z');
    struct Case
    {
        const char *name;
        bool readFirst; // else saved first
    } cases[] = {{"read before the save", true}, {"saved before any read", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StoreFixture f;
        std::promise<void> gate;
        auto *file = GPXFile::insertInManagedObjectContext(f.context.get());
        file->setFileName(QStringLiteral("walk.gpx"));
        file->setPendingZipData(gated(gate.get_future().share(), made));
        std::thread opener = openLater(gate);
        if (c.readFirst)
            EXPECT_EQ(file->zipData(), made);
        f.save();
        opener.join();
        EXPECT_EQ(file->zipData(), made);

        f.reopen();
        const ManagedObjectList files = f.fetch(GPXFile::entityName());
        ASSERT_EQ(files.size(), 1);
        EXPECT_EQ(static_cast<GPXFile *>(files.first())->zipData(), made);
    }
}

TEST(PendingValueTest, NothingMadeIsAbsentAsANullValueWouldBe)
{
    StoreFixture f;
    auto *file = GPXFile::insertInManagedObjectContext(f.context.get());
    file->setPendingZipData(PendingValue::start([](const std::atomic<bool> &) { return QVariant(QByteArray()); }));
    auto *failed = GPXFile::insertInManagedObjectContext(f.context.get());
    failed->setPendingZipData(PendingValue::start([](const std::atomic<bool> &) -> QVariant { throw std::runtime_error("unreadable"); }));
    f.save();
    EXPECT_FALSE(file->value(GPXFileAttributes::zipData()).isValid());
    EXPECT_FALSE(failed->value(GPXFileAttributes::zipData()).isValid());
    f.reopen();
    for (ManagedObject *o : f.fetch(GPXFile::entityName()))
        EXPECT_TRUE(static_cast<GPXFile *>(o)->zipData().isNull());
}

TEST(PendingValueTest, UndoAndRedoPutTheSameValueBack)
{
    StoreFixture f;
    UndoManager *undo = f.context->undoManager();
    auto *file = GPXFile::insertInManagedObjectContext(f.context.get());
    f.save();
    QCoreApplication::processEvents();
    undo->removeAllActions();

    const QByteArray made("the stored copy");
    std::promise<void> gate;
    file->setPendingZipData(gated(gate.get_future().share(), made));
    QCoreApplication::processEvents(); // one undo step
    undo->undo();
    gate.set_value();
    EXPECT_TRUE(file->zipData().isNull());
    undo->redo();
    EXPECT_EQ(file->zipData(), made);
    f.save();
    f.reopen();
    const ManagedObjectList files = f.fetch(GPXFile::entityName());
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(static_cast<GPXFile *>(files.first())->zipData(), made);
}

TEST(PendingValueTest, WorkNobodyCanReadIsStoppedAndWaitedFor)
{
    std::atomic<bool> stopped = false;
    std::atomic<bool> finished = false;
    {
        StoreFixture f;
        auto *file = GPXFile::insertInManagedObjectContext(f.context.get());
        file->setPendingZipData(PendingValue::start([&](const std::atomic<bool> &stop) {
            while (!stop)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            stopped = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            finished = true;
            return QVariant(QByteArray("never read"));
        }));
        f.context->undoManager()->removeAllActions();
        f.context->deleteObject(file);
        f.context->processPendingChanges();
        f.context->undoManager()->removeAllActions();
    } // the context goes without a save
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(finished); // waited for, not left running
}

// Work started in the background learns when someone first waits for its value, and not before.
TEST(PendingValueTest, BackgroundWorkIsToldWhenItsValueIsAwaited)
{
    std::promise<bool> started;
    std::future<bool> awaitedAtStart = started.get_future();
    const PendingValue pending = PendingValue::startInBackground(
        [&started](const std::atomic<bool> &stop, const std::atomic<bool> &awaited) {
            started.set_value(awaited.load());
            // Until it is awaited (given up after a minute, so that a fault fails, not hangs).
            for (int i = 0; i < 60000 && !awaited && !stop; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return QVariant(awaited.load());
        });
    EXPECT_FALSE(awaitedAtStart.get());
    EXPECT_EQ(pending.value(), QVariant(true));
    // Work started plainly reads and saves as ever.
    const PendingValue plain = PendingValue::start([](const std::atomic<bool> &) { return QVariant(QByteArray("made")); });
    EXPECT_EQ(plain.value(), QVariant(QByteArray("made")));
}
