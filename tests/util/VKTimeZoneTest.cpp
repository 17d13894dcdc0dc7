// Time-zone lookup by name and abbreviation, preferred and display names, and the picker menus.
#include "util/VKTimeZone.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// One instant in January and one in July, so that a zone with daylight saving time shows both of
// its offsets. Both are given in UTC and mean the same moment for every zone.
const QDateTime kWinter(QDate(2024, 1, 15), QTime(12, 0), QTimeZone::utc());
const QDateTime kSummer(QDate(2024, 7, 15), QTime(12, 0), QTimeZone::utc());

} // namespace

TEST(VKTimeZoneTest, LookupByNameGivesOffsetsAndRemembersTheText)
{
    // The text looked up, the identifier found and the name displayed are three separate things.
    // "GMT+2" finds the zone "GMT+0200" and is still shown as "GMT+2". The Etc names count west as
    // positive, so "Etc/GMT-2" lies 2 * 3600 = 7200 seconds east and is shown with the sign turned
    // round, as "GMT+2".
    struct Case
    {
        const char *text;
        const char *name;   // identifier of the zone found
        int winterOffset;   // seconds east of GMT
        int summerOffset;
        const char *display;
    } const cases[] = {
        {"Etc/GMT-2", "Etc/GMT-2", 7200, 7200, "GMT+2"},
        {"Etc/GMT+5", "Etc/GMT+5", -18000, -18000, "GMT-5"},
        {"Etc/GMT-3", "Etc/GMT-3", 10800, 10800, "GMT+3"},
        {"Etc/GMT-10", "Etc/GMT-10", 36000, 36000, "GMT+10"},
        {"Etc/GMT+0", "Etc/GMT+0", 0, 0, "GMT-0"},
        {"Etc/GMT-14", "Etc/GMT-14", 50400, 50400, "GMT+14"},
        {"Etc/GMT+12", "Etc/GMT+12", -43200, -43200, "GMT-12"},
        {"GMT", "GMT", 0, 0, "GMT"},
        {"UTC", "UTC", 0, 0, "UTC"},
        // GMT offsets count east with the sign as written, unlike the Etc names (and unlike the
        // database's own legacy "GMT+2" file, which means two hours west).
        {"GMT+2", "GMT+0200", 7200, 7200, "GMT+2"},
        {"GMT-10", "GMT-1000", -36000, -36000, "GMT-10"},
        {"GMT+05:30", "GMT+0530", 19800, 19800, "GMT+05:30"},
        {"GMT+0530", "GMT+0530", 19800, 19800, "GMT+0530"},
        {"GMT-0", "GMT", 0, 0, "GMT-0"},
        {"Europe/Paris", "Europe/Paris", 3600, 7200, "Europe/Paris"},
        {"America/New_York", "America/New_York", -18000, -14400, "America/New_York"},
        // Legacy names that only exist as database files still resolve.
        {"Asia/Calcutta", "Asia/Calcutta", 19800, 19800, "Asia/Calcutta"},
        {"CET", "CET", 3600, 7200, "CET"},
    };
    for (const Case &c : cases) {
        const VKTimeZone zone = vk_timeZoneWithName(QString::fromLatin1(c.text));
        ASSERT_TRUE(zone.isValid()) << c.text;
        EXPECT_EQ(QString::fromLatin1(c.name), zone.name()) << c.text;
        EXPECT_EQ(QString::fromLatin1(c.text), zone.zemlografPreferredName()) << c.text;
        EXPECT_EQ(c.winterOffset, zone.secondsFromGMT(kWinter)) << c.text;
        EXPECT_EQ(c.summerOffset, zone.secondsFromGMT(kSummer)) << c.text;
        // Other names are shown as they were written: "GMT+05:30" and "GMT+0530" share one
        // identifier and the offset 5 * 3600 + 30 * 60 = 19800, but their display names differ.
        EXPECT_EQ(QString::fromLatin1(c.display), zone.zemlografDisplayName()) << c.text;
        // The identifier leads back to the same zone.
        EXPECT_EQ(zone, vk_timeZoneWithName(zone.name())) << c.text;
    }
}

