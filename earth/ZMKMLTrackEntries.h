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
// An entry's "timed" is true when every one of its points has a time (a KML track needs one per
// point; an entry with an untimed point is drawn as a plain line).
//
// An entry's "points" is a list the template reads a point at a time (a long track is never held
// as one map per point); `pointEntries` gives the same points as maps.
//
// Main thread (reads the model).

#include "export/ZMTemplateRendering.h"

#include <QDateTime>
#include <QList>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <vector>

class ManagedObjectContext;
class TrackLog;
class ZMDateFormatter;

namespace ZMKMLTrackEntries {

// The gap below which two segments are joined (seconds).
constexpr qint64 JoiningGapSeconds = 30;
// The places of the coordinate texts.
constexpr int CoordinateFractionDigits = 6;

// The points of one segment, or of two joined ones, read in place.
class Stretch;

// The points of one entry. Each reads as a map of "latitudeValue", "longitudeValue" (numbers),
// "latitude", "longitude" (six-place texts), "altitudeValue" and "altitude" when the point has an
// altitude, and when it has a time "timestampValue" and, given a date formatter,
// "localizedTimestamp", "w3cTimestamp" and "gmtTimestamp". The list keeps only which points of
// its stretch it holds (four bytes a point); their values are read from the segments' points
// when asked for.
class Points final : public ZMTemplateList
{
public:
    struct Point
    {
        double latitude = 0;
        double longitude = 0;
        double altitude = 0;
        bool hasAltitude = false;
        QDateTime time;
    };

    Points(std::shared_ptr<const Stretch> stretch, std::shared_ptr<const ZMDateFormatter> localized);
    // Adds the stretch's point `index` (one with a finite latitude and longitude).
    void append(qsizetype index) { m_kept.push_back(quint32(index)); }
    void reserve(qsizetype count) { m_kept.reserve(size_t(count)); }

    qsizetype count() const override { return qsizetype(m_kept.size()); }
    bool value(qsizetype index, const std::string &key, ZMTemplateItemValue *value) const override;
    // Point `index` as a map.
    QVariantMap pointEntry(qsizetype index) const;

private:
    Point point(qsizetype index) const;

    std::shared_ptr<const Stretch> m_stretch;
    std::vector<quint32> m_kept; // indexes into the stretch
    std::shared_ptr<const ZMDateFormatter> m_localized;
};

// The logs of the context overlapping the window (or without dates), by "index".
QList<TrackLog *> trackLogsInWindow(ManagedObjectContext *context, const QDateTime &start, const QDateTime &end);

// The entries of one log (see above). `localized` writes the points' "localizedTimestamp"; without
// it the points have no time texts.
QVariantList entriesForLog(TrackLog *log, const QDateTime &start, const QDateTime &end,
                           const std::shared_ptr<const ZMDateFormatter> &localized);

// An entry's "points" as a list of maps.
QVariantList pointEntries(const QVariant &points);

// Sorts entries by "beginTimestampValue" ascending (entries without one first).
void sortEntries(QVariantList *entries);

} // namespace ZMKMLTrackEntries
