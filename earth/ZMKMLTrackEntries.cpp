/*
 * Turns recorded track segments into the maps and point lists a template reads. For one log,
 * entriesForLog lays one or two segments end to end in a Stretch, cuts it to the window, and
 * records the surviving positions as indexes in a Points list. That list shares ownership of its
 * Stretch, so the segment points stay readable after the function has returned, and both value()
 * and pointEntry() go back to them through point(). The coordinate texts and the test for repeated
 * positions round to the same number of places, so a point counts as a repeat just when it would
 * be written the same.
 */
#include "earth/ZMKMLTrackEntries.h"

#include "export/ZMTrackWindow.h"
#include "model/TrackLog.h"
#include "model/TrackSegment.h"
#include "model/ZMTrackPointKeys.h"
#include "util/ZMDateFormatter.h"
#include "util/ZMVariantNumber.h"

#include <algorithm>
#include <limits>

namespace {

std::string sixPlaceText(double value)
{
    std::string text;
    zm_appendRoundedDecimalText(&text, value, ZMKMLTrackEntries::CoordinateFractionDigits);
    return text;
}

std::string shortestText(double value)
{
    std::string text;
    zm_appendShortestDecimalText(&text, value);
    return text;
}

// The separator is the sole difference between the two time texts of a point: 'T' for
// "w3cTimestamp", a space for "gmtTimestamp".
std::string timeText(const QDateTime &time, char separator)
{
    std::string text;
    zm_appendUTCTimeText(&text, time, separator);
    return text;
}

} // namespace

namespace ZMKMLTrackEntries {

// Presents its parts under one running index. Column numbers are looked up for each part on its
// own, because two segments need not hold the same columns in the same places.
class Stretch
{
public:
    enum Key { Latitude, Longitude, Altitude, Timestamp, KeyCount };

