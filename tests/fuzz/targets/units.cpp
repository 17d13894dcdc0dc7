// Quantities with units as text: speed, altitude, temperature, pressure, humidity, directions,
// seconds.
#include "../FuzzTarget.h"

#include "util/ZMAltitudeFormatter.h"
#include "util/ZMDirectionFormatter.h"
#include "util/ZMDirectionOffsetFormatter.h"
#include "util/ZMHumidityFormatter.h"
#include "util/ZMPressureFormatter.h"
#include "util/ZMSecondsFormatter.h"
#include "util/ZMSpeedFormatter.h"
#include "util/ZMTemperatureFormatter.h"

#include <cmath>
#include <memory>
#include <vector>

// Reads one input text with a fixed set of formatters, built on the first run and kept for later
// ones. A formatter that accepts the text must not give a number that isn't finite, and one that
// refuses it must say why. The partial-text check runs too, its answer unused.
ZM_FUZZ_TARGET(units)
{
    static const std::vector<std::shared_ptr<Formatter>> formatters = [] {
        std::vector<std::shared_ptr<Formatter>> list;
        // Speed gets units 0 to 3. The remainders keep the others in smaller ranges, so unit 3
        // gives altitude 1, and temperature and pressure 0 again.
        for (qint64 unit = 0; unit < 4; ++unit) {
            list.push_back(std::make_shared<ZMSpeedFormatter>(unit));
            list.push_back(std::make_shared<ZMAltitudeFormatter>(unit % 2));
            list.push_back(std::make_shared<ZMTemperatureFormatter>(unit % 3));
            list.push_back(std::make_shared<ZMPressureFormatter>(unit % 3));
        }
        list.push_back(std::make_shared<ZMHumidityFormatter>(0));
        list.push_back(std::make_shared<ZMDirectionFormatter>());
        list.push_back(std::make_shared<ZMDirectionOffsetFormatter>());
        list.push_back(std::make_shared<ZMSecondsFormatter>());
        return list;
    }();
    const QString text = QString::fromUtf8(zmfuzz::bytes(data, size));
    for (const auto &formatter : formatters) {
        QVariant value;
        QString message;
        if (formatter->getObjectValue(&value, text, &message)) {
            // An accepted text may leave the value invalid, which passes.
            if (value.isValid() && !std::isfinite(value.toDouble()))
                zmfuzz::fail("a quantity read as a number that is not finite");
        } else if (message.isEmpty()) {
            zmfuzz::fail("a refused quantity gave no reason");
        }
        formatter->isPartialStringValid(text, &message);
    }
    return 0;
}
