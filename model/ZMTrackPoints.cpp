/*
 * Keeps a list of track points as typed columns, one per key, and converts between that form,
 * lists of maps and property list bytes. Points enter through a builder that takes them one at a
 * time or through one that is filled column by column. Both end in settle(), which sorts the
 * columns by key and works out the times; after that the data is held as const and read by point
 * and column index. The stored bytes are made from the columns on demand, by a maker that holds
 * the points.
 */
#include "model/ZMTrackPoints.h"

#include "platform/Memory.h"
#include "platform/PropertyList.h"
#include "platform/PropertyListArrayWriter.h"
#include "platform/PropertyListReader.h"
#include "platform/store/OnDemandValue.h"
#include "util/ZMVariantNumber.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

namespace {

const QString kTimestampKey = QStringLiteral("timestamp");

// The type a column's values share, which picks the vector that holds them. Other keeps whole
// QVariants, for types without a vector of their own and for keys whose values differ in type.
enum class Kind : quint8 { Real, Integer, Boolean, Date, Text, Other };

Kind kindOf(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Double:
        return Kind::Real;
    case QMetaType::LongLong:
        return Kind::Integer;
    case QMetaType::Bool:
        return Kind::Boolean;
    case QMetaType::QDateTime:
        return static_cast<const QDateTime *>(value.constData())->isValid() ? Kind::Date : Kind::Other;
    case QMetaType::QString:
        return Kind::Text;
    // An int or a float also lands here instead of being widened, so it is read back with its own
    // type.
    default:
        return Kind::Other;
    }
}

// Makes room for numbers without writing it: resize() leaves the new values to their writer
// (a long column is written on several threads, each point's value where the points are).
template<typename T>
struct DefaultInitAllocator : std::allocator<T>
{
    template<typename U>
    struct rebind
    {
        using other = DefaultInitAllocator<U>;
    };
    using std::allocator<T>::allocator;
    // resize() comes through this form. `U` without parentheses leaves a number uninitialised,
    // where `U()` would write a zero.
    template<typename U>
    void construct(U *p) noexcept
    {
        ::new (static_cast<void *>(p)) U;
    }
    template<typename U, typename... Args>
    void construct(U *p, Args &&...args)
    {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }
};

} // namespace

// One key's values, one entry per point (a default where the point lacks the key).
struct ZMTrackPointsColumn
{
    QString key;
    Kind kind = Kind::Other;
    // One bit per point: it carries the key. Empty while every point does.
    std::vector<quint64> present;
    std::vector<double, DefaultInitAllocator<double>> reals;     // Real
    std::vector<qint64, DefaultInitAllocator<qint64>> integers;  // Integer, Boolean (0 or 1), Date (ms since 1970; NoTime where absent)
    std::vector<QString> texts;    // Text
    std::vector<QVariant> others;  // Other

    // Counts the entries of the vector in use, absent points included. While building, this tells
    // whether the current point already has its entry.
    size_t entries() const
    {
        switch (kind) {
        case Kind::Real:
            return reals.size();
        case Kind::Integer:
        case Kind::Boolean:
        case Kind::Date:
            return integers.size();
        case Kind::Text:
            return texts.size();
        case Kind::Other:
            break;
        }
        return others.size();
    }

    // Point 70, for example, is bit 6 of word 1.
    bool has(size_t i) const { return present.empty() || (present[i / 64] >> (i % 64) & 1u); }

    // Doesn't look at the bits: for a point without the key it gives the filler, so callers ask
    // has() first.
    QVariant value(size_t i) const
    {
        switch (kind) {
        case Kind::Real:
            return reals[i];
        case Kind::Integer:
            return integers[i];
        case Kind::Boolean:
            return integers[i] != 0;
        case Kind::Date:
            return QDateTime::fromMSecsSinceEpoch(integers[i], Qt::UTC);
        case Kind::Text:
            return texts[i];
        case Kind::Other:
            break;
        }
        return others[i];
    }

