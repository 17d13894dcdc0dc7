#pragma once
// The date formatter of the project window's panes: dates and times shown in a time zone with a
// date style and a time style (none, short, medium, long, full) in the user's locale, and read back
// leniently (the shown form, the other styles, ISO 8601) through the one reader of typed dates.
//
// The styles map onto the locale's formats (en_US): date Short "M/d/yy", Medium "MMM d, yyyy",
// Long "MMMM d, yyyy", Full "dddd, MMMM d, yyyy"; time Short "h:mm AP", Medium "h:mm:ss AP",
// Long and Full "h:mm:ss AP t" (with the zone's abbreviation).

#include "util/Formatter.h"
#include "util/VKTimeZone.h"
#include "util/ZMTypedDateTime.h"

#include <QDateTime>
#include <QLocale>

// Values of the user defaults "dateFormatterDateStyle" and "dateFormatterTimeStyle".
enum class ZMDateFormatterStyle { None = 0, Short = 1, Medium = 2, Long = 3, Full = 4 };

class ZMDateFormatter : public Formatter
{
public:
    ZMDateFormatter();

    VKTimeZone timeZone() const { return m_timeZone; }
    void setTimeZone(const VKTimeZone &zone) { m_timeZone = zone; }
    ZMDateFormatterStyle dateStyle() const { return m_dateStyle; }
    void setDateStyle(ZMDateFormatterStyle style) { m_dateStyle = style; }
    ZMDateFormatterStyle timeStyle() const { return m_timeStyle; }
    void setTimeStyle(ZMDateFormatterStyle style) { m_timeStyle = style; }
    bool isLenient() const { return m_lenient; }
    void setLenient(bool lenient) { m_lenient = lenient; }
    QLocale locale() const { return m_locale; }
    void setLocale(const QLocale &locale) { m_locale = locale; }

    // The date in the formatter's zone and styles; a null string for an invalid date (and an
    // empty one when both styles are None).
    QString stringFromDate(const QDateTime &date) const;
    // The instant (UTC) the text names in the formatter's zone; invalid when it does not read.
    // Read by the one reader of typed dates (ZMTypedDateTime::readTyped, with its rules for years,
    // hours and texts that read two ways). Lenient formatters also read the other styles' forms,
    // the forms every date field reads ("yyyy-MM-dd HH:mm:ss", ISO 8601, the camera form, the
    // locale's short date and time) and ISO 8601 with an offset. A zone typed after the date and
    // time names the instant in that zone: "UTC", "Z", an offset ("+02:00", "+0200", "GMT+2",
    // "UTC-05:30"), an abbreviation ("CEST", "EST": the offset it stands for) or an identifier
    // ("America/New_York"); a last word that names no zone, an abbreviation of more than one
    // offset ("IST", "CST") other than the formatter's zone's own, or an offset beyond 14 hours,
    // makes the text unreadable. Over `shown` (the instant the field shows; invalid for none), a
    // date alone keeps the time shown and a time alone sets the time of day on the day shown; with
    // nothing shown a date alone is midnight and a time alone does not read. A reading the zone
    // skips as its clocks go forward, or one in the hour that comes twice that nothing places
    // (ZMTypedDateTime::placeWallClock), is refused. `errorDescription` says why a text was
    // refused; `notPlaced` is set when it was read, but names no instant in the zone (a clock
    // change), rather than when it did not read.
    QDateTime dateFromString(const QString &text) const;
    QDateTime dateFromString(const QString &text, const QDateTime &shown, QString *errorDescription,
                             bool *notPlaced = nullptr) const;
    // getObjectValue() over the value a field shows (see dateFromString()).
    bool getObjectValue(QVariant *value, const QString &string, QString *errorDescription, const QDateTime &shown,
                        bool *notPlaced = nullptr) const;

    // The QLocale pattern of the current styles (date, a blank, time), and of one style each.
    QString dateFormat() const;
    QString dateFormat(ZMDateFormatterStyle style) const;
    QString timeFormat(ZMDateFormatterStyle style) const;

    // Formatter: QDateTime values.
    QString stringForObjectValue(const QVariant &value) const override;
    bool getObjectValue(QVariant *value, const QString &string, QString *errorDescription) const override;

private:
    QString format(ZMDateFormatterStyle dateStyle, ZMDateFormatterStyle timeStyle) const;
    // The forms the formatter reads, its own first.
    QStringList typedForms() const;
    // The wall-clock reading (no zone) of the text over `shown` (an instant) in every form the
    // formatter reads.
    ZMTypedDateTime::Reading wallClock(const QString &text, const QDateTime &shown) const;
    QTimeZone zone() const;

    VKTimeZone m_timeZone = VKTimeZone::systemTimeZone();
    ZMDateFormatterStyle m_dateStyle = ZMDateFormatterStyle::Medium;
    ZMDateFormatterStyle m_timeStyle = ZMDateFormatterStyle::Medium;
    bool m_lenient = false;
    QLocale m_locale;
};
