#pragma once
// ZMGPSPoint: one decoded logger record, as the GPX writer takes it (tracks/ZMGPXWriter.h).
// Fields that start at ZMGPSPoint::NoValue (-99999999) have no value until set; the writer leaves
// such values out.

#include <QString>

struct ZMGPSPoint
{
    static constexpr double NoValue = -99999999;
    static constexpr qint32 NoIntValue = -99999999;

    qint32 status = 0;          // 0 valid, -1 a record that failed to decode
    char type = 0;              // record reason; '-' for a record not to be written
    QString name, cmt, desc;    // texts (null: none)
    double time = 0;            // seconds since 1970-01-01 00:00 UTC
    double latitude = NoValue;  // degrees, -90..90
    double longitude = NoValue; // degrees, -180..180
    double altitude = NoValue;  // metres
    double hdop = NoValue, vdop = NoValue, pdop = NoValue; // dilution of precision
    double course = NoValue;    // degrees
    double speed = NoValue;     // metres per second
    qint32 fix = 0;             // 0 none, 1 2d, 2 3d, 3 dgps, 4 pps; other values: unknown
    qint32 sat = NoIntValue;    // satellites used
    qint32 accelerationOffset = 0;
    float accelerationX = 0, accelerationY = 0, accelerationZ = 0; // acceleration along each axis
    qint32 satTotal = 0;        // satellites in view
    quint16 maxSNR = 0;         // highest signal-to-noise ratio
    quint16 batteryPercent = 0; // battery charge, percent
};
