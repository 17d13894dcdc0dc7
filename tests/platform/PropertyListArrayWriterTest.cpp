// The array-of-dictionaries writer against the general binary writer: the same bytes for the same
// values, whatever the sizes of references and offsets; refusals instead of wrong output.
#include "platform/PropertyList.h"
#include "platform/PropertyListArrayWriter.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <variant>

namespace {

using Value = std::variant<double, qint64, QDateTime, QString>;
using Dictionary = std::vector<std::pair<QString, Value>>; // keys in ascending order

// Hands the list to the single-producer form, with each key given by its text. The writer may run
// the producer more than once and needs the same answers each time, which holds here because it
// only reads a constant list.
QByteArray viaWriter(const std::vector<Dictionary> &list, Error *error = nullptr)
{
    return PropertyList::DictionaryArrayWriter::write(
        [&](PropertyList::DictionaryArrayWriter &writer) {
            for (const Dictionary &dictionary : list) {
                for (const auto &[key, value] : dictionary) {
                    if (const double *d = std::get_if<double>(&value))
                        writer.addReal(key, *d);
                    else if (const qint64 *i = std::get_if<qint64>(&value))
                        writer.addInteger(key, *i);
                    else if (const QDateTime *t = std::get_if<QDateTime>(&value))
                        writer.addDate(key, t->toMSecsSinceEpoch());
                    else
                        writer.addString(key, std::get<QString>(value));
                }
                writer.endDictionary();
            }
        },
        error);
}

// How the chunks' bytes come out: whole, or in pieces put together here.
enum class Output { Whole, Pieces };

// The pieces of a layout put together, each byte checked to come once, within the size given.
QByteArray assembled(const PropertyList::DictionaryArrayWriter::Layout &layout, Error *error)
{
    QByteArray bytes(qsizetype(layout.size()), '\0');
    // One mark for each byte of the output, set when a piece covers it. Zeros in `bytes` alone
    // could not tell a byte never given from one given as zero.
    std::vector<char> written(size_t(layout.size()), 0);
    bool once = true;
    const bool ok = layout.write(
        [&](quint64 offset, QByteArrayView piece) {
            EXPECT_LE(offset + quint64(piece.size()), layout.size());
            // EXPECT_LE only records a failure and goes on, so this return is what keeps the marks
            // and the memcpy below inside their buffers. Returning false also tells the layout to
            // stop.
            if (offset + quint64(piece.size()) > layout.size())
                return false;
            // std::exchange gives the old mark and sets the new one, so a byte covered a second
            // time turns `once` false. From then on the && skips the marking, and the check for
            // bytes never given may fail as well.
            for (qsizetype i = 0; i < piece.size(); ++i)
                once = once && !std::exchange(written[size_t(offset) + size_t(i)], 1);
            std::memcpy(bytes.data() + offset, piece.data(), size_t(piece.size()));
            return true;
        },
        error);
    EXPECT_TRUE(once) << "a byte given twice";
    // Gaps count only after a write that succeeded; one that was stopped or failed leaves bytes
    // unwritten by its nature.
    EXPECT_TRUE(std::all_of(written.begin(), written.end(), [](char c) { return c != 0; }) || !ok) << "a byte never given";
    // A failure gives an empty array, as the whole-output form does, so that callers can check
    // both forms alike.
    return ok ? bytes : QByteArray();
}

// The same dictionaries in chunks of `chunk` (a chunk of none after each third), keys by their
// index in a table given out of order (with `nameAsText`, "name" left out of it and given by its
// text), on up to `threads` threads.
QByteArray viaChunks(const std::vector<Dictionary> &list, size_t chunk, int threads, Error *error = nullptr,
                     bool nameAsText = true, Output output = Output::Whole)
{
    // Keys are gathered in the order they first appear and then reversed, so the indices don't
    // follow the order of the texts. The writer still has to judge the order of a dictionary's
    // keys by their text.
    QStringList keys;
    for (const Dictionary &dictionary : list)
        for (const auto &entry : dictionary)
            if (!keys.contains(entry.first) && (!nameAsText || entry.first != QStringLiteral("name")))
                keys.append(entry.first);
    std::reverse(keys.begin(), keys.end());
    // For 20 dictionaries in chunks of 3 this gives [0,3), [3,6), [6,9), the empty [9,9), then
    // [9,12), [12,15), [15,18), the empty [18,18) and last [18,20): nine chunks. The empty ones
    // sit at the end of the chunk before them, so no dictionary is lost or repeated. An empty list
    // gives no chunk at all.
    std::vector<std::pair<size_t, size_t>> ranges; // [first, end) of each chunk
    for (size_t first = 0; first < list.size(); first += chunk) {
        ranges.emplace_back(first, std::min(list.size(), first + chunk));
        if (ranges.size() % 4 == 3)
            ranges.emplace_back(ranges.back().second, ranges.back().second);
    }
    // Can be called for different chunks on several threads at once, and for the same chunk again;
    // it only reads `list`, `ranges` and `keys`, which stay unchanged from here on.
    const PropertyList::DictionaryArrayWriter::ChunkProducer produce =
        [&](PropertyList::DictionaryArrayWriter &writer, size_t c) {
            for (size_t i = ranges[c].first; i < ranges[c].second; ++i) {
                for (const auto &[key, value] : list[i]) {
                    // indexOf gives -1 for a key left out of the table, and the calls below then
                    // use the overload that takes the key's text. So one dictionary can mix both
                    // ways of naming keys.
                    const int k = int(keys.indexOf(key));
                    if (const double *d = std::get_if<double>(&value))
                        k < 0 ? writer.addReal(key, *d) : writer.addReal(k, *d);
                    else if (const qint64 *n = std::get_if<qint64>(&value))
                        k < 0 ? writer.addInteger(key, *n) : writer.addInteger(k, *n);
                    else if (const QDateTime *t = std::get_if<QDateTime>(&value))
                        k < 0 ? writer.addDate(key, t->toMSecsSinceEpoch()) : writer.addDate(k, t->toMSecsSinceEpoch());
                    else
                        k < 0 ? writer.addString(key, std::get<QString>(value)) : writer.addString(k, std::get<QString>(value));
                }
                writer.endDictionary();
            }
        };
    if (output == Output::Whole)
        return PropertyList::DictionaryArrayWriter::write(keys, ranges.size(), produce, error, threads);
    // The layout knows the final size before any byte is handed out, which lets assembled()
    // allocate the output first. It converts to false when the chunks were refused, and `error`
    // then says why.
    const auto layout = PropertyList::DictionaryArrayWriter::layOut(keys, ranges.size(), produce, error, threads);
    return layout ? assembled(*layout, error) : QByteArray();
}

// Makes the reference bytes with the general writer. QVariantMap sorts its entries by key, so this
// side accepts dictionaries in any order, while the writer under test has to be given them already
// sorted.
QByteArray viaVariants(const std::vector<Dictionary> &list)
{
    QVariantList items;
    for (const Dictionary &dictionary : list) {
        QVariantMap map;
        for (const auto &[key, value] : dictionary)
            map.insert(key, std::visit([](const auto &v) { return QVariant::fromValue(v); }, value));
        items.append(map);
    }
    Error error;
    // The error is checked here because an empty result from both writers would otherwise compare
    // as equal and hide a broken reference.
    const QByteArray bytes = PropertyList::write(items, PropertyListFormat::Binary, &error);
    EXPECT_FALSE(error) << error.description().toStdString();
    return bytes;
}

// The 123 milliseconds keep the dates off whole seconds, so a fraction that is lost or rounded
// differently shows up in the bytes.
const QDateTime kTime = QDateTime::fromMSecsSinceEpoch(1622541600123, Qt::UTC);

// Track points: a position, a height, a time; every `textEvery`-th with text that repeats.
std::vector<Dictionary> points(int count, int textEvery = 0)
{
    std::vector<Dictionary> list;
    for (int i = 0; i < count; ++i) {
        // Entries are appended in ascending key order: altitude, fix, latitude, longitude, name,
        // sat, timestamp. A key added to these points has to go in at its sorted place, or the
        // writer refuses the whole list.
        Dictionary d{{QStringLiteral("altitude"), 400.0 + i * 0.1}};
        // The test of `textEvery` comes first because zero, meaning no text, would otherwise
        // divide by zero. With 3, point 0 gets "dgps", point 3 gets "3d" and point 6 "dgps" again,
        // so equal texts recur far apart.
        if (textEvery && i % textEvery == 0)
            d.push_back({QStringLiteral("fix"), i % (2 * textEvery) ? QStringLiteral("3d") : QStringLiteral("dgps")});
        d.push_back({QStringLiteral("latitude"), 47.0 + i * 1e-6});
        d.push_back({QStringLiteral("longitude"), -8.0 - i * 1e-6});
        // Falls on the point after one with a "fix". With `textEvery` 5, points 1, 6 and 11 get
        // the numbers 1, 0 and 2, so three texts take turns. The last character needs a surrogate
        // pair in UTF-16, which makes characters and code units differ in number.
        if (textEvery && i % textEvery == 1)
            d.push_back({QStringLiteral("name"), QStringLiteral("Café ☕ %1 𝄞").arg(i % 3)});
        // Only the values 0 to 12 occur, so long lists repeat the same few integers while the
        // positions and times keep changing.
        d.push_back({QStringLiteral("sat"), qint64(i % 13)});
        d.push_back({QStringLiteral("timestamp"), kTime.addMSecs(qint64(i) * 1000)});
        list.push_back(std::move(d));
    }
    return list;
}

} // namespace

