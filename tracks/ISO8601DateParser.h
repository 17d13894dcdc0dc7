#pragma once
// ISO8601DateParser: a lenient reader of ISO 8601 calendar dates with time, as the log readers
// need it (GPX times, Kestrel time cells, UDDF dive start times).
//
// Accepted, with optional blanks around the text:
//   2021-06-01T10:00:00Z   2021-06-01T10:00:00.25+02:00   2021-06-01 10:00   20210601T100000-0130
//   2021-06-01 (midnight)  2021-06-01T10:00:00,5 +02
// Date: YYYY-MM-DD or YYYYMMDD. Time (after 'T' or blanks): hh:mm[:ss[.fraction]] or
// hhmm[ss[.fraction]]; 24:00 and a leap second 60 roll over. Zone: Z, +hh, +hhmm or +hh:mm (or -).
// A text without a zone designator is read in the parser's default time zone. The result is
// rounded to whole milliseconds.

#include <QDateTime>
#include <QStringView>
#include <QTimeZone>

#include <optional>
#include <string_view>

class ISO8601DateParser
{
public:
    // `defaultTimeZone`: the zone of texts that state none (an invalid zone means UTC).
    explicit ISO8601DateParser(const QTimeZone &defaultTimeZone = QTimeZone::utc());

    const QTimeZone &defaultTimeZone() const { return m_zone; }

    // The instant the text names, in milliseconds since 1970-01-01 00:00 UTC; false when the text
    // is no ISO 8601 date. `statedOffset` receives the zone offset the text states (seconds east
    // of UTC), or nothing when it states none.
    bool parse(std::string_view text, qint64 *msecs, std::optional<int> *statedOffset = nullptr) const;
    // The same as a UTC date (invalid when the text does not read); `statedZone` receives the zone
    // the text states, or an invalid zone.
    QDateTime dateFromString(QStringView text, QTimeZone *statedZone = nullptr) const;

    // The zone of an offset the text states: UTC for 0, else a fixed-offset zone.
    static QTimeZone zoneForOffset(int offsetSeconds);

    // Milliseconds since 1970 UTC of a wall-clock time in `zone` (fields may overflow: hour 24,
    // second 60). Uses plain arithmetic for UTC and fixed offsets.
    static qint64 msecsFromLocalFields(int year, int month, int day, int hour, int minute, int second,
                                       int msec, const QTimeZone &zone);
    static qint64 daysFromCivil(int year, int month, int day);
    static int daysInMonth(int year, int month);

private:
    QTimeZone m_zone;
    std::optional<int> m_fixedOffset; // the default zone's offset when it never changes
};
