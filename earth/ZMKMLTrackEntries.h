#pragma once
// The track-log entries of a Google Earth export: one entry per stretch of recorded track near the
// exported photos in time. Logs and segments that overlap the track window (or have no dates) are
// chosen; a segment that begins less than 30 s after the previous one ends is joined to it (at most
// one per segment); of each stretch the points from the last one before the window to the first
// one after it are kept, and a point repeating the last kept position (same six-place texts,
// altitude included) is dropped.
//
// Without a window (no exported photo has a time) every point of every log goes in.
//
// Main thread (reads the model).

#include "util/NumberFormatter.h"

#include <QDateTime>
#include <QList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <utility>

class ManagedObjectContext;
class TrackLog;

namespace ZMKMLTrackEntries {

// The gap below which two segments are joined (seconds).
constexpr qint64 JoiningGapSeconds = 30;

// The time texts of a point: "localizedTimestamp", "w3cTimestamp", "gmtTimestamp".
using TimeTexts = std::function<void(const QDateTime &time, QVariantMap *entry)>;

// The first and last index of the points (sorted by time) to keep for a window [start, end];
// first > last when none. Without both dates every point.
std::pair<qsizetype, qsizetype> chosenPointRange(const QVariantList &points, bool hasDates, const QDateTime &start,
                                                 const QDateTime &end);

// The logs of the context overlapping the window (or without dates), by "index".
QList<TrackLog *> trackLogsInWindow(ManagedObjectContext *context, const QDateTime &start, const QDateTime &end);

// The entries of one log (see above); `sixPlace` writes the coordinate texts.
QVariantList entriesForLog(TrackLog *log, const QDateTime &start, const QDateTime &end, const NumberFormatter &sixPlace,
                           const TimeTexts &timeTexts);

// Sorts entries by "beginTimestampValue" ascending (entries without one first).
void sortEntries(QVariantList *entries);

} // namespace ZMKMLTrackEntries