TEST(VKTimeZoneTest, UnknownAndUnsafeNamesGiveNoZone)
{
    // The system zone code would read any word as a rule string ("garbage" as a zone at
    // GMT); such names must not pass for zones. Path-like names never reach the file system.
    const char *const names[] = {"", "garbage", "Europe/Nowhere", "../../etc/passwd",
                                 "/etc/localtime", "Europe/../../etc/passwd", "GMT+25",
                                 "GMT+02:75", "Etc/GMT-15", "Etc/GMT+13", "Etc/GMT+05",
                                 "GMT+2 ", "Europe/Paris\n", "zoneinfo.zip"};
    // The list covers hours and minutes out of range, Etc names beyond the 14 hours east and 12
    // hours west that exist, a padded Etc number, and a blank or line break at the end. The text
    // must match exactly; it isn't trimmed first.
    for (const char *name : names) {
        const VKTimeZone zone = vk_timeZoneWithName(QString::fromLatin1(name));
        EXPECT_FALSE(zone.isValid()) << name;
        EXPECT_TRUE(zone.name().isEmpty()) << name;
        EXPECT_TRUE(zone.zemlografDisplayName().isEmpty()) << name;
    }
    EXPECT_FALSE(vk_timeZoneWithName(QString(200, QLatin1Char('A'))).isValid());
    EXPECT_FALSE(vk_timeZoneWithAbbreviation(QStringLiteral("XYZT")).isValid());
    // Abbreviations are matched with their case: "CET" is found, "cet" isn't.
    EXPECT_FALSE(vk_timeZoneWithAbbreviation(QStringLiteral("cet")).isValid());
    EXPECT_FALSE(vk_timeZoneWithNameOrAbbreviation(QStringLiteral("garbage")).isValid());
}

TEST(VKTimeZoneTest, AbbreviationLookupShowsTheAbbreviation)
{
    // An abbreviation leads to a regional zone, here Europe/Paris, and the abbreviation is kept as
    // the preferred name. That is why the zone shows itself as "CET" and not by its identifier.
    const VKTimeZone cet = vk_timeZoneWithAbbreviation(QStringLiteral("CET"));
    ASSERT_TRUE(cet.isValid());
    EXPECT_EQ(QStringLiteral("Europe/Paris"), cet.name());
    EXPECT_EQ(QStringLiteral("CET"), cet.zemlografPreferredName());
    EXPECT_EQ(QStringLiteral("CET"), cet.zemlografDisplayName());

    // By name first: "CET" is also a database name, so that one wins.
    const VKTimeZone either = vk_timeZoneWithNameOrAbbreviation(QStringLiteral("CET"));
    EXPECT_EQ(QStringLiteral("CET"), either.name());
    // Not a name: found by abbreviation.
    const VKTimeZone pst = vk_timeZoneWithNameOrAbbreviation(QStringLiteral("PST"));
    EXPECT_EQ(QStringLiteral("America/Los_Angeles"), pst.name());
    EXPECT_EQ(QStringLiteral("PST"), pst.zemlografDisplayName());

    // Every abbreviation of the table resolves.
    const auto &dictionary = vk_timeZoneAbbreviationDictionary();
    // The identifiers in the dictionary must come out unchanged as the zone's name, so a new entry
    // has to use one that the lookup by name knows.
    for (auto it = dictionary.constBegin(); it != dictionary.constEnd(); ++it) {
        const VKTimeZone zone = vk_timeZoneWithAbbreviation(it.key());
        EXPECT_TRUE(zone.isValid()) << it.key().toStdString();
        EXPECT_EQ(it.value(), zone.name()) << it.key().toStdString();
    }
}

