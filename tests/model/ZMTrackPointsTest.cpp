// Compact track points: what a segment's stored points read back as (the same values, of the same
// kinds, as the general property-list reader gives), points handed over as dictionaries, times,
// damaged stored forms, and the memory a long segment takes.
#include "model/TrackSegment.h"
#include "model/ZMTrackPoints.h"
#include "platform/PropertyList.h"
#include "platform/PropertyListArrayWriter.h"
#include "platform/store/OnDemandValue.h"
#include "tests/model/TrackPointsComparison.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>

namespace {

const QDateTime kTime(QDate(2024, 6, 1), QTime(10, 0, 0), QTimeZone::utc());

// Equal values of the same kinds, all the way down (QVariant's == holds 1 and 1.0 equal).
::testing::AssertionResult sameValues(const QVariant &a, const QVariant &b)
{
    if (a.typeId() != b.typeId())
        return ::testing::AssertionFailure() << "type " << a.typeName() << " against " << b.typeName();
    if (a.typeId() == QMetaType::QVariantList) {
        const QVariantList la = a.toList(), lb = b.toList();
        if (la.size() != lb.size())
            return ::testing::AssertionFailure() << la.size() << " elements against " << lb.size();
        for (qsizetype i = 0; i < la.size(); ++i)
            if (auto r = sameValues(la[i], lb[i]); !r)
                return r << " at " << i;
        return ::testing::AssertionSuccess();
    }
    if (a.typeId() == QMetaType::QVariantMap) {
        const QVariantMap ma = a.toMap(), mb = b.toMap();
        if (ma.keys() != mb.keys())
            return ::testing::AssertionFailure() << "keys " << ma.keys().join(',').toStdString() << " against "
                                                 << mb.keys().join(',').toStdString();
        for (auto it = ma.cbegin(); it != ma.cend(); ++it)
            if (auto r = sameValues(it.value(), mb.value(it.key())); !r)
                return r << " under " << it.key().toStdString();
        return ::testing::AssertionSuccess();
    }
    return a == b ? ::testing::AssertionSuccess()
                  : ::testing::AssertionFailure() << a.toString().toStdString() << " against " << b.toString().toStdString();
}

QVariantMap at(int second, const QVariantMap &values)
{
    QVariantMap point = values;
    point.insert("timestamp", kTime.addSecs(second));
    return point;
}

} // namespace

// Every shape of point list a log reader or an older project can store reads back as the general
// reader reads it: keys some points lack, a key whose values change kind on the way, texts,
// integers, booleans, nested values and points without a time.
TEST(TrackPointsTest, StoredPointsReadBackAsTheGeneralReaderReadsThem)
{
    const struct
    {
        const char *name;
        QVariantList points;
    } cases[] = {
        {"empty", {}},
        {"plain", {at(0, {{"latitude", 46.5}, {"longitude", 7.25}}), at(1, {{"latitude", 46.6}, {"longitude", 7.5}})}},
        {"keys come and go",
         {at(0, {{"latitude", 1.0}}), at(1, {{"altitude", 500.0}, {"latitude", 2.0}}), QVariantMap{{"latitude", 3.0}},
          at(3, {{"altitude", 501.0}})}},
        {"kinds change",
         {at(0, {{"altitude", 500.0}, {"sat", qint64(7)}}), at(1, {{"altitude", qint64(501)}, {"sat", 8.5}}),
          at(2, {{"altitude", QStringLiteral("high")}, {"sat", true}})}},
        {"texts and flags",
         {at(0, {{"fix", "3d"}, {"name", "Start"}, {"valid", true}}), at(1, {{"fix", "3d"}, {"valid", false}}),
          at(2, {{"fix", "2d"}, {"desc", QStringLiteral("Gipfel \u00fcber 3000 m")}})}},
        {"nested values", {at(0, {{"extra", QVariantList{1.0, "two"}}, {"more", QVariantMap{{"a", qint64(1)}}}})}},
        {"dates beside the time", {at(0, {{"logged", kTime.addMSecs(1234)}}), at(1, {{"logged", "later"}})}},
        {"a time that is no date", {QVariantMap{{"timestamp", "noon"}, {"latitude", 1.0}}, at(1, {{"latitude", 2.0}})}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const PropertyListFormat format : {PropertyListFormat::Binary, PropertyListFormat::XML}) {
            Error error;
            const QByteArray stored = PropertyList::write(c.points, format, &error);
            ASSERT_FALSE(error) << error.description().toStdString();
            const QVariant expected = PropertyList::read(stored);
            const std::optional<ZMTrackPoints> points = ZMTrackPoints::fromStoredData(stored, &error);
            ASSERT_TRUE(points) << error.description().toStdString();
            EXPECT_TRUE(sameValues(points->toList(), expected));
            for (qsizetype i = 0; i < points->size(); ++i)
                EXPECT_TRUE(sameValues(points->point(i), expected.toList().at(i)));
        }
    }
}

