// The measurement formatters: speed, altitude, temperature, pressure, humidity, direction and
// direction offset.

#include "util/ZMAltitudeFormatter.h"
#include "util/ZMDirectionFormatter.h"
#include "util/ZMDirectionOffsetFormatter.h"
#include "util/ZMHumidityFormatter.h"
#include "util/ZMPressureFormatter.h"
#include "util/ZMSpeedFormatter.h"
#include "util/ZMTemperatureFormatter.h"

#include "tests/util/FormatterTestLocale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

using Factory = std::function<std::unique_ptr<ZMUnitFormatter>(qint64)>;

// One row per formatter that is built from a unit number, so the same checks can loop over speed,
// altitude, temperature, pressure and humidity. Direction and direction offset take no unit and
// are tested beside the loops.
struct Family
{
    // Besides labelling failures, the name is compared in the round-trip test, where "humidity"
    // skips values and "pressure" picks a wider tolerance. Renaming a row changes what that test
    // accepts.
    const char *name;
    Factory make;
    // Units run from 0 to unitCount - 1. The round trip covers exactly that range, and the error
    // test expects unitCount itself to be refused, so a formatter that gains a unit needs its
    // number raised here.
    qint64 unitCount;
};

const Family kFamilies[] = {
    {"speed", [](qint64 u) { return std::make_unique<ZMSpeedFormatter>(u); }, 5},
    {"altitude", [](qint64 u) { return std::make_unique<ZMAltitudeFormatter>(u); }, 2},
    {"temperature", [](qint64 u) { return std::make_unique<ZMTemperatureFormatter>(u); }, 3},
    {"pressure", [](qint64 u) { return std::make_unique<ZMPressureFormatter>(u); }, 4},
    {"humidity", [](qint64 u) { return std::make_unique<ZMHumidityFormatter>(u); }, 2},
};

// The implicit conversion to QVariant at the call decides which type the formatter sees: 12
// arrives as an int, 12.0 as a double and a QStringLiteral as a string. The error test relies on
// that difference.
QString write(const Formatter &f, const QVariant &v)
{
    return f.stringForObjectValue(v);
}

// Success and value are kept apart because empty text reads with ok true and an invalid value,
// meaning "no value", while a refusal has ok false and a message.
struct Read
{
    bool ok;
    QVariant value;
    QString message;
};

// Starts from a fresh Read, so value is invalid and message empty unless getObjectValue fills
// them. A test that reuses its variable therefore sees nothing left over from an earlier text.
Read read(const Formatter &f, const QString &text)
{
    Read r;
    r.ok = f.getObjectValue(&r.value, text, &r.message);
    return r;
}

} // namespace

// Values go in as the stored units (m/s, m, °C, hPa, percent, degrees) and the unit number picks
// the display unit. So 10 m/s in unit 1 is 10 × 3.6 = "36.00 km/h", and 20 °C in unit 2 is 20 ×
// 1.8 + 32 = "68.00 °F".
TEST(ZMUnitFormatterTest, WritesInTheDisplayUnit)
{
    // The expected texts need a decimal point and a grouping comma, so the locale is set first and
    // held until the test ends.
    FormatterTestLocale locale(FormatterTestLocale::english());
    struct Case { const Formatter *f; double value; const char *expected; };
    const ZMSpeedFormatter ms(0), kmh(1), fts(2), mph(3), kn(4);
    const ZMAltitudeFormatter m(0), ft(1);
    const ZMTemperatureFormatter c(0), k(1), fahrenheit(2);
    const ZMPressureFormatter hpa(0), mbar(1), inhg(2), psi(3);
    const ZMHumidityFormatter percent(0), bare(1);
    const ZMDirectionFormatter direction;
    const ZMDirectionOffsetFormatter offset;
    const Case cases[] = {
        {&kmh, 10, "36.00 km/h"},    {&fts, 10, "32.8084 ft/s"}, {&mph, 10, "22.3694 mph"},
        {&kn, 10, "19.4384 kn"},     {&ms, 0, "0.00 m/s"},       {&ms, 1234.5, "1234.50 m/s"},
        {&m, 1234.5, "1,234.50 m"},  {&ft, 100, "328.08 ft"},    {&m, -3.005, "-3.00 m"},
        {&c, 20, "20.00 °C"},        {&k, 20, "293.15 K"},       {&fahrenheit, 20, "68.00 °F"},
        {&hpa, 1013.25, "1,013.25 hPa"}, {&mbar, 600, "600.00 mbar"}, {&inhg, 600, "17.72 inHg"},
        {&psi, 600, "8.70 psi"},     {&percent, 55.5, "55.50%"}, {&bare, 55.5, "55.50"},
        {&direction, 123.4, "123.40° N"}, {&direction, 1234.5, "1234.50° N"}, {&offset, -12.5, "-12.50°"},
    };
    for (const Case &cs : cases)
        EXPECT_EQ(write(*cs.f, cs.value), QString::fromUtf8(cs.expected)) << cs.expected;
}