    void reserve(size_t count)
    {
        reals.reserve(kind == Kind::Real ? count : 0);
        integers.reserve(kind == Kind::Integer || kind == Kind::Boolean || kind == Kind::Date ? count : 0);
        texts.reserve(kind == Kind::Text ? count : 0);
        others.reserve(kind == Kind::Other ? count : 0);
    }

    // Appends `value` (of this column's kind) for the next point, or the default for a point
    // that lacks the key.
    void append(const QVariant &value, bool given)
    {
        // The first missing value starts the bitmap, with zero bits for the points before it. If
        // those points carried the key, their bits must be set beforehand, as endDictionary()
        // does.
        const size_t i = entries();
        if (!present.empty() || !given) {
            if (present.size() <= i / 64)
                present.resize(i / 64 + 1, 0);
            if (given)
                present[i / 64] |= quint64(1) << (i % 64);
        }
        // The value's memory is read as this kind's C++ type without a check, so entry() has to
        // turn the column to Other before it appends a value of another kind.
        switch (kind) {
        case Kind::Real:
            reals.push_back(given ? *static_cast<const double *>(value.constData()) : 0.0);
            return;
        case Kind::Integer:
            integers.push_back(given ? *static_cast<const qlonglong *>(value.constData()) : 0);
            return;
        case Kind::Boolean:
            integers.push_back(given && *static_cast<const bool *>(value.constData()) ? 1 : 0);
            return;
        case Kind::Date:
            integers.push_back(given ? static_cast<const QDateTime *>(value.constData())->toMSecsSinceEpoch()
                                     : ZMTrackPoints::NoTime);
            return;
        case Kind::Text:
            texts.push_back(given ? *static_cast<const QString *>(value.constData()) : QString());
            return;
        case Kind::Other:
            others.push_back(given ? value : QVariant());
            return;
        }
    }

    // Takes back the last entry (a key given twice in one point: the later value counts).
    void removeLast()
    {
        // Needs at least one entry, as the index is unsigned. The caller then appends the
        // replacement at the same index.
        const size_t i = entries() - 1;
        if (!present.empty())
            present[i / 64] &= ~(quint64(1) << (i % 64));
        reals.resize(kind == Kind::Real ? i : 0);
        integers.resize(kind == Kind::Integer || kind == Kind::Boolean || kind == Kind::Date ? i : 0);
        texts.resize(kind == Kind::Text ? i : 0);
        others.resize(kind == Kind::Other ? i : 0);
    }

    // Values of another kind arrived: every value is kept as the QVariant it was.
    void makeOther(size_t capacity)
    {
        std::vector<QVariant> values;
        values.reserve(std::max(capacity, entries()));
        // entries() and value() go by `kind`, so the copy is made before the kind changes and the
        // typed vectors are emptied. The bitmap stays, since the points keep their places.
        for (size_t i = 0; i < entries(); ++i)
            values.push_back(has(i) ? value(i) : QVariant());
        reals = {};
        integers = {};
        texts = {};
        kind = Kind::Other;
        others = std::move(values);
    }

    qsizetype memoryUsage() const
    {
        return qsizetype(present.capacity() * sizeof(quint64) + reals.capacity() * sizeof(double)
                         + integers.capacity() * sizeof(qint64) + texts.capacity() * sizeof(QString)
                         + others.capacity() * sizeof(QVariant));
    }
};

struct ZMTrackPoints::Data
{
    qsizetype count = 0;
    std::vector<ZMTrackPointsColumn> columns; // by key
    // The times when the "timestamp" column cannot serve as they are.
    std::vector<qint64> times;
    // Equal neighbouring times count as ordered; one point without a time makes this false.
    bool timesOrdered = true;
};

