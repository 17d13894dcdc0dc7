#pragma once
// ZMTrackPointsLoader: the stored points of a project's track segments, read from the project
// file and decoded on a few threads of its own (each reading through a connection of its own),
// for the first match after an open, when no segment's points are decoded yet. The matcher
// queues the segments of a log when it first needs one of them and then asks for each segment's
// points as it needs them: it waits for a thread that has begun on them, or reads and decodes
// them itself (through the segment, as without the loader) when no thread has.
//
// Only a saved segment that is in its root context (ManagedObject::isInContext()), without unsaved
// changes, is read from the file: the file then holds what the segment holds. Main thread, except
// the loader's own threads.

#include "model/ZMTrackPoints.h"

#include <QList>

#include <memory>
#include <optional>

class PersistentStore;
class TrackSegment;

class ZMTrackPointsLoader
{
public:
    // A loader for the segments of `store`, with up to `threads` threads (started when the first
    // segments are queued).
    ZMTrackPointsLoader(const PersistentStore *store, int threads);
    // Waits for the segments being decoded; the rest are dropped.
    ~ZMTrackPointsLoader();
    ZMTrackPointsLoader(const ZMTrackPointsLoader &) = delete;
    ZMTrackPointsLoader &operator=(const ZMTrackPointsLoader &) = delete;

    // The store whose file holds the segment's points as the segment holds them (nullptr: read
    // them through the segment).
    static const PersistentStore *storeReadingPoints(TrackSegment *segment);

    // Queues the segments in this order (those of another store, queued before, or not to be
    // read from the file are left out).
    void enqueue(const QList<TrackSegment *> &segments);
    // The queued segment's decoded points, taken off the loader; nothing when the segment was not
    // queued, no thread had begun on it (unless `wait`: then the caller waits for a thread to
    // read it), its points could not be read or decoded, or it changed since it was queued: then
    // the caller reads them through the segment.
    std::optional<ZMTrackPoints> take(TrackSegment *segment, bool wait = false);

private:
    struct State;
    std::shared_ptr<State> d;
};
