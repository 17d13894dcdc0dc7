// GPX files (and the streaming XML reader under them), read on one thread and in small pieces on
// several: both must give the same, and so must the points taken by the import.
#include "../FuzzTarget.h"

#include "model/TrackSegment.h"
#include "tracks/ZMGPXParser.h"

#include <QDataStream>
#include <QIODevice>
#include <QUrl>

namespace {

// The tracks for the import with their decoded points as point dictionaries, which can be
// written to a stream.
QVariantList streamable(QVariantList tracks)
{
    for (QVariant &track : tracks) {
        QVariantMap map = track.toMap();
        QVariantList segments = map.value(QStringLiteral("segments")).toList();
        for (QVariant &segment : segments) {
            QVariantMap s = segment.toMap();
            const auto decoded = s.find(TrackSegment::decodedPointsKey());
            if (decoded != s.end())
                *decoded = decoded->value<ZMTrackPoints>().toList();
            segment = s;
        }
        map.insert(QStringLiteral("segments"), segments);
        track = map;
    }
    return tracks;
}

QByteArray everything(const ZMGPXParser &parser, bool ok)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << ok << parser.parseError().description() << parser.isGPXDocument() << parser.trackPointCount()
           << parser.trackProperties() << parser.waypointProperties() << streamable(parser.trackPropertiesForStore());
    return bytes;
}

} // namespace

ZM_FUZZ_TARGET(gpx)
{
    const QString path = zmfuzz::fileWith(zmfuzz::bytes(data, size), QStringLiteral("input.gpx"));
    ZMGPXParser parser(QUrl::fromLocalFile(path));
    parser.setPieceSize(0);
    const bool ok = parser.parseGPXFile();
    if (!ok && parser.parseError().isNull())
        zmfuzz::fail("a failed GPX parse gave no reason");
    ZMGPXParser pieces(QUrl::fromLocalFile(path));
    pieces.setPieceSize(64);
    const bool piecesOk = pieces.parseGPXFile();
    if (everything(pieces, piecesOk) != everything(parser, ok))
        zmfuzz::fail("a GPX file read in pieces gave another result");
    // The import takes the stored form, the points given up as it is written: the same again.
    QByteArray stored, taken;
    QDataStream storedStream(&stored, QIODevice::WriteOnly), takenStream(&taken, QIODevice::WriteOnly);
    storedStream << streamable(parser.trackPropertiesForStore());
    takenStream << streamable(pieces.takeTrackPropertiesForStore());
    if (taken != stored || !pieces.trackProperties().isEmpty())
        zmfuzz::fail("the stored form taken is not the one built");
    return 0;
}
