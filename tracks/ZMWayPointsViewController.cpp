#include "tracks/ZMWayPointsViewController.h"

#include "shell/ZMMasterViewController.h"
#include "tracks/ZMTracksViewController.h"
#include "util/Formatter.h"

ZMWayPointsViewController::ZMWayPointsViewController(QWidget *parent) : ZMMasterViewContentController(parent)
{
    setEmptyOverlayString(zm_localizedString("Drop track log and waypoint files here"));
}

ZMWayPointsViewController::~ZMWayPointsViewController() = default;

QList<ArrayControllerModel::Column> ZMWayPointsViewController::columns()
{
    return {
        textColumn(zm_localizedString("Name"), QStringLiteral("name")),
        dateColumn(zm_localizedString("Time"), QStringLiteral("timestamp")),
        latitudeColumn(zm_localizedString("Latitude"), QStringLiteral("latitude")),
        longitudeColumn(zm_localizedString("Longitude"), QStringLiteral("longitude")),
        altitudeColumn(zm_localizedString("Altitude"), QStringLiteral("altitude")),
    };
}

QString ZMWayPointsViewController::headerFormat() const
{
    return zm_localizedString("%1 waypoints");
}

QString ZMWayPointsViewController::selectedHeaderFormat() const
{
    return zm_localizedString("%1 waypoints selected");
}

bool ZMWayPointsViewController::validateFileDrop(const QStringList &paths)
{
    return ZMTracksViewController::validateTrackLogFileDrop(masterViewController(), paths);
}

bool ZMWayPointsViewController::acceptFileDrop(const QStringList &paths)
{
    masterViewController()->loadTrackLogsFromPaths(paths);
    return true;
}
