// Attribute values as objects keep them: only present values take room, in any order of setting and
// clearing; values loaded from the store are shared between rows that hold the same bytes, yet each
// object's value stays its own; a large value read on first use while a fetch compares it with
// another value of the same object; a large table read on several threads at once.

#include "StoreFixture.h"
#include "TestSupport.h"

#include "model/Image.h"
#include "platform/store/FetchRequest.h"
#include "platform/store/Predicate.h"
#include "platform/store/SqliteDatabase.h"

#include <QDateTime>

#include <algorithm>
#include <limits>

namespace {

// Every attribute of the photo with the value `expected` holds (absent where it holds none).
void expectValues(const ManagedObject *photo, const QVariantMap &expected, const std::string &when)
{
    for (const AttributeDescription &a : photo->entity()->attributes()) {
        const QVariant value = photo->value(a.name);
        if (expected.contains(a.name))
            EXPECT_EQ(value, expected.value(a.name)) << when << ": " << a.name.toStdString();
        else
            EXPECT_FALSE(value.isValid()) << when << ": " << a.name.toStdString() << " should be absent";
    }
}

} // namespace

TEST(LoadedValues, ValuesSetAndClearedInAnyOrderReadBackBeforeAndAfterSaving)
{
    const QDateTime time(QDate(2024, 6, 1), QTime(10, 0), Qt::UTC);
    // Steps applied in order (an invalid value clears the attribute); the last column is what the
    // photo holds afterwards.
    struct Case
    {
        const char *what;
        QList<QPair<QString, QVariant>> steps;
        QVariantMap expected;
    };
    const Case cases[] = {
        {"none", {}, {}},
        {"last attribute first", {{"waterDepth", 3.5}, {"altitude", 12.0}, {"city", "Bern"}},
         {{"waterDepth", 3.5}, {"altitude", 12.0}, {"city", "Bern"}}},
        {"cleared in the middle", {{"altitude", 1.0}, {"city", "Bern"}, {"name", "A"}, {"city", QVariant()}},
         {{"altitude", 1.0}, {"name", "A"}}},
        {"cleared and set again", {{"name", "A"}, {"name", QVariant()}, {"timestamp", time}, {"name", "B"}},
         {{"name", "B"}, {"timestamp", time}}},
        {"first and last only", {{"alternateMasterPath", "~/a.jpg"}, {"waterDepth", 2.0}},
         {{"alternateMasterPath", "~/a.jpg"}, {"waterDepth", 2.0}}},
        {"replaced", {{"heading", 1.0}, {"heading", 2.0}, {"speed", 3.0}}, {{"heading", 2.0}, {"speed", 3.0}}},
    };
    StoreFixture f;
    QList<ManagedObject *> photos;
    for (const Case &c : cases) {
        ManagedObject *photo = f.context->insertNewObject(Image::entityName());
        photo->setValue(QStringLiteral("imageIdentifier"), QString::fromLatin1(c.what));
        for (const auto &[key, value] : c.steps)
            photo->setValue(key, value);
        QVariantMap expected = c.expected;
        expected.insert(QStringLiteral("imageIdentifier"), QString::fromLatin1(c.what));
        expectValues(photo, expected, std::string(c.what) + " (unsaved)");
    }
    f.save();
    f.reopen();
    for (const Case &c : cases) {
        const ManagedObjectList found =
            f.fetch(Image::entityName(), Predicate::equal(QStringLiteral("imageIdentifier"), QString::fromLatin1(c.what)));
        ASSERT_EQ(found.size(), 1) << c.what;
        QVariantMap expected = c.expected;
        expected.insert(QStringLiteral("imageIdentifier"), QString::fromLatin1(c.what));
        expectValues(found.first(), expected, std::string(c.what) + " (loaded)");
    }
}

