#include "util/ZMDateFormatter.h"

#include "util/ZMTypedDateTime.h"

#include <QRegularExpression>

#include <cstdlib>
#include <optional>

namespace {

// Drops the zone ("h:mm:ss AP t" -> "h:mm:ss AP").
QString withoutZone(QString format)
{
    static const QRegularExpression zone(QStringLiteral("\\s*(?<!t)t(?!t)"));
    return format.remove(zone).trimmed();
}

// The offset (seconds east of UTC) that `zone` names `abbreviation` with (in any case) about the
// wall-clock reading `wall`: at one of the instants the reading names there (the second 02:30 of
// the night Berlin's clocks go back is CET), else at a time of that year it is in use ("CET" in
// June is +01:00). Nothing when the zone never uses it that year.
std::optional<int> offsetOfAbbreviation(const QString &abbreviation, const QTimeZone &zone, const QDateTime &wall)
{
    if (abbreviation.isEmpty() || !abbreviation.at(0).isLetter())
        return std::nullopt;
    const auto names = [&abbreviation, &zone](const QDateTime &moment) {
        return abbreviation.compare(zone.abbreviation(moment), Qt::CaseInsensitive) == 0;
    };
    for (const QDateTime &pass : ZMTypedDateTime::passesOfWallClock(wall, zone))
        if (names(pass))
            return zone.offsetFromUtc(pass);
    for (int month = 1; month <= 12; ++month) {
        const QDateTime moment(QDate(wall.date().year(), month, 15), QTime(12, 0), Qt::UTC);
        if (names(moment))
            return zone.offsetFromUtc(moment);
    }
    return std::nullopt;
}

// The zone a text typed after a date and time names ("Z", "UTC", "GMT+2", "UTC-05:30", "+0200",
// "CEST", "Europe/Berlin"), for the wall-clock reading `wall`; nothing when it names none, or
// (`ambiguous` set) when it is an abbreviation of more than one offset ("IST": India, Ireland,
// Israel) other than one the formatter's own zone uses that year (a Dublin summer's "IST").
// An abbreviation always stands for its own offset, in or out of season and in the hour that
// comes twice: "CET" is +01:00, also in June and for the second 02:30 of an October night. Only
// the zone's name ("Europe/Berlin") stands for the zone's rules.
std::optional<QTimeZone> typedZone(const QString &text, const QDateTime &wall, const VKTimeZone &own, bool *ambiguous)
{
    if (text.compare(QLatin1String("Z"), Qt::CaseInsensitive) == 0)
        return QTimeZone::utc();
    if (own.isValid()) {
        // Its names of either season ("PST" for Los Angeles in June) are its own too.
        if (const std::optional<int> offset = offsetOfAbbreviation(text, own.timeZone(), wall))
            return QTimeZone(*offset);
        const QDateTime at(wall.date(), wall.time(), own.timeZone());
        if (text == own.name() || text == own.zemlografDisplayName() || text == own.abbreviation(at))
            return own.timeZone();
    }
    // Offsets without a name are read the GMT way; names without a slash in any case.
    static const QRegularExpression bareOffset(QStringLiteral("^[+-]\\d{1,2}(?::?\\d{2})?$"));
    QString name = bareOffset.match(text).hasMatch() ? QStringLiteral("UTC") + text : text;
    if (!name.contains(QLatin1Char('/')))
        name = name.toUpper();
    if (vk_timeZoneAbbreviationIsAmbiguous(name)) {
        *ambiguous = true;
        return std::nullopt;
    }
    if (const VKTimeZone abbreviated = vk_timeZoneWithAbbreviation(name); abbreviated.isValid()) {
        // A zone the database writes with numbers ("-04" for Santiago's "CLT") is taken at its
        // standard offset, which the lettered name stands for.
        const QTimeZone zone = abbreviated.timeZone();
        const QDateTime at(wall.date(), wall.time(), Qt::UTC);
        return QTimeZone(offsetOfAbbreviation(name, zone, wall).value_or(zone.standardTimeOffset(at)));
    }
    if (const VKTimeZone zone = vk_timeZoneWithName(name); zone.isValid())
        return zone.timeZone();
    return std::nullopt;
}

// ISO 8601 as written ("2024-05-01T12:00:00.250+08:00"): Qt's reader takes more ("2024/06/01"
// and "24:00", the end of a day, as the next one's midnight).
bool isIso8601(const QString &text)
{
    static const QRegularExpression iso(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}[T ](?:[01]\\d|2[0-3]):[0-5]\\d(?::[0-5]\\d(?:[.,]\\d+)?)?(?:Z|[+-]\\d{2}(?::?\\d{2})?)?$"));
    return iso.match(text).hasMatch();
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
    case ZMDateFormatterStyle::Medium: return ZMTypedDateTime::mediumDateFormat(m_locale);
    case ZMDateFormatterStyle::Long: return ZMTypedDateTime::longDateFormat(m_locale);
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
    const QString pattern = dateFormat();
    if (pattern.isEmpty())
        return QStringLiteral("");
    return m_locale.toString(date.toTimeZone(zone()), pattern);
}

QStringList ZMDateFormatter::typedForms() const
{
    // The formatter's own form (a zone it shows is read apart, by dateFromString()); lenient, also
    // the other styles (a date is required) and the forms every date field reads.
    QStringList forms{withoutZone(dateFormat())};
    if (!m_lenient)
        return forms;
    for (ZMDateFormatterStyle dateStyle : kStyles) {
        if (dateStyle == ZMDateFormatterStyle::None)
            continue;
        for (ZMDateFormatterStyle timeStyle : kStyles) {
            const QString form = withoutZone(format(dateStyle, timeStyle));
            if (!forms.contains(form))
                forms.append(form);
        }
    }
    // (Those of a field showing a date and a time; the own form may show only one.)
    for (const QString &form : ZMTypedDateTime::typedPatterns(QStringLiteral("yyyy-MM-dd HH:mm:ss"), m_locale))
        if (!forms.contains(form))
            forms.append(form);
    return forms;
}

ZMTypedDateTime::Reading ZMDateFormatter::wallClock(const QString &text, const QDateTime &shown) const
{
    if (withoutZone(dateFormat()).isEmpty())
        return {};
    QDateTime shownWall;
    if (shown.isValid()) {
        const QDateTime inZone = shown.toTimeZone(zone());
        shownWall = QDateTime(inZone.date(), inZone.time(), QTimeZone::utc());
    }
    return ZMTypedDateTime::readTyped(text, typedForms(), m_locale, shownWall);
}

QTimeZone ZMDateFormatter::zone() const
{
    return m_timeZone.isValid() ? m_timeZone.timeZone() : QTimeZone::systemTimeZone();
}

QDateTime ZMDateFormatter::dateFromString(const QString &string) const
{
    return dateFromString(string, QDateTime(), nullptr);
}

QDateTime ZMDateFormatter::dateFromString(const QString &string, const QDateTime &shown, QString *errorDescription,
                                          bool *notPlaced) const
{
    if (notPlaced)
        *notPlaced = false;
    const QString text = string.simplified();
    const auto refused = [errorDescription](const QString &reason) {
        if (errorDescription)
            *errorDescription = reason;
        return QDateTime();
    };
    const QString invalid = zm_localizedString("Invalid date");
    if (text.isEmpty())
        return refused(invalid);
    // A reading in the hour that comes twice means the pass nearest the value shown; where nothing
    // tells which, it is refused naming both offsets, one of which the user can type after it.
    // One in the hour skipped when the clocks go forward is refused saying it does not exist there.
    const auto placed = [&shown, &refused, notPlaced](const QDateTime &wall, const QTimeZone &zone) {
        const ZMTypedDateTime::Placed place = ZMTypedDateTime::placeWallClock(wall, zone, shown);
        if (!place.refusal.isEmpty() && notPlaced)
            *notPlaced = true;
        if (!place.refusal.isEmpty())
            return refused(place.refusal + QLatin1Char(' ')
                           + (place.skipped ? zm_localizedString("Type a time the clocks there show, or the offset meant after the time (like +01:00).")
                                            : zm_localizedString("Type the offset meant after the time (like +01:00).")));
        return place.instant;
    };
    const QString twoWays = zm_localizedString("“%1” reads as more than one date and time");
    const ZMTypedDateTime::Reading reading = wallClock(text, shown);
    if (reading.isValid())
        return placed(reading.wall, zone());
    if (reading.ambiguous)
        return refused(twoWays.arg(text));
    if (m_lenient && isIso8601(text)) {
        // ISO 8601 with its offset ("2024-05-01T12:00:00Z", "...+08:00"), within the 14 hours
        // of the zones there are.
        for (Qt::DateFormat iso : {Qt::ISODateWithMs, Qt::ISODate})
            if (QDateTime d = QDateTime::fromString(text, iso); d.isValid()) {
                if (d.timeSpec() == Qt::LocalTime) // no offset ("...T14:05:09.250"): the formatter's zone
                    return placed(QDateTime(d.date(), d.time()), zone());
                return std::abs(d.offsetFromUtc()) <= kLargestOffset ? d.toUTC() : refused(invalid);
            }
    }
    // A zone typed after the date is honoured; a last word that names no zone, or more than one
    // offset, refuses the text rather than being dropped or guessed. Each way of cutting the zone
    // off is tried: "01.06.2024 14:00:00+02:00" is no date followed by a zone "14:00:00+02:00",
    // but a date and time followed by "+02:00".
    for (const auto &[body, zoneText] : trailingZoneSplits(text)) {
        const ZMTypedDateTime::Reading bodyReading = wallClock(body, shown);
        if (bodyReading.ambiguous)
            return refused(twoWays.arg(body));
        if (!bodyReading.isValid())
            continue;
        bool ambiguous = false;
        const std::optional<QTimeZone> typed = typedZone(zoneText, bodyReading.wall, m_timeZone, &ambiguous);
        if (ambiguous)
            return refused(zm_localizedString("“%1” names more than one time zone; type the offset meant (like +01:00) or the zone’s name (like Europe/Dublin)")
                               .arg(zoneText));
        if (typed)
            return placed(bodyReading.wall, *typed);
    }
    return refused(invalid);
}

QString ZMDateFormatter::stringForObjectValue(const QVariant &value) const
{
    if (!value.isValid() || value.isNull() || value.metaType() != QMetaType::fromType<QDateTime>())
        return {};
    return stringFromDate(value.toDateTime());
}

bool ZMDateFormatter::getObjectValue(QVariant *value, const QString &string, QString *errorDescription) const
{
    return getObjectValue(value, string, errorDescription, QDateTime());
}

bool ZMDateFormatter::getObjectValue(QVariant *value, const QString &string, QString *errorDescription, const QDateTime &shown,
                                     bool *notPlaced) const
{
    if (notPlaced)
        *notPlaced = false;
    if (string.trimmed().isEmpty()) {
        if (value)
            *value = QVariant();
        return true;
    }
    const QDateTime d = dateFromString(string, shown, errorDescription, notPlaced);
    if (!d.isValid())
        return false;
    if (value)
        *value = d;
    return true;
}