TEST(VKTimeZoneTest, PreferredNameDecidesTheDisplayName)
{
    VKTimeZone zone = vk_timeZoneWithName(QStringLiteral("Etc/GMT-2"));
    // The preferred name is plain text and isn't checked against the zone, so any label can be put
    // on it.
    zone.setZemlografPreferredName(QStringLiteral("EET"));
    EXPECT_EQ(QStringLiteral("EET"), zone.zemlografDisplayName());
    // An empty preferred name falls back to the identifier.
    zone.setZemlografPreferredName(QString());
    EXPECT_EQ(QStringLiteral("GMT+2"), zone.zemlografDisplayName());
    // The turning of the sign applies to the preferred name as well. The zone still lies two hours
    // east, yet it is displayed as "GMT-7": the display name comes from the text alone and says
    // nothing sure about the offset.
    zone.setZemlografPreferredName(QStringLiteral("Etc/GMT+7"));
    EXPECT_EQ(QStringLiteral("GMT-7"), zone.zemlografDisplayName());

    // Zones are values: a later lookup of the same zone does not rename one already held.
    const VKTimeZone paris = vk_timeZoneWithAbbreviation(QStringLiteral("CEST"));
    const VKTimeZone again = vk_timeZoneWithName(QStringLiteral("Europe/Paris"));
    EXPECT_EQ(QStringLiteral("CEST"), paris.zemlografDisplayName());
    EXPECT_EQ(QStringLiteral("Europe/Paris"), again.zemlografDisplayName());
    EXPECT_EQ(paris, again); // same zone, whatever it is called
}

TEST(VKTimeZoneTest, AbbreviationsAndDaylightSavingTime)
{
    // The abbreviation depends on the moment, unlike the display name, and is derived from the
    // zone and not from the text looked up. For offset zones the hour loses its leading zero, so
    // "GMT+05:30" gives "GMT+5:30" and "GMT-0330" gives "GMT-3:30".
    struct Case
    {
        const char *name;
        QDateTime at;
        const char *abbreviation;
        bool daylight;
    } const cases[] = {
        {"Etc/GMT-2", kSummer, "GMT+2", false},
        {"Etc/GMT+5", kWinter, "GMT-5", false},
        {"GMT", kSummer, "GMT", false},
        {"GMT+05:30", kWinter, "GMT+5:30", false},
        {"GMT-0330", kWinter, "GMT-3:30", false},
        {"Europe/Paris", kWinter, "CET", false},
        {"Europe/Paris", kSummer, "CEST", true},
        // The database has no letters for this zone ("+03"); the offset form stands in.
        {"Europe/Istanbul", kSummer, "GMT+3", false},
    };
    for (const Case &c : cases) {
        const VKTimeZone zone = vk_timeZoneWithName(QString::fromLatin1(c.name));
        EXPECT_EQ(QString::fromLatin1(c.abbreviation), zone.abbreviation(c.at)) << c.name;
        EXPECT_EQ(c.daylight, zone.isDaylightSavingTime(c.at)) << c.name;
    }
    EXPECT_TRUE(VKTimeZone().abbreviation().isEmpty());
    // An invalid zone reports offset 0, just as GMT does, so the offset can't be used to find out
    // whether a lookup succeeded; isValid is there for that.
    EXPECT_EQ(0, VKTimeZone().secondsFromGMT(kSummer));
}

TEST(VKTimeZoneTest, SystemTimeZoneIsTheTestsUTC)
{
    // This holds only where the tests run with UTC as the system's zone. The system zone wasn't
    // found through a text, so its preferred name is empty, and the display name must still have
    // something to show.
    const VKTimeZone system = VKTimeZone::systemTimeZone();
    ASSERT_TRUE(system.isValid());
    EXPECT_EQ(0, system.secondsFromGMT(kSummer));
    EXPECT_TRUE(system.zemlografPreferredName().isEmpty());
    EXPECT_FALSE(system.zemlografDisplayName().isEmpty());
}