// Puts the columns in key order, gives back spare room and works out the points' times.
static void settle(ZMTrackPoints::Data &data)
{
    // Indices from addColumn() no longer hold after this. point() and the stored form count on the
    // key order.
    std::sort(data.columns.begin(), data.columns.end(),
              [](const ZMTrackPointsColumn &a, const ZMTrackPointsColumn &b) { return a.key < b.key; });
    for (ZMTrackPointsColumn &column : data.columns) {
        column.present.shrink_to_fit();
        column.reals.shrink_to_fit();
        column.integers.shrink_to_fit();
        column.texts.shrink_to_fit();
        column.others.shrink_to_fit();
    }
    const auto timestamps = std::find_if(data.columns.cbegin(), data.columns.cend(),
                                         [](const ZMTrackPointsColumn &c) { return c.key == kTimestampKey; });
    // A Date column already holds milliseconds, with NoTime in the gaps, and serves directly.
    // Otherwise each point's time is worked out here: no column, no key or a value that is no
    // valid date gives NoTime.
    if (timestamps == data.columns.cend() || timestamps->kind != Kind::Date) {
        data.times.reserve(size_t(data.count));
        for (qsizetype i = 0; i < data.count; ++i) {
            const QVariant time = timestamps == data.columns.cend() || !timestamps->has(size_t(i))
                ? QVariant()
                : timestamps->value(size_t(i));
            const bool valid = time.typeId() == QMetaType::QDateTime && time.toDateTime().isValid();
            data.times.push_back(valid ? time.toDateTime().toMSecsSinceEpoch() : ZMTrackPoints::NoTime);
        }
    }
    const qint64 *times = timestamps != data.columns.cend() && timestamps->kind == Kind::Date
        ? timestamps->integers.data()
        : data.times.data();
    // Stops at the first break: 10, 10, 20 is ordered, 10, 5 is not, and an empty list stays
    // ordered.
    for (qsizetype i = 0; i < data.count && data.timesOrdered; ++i)
        data.timesOrdered = times[i] != ZMTrackPoints::NoTime && (i == 0 || times[i - 1] <= times[i]);
}

// Collects points one at a time, from the property list reader, from maps or from
// ZMTrackPointsBuilder. entry() fills the columns a point has; endDictionary() gives a filler to
// those it left out. Between points, every column therefore has exactly `count` entries, and an
// index means the same point in each.
class ZMTrackPoints::Builder : public PropertyListReader::DictionaryArrayVisitor
{
public:
    Builder() : m_data(std::make_shared<Data>()) {}

    // The count just sizes the reserved memory; points beyond it still fit.
    void begin(qsizetype count) override { m_expected = size_t(std::max<qsizetype>(count, 0)); }

    void entry(const QString &key, const QVariant &value) override
    {
        ZMTrackPointsColumn &column = columnFor(key, value);
        const size_t point = size_t(m_data->count);
        if (column.entries() > point)
            column.removeLast();
        // One value of another type changes the whole column: after the reals 1.5 and 2.5, an
        // integer 3 leaves three QVariants, each with its own type.
        if (column.kind != Kind::Other && kindOf(value) != column.kind)
            column.makeOther(m_expected);
        column.append(value, true);
    }

    // A real or a date for the column the same entry of the last point went to, when that column
    // has the kind and every point so far carried the key: appended as it stands. Anything else
    // takes the general path above.
    void realEntry(const QString &key, double value) override
    {
        if (ZMTrackPointsColumn *column = plainColumn(key, Kind::Real))
            column->reals.push_back(value);
        else
            entry(key, value);
    }

    void dateEntry(const QString &key, qint64 msecsSinceEpoch) override
    {
        if (ZMTrackPointsColumn *column = plainColumn(key, Kind::Date))
            column->integers.push_back(msecsSinceEpoch);
        else
            entry(key, QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch, Qt::UTC));
    }

    void endDictionary() override
    {
        const size_t point = size_t(m_data->count);
        for (ZMTrackPointsColumn &column : m_data->columns) {
            if (column.entries() > point)
                continue;
            // append() would leave the earlier points without bits, so theirs are set first: when
            // point 3 is the first to lack the key, the word becomes binary 111.
            if (column.present.empty() && point > 0) {
                // Every point so far carried the key.
                column.present.assign(point / 64 + 1, 0);
                for (size_t i = 0; i < point; ++i)
                    column.present[i / 64] |= quint64(1) << (i % 64);
            }
            column.append(QVariant(), false);
        }
        ++m_data->count;
        m_cursor = 0;
    }

    ZMTrackPoints finish()
    {
        settle(*m_data);
        return ZMTrackPoints(std::move(m_data));
    }