TEST(LoadedValues, RowsWithTheSameValueEachKeepTheirOwn)
{
    StoreFixture f;
    constexpr int count = 300; // beyond the number of different values a column's cache keeps
    for (int i = 0; i < count; ++i) {
        ManagedObject *photo = f.context->insertNewObject(Image::entityName());
        photo->setValue(QStringLiteral("sortIndex"), i);
        photo->setValue(QStringLiteral("city"), QStringLiteral("Bern"));
        photo->setValue(QStringLiteral("options"), QVariantMap{{QStringLiteral("automaticCountryCode"), true}});
        photo->setValue(QStringLiteral("name"), QStringLiteral("IMG_%1").arg(i));
        photo->setValue(QStringLiteral("sourceData"), QByteArray("same"));
    }
    f.save();
    f.reopen();
    const ManagedObjectList photos = f.fetch(Image::entityName(), {}, {{QStringLiteral("sortIndex"), true}});
    ASSERT_EQ(photos.size(), count);
    ManagedObject *first = photos.first();
    first->setValue(QStringLiteral("city"), QStringLiteral("Thun"));
    QVariantMap options = first->value(QStringLiteral("options")).toMap();
    options.insert(QStringLiteral("automaticCountryCode"), false);
    first->setValue(QStringLiteral("options"), options);
    for (int i = 1; i < count; ++i) {
        const ManagedObject *photo = photos.at(i);
        EXPECT_EQ(photo->value(QStringLiteral("city")).toString(), QStringLiteral("Bern")) << i;
        EXPECT_EQ(photo->value(QStringLiteral("options")).toMap().value(QStringLiteral("automaticCountryCode")), QVariant(true)) << i;
        EXPECT_EQ(photo->value(QStringLiteral("name")).toString(), QStringLiteral("IMG_%1").arg(i)) << i;
        EXPECT_EQ(photo->value(QStringLiteral("sourceData")).toByteArray(), QByteArray("same")) << i;
    }
    EXPECT_EQ(f.fetch(Image::entityName(), Predicate::equal(QStringLiteral("city"), QStringLiteral("Bern"))).size(), count - 1);
}

// A large value is read from the file the first time a fetch needs it; that read moves the
// object's other values, which the comparison must not still be holding in place.
TEST(LoadedValues, FetchComparingALargeValueWithAnotherValueOfTheObject)
{
    StoreFixture f;
    const QByteArray bytes(2000, 'x');
    for (const QByteArray &large : {bytes, QByteArray("other")}) {
        ManagedObject *photo = f.context->insertNewObject(Image::entityName());
        photo->setValue(QStringLiteral("sourceData"), bytes);
        photo->setValue(QStringLiteral("extensiblePropertiesData"), large);
    }
    f.save();
    f.reopen();
    for (const bool largeFirst : {true, false}) {
        f.reopen();
        const Predicate same = largeFirst ? Predicate::compare(Predicate::Expression::key(QStringLiteral("extensiblePropertiesData")), Predicate::Op::Equal,
                                                               Predicate::Expression::key(QStringLiteral("sourceData")))
                                          : Predicate::compare(Predicate::Expression::key(QStringLiteral("sourceData")), Predicate::Op::Equal,
                                                               Predicate::Expression::key(QStringLiteral("extensiblePropertiesData")));
        const ManagedObjectList found = f.fetch(Image::entityName(), same);
        ASSERT_EQ(found.size(), 1) << largeFirst;
        EXPECT_EQ(found.first()->value(QStringLiteral("extensiblePropertiesData")).toByteArray(), bytes);
    }
}

