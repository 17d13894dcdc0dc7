/*
 * Covers both directions of NumberFormatter: numbers to text through stringFromNumber, and text to
 * numbers through getObjectValue, which reports success and fills in a value and a message.
 * Formatters come either from a pattern or from the decimal factory, with the locale passed in
 * explicitly so that the machine's own settings play no part. Most tests walk a table of cases and
 * stream the input into the failure text, so a failing row can be told from its neighbours.
 */
#include "util/NumberFormatter.h"

#include "tests/util/FormatterTestLocale.h"

#include <gtest/gtest.h>

#include <optional>

TEST(NumberFormatterTest, RoundsHalfToEvenOnTheShortestDecimalText)
{
    struct Case { double value; int digits; const char *expected; };
    const Case cases[] = {
        {0.125, 2, "0.12"},   {0.375, 2, "0.38"},   {2.675, 2, "2.68"}, // 2.675 is 2.67499999... as a double
        {1.005, 2, "1.00"},   {1.015, 2, "1.02"},   {0.5, 0, "0"},
        {1.5, 0, "2"},        {2.5, 0, "2"},        {9.995, 2, "10.00"},
        {-0.001, 2, "0.00"},  {-1.25, 1, "-1.2"},   {59.996, 2, "60.00"},
        {1e21, 0, "1000000000000000000000"},
    };
    for (const Case &c : cases) {
        // The fill constructor repeats '0', so 2 digits give the pattern "0.00".
        NumberFormatter f = NumberFormatter::patternFormatter(QStringLiteral("0.") + QString(c.digits, QLatin1Char('0')),
                                                              FormatterTestLocale::english());
        // With no digits the pattern above would end in a bare point, so it is replaced by "0"
        // before anything is formatted.
        if (c.digits == 0)
            f.setFormat(QStringLiteral("0"));
        EXPECT_EQ(f.stringFromNumber(c.value), QString::fromLatin1(c.expected)) << c.value;
    }
}