private:
    // Gives the column at the cursor if a bare push_back is enough there: right kind, no bitmap,
    // no entry yet for this point, same key. Comparing the data pointers first spares comparing
    // characters when the keys share a buffer. On nullptr the cursor has not moved, so columnFor()
    // tries the same place.
    ZMTrackPointsColumn *plainColumn(const QString &key, Kind kind)
    {
        std::vector<ZMTrackPointsColumn> &columns = m_data->columns;
        if (m_cursor >= columns.size())
            return nullptr;
        ZMTrackPointsColumn &column = columns[m_cursor];
        if (column.kind != kind || !column.present.empty() || column.entries() != size_t(m_data->count)
            || (column.key.constData() != key.constData() && column.key != key))
            return nullptr;
        ++m_cursor;
        return &column;
    }

    ZMTrackPointsColumn &columnFor(const QString &key, const QVariant &value)
    {
        // Points usually carry the same keys in the same order: try the column the same entry of
        // the last point went to.
        std::vector<ZMTrackPointsColumn> &columns = m_data->columns;
        // Moves on whether or not the guess is right, so the cursor counts the entries the point
        // has given.
        const size_t guess = m_cursor++;
        if (guess < columns.size() && columns[guess].key == key)
            return columns[guess];
        size_t found = 0;
        while (found < columns.size() && columns[found].key != key)
            ++found;
        if (found == columns.size()) {
            // A key first seen at point 3 gets three absent entries first, which keeps its indices
            // in step with the other columns.
            ZMTrackPointsColumn made;
            made.key = key;
            made.kind = kindOf(value);
            made.reserve(std::max(m_expected, size_t(m_data->count) + 1));
            for (qsizetype i = 0; i < m_data->count; ++i)
                made.append(QVariant(), false);
            columns.push_back(std::move(made));
        }
        // Kept in the order the points give their keys, so that the guess is right next time.
        if (guess < columns.size() && found != guess) {
            // With columns a, b, c and a point that gives a then c, c moves to place 1 and b to
            // place 2.
            std::swap(columns[found], columns[guess]);
            found = guess;
        }
        return columns[found];
    }

    std::shared_ptr<Data> m_data;
    size_t m_expected = 0;
    size_t m_cursor = 0;
};

ZMTrackPoints::ZMTrackPoints() : ZMTrackPoints(std::make_shared<Data>()) {}

ZMTrackPoints::ZMTrackPoints(std::shared_ptr<const Data> data) : d(std::move(data))
{
    // `m_times` points into vectors owned by `d`, which no longer change. settle() fills `times`
    // just when the timestamp column is missing or not of kind Date; otherwise the pointer goes to
    // that column's own integers.
    m_times = d->times.data();
    m_timestampColumn = column(kTimestampKey);
    if (m_timestampColumn >= 0 && d->columns[size_t(m_timestampColumn)].kind == Kind::Date)
        m_times = d->columns[size_t(m_timestampColumn)].integers.data();
}

ZMTrackPoints ZMTrackPoints::fromList(const QVariantList &points)
{
    Builder builder;
    builder.begin(points.size());
    for (const QVariant &point : points) {
        if (point.typeId() == QMetaType::QVariantMap) {
            const auto *map = static_cast<const QVariantMap *>(point.constData());
            for (auto it = map->cbegin(); it != map->cend(); ++it)
                builder.entry(it.key(), it.value());
        } else {
            // Other dictionary types are converted to a map. A value that is no dictionary gives
            // an empty one and so a point without keys, which keeps the number of points.
            const QVariantMap map = point.toMap();
            for (auto it = map.cbegin(); it != map.cend(); ++it)
                builder.entry(it.key(), it.value());
        }
        builder.endDictionary();
    }
    return builder.finish();
}

