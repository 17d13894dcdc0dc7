#include "util/VKDataAdditions.h"

#include <QIODevice>
#include <QStringDecoder>

#include <algorithm>
#include <climits>
#include <string_view>
#include <zlib.h>

namespace {

constexpr qsizetype kDeflateStep = 16384;
constexpr size_t kMaxChunk = UINT_MAX; // zlib counts in uInt

// Hands zlib the next piece of input when it has used up the current one.
void feedInput(z_stream &stream, const QByteArray &data, size_t &consumed)
{
    if (stream.avail_in == 0 && consumed < size_t(data.size())) {
        const size_t chunk = std::min(size_t(data.size()) - consumed, kMaxChunk);
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()) + consumed);
        stream.avail_in = uInt(chunk);
        consumed += chunk;
    }
}

// Compresses the bytes `read` gives: it fills the buffer it is handed with the next piece and
// returns its length, 0 at the end, or -1 when reading failed (a null result then). zlib's output
// doesn't depend on how the input is cut into pieces. `expected` (the input's size, when known)
// sizes the output buffer.
template<typename Read>
QByteArray deflateFrom(Read read, qint64 expected, int windowBits)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    QByteArray out;
    out.resize(std::max<qsizetype>(kDeflateStep, qsizetype(deflateBound(&stream, uLong(std::min<size_t>(size_t(expected), kMaxChunk))))));
    size_t produced = 0;
    bool atEnd = false;
    int result = Z_OK;
    while (result != Z_STREAM_END) {
        if (produced == size_t(out.size()))
            out.resize(out.size() + std::max(kDeflateStep, out.size() / 2));
        if (stream.avail_in == 0 && !atEnd) {
            const qint64 n = read(stream);
            if (n < 0) {
                deflateEnd(&stream);
                return {};
            }
            atEnd = n == 0;
        }
        stream.next_out = reinterpret_cast<Bytef *>(out.data()) + produced;
        const size_t room = std::min(size_t(out.size()) - produced, kMaxChunk);
        stream.avail_out = uInt(room);
        result = deflate(&stream, atEnd ? Z_FINISH : Z_NO_FLUSH);
        produced += room - stream.avail_out;
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
            deflateEnd(&stream);
            return {};
        }
    }
    deflateEnd(&stream);
    out.truncate(qsizetype(produced));
    out.squeeze(); // the buffer was sized for incompressible input
    return out;
}

QByteArray deflateWith(const QByteArray &data, int windowBits)
{
    if (data.isEmpty())
        return data;
    size_t consumed = 0;
    return deflateFrom(
        [&](z_stream &stream) -> qint64 {
            feedInput(stream, data, consumed);
            return qint64(stream.avail_in);
        },
        data.size(), windowBits);
}

QByteArray inflateWith(const QByteArray &data, int windowBits)
{
    if (data.isEmpty())
        return data;
    z_stream stream{};
    if (inflateInit2(&stream, windowBits) != Z_OK)
        return {};
    QByteArray out;
    out.resize(std::max<qsizetype>(data.size() + data.size() / 2, 1024));
    size_t consumed = 0;
    size_t produced = 0;
    for (;;) {
        if (produced == size_t(out.size()))
            out.resize(out.size() + std::max(data.size() / 2, out.size() / 2)); // geometric growth
        feedInput(stream, data, consumed);
        stream.next_out = reinterpret_cast<Bytef *>(out.data()) + produced;
        const size_t room = std::min(size_t(out.size()) - produced, kMaxChunk);
        stream.avail_out = uInt(room);
        const int result = inflate(&stream, Z_NO_FLUSH);
        produced += room - stream.avail_out;
        if (result == Z_STREAM_END)
            break;
        if (result == Z_OK || (result == Z_BUF_ERROR && stream.avail_out == 0))
            continue; // progress made, or more room needed
        // Damaged data, or the input ended before the stream did.
        inflateEnd(&stream);
        return {};
    }
    inflateEnd(&stream);
    out.truncate(qsizetype(produced));
    return out;
}

} // namespace

QByteArray vk_zlibDeflate(const QByteArray &data)
{
    return deflateWith(data, MAX_WBITS);
}

QByteArray vk_zlibDeflateDevice(QIODevice *device, const std::function<bool()> &stop)
{
    if (!device || !device->isReadable())
        return {};
    const qint64 size = device->isSequential() ? 0 : std::max<qint64>(0, device->size() - device->pos());
    QByteArray piece(qsizetype(1) << 20, Qt::Uninitialized);
    bool any = false;
    QByteArray out = deflateFrom(
        [&](z_stream &stream) -> qint64 {
            if (stop && stop())
                return -1;
            const qint64 n = device->read(piece.data(), piece.size());
            if (n > 0) {
                any = true;
                stream.next_in = reinterpret_cast<Bytef *>(piece.data());
                stream.avail_in = uInt(n);
            }
            return n;
        },
        size / 8, MAX_WBITS);
    if (!out.isNull() && !any)
        return QByteArray(""); // no bytes: returned as they are, as vk_zlibDeflate does
    return out;
}

QByteArray vk_zlibInflate(const QByteArray &data)
{
    return inflateWith(data, MAX_WBITS);
}

QByteArray vk_gzipDeflate(const QByteArray &data)
{
    return deflateWith(data, MAX_WBITS + 16);
}

QByteArray vk_gzipInflate(const QByteArray &data)
{
    return inflateWith(data, MAX_WBITS + 32); // gzip or zlib header, detected
}

qint64 vk_zlibInflateInto(const QByteArray &data, QByteArray &buffer, qsizetype offset)
{
    if (offset < 0 || offset >= data.size() || buffer.isEmpty())
        return -1;
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return -1;
    const size_t inLength = std::min(size_t(data.size() - offset), kMaxChunk);
    const size_t outLength = std::min(size_t(buffer.size()), kMaxChunk);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()) + offset);
    stream.avail_in = uInt(inLength);
    stream.next_out = reinterpret_cast<Bytef *>(buffer.data());
    stream.avail_out = uInt(outLength);
    const int result = inflate(&stream, Z_FINISH);
    const qint64 written = qint64(outLength - stream.avail_out);
    inflateEnd(&stream);
    return result == Z_STREAM_END ? written : -1;
}

QString vk_hexString(const QByteArray &data)
{
    return QString::fromLatin1(data.toHex().toUpper());
}

qsizetype vk_rangeOfData(QByteArrayView data, QByteArrayView pattern)
{
    if (pattern.isEmpty() || pattern.size() > data.size())
        return -1;
    const std::string_view haystack(data.data(), size_t(data.size()));
    const size_t at = haystack.find(std::string_view(pattern.data(), size_t(pattern.size())));
    return at == std::string_view::npos ? -1 : qsizetype(at);
}

qsizetype vk_rangeOfDataBackwardsSearch(QByteArrayView data, QByteArrayView pattern)
{
    if (pattern.isEmpty() || pattern.size() > data.size())
        return -1;
    // (QByteArrayView::lastIndexOf of Qt 6.4 can answer one past the end for a one-byte pattern.)
    const std::string_view haystack(data.data(), size_t(data.size()));
    const size_t at = haystack.rfind(std::string_view(pattern.data(), size_t(pattern.size())));
    return at == std::string_view::npos ? -1 : qsizetype(at);
}

QString vk_stringValueWithEncoding(QByteArrayView data, QStringConverter::Encoding encoding)
{
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(data);
    if (decoder.hasError())
        return {};
    if (text.isNull())
        text = QLatin1String(""); // empty but valid
    return text;
}
