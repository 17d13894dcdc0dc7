// Large values read ahead on a thread of their own (ValuesReadAhead).
#include "StoreFixture.h"

#include "model/GPXFile.h"
#include "platform/store/EntityDescription.h"
#include "platform/store/ManagedObjectID.h"
#include "platform/store/ValuesReadAhead.h"

#include <future>

// The reading is over when it says so: what it tells may ask at once from another thread (the
// context, woken on its own thread, asks whether any reading is left before it tells that the
// deleted values are read). It used to tell before its task had returned, so an asker a moment
// too early found it still reading and nobody told the end: a Save waiting for the deleted
// values kept the window behind its "Saving" progress for good.
TEST(ValuesReadAhead, IsFinishedWhenItTellsItsEnd)
{
    StoreFixture f;
    auto *file = GPXFile::insertInManagedObjectContext(f.context.get());
    file->setZipData(QByteArray(300 * 1024, 'z'));
    f.save();
    const qint64 key = file->objectID().referenceNumber();
    const EntityDescription *entity = f.context->persistentStoreCoordinator()->managedObjectModel()->entity(GPXFile::entityName());
    ASSERT_TRUE(entity);

    for (int run = 0; run < 20; ++run) {
        std::promise<ValuesReadAhead *> made;
        std::promise<bool> finishedWhenTold;
        auto reading = std::make_unique<ValuesReadAhead>(f.store, std::vector<ValuesReadAhead::Request>{{entity, QStringLiteral("zipData"), key}},
                                                         [&, madeFuture = made.get_future().share()] {
                                                             finishedWhenTold.set_value(madeFuture.get()->isFinished());
                                                         });
        made.set_value(reading.get());
        EXPECT_TRUE(finishedWhenTold.get_future().get()) << "run " << run;
        EXPECT_EQ(reading->take(0).value_or(QByteArray()).size(), 300 * 1024);
    }
}