// A 0 in a pattern is a digit that is printed in any case, a # one printed only when needed:
// "0.0000000#" pads 2 to seven places but gives 1/3 eight. The point and comma in a pattern are
// placeholders, and the locale supplies the real characters, so "#0.##" prints 8,2 in German.
TEST(NumberFormatterTest, PatternsAndGrouping)
{
    const QLocale en = FormatterTestLocale::english();
    const QLocale de = FormatterTestLocale::german();
    struct Case { const char *pattern; QLocale locale; double value; const char *expected; };
    const Case cases[] = {
        {"00.00000", en, 8.5, "08.50000"},     {"#0", en, 0, "0"},
        {"#0.##", en, 8.229, "8.23"},          {"#0.##", en, 8.2, "8.2"},
        {"#0.##", de, 8.2, "8,2"},             {"#,##0.00", en, 1234567.891, "1,234,567.89"},
        {"#,##0.00", de, 1234567.891, "1.234.567,89"},
        {"0.0000000#", en, 1.0 / 3, "0.33333333"}, {"0.0000000#", en, 2, "2.0000000"},
        {"0.0000", en, -12.3, "-12.3000"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(NumberFormatter::patternFormatter(QString::fromLatin1(c.pattern), c.locale).stringFromNumber(c.value),
                  QString::fromLatin1(c.expected))
            << c.pattern << " " << c.value;
}

// Trailing characters make the whole text fail instead of being dropped, and grouping has to be in
// threes: "1,234.5" reads but "1,23" does not. A refusal must also leave a message.
TEST(NumberFormatterTest, ReadsWholeTextOnly)
{
    NumberFormatter en = NumberFormatter::decimalFormatter(FormatterTestLocale::english());
    NumberFormatter de = NumberFormatter::decimalFormatter(FormatterTestLocale::german());
    struct Case { const NumberFormatter *f; const char *text; bool ok; double value; };
    const Case cases[] = {
        {&en, "12.5", true, 12.5},     {&en, "-3", true, -3},          {&en, "1,234.5", true, 1234.5},
        {&en, ".5", true, 0.5},        {&en, "12.5x", false, 0},       {&en, "x", false, 0},
        {&en, "1,23", false, 0},       {&de, "12,5", true, 12.5},      {&de, "1.234,5", true, 1234.5},
        // "12.5" in German is neither a decimal nor a valid grouping: refused rather than read as 125.
        {&de, "12.5", false, 0},       {&en, "-", false, 0},
    };
    for (const Case &c : cases) {
        QVariant value;
        QString message;
        EXPECT_EQ(c.f->getObjectValue(&value, QString::fromLatin1(c.text), &message), c.ok) << c.text;
        if (c.ok)
            EXPECT_DOUBLE_EQ(value.toDouble(), c.value) << c.text;
        else
            EXPECT_FALSE(message.isEmpty()) << c.text;
    }
    // Empty text is a success that means no value. Starting from 1 shows that the old value is
    // cleared and not just left alone; the message pointer may be null here.
    QVariant value = 1;
    EXPECT_TRUE(en.getObjectValue(&value, QString(), nullptr));
    EXPECT_FALSE(value.isValid());
}

TEST(NumberFormatterTest, MinimumAndMaximumAndDecimalSeparatorOverride)
{
    // The limits apply when text is read: 120 and -1 are well-formed numbers and fail only for
    // lying outside 0 to 100.
    NumberFormatter f = NumberFormatter::decimalFormatter(FormatterTestLocale::german());
    f.setMinimum(0.0);
    f.setMaximum(100.0);
    QVariant value;
    QString message;
    EXPECT_FALSE(f.getObjectValue(&value, QStringLiteral("120"), &message));
    EXPECT_FALSE(message.isEmpty());
    // The message still holds the text of the previous refusal, so only the result is checked
    // here.
    EXPECT_FALSE(f.getObjectValue(&value, QStringLiteral("-1"), &message));
    // The point is the German grouping character, and "12.5" is refused without this override.
    // With it the same text reads as 12.5 and is also written that way.
    f.setDecimalSeparator(QStringLiteral("."));
    ASSERT_TRUE(f.getObjectValue(&value, QStringLiteral("12.5"), &message));
    EXPECT_DOUBLE_EQ(value.toDouble(), 12.5);
    EXPECT_EQ(f.stringFromNumber(12.5), QStringLiteral("12.5"));
}

// A separator the locale does not use is never cut off ("123,5" in English used to give 123 in
// the direction and temperature fields), and a text that reads two ways ("432.123" in German:
// a grouping or a decimal point) is refused; each note shows a form that reads.
TEST(NumberFormatterTest, RefusesOtherSeparatorsAndTextsThatReadTwoWaysWithANote)
{
    // noteShows is a fragment the refusal's note must contain; it is left empty for accepted
    // texts, where it is not looked at. "432.123" stands twice for German because the note has to
    // offer both readings, 432,123 and 432123.
    struct Case { const char *locale; const char *text; std::optional<double> value; const char *noteShows; };
    const Case cases[] = {
        {"en_US", "123,5", std::nullopt, "123.5"},   {"en_GB", "-3,5", std::nullopt, "-3.5"},
        {"de_DE", "123.5", std::nullopt, "123,5"},   {"de_DE", "432.123", std::nullopt, "432,123"},
        {"de_DE", "432.123", std::nullopt, "432123"}, {"en_US", "432,123", std::nullopt, "432.123"},
        {"de_DE", "1.234.567", 1234567, ""},         {"de_DE", "1.234,5", 1234.5, ""},
        {"en_US", "1,234.5", 1234.5, ""},            {"en_US", "1,234,567", 1234567, ""},
        {"de_DE", "432,123", 432.123, ""},           {"en_US", "\u22123.5", -3.5, ""},
        {"en_US", "12a", std::nullopt, "12.5"},      {"de_DE", "mehr", std::nullopt, "12,5"},
        {"en_US", "1e3", std::nullopt, "12.5"},      {"en_US", "12 5", std::nullopt, "12.5"},
    };
    for (const Case &c : cases) {
        const NumberFormatter f = NumberFormatter::decimalFormatter(QLocale(QString::fromLatin1(c.locale)));
        QVariant value;
        QString note;
        const bool ok = f.getObjectValue(&value, QString::fromUtf8(c.text), &note);
        // Has to be an ASSERT: if the text were accepted against expectation, the code below would
        // dereference an empty optional.
        ASSERT_EQ(ok, c.value.has_value()) << c.locale << " " << c.text << ": " << note.toStdString();
        if (ok) {
            EXPECT_DOUBLE_EQ(value.toDouble(), *c.value) << c.text;
            continue;
        }
        EXPECT_TRUE(note.contains(QString::fromUtf8(c.noteShows))) << c.text << ": " << note.toStdString();
    }
}
