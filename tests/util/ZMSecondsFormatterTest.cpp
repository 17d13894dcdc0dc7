/*
 * Checks how a duration in seconds is written as text such as "12m 5s" and how typed text is read
 * back. Writing rounds to whole seconds; reading takes unit words, clock text and bare numbers
 * under the rules of a locale, and refuses what it cannot take whole, with a message that names a
 * form that works. The later tests call the helpers that word the hint about the decimal separator
 * and split clock text. Formatters made without a locale are built after the default locale is
 * set.
 */
#include "util/ZMSecondsFormatter.h"

#include "tests/util/FormatterTestLocale.h"

#include <gtest/gtest.h>

#include <optional>

TEST(ZMSecondsFormatterTest, Writes)
{
    FormatterTestLocale locale(FormatterTestLocale::english());
    const ZMSecondsFormatter f;
    struct Case { double value; const char *expected; };
    // 3725 is 1 * 3600 + 2 * 60 + 5. Zero parts are left out beside larger ones, but seconds that
    // only round to 0 are still shown: 3600 gives "1h" and 3600.3 gives "1h 0s". Hours run on past
    // a day, and the sign stands once, in front of the whole.
    const Case cases[] = {
        {725.4, "12m 5s"}, {-90, "-1m 30s"}, {0, "0s"},     {3600, "1h"},        {60.3, "1m 0s"},
        {3725, "1h 2m 5s"}, {3600.3, "1h 0s"}, {5, "5s"},  {86400, "24h"},      {0.4, "0s"},
        {-0.0, "0s"},
        // A rest that rounds to 60 seconds used to show as "60s"; it carries into the minute.
        {59.6, "1m 0s"},   {119.7, "2m 0s"}, {3599.6, "1h 0s"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(f.stringForObjectValue(c.value), QString::fromLatin1(c.expected)) << c.value;
    EXPECT_TRUE(f.stringForObjectValue(QVariant()).isNull());
}

TEST(ZMSecondsFormatterTest, Reads)
{
    FormatterTestLocale locale(FormatterTestLocale::english());
    const ZMSecondsFormatter f;
    struct Case { const char *text; bool ok; double expected; };
    // A bare number counts as seconds, also after a minutes part: "2 min 3" is 2 * 60 + 3. In
    // clock text the last part is seconds, so "1:30" is 90 and not an hour and a half.
    const Case cases[] = {
        {"1h 30m", true, 5400},  {"90s", true, 90},          {"-2m", true, -120},
        {"12 x", false, 0},      {"5", true, 5},             {"1h30m15s", true, 5415},
        {"2 min 3", true, 123},  {"2' 3\"", true, 123},     {"1mn", true, 60},
        {"1H 2M", true, 3720},   {"1:30", true, 90},         {"1:02:03", true, 3723},
        // "1,000s" was 1000 s; a German reads 1 s: refused, as a number with a grouping separator.
        {"1,000s", false, 0},    {"1:2:3:4", false, 0},      {"1:", false, 0},
        {"abc", false, 0},       {"12m 5s", true, 725},
    };
    for (const Case &c : cases) {
        QVariant value;
        QString message;
        EXPECT_EQ(f.getObjectValue(&value, QString::fromLatin1(c.text), &message), c.ok) << c.text;
        if (c.ok)
            EXPECT_DOUBLE_EQ(value.toDouble(), c.expected) << c.text;
        else
            EXPECT_TRUE(message.contains(QStringLiteral("2:13"))) << c.text << ": " << message.toStdString(); // a form that reads
    }
    // Starts with a value, so the check below shows that empty text is read successfully and
    // clears it.
    QVariant value = 3;
    EXPECT_TRUE(f.getObjectValue(&value, QString(), nullptr));
    EXPECT_FALSE(value.isValid());
}

TEST(ZMSecondsFormatterTest, RoundTrip)
{
    for (const QLocale &loc : {FormatterTestLocale::english(), FormatterTestLocale::german()}) {
        FormatterTestLocale locale(loc);
        const ZMSecondsFormatter f;
        // Whole seconds only, as writing rounds a fraction away. For -725 the sign must cover both
        // parts when read: -(12 * 60 + 5), not -720 + 5. 90061 is 25 h 1 min 1 s.
        for (double v : {0.0, 1.0, 59.0, 61.0, 3599.0, 3600.0, 7322.0, -725.0, 90061.0}) {
            const QString text = f.stringForObjectValue(v);
            QVariant value;
            ASSERT_TRUE(f.getObjectValue(&value, text, nullptr)) << text.toStdString();
            EXPECT_DOUBLE_EQ(value.toDouble(), v) << text.toStdString();
        }
    }
}

// The forms people type for a duration, each read whole as meant, or refused with a note. Before,
// the camera's clock error dropped every key but a digit ("2:13" became 213 s, "1:30" 130 s,
// "2 minutes" 2 s), and the reader skipped what it could not read ("12 a" was 12 s).
TEST(ZMSecondsFormatterTest, ReadsTheFormsPeopleTypeInEveryLocale)
{
    struct Case { const char *locale; const char *text; std::optional<double> seconds; };
    // An empty optional means the text must be refused. A bare number after a unit takes the next
    // smaller one, so "1h 30" is 3600 + 30 * 60 = 5400. Units must go from large to small without
    // repeats. After a colon two digits below 60 are needed, which rules out "2:5" and "1:75", and
    // a fraction may stand only in the last part.
    const Case cases[] = {
        {"en_US", "2:13", 133},         {"en_US", "00:02:13", 133},      {"en_US", "2 min 13 s", 133},
        {"en_US", "2m13s", 133},        {"en_US", "1:30", 90},           {"en_US", "1:00:00", 3600},
        {"en_US", "2 minutes", 120},    {"en_US", "133", 133},           {"en_US", "-2:13", -133},
        {"en_US", "\u22122:13", -133},  {"en_US", "\u2212 90 s", -90},   {"en_US", "+45", 45},
        {"en_GB", "1 hour 30 minutes", 5400}, {"en_GB", "1.5 h", 5400},  {"en_GB", "2 min 13", 133},
        {"en_GB", "1h 30", 5400},       {"de_DE", "1,5", 1.5},           {"de_DE", "2 Minuten 13 Sekunden", 133},
        {"de_DE", "1,5 min", 90},       {"de_DE", "0:00:01,5", 1.5},     {"en_US", "2:13.5", 133.5},
        // Abbreviations with their dots.
        {"de_DE", "2 Min. 13 Sek.", 133}, {"de_DE", "1 Std. 30 Min.", 5400}, {"en_US", "2 min.", 120},
        {"de_DE", "2 Min.13", std::nullopt}, {"de_DE", "2 Müll.", std::nullopt},
        // Refused.
        {"en_US", "12a", std::nullopt}, {"en_US", "12 a", std::nullopt}, {"de_DE", "1.5", std::nullopt},
        {"en_US", "1,5", std::nullopt}, {"en_US", "2:5", std::nullopt},  {"en_US", "1:75", std::nullopt},
        {"en_US", "2:13:", std::nullopt}, {"en_US", ":13", std::nullopt}, {"en_US", "1:2:3:4", std::nullopt},
        {"en_US", "13 s 2 min", std::nullopt}, {"en_US", "2 min 3 min", std::nullopt},
        {"en_US", "2 minutes ago", std::nullopt}, {"en_US", "--5", std::nullopt}, {"en_US", "5-", std::nullopt},
        {"en_US", "2:-13", std::nullopt}, {"en_US", "1.5:00", std::nullopt}, {"de_DE", "Müll", std::nullopt},
        {"en_US", "s", std::nullopt},   {"en_US", "1 2", std::nullopt},  {"en_US", "1e3", std::nullopt},
    };
    for (const Case &c : cases) {
        FormatterTestLocale locale{QLocale(QString::fromLatin1(c.locale))};
        const ZMSecondsFormatter f;
        QVariant value;
        QString message;
        // Decoded as UTF-8 because some rows hold a minus sign or an umlaut outside ASCII.
        const bool ok = f.getObjectValue(&value, QString::fromUtf8(c.text), &message);
        EXPECT_EQ(ok, c.seconds.has_value()) << c.locale << " " << c.text << ": " << message.toStdString();
        // ok is tested too, because a failed EXPECT above does not stop the test and value would
        // then hold no result.
        if (c.seconds && ok)
            EXPECT_DOUBLE_EQ(value.toDouble(), *c.seconds) << c.locale << " " << c.text;
        if (!c.seconds)
            EXPECT_TRUE(message.contains(QStringLiteral("2 min 13 s"))) << c.text << ": " << message.toStdString();
    }
}

// The decimal separator is named for a number written with the other convention's mark, not for
// the dot of an abbreviation: "2 Min. 13 Sek." used to get "The decimal separator is “,”".
TEST(ZMSecondsFormatterTest, NamesTheDecimalSeparatorOnlyForANumber)
{
    const ZMSecondsFormatter german(QLocale(QLocale::German, QLocale::Germany));
    // A point next to a digit counts as a decimal mark, even in "Min.5"; one between a letter and
    // a space ends an abbreviation and gives no hint.
    EXPECT_EQ(german.decimalSeparatorNote(QStringLiteral("2.5 Müll")), QStringLiteral("The decimal separator is “,”."));
    EXPECT_EQ(german.decimalSeparatorNote(QStringLiteral("Min.5")), QStringLiteral("The decimal separator is “,”."));
    EXPECT_TRUE(german.decimalSeparatorNote(QStringLiteral("2 Min. Müll")).isEmpty());
    EXPECT_FALSE(german.refusalNote(QStringLiteral("2 Min. Müll")).contains(QStringLiteral("decimal")));
    const ZMSecondsFormatter english(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(english.decimalSeparatorNote(QStringLiteral("1,5")), QStringLiteral("The decimal separator is “.”."));
    EXPECT_TRUE(english.decimalSeparatorNote(QStringLiteral("a, b")).isEmpty());
}

// Clock text of two parts is told apart from every other form, for the fields that count minutes.
TEST(ZMSecondsFormatterTest, TellsClockTextOfTwoParts)
{
    const ZMSecondsFormatter f(QLocale(QLocale::English, QLocale::UnitedStates));
    struct Case { const char *text; std::optional<std::pair<double, double>> parts; };
    // Both parts carry the sign, so minutes * 60 + seconds holds for negative text too: -1 * 60 -
    // 30 = -90. Three parts, unit words and plain numbers are not clock text of this kind.
    const Case cases[] = {
        {"2:00", std::pair(2.0, 0.0)},   {"1:30", std::pair(1.0, 30.0)}, {"-1:30", std::pair(-1.0, -30.0)},
        {"0:45.5", std::pair(0.0, 45.5)}, {"1:30:00", std::nullopt},     {"90", std::nullopt},
        {"1 h 30 min", std::nullopt},    {"1:75", std::nullopt},         {"12a", std::nullopt},
    };
    for (const Case &c : cases) {
        double minutes = 0;
        double seconds = 0;
        const bool clock = f.readClockOfTwoParts(QString::fromLatin1(c.text), &minutes, &seconds);
        EXPECT_EQ(clock, c.parts.has_value()) << c.text;
        if (clock && c.parts) {
            EXPECT_EQ(minutes, c.parts->first) << c.text;
            EXPECT_EQ(seconds, c.parts->second) << c.text;
        }
    }
}
