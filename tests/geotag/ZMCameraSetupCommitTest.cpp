// What the camera set-up's OK stores, on a real project document: the camera values reach the
// project's camera through the sheet's child context as one undoable step, the user defaults that
// new projects start from are written (the project window's side is tested with the application).
// Also the photo's metadata time zone, which the camera clock keeps on the photo.
#include "CameraSetupCommitFixture.h"

#include "model/Image.h"

#include <QTimeZone>

using namespace camerasetuptest;


TEST_F(CameraSetupCommitTest, ValuesReachTheProjectCameraAndTheDefaultsAndUndoTakesThemBack)
{
    UndoManager *undo = document.undoManager();
    undo->beginUndoGrouping(); // the sheet's undo group
    ManagedObjectContext child(document.managedObjectContext());
    Camera *local = editedLocalCamera(&child);
    ASSERT_TRUE(local);
    // Nothing reaches the project before OK.
    EXPECT_EQ(QStringLiteral("Europe/Paris"), projectCamera->timeZoneName());

    const VKTimeZone photoZone = vk_timeZoneWithAbbreviation(QStringLiteral("CET"));
    const ZMCameraSetupCommit values = sheetValues(photoZone, vk_timeZoneWithName(QStringLiteral("GMT+2")), false);
    Error error;
    ASSERT_TRUE(values.commit(local, UserDefaults::standard(), &error)) << error.description().toStdString();
    EXPECT_FALSE(child.hasChanges());

    EXPECT_TRUE(projectCamera->isSetUpValue());
    EXPECT_EQ(QStringLiteral("Etc/GMT-2"), projectCamera->timeZoneName());
    EXPECT_EQ(95, projectCamera->clockErrorValue());
    EXPECT_TRUE(projectCamera->overrideTimeZoneValue());
    EXPECT_EQ(QStringLiteral("GMT+0200"), projectCamera->photoTimeZoneName()); // the metadata zone
    EXPECT_EQ(2 * 3600, projectCamera->cameraTimeZone().secondsFromGMT());

    UserDefaults *d = UserDefaults::standard();
    EXPECT_EQ(QStringLiteral("Etc/GMT-2"), d->value(QStringLiteral("cameraTimeZoneName")).toString());
    EXPECT_EQ(95, d->value(QStringLiteral("cameraClockError")).toLongLong());
    EXPECT_EQ(QMetaType::Bool, d->value(QStringLiteral("cameraOverrideTimeZone")).typeId());
    EXPECT_TRUE(d->value(QStringLiteral("cameraOverrideTimeZone")).toBool());
    EXPECT_EQ(QStringLiteral("GMT+0200"), d->value(QStringLiteral("photoTimeZoneName")).toString());

    // A new project starts from what was committed.
    ZMDocument next;
    ASSERT_TRUE(next.initWithType(ZMDocument::TypeIdentifier));
    Camera *nextCamera = Camera::cameraInContext(next.managedObjectContext());
    ASSERT_TRUE(nextCamera);
    EXPECT_EQ(QStringLiteral("Etc/GMT-2"), nextCamera->timeZoneName());
    EXPECT_EQ(95, nextCamera->clockErrorValue());
    EXPECT_TRUE(nextCamera->overrideTimeZoneValue());
    EXPECT_FALSE(nextCamera->isSetUpValue());

    // Cancelling the sheet (or Undo) takes the project's camera back, and the defaults new projects
    // start from with it; Redo writes both again.
    undo->endUndoGrouping();
    ASSERT_TRUE(undo->canUndo());
    undo->undo();
    EXPECT_FALSE(projectCamera->isSetUpValue());
    EXPECT_EQ(QStringLiteral("Europe/Paris"), projectCamera->timeZoneName());
    EXPECT_EQ(0, projectCamera->clockErrorValue());
    EXPECT_FALSE(projectCamera->overrideTimeZoneValue());
    EXPECT_TRUE(projectCamera->photoTimeZoneName().isNull());
    EXPECT_EQ(QStringLiteral("Europe/Paris"), projectCamera->cameraTimeZone().name());
    for (const QString &key : kDefaultsKeys)
        EXPECT_FALSE(d->value(key).isValid()) << key.toStdString();
    ASSERT_TRUE(undo->canRedo());
    undo->redo();
    EXPECT_EQ(QStringLiteral("Etc/GMT-2"), projectCamera->timeZoneName());
    EXPECT_EQ(QStringLiteral("Etc/GMT-2"), d->value(QStringLiteral("cameraTimeZoneName")).toString());
    EXPECT_EQ(95, d->value(QStringLiteral("cameraClockError")).toLongLong());
}

