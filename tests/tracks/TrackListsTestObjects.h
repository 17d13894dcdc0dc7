#pragma once
// The track list tests' objects (track logs of half an hour from a given hour and waypoints, all on
// the 1st of May 2024, UTC) and their fixture, which keeps the lists' stored layouts and orders
// from one case to the next and fixes the units.

#include "model/TrackLog.h"
#include "tests/model/ModelFixture.h"
#include "tracks/ZMTracksViewController.h"
#include "tracks/ZMWayPointsViewController.h"
#include "model/WayPoint.h"
#include "platform/store/ManagedObjectContext.h"

#include <QDateTime>
#include <QString>

#include <gtest/gtest.h>

namespace zmtrackliststest {

inline TrackLog *track(ManagedObjectContext *context, const QString &name, int hour)
{
    auto *log = context->insert<TrackLog>();
    log->setValue(QStringLiteral("name"), name);
    log->setBeginDate(QDateTime(QDate(2024, 5, 1), QTime(hour, 0), Qt::UTC));
    log->setEndDate(QDateTime(QDate(2024, 5, 1), QTime(hour, 30), Qt::UTC));
    return log;
}

inline WayPoint *wayPoint(ManagedObjectContext *context, const QString &name, double latitude, double longitude)
{
    auto *point = context->insert<WayPoint>();
    point->setValue(QStringLiteral("name"), name);
    point->setValue(QStringLiteral("latitude"), latitude);
    point->setValue(QStringLiteral("longitude"), longitude);
    point->setValue(QStringLiteral("timestamp"), QDateTime(QDate(2024, 5, 1), QTime(9, 0), Qt::UTC));
    return point;
}

class TrackListsFixture : public ::testing::Test
{
protected:
    // Layouts stored by one test must not reach the next.
    DefaultsScope scope{{{ZMTracksViewController::TableAutosaveName, QVariant()},
                         {ZMWayPointsViewController::TableAutosaveName, QVariant()},
                         {"tracksSortDescriptors7", QVariant()},
                         {"wayPointsSortDescriptors7", QVariant()},
                         {"coordinateUnit", 0},
                         {"distanceUnit", 0},
                         {"speedUnit", 0}}};
};

} // namespace zmtrackliststest
