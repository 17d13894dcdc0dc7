/*
 * Checks how single degrees and coordinate pairs are written as text and read back. A formatter is
 * built from a type (0 uses N and S up to 90, 1 uses E and W up to 180) and a unit (0 for decimal
 * degrees, 1 for degrees and minutes, 2 for seconds as well). Writing goes through
 * stringForObjectValue, reading through the parse helper, and one test chains the two. Tests that
 * handle text create a FormatterTestLocale first, because the decimal separator follows the locale
 * in force.
 */
#include "util/ZMCoordinatesFormatter.h"

#include "tests/util/FormatterTestLocale.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

const QString kQuote = QStringLiteral("\"");

// Decodes UTF-8, since the degree sign and the curly quotes in the tables take more than one byte
// each; read as Latin-1 they would become several wrong characters.
QString deg(const char *text)
{
    return QString::fromUtf8(text);
}

// Holds one read. ok with a valid value is a number, ok with an invalid value means the text was
// empty, and a failed read carries its reason in message.
struct ParseResult
{
    bool ok = false;
    QVariant value;
    QString message;
};

// Takes the VKCoordinatesFormatter interface, so both formatter classes, temporaries included, can
// be passed.
ParseResult parse(const VKCoordinatesFormatter &f, const QString &text)
{
    ParseResult r;
    r.ok = f.getObjectValue(&r.value, text, &r.message);
    return r;
}

} // namespace

// The sign turns into a letter, and negative zero still counts as N. Only the decimal form pads:
// -8.5 gives 08.50000° S, while 48.5 in minutes is plain 48° 30' N. For 48.13715 the fraction is
// 8.229 minutes, shown as 8.23 in unit 1, or as 8 minutes and 0.229 * 60 = 13.74 seconds in unit
// 2. The unknown unit 7 falls back to decimal degrees.
TEST(ZMCoordinatesFormatterTest, WritesTheThreeForms)
{
    FormatterTestLocale locale(FormatterTestLocale::english());
    struct Case { unsigned type; qint64 unit; double value; const char *expected; };
    const Case cases[] = {
        {0, 0, 48.13715, "48.13715° N"},      {0, 0, -8.5, "08.50000° S"},
        {1, 0, -122.4194, "122.41940° W"},    {0, 0, 90, "90.00000° N"},
        {0, 0, -90, "90.00000° S"},           {0, 0, 0, "00.00000° N"},
        {1, 0, 0, "00.00000° E"},             {0, 0, -0.0, "00.00000° N"},
        {1, 0, 180, "180.00000° E"},          {0, 1, 48.13715, "48° 8.23' N"},
        {0, 1, 48.5, "48° 30' N"},            {0, 2, 48.13715, "48° 8' 13.74\" N"},
        {1, 2, -11.25, "11° 15' 0\" W"},      {2, 0, -48.5, "48.50000° "},
        {0, 7, 1.5, "01.50000° N"},
        // Out of range: the empty text.
        {0, 0, 90.000001, ""},                {1, 0, -180.5, ""},            {0, 2, 91, ""},
    };
    for (const Case &c : cases) {
        ZMCoordinatesFormatter f(c.type, c.unit);
        const QString text = f.stringForObjectValue(c.value);
        // An empty and a null QString compare equal, so the comparison below cannot tell them
        // apart. Out of range must give the empty one; null stands for a missing value.
        EXPECT_FALSE(text.isNull());
        EXPECT_EQ(text, deg(c.expected)) << c.value << " type " << c.type << " unit " << c.unit;
    }
}

// Each part used to be rounded on its own after the carry, so 59.996 minutes showed as "60" and
// 59.999 seconds as "60"; the rounded part now carries into the next minute or degree.
TEST(ZMCoordinatesFormatterTest, RoundedPartsCarryInsteadOfShowingSixty)
{
    FormatterTestLocale locale(FormatterTestLocale::english());
    struct Case { qint64 unit; double value; const char *expected; };
    // Minutes in unit 1 and seconds in unit 2 keep two decimals, so 59.996 rounds to 60.00 and
    // moves up. A carry can run twice: 10° 59' 59.999" fills the minute, which fills the degree,
    // giving 11° 0' 0".
    const Case cases[] = {
        {1, 10 + 59.996 / 60, "11° 0' N"},
        {1, 89 + 59.9999 / 60, "90° 0' N"},
        {2, 10 + 5.0 / 60 + 59.999 / 3600, "10° 6' 0\" N"},
        {2, 10 + 59.0 / 60 + 59.999 / 3600, "11° 0' 0\" N"},
        {2, 10.1, "10° 6' 0\" N"}, // 10.1 is 10.0999999... as a double
    };
    for (const Case &c : cases)
        EXPECT_EQ(ZMCoordinatesFormatter(0, c.unit).stringForObjectValue(c.value), deg(c.expected)) << c.value;
}