TEST(ZMUnitFormatterTest, ErrorTextForWrongValuesAndUnitsNothingForNoValue)
{
    FormatterTestLocale locale(FormatterTestLocale::english());
    const QString error = QStringLiteral("## ERROR ##");
    for (const Family &family : kFamilies) {
        const auto f = family.make(0);
        // Asks for a null QString, which is stricter than an empty one: a formatter returning ""
        // for no value would fail here.
        EXPECT_TRUE(write(*f, QVariant()).isNull()) << family.name;
        // Text is refused by its type even when it spells a number; reading text is the job of
        // getObjectValue.
        EXPECT_EQ(write(*f, QStringLiteral("12")), error) << family.name;
        EXPECT_EQ(write(*f, std::numeric_limits<double>::quiet_NaN()), error) << family.name;
        // Three kinds of bad unit follow: far above the range, negative, and the first number past
        // the end, which catches an off-by-one in the range check.
        EXPECT_EQ(write(*family.make(7), 12.0), error) << family.name;
        EXPECT_EQ(write(*family.make(-1), 12.0), error) << family.name;
        EXPECT_EQ(write(*family.make(family.unitCount), 12.0), error) << family.name;
        EXPECT_NE(write(*f, 12), error) << family.name; // integers are numbers too
    }
    EXPECT_EQ(write(ZMDirectionFormatter(), QStringLiteral("x")), error);
    EXPECT_EQ(write(ZMDirectionOffsetFormatter(), QVariantList{1}), error);
}

// A unit typed in the text wins over the formatter's own, which applies just to a bare number.
// With the feet formatter "100" is 30.48 m, but "30 m" stays 30. The result is in the stored unit
// either way.
TEST(ZMUnitFormatterTest, ReadsUnitSymbolsIntoTheStoredUnit)
{
    FormatterTestLocale locale(FormatterTestLocale::english());
    struct Case { const Formatter *f; const char *text; double expected; };
    const ZMSpeedFormatter kmh(1), ms(0);
    const ZMAltitudeFormatter m(0), ft(1);
    const ZMTemperatureFormatter c(0), fahrenheit(2);
    const ZMPressureFormatter hpa(0), psi(3);
    const ZMHumidityFormatter percent(0);
    const ZMDirectionFormatter direction;
    const ZMDirectionOffsetFormatter offset;
    // A quadrant letter adds its bearing, E 90, S 180 and W 270, so "10° E" is 100 and "10°W" is
    // 280. The result is then folded into one turn: 370 gives 10 and -10 gives 350. Offsets fold
    // on reading too (725 - 720 = 5), although the writer keeps a minus sign as in "-12.50°".
    const Case cases[] = {
        {&kmh, "36", 10},             {&kmh, "5 kn", 5 * 0.514444444}, {&kmh, "5 KT", 5 * 0.514444444},
        {&ms, "36 km/h", 10},         {&ms, "10 mph", 4.4704},         {&ms, "10 ft/s", 3.048},
        {&ms, " 7 m/s ", 7},          {&m, "100 ft", 30.48},           {&m, "100 feet", 30.48},
        {&ft, "100", 30.48},          {&ft, "30 m", 30},               {&m, "1,234.5", 1234.5},
        {&c, "68 F", 20},             {&c, "68°F", 20},                {&c, "293.15 K", 20},
        {&fahrenheit, "68", 20},      {&fahrenheit, "20 °c", 20},      {&c, "-5", -5},
        {&c, "20° C", 20},            {&c, "68° F", 20}, // a blank after the degree sign
        {&hpa, "17.72 inHg", 17.72 * 33.863886666667}, {&hpa, "8.7 psi", 8.7 * 68.9476},
        {&psi, "1013 hPa", 1013},     {&psi, "1013 mbar", 1013},       {&hpa, "1013 mb", 1013},
        {&percent, "55.5 %", 55.5},   {&percent, "100", 100},
        {&direction, "10° E", 100},   {&direction, "370", 10},         {&direction, "-10", 350},
        {&direction, "10 e", 100},    {&direction, "10 S", 190},       {&direction, "10°W", 280},
        {&offset, "-10°", 350},       {&offset, "725", 5},
        {&offset, "1e300", 0},
    };
    for (const Case &cs : cases) {
        const Read r = read(*cs.f, QString::fromUtf8(cs.text));
        // The expected 0 in this row is never compared, because the text must be refused. The
        // std::string is needed to compare characters; two const char pointers would compare
        // addresses.
        if (std::string(cs.text) == "1e300") {
            EXPECT_FALSE(r.ok); // not a number of this formatter, and certainly no endless loop
            continue;
        }
        ASSERT_TRUE(r.ok) << cs.text << " " << r.message.toStdString();
        EXPECT_NEAR(r.value.toDouble(), cs.expected, 1e-9) << cs.text;
    }
}

