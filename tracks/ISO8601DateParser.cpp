/*
 * Parses a text from left to right into calendar fields and an optional zone offset, then computes
 * the instant arithmetically. QTimeZone rules are consulted only when the text states no zone and
 * the default zone's offset can change; the constructor works that out once, so most log lines
 * need no QDateTime. A stated offset always wins over the default zone. Outputs of parse() are
 * written only after the whole text has been accepted.
 */
#include "tracks/ISO8601DateParser.h"

namespace {

inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `n` digits at `p`.
bool digits(const char *&p, const char *end, int n, int *value)
{
    // The length check comes first because a string_view need not end in a terminator. On failure
    // neither `p` nor `value` changes.
    if (end - p < n)
        return false;
    int v = 0;
    for (int i = 0; i < n; ++i) {
        if (!isDigit(p[i]))
            return false;
        v = v * 10 + (p[i] - '0');
    }
    *value = v;
    p += n;
    return true;
}

// Seconds east of UTC when one offset serves for all dates, otherwise nothing. An invalid zone
// counts as UTC. For a zone without transitions or daylight time the current moment is as good as
// any other to ask for the offset.
std::optional<int> fixedOffsetOf(const QTimeZone &zone)
{
    if (!zone.isValid())
        return 0;
    if (zone.hasTransitions() || zone.hasDaylightTime())
        return std::nullopt;
    return zone.offsetFromUtc(QDateTime::currentDateTimeUtc());
}

} // namespace

// m_fixedOffset is computed from m_zone, so m_zone has to stay declared before it in the class.
ISO8601DateParser::ISO8601DateParser(const QTimeZone &defaultTimeZone)
    : m_zone(defaultTimeZone.isValid() ? defaultTimeZone : QTimeZone::utc())
    , m_fixedOffset(fixedOffsetOf(m_zone))
{
}

// Days since 1970-01-01, negative before it. Years are counted from March so that the leap day
// falls at the end. For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097
// + 135080 - 719468 gives 0.
qint64 ISO8601DateParser::daysFromCivil(int year, int month, int day)
{
    // Howard Hinnant's algorithm (proleptic Gregorian calendar).
    const int y = year - (month <= 2 ? 1 : 0);
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = unsigned((153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1);
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + qint64(doe) - 719468;
}

// Returns 0 for a month outside 1 to 12. 1900 has a 28-day February, 2000 a 29-day one.
int ISO8601DateParser::daysInMonth(int year, int month)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0))
        return 29;
    return days[month - 1];
}

QTimeZone ISO8601DateParser::zoneForOffset(int offsetSeconds)
{
    return offsetSeconds == 0 ? QTimeZone::utc() : QTimeZone(offsetSeconds);
}

qint64 ISO8601DateParser::msecsFromLocalFields(int year, int month, int day, int hour, int minute, int second,
                                               int msec, const QTimeZone &zone)
{
    const qint64 local = daysFromCivil(year, month, day) * 86400000LL + hour * 3600000LL + minute * 60000LL
        + second * 1000LL + msec;
    const std::optional<int> fixed = fixedOffsetOf(zone);
    // Offsets count east of UTC, so they are subtracted: 10:00 at +02:00 is 08:00 UTC.
    if (fixed)
        return local - qint64(*fixed) * 1000;
    // Normalise the fields (hour 24, second 60) and let the zone's rules place the wall-clock time.
    const QDateTime wall = QDateTime::fromMSecsSinceEpoch(local, Qt::UTC);
    return QDateTime(wall.date(), wall.time(), zone).toMSecsSinceEpoch();
}