std::optional<ZMTrackPoints> ZMTrackPoints::fromStoredData(const QByteArray &data, Error *error)
{
    // The direct reader feeds the builder as it goes. On a result other than Read, the builder is
    // dropped with whatever it took, and the general reader starts again from the bytes.
    if (data.startsWith("bplist00")) {
        Builder builder;
        QString problem;
        if (PropertyListReader::readBinaryDictionaryArray(data, &builder, &problem)
            == PropertyListReader::DictionaryArrayRead::Read)
            return builder.finish();
        // Another shape, or damaged: the general reader reads the one and explains the other.
    }
    Error readError;
    const QVariant decoded = PropertyList::read(data, &readError);
    // Readable data that is not a list is an error too, so the caller gets nullopt and not an
    // empty set of points.
    if (!readError && decoded.typeId() != QMetaType::QVariantList)
        readError = Error(QStringLiteral("ZMErrorDomain"), 1, QStringLiteral("The track points are not a list."), {});
    if (readError) {
        Error::set(error, readError);
        return std::nullopt;
    }
    return fromList(decoded.toList());
}

qsizetype ZMTrackPoints::size() const { return d->count; }

bool ZMTrackPoints::timesOrdered() const { return d->timesOrdered; }

QDateTime ZMTrackPoints::timestamp(qsizetype i) const
{
    if (m_timestampColumn < 0 || !has(i, m_timestampColumn))
        return {};
    // The column can be of kind Other and hold texts or invalid dates, so the value's type is
    // checked before it is used.
    const QVariant time = value(i, m_timestampColumn);
    return time.typeId() == QMetaType::QDateTime ? time.toDateTime() : QDateTime();
}

QStringList ZMTrackPoints::keys() const
{
    QStringList keys;
    for (const ZMTrackPointsColumn &column : d->columns)
        keys.append(column.key);
    return keys;
}

QSet<QString> ZMTrackPoints::keysOfFirst(qsizetype count) const
{
    QSet<QString> keys;
    count = std::min(count, d->count);
    for (const ZMTrackPointsColumn &column : d->columns)
        for (qsizetype i = 0; i < count; ++i)
            if (column.has(size_t(i))) {
                keys.insert(column.key);
                break;
            }
    return keys;
}

// Gives -1 for an unknown key. Methods that take a column index use it unchecked, apart from
// prefetch(), which skips negative ones.
int ZMTrackPoints::column(const QString &key) const
{
    for (size_t i = 0; i < d->columns.size(); ++i)
        if (d->columns[i].key == key)
            return int(i);
    return -1;
}

bool ZMTrackPoints::has(qsizetype i, int column) const { return d->columns[size_t(column)].has(size_t(i)); }

QVariant ZMTrackPoints::value(qsizetype i, int column) const
{
    const ZMTrackPointsColumn &c = d->columns[size_t(column)];
    return c.has(size_t(i)) ? c.value(size_t(i)) : QVariant();
}

std::optional<double> ZMTrackPoints::finiteNumber(qsizetype i, int column) const
{
    const ZMTrackPointsColumn &c = d->columns[size_t(column)];
    if (!c.has(size_t(i)))
        return std::nullopt;
    // Reals are tested in place, without making a QVariant. A NaN or infinite one gives nullopt,
    // just as a missing key does.
    if (c.kind == Kind::Real) {
        const double v = c.reals[size_t(i)];
        return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
    }
    return zm_finiteNumber(c.value(size_t(i)));
}

