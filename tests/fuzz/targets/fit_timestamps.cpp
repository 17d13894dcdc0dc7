// FIT activity files: the track points' times read from the record headers, and the mending of a
// conversion against them.
#include "../FuzzTarget.h"

#include "tracks/ZMFITTimestamps.h"

ZM_FUZZ_TARGET(fit_timestamps)
{
    const QByteArray input = zmfuzz::bytes(data, size);
    bool complete = false;
    const QList<ZMFITTimestamps::Point> points = ZMFITTimestamps::readPoints(input, &complete);
    // Every point takes at least its one header byte.
    if (points.size() > input.size())
        zmfuzz::fail("more FIT points than bytes");
    const QString fit = zmfuzz::fileWith(input, QStringLiteral("input.fit"));
    const QString gpx = zmfuzz::fileWith("<gpx><trk><trkseg><trkpt lat=\"46\" lon=\"7\"><time>2021-09-08T01:46:53Z</time>"
                                         "</trkpt><trkpt lat=\"x\"/><trkpt lon=\"1\"><time>",
                                         QStringLiteral("output.gpx"));
    ZMFITTimestamps::reviseConvertedTimes(fit, gpx);
    return 0;
}
