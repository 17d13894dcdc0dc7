/*
 * Writes property lists in binary and XML form, reads them back and compares, then feeds the
 * reader damaged bytes and the writer values it must refuse. Tests on the format fixture run once
 * per format, while the plain tests pick one format or hand-build their bytes. One sample map with
 * every kind of value is the common input for round trips, truncations, byte changes and file
 * tests. Failure follows one contract throughout: a refused read gives an invalid value, a refused
 * write gives empty bytes, and the Error says which kind it was. Dates are also sent through a
 * keyed archive.
 */
#include "TestSupport.h"
#include "platform/KeyedArchive.h"
#include "platform/PropertyList.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUrl>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

QDateTime utc(const char *iso)
{
    // The text should end in Z. Setting the zone keeps the clock digits and changes only what they
    // are measured in, so text with another offset, such as +02:00, would end up as a different
    // instant.
    QDateTime d = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
    d.setTimeZone(QTimeZone::utc());
    return d;
}

// One value of every kind, with the awkward corners of each (negative and large integers, reals
// that need all 17 digits, dates before the 2001 reference date, non-ASCII text, binary data).
QVariantMap sampleValue()
{
    // Integers are spelled qint64 because the round trip compares type ids as well as values, and
    // qint64 is what the reader returns. The byte array is given its length, 6, since it starts
    // with a zero byte that would otherwise end it at once. The sum 0.1 + 0.2 is
    // 0.30000000000000004, so a writer that shortened reals would give back 0.3 and fail.
    return QVariantMap{
        {QStringLiteral("bool"), true},
        {QStringLiteral("false"), false},
        {QStringLiteral("int"), qint64(42)},
        {QStringLiteral("negative"), qint64(-5)},
        {QStringLiteral("big"), std::numeric_limits<qint64>::max()},
        {QStringLiteral("min"), std::numeric_limits<qint64>::min()},
        {QStringLiteral("real"), 0.1 + 0.2},
        {QStringLiteral("latitude"), -33.868820000000001},
        {QStringLiteral("string"), QStringLiteral("Zürich – 東京")},
        {QStringLiteral("empty"), QString()},
        {QStringLiteral("data"), QByteArray("\x00\x01\xff\x80zz", 6)},
        {QStringLiteral("date"), utc("2019-07-14T10:11:12.345Z")},
        {QStringLiteral("oldDate"), utc("1999-12-31T23:59:58.500Z")},
        {QStringLiteral("array"), QVariantList{qint64(1), QStringLiteral("two"), QVariantList{}, QVariantMap{}}},
        {QStringLiteral("dict"), QVariantMap{{QStringLiteral("nested"), QVariantMap{{QStringLiteral("x"), 1.5}}}}},
    };
}

// Carries no state of its own; it exists so that GetParam() hands each TEST_P body the format to
// use.
class PropertyListFormats : public ::testing::TestWithParam<PropertyListFormat>
{};

} // namespace

TEST_P(PropertyListFormats, RoundTripKeepsEveryValueAndType)
{
    const QVariantMap value = sampleValue();
    Error error;
    const QByteArray bytes = PropertyList::write(value, GetParam(), &error);
    ASSERT_FALSE(error) << error.description().toStdString();
    // The first bytes are checked so that a writer that ignored the format argument could not pass
    // by having the reader accept its other form.
    if (GetParam() == PropertyListFormat::Binary)
        EXPECT_TRUE(bytes.startsWith("bplist00"));
    else
        EXPECT_TRUE(bytes.contains("<plist"));

    const QVariant read = PropertyList::read(bytes, &error);
    ASSERT_FALSE(error) << error.description().toStdString();
    const QVariantMap map = read.toMap();
    // Stops here when the key sets differ, as the loop below looks up only keys of the original
    // map and would not notice an extra one. Both maps are sorted by key, so the lists compare in
    // order.
    ASSERT_EQ(map.keys(), value.keys());
    for (auto it = value.cbegin(); it != value.cend(); ++it) {
        const QVariant got = map.value(it.key());
        // The type needs its own check because QVariant equality compares numbers by value: an
        // integer that came back as a real could still count as equal.
        EXPECT_EQ(got.typeId(), it.value().typeId()) << it.key().toStdString();
        // The millisecond part of a time of day runs from 0 to 999 on either side of 2001, so
        // subtracting it moves to the earlier second: 1999-12-31T23:59:58.500 becomes 23:59:58,
        // not 23:59:59.
        QVariant expected = it.value();
        // XML dates carry whole seconds only (rounded down, also before 2001).
        if (GetParam() == PropertyListFormat::XML && expected.typeId() == QMetaType::QDateTime)
            expected = expected.toDateTime().addMSecs(-expected.toDateTime().time().msec());
        EXPECT_EQ(got, expected) << it.key().toStdString() << " got " << got.toString().toStdString();
    }
    // QDateTime equality compares instants, so a date returned in local time would pass the loop
    // above; the UTC form is checked separately.
    EXPECT_EQ(map.value(QStringLiteral("date")).toDateTime().timeSpec(), Qt::UTC);
}

