// Transformable values: only the kinds the model stores are written and read back; anything else,
// damaged bytes and huge declared sizes are errors, checked before Qt's decoder sees the bytes.
// Before, every stored type id went to QDataStream: 13 bytes declaring a QBitArray crashed the
// program on open.

#include "StoreFixture.h"
#include "TestSupport.h"

#include "model/Image.h"
#include "platform/store/PersistentStoreCoordinator.h"
#include "platform/store/SqliteDatabase.h"
#include "platform/store/TransformableValue.h"

#include <QBitArray>
#include <QColor>
#include <QDataStream>
#include <QDateTime>
#include <QRectF>
#include <QTimeZone>
#include <QUrl>
#include <QUuid>

namespace {

// Writes a value with Qt's own stream, bypassing the checks in TransformableValue. It gives the
// expected bytes for encode() and also makes input that encode() would refuse, so that decode()
// can be tested by itself.
QByteArray streamed(const QVariant &value)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // The version is fixed so that the bytes don't change with the Qt release the tests are built
    // with.
    out.setVersion(QDataStream::Qt_6_4);
    out << value;
    return bytes;
}

// The map is sorted by key and the one hash in it has a single entry, so the same value gives the
// same bytes each time it is streamed. The UUID is new on each call: a test that compares has to
// call this once and keep the result.
QVariantMap everyKind()
{
    return {
        {QStringLiteral("null"), QVariant()},
        {QStringLiteral("bool"), true},
        {QStringLiteral("int"), -7},
        {QStringLiteral("uint"), 7u},
        {QStringLiteral("long"), qint64(1) << 40},
        {QStringLiteral("ulong"), quint64(1) << 63},
        {QStringLiteral("double"), 0.1},
        {QStringLiteral("float"), 0.5f},
        {QStringLiteral("string"), QStringLiteral("Zürich")},
        {QStringLiteral("nullString"), QString()},
        {QStringLiteral("bytes"), QByteArray("\x00\xff", 2)},
        {QStringLiteral("strings"), QStringList{QStringLiteral("a"), QString()}},
        {QStringLiteral("date"), QDate(2021, 3, 4)},
        {QStringLiteral("time"), QTime(5, 6, 7, 8)},
        {QStringLiteral("utc"), QDateTime(QDate(2021, 3, 4), QTime(5, 6), QTimeZone::utc())},
        {QStringLiteral("offset"), QDateTime(QDate(2021, 3, 4), QTime(5, 6), QTimeZone(3600))},
        {QStringLiteral("zone"), QDateTime(QDate(2021, 3, 4), QTime(5, 6), QTimeZone("Europe/Berlin"))},
        {QStringLiteral("url"), QUrl(QStringLiteral("https://example.com/a?b"))},
        {QStringLiteral("uuid"), QUuid::createUuid()},
        {QStringLiteral("rect"), QRectF(1, 2, 3, 4)},
        {QStringLiteral("color"), QColor(10, 20, 30)},
        {QStringLiteral("nested"), QVariantList{QVariantMap{{QStringLiteral("h"), QVariantHash{{QStringLiteral("x"), 1}}}}}},
    };
}

} // namespace

TEST(TransformableValue, EveryAllowedKindRoundTrips)
{
    const QVariantMap value = everyKind();
    Error error;
    const QByteArray bytes = TransformableValue::encode(value, &error);
    ASSERT_FALSE(error) << error.description().toStdString();
    EXPECT_EQ(bytes, streamed(value)); // the stored form is unchanged
    const QVariant back = TransformableValue::decode(bytes, &error);
    ASSERT_FALSE(error) << error.description().toStdString();
    EXPECT_EQ(back, QVariant(value));
}

TEST(TransformableValue, OtherKindsAreRefusedBothWays)
{
    Error error;
    // The 13 bytes found in a project that crashed on open.
    const QByteArray bitArray = zmtest::fileBytes(zmtest::testDataPath("damaged/transformable-qbitarray-segv.qdatastream"));
    // Stops here if the sample isn't the expected one, as a refusal of other bytes would prove
    // nothing about this case.
    ASSERT_EQ(bitArray.size(), 13);
    EXPECT_FALSE(TransformableValue::decode(bitArray, &error).isValid());
    EXPECT_TRUE(error.is(TransformableValue::ErrorDomain, TransformableValue::DamagedValue));

    // A refused kind at the top level, the same kind inside an allowed list, and a typed list that
    // is not a QVariantList. The second shows that the check also reaches the elements of a
    // container.
    for (const QVariant &v : {QVariant(QBitArray(3, true)), QVariant(QVariantList{QBitArray(1)}),
                              QVariant::fromValue(QList<int>{1, 2})}) {
        // Cleared before each call, so that an error left by the one before can't satisfy the
        // check.
        error = {};
        EXPECT_TRUE(TransformableValue::encode(v, &error).isEmpty());
        EXPECT_TRUE(error.is(TransformableValue::ErrorDomain, TransformableValue::UnsupportedValue));
        error = {};
        EXPECT_FALSE(TransformableValue::decode(streamed(v), &error).isValid()) << v.typeName();
        EXPECT_TRUE(error);
    }
}

