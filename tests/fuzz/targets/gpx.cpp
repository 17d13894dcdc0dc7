// GPX files (and the streaming XML reader under them).
#include "../FuzzTarget.h"

#include "tracks/ZMGPXParser.h"

#include <QUrl>

ZM_FUZZ_TARGET(gpx)
{
    const QString path = zmfuzz::fileWith(zmfuzz::bytes(data, size), QStringLiteral("input.gpx"));
    ZMGPXParser parser(QUrl::fromLocalFile(path));
    if (parser.parseGPXFile()) {
        parser.trackProperties();
        parser.waypointProperties();
    } else if (parser.parseError().isNull()) {
        zmfuzz::fail("a failed GPX parse gave no reason");
    }
    return 0;
}