// Points handed over as dictionaries (a reader's list before it is stored) keep every value as
// given, including kinds a stored list cannot hold (an int, the null marker), and an element that
// is no dictionary counts as a point without keys.
TEST(TrackPointsTest, PointsFromDictionariesKeepTheirValues)
{
    const QVariantList list{at(0, {{"latitude", 1}, {"speed", QVariant()}}), at(1, {{"latitude", 2.5}}), QVariant(7),
                            QVariantMap{{"timestamp", QDateTime()}, {"latitude", 3.5}}};
    const ZMTrackPoints points = ZMTrackPoints::fromList(list);
    ASSERT_EQ(points.size(), 4);
    EXPECT_TRUE(sameValues(points.point(0), list[0]));
    EXPECT_TRUE(sameValues(points.point(1), list[1]));
    EXPECT_TRUE(points.point(2).isEmpty());
    EXPECT_TRUE(sameValues(points.point(3), list[3]));
    EXPECT_EQ(points.keys(), (QStringList{"latitude", "speed", "timestamp"}));

    const int speed = points.column("speed");
    EXPECT_TRUE(points.has(0, speed));   // the null marker is a value
    EXPECT_FALSE(points.has(1, speed));
    EXPECT_EQ(points.column("altitude"), -1);
    EXPECT_EQ(points.finiteNumber(0, points.column("latitude")), 1.0);
    EXPECT_FALSE(points.finiteNumber(0, speed));

    EXPECT_EQ(points.msecs(0), kTime.toMSecsSinceEpoch());
    EXPECT_EQ(points.msecs(1), kTime.addSecs(1).toMSecsSinceEpoch());
    EXPECT_EQ(points.msecs(2), ZMTrackPoints::NoTime);
    EXPECT_EQ(points.msecs(3), ZMTrackPoints::NoTime); // an invalid date is no time
    EXPECT_EQ(points.timestamp(1), kTime.addSecs(1));
    EXPECT_FALSE(points.timestamp(2).isValid());
    EXPECT_EQ(points.keysOfFirst(2), (QSet<QString>{"latitude", "speed", "timestamp"}));
    EXPECT_EQ(points.keysOfFirst(0), QSet<QString>{});
}

