// The panes' date formatter: styles onto the locale's formats, the display time zone, and lenient
// reading back of what it shows (and of ISO 8601), in en_US as the test main sets it.

#include "TypedTimesAtClockChanges.h"
#include "util/ZMDateFormatter.h"
#include "util/ZMTypedDateTime.h"

#include <gtest/gtest.h>

#include <ctime>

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
        {"5/1/07", QDateTime(QDate(2007, 4, 30), QTime(22, 0), Qt::UTC)}, // two-digit years: the date fields' window
        {"5/1/99", QDateTime(QDate(1999, 4, 30), QTime(22, 0), Qt::UTC)},
        {"2024-05-01T24:00:00", QDateTime()},            // hour 24 (was the next day's midnight)
        {"2024-05-01 24:00", QDateTime()},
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

namespace {

// A zone typed after the date and time names the instant in that zone; a last word that names
// none refuses the text. The display zone is Europe/Berlin (two hours east on 1 June 2024), the
// wall-clock time typed 14:05:09.
TEST(ZMDateFormatterTest, AZoneTypedAfterTheTimeIsHonouredOrTheTextRefused)
{
    const struct
    {
        QLocale locale;
        const char *typed; // the date and time in the locale's forms
    } bodies[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), "Jun 1, 2024 2:05:09 PM"},
        {QLocale(QLocale::English, QLocale::UnitedStates), "6/1/24 2:05:09 PM"},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), "1 Jun 2024 14:05:09"},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), "01/06/2024 14:05:09"},
        {QLocale(QLocale::German, QLocale::Germany), "01.06.24 14:05:09"},
        {QLocale(QLocale::German, QLocale::Germany), "2024-06-01 14:05:09"},
    };
    const QDate day(2024, 6, 1);
    const QDateTime refused;
    const struct
    {
        const char *zone; // typed after a blank
        QDateTime expected;
    } zones[] = {
        {"", QDateTime(day, QTime(12, 5, 9), Qt::UTC)}, // the display zone
        {"UTC", QDateTime(day, QTime(14, 5, 9), Qt::UTC)},
        {"utc", QDateTime(day, QTime(14, 5, 9), Qt::UTC)},
        {"GMT", QDateTime(day, QTime(14, 5, 9), Qt::UTC)},
        {"Z", QDateTime(day, QTime(14, 5, 9), Qt::UTC)},
        {"UTC+02:00", QDateTime(day, QTime(12, 5, 9), Qt::UTC)},
        {"+02:00", QDateTime(day, QTime(12, 5, 9), Qt::UTC)},
        {"+0200", QDateTime(day, QTime(12, 5, 9), Qt::UTC)},
        {"GMT+2", QDateTime(day, QTime(12, 5, 9), Qt::UTC)},
        {"UTC-05:30", QDateTime(day, QTime(19, 35, 9), Qt::UTC)},
        {"-05", QDateTime(day, QTime(19, 5, 9), Qt::UTC)},
        {"Europe/Berlin", QDateTime(day, QTime(12, 5, 9), Qt::UTC)},
        {"America/New_York", QDateTime(day, QTime(18, 5, 9), Qt::UTC)},
        {"Asia/Kolkata", QDateTime(day, QTime(8, 35, 9), Qt::UTC)},
        {"CEST", QDateTime(day, QTime(12, 5, 9), Qt::UTC)},
        {"CET", QDateTime(day, QTime(13, 5, 9), Qt::UTC)}, // what it stands for, even in summer
        {"EST", QDateTime(day, QTime(19, 5, 9), Qt::UTC)},
        {"PDT", QDateTime(day, QTime(21, 5, 9), Qt::UTC)},
        {"Mars", refused},
        {"Europe/Atlantis", refused},
        {"UTC+25:00", refused},
        {"+02:61", refused},
        {"GMT+2x", refused},
        {"UTC +2", refused},
    };
    for (const auto &body : bodies)
        for (const auto &zone : zones) {
            ZMDateFormatter f = formatter(S::Medium, S::Medium, QStringLiteral("Europe/Berlin"), true);
            f.setLocale(body.locale);
            QString text = QString::fromUtf8(body.typed);
            if (*zone.zone)
                text += QLatin1Char(' ') + QString::fromUtf8(zone.zone);
            EXPECT_EQ(f.dateFromString(text), zone.expected) << body.locale.name().toStdString() << " " << text.toStdString();
        }

    // Written against the time (ISO 8601 and its neighbours), and the issue's own forms.
    const ZMDateFormatter f = formatter(S::Medium, S::Medium, QStringLiteral("Europe/Berlin"), true);
    const struct
    {
        const char *typed;
        QDateTime expected;
    } glued[] = {
        {"2024-06-01 14:05:09Z", QDateTime(day, QTime(14, 5, 9), Qt::UTC)},
        {"2024-06-01 14:05:09+02:00", QDateTime(day, QTime(12, 5, 9), Qt::UTC)},
        {"2024-06-01T14:05:09-0500", QDateTime(day, QTime(19, 5, 9), Qt::UTC)},
        {"2024:06:01 14:05:09 UTC", QDateTime(day, QTime(14, 5, 9), Qt::UTC)},
        {"Jun 1, 2024 12:00:00 PM UTC", QDateTime(day, QTime(12, 0), Qt::UTC)},
        {"Jun 1, 2024 2:05:09 PM UTC+02:00", QDateTime(day, QTime(12, 5, 9), Qt::UTC)},
        {"Jun 1, 2024 UTC", QDateTime(day, QTime(0, 0), Qt::UTC)},
        {"Jun 1, 2024 2:05:09 PM UTC Mars", refused},
        {"2024-06-01 14:05:09+15:00", refused},
    };
    for (const auto &c : glued)
        EXPECT_EQ(f.dateFromString(QString::fromUtf8(c.typed)), c.expected) << c.typed;

    // A strict formatter reads a zone after its own form too.
    EXPECT_EQ(formatter(S::Medium, S::Medium, QStringLiteral("Europe/Berlin")).dateFromString(QStringLiteral("Jun 1, 2024 2:05:09 PM UTC")),
              QDateTime(day, QTime(14, 5, 9), Qt::UTC));
}

