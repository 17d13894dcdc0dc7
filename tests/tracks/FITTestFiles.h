#pragma once
// Small FIT activity files made by the tests: a file_id message, then record messages (global 20)
// with positions, each either with its full timestamp (field 253) or with a compressed timestamp
// header that carries only the five low bits of its time.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QtEndian>

#include <cmath>

namespace fittest {

// Seconds between the Unix epoch and the FIT epoch (1989-12-31 00:00 UTC).
constexpr qint64 FITEpoch = 631065600;

struct Record
{
    qint64 time;             // FIT seconds
    double latitude, longitude;
    bool compressed = false; // the time goes into the header's five bits
};

inline quint16 crc(const QByteArray &bytes)
{
    static const quint16 table[16] = {0x0000, 0xCC01, 0xD801, 0x1400, 0xF001, 0x3C00, 0x2800, 0xE401,
                                      0xA001, 0x6C00, 0x7800, 0xB401, 0x5000, 0x9C01, 0x8801, 0x4400};
    quint16 c = 0;
    for (const char ch : bytes) {
        const quint8 b = quint8(ch);
        quint16 t = table[c & 0xF];
        c = (c >> 4) & 0x0FFF;
        c = c ^ t ^ table[b & 0xF];
        t = table[c & 0xF];
        c = (c >> 4) & 0x0FFF;
        c = c ^ t ^ table[(b >> 4) & 0xF];
    }
    return c;
}

template <class T> void append(QByteArray &bytes, T value)
{
    const T little = qToLittleEndian(value);
    bytes.append(reinterpret_cast<const char *>(&little), sizeof(T));
}

inline qint32 semicircles(double degrees)
{
    return qint32(std::llround(degrees * 2147483648.0 / 180.0));
}

// A FIT file holding `records` in order (local types: 0 file_id, 1 records with timestamps, 2
// records without, for the compressed headers).
inline QByteArray makeFIT(const QList<Record> &records)
{
    QByteArray data;
    // file_id: type (enum), manufacturer (uint16), time_created (uint32).
    data.append("\x40\x00\x00", 3);
    append<quint16>(data, 0);
    data.append("\x03\x00\x01\x00\x01\x02\x84\x04\x04\x86", 10);
    data.append("\x00\x04", 2);
    append<quint16>(data, 1);
    append<quint32>(data, quint32(records.isEmpty() ? 0 : records.first().time));
    // record with timestamp, latitude, longitude; and without the timestamp.
    data.append("\x41\x00\x00", 3);
    append<quint16>(data, 20);
    data.append("\x03\xFD\x04\x86\x00\x04\x85\x01\x04\x85", 10);
    data.append("\x42\x00\x00", 3);
    append<quint16>(data, 20);
    data.append("\x02\x00\x04\x85\x01\x04\x85", 7);
    for (const Record &r : records) {
        if (r.compressed) {
            data.append(char(0x80 | (2 << 5) | (r.time & 0x1F)));
        } else {
            data.append(char(0x01));
            append<quint32>(data, quint32(r.time));
        }
        append<qint32>(data, semicircles(r.latitude));
        append<qint32>(data, semicircles(r.longitude));
    }
    QByteArray file;
    file.append(char(14));
    file.append(char(0x10));
    append<quint16>(file, 2093);
    append<quint32>(file, quint32(data.size()));
    file.append(".FIT", 4);
    append<quint16>(file, crc(file));
    file.append(data);
    append<quint16>(file, crc(file));
    return file;
}

inline QDateTime utcOf(qint64 fitSeconds)
{
    return QDateTime::fromSecsSinceEpoch(fitSeconds + FITEpoch, Qt::UTC);
}

} // namespace fittest
