/*
 * Checks that formatter getters hand back a cached instance chosen by thread, unit and default
 * locale, and that the same instance can be found again through a text key. Pointer identity is
 * the evidence for caching. Each key lookup comes after the matching getter has run in the same
 * thread. Further tests cover number formatters that keep the decimal point under a German locale,
 * and helpers that take a number which may be missing.
 */
#include "util/ZMFormatterFactory.h"

#include "util/ZMAltitudeFormatter.h"
#include "util/ZMCoordinatesFormatter.h"
#include "util/ZMDecimalNumberAdditions.h"
#include "util/ZMHumidityFormatter.h"
#include "util/ZMSecondsFormatter.h"
#include "util/ZMSpeedFormatter.h"

#include "tests/util/FormatterTestLocale.h"

#include <gtest/gtest.h>

#include <thread>

TEST(ZMFormatterFactoryTest, OneInstancePerThreadAndUnit)
{
    ZMSpeedFormatter *first = zm_speedFormatter(1);
    EXPECT_EQ(zm_speedFormatter(1), first);
    EXPECT_NE(zm_speedFormatter(3), first);
    EXPECT_EQ(first->speedUnit(), 1);

    // Both instances exist while the second is made, so different addresses prove separate
    // objects. After the join the pointer is only compared, not used, because its formatter
    // belongs to a thread that has ended.
    const Formatter *other = nullptr;
    std::thread thread([&] { other = zm_speedFormatter(1); });
    thread.join();
    EXPECT_NE(other, nullptr);
    EXPECT_NE(other, first);

    ZMCoordinatesFormatter *decimal = zm_latitudeFormatter(0);
    ZMCoordinatesFormatter *seconds = zm_latitudeFormatter(2);
    EXPECT_NE(decimal, seconds);
    // The key is the getter's name, an underscore and the unit, so 0 and 2 lead back to the two
    // instances fetched above.
    EXPECT_EQ(zm_threadFormatterForKey(QStringLiteral("zm_latitudeFormatter_0")), decimal);
    EXPECT_EQ(zm_threadFormatterForKey(QStringLiteral("zm_latitudeFormatter_2")), seconds);
    EXPECT_EQ(seconds->format(), 2u);
    EXPECT_EQ(seconds->formatterType(), 0u);
    EXPECT_EQ(zm_longitudeFormatter(1)->formatterType(), 1u);
    // The odd unit -5 falls back to format 0, yet the key below keeps -5 as it was passed.
    EXPECT_EQ(zm_latLonFormatter(-5)->format(), 0u);
    EXPECT_EQ(zm_threadFormatterForKey(QStringLiteral("zm_latLonFormatter_-5")), zm_latLonFormatter(-5));
}

TEST(ZMFormatterFactoryTest, UnitsOutsideTheTablesGetTheirOwnErrorWritingInstance)
{
    EXPECT_EQ(zm_speedFormatter(7)->stringForObjectValue(1.0), QStringLiteral("## ERROR ##"));
    EXPECT_EQ(zm_altitudeFormatter(9)->stringForObjectValue(1.0), QStringLiteral("## ERROR ##"));
    EXPECT_NE(zm_humidityFormatter(), nullptr);
    EXPECT_EQ(zm_threadFormatterForKey(QStringLiteral("zm_humidityFormatter")), (const Formatter *)zm_humidityFormatter());
    const Formatter *seconds = zm_secondsFormatter();
    EXPECT_EQ(zm_threadFormatterForKey(QStringLiteral("zm_secondsFormatter")), seconds);
    EXPECT_EQ(zm_secondsFormatter()->stringForObjectValue(725.4), QStringLiteral("12m 5s"));
}

