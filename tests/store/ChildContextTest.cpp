// Child contexts: private changes until save, fetches that merge the child's changes with the
// parent's state, and a save that is one undoable change in the parent.

#include "StoreFixture.h"

#include "model/Camera.h"
#include "model/Image.h"
#include "model/TrackLog.h"
#include "model/TrackSegment.h"
#include "model/WayPoint.h"

// The parent's undo stack is emptied before the child exists, so the final canUndo() check
// concerns just what the child's save put there. camera and wp stay the parent's objects
// throughout, while local and image belong to the child.
TEST(ChildContext, ChangesStayPrivateUntilSaveAndSaveIsOneUndoStep)
{
    StoreFixture f;
    auto *camera = Camera::insertInManagedObjectContext(f.context.get());
    camera->setClockErrorValue(10);
    auto *wp = WayPoint::insertInManagedObjectContext(f.context.get());
    wp->setName(QStringLiteral("wp"));
    f.save();
    QCoreApplication::processEvents();
    f.context->undoManager()->removeAllActions();

    ManagedObjectContext child(f.context.get());
    const auto cameras = f.fetch(Camera::entityName(), {}, {}, 0, &child);
    ASSERT_EQ(cameras.size(), 1);
    auto *local = static_cast<Camera *>(cameras.first());
    // The child holds its own object for the same row. If the two contexts shared one, setting 90
    // on local would show in camera at once.
    EXPECT_NE(local, camera);
    EXPECT_EQ(local->clockErrorValue(), 10);
    local->setClockErrorValue(90);
    local->setIsSetUpValue(true);
    auto *image = Image::insertInManagedObjectContext(&child);
    image->setName(QStringLiteral("child photo"));
    // The waypoint is looked up by ID in the child, so that both ends of the relationship belong
    // to the same context.
    image->setWayPoint(static_cast<WayPoint *>(child.objectWithID(wp->objectID())));

    // The parent sees nothing yet; the child's fetch sees its own changes.
    EXPECT_EQ(camera->clockErrorValue(), 10);
    EXPECT_TRUE(f.fetch(Image::entityName()).isEmpty());
    // The saved row still says 10 and the child's unsaved object says 90. The fetch has to judge
    // the child's value, so 90 matches once and 10 not at all.
    EXPECT_EQ(f.fetch(Camera::entityName(), Predicate::format(QStringLiteral("clockError == 90")), {}, 0, &child).size(), 1);
    EXPECT_EQ(f.fetch(Camera::entityName(), Predicate::format(QStringLiteral("clockError == 10")), {}, 0, &child).size(), 0);
    EXPECT_EQ(f.fetch(Image::entityName(), {}, {}, 0, &child).size(), 1);

    Error error;
    ASSERT_TRUE(child.save(&error)) << error.description().toStdString();
    EXPECT_EQ(camera->clockErrorValue(), 90);
    EXPECT_TRUE(camera->isSetUpValue());
    const auto images = f.fetch(Image::entityName());
    ASSERT_EQ(images.size(), 1);
    EXPECT_EQ(static_cast<Image *>(images.first())->wayPoint(), wp);
    EXPECT_TRUE(wp->images().contains(static_cast<Image *>(images.first())));

    // One undo takes the whole child save back.
    QCoreApplication::processEvents();
    f.context->undoManager()->undo();
    EXPECT_EQ(camera->clockErrorValue(), 10);
    EXPECT_FALSE(camera->isSetUpValue());
    EXPECT_TRUE(f.fetch(Image::entityName()).isEmpty());
    EXPECT_TRUE(wp->images().isEmpty());
    // A second undo group left by the save would still be on the stack after one undo, and would
    // show here.
    EXPECT_FALSE(f.context->undoManager()->canUndo());
}

TEST(ChildContext, DeletionsAndRelationshipsReachTheParentAndTheFile)
{
    StoreFixture f;
    auto *track = TrackLog::insertInManagedObjectContext(f.context.get());
    track->setIndexValue(1);
    auto *s1 = TrackSegment::insertInManagedObjectContext(f.context.get());
    s1->setTrack(track);
    auto *s2 = TrackSegment::insertInManagedObjectContext(f.context.get());
    s2->setTrack(track);
    f.save();

    ManagedObjectContext child(f.context.get());
    auto *localTrack = static_cast<TrackLog *>(child.objectWithID(track->objectID()));
    ASSERT_TRUE(localTrack);
    EXPECT_EQ(localTrack->segments().size(), 2);
    child.deleteObject(child.objectWithID(s1->objectID()));
    auto *s3 = TrackSegment::insertInManagedObjectContext(&child);
    // The segment is added from the track's side. Its own track() must then follow as the inverse.
    localTrack->segmentsSet().add(s3);
    EXPECT_EQ(s3->track(), localTrack);
    // Two saved segments, less the deleted s1, plus the unsaved s3, make 2. The predicate compares
    // with the child's own track object.
    EXPECT_EQ(f.fetch(TrackSegment::entityName(), Predicate::format(QStringLiteral("track == %@"), {QVariant::fromValue<ManagedObject *>(localTrack)}), {}, 0, &child).size(), 2);

    // A grandchild (a scratch context that is never saved) sees the child's state.
    {
        ManagedObjectContext scratch(&child);
        EXPECT_EQ(f.fetch(TrackSegment::entityName(), {}, {}, 0, &scratch).size(), 2);
    }
    ASSERT_TRUE(child.save());
    // The child deleted its own object for this row. Saving has to carry that over to the parent's
    // s1, a different object in memory.
    EXPECT_TRUE(s1->isDeleted());
    EXPECT_EQ(track->segments().size(), 2);
    f.save();
    f.reopen();
    EXPECT_EQ(f.fetch(TrackSegment::entityName()).size(), 2);
}
