// UDDF dive logs (XML).
#include "../FuzzTarget.h"

#include "tracks/ZMUDDFParser.h"

#include <QTimeZone>
#include <QUrl>

// Writes the input to a file, parses it with New York's time zone and, if that succeeds,
// reprocesses each supplemental log in UTC, checking no result.
ZM_FUZZ_TARGET(uddf)
{
    const QString path = zmfuzz::fileWith(zmfuzz::bytes(data, size), QStringLiteral("input.uddf"));
    ZMUDDFParser parser(QUrl::fromLocalFile(path), QTimeZone("America/New_York"));
    if (parser.parseFile()) {
        for (const QVariant &log : parser.supplementalLogPropertyArray())
            ZMUDDFParser::reprocess(log.toMap(), QTimeZone::utc());
    }
    return 0;
}
