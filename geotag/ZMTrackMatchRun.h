#pragma once
// ZMTrackMatchRun: the track matcher for a run of photos. The project's track logs, their
// segments (fetched per log when first needed) and the matching limits are read once and serve
// every photo of the run; a change to any log, segment or the configuration makes the run read
// them again before the next photo. The rules are those of
// ZMImageGeocodingSheetViewController::trackLocationValuesWithKeys, with the same results.
//
// Main thread (reads the model). The run holds no object of the context beyond its own life.

#include "platform/Error.h"

#include <QDateTime>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>

class ManagedObjectContext;

class ZMTrackMatchRun
{
public:
    explicit ZMTrackMatchRun(ManagedObjectContext *context);
    ~ZMTrackMatchRun();
    ZMTrackMatchRun(const ZMTrackMatchRun &) = delete;
    ZMTrackMatchRun &operator=(const ZMTrackMatchRun &) = delete;

    // The values the project's track logs give for `timestamp` (see
    // ZMImageGeocodingSheetViewController::trackLocationValuesWithKeys): no result and no error
    // when nothing matches; no result and the store's error when reading the project failed.
    std::optional<QVariantMap> locationValues(const QStringList &keys, const QDateTime &timestamp, Error *error);

    // The context the run reads (nullptr once it is gone).
    ManagedObjectContext *context() const;

private:
    struct State;
    std::unique_ptr<State> d;
};
