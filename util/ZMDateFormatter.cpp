#include "util/ZMDateFormatter.h"

#include "util/ZMTypedDateTime.h"

#include <QRegularExpression>

namespace {

// The locale's long date without the weekday ("dddd, MMMM d, yyyy" -> "MMMM d, yyyy").
QString withoutWeekday(QString format)
{
    static const QRegularExpression leading(QStringLiteral("^(?<!d)dddd(?!d)[,.\\s]*"));
    static const QRegularExpression other(QStringLiteral("[,\\s]*(?<!d)dddd(?!d)"));
    format.remove(leading);
    format.remove(other);
    return format.trimmed();
}

// Full month names become abbreviated ones ("MMMM" -> "MMM").
QString abbreviatedMonths(QString format)
{
    static const QRegularExpression months(QStringLiteral("(?<!M)MMMM(?!M)"));
    return format.replace(months, QStringLiteral("MMM"));
}

// Drops the zone ("h:mm:ss AP t" -> "h:mm:ss AP").
QString withoutZone(QString format)
{
    static const QRegularExpression zone(QStringLiteral("\\s*(?<!t)t(?!t)"));
    return format.remove(zone).trimmed();
}

constexpr ZMDateFormatterStyle kStyles[] = {ZMDateFormatterStyle::None, ZMDateFormatterStyle::Short, ZMDateFormatterStyle::Medium,
                                            ZMDateFormatterStyle::Long, ZMDateFormatterStyle::Full};

} // namespace

ZMDateFormatter::ZMDateFormatter() = default;

QString ZMDateFormatter::dateFormat(ZMDateFormatterStyle style) const
{
    switch (style) {
    case ZMDateFormatterStyle::None: return {};
    case ZMDateFormatterStyle::Short: return m_locale.dateFormat(QLocale::ShortFormat);
    case ZMDateFormatterStyle::Medium: return abbreviatedMonths(withoutWeekday(m_locale.dateFormat(QLocale::LongFormat)));
    case ZMDateFormatterStyle::Long: return withoutWeekday(m_locale.dateFormat(QLocale::LongFormat));
    case ZMDateFormatterStyle::Full: return m_locale.dateFormat(QLocale::LongFormat);
    }
    return {};
}

QString ZMDateFormatter::timeFormat(ZMDateFormatterStyle style) const
{
    switch (style) {
    case ZMDateFormatterStyle::None: return {};
    case ZMDateFormatterStyle::Short: return m_locale.timeFormat(QLocale::ShortFormat);
    case ZMDateFormatterStyle::Medium: return withoutZone(m_locale.timeFormat(QLocale::LongFormat));
    case ZMDateFormatterStyle::Long:
    case ZMDateFormatterStyle::Full: return m_locale.timeFormat(QLocale::LongFormat);
    }
    return {};
}

QString ZMDateFormatter::format(ZMDateFormatterStyle dateStyle, ZMDateFormatterStyle timeStyle) const
{
    const QString date = dateFormat(dateStyle), time = timeFormat(timeStyle);
    if (date.isEmpty() || time.isEmpty())
        return date + time;
    return date + QLatin1Char(' ') + time;
}

QString ZMDateFormatter::dateFormat() const { return format(m_dateStyle, m_timeStyle); }

QString ZMDateFormatter::stringFromDate(const QDateTime &date) const
{
    if (!date.isValid())
        return {};
    const QTimeZone zone = m_timeZone.isValid() ? m_timeZone.timeZone() : QTimeZone::systemTimeZone();
    const QString pattern = dateFormat();
    if (pattern.isEmpty())
        return QStringLiteral("");
    return m_locale.toString(date.toTimeZone(zone), pattern);
}

QDateTime ZMDateFormatter::readWithFormat(const QString &text, const QString &pattern) const
{
    if (pattern.isEmpty())
        return {};
    // Read as a wall-clock time as people type it (leading zeros optional, AM/PM in either case,
    // two-digit years in 1950..2049, four digits where the pattern shows two, a time part left
    // out is zero), then placed in the formatter's zone.
    const QDateTime read = ZMTypedDateTime::readOver(text, pattern, m_locale, QDateTime());
    if (!read.isValid())
        return {};
    const QTimeZone zone = m_timeZone.isValid() ? m_timeZone.timeZone() : QTimeZone::systemTimeZone();
    const QDateTime placed(read.date(), read.time(), zone);
    return placed.isValid() ? placed.toUTC() : QDateTime();
}

QDateTime ZMDateFormatter::dateFromString(const QString &string) const
{
    const QString text = string.simplified();
    if (text.isEmpty())
        return {};
    if (QDateTime d = readWithFormat(text, dateFormat()); d.isValid())
        return d;
    if (!m_lenient)
        return {};
    // Lenient: the other styles (a date is required), then ISO 8601 and the camera form.
    for (ZMDateFormatterStyle dateStyle : kStyles) {
        if (dateStyle == ZMDateFormatterStyle::None)
            continue;
        for (ZMDateFormatterStyle timeStyle : kStyles)
            if (QDateTime d = readWithFormat(text, format(dateStyle, timeStyle)); d.isValid())
                return d;
    }
    QDateTime iso = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!iso.isValid())
        iso = QDateTime::fromString(text, Qt::ISODate);
    if (iso.isValid()) {
        // Without an offset the text is a wall-clock time in the formatter's zone.
        if (iso.timeSpec() == Qt::LocalTime) {
            const QTimeZone zone = m_timeZone.isValid() ? m_timeZone.timeZone() : QTimeZone::systemTimeZone();
            iso = QDateTime(iso.date(), iso.time(), zone);
        }
        return iso.isValid() ? iso.toUTC() : QDateTime();
    }
    for (const QString &pattern : {QStringLiteral("yyyy-MM-dd HH:mm:ss"), QStringLiteral("yyyy-MM-dd HH:mm"),
                                   QStringLiteral("yyyy:MM:dd HH:mm:ss"), QStringLiteral("yyyy-MM-dd")})
        if (QDateTime d = readWithFormat(text, pattern); d.isValid())
            return d;
    return {};
}

QString ZMDateFormatter::stringForObjectValue(const QVariant &value) const
{
    if (!value.isValid() || value.isNull() || value.metaType() != QMetaType::fromType<QDateTime>())
        return {};
    return stringFromDate(value.toDateTime());
}

bool ZMDateFormatter::getObjectValue(QVariant *value, const QString &string, QString *errorDescription) const
{
    if (string.trimmed().isEmpty()) {
        if (value)
            *value = QVariant();
        return true;
    }
    const QDateTime d = dateFromString(string);
    if (!d.isValid()) {
        if (errorDescription)
            *errorDescription = zm_localizedString("Invalid date");
        return false;
    }
    if (value)
        *value = d;
    return true;
}