    void append(const ZMTrackPoints &points)
    {
        Part part{points, {}};
        // The order must match the enum Key, since the loop below uses the enum's numbers as
        // indexes into this array.
        const QString keys[KeyCount] = {ZMTrackPointKey::latitude, ZMTrackPointKey::longitude,
                                        ZMTrackPointKey::altitude, ZMTrackPointKey::timestamp};
        for (int key = 0; key < KeyCount; ++key)
            part.columns[key] = points.column(keys[key]);
        m_size += points.size();
        m_parts.append(std::move(part));
    }
    qsizetype size() const { return m_size; }
    // Point i's value under `key` (invalid without one).
    QVariant value(qsizetype i, Key key) const
    {
        // Walks the parts, taking off the size of each one passed: with parts of 100 and 40
        // points, index 120 misses the first and reads point 20 of the second. An index past the
        // end gives an invalid value; a negative one is not checked for.
        for (const Part &part : m_parts) {
            if (i < part.points.size())
                return part.columns[key] >= 0 ? part.points.value(i, part.columns[key]) : QVariant();
            i -= part.points.size();
        }
        return {};
    }

private:
    struct Part
    {
        ZMTrackPoints points;
        int columns[KeyCount];
    };
    QList<Part> m_parts;
    qsizetype m_size = 0;
};

Points::Points(std::shared_ptr<const Stretch> stretch, std::shared_ptr<const ZMDateFormatter> localized)
    : m_stretch(std::move(stretch)), m_localized(std::move(localized))
{
}

// Maps a position in the kept list to one in the stretch; `index` must be below count(), which is
// not checked here. The zero fallbacks for latitude and longitude are not reached for points added
// by entriesForLog, which keeps none without both. Altitude does need hasAltitude, to tell a
// missing one from a real 0.
Points::Point Points::point(qsizetype index) const
{
    const qsizetype k = qsizetype(m_kept[size_t(index)]);
    Point p;
    p.latitude = zm_finiteNumber(m_stretch->value(k, Stretch::Latitude)).value_or(0);
    p.longitude = zm_finiteNumber(m_stretch->value(k, Stretch::Longitude)).value_or(0);
    const std::optional<double> altitude = zm_finiteNumber(m_stretch->value(k, Stretch::Altitude));
    p.altitude = altitude.value_or(0);
    p.hasAltitude = altitude.has_value();
    p.time = m_stretch->value(k, Stretch::Timestamp).toDateTime();
    return p;
}

// The order of the tests matters: position keys are answered before the time is checked, so an
// untimed point still gives its coordinates, and the time keys after that check can rely on a
// valid time. A missing altitude falls through to false and leaves `value` untouched. Here
// "timestampValue" is a text, while pointEntry gives it as a date.
bool Points::value(qsizetype index, const std::string &key, ZMTemplateItemValue *value) const
{
    const Point p = point(index);
    if (key == "latitude")
        value->setText(sixPlaceText(p.latitude));
    else if (key == "longitude")
        value->setText(sixPlaceText(p.longitude));
    else if (key == "altitude" && p.hasAltitude)
        value->setText(sixPlaceText(p.altitude));
    else if (key == "latitudeValue")
        value->setText(shortestText(p.latitude));
    else if (key == "longitudeValue")
        value->setText(shortestText(p.longitude));
    else if (key == "altitudeValue" && p.hasAltitude)
        value->setText(shortestText(p.altitude));
    else if (!p.time.isValid())
        return false;
    else if (key == "timestampValue" || (key == "w3cTimestamp" && m_localized))
        value->setText(timeText(p.time, 'T'));
    else if (key == "gmtTimestamp" && m_localized)
        value->setText(timeText(p.time, ' '));
    else if (key == "localizedTimestamp" && m_localized)
        value->setValue(m_localized->stringFromDate(p.time));
    else
        return false;
    return true;
}

// Facts the point lacks are left out of the map rather than stored as zero or empty, so a reader
// can test for the key.
QVariantMap Points::pointEntry(qsizetype index) const
{
    const Point p = point(index);
    QVariantMap entry;
    entry.insert(QStringLiteral("latitudeValue"), p.latitude);
    entry.insert(QStringLiteral("longitudeValue"), p.longitude);
    entry.insert(QStringLiteral("latitude"), QString::fromStdString(sixPlaceText(p.latitude)));
    entry.insert(QStringLiteral("longitude"), QString::fromStdString(sixPlaceText(p.longitude)));
    if (p.hasAltitude) {
        entry.insert(QStringLiteral("altitudeValue"), p.altitude);
        entry.insert(QStringLiteral("altitude"), QString::fromStdString(sixPlaceText(p.altitude)));
    }
    if (p.time.isValid()) {
        entry.insert(QStringLiteral("timestampValue"), p.time);
        if (m_localized) {
            entry.insert(QStringLiteral("localizedTimestamp"), m_localized->stringFromDate(p.time));
            entry.insert(QStringLiteral("w3cTimestamp"), QString::fromStdString(timeText(p.time, 'T')));
            entry.insert(QStringLiteral("gmtTimestamp"), QString::fromStdString(timeText(p.time, ' ')));
        }
    }
    return entry;
}

QList<TrackLog *> trackLogsInWindow(ManagedObjectContext *context, const QDateTime &start, const QDateTime &end)
{
    Error error;
    return ZMTrackWindow::trackLogs(context, start, end, &error);
}

QVariantList entriesForLog(TrackLog *log, const QDateTime &start, const QDateTime &end,
                           const std::shared_ptr<const ZMDateFormatter> &localized)
{
    const QList<TrackSegment *> segments = ZMTrackWindow::segments(log, start, end);
    QVariantList entries;
    // Counts entries made, not segments read, so a stretch without points in the window leaves no
    // gap in the numbering: "Walk", "Walk #1", "Walk #2".
    qsizetype made = 0;
    for (qsizetype i = 0; i < segments.size();) {
        auto stretch = std::make_shared<Stretch>();
        Stretch &points = *stretch;
        points.append(segments[i]->trackPoints());
        const QDateTime begin = segments[i]->beginDate();
        QDateTime finish = segments[i]->endDate();
        qsizetype next = i + 1;
        if (next < segments.size()) {
            const QDateTime followingBegin = segments[next]->beginDate();
            // A gap of 29 s joins and one of 30 s does not; segments that overlap give a negative
            // gap and join too. Both dates must be checked first, because secsTo returns 0 for an
            // invalid date and undated segments would then be joined.
            if (finish.isValid() && followingBegin.isValid() && finish.secsTo(followingBegin) < JoiningGapSeconds) {
                points.append(segments[next]->trackPoints());
                finish = segments[next]->endDate();
                // Steps over the joined segment so that its points are not exported twice. With
                // three segments 10 s apart, the first two form one stretch and the third starts
                // the next.
                next = i + 2;
            }
        }
        // Advanced before the `continue` below, which would otherwise repeat the same segment
        // forever.
        i = next;

        // Both bounds are inclusive, and first > last means that nothing is to be exported. Times
        // are fetched by index through the callback, so no separate list of them is built.
        const auto [first, last] =
            ZMTrackWindow::pointRange(points.size(), [&](qsizetype k) { return points.value(k, Stretch::Timestamp).toDateTime(); },
                                      begin.isValid() && finish.isValid(), start, end);
        if (first > last)
            continue;
        QVariantMap entry;
        entry.insert(QStringLiteral("name"), made == 0 ? log->name() : QStringLiteral("%1 #%2").arg(log->name(), QString::number(made)));
        ++made;
        if (begin.isValid())
            entry.insert(QStringLiteral("beginTimestampValue"), begin);
        if (finish.isValid())
            entry.insert(QStringLiteral("endTimestampValue"), finish);

        // Inverted infinities stand for "nothing seen yet": the first finite number replaces both
        // ends, and if none comes, the minimum stays above the maximum and the tests after the
        // loop leave the bounds out.
        double minLatitude = std::numeric_limits<double>::infinity(), maxLatitude = -minLatitude;
        double minLongitude = minLatitude, maxLongitude = -minLatitude;
        auto kept = std::make_shared<Points>(stretch, localized);
        kept->reserve(last - first + 1);
        std::string lastLatitude, lastLongitude, lastAltitude;
        std::string latitudeText, longitudeText, altitudeText;
        bool anyKept = false;
        // Judged on kept points alone, so an untimed point that is dropped does not turn the entry
        // into an untimed one. It stays true if no point is kept.
        bool timed = true;
        for (qsizetype k = first; k <= last; ++k) {
            const std::optional<double> latitude = zm_finiteNumber(points.value(k, Stretch::Latitude));
            const std::optional<double> longitude = zm_finiteNumber(points.value(k, Stretch::Longitude));
            const std::optional<double> altitude = zm_finiteNumber(points.value(k, Stretch::Altitude));
            // The bounds are widened before any point is skipped, and each axis on its own, so a
            // point with just a latitude still counts for the latitude range.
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
            // Texts are compared instead of numbers: 47.1234561 and 47.1234564 both become
            // "47.123456" and count as the same place. The comparison is with the last kept point,
            // not the previous one, and a point without an altitude is never dropped as a repeat.
            latitudeText.clear();
            zm_appendRoundedDecimalText(&latitudeText, *latitude, CoordinateFractionDigits);
            longitudeText.clear();
            zm_appendRoundedDecimalText(&longitudeText, *longitude, CoordinateFractionDigits);
            altitudeText.clear();
            if (altitude)
                zm_appendRoundedDecimalText(&altitudeText, *altitude, CoordinateFractionDigits);
            // The first point is compared with empty texts, which no number writes.
            if (altitude && anyKept && latitudeText == lastLatitude && longitudeText == lastLongitude
                && altitudeText == lastAltitude)
                continue;
            anyKept = true;
            // Swapping makes the new texts the ones to compare with and hands the old buffers back
            // for reuse, which is why each text is cleared before it is written again.
            std::swap(lastLatitude, latitudeText);
            std::swap(lastLongitude, longitudeText);
            std::swap(lastAltitude, altitudeText);
            kept->append(k);
            timed = timed && points.value(k, Stretch::Timestamp).toDateTime().isValid();
        }
        entry.insert(QStringLiteral("timed"), timed);
        entry.insert(QStringLiteral("points"), QVariant::fromValue(ZMTemplateListPointer(std::move(kept))));
        if (minLatitude <= maxLatitude) {
            entry.insert(QStringLiteral("minLatitudeValue"), minLatitude);
            entry.insert(QStringLiteral("maxLatitudeValue"), maxLatitude);
            entry.insert(QStringLiteral("minLatitude"), QString::fromStdString(sixPlaceText(minLatitude)));
            entry.insert(QStringLiteral("maxLatitude"), QString::fromStdString(sixPlaceText(maxLatitude)));
        }
        if (minLongitude <= maxLongitude) {
            entry.insert(QStringLiteral("minLongitudeValue"), minLongitude);
            entry.insert(QStringLiteral("maxLongitudeValue"), maxLongitude);
            entry.insert(QStringLiteral("minLongitude"), QString::fromStdString(sixPlaceText(minLongitude)));
            entry.insert(QStringLiteral("maxLongitude"), QString::fromStdString(sixPlaceText(maxLongitude)));
        }
        entries.append(entry);
    }
    return entries;
}

// A variant that holds no Points list gives an empty result. All maps are built at once, so memory
// grows with the length of the track.
QVariantList pointEntries(const QVariant &points)
{
    const auto list = std::dynamic_pointer_cast<const Points>(points.value<ZMTemplateListPointer>());
    QVariantList entries;
    if (!list)
        return entries;
    entries.reserve(list->count());
    for (qsizetype i = 0; i < list->count(); ++i)
        entries.append(list->pointEntry(i));
    return entries;
}

// The sort is stable, so entries with the same begin stay in the order in which they were
// gathered.
void sortEntries(QVariantList *entries)
{
    std::stable_sort(entries->begin(), entries->end(), [](const QVariant &a, const QVariant &b) {
        return ZMTrackWindow::earlierDate(a.toMap().value(QStringLiteral("beginTimestampValue")).toDateTime(),
                                          b.toMap().value(QStringLiteral("beginTimestampValue")).toDateTime());
    });
}

} // namespace ZMKMLTrackEntries
