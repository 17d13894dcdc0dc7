// Kestrel weather-meter logs (CSV).
#include "../FuzzTarget.h"

#include "tracks/ZMKestrelParser.h"

#include <QTimeZone>
#include <QUrl>

// Parses the input with Berlin as the time zone and, if that succeeds, builds the log's property
// array and reprocesses its properties for UTC in the parser's date format.
ZM_FUZZ_TARGET(kestrel)
{
    const QString path = zmfuzz::fileWith(zmfuzz::bytes(data, size), QStringLiteral("input.csv"));
    ZMKestrelParser parser(QUrl::fromLocalFile(path), QTimeZone("Europe/Berlin"));
    if (parser.parseFile()) {
        parser.supplementalLogPropertyArray();
        ZMKestrelParser::reprocess(parser.supplementalLogProperties(), QTimeZone::utc(), parser.dateFormat());
    }
    return 0;
}
