#pragma once
// A real project document whose camera is set to Paris time, no clock error, with the camera
// set-up defaults cleared: the values the camera set-up sheet commits, and the sheet's own copy of
// the camera changed as its controls change it.

#include "model/Camera.h"
#include "model/ZMCameraClock.h"
#include "model/ZMDocument.h"
#include "platform/UserDefaults.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/UndoManager.h"
#include "tests/model/ModelFixture.h"

#include <gtest/gtest.h>

namespace camerasetuptest {

inline const QStringList kDefaultsKeys{QStringLiteral("cameraTimeZoneName"), QStringLiteral("cameraClockError"),
                                       QStringLiteral("cameraOverrideTimeZone"), QStringLiteral("photoTimeZoneName")};

class CameraSetupCommitTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Error error;
        ASSERT_TRUE(document.initWithType(ZMDocument::TypeIdentifier, &error)) << error.description().toStdString();
        projectCamera = Camera::cameraInContext(document.managedObjectContext());
        ASSERT_TRUE(projectCamera);
        projectCamera->setTimeZoneName(QStringLiteral("Europe/Paris"));
        projectCamera->setClockErrorValue(0);
        document.managedObjectContext()->processPendingChanges();
        document.undoManager()->closeEventGroup();
        document.undoManager()->removeAllActions();
    }

    // The values the sheet commits after the user set the camera to +2 hours, 95 s ahead, override on.
    ZMCameraSetupCommit sheetValues(const VKTimeZone &photoZone, const VKTimeZone &metadataZone, bool seenWithout)
    {
        return ZMCameraClock::commitValues(vk_timeZoneWithName(QStringLiteral("Etc/GMT-2")), qint64(95), true, photoZone,
                                           metadataZone, seenWithout);
    }

    // The sheet's own copy of the camera, changed the way the sheet's controls change it.
    Camera *editedLocalCamera(ManagedObjectContext *child)
    {
        Camera *local = Camera::cameraInContext(child);
        EXPECT_TRUE(local);
        if (local) {
            local->setCameraTimeZone(vk_timeZoneWithName(QStringLiteral("Etc/GMT-2")));
            local->setClockErrorValue(95);
            local->setOverrideTimeZoneValue(true);
        }
        return local;
    }

    DefaultsScope defaults{clearedDefaults(kDefaultsKeys)};
    ZMDocument document;
    Camera *projectCamera = nullptr;
};

} // namespace camerasetuptest
