#include "util/NumberFormatter.h"
#include "util/ZMDecimalNumberAdditions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

namespace {

// The decimal value of a double is the one its shortest text names, whichever way that text is
// written (plain or with an exponent).
long double viaShortestText(double value)
{
    return std::strtold(NumberFormatter::shortestDecimalText(value).toLatin1().constData(), nullptr);
}

TEST(ZMDecimalNumberAdditions, DecimalValueIsTheValueOfTheShortestText)
{
    const double cases[] = {0.1, -0.1, 179.95, -48.5, 47.3769, 8.5417, 1e-7, 123456789.125, 1e300, -1e-300,
                            std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max(), 1.0 / 3.0,
                            // around the largest power of ten read without rounding (10^27)
                            1e27, 9.999999999999999e26, 1.2345678901234567e43, 1e28, 1.5e-27, 1.2345e-24,
                            1.2345e-23, -7.123456789012345e-20, 5e-324, 2.2250738585072014e-308};
    for (double value : cases)
        EXPECT_EQ(zm_decimalValue(value), viaShortestText(value)) << value;

    std::mt19937_64 random(20261214);
    std::uniform_real_distribution<double> degrees(-180.0, 180.0);
    std::uniform_int_distribution<int> exponent(-30, 30);
    for (int i = 0; i < 20000; ++i) {
        const double value = std::ldexp(degrees(random), exponent(random));
        ASSERT_EQ(zm_decimalValue(value), viaShortestText(value)) << value;
    }
    // Values as people write them (up to 15 digits, at every scale), which are read without text.
    std::uniform_int_distribution<int> digitCount(1, 15);
    std::uniform_int_distribution<int> point(-14, 16);
    for (int i = 0; i < 50000; ++i) {
        std::uniform_int_distribution<std::int64_t> digits(1, static_cast<std::int64_t>(std::pow(10.0, digitCount(random))) - 1);
        const double value = std::strtod((std::to_string(digits(random)) + "e" + std::to_string(point(random))).c_str(), nullptr)
            * (i % 2 ? -1 : 1);
        ASSERT_EQ(zm_decimalValue(value), viaShortestText(value)) << value;
    }
    for (double value : {1e-12, 9.99999999999999e14, 1e15, 999999999999999.0, 0.30000000000000004, 46.000001, 1e14, 1e-11,
                         1e-8, 9.99e-9, 1.5e-8, 1.23456789012345e-8, 0.1 + 0.2, 123456789012345.6})
        EXPECT_EQ(zm_decimalValue(value), viaShortestText(value)) << value;
    EXPECT_EQ(zm_decimalValue(0.1), 0.1L); // not the binary 0.1000000000000000055...
    EXPECT_TRUE(std::isnan(double(zm_decimalValue(std::nan("")))));
    EXPECT_EQ(zm_decimalValue(0.0), 0.0L);
}

} // namespace