// The long time style shows the zone; what it shows reads back as the same instant, in zones with
// lettered abbreviations, with offsets only and with an abbreviation another zone also uses
// (Dublin's summer "IST").
TEST(ZMDateFormatterTest, TheZoneTheLongStyleShowsReadsBack)
{
    const QDateTime summer(QDate(2024, 6, 1), QTime(12, 5, 9), Qt::UTC), winter(QDate(2024, 1, 15), QTime(23, 59, 1), Qt::UTC);
    for (const char *zone : {"Europe/Berlin", "Europe/Dublin", "Asia/Kolkata", "America/New_York", "America/Sao_Paulo", "Etc/GMT-3",
                             "GMT+05:30", "UTC", "CET", "PST"})
        for (const QLocale &locale : {QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::German, QLocale::Germany)})
            for (const QDateTime &moment : {summer, winter})
                for (bool lenient : {false, true}) {
                    ZMDateFormatter f = formatter(S::Medium, S::Long, QString(), lenient);
                    f.setTimeZone(vk_timeZoneWithNameOrAbbreviation(QString::fromLatin1(zone)));
                    f.setLocale(locale);
                    const QString shown = f.stringFromDate(moment);
                    EXPECT_EQ(f.dateFromString(shown), moment) << zone << " " << shown.toStdString();
                }
}

} // namespace

