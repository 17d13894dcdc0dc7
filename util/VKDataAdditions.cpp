#include "util/VKDataAdditions.h"

#include "platform/Memory.h"
#include "util/DeflateBlocks.h"
#include "util/VKByteSum.h"

#include <QIODevice>
#include <QStringDecoder>
#include <QThread>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>
#include <libdeflate.h>
#include <zlib.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr qsizetype kDeflateStep = 16384;
constexpr size_t kMaxChunk = UINT_MAX; // zlib counts in uInt
constexpr qsizetype kPieceSize = qsizetype(1) << 18; // vk_zlibDeflateDevice's default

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

// One piece of a zlib stream compressed on its own: raw deflate, ended on a byte boundary by an
// empty stored block (as a sync flush ends it), the last piece by the stream's final block.
// Pieces joined in order, between a zlib header and the Adler-32 of the whole (combined from
// theirs), make an ordinary zlib stream.
struct DeflatedPiece
{
    QByteArray data; // null when the compressor failed
    uLong adler = 0;
    qsizetype length = 0;
};

// Compresses pieces one after the other with one compressor (libdeflate's, which writes the same
// deflate format several times faster than zlib at zlib's default compression of text).
class PieceDeflater
{
public:
    PieceDeflater() = default;
    PieceDeflater(const PieceDeflater &) = delete;
    PieceDeflater &operator=(const PieceDeflater &) = delete;
    ~PieceDeflater()
    {
        if (m_compressor)
            libdeflate_free_compressor(m_compressor);
    }

    DeflatedPiece deflate(const QByteArray &input, bool last)
    {
        DeflatedPiece piece;
        piece.length = input.size();
        piece.adler = libdeflate_adler32(1, input.constData(), size_t(input.size()));
        if (!m_compressor)
            m_compressor = libdeflate_alloc_compressor(kPieceLevel);
        if (!m_compressor)
            return piece;
        const size_t bound = libdeflate_deflate_compress_bound(m_compressor, size_t(input.size()));
        if (size_t(m_out.size()) < bound)
            m_out.resize(qsizetype(bound));
        auto *out = reinterpret_cast<Bytef *>(m_out.data());
        const size_t produced = libdeflate_deflate_compress(m_compressor, input.constData(), size_t(input.size()), out, bound);
        if (produced == 0)
            return piece;
        // Only its bytes wait to be joined (the buffer was sized for incompressible input).
        if (last) {
            piece.data = QByteArray(m_out.constData(), qsizetype(produced));
            return piece;
        }
        const int unused = deflateOpenFinalBlock(out, produced);
        if (unused < 0)
            return piece;
        // An empty stored block: its three header bits in the unused ones or a byte of its own,
        // then its lengths on the next byte boundary.
        QByteArray data;
        data.reserve(qsizetype(produced) + 5);
        data.append(m_out.constData(), qsizetype(produced));
        if (unused < 3)
            data.append('\0');
        data.append("\0\0\xff\xff", 4);
        piece.data = std::move(data);
        return piece;
    }

private:
    // libdeflate's fastest level compresses text about as well as zlib's default.
    static constexpr int kPieceLevel = 1;
    libdeflate_compressor *m_compressor = nullptr;
    QByteArray m_out;
};

