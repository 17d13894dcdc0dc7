#pragma once
// The keys of the track-point dictionary (the unit of track data stored in every track segment and
// read by the matcher and the map), of the track and segment dictionaries of the GPX reader, and
// of the supplemental (weather and dive) log dictionaries.
//
// Units: latitude and longitude in degrees (WGS 84, north and east positive), altitude and water
// depth in metres, heading in degrees, speed in metres per second, temperatures in degrees
// Celsius; "timestamp" is a UTC QDateTime; "sat" an integer; "fix", "name", "desc", "cmt" texts.

#include <QString>

namespace ZMTrackPointKey {
inline const QString latitude = QStringLiteral("latitude");
inline const QString longitude = QStringLiteral("longitude");
inline const QString altitude = QStringLiteral("altitude");
inline const QString timestamp = QStringLiteral("timestamp");
inline const QString heading = QStringLiteral("heading");
inline const QString speed = QStringLiteral("speed");
inline const QString fix = QStringLiteral("fix");
inline const QString sat = QStringLiteral("sat");
inline const QString hdop = QStringLiteral("hdop");
inline const QString vdop = QStringLiteral("vdop");
inline const QString pdop = QStringLiteral("pdop");
inline const QString name = QStringLiteral("name");
inline const QString desc = QStringLiteral("desc");
inline const QString cmt = QStringLiteral("cmt");
inline const QString ambientTemperature = QStringLiteral("ambientTemperature");
inline const QString waterTemperature = QStringLiteral("waterTemperature");
inline const QString waterDepth = QStringLiteral("waterDepth");
// Waypoints only: the waypoint's own name as written.
inline const QString baseName = QStringLiteral("baseName");

// Track, segment and log dictionaries.
inline const QString segments = QStringLiteral("segments");
inline const QString points = QStringLiteral("points");
inline const QString beginDate = QStringLiteral("beginDate");
inline const QString endDate = QStringLiteral("endDate");
} // namespace ZMTrackPointKey