// A row that holds the same text in several columns (a photo whose preview is its master file)
// reads it into each of them, and a change of one leaves the others as they are, also after
// saving; empty texts stay empty and absent ones absent.
TEST(LoadedValues, TheSameTextInColumnsOfOneRowStaysEachColumnsOwn)
{
    const QString path = QStringLiteral("~/Pictures/IMG_0001.JPG");
    StoreFixture f;
    ManagedObject *photo = f.context->insertNewObject(Image::entityName());
    QVariantMap stored{{QStringLiteral("masterPath"), path},
                             {QStringLiteral("previewPath"), path},
                             {QStringLiteral("alternateMasterPath"), path},
                             {QStringLiteral("name"), QStringLiteral("IMG_0001.JPG")},
                             {QStringLiteral("city"), QString(QLatin1String(""))},
                             {QStringLiteral("country"), QString(QLatin1String(""))}};
    for (auto it = stored.cbegin(); it != stored.cend(); ++it)
        photo->setValue(it.key(), it.value());
    // What a new photo holds besides (its options).
    for (const AttributeDescription &a : photo->entity()->attributes())
        if (!stored.contains(a.name) && photo->value(a.name).isValid())
            stored.insert(a.name, photo->value(a.name));
    f.save();
    f.reopen();
    ManagedObjectList photos = f.fetch(Image::entityName());
    ASSERT_EQ(photos.size(), 1);
    expectValues(photos.first(), stored, "loaded");
    photos.first()->setValue(QStringLiteral("previewPath"), QStringLiteral("~/Previews/IMG_0001.jpg"));
    photos.first()->setValue(QStringLiteral("city"), QStringLiteral("Bern"));
    QVariantMap changed = stored;
    changed.insert(QStringLiteral("previewPath"), QStringLiteral("~/Previews/IMG_0001.jpg"));
    changed.insert(QStringLiteral("city"), QStringLiteral("Bern"));
    expectValues(photos.first(), changed, "changed");
    f.save();
    f.reopen();
    photos = f.fetch(Image::entityName());
    ASSERT_EQ(photos.size(), 1);
    expectValues(photos.first(), changed, "saved and loaded again");
}

// A table large enough to be read by several threads at once: every row keeps its own values,
// its links and its own key (with gaps in the keys), and a value that can't be read
// in the last rows refuses the file as one in the first rows does.
TEST(LoadedValues, ALargeTableReadInRunsKeepsEveryRowAndRefusesADamagedOne)
{
    StoreFixture f;
    constexpr int count = 12000;
    QList<ManagedObject *> places;
    for (int i = 0; i < 3; ++i) {
        places << f.context->insertNewObject(QStringLiteral("WayPoint"));
        places.last()->setValue(QStringLiteral("name"), QStringLiteral("WP %1").arg(i));
    }
    const QDateTime start(QDate(2024, 6, 1), QTime(0, 0), Qt::UTC);
    QList<ManagedObject *> photos;
    for (int i = 0; i < count; ++i) {
        ManagedObject *photo = f.context->insertNewObject(Image::entityName());
        photo->setValue(QStringLiteral("sortIndex"), i);
        photo->setValue(QStringLiteral("name"), QStringLiteral("IMG_%1").arg(i));
        photo->setValue(QStringLiteral("timestamp"), start.addSecs(i));
        if (i % 7)
            photo->setValue(QStringLiteral("ambientTemperature"), i * 0.5);
        if (i % 5)
            photo->setValue(QStringLiteral("wayPoint"), QVariant::fromValue(places.at(i % 3)));
        photos << photo;
    }
    f.save();
    // Gaps in the keys, so that the runs of keys hold different numbers of rows.
    for (int i = 0; i < count; i += 97)
        f.context->deleteObject(photos.at(i));
    for (int i = count / 2; i < count / 2 + 500; ++i)
        if (i % 97)
            f.context->deleteObject(photos.at(i));
    f.save();
    f.reopen();

    const ManagedObjectList loaded = f.fetch(Image::entityName(), {}, {{QStringLiteral("sortIndex"), true}});
    QList<int> expected;
    for (int i = 0; i < count; ++i)
        if (i % 97 && (i < count / 2 || i >= count / 2 + 500))
            expected << i;
    ASSERT_EQ(loaded.size(), expected.size());
    QSet<qint64> keys;
    for (qsizetype k = 0; k < loaded.size(); ++k) {
        const ManagedObject *photo = loaded.at(k);
        const int i = expected.at(k);
        keys.insert(photo->objectID().referenceNumber());
        ASSERT_EQ(photo->value(QStringLiteral("sortIndex")).toInt(), i);
        EXPECT_EQ(photo->value(QStringLiteral("name")).toString(), QStringLiteral("IMG_%1").arg(i));
        EXPECT_EQ(photo->value(QStringLiteral("timestamp")).toDateTime(), start.addSecs(i));
        EXPECT_EQ(photo->value(QStringLiteral("ambientTemperature")), i % 7 ? QVariant(i * 0.5) : QVariant()) << i;
        const auto *place = photo->value(QStringLiteral("wayPoint")).value<ManagedObject *>();
        EXPECT_EQ(place ? place->value(QStringLiteral("name")).toString() : QString(), i % 5 ? QStringLiteral("WP %1").arg(i % 3) : QString()) << i;
    }
    int linked = 0;
    for (ManagedObject *place : f.fetch(QStringLiteral("WayPoint")))
        linked += place->value(QStringLiteral("images")).value<ManagedObjectList>().size();
    EXPECT_EQ(linked, std::count_if(expected.cbegin(), expected.cend(), [](int i) { return i % 5 != 0; }));
    // A new photo after reopening gets a key after every loaded one.
    ManagedObject *added = f.context->insertNewObject(Image::entityName());
    f.save();
    EXPECT_EQ(keys.size(), loaded.size());
    EXPECT_GT(added->objectID().referenceNumber(), *std::max_element(keys.cbegin(), keys.cend()));

    for (const char *where : {"min", "max"}) {
        {
            SqliteDatabase db;
            ASSERT_TRUE(db.open(f.path, SqliteDatabase::OpenMode::ReadWrite));
            auto stmt = db.prepare(QStringLiteral("UPDATE Image SET options = ? WHERE Z_PK = (SELECT %1(Z_PK) FROM Image)").arg(QLatin1String(where)));
            ASSERT_TRUE(stmt && stmt->bindAll({zmtest::fileBytes(zmtest::testDataPath("damaged/transformable-qbitarray-segv.qdatastream"))}) && stmt->run());
        }
        f.reopen();
        Error error;
        EXPECT_EQ(f.context->countForFetchRequest(FetchRequest(Image::entityName()), &error), -1) << where;
        EXPECT_TRUE(error.message().contains(QStringLiteral("options"))) << where << ": " << error.description().toStdString();
        {
            SqliteDatabase db;
            ASSERT_TRUE(db.open(f.path, SqliteDatabase::OpenMode::ReadWrite));
            ASSERT_TRUE(db.exec(QStringLiteral("UPDATE Image SET options = NULL")));
        }
    }
}

