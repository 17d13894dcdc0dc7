// Coordinates as text: pasted coordinates (one or many), and the coordinate fields.
#include "../FuzzTarget.h"

#include "model/ZMCoordinatesPasteboard.h"
#include "util/VKCoordinatesFormatter.h"

#include <cmath>

ZM_FUZZ_TARGET(coordinates)
{
    const QString text = QString::fromUtf8(zmfuzz::bytes(data, size));
    // Both results are dropped: these two calls look just for crashes and sanitizer reports.
    ZMCoordinatesPasteboard::coordinatesFromString(text);
    ZMCoordinatesPasteboard::coordinatesArrayFromString(text);
    // Two types by four formats puts the same text through eight formatters.
    for (unsigned type = 0; type < 2; ++type) {
        for (unsigned format = 0; format < 4; ++format) {
            VKCoordinatesFormatter formatter(type, format);
            QVariant value;
            QString message;
            if (formatter.getObjectValue(&value, text, &message)) {
                // An accepted text may leave the value invalid, and that passes; a valid one must
                // not convert to infinity or NaN.
                if (value.isValid() && !std::isfinite(value.toDouble()))
                    zmfuzz::fail("a coordinate read as a number that is not finite");
            } else if (message.isEmpty()) {
                zmfuzz::fail("a refused coordinate gave no reason");
            }
        }
    }
    return 0;
}