// Threads that compress the pieces handed to them, each with its own compressor, for one stream.
// Without any thread (none could be started) the pieces are compressed as they are handed in. The
// pieces' buffers come back for the pieces read next (fresh memory costs a page fault a page).
class DeflatePool
{
public:
    // `background`: the threads run at the lowest priority, on processors nothing else wants,
    // until hurry() adds threads of normal priority.
    DeflatePool(int threads, bool background)
        : m_size(threads)
    {
        startThreads(background);
    }
    // Adds threads of normal priority that take the pieces not yet begun (once): the threads of
    // the lowest priority take no more (a piece one of them began is finished there).
    void hurry()
    {
        if (m_hurrying)
            return;
        m_hurrying = true;
        if (startThreads(false) == 0)
            return; // the slow threads go on alone
        {
            std::lock_guard lock(m_lock);
            m_hurried = true;
        }
        m_wake.notify_all();
    }
    ~DeflatePool()
    {
        {
            std::lock_guard lock(m_lock);
            m_stopping = true;
        }
        m_wake.notify_all();
        for (std::thread &thread : m_threads)
            thread.join();
    }
    std::future<DeflatedPiece> add(QByteArray input, bool last)
    {
        Job job{std::move(input), last, {}};
        std::future<DeflatedPiece> result = job.result.get_future();
        if (m_threads.empty()) {
            job.result.set_value(m_inline.deflate(job.input, job.last));
            giveBack(std::move(job.input));
            return result;
        }
        {
            std::lock_guard lock(m_lock);
            m_jobs.push_back(std::move(job));
        }
        m_wake.notify_one();
        return result;
    }
    // A buffer of a piece compressed (null when there is none).
    QByteArray takeBuffer()
    {
        std::lock_guard lock(m_lock);
        if (m_buffers.empty())
            return {};
        QByteArray buffer = std::move(m_buffers.back());
        m_buffers.pop_back();
        return buffer;
    }

private:
    struct Job
    {
        QByteArray input;
        bool last;
        std::promise<DeflatedPiece> result;
    };
    // The number of threads started.
    int startThreads(bool background)
    {
        int started = 0;
        for (int i = 0; i < m_size; ++i, ++started) {
            try {
                m_threads.emplace_back([this, background] {
                    if (background)
                        lowerThisThreadsPriority();
                    work(background);
                });
            } catch (const std::system_error &) {
                break;
            }
        }
        return started;
    }
    static void lowerThisThreadsPriority()
    {
        // SCHED_IDLE where it is allowed, else the lowest nice value of the thread alone.
        sched_param none{};
        if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &none) != 0)
            setpriority(PRIO_PROCESS, id_t(gettid()), 19);
    }
    void work(bool background)
    {
        PieceDeflater deflater;
        for (;;) {
            Job job;
            {
                std::unique_lock lock(m_lock);
                // Hurried, a thread of the lowest priority leaves the pieces to the others: it
                // might not be given a processor for a long time.
                const auto done = [&] { return background && m_hurried; };
                m_wake.wait(lock, [&] { return m_stopping || done() || !m_jobs.empty(); });
                if (m_jobs.empty() || done())
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job.result.set_value(deflater.deflate(job.input, job.last));
            giveBack(std::move(job.input));
        }
    }
    void giveBack(QByteArray buffer)
    {
        if (buffer.isDetached() && !buffer.isNull()) {
            std::lock_guard lock(m_lock);
            if (m_buffers.size() <= size_t(m_size) + 2) // at most one piece per thread of a kind in flight
                m_buffers.push_back(std::move(buffer));
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    std::vector<QByteArray> m_buffers;
    bool m_stopping = false;
    const int m_size;
    bool m_hurrying = false; // hurry() was called
    bool m_hurried = false;  // threads of normal priority take the pieces (under m_lock)
    std::vector<std::thread> m_threads; // written by the one who hands in the pieces only
    PieceDeflater m_inline;
};

// A zlib stream of the pieces `read` gives (it fills the array it is handed and returns its length,
// 0 at the end, -1 when reading failed or was stopped: a null result then), compressed on several
// threads at once, at most one piece per thread in flight. The stream doesn't depend on the number
// of threads, only on where the pieces are cut.
// `expected` (the input's size, when known) sizes the result. With `hurry`, the pieces are
// compressed at the lowest priority until it answers true (asked before each piece is handed in and
// while one is waited for).
template<typename Read>
QByteArray deflatePieces(Read read, qint64 expected, const std::function<bool()> &hurry = {})
{
    // One of the processors this process may run on is left to whoever waits for the result (a
    // reader of the same file).
    const int workers = std::clamp(QThread::idealThreadCount(), 2, 9) - 1;
    std::deque<std::future<DeflatedPiece>> running;
    std::optional<DeflatePool> pool;
    QByteArray out("\x78\x01", 2); // zlib header: deflate, 32 KiB window, fastest compression
    out.reserve(qsizetype(std::max<qint64>(expected / 8, 64)));
    Memory::adviseHugePages(out.data(), size_t(out.capacity())); // written once, on this thread
    uLong adler = adler32(0, nullptr, 0);
    bool failed = false;
    // Whether the pieces are handed to threads of normal priority now.
    bool hurried = !hurry;
    const auto checkHurry = [&] {
        if (!hurried && hurry()) {
            hurried = true;
            if (pool)
                pool->hurry();
        }
    };
    const auto joinFirst = [&] {
        while (!hurried && running.front().wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
            checkHurry();
        DeflatedPiece done = running.front().get();
        running.pop_front();
        if (done.data.isNull() || failed) {
            failed = true;
            return;
        }
        out.append(done.data);
        adler = adler32_combine(adler, done.adler, z_off_t(done.length));
    };
    QByteArray current;
    qint64 n = read(current);
    if (n == 0)
        return QByteArray(""); // no bytes: returned as they are
    while (n > 0 && !failed) {
        // Reading one piece ahead tells whether this one is the last.
        QByteArray next = pool ? pool->takeBuffer() : QByteArray();
        const qint64 following = read(next);
        if (following < 0) {
            failed = true;
            break;
        }
        if (qsizetype(running.size()) >= workers)
            joinFirst();
        checkHurry();
        if (!pool)
            pool.emplace(workers, !hurried); // not before the input is known to have bytes
        const bool last = following == 0;
        running.push_back(pool->add(std::move(current), last));
        current = std::move(next);
        n = following;
    }
    while (!running.empty())
        joinFirst();
    if (failed || n < 0)
        return {};
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((adler >> shift) & 0xff));
    out.squeeze();
    return out;
}

} // namespace

QByteArray vk_zlibDeflate(const QByteArray &data)
{
    if (data.isEmpty())
        return data;
    // Cut as vk_zlibDeflateDevice cuts a device, so both give the same stream for the same bytes.
    qsizetype consumed = 0;
    return deflatePieces([&](QByteArray &piece) -> qint64 {
        const qsizetype n = std::min(kPieceSize, data.size() - consumed);
        piece = QByteArray::fromRawData(data.constData() + consumed, n); // the data outlives the pieces
        consumed += n;
        return n;
    }, data.size());
}

QByteArray vk_zlibDeflateDevice(QIODevice *device, const std::function<bool()> &stop, qsizetype pieceSize)
{
    return vk_zlibDeflateDeviceInBackground(device, stop, {}, pieceSize);
}

QByteArray vk_zlibDeflateDeviceInBackground(QIODevice *device, const std::function<bool()> &stop, const std::function<bool()> &hurry,
                                            qsizetype pieceSize)
{
    if (!device || !device->isReadable() || pieceSize <= 0)
        return {};
    pieceSize = std::min(pieceSize, qsizetype(1) << 30);
    return deflatePieces(
        [&](QByteArray &piece) -> qint64 {
            if (stop && stop())
                return -1;
            piece.resize(pieceSize);
            const qint64 n = device->read(piece.data(), pieceSize);
            piece.truncate(qsizetype(std::max<qint64>(n, 0)));
            return n;
        },
        device->isSequential() ? 0 : std::max<qint64>(0, device->size() - device->pos()), hurry);
}

void VKByteSum::add(const char *data, size_t n)
{
    if (n == 0)
        return;
    adler = quint32(libdeflate_adler32(adler, data, n));
    length += qint64(n);
}

void VKByteSum::add(const VKByteSum &following)
{
    adler = quint32(adler32_combine(uLong(adler), uLong(following.adler), z_off_t(following.length)));
    length += following.length;
}

VKByteSum vk_zlibStreamSum(const QByteArray &stream, qint64 length)
{
    if (stream.size() < 6)
        return {};
    const auto *tail = reinterpret_cast<const uchar *>(stream.constData() + stream.size() - 4);
    return {length, quint32(tail[0]) << 24 | quint32(tail[1]) << 16 | quint32(tail[2]) << 8 | quint32(tail[3])};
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