TEST(ZMUnitFormatterTest, ReadingFailuresAndEmptyText)
{
    FormatterTestLocale locale(FormatterTestLocale::english());
    for (const Family &family : kFamilies) {
        const auto f = family.make(0);
        // Empty text is a successful reading of "no value", which is how a field gets cleared.
        // Text that is not a number has to fail instead, or a typing slip would clear it as well.
        Read r = read(*f, QString());
        EXPECT_TRUE(r.ok) << family.name;
        EXPECT_FALSE(r.value.isValid()) << family.name;
        r = read(*f, QStringLiteral("abc"));
        EXPECT_FALSE(r.ok) << family.name;
        EXPECT_FALSE(r.message.isEmpty()) << family.name;
    }
    // A humidity is read within 0 to 100. The upper end is included: "100" reads in the test
    // above.
    EXPECT_FALSE(read(ZMHumidityFormatter(0), QStringLiteral("120%")).ok);
    EXPECT_FALSE(read(ZMHumidityFormatter(0), QStringLiteral("-1")).ok);
    // A quadrant letter needs a number before it; alone it does not stand for 90.
    EXPECT_FALSE(read(ZMDirectionFormatter(), QStringLiteral("E")).ok);
    // Read whole: a word after the number ("7 m/s trailing" was 7 m/s), a lower-case "s" that
    // may be seconds ("10 s" was 10°) and two quadrant letters ("10° SW" was 10°) are refused.
    EXPECT_FALSE(read(ZMSpeedFormatter(0), QStringLiteral(" 7 m/s trailing")).ok);
    EXPECT_FALSE(read(ZMDirectionFormatter(), QStringLiteral("10 s")).ok);
    EXPECT_FALSE(read(ZMDirectionFormatter(), QStringLiteral("10° SW")).ok);
    EXPECT_FALSE(read(ZMSpeedFormatter(0), QStringLiteral("1,000 km/h")).ok); // no grouping in speeds
    // A number that can't be converted into the stored unit used to read as "no value" with
    // success, which cleared the field; it is a failure now.
    const Read unconvertible = read(ZMTemperatureFormatter(7), QStringLiteral("20"));
    EXPECT_FALSE(unconvertible.ok);
    EXPECT_FALSE(unconvertible.message.isEmpty());
    EXPECT_FALSE(read(ZMPressureFormatter(9), QStringLiteral("1013")).ok);
    EXPECT_TRUE(read(ZMTemperatureFormatter(7), QStringLiteral("20 C")).ok); // an explicit unit still reads
    // A huge heading is folded at once instead of subtracting 360 step by step.
    const Read huge = read(ZMDirectionFormatter(), QString(300, QLatin1Char('9')));
    // Three hundred nines are just under 1e300, still a finite double, so this reads while "1e300"
    // in exponent form is refused for the offset. The folded range includes 0 and excludes 360.
    ASSERT_TRUE(huge.ok);
    EXPECT_GE(huge.value.toDouble(), 0);
    EXPECT_LT(huge.value.toDouble(), 360);
}

