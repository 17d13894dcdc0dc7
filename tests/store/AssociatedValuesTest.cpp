// Associated values: data a feature keeps with an object in memory (a decoded form of a stored
// value): never stored, outside undo and change tracking, dropped when the object is turned into
// a fault so that the memory goes with the values it was derived from.

#include "StoreFixture.h"

#include "model/TrackSegment.h"

TEST(AssociatedValues, KeptInMemoryOnlyAndDroppedWithTheFault)
{
    StoreFixture f;
    auto *segment = TrackSegment::insertInManagedObjectContext(f.context.get());
    ASSERT_TRUE(segment);
    f.save();
    QCoreApplication::processEvents();
    f.context->undoManager()->removeAllActions();

    EXPECT_FALSE(segment->associatedValue(QStringLiteral("times")).isValid());
    segment->setAssociatedValue(QStringLiteral("times"), QVariantList{1, 2, 3});
    segment->setAssociatedValue(QStringLiteral("other"), 7);
    EXPECT_EQ(segment->associatedValue(QStringLiteral("times")).toList().size(), 3);
    EXPECT_FALSE(segment->hasChanges());
    EXPECT_FALSE(f.context->hasChanges());
    QCoreApplication::processEvents();
    EXPECT_FALSE(f.context->undoManager()->canUndo());

    segment->setAssociatedValue(QStringLiteral("other"), QVariant());
    EXPECT_FALSE(segment->associatedValue(QStringLiteral("other")).isValid());
    EXPECT_TRUE(segment->associatedValue(QStringLiteral("times")).isValid());

    f.context->refreshObject(segment, true);
    EXPECT_FALSE(segment->associatedValue(QStringLiteral("times")).isValid());

    // Nothing of it reaches the file.
    segment->setAssociatedValue(QStringLiteral("times"), 1);
    f.reopen();
    const auto segments = f.fetch(TrackSegment::entityName());
    ASSERT_EQ(segments.size(), 1);
    EXPECT_FALSE(segments.first()->associatedValue(QStringLiteral("times")).isValid());
}
