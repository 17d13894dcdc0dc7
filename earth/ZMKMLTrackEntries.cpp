#include "earth/ZMKMLTrackEntries.h"

#include "model/TrackLog.h"
#include "model/TrackSegment.h"
#include "tracks/ZMTrackPointKeys.h"
#include "util/VKManagedObjectAdditions.h"
#include "util/ZMVariantNumber.h"

#include <algorithm>
#include <limits>

namespace {

// "a < b" as a predicate reads it: false when either date is missing.
bool before(const QDateTime &a, const QDateTime &b)
{
    return a.isValid() && b.isValid() && a < b;
}

bool overlaps(const QDateTime &begin, const QDateTime &end, const QDateTime &start, const QDateTime &stop)
{
    if (!start.isValid() || !stop.isValid())
        return true; // no window: everything
    return !(before(end, start) || before(stop, begin)) || (!begin.isValid() && !end.isValid());
}

bool earlierDate(const QDateTime &a, const QDateTime &b)
{
    if (!a.isValid() || !b.isValid())
        return !a.isValid() && b.isValid();
    return a < b;
}

} // namespace

namespace ZMKMLTrackEntries {

std::pair<qsizetype, qsizetype> chosenPointRange(const QVariantList &points, bool hasDates, const QDateTime &start,
                                                 const QDateTime &end)
{
    const qsizetype n = points.size();
    if (!hasDates || !start.isValid() || !end.isValid())
        return {0, n - 1};
    if (n < 2)
        return {0, n - 1};
    auto timeAt = [&](qsizetype i) { return points[i].toMap().value(ZMTrackPointKey::timestamp).toDateTime(); };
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
        if (before(end, timeAt(mid)))
            hi = mid;
        else
            lo = mid;
    }
    return {first, std::min(hi, n - 1)};
}

QList<TrackLog *> trackLogsInWindow(ManagedObjectContext *context, const QDateTime &start, const QDateTime &end)
{
    Error error;
    QList<TrackLog *> logs = vk_fetchAllInManagedObjectContext<TrackLog>(context, &error);
    if (error)
        return {};
    logs.erase(std::remove_if(logs.begin(), logs.end(),
                              [&](TrackLog *log) { return !overlaps(log->beginDate(), log->endDate(), start, end); }),
               logs.end());
    std::stable_sort(logs.begin(), logs.end(),
                     [](TrackLog *a, TrackLog *b) { return a->index().toLongLong() < b->index().toLongLong(); });
    return logs;
}