TEST_P(PropertyListFormats, ScalarRoots)
{
    // The root need not be a dictionary. The writer's own error is not collected here, but a
    // failed write would still show, because it returns empty bytes and the reader refuses those.
    for (const QVariant &v : {QVariant(QStringLiteral("just text")), QVariant(qint64(7)), QVariant(true),
                              QVariant(QVariantList{})}) {
        Error error;
        const QVariant back = PropertyList::read(PropertyList::write(v, GetParam()), &error);
        EXPECT_FALSE(error);
        EXPECT_EQ(back, v);
    }
}

TEST_P(PropertyListFormats, UnstorableValuesAreErrors)
{
    // Covers an invalid value at the root, a type with no property list form, an invalid value two
    // levels down, a date out of range and an invalid date. The nested case shows that one bad
    // member makes the whole write fail instead of being dropped.
    const QList<QVariant> bad = {
        QVariant(),
        QVariant(QUrl(QStringLiteral("http://example.com"))),
        QVariantMap{{QStringLiteral("inner"), QVariantList{QVariant()}}},
        QVariant(QDateTime(QDate(40000, 1, 1), QTime(0, 0), QTimeZone::utc())), // beyond what a double gives back to the millisecond
        QVariant(QDateTime()),
    };
    for (const QVariant &v : bad) {
        // A new Error for each value, so that a failure reported for one cannot satisfy the check
        // for the next.
        Error error;
        EXPECT_TRUE(PropertyList::write(v, GetParam(), &error).isEmpty());
        EXPECT_TRUE(error.is(PropertyList::ErrorDomain, PropertyList::WriteError));
    }
}

// The parameterised tests run only through this line. Their names end in the index of the value,
// so /0 is the binary run and /1 the XML run; reordering the values swaps them.
INSTANTIATE_TEST_SUITE_P(Both, PropertyListFormats,
                         ::testing::Values(PropertyListFormat::Binary, PropertyListFormat::XML));