// Every unit: a written text reads back to the value within the written precision, and the value
// read writes the same text again; also under a comma-decimal locale.
TEST(ZMUnitFormatterTest, WritingAndReadingRoundTripForEveryUnit)
{
    // All are in the stored unit. 12.345678 has more digits than are written, 0.005 sits at the
    // rounding edge, 1013.25 brings in the thousands separator for altitude and pressure, and 100
    // is the highest humidity that reads.
    const double values[] = {0, 1, 10, 12.345678, 99.99, 100, 1013.25, 0.005, 20.1, 3.3, 55.555};
    for (const QLocale &loc : {FormatterTestLocale::english(), FormatterTestLocale::german()}) {
        // Made anew for each language and destroyed at the end of the pass, before the next one is
        // set.
        FormatterTestLocale locale(loc);
        for (const Family &family : kFamilies) {
            for (qint64 unit = 0; unit < family.unitCount; ++unit) {
                const auto f = family.make(unit);
                for (double v : values) {
                    if (family.name == std::string("humidity") && v > 100)
                        continue; // not a humidity: refused on reading
                    const QString text = write(*f, v);
                    const Read r = read(*f, text);
                    ASSERT_TRUE(r.ok) << family.name << unit << " " << text.toStdString() << " " << r.message.toStdString();
                    // Two decimals of the display unit, which is at most 3.3 times finer (feet) or
                    // 68.9 times coarser (psi) than the stored unit.
                    const double tolerance = family.name == std::string("pressure") && unit == 3 ? 0.35
                                             : family.name == std::string("pressure") && unit == 2 ? 0.17
                                                                                                   : 0.006;
                    // The tolerance is half of the last written decimal, turned into the stored
                    // unit. For psi that is 0.005 × 68.9476 = 0.345, hence 0.35; for inHg 0.005 ×
                    // 33.8639 = 0.169, hence 0.17. The other units stay within 0.005 or so, hence
                    // 0.006. A unit written with fewer decimals needs a wider bound.
                    EXPECT_NEAR(r.value.toDouble(), v, tolerance) << family.name << unit << " " << text.toStdString();
                    // The value read has lost digits against v, yet must give the same text, so
                    // showing a field and reading it back unchanged does not make it drift.
                    EXPECT_EQ(write(*f, r.value), text) << family.name << unit << " " << loc.name().toStdString();
                }
            }
        }
        const ZMDirectionFormatter direction;
        const ZMDirectionOffsetFormatter offset;
        // These have at most two decimals and lie below 360, so neither rounding nor folding
        // changes them and the tolerance can be tight.
        for (double v : {0.0, 12.34, 359.99}) {
            for (const Formatter *f : {static_cast<const Formatter *>(&direction), static_cast<const Formatter *>(&offset)}) {
                const QString text = write(*f, v);
                const Read r = read(*f, text);
                ASSERT_TRUE(r.ok) << text.toStdString();
                EXPECT_NEAR(r.value.toDouble(), v, 1e-9) << text.toStdString();
            }
        }
    }
    FormatterTestLocale locale(FormatterTestLocale::german());
    EXPECT_EQ(write(ZMSpeedFormatter(1), 10), QStringLiteral("36,00 km/h"));
    EXPECT_EQ(write(ZMAltitudeFormatter(0), 1234.5), QStringLiteral("1.234,50 m"));
    ZMAltitudeFormatter importer(0);
    // The separator set here overrides the German comma for this one formatter, so "12.5" reads as
    // twelve and a half while the locale stays German.
    importer.setDecimalSeparator(QStringLiteral("."));
    const Read r = read(importer, QStringLiteral("12.5"));
    ASSERT_TRUE(r.ok);
    EXPECT_DOUBLE_EQ(r.value.toDouble(), 12.5);
}

// The static conversions treat an unknown unit differently: speed and altitude hand the number
// back unchanged (12.5 in unit 7 stays 12.5), temperature and pressure give no value. A caller
// can't detect a bad speed unit from the result. For overflow, 1.7e308 × 3.6 exceeds the largest
// double and gives no value, while 1e308 / 3.6 must still come out, so the division may not go
// through a larger intermediate.
TEST(ZMUnitFormatterTest, DecimalConversions)
{
    struct Case { ZMDecimal actual; ZMDecimal expected; };
    const Case cases[] = {
        {ZMSpeedFormatter::metricValueFromValue(36, 1), 10},
        {ZMSpeedFormatter::valueFromMetricValue(10, 1), 36},
        {ZMSpeedFormatter::metricValueFromValue(10, 2), 3.048},
        {ZMSpeedFormatter::metricValueFromValue(10, 3), 4.4704},
        {ZMSpeedFormatter::metricValueFromValue(1, 4), 0.514444444},
        {ZMSpeedFormatter::valueFromMetricValue(0.514444444, 4), 1},
        {ZMSpeedFormatter::metricValueFromValue(12.5, 7), 12.5},
        {ZMSpeedFormatter::metricValueFromValue(std::nullopt, 1), std::nullopt},
        {ZMAltitudeFormatter::metricValueFromValue(100, 1), 30.48},
        {ZMAltitudeFormatter::valueFromMetricValue(30.48, 1), 100},
        {ZMAltitudeFormatter::metricValueFromValue(5, 9), 5},
        {ZMTemperatureFormatter::celsiusValueFromValue(68, 2), 20},
        {ZMTemperatureFormatter::valueFromCelsiusValue(20, 2), 68},
        {ZMTemperatureFormatter::celsiusValueFromValue(273.15, 1), 0},
        {ZMTemperatureFormatter::valueFromCelsiusValue(20, 1), 293.15},
        {ZMTemperatureFormatter::celsiusValueFromValue(1, 3), std::nullopt},
        {ZMPressureFormatter::hectoPascalValueFromValue(1, 2), 33.863886666667},
        {ZMPressureFormatter::valueFromHectoPascalValue(68.9476, 3), 1},
        {ZMPressureFormatter::hectoPascalValueFromValue(1013, 1), 1013},
        {ZMPressureFormatter::hectoPascalValueFromValue(1013, 4), std::nullopt},
        {ZMSpeedFormatter::metricValueFromValue(1e308, 1), 1e308 / 3.6},
        {ZMSpeedFormatter::valueFromMetricValue(1.7e308, 1), std::nullopt}, // overflow
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Compares presence before either side is dereferenced; an ASSERT, because reading an
        // empty optional is undefined.
        ASSERT_EQ(cases[i].actual.has_value(), cases[i].expected.has_value()) << "case " << i;
        if (cases[i].expected) {
            EXPECT_DOUBLE_EQ(*cases[i].actual, *cases[i].expected) << "case " << i; // values typed as decimals stay exact
        }
    }
}

