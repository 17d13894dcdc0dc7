#include "geotag/ZMTrackMatchRun.h"

#include "geotag/ZMMatchingRules.h"
#include "geotag/ZMTrackCandidates.h"
#include "model/ZMTrackPointsLoader.h"
#include "model/Configuration.h"
#include "model/TrackLog.h"
#include "model/TrackSegment.h"
#include "platform/store/ManagedObjectContext.h"

#include <QHash>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <thread>
#include <vector>

namespace {

constexpr qint64 kNoTime = ZMTrackPoints::NoTime;

qint64 msecs(const QDateTime &date) { return date.isValid() ? date.toMSecsSinceEpoch() : kNoTime; }

// "a <= b" and "a < b" as a predicate compares dates: false when either is missing.
bool atOrBefore(qint64 a, qint64 b) { return a != kNoTime && b != kNoTime && a <= b; }
bool before(qint64 a, qint64 b) { return a != kNoTime && b != kNoTime && a < b; }

struct Segment
{
    TrackSegment *segment = nullptr;
    qint64 begin = kNoTime;
    qint64 end = kNoTime;
    std::optional<ZMTrackPoints> points; // read when the segment first serves
    // The columns of the run's keys in the points (the keys are usually the same list for every
    // photo of a run).
    QStringList columnKeys;
    std::vector<int> columns;
};

struct Log
{
    TrackLog *log = nullptr;
    qint64 begin = kNoTime;
    qint64 end = kNoTime;
    bool segmentsRead = false;
    bool queued = false; // its segments' points are being read by the loader
    std::vector<Segment> segments; // in the store's order
};

// Of the items that pass `test`, the one with the least (ascending) or greatest `key`, the first
// in the store's order on equal keys: what a fetch sorted by the key with a limit of one gives.
template <class T, class Key, class Test>
T *firstBy(std::vector<T> &items, Key key, bool ascending, Test test)
{
    T *best = nullptr;
    for (T &item : items) {
        if (!test(item))
            continue;
        if (!best || (ascending ? key(item) < key(*best) : key(item) > key(*best)))
            best = &item;
    }
    return best;
}

qint64 beginOf(const Segment &s) { return s.begin; }
qint64 endOf(const Segment &s) { return s.end; }
qint64 beginOfLog(const Log &l) { return l.begin; }
qint64 endOfLog(const Log &l) { return l.end; }

// The shortest of the logs (by "index", descending) that pass `test`; the first on equal spans.
template <class Test>
Log *shortestLog(const std::vector<Log *> &logs, Test test)
{
    Log *shortest = nullptr;
    for (Log *log : logs)
        if (test(*log) && (!shortest || log->end - log->begin < shortest->end - shortest->begin))
            shortest = log;
    return shortest;
}

bool readsTrack(ManagedObject *object)
{
    return dynamic_cast<TrackLog *>(object) || dynamic_cast<TrackSegment *>(object)
        || dynamic_cast<Configuration *>(object);
}

} // namespace

struct ZMTrackMatchRun::State
{
    QPointer<ManagedObjectContext> context;
    QMetaObject::Connection valueChanged;
    QMetaObject::Connection objectsChanged;
    bool current = false;
    ZMMatchingRules::MatchingLimits limits;
    std::vector<Log> logs;      // the store's order
    std::vector<Log *> byIndex; // "index", descending
    std::unique_ptr<ZMTrackPointsLoader> loader; // made for the first points to decode
    // The run's keys in ascending order (for ZMTrackCandidates::setKeyOrder).
    QStringList orderedKeys;
    std::vector<int> keyOrder;
    const int *keyOrderOf(const QStringList &keys)
    {
        if (keyOrder.empty() || orderedKeys != keys) {
            keyOrder = zm_keyOrder(keys);
            orderedKeys = keys;
        }
        return keyOrder.data();
    }
    Log *logOf(const Segment *segment);

    bool read(Error *error);
    bool readSegments(Log *log, Error *error);
    const ZMTrackPoints *points(Segment *segment);
    // Adds the segment's points (or its point `first` alone) to the candidates.
    void append(ZMTrackCandidates *candidates, Segment *segment, const QStringList &keys, qsizetype first = 0,
                qsizetype count = -1);
    std::optional<QVariantMap> edgeValues(Segment *segment, bool firstPoint, qint64 t, const QStringList &keys);
};