namespace {

// An abbreviation people use for more than one offset names no instant: with the display zone in
// London, "IST" (an Irish user's summer time) was read as India's, 5 h 30 min off; "CST" and "AST"
// likewise. It is read where it is the display zone's own (a Dublin summer's "IST", Chicago's
// "CST" in winter or summer); the rest are refused with a reason.
TEST(ZMDateFormatterTest, AnAbbreviationOfMoreThanOneOffsetIsReadOnlyAsTheDisplayZonesOwn)
{
    const QDate day(2024, 6, 1);
    const QDateTime refused;
    const struct
    {
        const char *displayZone, *typed;
        QDateTime expected;
    } cases[] = {
        {"Europe/London", "2024-06-01 14:05:09 IST", refused},
        {"Europe/London", "2024-06-01 14:05:09 ist", refused},
        {"Europe/London", "2024-06-01 14:05:09 CST", refused},
        {"Europe/London", "2024-06-01 14:05:09 AST", refused},
        {"Europe/London", "2024-06-01 14:05:09 PST", refused},
        {"Europe/Berlin", "2024-06-01 14:05:09 BST", refused},
        {"Europe/London", "2024-06-01 14:05:09 BST", QDateTime(day, QTime(13, 5, 9), Qt::UTC)},
        {"Europe/London", "2024-06-01 14:05:09 GMT", QDateTime(day, QTime(14, 5, 9), Qt::UTC)},
        {"Europe/Dublin", "2024-06-01 14:05:09 IST", QDateTime(day, QTime(13, 5, 9), Qt::UTC)},
        {"Asia/Kolkata", "2024-06-01 14:05:09 IST", QDateTime(day, QTime(8, 35, 9), Qt::UTC)},
        {"America/Chicago", "2024-06-01 14:05:09 CDT", QDateTime(day, QTime(19, 5, 9), Qt::UTC)},
        // Its name in the other season: the offset it stands for.
        {"America/Chicago", "2024-06-01 14:05:09 CST", QDateTime(day, QTime(20, 5, 9), Qt::UTC)},
        {"America/Los_Angeles", "2024-06-01 14:05:09 PST", QDateTime(day, QTime(22, 5, 9), Qt::UTC)},
        // Names of one offset are read in any display zone.
        {"Europe/London", "2024-06-01 14:05:09 EDT", QDateTime(day, QTime(18, 5, 9), Qt::UTC)},
        {"Europe/London", "2024-06-01 14:05:09 Asia/Kolkata", QDateTime(day, QTime(8, 35, 9), Qt::UTC)},
        {"Europe/London", "2024-06-01 14:05:09 +05:30", QDateTime(day, QTime(8, 35, 9), Qt::UTC)},
    };
    for (const auto &c : cases) {
        ZMDateFormatter f = formatter(S::Medium, S::Medium, QString::fromLatin1(c.displayZone), true);
        f.setLocale(QLocale(QLocale::English, QLocale::UnitedKingdom));
        QString error;
        EXPECT_EQ(f.dateFromString(QString::fromLatin1(c.typed), QDateTime(), &error), c.expected) << c.displayZone << " " << c.typed;
        if (!c.expected.isValid())
            EXPECT_TRUE(error.contains(QStringLiteral("more than one"))) << error.toStdString();
    }
    EXPECT_TRUE(vk_timeZoneAbbreviationIsAmbiguous(QStringLiteral("IST")));
    EXPECT_FALSE(vk_timeZoneAbbreviationIsAmbiguous(QStringLiteral("CEST")));
}

// Over the date a field shows, a date alone keeps its time and a time alone sets the time of day
// on it (the inspector's date went to midnight on a date alone, and read "14:05:09" as 9 May
// 2014); with nothing shown, a time alone is refused.
TEST(ZMDateFormatterTest, ADateOrATimeAloneReadsOverTheValueShown)
{
    const ZMDateFormatter f = formatter(S::Medium, S::Medium, QStringLiteral("Europe/Berlin"), true);
    const QDateTime shown(QDate(2010, 3, 7), QTime(8, 8, 7), Qt::UTC); // 09:08:07 in Berlin
    const struct
    {
        const char *typed;
        QDateTime expected;
    } cases[] = {
        {"14:05:09", QDateTime(QDate(2010, 3, 7), QTime(13, 5, 9), Qt::UTC)},
        {"2:05 PM", QDateTime(QDate(2010, 3, 7), QTime(13, 5), Qt::UTC)},
        {"Jun 1, 2024", QDateTime(QDate(2024, 6, 1), QTime(7, 8, 7), Qt::UTC)},
        {"6/1/24", QDateTime(QDate(2024, 6, 1), QTime(7, 8, 7), Qt::UTC)},
        {"2024-06-01", QDateTime(QDate(2024, 6, 1), QTime(7, 8, 7), Qt::UTC)},
        {"14:05 UTC", QDateTime(QDate(2010, 3, 7), QTime(14, 5), Qt::UTC)},
        {"24:00", QDateTime()},
        {"14", QDateTime()},
    };
    for (const auto &c : cases) {
        QString error;
        EXPECT_EQ(f.dateFromString(QString::fromLatin1(c.typed), shown, &error), c.expected) << c.typed;
        EXPECT_EQ(error.isEmpty(), c.expected.isValid()) << c.typed << " " << error.toStdString();
    }
    EXPECT_FALSE(f.dateFromString(QStringLiteral("14:05:09")).isValid());
    EXPECT_EQ(f.dateFromString(QStringLiteral("Jun 1, 2024")), QDateTime(QDate(2024, 5, 31), QTime(22, 0), Qt::UTC));
}

} // namespace

