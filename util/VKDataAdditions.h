#pragma once
// Byte-buffer helpers: zlib and gzip (de)compression, hexadecimal text, byte searches and text
// decoding.
//
// Failure is a null QByteArray / QString (isNull()); an empty input is returned unchanged.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringConverter>

#include <functional>

class QIODevice;

// The bytes compressed as a zlib stream (RFC 1950, default level). Empty input is returned as is;
// a null array when the compressor cannot be set up.
QByteArray vk_zlibDeflate(const QByteArray &data);
// The same for the rest of the device's bytes, read a piece at a time (so a large file needn't be
// held twice) and the pieces compressed on several threads at once. Null when reading fails, the
// compressor cannot be set up or `stop` (asked before each piece) says so; empty when the device
// has no more bytes. Any zlib reader reads the result; it costs a few bytes per piece more than
// vk_zlibDeflate's.
QByteArray vk_zlibDeflateDevice(QIODevice *device, const std::function<bool()> &stop = {},
                                qsizetype pieceSize = qsizetype(1) << 18);
// The same bytes, the pieces compressed on threads of the lowest priority, which take only the
// processors nothing else wants, until `hurry` (asked before each piece and while one is waited
// for) answers true: the pieces not yet begun then go to threads of normal priority as well.
QByteArray vk_zlibDeflateDeviceInBackground(QIODevice *device, const std::function<bool()> &stop,
                                            const std::function<bool()> &hurry, qsizetype pieceSize = qsizetype(1) << 18);
// The bytes of a zlib stream decompressed; a null array when the stream is damaged, truncated or
// not zlib at all. Empty input is returned as is.
QByteArray vk_zlibInflate(const QByteArray &data);
// As the zlib pair, with a gzip wrapper (RFC 1952). vk_gzipInflate accepts gzip and zlib streams.
QByteArray vk_gzipDeflate(const QByteArray &data);
QByteArray vk_gzipInflate(const QByteArray &data);
// Inflates the zlib stream that starts at `offset` of `data` into `buffer` (whose size is the
// room available; it is not grown). Returns the number of bytes written when the stream ended
// within the buffer, else -1 (damaged or truncated stream, buffer too small, bad offset).
qint64 vk_zlibInflateInto(const QByteArray &data, QByteArray &buffer, qsizetype offset);

// Upper-case hexadecimal text, two characters per byte ("" for no bytes).
QString vk_hexString(const QByteArray &data);

// Position of the first / last occurrence of `pattern` in `data`, or -1. An empty pattern or one
// longer than the data is not found.
qsizetype vk_rangeOfData(QByteArrayView data, QByteArrayView pattern);
qsizetype vk_rangeOfDataBackwardsSearch(QByteArrayView data, QByteArrayView pattern);

// The bytes decoded as text; a null QString when they are not valid in that encoding.
QString vk_stringValueWithEncoding(QByteArrayView data,
                                   QStringConverter::Encoding encoding = QStringConverter::Utf8);