bool ZMTrackMatchRun::State::read(Error *error)
{
    if (current)
        return true;
    // What the loader read may have changed.
    loader.reset();
    logs.clear();
    byIndex.clear();
    const std::optional<ZMMatchingRules::MatchingLimits> read =
        ZMMatchingRules::matchingLimitsInContext(context, error);
    if (!read)
        return false;
    limits = *read;
    Error fetchError;
    const QList<TrackLog *> stored = context->fetch<TrackLog>(FetchRequest(TrackLog::entityName()), &fetchError);
    const QList<TrackLog *> indexed =
        fetchError ? QList<TrackLog *>()
                   : context->fetch<TrackLog>(FetchRequest(TrackLog::entityName(), {}, TrackLog::indexSortDescriptors()),
                                              &fetchError);
    if (fetchError) {
        Error::set(error, fetchError);
        return false;
    }
    QHash<TrackLog *, size_t> places;
    logs.reserve(size_t(stored.size()));
    for (TrackLog *log : stored) {
        places.insert(log, logs.size());
        logs.push_back(Log{log, msecs(log->beginDate()), msecs(log->endDate()), false, false, {}});
    }
    for (TrackLog *log : indexed)
        byIndex.push_back(&logs[places.value(log)]);
    current = true;
    return true;
}

bool ZMTrackMatchRun::State::readSegments(Log *log, Error *error)
{
    if (log->segmentsRead)
        return true;
    Error fetchError;
    FetchRequest request(TrackSegment::entityName(),
                         Predicate::compare(QStringLiteral("track"), Predicate::Op::Equal,
                                            QVariant::fromValue<ManagedObject *>(log->log)),
                         {});
    request.comparesStoredValues = true;
    const QList<TrackSegment *> found = context->fetch<TrackSegment>(request, &fetchError);
    if (fetchError) {
        Error::set(error, fetchError);
        return false;
    }
    log->segments.reserve(size_t(found.size()));
    for (TrackSegment *segment : found)
        log->segments.push_back(Segment{segment, msecs(segment->beginDate()), msecs(segment->endDate()), {}, {}, {}});
    log->segmentsRead = true;
    return true;
}

const ZMTrackPoints *ZMTrackMatchRun::State::points(Segment *segment)
{
    if (segment->points)
        return &*segment->points;
    if (const std::optional<ZMTrackPoints> cached = segment->segment->pointsCache()) {
        segment->points = *cached;
        return &*segment->points;
    }
    // The first match after an open reads and decodes the stored points of this segment, then
    // those of the others of its log and of the other logs (a run usually goes on to them), on
    // threads of their own; the main thread waits only for the segment it needs.
    if (const PersistentStore *store = ZMTrackPointsLoader::storeReadingPoints(segment->segment)) {
        if (!loader)
            loader = std::make_unique<ZMTrackPointsLoader>(
                store, int(std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, 8)));
        if (Log *log = logOf(segment); log && !log->queued) {
            QList<TrackSegment *> queued{segment->segment};
            const auto add = [&](Segment *first, Segment *end) {
                for (Segment *s = first; s < end; ++s)
                    if (!s->points && !s->segment->pointsCache())
                        queued.append(s->segment);
            };
            add(segment + 1, log->segments.data() + log->segments.size());
            add(log->segments.data(), segment);
            log->queued = true;
            for (Log &other : logs) {
                Error unread; // that log's segments are read when it serves, and fail then
                if (other.queued || !readSegments(&other, &unread))
                    continue;
                add(other.segments.data(), other.segments.data() + other.segments.size());
                other.queued = true;
            }
            loader->enqueue(queued);
        }
        if (std::optional<ZMTrackPoints> decoded = loader->take(segment->segment)) {
            segment->segment->setPointsCache(decoded);
            segment->points = std::move(decoded);
            return &*segment->points;
        }
    }
    // Damaged or absent points: the segment's own decoding explains them, as before.
    segment->points = segment->segment->trackPoints();
    return &*segment->points;
}

Log *ZMTrackMatchRun::State::logOf(const Segment *segment)
{
    for (Log &log : logs)
        if (!log.segments.empty() && segment >= log.segments.data() && segment < log.segments.data() + log.segments.size())
            return &log;
    return nullptr;
}

void ZMTrackMatchRun::State::append(ZMTrackCandidates *candidates, Segment *segment, const QStringList &keys,
                                     qsizetype first, qsizetype count)
{
    const ZMTrackPoints *all = points(segment);
    if (segment->columns.empty() || segment->columnKeys != keys) {
        segment->columns = zm_columnsOfKeys(*all, keys);
        segment->columnKeys = keys;
    }
    candidates->append(all, first, count, segment->columns.data());
}

// The only candidate at a segment's edge: its first or last point, when the matching limit lets
// it serve; nothing otherwise (also for a segment without points).
std::optional<QVariantMap> ZMTrackMatchRun::State::edgeValues(Segment *segment, bool firstPoint, qint64 t,
                                                              const QStringList &keys)
{
    const ZMTrackPoints *all = points(segment);
    if (all->isEmpty())
        return std::nullopt;
    const qsizetype edge = firstPoint ? 0 : all->size() - 1;
    const qint64 time = all->msecs(edge);
    if (time == kNoTime
        || !zm_withinMatchingLimit(limits.matchingLimitSeconds, std::fabs(static_cast<double>(time - t) / 1000.0)))
        return std::nullopt;
    ZMTrackCandidates candidates;
    candidates.setKeyOrder(keyOrderOf(keys));
    append(&candidates, segment, keys, edge, 1);
    return zm_valuesFromCandidates(candidates, t, keys, limits);
}