// Hints to the processor to load what has() and value() read for one point, so a caller can ask
// some points ahead; no result depends on it. `i` must be an existing point, as the vectors are
// indexed to form the addresses.
void ZMTrackPoints::prefetch(qsizetype i, const int *columns, qsizetype count) const
{
    const auto point = size_t(i);
    for (qsizetype k = 0; k < count; ++k) {
        if (columns[k] < 0)
            continue;
        const ZMTrackPointsColumn &c = d->columns[size_t(columns[k])];
        if (!c.present.empty())
            __builtin_prefetch(&c.present[point / 64]);
        switch (c.kind) {
        case Kind::Real:
            __builtin_prefetch(&c.reals[point]);
            break;
        case Kind::Integer:
        case Kind::Boolean:
        case Kind::Date:
            __builtin_prefetch(&c.integers[point]);
            break;
        case Kind::Text:
            __builtin_prefetch(&c.texts[point]);
            break;
        case Kind::Other:
            __builtin_prefetch(&c.others[point]);
            break;
        }
    }
}

// The raw column, for loops over many points. At a point without the key the number means nothing,
// so has() must be asked; another kind gives nullptr.
const double *ZMTrackPoints::reals(int column) const
{
    const ZMTrackPointsColumn &c = d->columns[size_t(column)];
    return c.kind == Kind::Real ? c.reals.data() : nullptr;
}

QVariantMap ZMTrackPoints::point(qsizetype i) const
{
    QVariantMap map;
    // The columns are in key order, so the end of the map is the right insertion hint each time.
    for (const ZMTrackPointsColumn &column : d->columns)
        if (column.has(size_t(i)))
            map.insert(map.cend(), column.key, column.value(size_t(i)));
    return map;
}

QVariantList ZMTrackPoints::toList() const
{
    QVariantList list;
    list.reserve(d->count);
    for (qsizetype i = 0; i < d->count; ++i)
        list.append(point(i));
    return list;
}

qsizetype ZMTrackPoints::memoryUsage() const
{
    qsizetype bytes = qsizetype(sizeof(Data) + d->times.capacity() * sizeof(qint64));
    for (const ZMTrackPointsColumn &column : d->columns)
        bytes += qsizetype(sizeof column) + column.memoryUsage();
    return bytes;
}

// --- The stored form, made on demand ---------------------------------------------------------

// Writes the points' dictionaries in runs of points (the writer's chunks), each key by its
// column, the columns being in key order.
struct ZMTrackPoints::StoredForm : OnDemandValue::Maker, std::enable_shared_from_this<ZMTrackPoints::StoredForm>
{
    // 4096 points make a chunk of about 350 KB: the chunks being made at once stay few and small,
    // and the memory they are made in is used again rather than touched for the first time.
    static constexpr qsizetype Run = 4096;
    ZMTrackPoints points;
    // In column order, so a column's index is also its key's index for the writer.
    QStringList keys;

    explicit StoredForm(const ZMTrackPoints &p) : points(p), keys(p.keys()) {}

    // Rounds up: 4097 points make two chunks, the second with a single point; no points make none.
    size_t chunks() const { return size_t((points.size() + Run - 1) / Run); }
    // Short lists are written on the calling thread alone.
    int threads() const { return points.size() < Run ? 1 : 0; }

    // Writes one chunk's points: chunk 1 covers points 4096 to 8191, or to the last one. It just
    // reads the columns, which chunks made at the same time rely on.
    void give(PropertyList::DictionaryArrayWriter &writer, size_t chunk) const
    {
        const std::vector<ZMTrackPointsColumn> &columns = points.d->columns;
        const size_t end = std::min(size_t(points.size()), (chunk + 1) * size_t(Run));
        for (size_t i = chunk * size_t(Run); i < end; ++i) {
            for (size_t c = 0; c < columns.size(); ++c) {
                const ZMTrackPointsColumn &column = columns[c];
                if (!column.has(i))
                    continue;
                switch (column.kind) {
                case Kind::Real:
                    writer.addReal(int(c), column.reals[i]);
                    break;
                case Kind::Integer:
                    writer.addInteger(int(c), column.integers[i]);
                    break;
                case Kind::Date:
                    writer.addDate(int(c), column.integers[i]);
                    break;
                case Kind::Text:
                    writer.addString(int(c), column.texts[i]);
                    break;
                case Kind::Boolean:
                case Kind::Other:
                    break; // not made (see storedValue())
                }
            }
            // Also reached for a point without keys, which stays in the list as an empty
            // dictionary.
            writer.endDictionary();
        }
    }

