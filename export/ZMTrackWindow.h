#pragma once
// The stretch of the project's track logs that belongs to exported photos: the logs and segments
// that overlap a time window (or carry no dates), and of a segment's points (sorted by time) the
// ones from the last before the window to the first after it. Shared by the GPX and KML exports.
//
// Dates compare as a predicate reads them: a comparison with a missing date is false. Without a
// window (either end missing) everything counts. Main thread (reads the model).

#include <QDateTime>
#include <QList>

#include <functional>
#include <utility>

class Error;
class ManagedObjectContext;
class TrackLog;
class TrackSegment;

namespace ZMTrackWindow {

// "a < b" as a predicate reads it: false when either date is missing.
bool before(const QDateTime &a, const QDateTime &b);
// True when [begin, end] meets the window, when the item has no dates, or when there is no window.
bool overlaps(const QDateTime &begin, const QDateTime &end, const QDateTime &start, const QDateTime &stop);
// Missing dates first, then ascending.
bool earlierDate(const QDateTime &a, const QDateTime &b);

// The logs overlapping the window, by "index"; empty with `error` when the fetch fails.
QList<TrackLog *> trackLogs(ManagedObjectContext *context, const QDateTime &start, const QDateTime &stop, Error *error);
// The log's segments overlapping the window, by begin date (missing first), then "index".
QList<TrackSegment *> segments(TrackLog *log, const QDateTime &start, const QDateTime &stop);
// The first and last index of the `count` points (in time order, `timeAt(i)` the time of point
// i) to keep (first > last when none): every point without dates or a window, else from the
// last point before `start` to the first after `stop`.
std::pair<qsizetype, qsizetype> pointRange(qsizetype count, const std::function<QDateTime(qsizetype)> &timeAt,
                                           bool hasDates, const QDateTime &start, const QDateTime &stop);

} // namespace ZMTrackWindow