TEST(PropertyListTest, WriterAcceptsOtherQtContainersAndIntegers)
{
    // These types have no counterpart on the way back: string lists return as variant lists,
    // hashes as maps, int and unsigned as qint64, float as double. The float is 0.5 because it is
    // exact in both widths; 0.1f widened to double would not equal 0.1.
    const QVariantMap value{{QStringLiteral("list"), QStringList{QStringLiteral("a"), QStringLiteral("b")}},
                            {QStringLiteral("hash"), QVariantHash{{QStringLiteral("k"), 3}}},
                            {QStringLiteral("int"), int(-3)},
                            {QStringLiteral("uint"), 4u},
                            {QStringLiteral("float"), 0.5f}};
    const QVariantMap back = PropertyList::read(PropertyList::write(value, PropertyListFormat::Binary)).toMap();
    EXPECT_EQ(back.value(QStringLiteral("list")), QVariant(QVariantList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(back.value(QStringLiteral("hash")), QVariant(QVariantMap{{QStringLiteral("k"), qint64(3)}}));
    EXPECT_EQ(back.value(QStringLiteral("int")), QVariant(qint64(-3)));
    EXPECT_EQ(back.value(QStringLiteral("uint")), QVariant(qint64(4)));
    EXPECT_EQ(back.value(QStringLiteral("float")), QVariant(0.5));
}

TEST(PropertyListTest, ReadsHandWrittenXml)
{
    // The literal begins directly with the XML declaration, which is allowed only at the very
    // start of a document, so no line break may be put before it. AAEC is base64 for the bytes 00
    // 01 02, and 29 February is a real day in 2020.
    const QByteArray xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>name</key><string>Kraków &amp; more</string>
	<key>count</key><integer>-12</integer>
	<key>ratio</key><real>2.5</real>
	<key>on</key><true/>
	<key>when</key><date>2020-02-29T12:00:00Z</date>
	<key>blob</key><data>AAEC</data>
	<key>items</key><array><string>a</string><integer>1</integer></array>
</dict>
</plist>)";
    Error error;
    const QVariantMap map = PropertyList::read(xml, &error).toMap();
    ASSERT_FALSE(error) << error.description().toStdString();
    EXPECT_EQ(map.value(QStringLiteral("name")).toString(), QStringLiteral("Kraków & more"));
    EXPECT_EQ(map.value(QStringLiteral("count")), QVariant(qint64(-12)));
    EXPECT_EQ(map.value(QStringLiteral("ratio")), QVariant(2.5));
    EXPECT_EQ(map.value(QStringLiteral("on")), QVariant(true));
    EXPECT_EQ(map.value(QStringLiteral("when")).toDateTime(), utc("2020-02-29T12:00:00Z"));
    EXPECT_EQ(map.value(QStringLiteral("blob")).toByteArray(), QByteArray("\x00\x01\x02", 3));
    EXPECT_EQ(map.value(QStringLiteral("items")), QVariant(QVariantList{QStringLiteral("a"), qint64(1)}));
}

TEST(PropertyListTest, CorruptInputIsAnErrorNotACrash)
{
    // The good bytes are the base for both the cut and the altered inputs. Cutting three bytes off
    // the end leaves the objects whole but shifts the trailer, which a binary list keeps in its
    // last 32 bytes.
    const QByteArray good = PropertyList::write(sampleValue(), PropertyListFormat::Binary);
    QList<QByteArray> bad = {
        QByteArray(),
        QByteArray("not a plist at all"),
        QByteArray("bplist00"),
        QByteArray("<?xml version=\"1.0\"?><plist><dict><key>a</key>"),
        QByteArray("<plist version=\"1.0\"><integer>12</string></plist>"),
        good.left(good.size() / 2),
        good.left(good.size() - 3),
    };
    // Flip bytes in the offset table and trailer of a valid file.
    for (int i = 1; i <= 32; ++i) {
        // Each round alters its own copy, so exactly one position differs from the good list.
        // Counting from 1 to 32 back from the end walks over the trailer: the offset and reference
        // sizes, the object count, the root number and the table position.
        QByteArray damaged = good;
        damaged[damaged.size() - i] = char(0xff);
        bad.append(damaged);
    }
    int errors = 0;
    for (const QByteArray &bytes : bad) {
        Error error;
        const QVariant v = PropertyList::read(bytes, &error);
        // A read that succeeds is accepted too, since some altered bytes leave a usable list. What
        // is demanded is that a failure has the read error code and no value.
        if (error) {
            ++errors;
            EXPECT_TRUE(error.is(PropertyList::ErrorDomain, PropertyList::ReadError));
            EXPECT_FALSE(v.isValid());
        }
    }
    // The unmodified prefixes and junk must all be refused; a flipped trailer byte may still parse.
    EXPECT_GE(errors, 7);
}

TEST(PropertyListTest, DeeplyNestedInputIsRefusedOrRead)
{
    // Every opened array is closed again, so the XML is well formed and its depth of 2000 is the
    // only reason to refuse it. The test demands an error, so a reader that managed this depth
    // would fail it.
    QByteArray xml = "<plist version=\"1.0\">";
    for (int i = 0; i < 2000; ++i)
        xml += "<array>";
    for (int i = 0; i < 2000; ++i)
        xml += "</array>";
    xml += "</plist>";
    Error error;
    PropertyList::read(xml, &error);
    EXPECT_TRUE(error);
}

TEST(PropertyListTest, FilesAreWrittenAtomicallyAndReadBack)
{
    // The folder and everything in it are deleted when this object goes out of scope, so the paths
    // below are valid only within the test.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sub.plist"));
    Error error;
    ASSERT_TRUE(PropertyList::writeFile(path, sampleValue(), PropertyListFormat::Binary, &error));
    EXPECT_EQ(PropertyList::readFile(path, &error), QVariant(sampleValue()));

    // A failed write (value not storable) leaves the previous file untouched.
    EXPECT_FALSE(PropertyList::writeFile(path, QVariant(), PropertyListFormat::Binary, &error));
    EXPECT_EQ(PropertyList::readFile(path), QVariant(sampleValue()));

    // Unwritable target folder.
    EXPECT_FALSE(PropertyList::writeFile(dir.filePath(QStringLiteral("missing/x.plist")), sampleValue(),
                                         PropertyListFormat::XML, &error));
    EXPECT_TRUE(error.is(PropertyList::ErrorDomain, PropertyList::FileWriteError));

    // Clears the write error left by the step above, so the check that follows can only see what
    // the read reports.
    error = {};
    EXPECT_FALSE(PropertyList::readFile(dir.filePath(QStringLiteral("nope.plist")), &error).isValid());
    EXPECT_TRUE(error.is(PropertyList::ErrorDomain, PropertyList::FileReadError));
    EXPECT_EQ(error.userInfo().value(Error::FilePathKey).toString(), dir.filePath(QStringLiteral("nope.plist")));
}

// The binary writer's size classes: counts of 15 and more, 2- and 4-byte object references,
// integers at every width boundary, long ASCII and UTF-16 strings, long data.
TEST(PropertyListTest, BinaryWriterSizeClasses)
{
    // Multiplying by 3 keeps all 70,000 numbers distinct, so the object count passes 65,535 even
    // if a writer stores equal values once.
    QVariantList many;
    for (int i = 0; i < 70000; ++i) // > 65,535 objects: 4-byte references
        many.append(qint64(i) * 3);
    // The integers sit on both sides of each width: 255 and 256, 65535 and 65536, 4294967295 and
    // 4294967296. A count up to 14 fits in an object's marker byte and a larger one follows as an
    // integer, which the 16-entry dictionary needs. The 300-character string and 1000-byte data
    // need a two-byte count. The emoji is a surrogate pair, so the utf16 text has 42 units for 41
    // characters. The CF$UID numbers fit in one byte and need more than two.
    const QVariantMap value{
        {QStringLiteral("many"), many},
        {QStringLiteral("integers"), QVariantList{qint64(0), qint64(255), qint64(256), qint64(65535), qint64(65536),
                                                  qint64(4294967295LL), qint64(4294967296LL), qint64(-1),
                                                  std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max()}},
        {QStringLiteral("long ascii string key, longer than fifteen"), QString(300, QLatin1Char('x'))},
        {QStringLiteral("utf16"), QString(40, QChar(0x00e9)) + QStringLiteral("🙂")},
        {QStringLiteral("data"), QByteArray(1000, '\x7f')},
        {QStringLiteral("uids"), QVariantList{QVariantMap{{QStringLiteral("CF$UID"), qint64(5)}},
                                              QVariantMap{{QStringLiteral("CF$UID"), qint64(70000)}}}},
        {QStringLiteral("dict"), QVariantMap{{QStringLiteral("a"), 1}, {QStringLiteral("b"), 2}, {QStringLiteral("c"), 3},
                                             {QStringLiteral("d"), 4}, {QStringLiteral("e"), 5}, {QStringLiteral("f"), 6},
                                             {QStringLiteral("g"), 7}, {QStringLiteral("h"), 8}, {QStringLiteral("i"), 9},
                                             {QStringLiteral("j"), 10}, {QStringLiteral("k"), 11}, {QStringLiteral("l"), 12},
                                             {QStringLiteral("m"), 13}, {QStringLiteral("n"), 14}, {QStringLiteral("o"), 15},
                                             {QStringLiteral("p"), 16}}},
    };
    Error error;
    const QByteArray bytes = PropertyList::write(value, PropertyListFormat::Binary, &error);
    ASSERT_FALSE(error);
    const QVariant back = PropertyList::read(bytes, &error);
    ASSERT_FALSE(error) << error.description().toStdString();
    // The input holds plain int values in its dictionary, so the result is compared with the
    // normalized form and not with the map as written above.
    EXPECT_EQ(back, PropertyList::normalized(value));
}

namespace {

// A binary property list of the given objects (each already encoded), with one-byte offsets and
// references; `root` is the top object's number.
QByteArray binaryList(const QList<QByteArray> &objects, int root = 0)
{
    // The layout is the 8-byte header, the objects, the offset table and a 32-byte trailer. With
    // the two-byte object 10 01 alone, the object sits at offset 8, the table at 10 holds the
    // single byte 08, the trailer starts at 11 and the whole list has 43 bytes.
    QByteArray out("bplist00");
    QByteArray table;
    for (const QByteArray &object : objects) {
        // The offset is taken before the object is appended, so it is where the object starts. One
        // byte holds it only up to 255; the longest list built here, with 61 objects, has its last
        // one at 188.
        table.append(char(out.size()));
        out.append(object);
    }
    const int tableOffset = int(out.size());
    out.append(table);
    // Six zero bytes, the two size bytes and three eight-byte numbers make up the 32 bytes of the
    // trailer. Their order is fixed by the format: object count, root number, table position.
    out.append(QByteArray(6, '\0'));
    out.append(char(1)).append(char(1));
    auto be64 = [&out](quint64 v) {
        for (int i = 7; i >= 0; --i)
            out.append(char((v >> (8 * i)) & 0xff));
    };
    be64(quint64(objects.size()));
    // The root is written unchecked, which lets a caller name an object that does not exist.
    be64(quint64(root));
    be64(quint64(tableOffset));
    return out;
}

// Encodes a date as the marker 0x33 and the eight bytes of the double, highest first. Copying the
// bits keeps NaN and infinity intact, which date arithmetic could not express. For 1.0 the result
// is 33 3F F0 followed by six zero bytes.
QByteArray dateObject(double seconds)
{
    quint64 bits = 0;
    std::memcpy(&bits, &seconds, 8);
    QByteArray object(1, char(0x33));
    for (int i = 7; i >= 0; --i)
        object.append(char((bits >> (8 * i)) & 0xff));
    return object;
}

} // namespace

// Before: libplist asserted (and the program aborted) on a UTF-16 dictionary key holding U+0000,
// and a NaN date ran std::abs(INT_MIN). Both files now read through our own reader: the key is
// text like any other, the NaN date a format error.
TEST(PropertyListTest, DamagedSampleFilesReadWithoutAborting)
{
    Error error;
    const QVariant nulKey = PropertyList::readFile(zmtest::testDataPath("damaged/plist-utf16-key-nul-abort.bplist"), &error);
    ASSERT_FALSE(error) << error.description().toStdString();
    // A QString carries its length, so the expected key is two characters long, with U+0000 as the
    // second. A reader that stopped at the zero would return a one-character key and fail here.
    EXPECT_EQ(nulKey.toMap(), (QVariantMap{{QStringLiteral(u"é") + QChar(0), qint64(1)}}));

    const QVariant nanDate = PropertyList::readFile(zmtest::testDataPath("damaged/plist-date-nan-abs-intmin.bplist"), &error);
    EXPECT_TRUE(error.is(PropertyList::ErrorDomain, PropertyList::ReadError)) << error.description().toStdString();
    EXPECT_FALSE(nanDate.isValid());
}

TEST(PropertyListTest, MalformedBinaryStructuresAreErrors)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char *what;
        QByteArray bytes;
    };
    // The high half of a marker is the type and the low half a size: 10 01 is an integer of one
    // byte with the value 1, and A1 00 is an array with one member, object 0.
    const QByteArray one("\x10\x01", 2);
    // In D1 02 01 the key is object 2 and the value object 1, whose own value is object 0 again,
    // so the two dictionaries form a loop. A low half of F means the count follows as an integer:
    // 4F 13 claims 2^63 - 1 bytes, and 6F 12 claims 2^31 - 1 UTF-16 units, whose byte length no
    // longer fits in a signed 32-bit number. The truncated integer wants eight bytes; the buffer
    // has them, but they belong to the offset table and trailer, so an object must end before the
    // table.
    const Case cases[] = {
        {"NaN date", binaryList({dateObject(std::nan(""))})},
        {"infinite date", binaryList({dateObject(inf)})},
        {"negative infinite date", binaryList({dateObject(-inf)})},
        {"date beyond any calendar", binaryList({dateObject(1e300)})},
        {"array holding itself", binaryList({QByteArray("\xA1\x00", 2)})},
        {"dictionaries holding each other", binaryList({QByteArray("\xD1\x02\x01", 3), QByteArray("\xD1\x02\x00", 3), QByteArray("\x51k", 2)})},
        {"integer key", binaryList({QByteArray("\xD1\x01\x01", 3), one})},
        {"reference past the objects", binaryList({QByteArray("\xA1\x07", 2)})},
        {"count larger than the data", binaryList({QByteArray("\x4F\x13\x7f\xff\xff\xff\xff\xff\xff\xff", 10)})},
        {"string count larger than the data", binaryList({QByteArray("\x6F\x12\x7f\xff\xff\xff", 6)})},
        {"size that is not an integer", binaryList({QByteArray("\x5F\x33", 2)})},
        {"unknown marker", binaryList({QByteArray("\x70", 1)})},
        {"null object", binaryList({QByteArray("\x00", 1)})},
        {"truncated integer", binaryList({QByteArray("\x13\x01", 2)})},
        {"root past the objects", binaryList({one}, 5)},
    };
    for (const Case &c : cases) {
        Error error;
        const QVariant value = PropertyList::read(c.bytes, &error);
        EXPECT_TRUE(error.is(PropertyList::ErrorDomain, PropertyList::ReadError)) << c.what;
        EXPECT_FALSE(value.isValid()) << c.what;
        Error checkError;
        // Zero is the type id of an invalid QVariant. The check without building must refuse the
        // same bytes with the same message as the read.
        EXPECT_EQ(PropertyList::rootType(c.bytes, &checkError), 0) << c.what;
        EXPECT_EQ(checkError.message(), error.message()) << c.what;
    }

    // Arrays that share one inner array, 60 levels deep: 2^60 members if expanded. Refused without
    // building them.
    QList<QByteArray> objects;
    // Object i is an array that names object i + 1 twice, and object 59 names the integer at 60.
    // No array contains itself, so looking for loops alone would let this through; the work has to
    // be bounded as well.
    for (int i = 0; i < 60; ++i)
        objects.append(QByteArray("\xA2", 1) + char(i + 1) + char(i + 1));
    objects.append(one);
    Error error;
    EXPECT_FALSE(PropertyList::read(binaryList(objects), &error).isValid());
    EXPECT_TRUE(error.is(PropertyList::ErrorDomain, PropertyList::ReadError));
}