TEST(VKTimeZoneTest, SubMenusListAbbreviationsOffsetsAndNamedZones)
{
    const QList<VKTimeZoneSubMenu> menus = vk_timeZoneSubMenus();
    // The three menus are reached by index below, so a wrong number has to end the test here.
    ASSERT_EQ(3, menus.size());
    EXPECT_EQ(QStringLiteral("Abbreviations"), menus[0].title);
    EXPECT_EQ(QStringLiteral("GMT Offsets"), menus[1].title);
    EXPECT_EQ(QStringLiteral("Named Time Zones"), menus[2].title);

    // Abbreviations: every key once, sorted without case, title = lookup text.
    const QList<VKTimeZoneMenuItem> &abbreviations = menus[0].items;
    EXPECT_EQ(vk_timeZoneAbbreviationDictionary().size(), abbreviations.size());
    for (qsizetype i = 0; i < abbreviations.size(); ++i) {
        EXPECT_EQ(abbreviations[i].title, abbreviations[i].lookupText);
        if (i > 0) {
            // A strict comparison: it also rules out duplicates and titles that differ only in
            // case.
            EXPECT_LT(QString::compare(abbreviations[i - 1].title, abbreviations[i].title, Qt::CaseInsensitive), 0);
        }
    }

    // Offsets: GMT-12 first, GMT 13th, GMT+14 last; each payload looks up a zone whose
    // display name is the item's title and whose offset matches it.
    const QList<VKTimeZoneMenuItem> &offsets = menus[1].items;
    // Twelve hours west, GMT itself and fourteen hours east make 12 + 1 + 14 = 27 items.
    ASSERT_EQ(27, offsets.size());
    EXPECT_EQ(QStringLiteral("GMT-12"), offsets.first().title);
    EXPECT_EQ(QStringLiteral("Etc/GMT+12"), offsets.first().lookupText);
    EXPECT_EQ(QStringLiteral("GMT"), offsets[12].title);
    EXPECT_EQ(QStringLiteral("GMT"), offsets[12].lookupText);
    EXPECT_EQ(QStringLiteral("GMT+14"), offsets.last().title);
    EXPECT_EQ(QStringLiteral("Etc/GMT-14"), offsets.last().lookupText);
    for (qsizetype i = 0; i < offsets.size(); ++i) {
        const VKTimeZone zone = vk_timeZoneWithNameOrAbbreviation(offsets[i].lookupText);
        ASSERT_TRUE(zone.isValid()) << offsets[i].lookupText.toStdString();
        EXPECT_EQ(offsets[i].title, zone.zemlografDisplayName());
        // Index 12 is GMT, so the distance from it is the offset in hours: index 0 gives -12 *
        // 3600 = -43200 and index 26 gives 14 * 3600 = 50400. The menu must therefore have no gaps
        // and stay in order from west to east.
        EXPECT_EQ((i - 12) * 3600, zone.secondsFromGMT(kSummer));
    }

    // Named zones: identifiers with a slash, sorted without case, each one resolving.
    const QList<VKTimeZoneMenuItem> &named = menus[2].items;
    // A rough lower limit, so that the test doesn't depend on the exact number of zones.
    ASSERT_GT(named.size(), 100);
    bool sawParis = false;
    for (qsizetype i = 0; i < named.size(); ++i) {
        EXPECT_TRUE(named[i].title.contains(QLatin1Char('/')));
        EXPECT_EQ(named[i].title, named[i].lookupText);
        if (i > 0) {
            EXPECT_LE(QString::compare(named[i - 1].title, named[i].title, Qt::CaseInsensitive), 0);
        }
        EXPECT_TRUE(vk_timeZoneWithName(named[i].lookupText).isValid()) << named[i].lookupText.toStdString();
        sawParis = sawParis || named[i].title == QLatin1String("Europe/Paris");
    }
    EXPECT_TRUE(sawParis);
}

