#include "util/ZMDateFormatter.h"

#include "util/ZMTypedDateTime.h"

#include <QRegularExpression>

#include <cstdlib>
#include <optional>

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

// The zone an abbreviation stands for as a fixed offset: "CEST" is two hours east even in winter,
// "EST" five hours west even in summer. The zone's own rules where the abbreviation is not one of
// its names in that year.
QTimeZone zoneOfAbbreviation(const QString &abbreviation, const QTimeZone &zone, const QDateTime &wall)
{
    const QDateTime at(wall.date(), wall.time(), zone);
    if (!at.isValid() || zone.abbreviation(at) == abbreviation)
        return zone;
    for (int month = 1; month <= 12; ++month) {
        const QDateTime moment(QDate(wall.date().year(), month, 15), QTime(12, 0), Qt::UTC);
        if (zone.abbreviation(moment) == abbreviation)
            return QTimeZone(zone.offsetFromUtc(moment));
    }
    return zone;
}

// The zone a text typed after a date and time names ("Z", "UTC", "GMT+2", "UTC-05:30", "+0200",
// "CEST", "Europe/Berlin"), for the wall-clock reading `wall`; nothing when it names none. The
// formatter's own zone answers to the names it shows (a Dublin summer's "IST" is not India's).
std::optional<QTimeZone> typedZone(const QString &text, const QDateTime &wall, const VKTimeZone &own)
{
    if (text.compare(QLatin1String("Z"), Qt::CaseInsensitive) == 0)
        return QTimeZone::utc();
    if (own.isValid()) {
        const QDateTime at(wall.date(), wall.time(), own.timeZone());
        if (text == own.name() || text == own.zemlografDisplayName() || text == own.abbreviation(at)
            || text == own.timeZone().abbreviation(at))
            return own.timeZone();
    }
    // Offsets without a name are read the GMT way; names without a slash in any case.
    static const QRegularExpression bareOffset(QStringLiteral("^[+-]\\d{1,2}(?::?\\d{2})?$"));
    QString name = bareOffset.match(text).hasMatch() ? QStringLiteral("UTC") + text : text;
    if (!name.contains(QLatin1Char('/')))
        name = name.toUpper();
    if (const VKTimeZone abbreviated = vk_timeZoneWithAbbreviation(name); abbreviated.isValid())
        return zoneOfAbbreviation(name, abbreviated.timeZone(), wall);
    if (const VKTimeZone zone = vk_timeZoneWithName(name); zone.isValid())
        return zone.timeZone();
    return std::nullopt;
}

// The text before a zone written at its end and that zone: after the last blank, or an offset or
// "Z" right after the last digit ("14:05:09+02:00"). Nothing when the text has no such end.
QList<std::pair<QString, QString>> trailingZoneSplits(const QString &text)
{
    QList<std::pair<QString, QString>> splits;
    if (const qsizetype blank = text.lastIndexOf(QLatin1Char(' ')); blank > 0)
        splits.append({text.left(blank), text.mid(blank + 1)});
    static const QRegularExpression glued(QStringLiteral("^(.*\\d)([Zz]|[+-]\\d{1,2}(?::?\\d{2})?)$"));
    if (const QRegularExpressionMatch match = glued.match(text); match.hasMatch())
        splits.append({match.captured(1), match.captured(2)});
    return splits;
}

// The largest offset from UTC a zone has (Kiribati's +14:00).
constexpr int kLargestOffset = 14 * 3600;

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

QDateTime ZMDateFormatter::wallClock(const QString &text, const QString &pattern) const
{
    // Read as a wall-clock time as people type it (leading zeros optional, AM/PM in either case,
    // two-digit years in 1950..2049, four digits where the pattern shows two, a time part left
    // out is zero). A zone the pattern shows is read apart, by dateFromString().
    const QString withoutZonePattern = withoutZone(pattern);
    if (withoutZonePattern.isEmpty())
        return {};
    return ZMTypedDateTime::readOver(text, withoutZonePattern, m_locale, QDateTime());
}

QDateTime ZMDateFormatter::wallClock(const QString &text) const
{
    if (QDateTime d = wallClock(text, dateFormat()); d.isValid())
        return d;
    if (!m_lenient)
        return {};
    // Lenient: the other styles (a date is required), then ISO 8601 and the camera form.
    for (ZMDateFormatterStyle dateStyle : kStyles) {
        if (dateStyle == ZMDateFormatterStyle::None)
            continue;
        for (ZMDateFormatterStyle timeStyle : kStyles)
            if (QDateTime d = wallClock(text, format(dateStyle, timeStyle)); d.isValid())
                return d;
    }
    for (Qt::DateFormat iso : {Qt::ISODateWithMs, Qt::ISODate})
        if (QDateTime d = QDateTime::fromString(text, iso); d.isValid() && d.timeSpec() == Qt::LocalTime)
            return d;
    for (const QString &pattern : {QStringLiteral("yyyy-MM-dd HH:mm:ss"), QStringLiteral("yyyy-MM-dd HH:mm"),
                                   QStringLiteral("yyyy:MM:dd HH:mm:ss"), QStringLiteral("yyyy-MM-dd")})
        if (QDateTime d = wallClock(text, pattern); d.isValid())
            return d;
    return {};
}

QDateTime ZMDateFormatter::dateFromString(const QString &string) const
{
    const QString text = string.simplified();
    if (text.isEmpty())
        return {};
    const auto placed = [](const QDateTime &wall, const QTimeZone &zone) {
        const QDateTime date(wall.date(), wall.time(), zone);
        return date.isValid() ? date.toUTC() : QDateTime();
    };
    if (const QDateTime wall = wallClock(text); wall.isValid())
        return placed(wall, m_timeZone.isValid() ? m_timeZone.timeZone() : QTimeZone::systemTimeZone());
    if (m_lenient) {
        // ISO 8601 with its offset ("2024-05-01T12:00:00Z", "...+08:00"), within the 14 hours
        // of the zones there are.
        for (Qt::DateFormat iso : {Qt::ISODateWithMs, Qt::ISODate})
            if (QDateTime d = QDateTime::fromString(text, iso); d.isValid())
                return std::abs(d.offsetFromUtc()) <= kLargestOffset ? d.toUTC() : QDateTime();
    }
    // A zone typed after the date is honoured; a last word that names no zone refuses the text
    // rather than being dropped.
    for (const auto &[body, zoneText] : trailingZoneSplits(text)) {
        const QDateTime wall = wallClock(body);
        if (!wall.isValid())
            continue;
        const std::optional<QTimeZone> zone = typedZone(zoneText, wall, m_timeZone);
        return zone ? placed(wall, *zone) : QDateTime();
    }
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