// A unit word alone, or a word that starts like one, is refused with a note and is never "no
// value": "ft", "max", "Müll" and "mehr" used to clear the altitude (Save to Files then removed
// GPSAltitude from the photo). The number before a unit is read whole in every formatter.
TEST(ZMUnitFormatterTest, WordsAloneAndCutNumbersAreRefusedWithANote)
{
    using Make = std::function<std::unique_ptr<Formatter>()>;
    // These build the formatter when called, so it is made in the loop below, after that row's
    // locale is set.
    const Make m = [] { return std::make_unique<ZMAltitudeFormatter>(0); };
    const Make c = [] { return std::make_unique<ZMTemperatureFormatter>(0); };
    const Make fahrenheit = [] { return std::make_unique<ZMTemperatureFormatter>(2); };
    const Make direction = [] { return std::make_unique<ZMDirectionFormatter>(); };
    const Make kmh = [] { return std::make_unique<ZMSpeedFormatter>(1); };
    const Make hpa = [] { return std::make_unique<ZMPressureFormatter>(0); };
    const Make percent = [] { return std::make_unique<ZMHumidityFormatter>(0); };
    const Make offset = [] { return std::make_unique<ZMDirectionOffsetFormatter>(); };
    // The rows refer to the Make objects above instead of copying them, so those must be declared
    // first and outlive the table.
    struct Case { const char *locale; const Make &make; const char *text; };
    // The number must fit the locale whole. "25,5 °C" in English may not be cut to 25, and
    // "432.123" in German is refused rather than taken as 432 or 432123, although grouping with a
    // decimal comma, as in "1.013,25 m", does read. "12am" ends in a unit letter and "12 m ft"
    // names two units; both are refused.
    const Case cases[] = {
        {"en_US", m, "ft"},        {"en_US", m, "max"},         {"de_DE", m, "Müll"},
        {"de_DE", m, "mehr"},      {"en_US", m, "m"},           {"en_US", m, "12am"},
        {"de_DE", m, "432.123"},   {"de_DE", m, "432.123 m"},   {"en_US", m, "12 m ft"},
        {"en_US", direction, "123,5"}, {"de_DE", direction, "123.5"}, {"en_US", direction, "N"},
        {"en_US", c, "25,5 °C"},   {"de_DE", c, "25.5 °C"},     {"en_US", fahrenheit, "-3,5"},
        {"en_US", c, "°C"},        {"en_US", kmh, "km/h"},      {"en_US", hpa, "hPa"},
        {"en_US", percent, "%"},   {"en_US", offset, "°"},      {"en_US", kmh, "fast"},
    };
    for (const Case &cs : cases) {
        FormatterTestLocale locale{QLocale(QString::fromLatin1(cs.locale))};
        // The temporary formatter lives until the end of this statement, which is enough because
        // Read holds its own value and message.
        const Read r = read(*cs.make(), QString::fromUtf8(cs.text));
        EXPECT_FALSE(r.ok) << cs.locale << " " << cs.text << " read as " << r.value.toDouble();
        // The value must stay invalid as well, so that no partly read number is left behind by a
        // refusal.
        EXPECT_FALSE(r.value.isValid()) << cs.text;
        // The note has to tell the user what to type. Its English wording is expected under the
        // German locale too.
        EXPECT_TRUE(r.message.contains(QStringLiteral("Type"))) << cs.text << ": " << r.message.toStdString();
    }
}
