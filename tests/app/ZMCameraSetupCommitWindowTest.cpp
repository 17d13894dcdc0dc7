// The camera set-up's photo zone in the project window: once the sheet's values are committed,
// the window shows photo times in the photo zone.
#include "CameraSetupCommitFixture.h"

#include "app/ZMMainWindowController.h"

using namespace camerasetuptest;

TEST_F(CameraSetupCommitTest, PhotoZoneStoredAndShownInTheProjectWindow)
{
    ZMMainWindowController window(&document);
    ManagedObjectContext child(document.managedObjectContext());
    Camera *local = editedLocalCamera(&child);
    ASSERT_TRUE(local);

    // The user met a photo without zone information: the photo zone, not the metadata zone, is kept.
    const VKTimeZone photoZone = vk_timeZoneWithName(QStringLiteral("America/New_York"));
    const ZMCameraSetupCommit values = sheetValues(photoZone, vk_timeZoneWithName(QStringLiteral("GMT+2")), true);
    Error error;
    ASSERT_TRUE(values.commit(local, UserDefaults::standard(), &error)) << error.description().toStdString();
    EXPECT_EQ(QStringLiteral("America/New_York"), projectCamera->photoTimeZoneName());
    EXPECT_EQ(QStringLiteral("America/New_York"),
              UserDefaults::standard()->value(QStringLiteral("photoTimeZoneName")).toString());
    EXPECT_EQ(photoZone, window.displayTimeZone());
}
