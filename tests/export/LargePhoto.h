#pragma once
// A large JPEG made of a small one, for the in-place write's tests and benchmark.

#include <QByteArray>
#include <QRandomGenerator>

// A JPEG of about `bytes` bytes: the sample with application segments (APP15) of random bytes after
// its own, the way large photos carry big maker notes and previews. ExifTool keeps such segments
// as they are.
inline QByteArray largePhoto(const QByteArray &sample, qint64 bytes)
{
    qsizetype at = 2; // past the start of image, then past the leading application segments
    while (at + 4 <= sample.size() && uchar(sample.at(at)) == 0xFF && (uchar(sample.at(at + 1)) & 0xF0) == 0xE0)
        at += 2 + ((uchar(sample.at(at + 2)) << 8) | uchar(sample.at(at + 3)));
    QByteArray segment(65535 + 2, Qt::Uninitialized);
    segment[0] = char(0xFF);
    segment[1] = char(0xEF);
    segment[2] = char(0xFF);
    segment[3] = char(0xFF);
    QRandomGenerator random(7);
    random.fillRange(reinterpret_cast<quint32 *>(segment.data() + 4), (segment.size() - 4) / 4);
    QByteArray photo = sample.left(at);
    photo.reserve(bytes + sample.size());
    while (photo.size() + segment.size() < bytes)
        photo += segment;
    return photo + sample.mid(at);
}