// Compares three ways of writing with the reference for each list: one producer, chunks written
// whole, and chunks written in pieces. Equality is of bytes, so the order of objects and the
// sharing of equal values have to agree too, not just the values read back.
TEST(PropertyListArrayWriter, WritesWhatTheGeneralWriterWrites)
{
    std::vector<Dictionary> manyKeys(1);
    // The numbers are padded to two digits, k00 to k19, so that the order of the texts is that of
    // the loop; unpadded, "k10" would sort before "k2" and be refused. The values run from -10 to
    // 9, covering both signs.
    for (int k = 0; k < 20; ++k) // more than 15 entries: a counted dictionary
        manyKeys[0].push_back({QStringLiteral("k%1").arg(k, 2, 10, QLatin1Char('0')), qint64(k) - 10});
    // The keys are in ascending order of their UTF-16 code units, which puts "Ärger" after the
    // ASCII ones. NaN is no trouble as a value here, since the outputs are compared as bytes and
    // not as numbers. The list below holds these entries twice, so each value also occurs a second
    // time.
    const Dictionary corners{
        {QStringLiteral("big"), std::numeric_limits<qint64>::max()},
        {QStringLiteral("early"), QDateTime::fromMSecsSinceEpoch(-1000000000001, Qt::UTC)},
        {QStringLiteral("empty"), QString()},
        {QStringLiteral("long text"), QStringLiteral("a long text of more than fifteen letters")},
        {QStringLiteral("min"), std::numeric_limits<qint64>::min()},
        {QStringLiteral("nan"), std::nan("")},
        {QStringLiteral("negative"), qint64(-5)},
        {QStringLiteral("wide"), qint64(70000)},
        {QStringLiteral("Ärger"), QStringLiteral("Zürich – 東京")},
    };
    const struct {
        const char *name;
        std::vector<Dictionary> list;
    } cases[] = {
        {"no dictionaries", {}},
        {"one empty dictionary", {Dictionary{}}},
        {"a value equal to a key", {Dictionary{{QStringLiteral("a"), QStringLiteral("a")}}, Dictionary{{QStringLiteral("b"), QStringLiteral("a")}}}},
        {"corner values", {corners, corners}},
        {"many keys", manyKeys},
        {"20 points (counted array)", points(20, 3)},
        {"300 points (2-byte references)", points(300, 7)},
        {"300 points without text", points(300)},
        {"12000 points (4-byte references and offsets)", points(12000, 5)},
        {"40000 points (written on several threads)", points(40000, 9)},
        {"20000 points without text (written on several threads)", points(20000)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Error error;
        const QByteArray bytes = viaWriter(c.list, &error);
        EXPECT_FALSE(error) << error.description().toStdString();
        const QByteArray expected = viaVariants(c.list);
        EXPECT_EQ(bytes, expected);
        // Pairs of chunk size and thread count. A size of 1 puts each dictionary in its own chunk,
        // and 100000 is more than the longest list has, so all of it falls into one. Because the
        // expected bytes are the same for all pairs, neither the cuts nor the threads may leave a
        // trace in the output.
        for (const auto &[chunk, threads] : {std::pair<size_t, int>{1, 1}, {7, 3}, {5000, 0}, {100000, 4}, {3, 8}}) {
            for (const bool nameAsText : {true, false}) {
                SCOPED_TRACE(testing::Message() << "chunks of " << chunk << " on " << threads << " threads"
                                                << (nameAsText ? ", a key by its text" : ""));
                for (const Output output : {Output::Whole, Output::Pieces}) {
                    SCOPED_TRACE(output == Output::Whole ? "whole" : "in pieces");
                    EXPECT_EQ(viaChunks(c.list, chunk, threads, &error, nameAsText, output), expected);
                    EXPECT_FALSE(error) << error.description().toStdString();
                }
            }
        }
    }
}

// A refusal has two signs, an empty result and an error that is set, and the cases below look for
// both.
TEST(PropertyListArrayWriter, RefusesWhatItCantWriteFaithfully)
{
    Error error;
    // Keys out of order (a QVariantMap would have sorted them).
    EXPECT_TRUE(viaWriter({Dictionary{{QStringLiteral("b"), 1.0}, {QStringLiteral("a"), 2.0}}}, &error).isEmpty());
    EXPECT_EQ(error.code(), PropertyList::WriteError);
    // A date the stored form can't hold, as the general writer refuses it.
    const Dictionary late{{QStringLiteral("timestamp"), QDateTime(QDate(40000, 1, 1), QTime(0, 0), Qt::UTC)}};
    // Cleared before the next case: the error left by the one before would make the check below
    // pass without a new refusal.
    error = Error();
    EXPECT_TRUE(viaWriter({late}, &error).isEmpty());
    EXPECT_TRUE(error);
    // Shows that the reference refuses the same date, so the refusal above is agreement between
    // the two writers and not a limit of this one.
    EXPECT_TRUE(PropertyList::write(QVariantList{QVariantMap{{QStringLiteral("timestamp"), std::get<QDateTime>(late[0].second)}}},
                                    PropertyListFormat::Binary)
                    .isEmpty());
    // A producer that gives something else the second time, longer or shorter.
    for (const int extra : {1, -1}) {
        // Counts the runs of the producer, which is called more than once for a single write.
        int pass = 0;
        error = Error();
        const QByteArray bytes = PropertyList::DictionaryArrayWriter::write(
            [&](PropertyList::DictionaryArrayWriter &writer) {
                // The first run gives 50 dictionaries and later ones 51 or 49, as `pass++` is zero
                // only the first time. With 51 there is also a text, "point 50", that the first
                // run never gave.
                const int count = 50 + (pass++ ? extra : 0);
                for (int i = 0; i < count; ++i) {
                    writer.addString(QStringLiteral("name"), QStringLiteral("point %1").arg(i));
                    writer.endDictionary();
                }
            },
            &error);
        EXPECT_TRUE(bytes.isEmpty());
        EXPECT_TRUE(error);
    }
    // A dictionary left open.
    error = Error();
    EXPECT_TRUE(PropertyList::DictionaryArrayWriter::write([](PropertyList::DictionaryArrayWriter &writer) {
                    writer.addReal(QStringLiteral("x"), 1);
                }, &error).isEmpty());
    EXPECT_TRUE(error);
}

// Given in chunks, on several threads, the same refusals with the same messages.
TEST(PropertyListArrayWriter, RefusesInChunksWhatItRefusesWhole)
{
    const Dictionary late{{QStringLiteral("timestamp"), QDateTime(QDate(40000, 1, 1), QTime(0, 0), Qt::UTC)}};
    const Dictionary unordered{{QStringLiteral("b"), 1.0}, {QStringLiteral("a"), 2.0}};
    const struct {
        const char *name;
        std::vector<Dictionary> list;
    } cases[] = {
        {"a date out of range late in the list", [&] { auto l = points(30000); l.push_back(late); return l; }()},
        {"keys out of order", [&] { auto l = points(30000); l.insert(l.begin() + 20000, unordered); return l; }()},
    };
    // The refusal of the single-producer form sets the message expected from the chunks. In chunks
    // of 1000 the late date is alone in the last one, [30000, 30001), and the unordered keys open
    // the one that starts at 20000, so the refusal has to come out of a chunk in the middle or at
    // the end.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Error whole, chunked;
        EXPECT_TRUE(viaWriter(c.list, &whole).isEmpty());
        EXPECT_EQ(whole.code(), PropertyList::WriteError);
        for (const bool nameAsText : {true, false}) {
            for (const Output output : {Output::Whole, Output::Pieces}) {
                chunked = Error();
                EXPECT_TRUE(viaChunks(c.list, 1000, 4, &chunked, nameAsText, output).isEmpty());
                // The same text is expected whichever thread met the fault, and whether the key
                // was named by index or by text.
                EXPECT_EQ(chunked.description(), whole.description());
            }
        }
    }

    Error error;
    // A key index not in the table.
    EXPECT_TRUE(PropertyList::DictionaryArrayWriter::write({QStringLiteral("x")}, 1,
                                                           [](PropertyList::DictionaryArrayWriter &writer, size_t) {
                                                               // The table has a single key, so index 1 is the
                                                               // first one past its end.
                                                               writer.addReal(1, 1.0);
                                                               writer.endDictionary();
                                                           }, &error).isEmpty());
    EXPECT_TRUE(error);
    // A key given twice in the table, and given twice in a dictionary by its two indices.
    const QStringList twice{QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("b")};
    // Indices 0 and 2 both mean "b" and 1 means "a". The first dictionary names its keys by 1 and
    // then 0, which is ascending by text though not by index; `second` picks the index by which
    // the next dictionary names "b".
    const auto withTwice = [&](int second, Error *e) {
        return PropertyList::DictionaryArrayWriter::write(twice, 1, [&](PropertyList::DictionaryArrayWriter &writer, size_t) {
            writer.addReal(1, 1.0);
            writer.addReal(0, 2.0);
            writer.endDictionary();
            writer.addString(second, QStringLiteral("b"));
            writer.endDictionary();
        }, e);
    };
    error = Error();
    // Both indices of "b" have to lead to one stored key, or the bytes would differ from the
    // reference, which knows nothing of a table. The value "b" equals the key as well, so it
    // shares in that.
    EXPECT_EQ(withTwice(2, &error), viaVariants({Dictionary{{QStringLiteral("a"), 1.0}, {QStringLiteral("b"), 2.0}},
                                                 Dictionary{{QStringLiteral("b"), QStringLiteral("b")}}}));
    EXPECT_FALSE(error);
    error = Error();
    EXPECT_TRUE(PropertyList::DictionaryArrayWriter::write(twice, 1, [](PropertyList::DictionaryArrayWriter &writer, size_t) {
                    // Two different indices, yet the same text "b" twice in one dictionary. Keys
                    // have to rise strictly by text, so this is refused like keys out of order.
                    writer.addReal(0, 1.0);
                    writer.addReal(2, 2.0);
                    writer.endDictionary();
                }, &error).isEmpty());
    EXPECT_TRUE(error);
    // A chunk that ends inside a dictionary.
    error = Error();
    EXPECT_TRUE(PropertyList::DictionaryArrayWriter::write({QStringLiteral("x")}, 2,
                                                           [](PropertyList::DictionaryArrayWriter &writer, size_t chunk) {
                                                               writer.addReal(0, 1.0);
                                                               // Chunk 0 leaves its dictionary open and only chunk
                                                               // 1 closes one. A dictionary can't run on into the
                                                               // next chunk: each chunk has to be complete in
                                                               // itself, since chunks may be produced apart from
                                                               // each other.
                                                               if (chunk == 1)
                                                                   writer.endDictionary();
                                                           }, &error).isEmpty());
    EXPECT_TRUE(error);
    // A chunk given otherwise the second time (one text more, one dictionary less, a new text),
    // while others are written on other threads.
    for (const int change : {0, 1, 2}) {
        SCOPED_TRACE(change);
        error = Error();
        const QByteArray bytes = PropertyList::DictionaryArrayWriter::write(
            {QStringLiteral("name"), QStringLiteral("x")}, 8,
            [&](PropertyList::DictionaryArrayWriter &writer, size_t chunk) {
                // isWriting() tells the run that writes a chunk from the one before it that only
                // takes its measure. Just chunk 5 of the eight changes, and only when written, so
                // the first run finds nothing wrong.
                const bool changed = writer.isWriting() && chunk == 5;
                // Change 1 gives 4999 dictionaries instead of 5000.
                for (int i = 0; i < 5000 - (changed && change == 1 ? 1 : 0); ++i) {
                    // Change 2 swaps "old" for "new", a text of the same length, so comparing
                    // sizes would not reveal it. Change 0 gives "old" once more in dictionary 8:
                    // no new text, only one more entry than was measured.
                    if (i == 7)
                        writer.addString(0, changed && change == 2 ? QStringLiteral("new") : QStringLiteral("old"));
                    else if (i == 8 && changed && change == 0)
                        writer.addString(0, QStringLiteral("old"));
                    writer.addReal(1, double(i));
                    writer.endDictionary();
                }
            },
            &error, 4);
        EXPECT_TRUE(bytes.isEmpty());
        EXPECT_TRUE(error);
    }
}

