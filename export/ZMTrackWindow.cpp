/*
 * Cuts track data down to a time window in three steps: trackLogs picks the logs, segments picks
 * from one log's segments, and pointRange finds the stretch of a point list to keep. The first two
 * choose with overlaps and then sort; pointRange relies on points already in time order and
 * searches by halving.
 */
#include "export/ZMTrackWindow.h"

#include "model/TrackLog.h"
#include "model/TrackSegment.h"
#include "platform/Error.h"
#include "util/VKManagedObjectAdditions.h"

#include <algorithm>

namespace ZMTrackWindow {

bool before(const QDateTime &a, const QDateTime &b)
{
    return a.isValid() && b.isValid() && a < b;
}

bool overlaps(const QDateTime &begin, const QDateTime &end, const QDateTime &start, const QDateTime &stop)
{
    if (!start.isValid() || !stop.isValid())
        return true;
    // Touching counts as meeting, as `before` is strict: a log from 9:00 to 10:00 meets a window
    // from 10:00 to 11:00. With one date missing, the other alone can rule the item out.
    return !(before(end, start) || before(stop, begin)) || (!begin.isValid() && !end.isValid());
}

bool earlierDate(const QDateTime &a, const QDateTime &b)
{
    // Two missing dates compare as equal, which the sort needs for a consistent order.
    if (!a.isValid() || !b.isValid())
        return !a.isValid() && b.isValid();
    return a < b;
}

QList<TrackLog *> trackLogs(ManagedObjectContext *context, const QDateTime &start, const QDateTime &stop, Error *error)
{
    Error fetchError;
    QList<TrackLog *> logs = vk_fetchAllInManagedObjectContext<TrackLog>(context, &fetchError);
    if (fetchError) {
        Error::set(error, fetchError);
        return {};
    }
    logs.erase(std::remove_if(logs.begin(), logs.end(),
                              [&](TrackLog *log) { return !overlaps(log->beginDate(), log->endDate(), start, stop); }),
               logs.end());
    std::stable_sort(logs.begin(), logs.end(),
                     [](TrackLog *a, TrackLog *b) { return a->index().toLongLong() < b->index().toLongLong(); });
    return logs;
}

QList<TrackSegment *> segments(TrackLog *log, const QDateTime &start, const QDateTime &stop)
{
    QList<TrackSegment *> chosen;
    for (TrackSegment *segment : log->segments())
        if (overlaps(segment->beginDate(), segment->endDate(), start, stop))
            chosen.append(segment);
    std::stable_sort(chosen.begin(), chosen.end(), [](TrackSegment *a, TrackSegment *b) {
        if (a->beginDate() != b->beginDate())
            return earlierDate(a->beginDate(), b->beginDate());
        return a->index().toLongLong() < b->index().toLongLong();
    });
    return chosen;
}

std::pair<qsizetype, qsizetype> pointRange(qsizetype count, const std::function<QDateTime(qsizetype)> &timeAt,
                                           bool hasDates, const QDateTime &start, const QDateTime &stop)
{
    const qsizetype n = count;
    // An empty list gives {0, -1}, so first > last.
    if (!hasDates || !start.isValid() || !stop.isValid() || n < 2)
        return {0, n - 1};
    // Halving keeps `lo` on a point before `start`, or on 0 if there is none. For times 10, 20,
    // 30, 40 and the window 22 to 28, this search ends with lo = 1 and the next with hi = 2, so 20
    // and 30 are kept.
    qsizetype lo = 0, hi = n;
    while (hi - lo > 1) {
        const qsizetype mid = (lo + hi) / 2;
        if (before(timeAt(mid), start))
            lo = mid;
        else
            hi = mid;
    }
    const qsizetype first = lo;
    lo = 0;
    hi = n;
    while (hi - lo > 1) {
        const qsizetype mid = (lo + hi) / 2;
        if (before(stop, timeAt(mid)))
            hi = mid;
        else
            lo = mid;
    }
    // `hi` is still n when no point lies after `stop`; the last point then ends the range.
    return {first, std::min(hi, n - 1)};
}

} // namespace ZMTrackWindow