// Keys anywhere in the 64-bit range: a table large enough for several threads still yields each
// row once (not once per thread), and the highest key there is takes no new row. A key given
// twice, a row without a key and values of another kind than their column refuse the file.
TEST(LoadedValues, KeysAcrossTheWholeRangeAreReadOnceAndDamagedKeysOrValuesRefuseTheFile)
{
    StoreFixture f;
    constexpr int count = 9000; // enough for four threads of 2,048 rows
    ManagedObject *place = f.context->insertNewObject(QStringLiteral("WayPoint"));
    ManagedObject *photo = f.context->insertNewObject(Image::entityName());
    photo->setValue(QStringLiteral("name"), QStringLiteral("IMG"));
    photo->setValue(QStringLiteral("sortIndex"), 1);
    photo->setValue(QStringLiteral("ambientTemperature"), 20.5);
    photo->setValue(QStringLiteral("wayPoint"), QVariant::fromValue(place));
    f.save();
    const qint64 firstKey = photo->objectID().referenceNumber();
    f.context.reset();
    f.coordinator.reset();
    constexpr qint64 lowest = std::numeric_limits<qint64>::min(), highest = std::numeric_limits<qint64>::max();
    {
        // The same row again under the keys up to `count`, then the first and the last key moved
        // to the ends of the range.
        SqliteDatabase db;
        ASSERT_TRUE(db.open(f.path, SqliteDatabase::OpenMode::ReadWrite));
        QStringList columns;
        auto info = db.prepare(QStringLiteral("SELECT name FROM pragma_table_info('Image') WHERE name != 'Z_PK'"));
        while (info && info->step() == SqliteStatement::Step::Row)
            columns << info->text(0);
        ASSERT_FALSE(columns.isEmpty());
        const QString list = columns.join(QStringLiteral(", "));
        ASSERT_TRUE(db.exec(QStringLiteral("WITH RECURSIVE n(k) AS (SELECT %1 + 1 UNION ALL SELECT k + 1 FROM n WHERE k < %1 + %2 - 1)"
                                           " INSERT INTO Image (Z_PK, %3) SELECT k, %3 FROM n, (SELECT %3 FROM Image WHERE Z_PK = %1)")
                                .arg(firstKey)
                                .arg(count)
                                .arg(list)));
        ASSERT_TRUE(db.exec(QStringLiteral("UPDATE Image SET Z_PK = %1 WHERE Z_PK = %2").arg(lowest).arg(firstKey)));
        ASSERT_TRUE(db.exec(QStringLiteral("UPDATE Image SET Z_PK = %1 WHERE Z_PK = %2").arg(highest).arg(firstKey + count - 1)));
        ASSERT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM Image")).toLongLong(), count);
    }
    f.open();
    ManagedObjectList photos = f.fetch(Image::entityName());
    ASSERT_EQ(photos.size(), count);
    QSet<qint64> keys;
    ManagedObject *loadedPlace = f.fetch(QStringLiteral("WayPoint")).value(0);
    for (const ManagedObject *o : photos) {
        keys.insert(o->objectID().referenceNumber());
        EXPECT_EQ(o->value(QStringLiteral("wayPoint")).value<ManagedObject *>(), loadedPlace);
    }
    EXPECT_EQ(loadedPlace->value(QStringLiteral("images")).value<ManagedObjectList>().size(), count);
    EXPECT_EQ(keys.size(), count);
    EXPECT_TRUE(keys.contains(lowest) && keys.contains(highest));

    // No key after the highest: the save is refused and the file stays as it was.
    const QByteArray ends = f.fileBytes();
    f.context->insertNewObject(Image::entityName());
    Error saveError;
    EXPECT_FALSE(f.context->save(&saveError));
    EXPECT_TRUE(saveError.description().contains(QStringLiteral("no key left"))) << saveError.description().toStdString();
    EXPECT_EQ(f.fileBytes(), ends);
    f.context.reset();
    f.coordinator.reset();

    // A table made without its key column's uniqueness can give a key twice or no key.
    const QString withoutUniqueKeys = QStringLiteral("CREATE TABLE Copy AS SELECT * FROM Image; DROP TABLE Image; ALTER TABLE Copy RENAME TO Image;");
    struct Case
    {
        const char *what;
        QString sql;
        const char *reported;
    };
    const Case cases[] = {
        {"a key twice", withoutUniqueKeys + QStringLiteral("INSERT INTO Image SELECT * FROM Image WHERE Z_PK = %1 + 5000").arg(firstKey),
         "gives the key"},
        {"a row without a key", withoutUniqueKeys + QStringLiteral("UPDATE Image SET Z_PK = NULL WHERE Z_PK = %1 + 7000").arg(firstKey),
         "have a key"},
        {"text in an integer column", QStringLiteral("UPDATE Image SET sortIndex = 'one' WHERE Z_PK = %1 + 3000").arg(firstKey),
         "text where a number belongs"},
        {"text in a date column", QStringLiteral("UPDATE Image SET timestamp = '2024-06-01' WHERE Z_PK = %1").arg(highest),
         "text where a number belongs"},
        {"bytes in a real column", QStringLiteral("UPDATE Image SET ambientTemperature = x'0102' WHERE Z_PK = %1").arg(lowest),
         "bytes where a number belongs"},
        {"text in a key column", QStringLiteral("UPDATE Image SET wayPoint = 'place' WHERE Z_PK = %1 + 8000").arg(firstKey),
         "wayPoint"},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(zmtest::writeFileBytes(f.path, ends));
        {
            SqliteDatabase db;
            ASSERT_TRUE(db.open(f.path, SqliteDatabase::OpenMode::ReadWrite));
            for (const QString &sql : c.sql.split(QLatin1Char(';'), Qt::SkipEmptyParts))
                ASSERT_TRUE(db.exec(sql)) << c.what << ": " << sql.toStdString();
        }
        f.open();
        Error error;
        EXPECT_EQ(f.context->countForFetchRequest(FetchRequest(Image::entityName()), &error), -1) << c.what;
        EXPECT_TRUE(error.description().contains(QLatin1String(c.reported))) << c.what << ": " << error.description().toStdString();
        f.context.reset();
        f.coordinator.reset();
    }
}
