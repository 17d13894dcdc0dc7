// Dates and times as people type them over a value shown: parts left out (a time part after a
// typed one is zero, a date part keeps its value), four- and two-digit years in every pattern,
// the other forms a date and time field reads, and the panes' formatter reading the same years.
//
// Before, a time typed without its seconds kept the seconds shown ("2001-5-19 8" over 09:08:07
// read 08:08:07), a four-digit year typed where the pattern shows two was refused
// ("01.06.2024 14:05" in German), and 29 February 2000 typed with a two-digit year was refused
// as a day of 1900. Then a time alone was read as the camera form's year and month ("13:05"),
// a two-digit year first ("6-1-24" 2006-01-24), "99" 2099 here and 1999 in the panes' formatter,
// and an hour without AM/PM in the half of the day shown ("12:30" 00:30).

#include "util/ZMDateFormatter.h"
#include "util/ZMTypedDateTime.h"

#include <QSet>

#include <gtest/gtest.h>

namespace {

QDateTime wall(int y, int mo, int d, int h, int mi, int s) { return QDateTime(QDate(y, mo, d), QTime(h, mi, s)); }

} // namespace

TEST(ZMTypedDateTimeTest, PartsLeftOutAndYearsOverAValueShown)
{
    const QDateTime shown = wall(2010, 3, 7, 21, 8, 7);
    struct Case
    {
        const char *locale, *pattern, *typed;
        QDateTime expected; // invalid: does not read
    } cases[] = {
        {"C", "yyyy-MM-dd HH:mm:ss", "2001", wall(2001, 3, 7, 21, 8, 7)},
        {"C", "yyyy-MM-dd HH:mm:ss", "2001-", wall(2001, 3, 7, 21, 8, 7)},
        {"C", "yyyy-MM-dd HH:mm:ss", "2001-5", wall(2001, 5, 7, 21, 8, 7)},
        {"C", "yyyy-MM-dd HH:mm:ss", "2001-5-19", wall(2001, 5, 19, 21, 8, 7)},
        {"C", "yyyy-MM-dd HH:mm:ss", "2001-5-19 8", wall(2001, 5, 19, 8, 0, 0)},
        {"C", "yyyy-MM-dd HH:mm:ss", "2001-5-19 14:05", wall(2001, 5, 19, 14, 5, 0)},
        {"C", "yyyy-MM-dd HH:mm:ss", "2001-5-19 14:05:", wall(2001, 5, 19, 14, 5, 0)},
        {"C", "yyyy-MM-dd HH:mm:ss", "2001-5-19 8:4:3", wall(2001, 5, 19, 8, 4, 3)},
        {"C", "yyyy-MM-dd HH:mm:ss", "2001-5-19 8:4:3:2", QDateTime()},
        {"C", "yyyy-MM-dd HH:mm:ss", "2001-5-19 14:61", QDateTime()},
        {"C", "yyyy-MM-dd HH:mm:ss", "", QDateTime()},
        {"C", "yyyy-MM-dd HH:mm:ss", "--", QDateTime()},
        {"C", "yyyy:MM:dd HH:mm:ss", "2024:06:01 14:05:09", wall(2024, 6, 1, 14, 5, 9)},
        {"de_DE", "dd.MM.yy HH:mm:ss", "01.06.2024 14:05", wall(2024, 6, 1, 14, 5, 0)},
        {"de_DE", "dd.MM.yy HH:mm:ss", "1.6.24 14", wall(2024, 6, 1, 14, 0, 0)},
        {"de_DE", "dd.MM.yy HH:mm:ss", "29.02.00", wall(2000, 2, 29, 21, 8, 7)},
        {"de_DE", "dd.MM.yy HH:mm:ss", "29.02.01", QDateTime()},
        {"de_DE", "dd.MM.yy HH:mm:ss", "01.06.02024", QDateTime()},
        {"en_US", "M/d/yy h:mm:ss AP", "6/1/2024", wall(2024, 6, 1, 21, 8, 7)},
        {"en_US", "M/d/yy h:mm:ss AP", "2/29/00 2:05 am", wall(2000, 2, 29, 2, 5, 0)},
        {"en_US", "M/d/yy h:mm:ss AP", "6/1/24 2:05 PM", wall(2024, 6, 1, 14, 5, 0)},
        // Without its AM/PM the hour is on the 24-hour clock. (It stayed in the half of the day
        // shown: over 21:08 "2" was 14:00, and over a morning "12:30" 00:30.)
        {"en_US", "M/d/yy h:mm:ss AP", "6/1/24 2", wall(2024, 6, 1, 2, 0, 0)},
        {"en_US", "M/d/yy h:mm:ss AP", "6/1/24 12:30", wall(2024, 6, 1, 12, 30, 0)},
        {"en_US", "M/d/yy h:mm:ss AP", "6/1/24 12:30 AM", wall(2024, 6, 1, 0, 30, 0)},
        {"en_US", "M/d/yy h:mm:ss AP", "6/1/24 14:05", wall(2024, 6, 1, 14, 5, 0)},
        // Hour 24 is no hour (the parser made it the next day's midnight in some forms).
        {"C", "yyyy-MM-dd HH:mm:ss", "2001-5-19 24:00", QDateTime()},
        {"C", "HH:mm:ss", "24:00", QDateTime()},
        // A year first has four digits: "13:05" is no year and month, "24-06-01" no 2024.
        {"C", "yyyy:MM:dd HH:mm:ss", "13:05", QDateTime()},
        {"C", "yyyy-MM-dd HH:mm:ss", "24-06-01", QDateTime()},
        {"C", "yyyy-MM-dd HH:mm:ss", "6-1-24", QDateTime()},
        {"C", "yyyy-MM-dd HH:mm:ss", "024-06-01", QDateTime()},
        // A time alone in a form of times: the time of day on the date shown.
        {"C", "HH:mm:ss", "14:05", wall(2010, 3, 7, 14, 5, 0)},
        {"en_US", "h:mm:ss AP", "2:05 PM", wall(2010, 3, 7, 14, 5, 0)},
        {"en_US", "h:mm:ss AP", "12:30", wall(2010, 3, 7, 12, 30, 0)},
        {"en_GB", "dd/MM/yyyy HH:mm:ss", "01/06/2024 14:05", wall(2024, 6, 1, 14, 5, 0)},
        {"en_GB", "dd/MM/yyyy HH:mm:ss", "1/6/2024", wall(2024, 6, 1, 21, 8, 7)},
        {"en_GB", "HH:mm", "9", wall(2010, 3, 7, 9, 0, 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.pattern + " " + c.typed);
        const QLocale locale(QString::fromLatin1(c.locale));
        EXPECT_EQ(ZMTypedDateTime::readOver(QString::fromUtf8(c.typed), QString::fromLatin1(c.pattern), locale, shown), c.expected);
    }
    // A two-digit year is read in the one window, whatever the century shown (it kept the
    // century shown: "1.6.99" over 2010 was 2099, where the panes' formatter read 1999).
    EXPECT_EQ(ZMTypedDateTime::readOver(QStringLiteral("1.6.99"), QStringLiteral("dd.MM.yy"), QLocale(QStringLiteral("de_DE")), shown),
              wall(1999, 6, 1, 21, 8, 7));
}

TEST(ZMTypedDateTimeTest, TwoDigitYearsLieInOneWindowAroundThisYear)
{
    // From 80 years before this year to 19 after it.
    struct Case
    {
        int digits, currentYear, year;
    } cases[] = {
        {99, 2026, 1999}, {46, 2026, 1946}, {45, 2026, 2045}, {0, 2026, 2000}, {24, 2026, 2024},
        {99, 2080, 2099}, {60, 2080, 2060}, {59, 2080, 2059}, {0, 1990, 2000}, {9, 1990, 2009}, {10, 1990, 1910},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ZMTypedDateTime::widenedYear(c.digits, c.currentYear), c.year) << c.digits << " in " << c.currentYear;
    const QLocale german(QStringLiteral("de_DE"));
    EXPECT_EQ(ZMTypedDateTime::read(QStringLiteral("31.12.99 23:59"), QStringLiteral("dd.MM.yy HH:mm"), german, 2026),
              wall(1999, 12, 31, 23, 59, 0));
    EXPECT_EQ(ZMTypedDateTime::read(QStringLiteral("31.12.99 23:59"), QStringLiteral("dd.MM.yy HH:mm"), german, 2090),
              wall(2099, 12, 31, 23, 59, 0));
    // This year's window when none is given.
    const int thisYear = QDate::currentDate().year();
    EXPECT_EQ(ZMTypedDateTime::widenedYear(thisYear % 100), thisYear);
}

TEST(ZMTypedDateTimeTest, TextTwoFormsReadDifferentlyIsRefusedNotGuessed)
{
    const QDateTime shown = wall(2010, 3, 7, 9, 8, 7);
    const QLocale british(QStringLiteral("en_GB"));
    const QStringList forms{QStringLiteral("M/d/yy h:mm AP"), QStringLiteral("d/M/yy HH:mm")};
    // 1 June or 6 January.
    const ZMTypedDateTime::Reading both = ZMTypedDateTime::readTyped(QStringLiteral("1/6/24"), forms, british, shown);
    EXPECT_FALSE(both.isValid());
    EXPECT_TRUE(both.ambiguous);
    // Only one form reads it, or both read it alike.
    EXPECT_EQ(ZMTypedDateTime::readTyped(QStringLiteral("13/6/24"), forms, british, shown).wall, wall(2024, 6, 13, 9, 8, 7));
    EXPECT_EQ(ZMTypedDateTime::readTyped(QStringLiteral("6/6/24 14:05"), forms, british, shown).wall, wall(2024, 6, 6, 14, 5, 0));
    const ZMTypedDateTime::Reading none = ZMTypedDateTime::readTyped(QStringLiteral("6-1-24"), forms, british, shown);
    EXPECT_FALSE(none.isValid());
    EXPECT_FALSE(none.ambiguous);

    // A field's forms: a time alone is its time of day on the date shown, and no date where none
    // is shown; a number alone is the field's own first section, never an hour.
    const QStringList field = ZMTypedDateTime::typedPatterns(QStringLiteral("yyyy-MM-dd HH:mm:ss"), british);
    EXPECT_EQ(ZMTypedDateTime::readTyped(QStringLiteral("14:05"), field, british, shown).wall, wall(2010, 3, 7, 14, 5, 0));
    EXPECT_EQ(ZMTypedDateTime::readTyped(QStringLiteral("2:05 pm"), field, british, shown).wall, wall(2010, 3, 7, 14, 5, 0));
    EXPECT_FALSE(ZMTypedDateTime::readTyped(QStringLiteral("14:05"), field, british, QDateTime()).isValid());
    EXPECT_FALSE(ZMTypedDateTime::readTyped(QStringLiteral("14"), field, british, shown).isValid());
    EXPECT_EQ(ZMTypedDateTime::readTyped(QStringLiteral("2024"), field, british, shown).wall, wall(2024, 3, 7, 9, 8, 7));
}

TEST(ZMTypedDateTimeTest, ATimeAloneIsMarkedAndCanTakeTheDayNearestTheOneShown)
{
    const QLocale british(QStringLiteral("en_GB"));
    const QStringList field = ZMTypedDateTime::typedPatterns(QStringLiteral("yyyy-MM-dd HH:mm:ss"), british);
    const QDateTime shown = wall(2024, 6, 10, 23, 59, 50);
    // The reading says which texts were a time alone (their date is the one shown).
    EXPECT_TRUE(ZMTypedDateTime::readTyped(QStringLiteral("00:00:05"), field, british, shown).timeAlone);
    EXPECT_TRUE(ZMTypedDateTime::readTyped(QStringLiteral("12:05 am"), field, british, shown).timeAlone);
    EXPECT_FALSE(ZMTypedDateTime::readTyped(QStringLiteral("2024-06-11 00:00:05"), field, british, shown).timeAlone);
    EXPECT_FALSE(ZMTypedDateTime::readTyped(QStringLiteral("2024-06-11"), field, british, shown).timeAlone);
    EXPECT_FALSE(ZMTypedDateTime::readTyped(QStringLiteral("2024"), field, british, shown).timeAlone);

    // The clock read off a display lies within 12 hours of the one shown, across midnight or a
    // year's end; before, it was always on the day shown, a day off near midnight.
    struct Case
    {
        QDateTime typed, shown, nearest;
    } const cases[] = {
        {wall(2024, 6, 10, 0, 0, 5), wall(2024, 6, 10, 23, 59, 50), wall(2024, 6, 11, 0, 0, 5)},
        {wall(2024, 6, 11, 23, 58, 30), wall(2024, 6, 11, 0, 3, 0), wall(2024, 6, 10, 23, 58, 30)},
        {wall(2024, 12, 31, 0, 2, 0), wall(2024, 12, 31, 23, 58, 0), wall(2025, 1, 1, 0, 2, 0)},
        {wall(2025, 1, 1, 23, 57, 0), wall(2025, 1, 1, 0, 2, 0), wall(2024, 12, 31, 23, 57, 0)},
        {wall(2024, 6, 10, 14, 5, 0), wall(2024, 6, 10, 11, 0, 0), wall(2024, 6, 10, 14, 5, 0)},
        {wall(2024, 6, 10, 23, 30, 0), wall(2024, 6, 10, 11, 0, 0), wall(2024, 6, 9, 23, 30, 0)},
        // Twelve hours either way: the day shown.
        {wall(2024, 6, 10, 0, 0, 0), wall(2024, 6, 10, 12, 0, 0), wall(2024, 6, 10, 0, 0, 0)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ZMTypedDateTime::nearestToShown(c.typed, c.shown), c.nearest) << c.typed.toString().toStdString();
    EXPECT_FALSE(ZMTypedDateTime::nearestToShown(QDateTime(), shown).isValid());
}

TEST(ZMTypedDateTimeTest, AFieldShowingADateAndTimeReadsTheFormsPeopleType)
{
    const QString camera = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    const QLocale german(QStringLiteral("de_DE"));
    const QStringList patterns = ZMTypedDateTime::typedPatterns(camera, german);
    EXPECT_EQ(patterns.value(0), camera);
    EXPECT_TRUE(patterns.contains(QStringLiteral("yyyy:MM:dd HH:mm:ss")));
    EXPECT_TRUE(patterns.contains(german.dateFormat(QLocale::ShortFormat) + QStringLiteral(" HH:mm:ss")));
    EXPECT_EQ(patterns.size(), QSet<QString>(patterns.cbegin(), patterns.cend()).size());
    // A field of only a date or only a time reads its own pattern.
    EXPECT_EQ(ZMTypedDateTime::typedPatterns(QStringLiteral("HH:mm"), german), QStringList{QStringLiteral("HH:mm")});
    EXPECT_EQ(ZMTypedDateTime::typedPatterns(QStringLiteral("dd.MM.yyyy"), german), QStringList{QStringLiteral("dd.MM.yyyy")});
}

TEST(ZMTypedDateTimeTest, ThePanesFormatterReadsFourAndTwoDigitYears)
{
    struct Case
    {
        const char *locale, *typed;
        QDateTime expected; // UTC; invalid: refused
    } cases[] = {
        {"de_DE", "01.06.2024 14:05", QDateTime(QDate(2024, 6, 1), QTime(14, 5), Qt::UTC)},
        {"de_DE", "01.06.24 14:05", QDateTime(QDate(2024, 6, 1), QTime(14, 5), Qt::UTC)},
        {"de_DE", "29.02.00 10:00", QDateTime(QDate(2000, 2, 29), QTime(10, 0), Qt::UTC)},
        {"de_DE", "01.06.1949 14:05", QDateTime(QDate(1949, 6, 1), QTime(14, 5), Qt::UTC)},
        // The window of the date fields (see above), no longer 1950..2049 of its own.
        {"de_DE", "01.06.99 14:05", QDateTime(QDate(1999, 6, 1), QTime(14, 5), Qt::UTC)},
        {"de_DE", "01.06.07 14:05", QDateTime(QDate(2007, 6, 1), QTime(14, 5), Qt::UTC)},
        {"en_US", "6/1/2024 2:05 PM", QDateTime(QDate(2024, 6, 1), QTime(14, 5), Qt::UTC)},
        {"en_US", "2/29/00 2:05 PM", QDateTime(QDate(2000, 2, 29), QTime(14, 5), Qt::UTC)},
        {"en_US", "2/29/01 2:05 PM", QDateTime()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.typed);
        ZMDateFormatter f;
        f.setLocale(QLocale(QString::fromLatin1(c.locale)));
        f.setTimeZone(vk_timeZoneWithName(QStringLiteral("UTC")));
        f.setDateStyle(ZMDateFormatterStyle::Short);
        f.setTimeStyle(ZMDateFormatterStyle::Short);
        f.setLenient(true);
        EXPECT_EQ(f.dateFromString(QString::fromUtf8(c.typed)), c.expected);
    }
}

// A reading in the hour the clocks skip names no instant: the refusal names the zone and the wall
// clocks the change goes between (with the days where it skips one). Before, it was placed at an
// instant two hours from either reading. Elsewhere, and in zones of one offset, every reading is
// one instant.
TEST(ZMTypedDateTimeTest, AReadingTheClocksSkipIsRefusedNamingTheChange)
{
    const auto utc = [](int y, int mo, int d, int h, int mi) { return QDateTime(QDate(y, mo, d), QTime(h, mi), QTimeZone::utc()); };
    const struct
    {
        const char *zone;
        QDateTime wall;
        QDateTime instant; // invalid: skipped
        const char *refusal;
    } cases[] = {
        {"Europe/Berlin", wall(2024, 3, 31, 2, 30, 0), {},
         "2024-03-31 02:30:00 does not exist in Europe/Berlin: the clocks go forward there from 02:00 to 03:00."},
        {"Europe/Berlin", wall(2024, 3, 31, 2, 0, 0), {}, "from 02:00 to 03:00"},
        {"Europe/Berlin", wall(2024, 3, 31, 3, 0, 0), utc(2024, 3, 31, 1, 0), nullptr},
        {"America/New_York", wall(2024, 3, 10, 2, 59, 0), {}, "America/New_York: the clocks go forward there from 02:00 to 03:00"},
        {"Australia/Lord_Howe", wall(2024, 10, 6, 2, 15, 0), {}, "from 02:00 to 02:30"},
        {"Pacific/Apia", wall(2011, 12, 30, 12, 0, 0), {}, "from 2011-12-30 00:00 to 2011-12-31 00:00"},
        {"Etc/GMT-2", wall(2024, 3, 31, 2, 30, 0), utc(2024, 3, 31, 0, 30), nullptr},
        {"UTC", wall(2024, 3, 31, 2, 30, 0), utc(2024, 3, 31, 2, 30), nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.wall.toString(Qt::ISODate).toStdString());
        const ZMTypedDateTime::Placed placed = ZMTypedDateTime::placeWallClock(c.wall, QTimeZone(c.zone), QDateTime());
        EXPECT_EQ(placed.instant, c.instant);
        EXPECT_EQ(placed.skipped, !c.instant.isValid());
        if (c.refusal)
            EXPECT_TRUE(placed.refusal.contains(QString::fromLatin1(c.refusal))) << placed.refusal.toStdString();
        else
            EXPECT_TRUE(placed.refusal.isEmpty()) << placed.refusal.toStdString();
    }
}