TEST_F(CameraSetupCommitTest, CameraOfTheProjectContextIsChangedInPlace)
{
    const ZMCameraSetupCommit values = sheetValues(vk_timeZoneWithName(QStringLiteral("Europe/Paris")), VKTimeZone(), false);
    ASSERT_TRUE(values.commit(projectCamera, nullptr));
    EXPECT_TRUE(projectCamera->isSetUpValue());
    EXPECT_EQ(QStringLiteral("Europe/Paris"), projectCamera->photoTimeZoneName());
    EXPECT_TRUE(document.managedObjectContext()->hasChanges()); // left for the document to save
    // No defaults object given: none written.
    EXPECT_FALSE(UserDefaults::standard()->value(QStringLiteral("cameraTimeZoneName")).isValid());
}

TEST_F(CameraSetupCommitTest, WithoutACameraNothingIsWritten)
{
    const ZMCameraSetupCommit values = sheetValues(vk_timeZoneWithName(QStringLiteral("Europe/Paris")), VKTimeZone(), false);
    Error error;
    EXPECT_FALSE(values.commit(nullptr, UserDefaults::standard(), &error));
    EXPECT_TRUE(error);
    for (const QString &key : kDefaultsKeys)
        EXPECT_FALSE(UserDefaults::standard()->value(key).isValid()) << key.toStdString();
}

// The metadata time zone is kept on the photo while its recorded time stays the same.
TEST(ZMMetadataTimeZoneTest, KeptOnThePhotoUntilItsRecordedTimeChanges)
{
    ModelFixture f;
    Image *image = Image::insertInManagedObjectContext(f.context.get());
    ASSERT_TRUE(image);
    EXPECT_FALSE(ZMCameraClock::metadataPhotoTimeZoneForImage(image).isValid());
    EXPECT_FALSE(image->metadataTimeZone()); // nothing worked out, nothing kept

    // Recorded 14:00 on a clock that shows 12:00 UTC as 14:00: two hours east.
    image->setDateTimeString(QStringLiteral("2024:06:01 14:00:00"));
    image->setDateTime(QDateTime(QDate(2024, 6, 1), QTime(12, 0), QTimeZone::utc()));
    const VKTimeZone zone = ZMCameraClock::metadataPhotoTimeZoneForImage(image);
    EXPECT_EQ(QStringLiteral("Etc/GMT-2"), zone.name());
    ASSERT_TRUE(image->metadataTimeZone());
    EXPECT_EQ(zone, *image->metadataTimeZone());
    EXPECT_EQ(zone, image->value(QStringLiteral("metadataTimeZone")).value<VKTimeZone>());

    // Before: the zone worked out first stayed on the photo after its times were read again.
    UndoManager *undo = f.context->undoManager();
    undo->closeEventGroup();
    QStringList told;
    QObject::connect(image->notifier(), &ManagedObjectNotifier::valueChanged,
                     [&told](const QString &key) { told << key; });
    image->setDateTime(QDateTime(QDate(2024, 6, 1), QTime(11, 0), QTimeZone::utc()));
    EXPECT_TRUE(told.contains(QStringLiteral("metadataTimeZone")));
    EXPECT_FALSE(image->metadataTimeZone());
    EXPECT_EQ(QStringLiteral("Etc/GMT-3"), ZMCameraClock::metadataPhotoTimeZoneForImage(image).name());

    undo->closeEventGroup();
    told.clear();
    image->setDateTimeString(QStringLiteral("2024:06:01 14:00:00+05:30"));
    EXPECT_TRUE(told.contains(QStringLiteral("metadataTimeZone")));
    EXPECT_EQ(QStringLiteral("GMT+05:30"), ZMCameraClock::metadataPhotoTimeZoneForImage(image).zemlografPreferredName());

    // Undo of the change brings back the earlier recorded time, and its zone.
    undo->closeEventGroup();
    undo->undo();
    EXPECT_EQ(QStringLiteral("2024:06:01 14:00:00"), image->dateTimeString());
    EXPECT_EQ(QStringLiteral("Etc/GMT-3"), ZMCameraClock::metadataPhotoTimeZoneForImage(image).name());
}
