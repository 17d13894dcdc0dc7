#pragma once
// Time zones as the program names them: by identifier ("Europe/Paris"), by abbreviation ("CET")
// or by a fixed offset written the tz database's way ("Etc/GMT-2": two hours EAST of Greenwich,
// the sign inverted) or the GMT way ("GMT+2", "GMT+05:30": east of Greenwich, sign as written).
//
// A VKTimeZone is a value: the zone's rules (a QTimeZone), its identifier, and the text it was
// looked up with (its preferred name), which decides how the zone is shown to the user: a zone
// picked as "CET" shows as "CET", not as the "Europe/Paris" behind it.
//
// Lookups run on any thread. Names are never used as file paths before they pass a strict check.

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QTimeZone>

class VKTimeZone
{
public:
    VKTimeZone() = default; // no zone: isValid() is false

    // The zone the system runs in (named after its identifier, "UTC" when it has none).
    static VKTimeZone systemTimeZone();

    bool isValid() const { return m_zone.isValid(); }

    // The zone's identifier: a tz database name ("Europe/Paris", "Etc/GMT-2", "GMT") or, for a
    // zone looked up by a GMT offset, "GMT+0200" / "GMT-0530". Looking this name up again gives
    // the same zone. Empty for an invalid zone.
    QString name() const { return m_name; }

    // The rules behind the zone, for date-time arithmetic.
    QTimeZone timeZone() const { return m_zone; }

    // Offset from GMT (seconds, east positive) in effect at the moment `at` (now when `at` is
    // not valid). 0 for an invalid zone.
    int secondsFromGMT(const QDateTime &at = QDateTime()) const;
    bool isDaylightSavingTime(const QDateTime &at = QDateTime()) const;

    // Short name in effect at `at` (now when not valid): "CET", "EDT", "GMT", and for zones
    // without a lettered abbreviation the offset form "GMT+2" / "GMT-3:30".
    QString abbreviation(const QDateTime &at = QDateTime()) const;

    // The text the zone was looked up with; empty until a lookup or a caller sets it.
    QString zemlografPreferredName() const { return m_preferredName; }
    void setZemlografPreferredName(const QString &name) { m_preferredName = name; }

    // Text to show for the zone: the preferred name when it has text, else the identifier;
    // "Etc/GMT+5" shows as "GMT-5" and "Etc/GMT-10" as "GMT+10".
    QString zemlografDisplayName() const;

    // Same zone (identifier and rules); preferred names are not compared.
    bool operator==(const VKTimeZone &other) const;
    bool operator!=(const VKTimeZone &other) const { return !(*this == other); }

private:
    friend VKTimeZone vk_timeZoneWithName(const QString &name);
    VKTimeZone(const QTimeZone &zone, const QString &name, bool fixedOffset);

    QTimeZone m_zone;
    QString m_name;
    QString m_preferredName;
    bool m_fixedOffset = false;
};

Q_DECLARE_METATYPE(VKTimeZone)

// The zone with the identifier (tz database names, "GMT", "UTC", "GMT+2", "GMT+05:30",
// "GMT-0800"), with its preferred name set to `name`; an invalid zone when there is none.
VKTimeZone vk_timeZoneWithName(const QString &name);

// The zone for an abbreviation of vk_timeZoneAbbreviationDictionary() ("CET", "PST"), with its
// preferred name set to `abbreviation`; an invalid zone when the abbreviation is unknown.
VKTimeZone vk_timeZoneWithAbbreviation(const QString &abbreviation);

// True for an abbreviation people use for more than one offset ("IST": India, Ireland, Israel;
// "CST", "AST", "BST", "CDT", "GST", "PST"), in any case: typed text naming it is read only where
// the zone meant is known otherwise.
bool vk_timeZoneAbbreviationIsAmbiguous(const QString &abbreviation);

// By identifier, else by abbreviation, else an invalid zone.
VKTimeZone vk_timeZoneWithNameOrAbbreviation(const QString &text);

// The program's abbreviation table: abbreviation -> tz database identifier.
const QMap<QString, QString> &vk_timeZoneAbbreviationDictionary();

// Content of the time-zone pickers' submenus: each item shows `title` and, when chosen, is looked
// up with vk_timeZoneWithNameOrAbbreviation(lookupText), so the zone remembers what was picked.
struct VKTimeZoneMenuItem
{
    QString title;
    QString lookupText;
};

struct VKTimeZoneSubMenu
{
    QString title;
    QList<VKTimeZoneMenuItem> items;
};

// The three submenus, in order: "Abbreviations" (the abbreviation table, sorted without case),
// "GMT Offsets" (GMT-12 .. GMT-1, GMT, GMT+1 .. GMT+14, looked up as "Etc/GMT+12" .. "GMT" ..
// "Etc/GMT-14") and "Named Time Zones" (the known identifiers that contain a slash, sorted
// without case). Titles of the submenus are translated.
QList<VKTimeZoneSubMenu> vk_timeZoneSubMenus();

// The named zones by region, the part of their identifiers before the first slash ("Africa",
// "America", ... "Pacific"): one submenu per region, in the order the regions first come in
// `items`, each holding its zones in their order.
QList<VKTimeZoneSubMenu> vk_timeZoneRegions(const QList<VKTimeZoneMenuItem> &items);

// `items` in pages of at most `maxItems` (at least 2), for menus that must fit the screen's
// height: one page holding them all when they fit, else pages of about equal size, each titled by
// its first and last entry without their region ("Adak – Cuiaba"). Where more than `maxItems`
// pages would be needed, each page holds several pages' worth, to be paged again.
QList<VKTimeZoneSubMenu> vk_timeZoneMenuPages(const QList<VKTimeZoneMenuItem> &items, int maxItems);
