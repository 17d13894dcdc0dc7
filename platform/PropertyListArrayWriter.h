#pragma once
// PropertyList::DictionaryArrayWriter: an array of small dictionaries of scalars in the binary
// form, byte for byte as PropertyList::write() writes the same QVariantList of QVariantMaps,
// without building them: for long lists such as track points.
//
// The producer gives the dictionaries in order, each as its entries in ascending key order (the
// order of QVariantMap) followed by endDictionary(). It is called twice (the first pass numbers
// and measures the objects, the second writes them into a buffer of the exact size) and must give
// the same dictionaries both times.
//
// Long lists are given in chunks, with their keys known up front: the first pass asks for the
// chunks in order on the calling thread, the second writes them on several threads at once, each
// chunk at the place the first pass found for it.

#include "platform/Error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace PropertyList {

class DictionaryArrayWriter
{
public:
    using Producer = std::function<void(DictionaryArrayWriter &)>;
    // The bytes, or empty with `error` set (a date out of range, keys out of order, a producer
    // that gave something else the second time).
    static QByteArray write(const Producer &produce, Error *error = nullptr);

    // The dictionaries in `chunkCount` chunks, chunk i given by one call of `produce` with i (a
    // dictionary begun in a chunk ends in it). In the first pass the chunks are asked for in
    // order on the calling thread; in the second each once more, in any order, up to `threads`
    // at once (0: as many as the machine has; short lists are written on the calling thread
    // alone). Keys may be given by their index in `keys` (any order; a key given as text is looked
    // up there first). The same bytes and errors as the write above for the same dictionaries.
    using ChunkProducer = std::function<void(DictionaryArrayWriter &, size_t chunk)>;
    static QByteArray write(const QStringList &keys, size_t chunkCount,
                            const ChunkProducer &produce, Error *error = nullptr, int threads = 0);

    // The same bytes in pieces, never held whole, for one who puts them where they go (a large
    // value written into a file): layOut() makes the first pass, which gives the whole size; the
    // layout's write() makes the second, chunk by chunk (on several threads for a long list, a
    // few chunks ahead of the one given), and gives each chunk's pieces in order, on the calling
    // thread, with their offsets in the list: every byte once, the first and last pieces at the
    // end. It may be written more than once.
    class Layout
    {
    public:
        ~Layout();
        quint64 size() const;
        using Piece = std::function<bool(quint64 offset, QByteArrayView bytes)>;
        // False when a chunk can't be written (`error` set) or `piece` answers false (then the
        // error is its to tell).
        bool write(const Piece &piece, Error *error = nullptr) const;

    private:
        friend class DictionaryArrayWriter;
        Layout();
        struct Data;
        std::unique_ptr<Data> d;
    };
    // nullptr, with `error` set, when the first pass refuses the dictionaries (as write() does).
    static std::unique_ptr<Layout> layOut(const QStringList &keys, size_t chunkCount, ChunkProducer produce,
                                          Error *error = nullptr, int threads = 0);

    void addReal(const QString &key, double value);
    void addInteger(const QString &key, qint64 value);
    void addDate(const QString &key, qint64 msecsSinceEpoch);
    void addString(const QString &key, const QString &value);
    // By the key's index in the keys given to write().
    void addReal(int key, double value);
    void addInteger(int key, qint64 value);
    void addDate(int key, qint64 msecsSinceEpoch);
    void addString(int key, const QString &value);
    void endDictionary();
    // Whether addDate() takes this date (PropertyList::canHoldDate).
    static bool canWriteDate(qint64 msecsSinceEpoch);
    // What the producer gives now is written, and the chunk is not asked for again (a chunk may
    // be asked for more than twice, once only with this).
    bool isWriting() const;

    ~DictionaryArrayWriter();

private:
    DictionaryArrayWriter();
    struct Shared;
    struct State;
    std::unique_ptr<State> d;
};

} // namespace PropertyList