TEST(VKTimeZoneTest, LookupsRunOnAnyThread)
{
    const QStringList names{QStringLiteral("GMT+05:30"), QStringLiteral("Etc/GMT-2"), QStringLiteral("CET"),
                            QStringLiteral("PST"), QStringLiteral("Europe/Paris"), QStringLiteral("garbage")};
    // The reference results are made on this thread before the others start; from then on the
    // names and the results are only read. The last name finds no zone, so the failing path is run
    // by several threads too.
    QList<VKTimeZone> expected;
    for (const QString &name : names)
        expected.append(vk_timeZoneWithNameOrAbbreviation(name));
    // The threads only count differences and the check happens after the join: 6 threads, 100
    // rounds and 6 names make 3600 comparisons. Equality means the same zone and leaves the
    // preferred name aside.
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 6; ++thread) {
        threads.emplace_back([&] {
            for (int round = 0; round < 100; ++round) {
                for (qsizetype i = 0; i < names.size(); ++i) {
                    if (vk_timeZoneWithNameOrAbbreviation(names[i]) != expected[i])
                        ++mismatches;
                }
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(0, mismatches.load());
}

TEST(VKTimeZoneTest, NamedZonesByRegionAndLongListsInPages)
{
    const QList<VKTimeZoneMenuItem> items = {{"Africa/Abidjan", "Africa/Abidjan"},
                                             {"America/Adak", "America/Adak"},
                                             {"America/Argentina/Salta", "America/Argentina/Salta"},
                                             {"Africa/Accra", "Africa/Accra"},
                                             {"Zulu", "Zulu"}};
    // The region is the text before the first slash, and regions come in the order in which they
    // first appear. "Africa/Accra" stands after the American zones but joins the existing Africa
    // group, behind Abidjan. A name without a slash, such as "Zulu", forms a region of its own.
    const QList<VKTimeZoneSubMenu> regions = vk_timeZoneRegions(items);
    ASSERT_EQ(regions.size(), 3);
    EXPECT_EQ(regions[0].title, QStringLiteral("Africa"));
    ASSERT_EQ(regions[0].items.size(), 2);
    EXPECT_EQ(regions[0].items[1].lookupText, QStringLiteral("Africa/Accra"));
    EXPECT_EQ(regions[1].title, QStringLiteral("America"));
    EXPECT_EQ(regions[2].title, QStringLiteral("Zulu"));

    // The pages are as even as possible, with the larger ones first: 25 items at 10 a page need 3
    // pages, and 25 = 3 * 8 + 1 gives 9, 8, 8. With 101 items there would be 11 pages, more than a
    // menu may hold, so the result is 2 pages of 51 and 50, which exceed the limit and need paging
    // again. An empty list still gives one empty page.
    struct Case
    {
        int count, maxItems;
        QList<int> pageSizes;
    } cases[] = {
        {0, 10, {0}},       {10, 10, {10}},           {11, 10, {6, 5}},
        {25, 10, {9, 8, 8}}, {101, 10, {51, 50}}, // more than ten pages: two pages of pages
        {5, 0, {3, 2}},                              // at least two items a page
    };
    for (const Case &c : cases) {
        QList<VKTimeZoneMenuItem> list;
        for (int i = 0; i < c.count; ++i)
            list.append({QStringLiteral("Region/Zone%1").arg(i, 3, 10, QLatin1Char('0')), QString::number(i)});
        const QList<VKTimeZoneSubMenu> pages = vk_timeZoneMenuPages(list, c.maxItems);
        QList<int> sizes;
        QList<VKTimeZoneMenuItem> joined;
        for (const VKTimeZoneSubMenu &page : pages) {
            sizes.append(int(page.items.size()));
            joined += page.items;
        }
        // A limit of 0 is raised to 2. Five items would then need 3 pages, again above the limit,
        // so they end up in 2 pages of 3 and 2.
        EXPECT_EQ(sizes, c.pageSizes) << c.count << " in " << c.maxItems;
        // Together the pages hold as many items as the list, so none is lost or repeated at a page
        // border without changing the total.
        EXPECT_EQ(joined.size(), list.size());
    }
    // The lookup texts are left empty, because only the titles matter for naming the pages.
    const QList<VKTimeZoneMenuItem> three = {{"America/Adak", ""}, {"America/Anchorage", ""}, {"America/Argentina/Salta", ""}};
    const QList<VKTimeZoneSubMenu> titled = vk_timeZoneMenuPages(three, 2);
    ASSERT_EQ(titled.size(), 2);
    // A page is named after its first and last item, without the region in front. Three items at
    // two a page give pages of 2 and 1, and the page with a single item bears just that name. Only
    // the first part is cut off, so "America/Argentina/Salta" keeps "Argentina/Salta".
    EXPECT_EQ(titled[0].title, QStringLiteral("Adak \u2013 Anchorage"));
    EXPECT_EQ(titled[1].title, QStringLiteral("Argentina/Salta"));
}
