// Every reader gets arbitrary text (digits, separators, unit symbols, letters, signs in random
// order): it must answer, never crash or hang, and a success must come with a finite number or no
// value.

#include "util/VKCoordinatesFormatter.h"
#include "util/ZMAltitudeFormatter.h"
#include "util/ZMDirectionFormatter.h"
#include "util/ZMDirectionOffsetFormatter.h"
#include "util/ZMHumidityFormatter.h"
#include "util/ZMPressureFormatter.h"
#include "util/ZMSecondsFormatter.h"
#include "util/ZMSpeedFormatter.h"
#include "util/ZMTemperatureFormatter.h"

#include "tests/util/FormatterTestLocale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

// Feeds one stream of random strings to a set of formatters, once under an English and once under
// a German default locale. In each pass the locale guard comes first, then the formatters are
// built, and every string goes through each of them. Failed expectations print the string and let
// the loop go on.
TEST(FormatterRobustnessTest, ArbitraryTextGetsAnAnswer)
{
    for (const QLocale &loc : {FormatterTestLocale::english(), FormatterTestLocale::german()}) {
        // Must precede the formatters, which take up the default locale on creation.
        FormatterTestLocale locale(loc);
        std::vector<std::unique_ptr<Formatter>> formatters;
        formatters.push_back(std::make_unique<VKCoordinatesFormatter>(0, 0));
        formatters.push_back(std::make_unique<VKCoordinatesFormatter>(1, 2));
        formatters.push_back(std::make_unique<ZMSpeedFormatter>(1));
        formatters.push_back(std::make_unique<ZMAltitudeFormatter>(1));
        formatters.push_back(std::make_unique<ZMTemperatureFormatter>(2));
        formatters.push_back(std::make_unique<ZMPressureFormatter>(2));
        formatters.push_back(std::make_unique<ZMHumidityFormatter>(0));
        formatters.push_back(std::make_unique<ZMDirectionFormatter>());
        formatters.push_back(std::make_unique<ZMDirectionOffsetFormatter>());
        formatters.push_back(std::make_unique<ZMSecondsFormatter>());

        const QString alphabet = QString::fromUtf8("0123456789.,-+ °'’\"”:NSEWnsewmkhfticKCF%/\n\u2212\u00A0");
        // The fixed seed, set anew in each pass, gives both locales the same texts and makes a
        // failure repeatable.
        std::mt19937 random(1234);
        for (int round = 0; round < 3000; ++round) {
            QString text;
            // Lengths run from 0 to 23, so empty text is tried too.
            const int length = int(random() % 24);
            for (int i = 0; i < length; ++i)
                text += alphabet.at(qsizetype(random() % alphabet.size()));
            for (const auto &formatter : formatters) {
                // Fresh for each formatter, so a message left by one cannot satisfy the check on
                // the next.
                QVariant value;
                QString message;
                if (formatter->getObjectValue(&value, text, &message)) {
                    if (value.isValid()) {
                        // A value that QVariant cannot convert gives 0 here and so counts as
                        // finite.
                        EXPECT_TRUE(std::isfinite(value.toDouble())) << text.toStdString();
                    }
                } else {
                    EXPECT_FALSE(message.isEmpty()) << text.toStdString();
                }
            }
        }
    }
}