ZMTrackMatchRun::ZMTrackMatchRun(ManagedObjectContext *context) : d(std::make_unique<State>())
{
    d->context = context;
    if (!context)
        return;
    State *state = d.get();
    d->valueChanged = QObject::connect(context, &ManagedObjectContext::objectValueChanged, context,
                                       [state](ManagedObject *object, const QString &) {
                                           if (readsTrack(object))
                                               state->current = false;
                                       });
    d->objectsChanged = QObject::connect(context, &ManagedObjectContext::objectsDidChange, context,
                                         [state](const ObjectsChange &change) {
                                             for (const ManagedObjectList *list :
                                                  {&change.inserted, &change.updated, &change.deleted})
                                                 for (ManagedObject *object : *list)
                                                     if (readsTrack(object))
                                                         state->current = false;
                                         });
}

ZMTrackMatchRun::~ZMTrackMatchRun()
{
    QObject::disconnect(d->valueChanged);
    QObject::disconnect(d->objectsChanged);
}

ManagedObjectContext *ZMTrackMatchRun::context() const { return d->context; }

std::optional<QVariantMap> ZMTrackMatchRun::locationValues(const QStringList &keys, const QDateTime &timestamp,
                                                           Error *error)
{
    if (!d->context || !timestamp.isValid() || !d->read(error))
        return std::nullopt;
    const qint64 at = timestamp.toMSecsSinceEpoch();
    const qint64 extension = d->limits.extensionLimitSeconds * 1000;
    const qint64 merging = d->limits.mergingLimitSeconds * 1000;

    // The shortest log whose span contains t, else of those that reach it within the extension limit.
    Log *log = shortestLog(d->byIndex, [&](const Log &l) { return before(l.begin, at) && before(at, l.end); });
    if (!log)
        log = shortestLog(d->byIndex,
                          [&](const Log &l) { return before(l.begin, at + extension) && before(at - extension, l.end); });

    // A log deleted without a change to any of its keys (one without segments) is noticed when
    // it would serve: the run reads the project again.
    auto deleted = [&](std::initializer_list<const Log *> chosen) {
        for (const Log *l : chosen)
            if (l && l->log->isDeleted()) {
                d->current = false;
                return true;
            }
        return false;
    };
    if (deleted({log}))
        return locationValues(keys, timestamp, error);

    ZMTrackCandidates candidates;
    candidates.setKeyOrder(d->keyOrderOf(keys));
    auto append = [&](Segment *segment) { d->append(&candidates, segment, keys); };
    if (log) {
        if (!d->readSegments(log, error))
            return std::nullopt;
        std::vector<Segment> &segments = log->segments;
        Segment *containing = firstBy(segments, beginOf, true,
                                      [&](const Segment &s) { return atOrBefore(s.begin, at) && atOrBefore(at, s.end); });
        if (containing) {
            append(containing);
        } else {
            Segment *last = firstBy(segments, endOf, false, [&](const Segment &s) { return atOrBefore(s.end, at); });
            Segment *next = firstBy(segments, beginOf, true, [&](const Segment &s) { return atOrBefore(at, s.begin); });
            if (last && next && last->end + merging > next->begin) {
                append(last);
                append(next);
            } else {
                // A segment edge within the extension limit: a segment starting soon after t,
                // else one that ended shortly before.
                if (Segment *edge = firstBy(segments, beginOf, true, [&](const Segment &s) {
                        return atOrBefore(at, s.begin) && atOrBefore(s.begin, at + extension);
                    }))
                    return d->edgeValues(edge, true, at, keys);
                if (Segment *edge = firstBy(segments, endOf, false, [&](const Segment &s) {
                        return atOrBefore(at - extension, s.end) && atOrBefore(s.end, at);
                    }))
                    return d->edgeValues(edge, false, at, keys);
            }
        }
    } else {
        // No log reaches t: two logs joined across a short gap.
        Log *earlier = firstBy(d->logs, endOfLog, false, [&](const Log &l) { return atOrBefore(l.end, at); });
        Log *later = firstBy(d->logs, beginOfLog, true, [&](const Log &l) { return atOrBefore(at, l.begin); });
        if (deleted({earlier, later}))
            return locationValues(keys, timestamp, error);
        if (!earlier || !later || !(earlier->end + merging > later->begin))
            return std::nullopt;
        if (!d->readSegments(earlier, error) || !d->readSegments(later, error))
            return std::nullopt;
        Segment *last = firstBy(earlier->segments, endOf, false, [&](const Segment &s) { return atOrBefore(s.end, at); });
        Segment *first = firstBy(later->segments, beginOf, true, [&](const Segment &s) { return atOrBefore(at, s.begin); });
        if (!last || !first)
            return std::nullopt;
        append(last);
        append(first);
    }
    return zm_valuesFromCandidates(candidates, at, keys, d->limits);
}
