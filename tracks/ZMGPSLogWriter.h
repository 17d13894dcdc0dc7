#pragma once
// ZMGPSLogWriter: what a logger reader needs of the file it writes (implemented by ZMGPXWriter).
// Tracks and waypoints appear in the order they were added; points go into the track opened last.

#include "tracks/ZMGPSPoint.h"

#include <QString>

class ZMGPSLogWriter
{
public:
    virtual ~ZMGPSLogWriter() = default;

    virtual QString outputPath() const = 0;
    // Starts a track (a null name: the track has none).
    virtual void addTrackLog(const QString &name) = 0;
    virtual void addTrackPoint(const ZMGPSPoint &point) = 0;
    virtual void addWayPoint(const ZMGPSPoint &point) = 0;
    // Writes the file. False with the write error's description in `errorMessage`.
    virtual bool finalize(QString *errorMessage) = 0;
};