// A producer may give up what a chunk was made of once it is written: that is said once a chunk,
// whatever the threads, and the chunk is not asked for after it.
TEST(PropertyListArrayWriter, SaysOnceAChunkWhenItIsWritten)
{
    for (const Output output : {Output::Whole, Output::Pieces}) {
        for (const int threads : {1, 4}) {
            SCOPED_TRACE(testing::Message() << threads << (output == Output::Whole ? " whole" : " in pieces"));
            // Atomic because chunks are produced on several threads; both vectors start at zero
            // and keep their size, as atomics can't be moved.
            std::vector<std::atomic<int>> written(40), askedAfter(40);
            const PropertyList::DictionaryArrayWriter::ChunkProducer produce = [&](PropertyList::DictionaryArrayWriter &writer,
                                                                                   size_t chunk) {
                // Looked at on entry, before anything is added, so a call for a chunk already
                // written is caught whichever run it belongs to.
                if (written[chunk] > 0)
                    ++askedAfter[chunk];
                for (int i = 0; i < 1000; ++i) {
                    writer.addReal(0, double(i));
                    writer.endDictionary();
                }
                // Counted after the last dictionary, the point from which a producer could let go
                // of the chunk's data. Runs that only measure don't count.
                if (writer.isWriting())
                    ++written[chunk];
            };
            QByteArray bytes;
            Error error;
            if (output == Output::Whole) {
                bytes = PropertyList::DictionaryArrayWriter::write({QStringLiteral("x")}, 40, produce, &error, threads);
            } else if (const auto layout = PropertyList::DictionaryArrayWriter::layOut({QStringLiteral("x")}, 40, produce, &error, threads)) {
                // The helpers and the writing thread share the chunks: each is made once all the same.
                bytes = assembled(*layout, &error);
            }
            EXPECT_FALSE(error) << error.description().toStdString();
            EXPECT_FALSE(bytes.isEmpty());
            for (size_t chunk = 0; chunk < 40; ++chunk) {
                // Exactly one: zero would mean that a producer waiting for this moment never frees
                // its data, two that the data was needed again after it was freed.
                EXPECT_EQ(written[chunk], 1) << chunk;
                EXPECT_EQ(askedAfter[chunk], 0) << chunk;
            }
        }
    }
}