// Every prefix and every single-byte change of a valid list reads or fails cleanly.
TEST(PropertyListTest, EveryTruncationAndByteFlipIsReadOrRefused)
{
    const QByteArray good = PropertyList::write(sampleValue(), PropertyListFormat::Binary);
    // Stops one short of the full size, since the whole list is valid. The prefix of length 0 is
    // included.
    for (qsizetype n = 0; n < good.size(); ++n) {
        Error error;
        PropertyList::read(good.left(n), &error);
        EXPECT_TRUE(error) << n;
    }
    for (qsizetype i = 0; i < good.size(); ++i) {
        // The masks change the lowest bit, the highest bit and all eight. None is zero, so XOR
        // alters the byte whatever it held, and no round tests the good list again.
        for (const char flip : {char(0x01), char(0x80), char(0xff)}) {
            QByteArray damaged = good;
            damaged[i] = char(damaged[i] ^ flip);
            Error error;
            const QVariant value = PropertyList::read(damaged, &error);
            // Either outcome is allowed, as a changed letter in a string is still a valid list,
            // but an error must come with an invalid value and success with a valid one.
            EXPECT_EQ(bool(error), !value.isValid()) << i;
        }
    }
}

// Checking a list without building its values (what opening a project does with stored track
// points) refuses exactly what reading refuses, for the same reason, and names the same root type.
TEST(PropertyListTest, CheckingAgreesWithReading)
{
    const QByteArray good = PropertyList::write(sampleValue(), PropertyListFormat::Binary);
    QList<QByteArray> inputs{good,
                             PropertyList::write(QVariantList{qint64(1), QStringLiteral("a")}, PropertyListFormat::Binary),
                             PropertyList::write(3.5, PropertyListFormat::Binary),
                             PropertyList::write(sampleValue(), PropertyListFormat::XML),
                             QByteArray("not a property list")};
    // Adds as many inputs as the good list has bytes, all of which must be refused.
    for (qsizetype n = 0; n < good.size(); ++n)
        inputs << good.left(n);
    for (qsizetype i = 0; i < good.size(); ++i) {
        for (const char flip : {char(0x01), char(0x80), char(0xff)}) {
            QByteArray damaged = good;
            damaged[i] = char(damaged[i] ^ flip);
            inputs << damaged;
        }
    }
    int refused = 0;
    // Iterating over a const view keeps the range loop from detaching the list and copying it.
    for (const QByteArray &bytes : std::as_const(inputs)) {
        Error readError;
        Error checkError;
        const QVariant value = PropertyList::read(bytes, &readError);
        const int type = PropertyList::rootType(bytes, &checkError);
        // The bytes are printed in hex on a mismatch, because the inputs have no names to find
        // them by.
        EXPECT_EQ(type, value.isValid() ? value.typeId() : 0) << bytes.toHex().toStdString();
        EXPECT_EQ(checkError.message(), readError.message()) << bytes.toHex().toStdString();
        refused += readError ? 1 : 0;
    }
    // The prefixes and the junk text alone come to one more than the size of the good list.
    // Without this count the loop would also pass if both functions accepted everything.
    EXPECT_GT(refused, good.size());
}