TEST(ZMCoordinatesFormatterTest, WritesObjects)
{
    FormatterTestLocale locale(FormatterTestLocale::english());
    ZMCoordinatesFormatter f(0, 0);
    EXPECT_TRUE(f.stringForObjectValue(QVariant()).isNull());
    // A string is refused even when it looks like a number; only parsing turns text into degrees.
    EXPECT_EQ(f.stringForObjectValue(QStringLiteral("48")), QStringLiteral("## ERROR ##"));
    // The formatter has type 0, yet the second half of a pair is written as a longitude, with E or
    // W.
    EXPECT_EQ(f.stringForObjectValue(QVariant::fromValue(VKCoordinate2D{48.13715, 11.57538})),
              deg("48.13715° N, 11.57538° E"));
    EXPECT_EQ(f.stringForObjectValue(QVariant::fromValue(LocationCoordinate2D{48.13715, 11.57538})),
              deg("48.13715° N, 11.57538° E"));
    // One bad half spoils the whole pair, and the answer is the error marker, whereas a lone 91
    // gives the empty text.
    EXPECT_EQ(f.stringForObjectValue(QVariant::fromValue(VKCoordinate2D{91, 11})), QStringLiteral("## ERROR ##"));
    EXPECT_EQ(f.stringForObjectValue(QVariant::fromValue(LocationCoordinate2D{-180.0, -180.0})), QStringLiteral("## ERROR ##"));
    // NaN compares false with any limit, so a check that only looks for values beyond the range
    // would let it through.
    EXPECT_EQ(f.stringForObjectValue(QVariant::fromValue(VKCoordinate2D{0, qQNaN()})), QStringLiteral("## ERROR ##"));
}

TEST(ZMCoordinatesFormatterTest, Reads)
{
    FormatterTestLocale locale(FormatterTestLocale::english());
    struct Case { unsigned type; QString text; bool ok; double value; const char *message; };
    const double dms = 48 + 8.0 / 60 + 13.75 / 3600;
    // Unmarked numbers count as degrees, minutes and seconds in that order, while marks decide for
    // themselves, so seconds may come first. A letter of the other axis is ignored: S leaves a
    // longitude positive. A sign and a letter must agree, so "W -8" is -8 but "-47 N" fails. A
    // fraction of zero may be followed by minutes: "47.0 30" is 47.5.
    const Case cases[] = {
        {0, deg("48.5 S"), true, -48.5, nullptr},
        {1, deg("48.5 S"), true, 48.5, nullptr},
        {0, deg("S 48.5"), true, -48.5, nullptr},
        {1, deg("W 122.4"), true, -122.4, nullptr},
        {0, deg("N 47.6"), true, 47.6, nullptr},
        {0, deg("S 33 52.3"), true, -(33 + 52.3 / 60), nullptr},
        {0, deg("N 47.6 N"), true, 47.6, nullptr},
        {0, deg("N 47.6 S"), false, 0, "Unexpected input"},
        {0, deg("-47 N"), false, 0, "Unexpected input"},
        {1, deg("+8 W"), false, 0, "Unexpected input"},
        {1, deg("W -8"), true, -8, nullptr},
        {0, deg("-47.5 S"), true, -47.5, nullptr},
        {1, deg("122.4194 W"), true, -122.4194, nullptr},
        {1, deg("-122.4194"), true, -122.4194, nullptr},
        {0, deg("48 8 13.75"), true, dms, nullptr},
        {0, deg("48° 8' 13.75") + kQuote, true, dms, nullptr},
        {0, deg("48°8’13.75”N"), true, dms, nullptr},
        {0, deg("48°8.229'"), true, 48 + 8.229 / 60, nullptr},
        {0, deg("48 8 13.75 5"), true, dms, nullptr},
        {0, deg("13.75") + kQuote + deg(" 8' 48°"), true, dms, nullptr},
        {0, deg("48 NW"), true, 48, nullptr},
        {0, deg("48 E"), true, 48, nullptr},
        {0, deg("  48.5\n"), true, 48.5, nullptr},
        {0, deg("90"), true, 90, nullptr},
        {1, deg("180 W"), true, -180, nullptr},
        {0, deg("48° 30°"), false, 0, "Value out of bounds"},
        {0, deg("48' 30'"), false, 0, "Value out of bounds"},
        {0, deg("95"), false, 0, "Value out of bounds"},
        {0, deg("90.000001"), false, 0, "Value out of bounds"},
        {1, deg("181"), false, 0, "Value out of bounds"},
        {0, deg("48.5 N 11"), false, 0, "Unexpected input"},
        {0, deg("48 n"), false, 0, "Unexpected input"},
        // Minutes or seconds beside a fractional part above them: before, "47.5 8.5" was 47.64167.
        {0, deg("47.5 8.5"), false, 0, "Unexpected input"},
        {0, deg("N47.5 8.5"), false, 0, "Unexpected input"},
        {0, deg("47.5° 30'"), false, 0, "Unexpected input"},
        {0, deg("48 8.5 13"), false, 0, "Unexpected input"},
        {0, deg("47.0 30"), true, 47.5, nullptr},
        {2, deg("48"), false, 0, "Unsupported parser type"},
    };
    for (const Case &c : cases) {
        // Unit 0 serves for each row, including those with minutes and seconds: the unit shapes
        // what is written, not which forms can be read.
        VKCoordinatesFormatter f(c.type, 0);
        const ParseResult r = parse(f, c.text);
        EXPECT_EQ(r.ok, c.ok) << c.text.toStdString() << " " << r.message.toStdString();
        if (c.ok) {
            ASSERT_TRUE(r.value.isValid()) << c.text.toStdString();
            EXPECT_NEAR(r.value.toDouble(), c.value, 1e-12) << c.text.toStdString();
        } else {
            EXPECT_EQ(r.message, QString::fromLatin1(c.message)) << c.text.toStdString();
        }
    }
}