TEST(TransformableValue, HugeDeclaredSizesAreRefusedBeforeAllocating)
{
    // The start of a streamed QVariant: four bytes of type id, most significant first, then one
    // byte for the null flag. The cases append their own payload to these five bytes.
    auto header = [](quint32 type) {
        QByteArray b;
        QDataStream out(&b, QIODevice::WriteOnly);
        out << type << qint8(0);
        return b;
    };
    // As a big-endian length this is 0x7ffffffe, or 2147483646, with no data behind it.
    const QByteArray huge("\x7f\xff\xff\xfe", 4);
    // The sizes are passed explicitly because some literals begin with zero bytes, where a plain C
    // string would end. A QString's length counts bytes, two per UTF-16 unit, so 3 can't be right.
    // In the QDateTime case the 12 zeros fill the day (8) and the time (4), which makes the 9 the
    // time basis.
    const QByteArray cases[] = {
        header(QMetaType::QVariantList) + huge,
        header(QMetaType::QVariantMap) + huge,
        header(QMetaType::QStringList) + huge,
        header(QMetaType::QString) + huge,
        header(QMetaType::QByteArray) + huge,
        header(QMetaType::QString) + QByteArray("\x00\x00\x00\x03xyz", 7), // odd UTF-16 length
        header(QMetaType::QDateTime) + QByteArray(12, '\0') + char(9),    // unknown time basis
        header(QMetaType::User) + QByteArray("\x00\x00\x00\x08QBitArra", 12),
    };
    for (const QByteArray &bytes : cases) {
        Error error;
        EXPECT_FALSE(TransformableValue::decode(bytes, &error).isValid());
        EXPECT_TRUE(error.is(TransformableValue::ErrorDomain, TransformableValue::DamagedValue));
    }
    // Lists nested deeper than the limit.
    QVariant deep = QVariantList{};
    // Starting from one empty list, this ends with MaximumDepth + 3 lists inside each other; a
    // limit of 2 would give 5.
    for (int i = 0; i < TransformableValue::MaximumDepth + 2; ++i)
        deep = QVariantList{deep};
    Error error;
    EXPECT_FALSE(TransformableValue::decode(streamed(deep), &error).isValid());
    EXPECT_TRUE(error);
}

TEST(TransformableValue, EveryTruncationAndByteFlipIsReadOrRefused)
{
    const QByteArray good = streamed(everyKind());
    // Each proper prefix has to fail, the empty one included: the map's entry count comes first,
    // so a cut anywhere leaves something declared but absent.
    for (qsizetype n = 0; n < good.size(); ++n) {
        Error error;
        EXPECT_FALSE(TransformableValue::decode(good.left(n), &error).isValid()) << n;
        EXPECT_TRUE(error) << n;
    }
    for (qsizetype i = 0; i < good.size(); ++i) {
        QByteArray damaged = good;
        damaged[i] = char(damaged[i] ^ 0xff);
        Error error;
        const QVariant value = TransformableValue::decode(damaged, &error);
        // A flipped byte may still give a readable value, such as another number or letter, so
        // success is accepted. What must not happen is an error together with a value, or a crash
        // on the way.
        if (error) {
            EXPECT_FALSE(value.isValid()) << i;
        }
    }
}

// A damaged value in a row refuses the load with a reason instead of coming back as no value; a
// value that could not be read back is never written.
TEST(TransformableValue, StoreRefusesDamagedAndUnstorableValues)
{
    StoreFixture f;
    auto *image = Image::insertInManagedObjectContext(f.context.get());
    image->setOptions(QVariantMap{{QStringLiteral("k"), 1}});
    f.save();

    // The setter takes the value; the refusal comes at save(), and its message names the
    // attribute.
    image->setOptions(QVariant(QBitArray(2)));
    Error error;
    EXPECT_FALSE(f.context->save(&error));
    EXPECT_TRUE(error.message().contains(QStringLiteral("options"))) << error.description().toStdString();
    // Giving the same object a storable value is enough for the next save to succeed, so a refused
    // save doesn't leave the context unusable.
    image->setOptions(QVariantMap{{QStringLiteral("k"), 2}});
    f.save();

    {
        // Writes the damaged bytes through a separate connection, since the store itself would
        // refuse them. The block ends that connection's life before the project is opened again.
        // The UPDATE has no WHERE because the table holds a single image.
        SqliteDatabase db;
        ASSERT_TRUE(db.open(f.path, SqliteDatabase::OpenMode::ReadWrite));
        auto stmt = db.prepare(QStringLiteral("UPDATE Image SET options = ?"));
        ASSERT_TRUE(stmt && stmt->bindAll({zmtest::fileBytes(zmtest::testDataPath("damaged/transformable-qbitarray-segv.qdatastream"))}) && stmt->run());
    }
    f.reopen();
    error = {};
    // The count is -1 on failure, which tells a refused load from an entity with no rows, where it
    // would be 0.
    EXPECT_EQ(f.context->countForFetchRequest(FetchRequest(Image::entityName()), &error), -1);
    EXPECT_TRUE(error.message().contains(QStringLiteral("options"))) << error.description().toStdString();
    // A context that holds only part of its file never saves over it.
    Image::insertInManagedObjectContext(f.context.get());
    EXPECT_FALSE(f.context->save(&error));
}
