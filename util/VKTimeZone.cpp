/*
 * Turns text such as "GMT+2", "Etc/GMT-2", "Europe/Paris" or "CET" into a VKTimeZone, answers
 * questions about its offset and name, and builds the lists for zone menus. Lookups by name, by
 * abbreviation and of the system zone go through vk_timeZoneWithName, which tries computed offsets
 * first and the tz database last. A zone carries two texts: the identifier it is compared by and a
 * preferred name that only affects display. The menu functions can be chained: vk_timeZoneSubMenus
 * makes the full lists, vk_timeZoneRegions groups items by region, and vk_timeZoneMenuPages splits
 * a long list. Failure is reported as an invalid zone.
 */
#include "util/VKTimeZone.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int kSecondsPerHour = 3600;
constexpr int kMaximumNameLength = 64;

// Folders where the system keeps its tz database files, in the order the time-zone code uses.
const char *const kZoneInfoFolders[] = {"/usr/share/zoneinfo/", "/usr/lib/zoneinfo/",
                                        "/usr/share/lib/zoneinfo/"};

// "GMT", "GMT+2", "GMT-10", "GMT+05:30", "GMT+0530", and the same with "UTC": offsets east of
// Greenwich with the sign as written (unlike the tz database's Etc/GMT names).
std::optional<int> gmtOffsetFromName(const QString &name)
{
    // The bare names need a test of their own because the expression below requires a sign.
    if (name == QLatin1String("GMT") || name == QLatin1String("UTC"))
        return 0;
    static thread_local const QRegularExpression expression(
        QStringLiteral("^(?:GMT|UTC)([+-])(\\d{1,2})(?::?(\\d{2}))?$"));
    const QRegularExpressionMatch match = expression.match(name);
    if (!match.hasMatch())
        return std::nullopt;
    const int hours = match.captured(2).toInt();
    // The hours take two digits when they can and give one back when the rest would not match:
    // "GMT+0530" reads as 05 and 30, "GMT+530" as 5 and 30.
    const int minutes = match.capturedLength(3) > 0 ? match.captured(3).toInt() : 0;
    if (minutes >= 60)
        return std::nullopt;
    // The sign is applied to the sum, so the minutes count in the same direction as the hours:
    // "GMT-3:30" gives -(10800 + 1800) = -12600. Hours are not limited here, so "GMT+99" yields
    // 356400, and it is left to QTimeZone to refuse an offset outside its range.
    const int seconds = hours * kSecondsPerHour + minutes * 60;
    return match.captured(1) == QLatin1String("-") ? -seconds : seconds;
}

// "Etc/GMT-2" (two hours east), "Etc/GMT+12" .. "Etc/GMT-14", "Etc/GMT+0": the tz database's
// fixed zones, sign inverted. Made here so that the computed camera zones never depend on the
// installed database.
std::optional<int> etcOffsetFromName(const QString &name)
{
    // Leading zeros are not accepted, and neither is "Etc/GMT" without a sign; such names go on to
    // the database lookup in vk_timeZoneWithName.
    static thread_local const QRegularExpression expression(QStringLiteral("^Etc/GMT([+-])(0|[1-9]\\d?)$"));
    const QRegularExpressionMatch match = expression.match(name);
    if (!match.hasMatch())
        return std::nullopt;
    const int hours = match.captured(2).toInt();
    const bool west = match.captured(1) == QLatin1String("+");
    // The range is lopsided, 12 hours west and 14 east, and matches the entries of the "GMT
    // Offsets" menu. Keep the two in step.
    if ((west && hours > 12) || (!west && hours > 14))
        return std::nullopt;
    // "Etc/GMT-2" has west false and gives +7200; "Etc/GMT+5" gives -18000.
    return (west ? -hours : hours) * kSecondsPerHour;
}