namespace {

// The table of times typed where the clocks change (tests/support), read by the formatter over the
// value shown: each is the instant meant, or refused saying why. A reading the zone skips or cannot
// place is marked as read but not placed, so a cell shows the reason rather than a format.
TEST(ZMDateFormatterTest, TimesTypedWhereTheClocksChangeAreTheInstantsMeant)
{
    for (const zmtest::TypedAtClockChange &c : zmtest::kTypedAtClockChanges) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.zone + " " + c.typed);
        ZMDateFormatter f = formatter(S::Medium, S::Medium, c.zoneName(), true);
        f.setLocale(c.qlocale());
        QString error;
        bool notPlaced = true;
        EXPECT_EQ(f.dateFromString(c.text(), c.shown, &error, &notPlaced), c.meant);
        EXPECT_EQ(error.isEmpty(), !c.refused()) << error.toStdString();
        if (c.note)
            EXPECT_TRUE(error.contains(QString::fromLatin1(c.note))) << error.toStdString();
        EXPECT_EQ(notPlaced, c.refused() && !c.zoned);
    }
}

// A text is read as a wall clock in the display zone, whatever zone the computer runs in. Before,
// on a computer in Berlin a time its clocks skip did not read at all ("Invalid date"), in any
// display zone, and a time alone over a value shown in that hour lost the day shown.
TEST(ZMDateFormatterTest, TheComputersOwnZoneDoesNotChangeWhatATextReads)
{
    struct ZoneScope
    {
        explicit ZoneScope(const char *zone) { qputenv("TZ", zone), tzset(); }
        ~ZoneScope() { qputenv("TZ", "UTC"), tzset(); }
    } berlin("Europe/Berlin");
    const QDateTime refused;
    const struct
    {
        const char *displayZone, *typed;
        QDateTime shown, expected;
        const char *note;
    } cases[] = {
        {"UTC", "2024-03-31 02:30:00", {}, zmtest::utcAt(2024, 3, 31, 2, 30), nullptr},
        {"UTC", "Mar 31, 2024 2:30:00 AM", {}, zmtest::utcAt(2024, 3, 31, 2, 30), nullptr},
        {"America/New_York", "3/31/24 2:30 AM", {}, zmtest::utcAt(2024, 3, 31, 6, 30), nullptr},
        {"UTC", "2:45:00 AM", zmtest::utcAt(2024, 3, 31, 2, 30), zmtest::utcAt(2024, 3, 31, 2, 45), nullptr},
        {"Europe/Berlin", "2024-03-31 02:30:00", {}, refused, "does not exist in Europe/Berlin"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.displayZone) + " " + c.typed);
        const ZMDateFormatter f = formatter(S::Medium, S::Medium, QString::fromLatin1(c.displayZone), true);
        QString error;
        EXPECT_EQ(f.dateFromString(QString::fromLatin1(c.typed), c.shown, &error), c.expected);
        if (c.note)
            EXPECT_TRUE(error.contains(QString::fromLatin1(c.note))) << error.toStdString();
    }
}

} // namespace