bool ISO8601DateParser::parse(std::string_view text, qint64 *msecs, std::optional<int> *statedOffset) const
{
    const char *p = text.data();
    const char *end = p + text.size();
    while (p < end && isBlank(*p))
        ++p;
    while (end > p && isBlank(end[-1]))
        --end;

    int year, month, day;
    if (!digits(p, end, 4, &year))
        return false;
    if (p < end && *p == '-') {
        ++p;
        if (!digits(p, end, 2, &month) || p >= end || *p != '-')
            return false;
        ++p;
        if (!digits(p, end, 2, &day))
            return false;
    } else if (!digits(p, end, 2, &month) || !digits(p, end, 2, &day)) {
        return false;
    }
    // The month is tested before daysInMonth is asked, and 2021-02-29 is refused rather than
    // rolled over to March.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month))
        return false;

    int hour = 0, minute = 0, second = 0;
    qint64 nanos = 0;
    // A date alone leaves the time at midnight. A zone can follow only a time, so "2021-06-01Z" is
    // refused.
    if (p < end) {
        if (*p == 'T' || *p == 't') {
            ++p;
        } else if (isBlank(*p)) {
            while (p < end && isBlank(*p))
                ++p;
        } else {
            return false;
        }
        if (!digits(p, end, 2, &hour))
            return false;
        // The separator after the hour fixes the form for the rest of the time: with a colon,
        // seconds need one too; without it, they must follow directly as digits.
        const bool extended = p < end && *p == ':';
        if (extended)
            ++p;
        if (!digits(p, end, 2, &minute))
            return false;
        if ((extended && p < end && *p == ':') || (!extended && p + 1 < end && isDigit(*p))) {
            if (extended)
                ++p;
            if (!digits(p, end, 2, &second))
                return false;
            if (p < end && (*p == '.' || *p == ',')) {
                ++p;
                if (p >= end || !isDigit(*p))
                    return false;
                // Each digit adds its share of a second in nanoseconds, so .25 gives 250000000.
                // After nine digits `scale` is 0 and further digits are read without effect.
                qint64 scale = 100000000;
                while (p < end && isDigit(*p)) {
                    nanos += (*p - '0') * scale;
                    scale /= 10;
                    ++p;
                }
            }
        }
        // Hour 24 is accepted only as exactly 24:00:00. Neither it nor second 60 is normalised
        // here; the sums below carry them into the next day or minute.
        if (hour > 24 || minute > 59 || second > 60 || (hour == 24 && (minute || second || nanos)))
            return false;
    }

    std::optional<int> offset;
    while (p < end && *p == ' ')
        ++p;
    if (p < end) {
        if (*p == 'Z' || *p == 'z') {
            offset = 0;
            ++p;
        } else if (*p == '+' || *p == '-') {
            const int sign = *p == '-' ? -1 : 1;
            ++p;
            int oh, om = 0;
            if (!digits(p, end, 2, &oh))
                return false;
            // The colon and the minutes are both optional, so +02, +0200 and +02:00 all give 7200,
            // while -0130 gives -5400.
            if (p < end && *p == ':')
                ++p;
            if (p < end && !digits(p, end, 2, &om))
                return false;
            if (oh > 23 || om > 59)
                return false;
            offset = sign * (oh * 3600 + om * 60);
        }
        if (p != end)
            return false;
    }

    // Rounds half up. A fraction of .9996 gives 1000, which the sum carries into the next second.
    const int msec = int((nanos + 500000) / 1000000);
    if (offset) {
        *msecs = daysFromCivil(year, month, day) * 86400000LL + hour * 3600000LL + minute * 60000LL
            + second * 1000LL + msec - qint64(*offset) * 1000;
    } else if (m_fixedOffset) {
        *msecs = daysFromCivil(year, month, day) * 86400000LL + hour * 3600000LL + minute * 60000LL
            + second * 1000LL + msec - qint64(*m_fixedOffset) * 1000;
    } else {
        *msecs = msecsFromLocalFields(year, month, day, hour, minute, second, msec, m_zone);
    }
    if (statedOffset)
        *statedOffset = offset;
    return true;
}

QDateTime ISO8601DateParser::dateFromString(QStringView text, QTimeZone *statedZone) const
{
    // The bytes are kept in a local because the string_view passed to parse() only points into
    // them.
    const QByteArray utf8 = text.toUtf8();
    qint64 msecs = 0;
    std::optional<int> offset;
    // Cleared first, so that a text that fails or states no zone leaves an invalid zone behind.
    if (statedZone)
        *statedZone = QTimeZone();
    if (!parse(std::string_view(utf8.constData(), size_t(utf8.size())), &msecs, &offset))
        return {};
    if (statedZone && offset)
        *statedZone = zoneForOffset(*offset);
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
}
