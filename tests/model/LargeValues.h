#pragma once
// Large values for the project tests: a long segment's points and the bytes of a kept copy.

#include <QByteArray>
#include <QDateTime>
#include <QRandomGenerator>
#include <QVariantList>
#include <QVariantMap>

namespace largevalues {

// A long segment's points, one a second from `start` (stored in well over the size the store
// writes straight from memory).
inline QVariantList longSegmentPoints(int count, double shift, const QDateTime &start)
{
    QVariantList points;
    points.reserve(count);
    for (int i = 0; i < count; ++i)
        points << QVariantMap{{"latitude", 46.0 + i * 1e-5 + shift}, {"longitude", 7.0 - i * 1e-5}, {"altitude", 400.0 + i % 97},
                              {"timestamp", start.addSecs(i)}};
    return points;
}

// Bytes that don't compress, as a kept copy of a file is.
inline QByteArray copyBytes(int size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

} // namespace largevalues