    PropertyList::DictionaryArrayWriter::ChunkProducer producer() const
    {
        // The points last as long as the writing does.
        return [self = shared_from_this()](PropertyList::DictionaryArrayWriter &writer, size_t chunk) { self->give(writer, chunk); };
    }

    QByteArray bytes(Error *error) const override
    {
        return PropertyList::DictionaryArrayWriter::write(keys, chunks(), producer(), error, threads());
    }

    struct Writing : OnDemandValue::Writing
    {
        std::unique_ptr<PropertyList::DictionaryArrayWriter::Layout> layout;
        quint64 size() const override { return layout->size(); }
        bool write(const OnDemandValue::Piece &piece, Error *error) override { return layout->write(piece, error); }
    };
    // A dictionary takes about 21 bytes a value (the references to its key and to its value, a
    // number or date of 9 bytes, and the value's place in the offset table) and a few of its own.
    quint64 sizeHint() const override { return quint64(points.size()) * (5 + 21 * quint64(keys.size())); }

    std::unique_ptr<OnDemandValue::Writing> startWriting(Error *error) const override
    {
        auto writing = std::make_unique<Writing>();
        writing->layout = PropertyList::DictionaryArrayWriter::layOut(keys, chunks(), producer(), error, threads());
        if (!writing->layout)
            return nullptr;
        return writing;
    }
};

// Gives an invalid QVariant when a column is Boolean or Other, or when the writer cannot take one
// of its dates. give() depends on this check: it writes nothing for those two kinds and passes
// dates on untested. No bytes are made here; the value just holds the points.
QVariant ZMTrackPoints::storedValue() const
{
    for (const ZMTrackPointsColumn &column : d->columns) {
        switch (column.kind) {
        case Kind::Real:
        case Kind::Integer:
        case Kind::Text:
            continue;
        case Kind::Date:
            // Absent points hold a filler that must not count against the column, so has() comes
            // first.
            for (size_t i = 0; i < column.integers.size(); ++i)
                if (column.has(i) && !PropertyList::DictionaryArrayWriter::canWriteDate(column.integers[i]))
                    return {};
            continue;
        case Kind::Boolean:
        case Kind::Other:
            return {};
        }
    }
    return QVariant::fromValue(OnDemandValue(std::make_shared<const StoredForm>(*this)));
}

// Takes the points back out of a value from storedValue() without decoding; a value with another
// maker gives nullopt.
std::optional<ZMTrackPoints> ZMTrackPoints::fromStoredValue(const QVariant &value)
{
    if (!OnDemandValue::holds(value))
        return std::nullopt;
    const auto *form = dynamic_cast<const StoredForm *>(static_cast<const OnDemandValue *>(value.constData())->maker());
    if (!form)
        return std::nullopt;
    return form->points;
}

// --- Building from values --------------------------------------------------------------------

ZMTrackPointsBuilder::ZMTrackPointsBuilder(qsizetype expectedCount) : d(std::make_unique<ZMTrackPoints::Builder>())
{
    d->begin(expectedCount);
}

ZMTrackPointsBuilder::~ZMTrackPointsBuilder() = default;

void ZMTrackPointsBuilder::addReal(const QString &key, double value) { d->realEntry(key, value); }
void ZMTrackPointsBuilder::addInteger(const QString &key, qint64 value) { d->entry(key, QVariant(value)); }
void ZMTrackPointsBuilder::addDate(const QString &key, qint64 msecsSinceEpoch) { d->dateEntry(key, msecsSinceEpoch); }
void ZMTrackPointsBuilder::addString(const QString &key, const QString &value) { d->entry(key, QVariant(value)); }
void ZMTrackPointsBuilder::endPoint() { d->endDictionary(); }

