// The panes' date formatter: styles onto the locale's formats, the display time zone, and lenient
// reading back of what it shows (and of ISO 8601), in en_US as the test main sets it.

#include "util/ZMDateFormatter.h"
#include "util/ZMTypedDateTime.h"

#include <gtest/gtest.h>

namespace {

using S = ZMDateFormatterStyle;

const QDateTime kNoonUTC(QDate(2024, 5, 1), QTime(12, 34, 56), Qt::UTC);

ZMDateFormatter formatter(S date, S time, const QString &zone = QStringLiteral("UTC"), bool lenient = false)
{
    ZMDateFormatter f;
    f.setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    f.setTimeZone(vk_timeZoneWithName(zone));
    f.setDateStyle(date);
    f.setTimeStyle(time);
    f.setLenient(lenient);
    return f;
}

TEST(ZMDateFormatterTest, StylesAndZone)
{
    struct Case
    {
        S date, time;
        const char *zone;
        const char *expected;
    } cases[] = {
        {S::Short, S::Short, "UTC", "5/1/24 12:34 PM"},
        {S::Medium, S::Medium, "UTC", "May 1, 2024 12:34:56 PM"},
        {S::Long, S::None, "UTC", "May 1, 2024"},
        {S::Full, S::None, "UTC", "Wednesday, May 1, 2024"},
        {S::None, S::Medium, "UTC", "12:34:56 PM"},
        {S::None, S::None, "UTC", ""},
        // The display zone moves the wall-clock time (and the day).
        {S::Medium, S::Medium, "Europe/Berlin", "May 1, 2024 2:34:56 PM"},
        {S::Short, S::Short, "America/Los_Angeles", "5/1/24 5:34 AM"},
        {S::Short, S::Short, "Pacific/Kiritimati", "5/2/24 2:34 AM"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(formatter(c.date, c.time, QString::fromLatin1(c.zone)).stringFromDate(kNoonUTC), QString::fromUtf8(c.expected)) << c.expected;

    const QString withZone = formatter(S::None, S::Long, QStringLiteral("Europe/Berlin")).stringFromDate(kNoonUTC);
    EXPECT_TRUE(withZone.startsWith(QStringLiteral("2:34:56 PM "))) << withZone.toStdString();

    // Nothing to show: a null text, as every formatter answers for a missing value.
    EXPECT_TRUE(formatter(S::Short, S::Short).stringFromDate(QDateTime()).isNull());
    EXPECT_TRUE(formatter(S::Short, S::Short).stringForObjectValue(QVariant()).isNull());
    EXPECT_TRUE(formatter(S::Short, S::Short).stringForObjectValue(QStringLiteral("x")).isNull());
}

TEST(ZMDateFormatterTest, ReadsBackWhatItShowsInItsZone)
{
    for (S date : {S::Short, S::Medium, S::Long, S::Full})
        for (S time : {S::Medium, S::Long}) {
            const ZMDateFormatter f = formatter(date, time, QStringLiteral("Europe/Berlin"));
            const QString shown = f.stringFromDate(kNoonUTC);
            EXPECT_EQ(f.dateFromString(shown), kNoonUTC) << shown.toStdString();
        }
}

TEST(ZMDateFormatterTest, LenientReadingTakesOtherFormsStrictDoesNot)
{
    const ZMDateFormatter strict = formatter(S::Medium, S::Medium, QStringLiteral("Europe/Berlin"));
    const ZMDateFormatter lenient = formatter(S::Medium, S::Medium, QStringLiteral("Europe/Berlin"), true);
    struct Case
    {
        const char *text;
        QDateTime expected; // invalid: does not read
    } cases[] = {
        {"5/1/24 2:34 PM", QDateTime(QDate(2024, 5, 1), QTime(12, 34), Qt::UTC)},
        {"  May 1, 2024   2:34:56 pm ", kNoonUTC},
        {"2024-05-01T14:34:56", kNoonUTC},               // ISO without offset: the formatter's zone
        {"2024-05-01T12:34:56Z", kNoonUTC},              // ISO with offset: as given
        {"2024-05-01T20:34:56+08:00", kNoonUTC},
        {"2024:05:01 14:34:56", kNoonUTC},
        {"5/1/49", QDateTime(QDate(2049, 4, 30), QTime(22, 0), Qt::UTC)}, // two-digit years: 1950-2049
        {"5/1/50", QDateTime(QDate(1950, 4, 30), QTime(23, 0), Qt::UTC)},
        {"2:34 PM", QDateTime()},                        // a time alone names no day
        {"not a date", QDateTime()},
        {"13/45/24 1:00 PM", QDateTime()},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(lenient.dateFromString(QString::fromLatin1(c.text)), c.expected) << c.text;
    }
    EXPECT_FALSE(strict.dateFromString(QStringLiteral("2024-05-01T14:34:56")).isValid());
    EXPECT_EQ(strict.dateFromString(QStringLiteral("May 1, 2024 2:34:56 PM")), kNoonUTC);
}

TEST(ZMDateFormatterTest, ReadsTimesTypedWithoutLeadingZeros)
{
    // The minutes and seconds were read only with both digits: "2:5:9 PM" was refused.
    const ZMDateFormatter strict = formatter(S::Medium, S::Medium, QStringLiteral("Europe/Berlin"));
    const ZMDateFormatter lenient = formatter(S::Medium, S::Medium, QStringLiteral("Europe/Berlin"), true);
    const QDateTime expected(QDate(2024, 5, 1), QTime(12, 5, 9), Qt::UTC);
    for (const char *text : {"May 1, 2024 2:5:9 PM", "May 01, 2024 02:05:09 PM", "May 1, 2024 2:05:9 pm"})
        EXPECT_EQ(strict.dateFromString(QString::fromLatin1(text)), expected) << text;
    EXPECT_EQ(lenient.dateFromString(QStringLiteral("5/1/24 2:5 PM")), QDateTime(QDate(2024, 5, 1), QTime(12, 5), Qt::UTC));
    EXPECT_EQ(lenient.dateFromString(QStringLiteral("2024-5-1 14:5:9")), expected);
    // Still a whole value, in the field's separators.
    for (const char *text : {"May 1, 2024 2:5 PM 9", "May 1, 2024 2.05.09 PM", "May 1, 2024 2:005:09 PM"})
        EXPECT_FALSE(strict.dateFromString(QString::fromLatin1(text)).isValid()) << text;
}

TEST(ZMTypedDateTimeTest, LenientPatternsAndTextTypedFromTheStart)
{
    EXPECT_EQ(ZMTypedDateTime::lenientPattern(QStringLiteral("yyyy-MM-dd HH:mm:ss")), QStringLiteral("yyyy-M-d H:m:s"));
    EXPECT_EQ(ZMTypedDateTime::lenientPattern(QStringLiteral("MMM d, yyyy hh:mm:ss AP")), QStringLiteral("MMM d, yyyy h:m:s AP"));
    EXPECT_EQ(ZMTypedDateTime::lenientPattern(QStringLiteral("dd'dd' MM")), QStringLiteral("d'dd' M"));
    const QLocale c = QLocale::c();
    EXPECT_EQ(ZMTypedDateTime::read(QStringLiteral(" 2001-5-19  8:4:3 "), QStringLiteral("yyyy-MM-dd HH:mm:ss"), c),
              QDateTime(QDate(2001, 5, 19), QTime(8, 4, 3)));
    EXPECT_FALSE(ZMTypedDateTime::read(QStringLiteral("2001-5-19 8:4"), QStringLiteral("yyyy-MM-dd HH:mm:ss"), c).isValid());
}

TEST(ZMDateFormatterTest, FormatterInterface)
{
    const ZMDateFormatter f = formatter(S::Medium, S::Medium, QStringLiteral("UTC"), true);
    QVariant value = 1;
    QString message;
    EXPECT_TRUE(f.getObjectValue(&value, QString(), &message));
    EXPECT_FALSE(value.isValid());
    EXPECT_TRUE(f.getObjectValue(&value, QStringLiteral("May 1, 2024 12:34:56 PM"), &message));
    EXPECT_EQ(value.toDateTime(), kNoonUTC);
    EXPECT_FALSE(f.getObjectValue(&value, QStringLiteral("garbage"), &message));
    EXPECT_FALSE(message.isEmpty());
    EXPECT_EQ(f.stringForObjectValue(kNoonUTC), QStringLiteral("May 1, 2024 12:34:56 PM"));
}

} // namespace