// Bytes that hold no point list are refused with the reader's reason; a stored value that is not
// a list reads but is no list of points.
TEST(TrackPointsTest, DamagedStoredPointsAreRefused)
{
    const QByteArray good = PropertyList::write(QVariantList{at(0, {{"latitude", 1.0}}), at(1, {{"latitude", 2.0}})},
                                                PropertyListFormat::Binary);
    const QByteArray notAList = PropertyList::write(QVariantMap{{"latitude", 1.0}}, PropertyListFormat::Binary);
    QByteArray damagedReference = good;
    damagedReference[damagedReference.size() - 9] = char(0x7f); // the root object's number is out of range
    // Two points written by hand, the second's key given by `secondKey` (object 3 is the string
    // "latitude", object 4 the real 1.0): the first point's key must not vouch for the second's.
    const auto byHand = [](char secondKey) {
        QByteArray b("bplist00");
        b += QByteArray("\xa2\x01\x02", 3);                     // 0 (8): the list of objects 1 and 2
        b += QByteArray("\xd1\x03\x04", 3);                     // 1 (11): {3: 4}
        b += QByteArray("\xd1", 1) + secondKey + QByteArray("\x04", 1); // 2 (14): {secondKey: 4}
        b += QByteArray("\x58latitude");                         // 3 (17)
        b += QByteArray("\x23\x3f\xf0\0\0\0\0\0\0", 9);        // 4 (26)
        b += QByteArray("\x08\x0b\x0e\x11\x1a", 5);              // offset table (35)
        b += QByteArray(6, '\0') + QByteArray("\x01\x01", 2);      // offset and reference sizes
        for (const quint64 v : {quint64(5), quint64(0), quint64(35)})
            for (int shift = 56; shift >= 0; shift -= 8)
                b += char((v >> shift) & 0xff);
        return b;
    };
    const struct
    {
        const char *name;
        QByteArray bytes;
        bool readable;
        bool list;
    } cases[] = {
        {"good", good, true, true},
        {"by hand", byHand('\x03'), true, true},
        {"a key that is no string after one that is", byHand('\x04'), false, false},
        {"a key out of range after a sound one", byHand('\x09'), false, false},
        {"truncated", good.left(good.size() - 5), false, false},
        {"damaged trailer", damagedReference, false, false},
        {"random bytes", QByteArray("bplist00\x01\x02\x03 not a property list at all, really not"), false, false},
        {"a dictionary", notAList, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Error error;
        const std::optional<ZMTrackPoints> points = ZMTrackPoints::fromStoredData(c.bytes, &error);
        EXPECT_EQ(points.has_value(), c.readable && c.list);
        EXPECT_EQ(bool(error), !(c.readable && c.list));
        // Opening a project checks the points this way without decoding them.
        Error checkError;
        const int type = PropertyList::rootType(c.bytes, &checkError);
        EXPECT_EQ(bool(checkError), !c.readable);
        EXPECT_EQ(type == QMetaType::QVariantList, c.list);
    }
}

// A long segment read from its stored form takes a few bytes a value, not a dictionary per point:
// six values a point (time, position, altitude, speed, heading) in at most 64 bytes a point. The
// segment keeps those compact points, and its stored bytes are those of the dictionaries.
TEST(TrackPointsTest, LongSegmentsStayCompact)
{
    constexpr qint64 count = 20000;
    const QByteArray stored = PropertyList::DictionaryArrayWriter::write([&](PropertyList::DictionaryArrayWriter &w) {
        for (qint64 i = 0; i < count; ++i) {
            w.addReal("altitude", 500.0 + double(i % 300));
            w.addReal("heading", double(i % 360));
            w.addReal("latitude", 46.0 + double(i) * 1e-6);
            w.addReal("longitude", 7.0 + double(i) * 1e-6);
            w.addReal("speed", 1.5);
            w.addDate("timestamp", kTime.toMSecsSinceEpoch() + i * 1000);
            w.endDictionary();
        }
    });
    const std::optional<ZMTrackPoints> points = ZMTrackPoints::fromStoredData(stored);
    ASSERT_TRUE(points);
    ASSERT_EQ(points->size(), count);
    EXPECT_LE(points->memoryUsage(), 64 * count);
    EXPECT_EQ(points->msecs(count - 1), kTime.toMSecsSinceEpoch() + (count - 1) * 1000);
    EXPECT_EQ(points->value(count - 1, points->column("latitude")).toDouble(), 46.0 + double(count - 1) * 1e-6);

    // Written back, the dictionaries are the stored bytes exactly.
    EXPECT_EQ(PropertyList::write(points->toList(), PropertyListFormat::Binary), stored);
}

namespace {

// A binary list written by hand: `objects` (object 0 the root) with one-byte offsets and
// references. Reals and dates are made by real() and date().
QByteArray bplist(const QList<QByteArray> &objects)
{
    QByteArray b("bplist00");
    QByteArray offsets;
    for (const QByteArray &object : objects) {
        offsets += char(b.size());
        b += object;
    }
    const quint64 table = quint64(b.size());
    b += offsets;
    b += QByteArray(6, '\0') + QByteArray("\x01\x01", 2);
    for (const quint64 v : {quint64(objects.size()), quint64(0), table})
        for (int shift = 56; shift >= 0; shift -= 8)
            b += char((v >> shift) & 0xff);
    return b;
}

QByteArray bigEndian(quint64 bits, int size)
{
    QByteArray b;
    for (int shift = (size - 1) * 8; shift >= 0; shift -= 8)
        b += char((bits >> shift) & 0xff);
    return b;
}

QByteArray real(double value)
{
    quint64 bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return QByteArray("\x23", 1) + bigEndian(bits, 8);
}

QByteArray real32(float value)
{
    quint32 bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return QByteArray("\x22", 1) + bigEndian(bits, 4);
}

// A date `seconds` after 2001-01-01 UTC.
QByteArray date(double seconds)
{
    quint64 bits = 0;
    std::memcpy(&bits, &seconds, sizeof bits);
    return QByteArray("\x33", 1) + bigEndian(bits, 8);
}

QByteArray ascii(const char *text) { return char(0x50 | int(std::strlen(text))) + QByteArray(text); }

// A dictionary of the key and value object numbers given.
QByteArray dictionary(const QList<std::pair<int, int>> &entries)
{
    QByteArray b(1, char(0xd0 | int(entries.size())));
    for (const auto &e : entries)
        b += char(e.first);
    for (const auto &e : entries)
        b += char(e.second);
    return b;
}

QByteArray array(const QList<int> &elements)
{
    QByteArray b(1, char(0xa0 | int(elements.size())));
    for (const int e : elements)
        b += char(e);
    return b;
}

} // namespace

// Every stored form of a segment's points that the program writes or has written reads into
// exactly the points the general reader gives: the same values to the last bit, the same kinds,
// the same presence and times; and a damaged form is refused with the same reason.
TEST(TrackPointsTest, StoredFormsDecodeToTheBitAsTheGeneralReaderReadsThem)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    const qint64 t0 = kTime.toMSecsSinceEpoch();
    const auto written = [](const std::function<void(PropertyList::DictionaryArrayWriter &)> &points) {
        return PropertyList::DictionaryArrayWriter::write(points);
    };
    // Objects 1..6 of the hand-written lists: keys; from 7 on: values.
    const QList<QByteArray> keys{ascii("altitude"), ascii("latitude"), ascii("longitude"), ascii("timestamp"),
                                 ascii("speed"), ascii("name")};
    const auto byHand = [&](const QList<QByteArray> &values, const QList<QList<std::pair<int, int>>> &points) {
        QList<QByteArray> objects{QByteArray()};
        objects += keys;
        objects += values;
        QList<int> elements;
        for (const auto &point : points) {
            elements.append(int(objects.size()));
            objects.append(dictionary(point));
        }
        objects[0] = array(elements);
        return bplist(objects);
    };
    enum { Altitude = 1, Latitude, Longitude, Timestamp, Speed, Name, V = 7 };
    const struct
    {
        const char *name;
        QByteArray stored;
    } cases[] = {
        {"no points", PropertyList::write(QVariantList{}, PropertyListFormat::Binary)},
        {"one point", written([&](auto &w) {
             w.addReal("latitude", 46.5);
             w.addReal("longitude", 7.25);
             w.addDate("timestamp", t0);
             w.endDictionary();
         })},
        {"as the import writes them, elevation and time missing here and there", written([&](auto &w) {
             for (int i = 0; i < 300; ++i) {
                 if (i % 7 != 3)
                     w.addReal("altitude", 500.25 + i);
                 w.addReal("latitude", 46.0 + i * 1e-6);
                 w.addReal("longitude", 7.0 - i * 1e-6);
                 if (i % 50 != 10)
                     w.addDate("timestamp", t0 + i * 1000 + i % 3);
                 w.endDictionary();
             }
         })},
        {"a key that only later points carry", written([&](auto &w) {
             for (int i = 0; i < 70; ++i) {
                 w.addReal("latitude", 1.0 + i);
                 if (i >= 65)
                     w.addReal("speed", 2.0 * i);
                 w.addDate("timestamp", t0 + i);
                 w.endDictionary();
             }
         })},
        {"kinds that change on the way", written([&](auto &w) {
             w.addReal("altitude", 1.5);
             w.addDate("timestamp", t0);
             w.endDictionary();
             w.addInteger("altitude", 2);
             w.addDate("timestamp", t0 + 1);
             w.endDictionary();
             w.addReal("altitude", 3.5);
             w.addString("timestamp", "late");
             w.endDictionary();
             w.addString("altitude", "high");
             w.addDate("timestamp", t0 + 3);
             w.endDictionary();
         })},
        {"dates before 1970 and 2001, to the millisecond", written([&](auto &w) {
             for (const qint64 ms : {qint64(-86400000LL * 400), qint64(0), qint64(978307199999), t0 + 999}) {
                 w.addDate("timestamp", ms);
                 w.endDictionary();
             }
         })},
        {"older projects: points written as dictionaries",
         PropertyList::write(QVariantList{QVariantMap{{"latitude", 1.0}, {"longitude", 2.0}},
                                          QVariantMap{{"latitude", 1.0}, {"altitude", 5.0}},
                                          QVariantMap{{"timestamp", kTime}, {"latitude", -0.0}, {"valid", true}}},
                             PropertyListFormat::Binary)},
        {"older projects: XML", PropertyList::write(QVariantList{QVariantMap{{"timestamp", kTime}, {"latitude", 3.25}}},
                                                    PropertyListFormat::XML)},
        {"special numbers and a four-byte real",
         byHand({real(-0.0), real(nan), real(inf), real(-inf), real(4.9e-324), real32(46.1f), date(0.0)},
                {{{Latitude, V}, {Longitude, V + 1}, {Timestamp, V + 6}},
                 {{Latitude, V + 2}, {Longitude, V + 3}, {Timestamp, V + 6}},
                 {{Latitude, V + 4}, {Longitude, V + 5}, {Timestamp, V + 6}}})},
        {"dates at the ends of the range and between milliseconds",
         byHand({date(1e13), date(-1e13), date(0.0005), date(-0.0005), date(1.0004999), real(1.0)},
                {{{Timestamp, V}}, {{Timestamp, V + 1}}, {{Timestamp, V + 2}}, {{Timestamp, V + 3}},
                 {{Timestamp, V + 4}, {Speed, V + 5}}})},
        {"a key given twice, keys in another order, a shared value",
         byHand({real(1.0), real(2.0), date(10.0), ascii("Start")},
                {{{Latitude, V}, {Latitude, V + 1}, {Timestamp, V + 2}},
                 {{Timestamp, V + 2}, {Latitude, V}, {Name, V + 3}},
                 {{Name, V + 3}, {Latitude, V + 1}, {Altitude, V}}})},
        {"a date out of range", byHand({date(1.5e13)}, {{{Timestamp, V}}})},
        {"a date that is no number", byHand({date(nan)}, {{{Timestamp, V}}})},
        {"a real cut off by the offset table", byHand({QByteArray("\x23\x3f\xf0", 3)}, {{{Latitude, V}}})},
        {"a date cut off by the offset table", byHand({QByteArray("\x33\x3f", 2)}, {{{Timestamp, V}}})},
        {"a value out of range", byHand({}, {{{Latitude, 60}}})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Error expectedError;
        const std::optional<ZMTrackPoints> expected = trackpointstest::generallyReadPoints(c.stored, &expectedError);
        Error error;
        const std::optional<ZMTrackPoints> points = ZMTrackPoints::fromStoredData(c.stored, &error);
        ASSERT_EQ(points.has_value(), expected.has_value()) << error.description().toStdString();
        EXPECT_EQ(error.description(), expectedError.description());
        if (points)
            EXPECT_TRUE(trackpointstest::sameTrackPoints(*points, *expected));
    }
}

// Points written column by column, each point's slots from one of two threads taking turns (their
// presence bits share words), are the points the point-by-point builder makes of the same values:
// keys every point carries and keys some points lack (first met late, last met early), every
// kind of value, points without a time, times out of order, and the stored form they make.
TEST(TrackPointsTest, PointsBuiltColumnByColumnAreThoseBuiltPointByPoint)
{
    using ValueKind = ZMTrackPointsColumnsBuilder::ValueKind;
    struct Column {
        const char *key;
        ValueKind kind;
        std::function<bool(int)> carries; // point i carries the key
    };
    const qint64 t0 = kTime.toMSecsSinceEpoch();
    const auto every = [](int) { return true; };
    struct Case {
        const char *what;
        int count;
        std::vector<Column> columns;
        std::function<qint64(int)> time; // of point i, for a point that carries "timestamp"
    } const cases[] = {
        {"every point every key", 300,
         {{"altitude", ValueKind::Real, every}, {"latitude", ValueKind::Real, every}, {"timestamp", ValueKind::Date, every}},
         [t0](int i) { return t0 + i * 1000; }},
        {"keys some points lack", 200,
         {{"fix", ValueKind::Text, [](int i) { return i % 37 == 3; }},
          {"latitude", ValueKind::Real, every},
          {"sat", ValueKind::Integer, [](int i) { return i >= 150; }},
          {"speed", ValueKind::Real, [](int i) { return i < 65; }},
          {"timestamp", ValueKind::Date, [](int i) { return i % 50 != 7; }}},
         [t0](int i) { return t0 + i * 250; }},
        {"times out of order", 130,
         {{"latitude", ValueKind::Real, every}, {"timestamp", ValueKind::Date, every}},
         [t0](int i) { return t0 + (i * 37 % 11) * 1000; }},
        {"no time at all", 70, {{"latitude", ValueKind::Real, every}, {"longitude", ValueKind::Real, every}}, {}},
        {"no points", 0, {{"latitude", ValueKind::Real, every}}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto realOf = [](int column, int i) { return column * 1000 + i * 0.125 - 7; };
        // Given in key order, as the point builder asks.
        std::vector<Column> sorted = c.columns;
        std::sort(sorted.begin(), sorted.end(), [](const Column &a, const Column &b) { return QString(a.key) < QString(b.key); });

        ZMTrackPointsBuilder byPoint(c.count);
        for (int i = 0; i < c.count; ++i) {
            for (size_t k = 0; k < sorted.size(); ++k) {
                const Column &column = sorted[k];
                if (!column.carries(i))
                    continue;
                switch (column.kind) {
                case ValueKind::Real: byPoint.addReal(column.key, realOf(int(k), i)); break;
                case ValueKind::Integer: byPoint.addInteger(column.key, i % 13 - 4); break;
                case ValueKind::Date: byPoint.addDate(column.key, c.time(i)); break;
                case ValueKind::Text: byPoint.addString(column.key, QStringLiteral("t%1 ü").arg(i % 3)); break;
                }
            }
            byPoint.endPoint();
        }
        const ZMTrackPoints expected = byPoint.finish();

        // Declared in another order than the keys'.
        ZMTrackPointsColumnsBuilder byColumn(c.count);
        std::vector<int> numbers(sorted.size());
        for (size_t k = sorted.size(); k-- > 0;) {
            bool everyPoint = true;
            for (int i = 0; i < c.count; ++i)
                everyPoint = everyPoint && sorted[k].carries(i);
            numbers[k] = byColumn.addColumn(sorted[k].key, sorted[k].kind, everyPoint);
        }
        const auto fill = [&](int parity) {
            for (int i = parity; i < c.count; i += 2)
                for (size_t k = 0; k < sorted.size(); ++k) {
                    const Column &column = sorted[k];
                    const int n = numbers[k];
                    const bool carried = column.carries(i);
                    if (carried)
                        byColumn.setPresent(n, i);
                    switch (column.kind) {
                    case ValueKind::Real: byColumn.reals(n)[i] = carried ? realOf(int(k), i) : 0; break;
                    case ValueKind::Integer: byColumn.integers(n)[i] = carried ? i % 13 - 4 : 0; break;
                    case ValueKind::Date: byColumn.integers(n)[i] = carried ? c.time(i) : ZMTrackPoints::NoTime; break;
                    case ValueKind::Text:
                        if (carried)
                            byColumn.texts(n)[i] = QStringLiteral("t%1 ü").arg(i % 3);
                        break;
                    }
                }
        };
        std::thread other(fill, 1);
        fill(0);
        other.join();
        const ZMTrackPoints built = byColumn.finish();

        EXPECT_TRUE(trackpointstest::sameTrackPoints(built, expected));
        const QVariant stored = built.storedValue(), expectedStored = expected.storedValue();
        ASSERT_TRUE(OnDemandValue::holds(stored));
        ASSERT_TRUE(OnDemandValue::holds(expectedStored));
        Error error;
        EXPECT_EQ(stored.value<OnDemandValue>().bytes(&error), expectedStored.value<OnDemandValue>().bytes());
        EXPECT_FALSE(error);
    }
}