ZMTrackPoints ZMTrackPointsBuilder::finish()
{
    ZMTrackPoints points = d->finish();
    // The finished builder has given its data away, so a new one takes its place. It has no
    // expected count, so its columns grow as points arrive.
    d = std::make_unique<ZMTrackPoints::Builder>();
    return points;
}

// --- Building column by column ---------------------------------------------------------------

ZMTrackPointsColumnsBuilder::ZMTrackPointsColumnsBuilder(qsizetype count) : d(std::make_shared<ZMTrackPoints::Data>())
{
    d->count = std::max<qsizetype>(count, 0);
}

ZMTrackPointsColumnsBuilder::~ZMTrackPointsColumnsBuilder() = default;

// The index returned holds until finish(). Each key is to be added once, as no existing column is
// looked for.
int ZMTrackPointsColumnsBuilder::addColumn(const QString &key, ValueKind kind, bool everyPoint)
{
    const auto count = size_t(d->count);
    ZMTrackPointsColumn column;
    column.key = key;
    // Fresh memory in whole huge pages: a long track's columns are written at once, and a page
    // fault per 4 KiB would cost more than the writing. Numbers are left for their writers.
    const auto sized = [count](auto &values) {
        // The order matters: reserve() gives the address, the memory is prepared while still
        // untouched, and resize() then sets the length, leaving numbers unset and making texts
        // empty.
        values.reserve(count);
        Memory::prepareForWriting(values.data(), count * sizeof(values[0]));
        values.resize(count);
    };
    switch (kind) {
    case ValueKind::Real:
        column.kind = Kind::Real;
        sized(column.reals);
        break;
    case ValueKind::Integer:
        column.kind = Kind::Integer;
        sized(column.integers);
        break;
    case ValueKind::Date:
        column.kind = Kind::Date;
        sized(column.integers);
        break;
    case ValueKind::Text:
        column.kind = Kind::Text;
        sized(column.texts);
        break;
    }
    // As the builder keeps them: no bits while every point carries the key.
    if (!everyPoint && count > 0)
        column.present.assign((count - 1) / 64 + 1, 0);
    d->columns.push_back(std::move(column));
    return int(d->columns.size() - 1);
}

// The pointer covers `count` values and is for use before finish(), which may move them. The
// column must be of the matching kind; with another, the vector behind the pointer is empty.
double *ZMTrackPointsColumnsBuilder::reals(int column) { return d->columns[size_t(column)].reals.data(); }
// In a date column the writer must put NoTime at points without a date, since settle() reads these
// times without looking at the bits.
qint64 *ZMTrackPointsColumnsBuilder::integers(int column) { return d->columns[size_t(column)].integers.data(); }
QString *ZMTrackPointsColumnsBuilder::texts(int column) { return d->columns[size_t(column)].texts.data(); }

void ZMTrackPointsColumnsBuilder::setPresent(int column, qsizetype i)
{
    // Relaxed order makes no other write visible, so the filling threads must be joined before
    // finish() reads the bits and values.
    std::vector<quint64> &present = d->columns[size_t(column)].present;
    if (present.empty())
        return;
    // Neighbouring points may be filled on other threads: their bits share the word.
    std::atomic_ref<quint64>(present[size_t(i) / 64]).fetch_or(quint64(1) << (size_t(i) % 64), std::memory_order_relaxed);
}

ZMTrackPoints ZMTrackPointsColumnsBuilder::finish()
{
    // A key no point carries has no column, as a point at a time gives none.
    std::erase_if(d->columns, [count = d->count](const ZMTrackPointsColumn &column) {
        // An empty bitmap means that every point has the key, yet all_of() is true for an empty
        // range; without the test before it, full columns would be erased. With no points, all
        // columns go.
        return count == 0 || (!column.present.empty() && std::all_of(column.present.cbegin(), column.present.cend(), [](quint64 bits) { return bits == 0; }));
    });
    settle(*d);
    ZMTrackPoints points(std::move(d));
    // The fresh data has a count of 0, so another set of points needs a new builder.
    d = std::make_shared<ZMTrackPoints::Data>();
    return points;
}