TEST(PropertyListTest, XmlEdgeCases)
{
    struct Case
    {
        QByteArray xml;
        QVariant expected; // invalid: an error
    };
    // 18446744073709551604 is 2^64 - 12, so read as a signed 64-bit number it is -12. The smallest
    // qint64 is accepted and the number one below it refused. Line breaks and spaces inside data
    // are skipped: AAEC and AwQ= join to the bytes 00 to 04. A reference to character 0 is not
    // allowed in XML, though a binary list may hold one. The nested entities grow tenfold at each
    // step from 10 characters to 100,000, and four uses of the last would give 400,000 from a few
    // hundred bytes.
    const Case cases[] = {
        {"<plist><integer>18446744073709551604</integer></plist>", qint64(-12)}, // unsigned form of -12
        {"<plist><integer>0x10</integer></plist>", qint64(16)},
        {"<plist><integer>-9223372036854775808</integer></plist>", std::numeric_limits<qint64>::min()},
        {"<plist><integer>-9223372036854775809</integer></plist>", {}},
        {"<plist><integer>12a</integer></plist>", {}},
        {"<plist><integer></integer></plist>", {}},
        {"<plist><real>-inf</real></plist>", -std::numeric_limits<double>::infinity()},
        {"<plist><date>2020-02-30T00:00:00Z</date></plist>", {}},
        {"<plist><data>!!!</data></plist>", {}},
        {"<plist><data>\n  AAEC\n  AwQ=\n</data></plist>", QByteArray("\x00\x01\x02\x03\x04", 5)},
        {"<plist><string>a&#0;b</string></plist>", {}},
        {"<plist><dict><key>a</key></dict></plist>", {}},
        {"<plist><dict><string>a</string></dict></plist>", {}},
        {"<plist><array>text<true/></array></plist>", {}},
        {"<plist><true>x</true></plist>", {}},
        {"<plist><string>a</string><string>b</string></plist>", {}},
        {"<plist><unknown/></plist>", {}},
        {"<plist/>", {}},
        {"<string>bare</string>", QStringLiteral("bare")},
        {"<!DOCTYPE x [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
         "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">]><plist><string>&e;&e;&e;&e;</string></plist>", {}},
    };
    for (const Case &c : cases) {
        Error error;
        const QVariant value = PropertyList::read(c.xml, &error);
        // An empty pair of braces in the table is an invalid QVariant, which selects the error
        // branch; a row with a value must read without error.
        if (c.expected.isValid()) {
            EXPECT_FALSE(error) << c.xml.constData() << " " << error.description().toStdString();
            EXPECT_EQ(value, c.expected) << c.xml.constData();
        } else {
            EXPECT_TRUE(error.is(PropertyList::ErrorDomain, PropertyList::ReadError)) << c.xml.constData();
            EXPECT_FALSE(value.isValid()) << c.xml.constData();
        }
    }
}