// "GMT", "GMT+2", "GMT-3:30": how the program writes an offset as text.
QString offsetText(int seconds)
{
    if (seconds == 0)
        return QStringLiteral("GMT");
    // Division works on the magnitude so that the remainder can't turn negative: -12600 becomes
    // 12600, which is 3 hours and 30 minutes, written "GMT-3:30". Seconds beyond a whole minute
    // are dropped.
    const int magnitude = std::abs(seconds);
    QString text = QStringLiteral("GMT%1%2").arg(seconds < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                       .arg(magnitude / kSecondsPerHour);
    const int minutes = (magnitude % kSecondsPerHour) / 60;
    if (minutes != 0)
        text += QStringLiteral(":%1").arg(minutes, 2, 10, QLatin1Char('0'));
    return text;
}

// The identifier of a zone made from a GMT offset: "GMT" or "GMT+0200" / "GMT-0530".
QString gmtOffsetName(int seconds)
{
    // Different spellings of one offset end in the same identifier, so that zones made from them
    // compare equal: "GMT+2", "UTC+2" and "GMT+02:00" all become "GMT+0200".
    if (seconds == 0)
        return QStringLiteral("GMT");
    const int magnitude = std::abs(seconds);
    return QStringLiteral("GMT%1%2%3")
        .arg(seconds < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(magnitude / kSecondsPerHour, 2, 10, QLatin1Char('0'))
        .arg((magnitude % kSecondsPerHour) / 60, 2, 10, QLatin1Char('0'));
}

// A name that may stand for a file of the tz database: letters, digits, "_", "+", "-" in
// slash-separated parts, each starting with a letter or digit. No ".", so never "..".
bool isPlainZoneName(const QString &name)
{
    // The first part must start with a letter, which also rules out a leading slash; only later
    // parts may start with a digit. zoneInfoFileExists appends the name to a folder path, so
    // loosening this pattern widens what can be opened there.
    static thread_local const QRegularExpression expression(
        QStringLiteral("^[A-Za-z][A-Za-z0-9_+-]*(?:/[A-Za-z0-9][A-Za-z0-9_+-]*)*$"));
    return name.size() <= kMaximumNameLength && expression.match(name).hasMatch();
}

// Whether the installed tz database holds a zone file of that name. Needed because the system
// time-zone code reads an unknown name as a rule string and answers a zone for any word at all.
bool zoneInfoFileExists(const QString &name)
{
    for (const char *folder : kZoneInfoFolders) {
        QFile file(QString::fromLatin1(folder) + name);
        // The first folder where the file opens decides, even when its content is not a zone file.
        // Zone files begin with the four bytes "TZif".
        if (file.open(QIODevice::ReadOnly))
            return file.read(4) == "TZif";
    }
    return false;
}

} // namespace

// An invalid zone gets an empty name whatever was passed in, so a failed QTimeZone can't leave a
// name behind that looks usable.
VKTimeZone::VKTimeZone(const QTimeZone &zone, const QString &name, bool fixedOffset)
    : m_zone(zone), m_name(zone.isValid() ? name : QString()), m_fixedOffset(fixedOffset)
{
}

VKTimeZone VKTimeZone::systemTimeZone()
{
    const QTimeZone system = QTimeZone::systemTimeZone();
    const QString identifier = QString::fromUtf8(system.id());
    VKTimeZone zone = vk_timeZoneWithName(identifier);
    // The lookup can refuse an identifier, for instance an empty one. The system's own QTimeZone
    // is then kept, under its identifier or "UTC" when it has none.
    if (!zone.isValid())
        zone = VKTimeZone(system, identifier.isEmpty() ? QStringLiteral("UTC") : identifier, false);
    // The lookup stored the identifier as preferred name. Clearing it marks that no one chose a
    // name, and the display name falls back to the identifier.
    zone.setZemlografPreferredName(QString());
    return zone;
}

// An invalid `at` means now, here and in the two methods below. An invalid zone answers 0, the
// same as GMT, so callers that care must check isValid() first.
int VKTimeZone::secondsFromGMT(const QDateTime &at) const
{
    if (!isValid())
        return 0;
    return m_zone.offsetFromUtc(at.isValid() ? at : QDateTime::currentDateTimeUtc());
}

bool VKTimeZone::isDaylightSavingTime(const QDateTime &at) const
{
    if (!isValid() || m_fixedOffset)
        return false;
    return m_zone.isDaylightTime(at.isValid() ? at : QDateTime::currentDateTimeUtc());
}

QString VKTimeZone::abbreviation(const QDateTime &at) const
{
    if (!isValid())
        return QString();
    const QDateTime moment = at.isValid() ? at : QDateTime::currentDateTimeUtc();
    // Fixed zones are written from their offset and not from their identifier: "GMT+0200" gives
    // "GMT+2", and "UTC" gives "GMT".
    if (m_fixedOffset)
        return offsetText(m_zone.offsetFromUtc(moment));
    const QString abbreviation = m_zone.abbreviation(moment);
    // The database writes zones without a lettered abbreviation as "+03" or "-0330".
    if (abbreviation.isEmpty() || abbreviation.startsWith(QLatin1Char('+'))
        || abbreviation.startsWith(QLatin1Char('-')))
        return offsetText(m_zone.offsetFromUtc(moment));
    return abbreviation;
}

QString VKTimeZone::zemlografDisplayName() const
{
    // The preferred name wins, so a zone found as "CET" shows "CET" and not "Europe/Paris". The
    // steps below it serve only a valid zone with both texts empty.
    QString text = !m_preferredName.isEmpty() ? m_preferredName : m_name;
    if (text.isEmpty()) {
        if (!isValid())
            return QString();
        text = abbreviation();
        if (text.isEmpty()) {
            const QDateTime now = QDateTime::currentDateTimeUtc();
            text = m_zone.displayName(now, isDaylightSavingTime(now) ? QTimeZone::ShortName
                                                                     : QTimeZone::LongName);
        }
    }
    // Users expect the sign as written, while Etc names have it inverted. Both prefixes are 8
    // characters long, so "Etc/GMT+5" becomes "GMT-5".
    if (text.startsWith(QLatin1String("Etc/GMT+")))
        return QStringLiteral("GMT-") + text.mid(8);
    if (text.startsWith(QLatin1String("Etc/GMT-")))
        return QStringLiteral("GMT+") + text.mid(8);
    return text;
}

// Two invalid zones are equal. Preferred names are not compared, so the zones for "CET" and
// "CEST", both Europe/Paris, are equal; "GMT" and "UTC" differ because their identifiers do.
bool VKTimeZone::operator==(const VKTimeZone &other) const
{
    if (!isValid() || !other.isValid())
        return isValid() == other.isValid();
    return m_name == other.m_name && m_zone == other.m_zone;
}

// Returns an invalid zone for empty, overlong or unknown text. The order of the tests matters:
// offset names must be taken before the database is asked, since "GMT+2" also passes as a plain
// zone name.
VKTimeZone vk_timeZoneWithName(const QString &name)
{
    if (name.isEmpty() || name.size() > kMaximumNameLength)
        return VKTimeZone();

    VKTimeZone zone;
    if (const std::optional<int> offset = gmtOffsetFromName(name)) {
        // An offset of 0 still enters this branch, because the test is whether the optional holds
        // a value. Only the bare words keep their own spelling; "UTC+0" becomes "GMT".
        const bool bare = name == QLatin1String("GMT") || name == QLatin1String("UTC");
        zone = VKTimeZone(QTimeZone(*offset), bare ? name : gmtOffsetName(*offset), true);
    } else if (const std::optional<int> etcOffset = etcOffsetFromName(name)) {
        zone = VKTimeZone(QTimeZone(*etcOffset), name, true);
    } else if (isPlainZoneName(name)) {
        const QByteArray identifier = name.toUtf8();
        // Either source is enough: Qt's list of identifiers or a file in the system's folders.
        // Without this check an unknown word could come back as a zone.
        if (QTimeZone::isTimeZoneIdAvailable(identifier) || zoneInfoFileExists(name))
            zone = VKTimeZone(QTimeZone(identifier), name, false);
    }
    // The text is kept as it was given, so "GMT+2" is shown that way although its identifier is
    // "GMT+0200".
    if (zone.isValid())
        zone.setZemlografPreferredName(name);
    return zone;
}

// Each entry leads to a region, not to a fixed offset: "CET" gives Europe/Paris, which is two
// hours ahead of GMT in July. Keys are upper case and lookups are case-sensitive.
const QMap<QString, QString> &vk_timeZoneAbbreviationDictionary()
{
    // Common abbreviations and the zone each stands for. MST and AEST name the regions that keep
    // standard time all year (Arizona, Queensland).
    static const QMap<QString, QString> dictionary = {
        {QStringLiteral("ACST"), QStringLiteral("Australia/Adelaide")},
        {QStringLiteral("ADT"), QStringLiteral("America/Halifax")},
        {QStringLiteral("AEST"), QStringLiteral("Australia/Brisbane")},
        {QStringLiteral("AKDT"), QStringLiteral("America/Juneau")},
        {QStringLiteral("AKST"), QStringLiteral("America/Juneau")},
        {QStringLiteral("ART"), QStringLiteral("America/Argentina/Buenos_Aires")},
        {QStringLiteral("AST"), QStringLiteral("America/Halifax")},
        {QStringLiteral("AWST"), QStringLiteral("Australia/Perth")},
        {QStringLiteral("BDT"), QStringLiteral("Asia/Dhaka")},
        {QStringLiteral("BRT"), QStringLiteral("America/Sao_Paulo")},
        {QStringLiteral("BST"), QStringLiteral("Europe/London")},
        {QStringLiteral("CAT"), QStringLiteral("Africa/Harare")},
        {QStringLiteral("CDT"), QStringLiteral("America/Chicago")},
        {QStringLiteral("CEST"), QStringLiteral("Europe/Paris")},
        {QStringLiteral("CET"), QStringLiteral("Europe/Paris")},
        {QStringLiteral("CLT"), QStringLiteral("America/Santiago")},
        {QStringLiteral("COT"), QStringLiteral("America/Bogota")},
        {QStringLiteral("CST"), QStringLiteral("America/Chicago")},
        {QStringLiteral("EAT"), QStringLiteral("Africa/Nairobi")},
        {QStringLiteral("EDT"), QStringLiteral("America/New_York")},
        {QStringLiteral("EEST"), QStringLiteral("Europe/Athens")},
        {QStringLiteral("EET"), QStringLiteral("Europe/Athens")},
        {QStringLiteral("EST"), QStringLiteral("America/New_York")},
        {QStringLiteral("GMT"), QStringLiteral("GMT")},
        {QStringLiteral("GST"), QStringLiteral("Asia/Dubai")},
        {QStringLiteral("HKT"), QStringLiteral("Asia/Hong_Kong")},
        {QStringLiteral("HST"), QStringLiteral("Pacific/Honolulu")},
        {QStringLiteral("ICT"), QStringLiteral("Asia/Bangkok")},
        {QStringLiteral("IRST"), QStringLiteral("Asia/Tehran")},
        {QStringLiteral("IST"), QStringLiteral("Asia/Kolkata")},
        {QStringLiteral("JST"), QStringLiteral("Asia/Tokyo")},
        {QStringLiteral("KST"), QStringLiteral("Asia/Seoul")},
        {QStringLiteral("MDT"), QStringLiteral("America/Denver")},
        {QStringLiteral("MSK"), QStringLiteral("Europe/Moscow")},
        {QStringLiteral("MST"), QStringLiteral("America/Phoenix")},
        {QStringLiteral("NZDT"), QStringLiteral("Pacific/Auckland")},
        {QStringLiteral("NZST"), QStringLiteral("Pacific/Auckland")},
        {QStringLiteral("PDT"), QStringLiteral("America/Los_Angeles")},
        {QStringLiteral("PET"), QStringLiteral("America/Lima")},
        {QStringLiteral("PHT"), QStringLiteral("Asia/Manila")},
        {QStringLiteral("PKT"), QStringLiteral("Asia/Karachi")},
        {QStringLiteral("PST"), QStringLiteral("America/Los_Angeles")},
        {QStringLiteral("SAST"), QStringLiteral("Africa/Johannesburg")},
        {QStringLiteral("SGT"), QStringLiteral("Asia/Singapore")},
        {QStringLiteral("TRT"), QStringLiteral("Europe/Istanbul")},
        {QStringLiteral("UTC"), QStringLiteral("UTC")},
        {QStringLiteral("WAT"), QStringLiteral("Africa/Lagos")},
        {QStringLiteral("WEST"), QStringLiteral("Europe/Lisbon")},
        {QStringLiteral("WET"), QStringLiteral("Europe/Lisbon")},
        {QStringLiteral("WIB"), QStringLiteral("Asia/Jakarta")},
    };
    return dictionary;
}

bool vk_timeZoneAbbreviationIsAmbiguous(const QString &abbreviation)
{
    // Abbreviations in common use for more than one offset; the table above keeps one meaning of
    // each for the zone menus, but text typed with one names no single instant.
    static const QSet<QString> ambiguous = {
        QStringLiteral("AST"), // Atlantic -4, Arabia +3
        QStringLiteral("BST"), // British Summer +1, Bangladesh +6
        QStringLiteral("CDT"), // Central Daylight -5, Cuba Daylight -4
        QStringLiteral("CST"), // Central -6, China +8, Cuba -5
        QStringLiteral("GST"), // Gulf +4, South Georgia -2
        QStringLiteral("IST"), // India +5:30, Irish +1, Israel +2
        QStringLiteral("PST"), // Pacific -8, Philippine +8
    };
    // Case is ignored here, unlike in the dictionary lookup. An unknown abbreviation answers
    // false, so false does not mean that it can be resolved.
    return ambiguous.contains(abbreviation.toUpper());
}

VKTimeZone vk_timeZoneWithAbbreviation(const QString &abbreviation)
{
    const auto &dictionary = vk_timeZoneAbbreviationDictionary();
    const auto found = dictionary.constFind(abbreviation);
    if (found == dictionary.constEnd())
        return VKTimeZone();
    // The result is still invalid when the installed database lacks the region. Otherwise the
    // abbreviation replaces the preferred name set by the lookup, while the identifier stays that
    // of the region.
    VKTimeZone zone = vk_timeZoneWithName(found.value());
    if (zone.isValid())
        zone.setZemlografPreferredName(abbreviation);
    return zone;
}

// Names go first, so where the database has a zone called "EST", that zone is returned and not
// America/New_York from the dictionary.
VKTimeZone vk_timeZoneWithNameOrAbbreviation(const QString &text)
{
    const VKTimeZone byName = vk_timeZoneWithName(text);
    return byName.isValid() ? byName : vk_timeZoneWithAbbreviation(text);
}

namespace {

QStringList sortedWithoutCase(QStringList texts)
{
    std::sort(texts.begin(), texts.end(), [](const QString &a, const QString &b) {
        // Texts that differ only in case are ordered by an exact comparison, which keeps the
        // result the same on every run.
        const int order = QString::compare(a, b, Qt::CaseInsensitive);
        return order != 0 ? order < 0 : a < b;
    });
    return texts;
}

} // namespace

QList<VKTimeZoneSubMenu> vk_timeZoneSubMenus()
{
    VKTimeZoneSubMenu abbreviations{QCoreApplication::translate("VKTimeZone", "Abbreviations"), {}};
    for (const QString &abbreviation : sortedWithoutCase(vk_timeZoneAbbreviationDictionary().keys()))
        abbreviations.items.append({abbreviation, abbreviation});

    VKTimeZoneSubMenu offsets{QCoreApplication::translate("VKTimeZone", "GMT Offsets"), {}};
    // Runs from west to east, with the inverted sign in the identifier: the title "GMT-5" goes
    // with "Etc/GMT+5".
    for (int hours = 12; hours >= 1; --hours)
        offsets.items.append({QStringLiteral("GMT-%1").arg(hours), QStringLiteral("Etc/GMT+%1").arg(hours)});
    offsets.items.append({QStringLiteral("GMT"), QStringLiteral("GMT")});
    for (int hours = 1; hours <= 14; ++hours)
        offsets.items.append({QStringLiteral("GMT+%1").arg(hours), QStringLiteral("Etc/GMT-%1").arg(hours)});

    VKTimeZoneSubMenu named{QCoreApplication::translate("VKTimeZone", "Named Time Zones"), {}};
    QStringList identifiers;
    for (const QByteArray &identifier : QTimeZone::availableTimeZoneIds()) {
        // Identifiers without a slash are left out; they have no region to be grouped under.
        if (identifier.contains('/'))
            identifiers.append(QString::fromUtf8(identifier));
    }
    for (const QString &identifier : sortedWithoutCase(identifiers))
        named.items.append({identifier, identifier});

    return {abbreviations, offsets, named};
}

// Regions appear in the order of their first item, and items keep their order and full title.
// "America/Argentina/Buenos_Aires" goes under "America"; a title without a slash becomes its own
// region.
QList<VKTimeZoneSubMenu> vk_timeZoneRegions(const QList<VKTimeZoneMenuItem> &items)
{
    QList<VKTimeZoneSubMenu> regions;
    // Holds positions and not pointers, because appending to the list may move its elements.
    QMap<QString, qsizetype> regionIndex;
    for (const VKTimeZoneMenuItem &item : items) {
        const QString region = item.title.section(QLatin1Char('/'), 0, 0);
        auto found = regionIndex.constFind(region);
        if (found == regionIndex.constEnd()) {
            found = regionIndex.insert(region, regions.size());
            regions.append({region, {}});
        }
        regions[*found].items.append(item);
    }
    return regions;
}

QList<VKTimeZoneSubMenu> vk_timeZoneMenuPages(const QList<VKTimeZoneMenuItem> &items, int maxItems)
{
    // With 1 the loop below would never end, as multiplying by 1 doesn't enlarge the pages; with 0
    // it would divide by zero.
    maxItems = std::max(maxItems, 2);
    const qsizetype count = items.size();
    // A list that fits, including an empty one, comes back as a single page without a title.
    if (count <= maxItems)
        return {{QString(), items}};
    // The fewest pages that take every item, with no more than maxItems pages at one level.
    qsizetype perPage = maxItems;
    // With 1000 items and a limit of 10, pages of 10 would make 100 pages, so the size grows to
    // 100 and 10 pages remain. A page can therefore exceed maxItems; passing its items in again
    // splits it further.
    while ((count + perPage - 1) / perPage > maxItems)
        perPage *= maxItems;
    const qsizetype pageCount = (count + perPage - 1) / perPage;
    // Drops the region only, up to the first slash: "America/Argentina/Buenos_Aires" becomes
    // "Argentina/Buenos_Aires".
    const auto shortTitle = [](const QString &title) {
        const qsizetype slash = title.indexOf(QLatin1Char('/'));
        return slash < 0 ? title : title.mid(slash + 1);
    };
    QList<VKTimeZoneSubMenu> pages;
    for (qsizetype page = 0, first = 0; page < pageCount; ++page) {
        // Sizes differ by one at most: the first pages take the remainder.
        const qsizetype size = count / pageCount + (page < count % pageCount ? 1 : 0);
        // For 25 items and a limit of 10 there are 3 pages of 9, 8 and 8. There are no more pages
        // than items, so a page has at least one item and taking its first and last is valid.
        const QList<VKTimeZoneMenuItem> pageItems = items.mid(first, size);
        first += size;
        const QString from = shortTitle(pageItems.constFirst().title), to = shortTitle(pageItems.constLast().title);
        pages.append({size == 1 ? from : QStringLiteral("%1 \u2013 %2").arg(from, to), pageItems});
    }
    return pages;
}