QVariantList entriesForLog(TrackLog *log, const QDateTime &start, const QDateTime &end, const NumberFormatter &sixPlace,
                           const TimeTexts &timeTexts)
{
    QList<TrackSegment *> segments;
    for (TrackSegment *segment : log->segments())
        if (overlaps(segment->beginDate(), segment->endDate(), start, end))
            segments.append(segment);
    std::stable_sort(segments.begin(), segments.end(), [](TrackSegment *a, TrackSegment *b) {
        if (a->beginDate() != b->beginDate())
            return earlierDate(a->beginDate(), b->beginDate());
        return a->index().toLongLong() < b->index().toLongLong();
    });

    QVariantList entries;
    qsizetype made = 0;
    for (qsizetype i = 0; i < segments.size();) {
        QVariantList points = segments[i]->points();
        const QDateTime begin = segments[i]->beginDate();
        QDateTime finish = segments[i]->endDate();
        qsizetype next = i + 1;
        if (next < segments.size()) {
            const QDateTime followingBegin = segments[next]->beginDate();
            if (finish.isValid() && followingBegin.isValid() && finish.secsTo(followingBegin) < JoiningGapSeconds) {
                points += segments[next]->points();
                finish = segments[next]->endDate();
                next = i + 2;
            }
        }
        i = next;

        const auto [first, last] = chosenPointRange(points, begin.isValid() && finish.isValid(), start, end);
        if (first > last)
            continue;
        QVariantMap entry;
        entry.insert(QStringLiteral("name"), made == 0 ? log->name() : QStringLiteral("%1 #%2").arg(log->name()).arg(made));
        ++made;
        if (begin.isValid())
            entry.insert(QStringLiteral("beginTimestampValue"), begin);
        if (finish.isValid())
            entry.insert(QStringLiteral("endTimestampValue"), finish);

        double minLatitude = std::numeric_limits<double>::infinity(), maxLatitude = -minLatitude;
        double minLongitude = minLatitude, maxLongitude = -minLatitude;
        QVariantList pointEntries;
        pointEntries.reserve(last - first + 1);
        QString lastLatitude, lastLongitude, lastAltitude;
        for (qsizetype k = first; k <= last; ++k) {
            const QVariantMap point = points[k].toMap();
            const std::optional<double> latitude = zm_finiteNumber(point.value(ZMTrackPointKey::latitude));
            const std::optional<double> longitude = zm_finiteNumber(point.value(ZMTrackPointKey::longitude));
            const std::optional<double> altitude = zm_finiteNumber(point.value(ZMTrackPointKey::altitude));
            if (latitude) {
                minLatitude = std::min(minLatitude, *latitude);
                maxLatitude = std::max(maxLatitude, *latitude);
            }
            if (longitude) {
                minLongitude = std::min(minLongitude, *longitude);
                maxLongitude = std::max(maxLongitude, *longitude);
            }
            if (!latitude || !longitude)
                continue; // a point without a position cannot be drawn
            const QString latitudeText = sixPlace.stringFromNumber(*latitude);
            const QString longitudeText = sixPlace.stringFromNumber(*longitude);
            const QString altitudeText = altitude ? sixPlace.stringFromNumber(*altitude) : QString();
            if (altitude && latitudeText == lastLatitude && longitudeText == lastLongitude && altitudeText == lastAltitude)
                continue;
            lastLatitude = latitudeText;
            lastLongitude = longitudeText;
            lastAltitude = altitudeText;
            QVariantMap entryPoint;
            entryPoint.insert(QStringLiteral("latitudeValue"), *latitude);
            entryPoint.insert(QStringLiteral("longitudeValue"), *longitude);
            entryPoint.insert(QStringLiteral("latitude"), latitudeText);
            entryPoint.insert(QStringLiteral("longitude"), longitudeText);
            if (altitude) {
                entryPoint.insert(QStringLiteral("altitudeValue"), *altitude);
                entryPoint.insert(QStringLiteral("altitude"), altitudeText);
            }
            const QDateTime time = point.value(ZMTrackPointKey::timestamp).toDateTime();
            if (time.isValid()) {
                entryPoint.insert(QStringLiteral("timestampValue"), time);
                if (timeTexts)
                    timeTexts(time, &entryPoint);
            }
            pointEntries.append(entryPoint);
        }
        entry.insert(QStringLiteral("points"), pointEntries);
        if (minLatitude <= maxLatitude) {
            entry.insert(QStringLiteral("minLatitudeValue"), minLatitude);
            entry.insert(QStringLiteral("maxLatitudeValue"), maxLatitude);
            entry.insert(QStringLiteral("minLatitude"), sixPlace.stringFromNumber(minLatitude));
            entry.insert(QStringLiteral("maxLatitude"), sixPlace.stringFromNumber(maxLatitude));
        }
        if (minLongitude <= maxLongitude) {
            entry.insert(QStringLiteral("minLongitudeValue"), minLongitude);
            entry.insert(QStringLiteral("maxLongitudeValue"), maxLongitude);
            entry.insert(QStringLiteral("minLongitude"), sixPlace.stringFromNumber(minLongitude));
            entry.insert(QStringLiteral("maxLongitude"), sixPlace.stringFromNumber(maxLongitude));
        }
        entries.append(entry);
    }
    return entries;
}

void sortEntries(QVariantList *entries)
{
    std::stable_sort(entries->begin(), entries->end(), [](const QVariant &a, const QVariant &b) {
        return earlierDate(a.toMap().value(QStringLiteral("beginTimestampValue")).toDateTime(),
                           b.toMap().value(QStringLiteral("beginTimestampValue")).toDateTime());
    });
}

} // namespace ZMKMLTrackEntries