// A minus in front of the degrees used to apply to the degrees only: "-48 30" read as -48 + 0.5
// = -47.5. The sign now applies to the whole value.
TEST(ZMCoordinatesFormatterTest, LeadingMinusAppliesToTheWholeValue)
{
    FormatterTestLocale locale(FormatterTestLocale::english());
    struct Case { unsigned type; QString text; double value; };
    // In "-0 30" the degrees are zero and cannot carry the sign, so it has to be kept apart until
    // the sum is done: -(0 + 30 / 60) = -0.5. In "-11 15 W" the minus and the W agree and do not
    // cancel out, which gives -11.25.
    const Case cases[] = {
        {0, deg("-48 30"), -48.5},
        {0, deg("-48° 30' 36") + kQuote, -(48 + 30.0 / 60 + 36.0 / 3600)},
        {1, deg("-0 30"), -0.5},
        {1, deg("-11 15 W"), -11.25},
        {0, deg("+48 30"), 48.5},
    };
    for (const Case &c : cases) {
        const ParseResult r = parse(VKCoordinatesFormatter(c.type, 0), c.text);
        ASSERT_TRUE(r.ok) << c.text.toStdString();
        EXPECT_NEAR(r.value.toDouble(), c.value, 1e-12) << c.text.toStdString();
    }
}

// Text without any number used to read as "no value" with success, which silently cleared the
// coordinate it was typed into; it is an error now. Empty text still means "no value".
TEST(ZMCoordinatesFormatterTest, TextWithoutNumberIsAnError)
{
    FormatterTestLocale locale(FormatterTestLocale::english());
    VKCoordinatesFormatter f(0, 0);
    for (const char *text : {"abc", "N", "north", "°", "..."}) {
        const ParseResult r = parse(f, QString::fromUtf8(text));
        EXPECT_FALSE(r.ok) << text;
        EXPECT_EQ(r.message, QStringLiteral("Unexpected input")) << text;
    }
    // Long hostile texts end in an error (without rescanning the rest of the text at every sign).
    for (const QString &text : {QString(200000, QLatin1Char('-')), QString(200000, QLatin1Char('+')) + QLatin1Char('x'),
                                QStringLiteral("-.").repeated(100000), QString(100000, QLatin1Char('9'))}) {
        const ParseResult r = parse(f, text);
        // The message is not compared, only the refusal. The 100000 nines are far beyond the
        // largest double, about 1.8e308, and must be refused as well.
        EXPECT_FALSE(r.ok) << text.left(10).toStdString();
    }
    for (const char *text : {"", "  "}) {
        const ParseResult r = parse(f, QString::fromUtf8(text));
        EXPECT_TRUE(r.ok) << text;
        // Success without a value is how a caller learns that the field was emptied on purpose.
        EXPECT_FALSE(r.value.isValid()) << text;
    }
}

