// Dates and times as people type them over a value shown: parts left out (a time part after a
// typed one is zero, a date part keeps its value), four- and two-digit years in every pattern,
// the other forms a date and time field reads, and the panes' formatter reading the same years.
//
// Before, a time typed without its seconds kept the seconds shown ("2001-5-19 8" over 09:08:07
// read 08:08:07), a four-digit year typed where the pattern shows two was refused
// ("01.06.2024 14:05" in German), and 29 February 2000 typed with a two-digit year was refused
// as a day of 1900.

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
        // Without its AM/PM the hour stays in the half of the day shown (21:08 is PM).
        {"en_US", "M/d/yy h:mm:ss AP", "6/1/24 2", wall(2024, 6, 1, 14, 0, 0)},
        {"en_GB", "dd/MM/yyyy HH:mm:ss", "01/06/2024 14:05", wall(2024, 6, 1, 14, 5, 0)},
        {"en_GB", "dd/MM/yyyy HH:mm:ss", "1/6/2024", wall(2024, 6, 1, 21, 8, 7)},
        {"en_GB", "HH:mm", "9", wall(2010, 3, 7, 9, 0, 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.pattern + " " + c.typed);
        const QLocale locale(QString::fromLatin1(c.locale));
        EXPECT_EQ(ZMTypedDateTime::readOver(QString::fromUtf8(c.typed), QString::fromLatin1(c.pattern), locale, shown), c.expected);
    }
    // A two-digit year keeps the century shown.
    EXPECT_EQ(ZMTypedDateTime::readOver(QStringLiteral("1.6.99"), QStringLiteral("dd.MM.yy"), QLocale(QStringLiteral("de_DE")), wall(2050, 1, 1, 0, 0, 0)),
              wall(2099, 6, 1, 0, 0, 0));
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
        {"de_DE", "01.06.49 14:05", QDateTime(QDate(2049, 6, 1), QTime(14, 5), Qt::UTC)},
        {"de_DE", "01.06.50 14:05", QDateTime(QDate(1950, 6, 1), QTime(14, 5), Qt::UTC)},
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