// Dates far from 2001, where the format library's 32-bit seconds field ends (1932-12-13T20:45:52Z to
// 2069-01-19T03:14:07Z) and beyond: a binary list and a keyed archive give every millisecond back,
// XML the whole seconds, up to some 31,000 years either way; further is an error, never a date
// written that can't be read back.
TEST(PropertyListTest, DatesFarFromTheReferenceDateComeBack)
{
    const qint64 reference = 978307200000; // 2001-01-01 in ms since 1970
    // This is 10^12 seconds, roughly 31,700 years. Doubles of that size lie about 0.00012 seconds
    // apart, so neighbouring milliseconds still have different values.
    const qint64 limit = 1000000000000000; // ms either way of it
    // The rows come in pairs around each edge, one on it and one just past it. The rows one
    // millisecond before 1970 and before 2001 catch code that rounds toward zero where it should
    // round down.
    const struct {
        const char *name;
        qint64 msecs;
        bool stored;
    } cases[] = {
        {"1900", utc("1900-01-01T00:00:00Z").toMSecsSinceEpoch(), true},
        {"1925", utc("1925-06-30T12:34:56.789Z").toMSecsSinceEpoch(), true},
        {"first 32-bit second", utc("1932-12-13T20:45:52Z").toMSecsSinceEpoch(), true},
        {"the second before it", utc("1932-12-13T20:45:51.999Z").toMSecsSinceEpoch(), true},
        {"last 32-bit second", utc("2069-01-19T03:14:07Z").toMSecsSinceEpoch(), true},
        {"the second after it", utc("2069-01-19T03:14:08Z").toMSecsSinceEpoch(), true},
        {"2075", utc("2075-03-01T08:00:00.001Z").toMSecsSinceEpoch(), true},
        {"2200", utc("2200-12-31T23:59:59.999Z").toMSecsSinceEpoch(), true},
        {"sub-second before 1970", -1, true},
        {"sub-second before 2001", reference - 1, true},
        {"year 9999", utc("9999-12-31T23:59:59.999Z").toMSecsSinceEpoch(), true},
        {"the earliest held", reference - limit, true},
        {"the latest held", reference + limit, true},
        {"too early", reference - limit - 1, false},
        {"too late", reference + limit + 1, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QDateTime date = QDateTime::fromMSecsSinceEpoch(c.msecs, QTimeZone::utc());
        const QVariantMap value{{QStringLiteral("timestamp"), date}};
        // The prediction takes milliseconds since 1970, not since 2001, and must agree with what
        // both writers do below.
        EXPECT_EQ(PropertyList::canHoldDate(c.msecs), c.stored);
        Error error;
        const QByteArray binary = PropertyList::write(value, PropertyListFormat::Binary, &error);
        Error archiveError;
        const QByteArray archived = KeyedArchive::archive(value, &archiveError);
        if (!c.stored) {
            EXPECT_TRUE(binary.isEmpty());
            EXPECT_TRUE(error.is(PropertyList::ErrorDomain, PropertyList::WriteError));
            EXPECT_TRUE(archived.isEmpty());
            EXPECT_TRUE(archiveError);
            continue;
        }
        ASSERT_FALSE(error) << error.description().toStdString();
        const QDateTime back = PropertyList::read(binary, &error).toMap().value(QStringLiteral("timestamp")).toDateTime();
        EXPECT_FALSE(error);
        EXPECT_EQ(back.toMSecsSinceEpoch(), c.msecs);
        EXPECT_EQ(back.timeSpec(), Qt::UTC);
        ASSERT_FALSE(archiveError) << archiveError.description().toStdString();
        EXPECT_EQ(KeyedArchive::unarchive(archived).toMap().value(QStringLiteral("timestamp")).toDateTime().toMSecsSinceEpoch(), c.msecs);
        // XML: dates of the years 1 to 9999, to the second.
        const QByteArray xml = PropertyList::write(value, PropertyListFormat::XML, &error);
        // Of the dates that binary can hold, the two at the limits lie outside these years, so
        // they must be refused here although the binary list and the archive took them.
        if (date.date().year() < 1 || date.date().year() > 9999) {
            EXPECT_TRUE(xml.isEmpty());
            EXPECT_TRUE(error.is(PropertyList::ErrorDomain, PropertyList::WriteError));
            continue;
        }
        ASSERT_FALSE(error) << error.description().toStdString();
        const QDateTime fromXml = PropertyList::read(xml, &error).toMap().value(QStringLiteral("timestamp")).toDateTime();
        EXPECT_FALSE(error) << xml.constData();
        // The remainder of a negative number is negative in C++, so 1000 is added to bring it into
        // 0 to 999. For -1 the remainder is -1, which becomes 999, and the expected value is
        // -1000, the second before 1970.
        EXPECT_EQ(fromXml.toMSecsSinceEpoch(), c.msecs - ((c.msecs % 1000) + 1000) % 1000) << xml.constData();
    }
}