// Written in pieces, the writing stops at the first piece refused (the error is then the one's
// who refused it), on one thread or several; the layout can be written again afterwards.
TEST(PropertyListArrayWriter, StopsAtAPieceRefused)
{
    // The producer below captures the list and the keys by reference and may be called again
    // whenever a layout is written, so both are declared outside the loop and outlive each layout.
    const std::vector<Dictionary> list = points(40000, 9);
    // Has to name each key that points() uses. Unlike viaChunks(), the producer here has no way to
    // give a key by its text, and a missing one would be passed on as index -1.
    const QStringList keys{QStringLiteral("altitude"), QStringLiteral("fix"), QStringLiteral("latitude"), QStringLiteral("longitude"),
                           QStringLiteral("name"), QStringLiteral("sat"), QStringLiteral("timestamp")};
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        Error error;
        const auto layout = PropertyList::DictionaryArrayWriter::layOut(
            keys, 40,
            [&](PropertyList::DictionaryArrayWriter &writer, size_t chunk) {
                // 40 chunks of 1000 cover the 40000 points exactly; chunk 39 takes 39000 to 39999.
                // The list is indexed without a bounds check, so these numbers have to change
                // together.
                for (size_t i = chunk * 1000; i < (chunk + 1) * 1000; ++i) {
                    for (const auto &[key, value] : list[i]) {
                        const int k = int(keys.indexOf(key));
                        if (const double *d = std::get_if<double>(&value))
                            writer.addReal(k, *d);
                        else if (const qint64 *n = std::get_if<qint64>(&value))
                            writer.addInteger(k, *n);
                        else if (const QDateTime *t = std::get_if<QDateTime>(&value))
                            writer.addDate(k, t->toMSecsSinceEpoch());
                        else
                            writer.addString(k, std::get<QString>(value));
                    }
                    writer.endDictionary();
                }
            },
            &error, threads);
        // An ASSERT, since the layout is dereferenced right below.
        ASSERT_TRUE(layout) << error.description().toStdString();
        int given = 0;
        // The first 19 pieces are accepted and the 20th is refused. A count of exactly 20
        // afterwards proves that no further piece was offered, even with several threads at work.
        EXPECT_FALSE(layout->write([&](quint64, QByteArrayView) { return ++given < 20; }, &error));
        EXPECT_EQ(given, 20);
        EXPECT_FALSE(error);
        // Writes the same layout again from the start; the stopped attempt must not have used up
        // or altered anything, so the full reference bytes are expected.
        EXPECT_EQ(assembled(*layout, &error), viaVariants(list));
        EXPECT_FALSE(error);
    }
}