// A number written with its decimal separator first used to lose it: ".5" read as 5 degrees. It
// is half a degree now, in the locale's separator; in a comma locale a period first is refused.
TEST(ZMCoordinatesFormatterTest, ANumberMayStartWithItsDecimalSeparator)
{
    struct Case { QLocale locale; unsigned type; QString text; bool ok; double value; };
    // A separator after a blank starts a new number, so "48 .5" is 48 degrees and half a minute,
    // not 48.5.
    const Case cases[] = {
        {FormatterTestLocale::english(), 0, deg(".5"), true, 0.5},
        {FormatterTestLocale::english(), 0, deg("-.5"), true, -0.5},
        {FormatterTestLocale::english(), 0, deg("S .5"), true, -0.5},
        {FormatterTestLocale::english(), 1, deg(".25° W"), true, -0.25},
        {FormatterTestLocale::english(), 0, deg("48 .5"), true, 48 + 0.5 / 60},
        {FormatterTestLocale::german(), 0, deg(",5"), true, 0.5},
        {FormatterTestLocale::german(), 0, deg(".5"), false, 0},
    };
    for (const Case &c : cases) {
        // Created inside the loop, so the row's locale is in force before its formatter is built
        // and ends before the next row.
        FormatterTestLocale locale(c.locale);
        const ParseResult r = parse(VKCoordinatesFormatter(c.type, 0), c.text);
        EXPECT_EQ(r.ok, c.ok) << c.text.toStdString() << " in " << c.locale.name().toStdString();
        if (c.ok)
            EXPECT_NEAR(r.value.toDouble(), c.value, 1e-12) << c.text.toStdString();
    }
}

TEST(ZMCoordinatesFormatterTest, WritingAndReadingRoundTripInEveryFormAndLocale)
{
    const double values[] = {0, 0.000001, 48.13715, -48.13715, 8.5, -0.9999999, 12.3456789, 59.999999,
                             89.9999, -90, 90, 11.57538, 122.41940, -179.99999, 180, -180};
    // Largest difference each form may introduce (half of its last written unit).
    const double tolerance[] = {0.5e-5, 0.005 / 60, 0.005 / 3600};
    for (const QLocale &loc : {FormatterTestLocale::english(), FormatterTestLocale::german()}) {
        FormatterTestLocale locale(loc);
        for (qint64 unit : {0, 1, 2}) {
            for (unsigned type : {0u, 1u}) {
                ZMCoordinatesFormatter f(type, unit);
                for (double v : values) {
                    // Such a latitude is written as the empty text, which reads back as success
                    // without a value, and the comparison would then see 0.
                    if (type == 0 && std::fabs(v) > 90)
                        continue;
                    const QString text = f.stringForObjectValue(v);
                    const ParseResult r = parse(f, text);
                    ASSERT_TRUE(r.ok) << text.toStdString() << " " << r.message.toStdString();
                    // The unit indexes the tolerance. In unit 0, 12.3456789 is written as
                    // 12.34568, about 1.1e-6 off and within 0.5e-5; the added 1e-12 covers
                    // floating-point error.
                    EXPECT_NEAR(r.value.toDouble(), v, tolerance[unit] + 1e-12)
                        << text.toStdString() << " locale " << loc.name().toStdString();
                }
            }
        }
    }
}

TEST(ZMCoordinatesFormatterTest, CommaDecimalLocale)
{
    FormatterTestLocale locale(FormatterTestLocale::german());
    // The locale changes the separator only; the letters and marks stay the same.
    EXPECT_EQ(ZMCoordinatesFormatter(0, 0).stringForObjectValue(48.13715), deg("48,13715° N"));
    EXPECT_EQ(ZMCoordinatesFormatter(0, 1).stringForObjectValue(48.13715), deg("48° 8,23' N"));
    const ParseResult r = parse(ZMCoordinatesFormatter(0, 0), deg("48,5 S"));
    ASSERT_TRUE(r.ok);
    EXPECT_DOUBLE_EQ(r.value.toDouble(), -48.5);
}

TEST(ZMCoordinatesFormatterTest, FormatFollowsUnitAndRebuildsComponents)
{
    EXPECT_EQ(ZMCoordinatesFormatter::formatForUnit(1), 1u);
    EXPECT_EQ(ZMCoordinatesFormatter::formatForUnit(2), 2u);
    EXPECT_EQ(ZMCoordinatesFormatter::formatForUnit(0), 0u);
    // Units other than 1 and 2 map to the decimal format, negative ones too.
    EXPECT_EQ(ZMCoordinatesFormatter::formatForUnit(-1), 0u);
    VKCoordinatesFormatter f;
    // Without arguments the formatter is a longitude one in decimal degrees, so it has no part for
    // minutes yet.
    EXPECT_EQ(f.formatterType(), 1u);
    EXPECT_EQ(f.format(), 0u);
    EXPECT_FALSE(f.minutesFormatter());
    f.setFormat(2);
    EXPECT_TRUE(f.minutesFormatter());
    EXPECT_TRUE(f.secondsFormatter());
    // Setting an unknown format after 2 shows that the parts are rebuilt: the minutes part left
    // from before must go, while the degrees part remains.
    f.setFormat(9);
    EXPECT_TRUE(f.degreesFormatter());
    EXPECT_FALSE(f.minutesFormatter());
}