TEST(ZMFormatterFactoryTest, PosixFormattersIgnoreTheUserLocale)
{
    FormatterTestLocale locale(FormatterTestLocale::german());
    struct Case { NumberFormatter f; double value; const char *expected; };
    // The double rows show at least seven decimals and an eighth where the value needs it; the
    // float rows show four, so 1234.56789 rounds to 1234.5679. Neither kind groups thousands.
    const Case cases[] = {
        {*usDoubleNumberFormatter(), 1.0 / 3, "0.33333333"}, {*usDoubleNumberFormatter(), 2, "2.0000000"},
        {createPosixDoubleNumberFormatter(), 12345678.125, "12345678.1250000"},
        {*usFloatNumberFormatter(), 1234.56789, "1234.5679"}, {createPosixFloatNumberFormatter(), -0.5, "-0.5000"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.f.stringFromNumber(c.value), QString::fromLatin1(c.expected));
    EXPECT_EQ(usDoubleNumberFormatter(), usDoubleNumberFormatter());
    QVariant value;
    ASSERT_TRUE(usDoubleNumberFormatter()->getObjectValue(&value, QStringLiteral("1234.5"), nullptr));
    EXPECT_DOUBLE_EQ(value.toDouble(), 1234.5);
    EXPECT_FALSE(usDoubleNumberFormatter()->getObjectValue(&value, QStringLiteral("1.234,5"), nullptr));

    EXPECT_EQ(vk_stringFromNumber(*usFloatNumberFormatter(), 1.5, QStringLiteral("x")), QStringLiteral("1.5000"));
    EXPECT_EQ(vk_stringFromNumber(*usFloatNumberFormatter(), std::nullopt, QStringLiteral("x")), QStringLiteral("x"));
    // Null and empty strings compare equal in Qt, so isNull() is needed to see that a null
    // fallback comes back as null.
    EXPECT_TRUE(vk_stringFromNumber(*usFloatNumberFormatter(), std::nullopt, QString()).isNull());
}

TEST(ZMFormatterFactoryTest, DecimalHelpers)
{
    struct Case { ZMDecimal actual; ZMDecimal expected; };
    // A missing number counts as 0 in the arithmetic helpers tried here, while the plain
    // conversion keeps it missing. Infinity turns into a missing value. For the speeds, 36 km/h *
    // 1000 / 3600 = 10 m/s.
    const Case cases[] = {
        {vk_multiplyByMinusOne(std::nullopt), 0},     {vk_multiplyByMinusOne(2.5), -2.5},
        {vk_decimalNumberWithNumber(std::nullopt), std::nullopt}, {vk_decimalNumberWithNumber(1.25), 1.25},
        {vk_metricSpeedFromKiloMetricSpeed(36), 10},  {vk_kiloMetricSpeedFromMetricSpeed(10), 36},
        {vk_kiloMetricSpeedFromMetricSpeed(std::nullopt), 0},
        {vk_metricSpeedFromKiloImperialSpeed(1), 0.44703999161720276},
        {vk_metricSpeedFromKnotSpeed(1), 0.5144444704055786},
        {vk_abs(-3.5), 3.5},  {vk_abs(3.5), 3.5},  {vk_abs(std::nullopt), 0},
        {vk_multiplyByMinusOne(std::numeric_limits<double>::infinity()), std::nullopt},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Stops the test on a mismatch, because the code below looks only at expected before it
        // dereferences both.
        ASSERT_EQ(cases[i].actual.has_value(), cases[i].expected.has_value()) << "case " << i;
        if (cases[i].expected) {
            EXPECT_DOUBLE_EQ(*cases[i].actual, *cases[i].expected) << "case " << i;
        }
    }
}

// A formatter asked for after the default locale changed reads that locale's numbers; the one
// handed out before stays valid. (It kept the first locale for the thread's life, so the
// inspector read "12,5" in English terms after a switch to German.)
TEST(ZMFormatterFactoryTest, AChangedLocaleGivesNewFormattersAndKeepsTheOldOnesValid)
{
    const Formatter *english = nullptr;
    {
        FormatterTestLocale locale(FormatterTestLocale::english());
        english = zm_altitudeFormatter(0);
    }
    FormatterTestLocale locale(FormatterTestLocale::german());
    const Formatter *german = zm_altitudeFormatter(0);
    ASSERT_NE(german, english);
    QVariant value;
    ASSERT_TRUE(german->getObjectValue(&value, QStringLiteral("12,5 m"), nullptr));
    EXPECT_DOUBLE_EQ(value.toDouble(), 12.5);
    // The old pointer is used while German is the default: it must still be alive and still write
    // a decimal point.
    EXPECT_EQ(english->stringForObjectValue(12.5), QStringLiteral("12.50 m"));
    EXPECT_EQ(zm_altitudeFormatter(0), german);
}
