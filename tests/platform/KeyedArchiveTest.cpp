/*
 * Archives variant values into binary property lists and reads them back, then feeds the reader
 * object tables laid out by hand, sound and broken. An archive is a flat table whose entries refer
 * to one another by index, and the root is one such reference. The helpers build these tables with
 * the nil marker at index 0 and, unless told otherwise, the root at index 1. Failures come back
 * through an Error out parameter, checked beside the returned value.
 */
#include "platform/KeyedArchive.h"
#include "platform/PropertyList.h"

#include "TestSupport.h"

#include <QDateTime>
#include <QFile>
#include <QTimeZone>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// A reference to entry n of the object table, spelt as a dictionary with one key.
// PropertyList::read gives references back in this same form, which is why the round trip test can
// compare the stored root with uid(1).
QVariant uid(qint64 n)
{
    return QVariantMap{{QStringLiteral("CF$UID"), n}};
}

// The table entry that an object's "$class" reference points to: the class name, then the chain of
// classes from itself up to NSObject.
QVariantMap classEntry(const QString &name)
{
    return {{QStringLiteral("$classname"), name}, {QStringLiteral("$classes"), QVariantList{name, QStringLiteral("NSObject")}}};
}

// A keyed archive around a hand-made object table.
QByteArray archiveWith(const QVariantList &objects, const QVariant &root = uid(1))
{
    // Archiver name and version are fixed to good values here, so a case built with this helper
    // can fail only through its objects or its root. The wrong version case therefore spells out
    // its own plist.
    const QVariantMap plist{{QStringLiteral("$archiver"), QStringLiteral("NSKeyedArchiver")},
                            {QStringLiteral("$version"), qint64(100000)},
                            {QStringLiteral("$top"), QVariantMap{{QStringLiteral("root"), root}}},
                            {QStringLiteral("$objects"), objects}};
    return PropertyList::write(plist, PropertyListFormat::Binary);
}

// A fixture that cannot be opened gives empty bytes, so the failure shows only in the caller's
// assertions.
QByteArray readFixture(const char *name)
{
    QFile file(zmtest::sourcePath(QStringLiteral("tests/platform/fixtures/") + QString::fromLatin1(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(KeyedArchiveTest, RoundTripOfEveryAllowedKind)
{
    // The time ends in 345 ms, so a format that kept whole seconds would fail the comparison
    // below. The "oldDate" entry lies 29200 days before 1970, in January 1890, to cover negative
    // times; its LL suffix keeps the product, about 2.5e12, out of 32-bit arithmetic.
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(1563099072345, QTimeZone::utc());
    const QVariantMap value{
        {QStringLiteral("string"), QStringLiteral("Łódź")},
        {QStringLiteral("sameString"), QStringLiteral("Łódź")},
        {QStringLiteral("bool"), true},
        {QStringLiteral("integer"), qint64(-42)},
        {QStringLiteral("real"), 0.25},
        {QStringLiteral("data"), QByteArray("\0\xff", 2)},
        {QStringLiteral("date"), date},
        {QStringLiteral("oldDate"), QDateTime::fromMSecsSinceEpoch(-86400000LL * 365 * 80, QTimeZone::utc())},
        {QStringLiteral("array"), QVariantList{qint64(1), QStringLiteral("two"), QVariantList{}}},
        {QStringLiteral("set"), QVariant::fromValue(KeyedArchiveSet{{QStringLiteral("a"), QStringLiteral("b")}})},
        {QStringLiteral("dict"), QVariantMap{{QStringLiteral("nested"), QVariantMap{}}}},
        {QStringLiteral("sort"), QVariant::fromValue(SortDescriptor{QStringLiteral("timestamp"), false})},
        {QStringLiteral("$null"), QStringLiteral("$null")}, // the marker's text as an ordinary string
    };
    Error error;
    const QByteArray bytes = KeyedArchive::archive(value, &error);
    ASSERT_FALSE(error) << error.description().toStdString();
    ASSERT_TRUE(bytes.startsWith("bplist00"));

    // The layout the system reads.
    const QVariantMap plist = PropertyList::read(bytes).toMap();
    EXPECT_EQ(plist.value(QStringLiteral("$archiver")).toString(), QStringLiteral("NSKeyedArchiver"));
    EXPECT_EQ(plist.value(QStringLiteral("$version")), QVariant(qint64(100000)));
    const QVariantList objects = plist.value(QStringLiteral("$objects")).toList();
    // Index 0 is kept for the nil marker. The value whose text is also "$null" must still come
    // back as a string, which the comparison loop below checks.
    EXPECT_EQ(objects.value(0).toString(), QStringLiteral("$null"));
    EXPECT_EQ(plist.value(QStringLiteral("$top")).toMap().value(QStringLiteral("root")), uid(1));
    // "string" and "sameString" hold equal text, so both have to refer to one entry.
    EXPECT_EQ(objects.count(QVariant(QStringLiteral("Łódź"))), 1); // equal strings stored once

    const QVariant back = KeyedArchive::unarchive(bytes, &error);
    ASSERT_FALSE(error) << error.description().toStdString();
    const QVariantMap map = back.toMap();
    // Both key lists are sorted, as QVariantMap orders its keys. The loop below walks only the
    // expected map, so an extra key in the result would be caught only here.
    ASSERT_EQ(map.keys(), value.keys());
    // QVariant compares the set and the sort descriptor by their own operator==, so those types
    // need one for this to pass.
    for (auto it = value.cbegin(); it != value.cend(); ++it)
        EXPECT_EQ(map.value(it.key()), it.value()) << it.key().toStdString();
    // QDateTime equality compares instants, so a date returned in local time would have passed the
    // loop.
    EXPECT_EQ(map.value(QStringLiteral("date")).toDateTime().timeSpec(), Qt::UTC);
}

TEST(KeyedArchiveTest, RootsAndSortDescriptorLists)
{
    // A SortDescriptors value is accepted as a root but comes back as a plain list of variants,
    // each holding one SortDescriptor.
    const SortDescriptors sort{{QStringLiteral("timestamp"), true}, {QStringLiteral("fileName"), false}};
    Error error;
    const QVariant back = KeyedArchive::unarchive(KeyedArchive::archive(QVariant::fromValue(sort)), &error);
    ASSERT_FALSE(error);
    ASSERT_EQ(back.toList().size(), 2);
    EXPECT_EQ(back.toList().at(1).value<SortDescriptor>(), sort.at(1));

    // Each pair is a root and what it reads back as. Types are widened on the way: the int 3
    // returns as qint64, and a QStringList as a QVariantList.
    const std::pair<QVariant, QVariant> roots[] = {
        {QStringLiteral("text"), QStringLiteral("text")},
        {3, qint64(3)},
        {QStringList{QStringLiteral("x")}, QVariantList{QStringLiteral("x")}},
    };
    for (const auto &[root, expected] : roots) {
        const QVariant got = KeyedArchive::unarchive(KeyedArchive::archive(root));
        EXPECT_EQ(got, expected);
        // QVariant treats an int 3 and a qint64 3 as equal, so the type needs its own check.
        EXPECT_EQ(got.typeId(), expected.typeId());
    }
    // A nil root is allowed and comes back as an invalid value without error.
    const QVariant nil = KeyedArchive::unarchive(KeyedArchive::archive(QVariant()), &error);
    // An invalid value is thus a proper result for a nil root, and a caller can tell it from a
    // failure only by the error.
    EXPECT_FALSE(error);
    EXPECT_FALSE(nil.isValid());
}

TEST(KeyedArchiveTest, ReadsTheHandBuiltSystemArchive)
{
    Error error;
    const QVariant root = KeyedArchive::unarchive(readFixture("KeyedArchiveSortDescriptors.plist"), &error);
    ASSERT_FALSE(error) << error.description().toStdString();
    const QVariantList list = root.toList();
    // Asserted rather than expected, because at() below must not be given an index past the end.
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list.at(0).value<SortDescriptor>(), (SortDescriptor{QStringLiteral("timestamp"), true}));
    EXPECT_EQ(list.at(1).value<SortDescriptor>(), (SortDescriptor{QStringLiteral("fileName"), false}));
}

TEST(KeyedArchiveTest, UnarchivableValuesAreErrors)
{
    // One type with no archived form, then nil as a list element, nil as a dictionary value and an
    // invalid date. Nil is accepted only as the root, as the test of roots shows.
    for (const QVariant &value : {QVariant(QUrl(QStringLiteral("http://example.com"))),
                                  QVariant(QVariantList{QVariant()}),
                                  QVariant(QVariantMap{{QStringLiteral("k"), QVariant()}}),
                                  QVariant(QDateTime())}) {
        // Made anew in each round, so an error left by one value cannot pass for that of the next.
        Error error;
        EXPECT_TRUE(KeyedArchive::archive(value, &error).isEmpty());
        EXPECT_TRUE(error.is(KeyedArchive::ErrorDomain, KeyedArchive::UnsupportedValue)) << error.description().toStdString();
    }
}

// Damaged and hostile archives: each must give an error, never a crash or a hang.
TEST(KeyedArchiveTest, BadArchivesAreErrors)
{
    // Shared by the array cases, which place it at index 2 of their tables.
    const QVariantMap arrayClass = classEntry(QStringLiteral("NSArray"));
    // Indexes in the tables count from "$null" at 0. In the disallowed class inside an array, for
    // example, the root at 1 is a permitted NSArray, its element is entry 3, and that entry's
    // class is entry 4, NSTask. The refusal must therefore reach members and not stop at the root.
    const struct
    {
        const char *what;
        QByteArray bytes;
        // DisallowedClass is for a well-formed class entry whose name is not permitted; damage to
        // the structure, such as a bad index, a cycle or a member of the wrong type, is
        // CorruptArchive.
        KeyedArchive::ErrorCode code;
    } cases[] = {
        {"not a plist", QByteArray("garbage"), KeyedArchive::CorruptArchive},
        {"plain plist", PropertyList::write(QVariantMap{{QStringLiteral("a"), 1}}, PropertyListFormat::Binary), KeyedArchive::CorruptArchive},
        {"disallowed class",
         archiveWith({QStringLiteral("$null"), QVariantMap{{QStringLiteral("$class"), uid(2)}, {QStringLiteral("NS.string"), QStringLiteral("x")}},
                      classEntry(QStringLiteral("NSURL"))}),
         KeyedArchive::DisallowedClass},
        {"disallowed class inside an array",
         archiveWith({QStringLiteral("$null"), QVariantMap{{QStringLiteral("$class"), uid(2)}, {QStringLiteral("NS.objects"), QVariantList{uid(3)}}},
                      arrayClass, QVariantMap{{QStringLiteral("$class"), uid(4)}}, classEntry(QStringLiteral("NSTask"))}),
         KeyedArchive::DisallowedClass},
        {"root UID out of range", archiveWith({QStringLiteral("$null"), QStringLiteral("x")}, uid(7)), KeyedArchive::CorruptArchive},
        {"root not a UID", archiveWith({QStringLiteral("$null"), QStringLiteral("x")}, qint64(1)), KeyedArchive::CorruptArchive},
        {"member UID out of range",
         archiveWith({QStringLiteral("$null"), QVariantMap{{QStringLiteral("$class"), uid(2)}, {QStringLiteral("NS.objects"), QVariantList{uid(99)}}}, arrayClass}),
         KeyedArchive::CorruptArchive},
        {"array containing itself",
         archiveWith({QStringLiteral("$null"), QVariantMap{{QStringLiteral("$class"), uid(2)}, {QStringLiteral("NS.objects"), QVariantList{uid(1)}}}, arrayClass}),
         KeyedArchive::CorruptArchive},
        {"class pointing at itself",
         archiveWith({QStringLiteral("$null"), QVariantMap{{QStringLiteral("$class"), uid(1)}, {QStringLiteral("NS.objects"), QVariantList{}}}}),
         KeyedArchive::CorruptArchive},
        {"nil inside an array",
         archiveWith({QStringLiteral("$null"), QVariantMap{{QStringLiteral("$class"), uid(2)}, {QStringLiteral("NS.objects"), QVariantList{uid(0)}}}, arrayClass}),
         KeyedArchive::CorruptArchive},
        {"members not a list",
         archiveWith({QStringLiteral("$null"), QVariantMap{{QStringLiteral("$class"), uid(2)}, {QStringLiteral("NS.objects"), QStringLiteral("x")}}, arrayClass}),
         KeyedArchive::CorruptArchive},
        {"dictionary key not a string",
         archiveWith({QStringLiteral("$null"),
                      QVariantMap{{QStringLiteral("$class"), uid(2)}, {QStringLiteral("NS.keys"), QVariantList{uid(3)}}, {QStringLiteral("NS.objects"), QVariantList{uid(3)}}},
                      classEntry(QStringLiteral("NSDictionary")), qint64(5)}),
         KeyedArchive::CorruptArchive},
        {"dictionary with fewer values than keys",
         archiveWith({QStringLiteral("$null"),
                      QVariantMap{{QStringLiteral("$class"), uid(2)}, {QStringLiteral("NS.keys"), QVariantList{uid(3)}}, {QStringLiteral("NS.objects"), QVariantList{}}},
                      classEntry(QStringLiteral("NSDictionary")), QStringLiteral("k")}),
         KeyedArchive::CorruptArchive},
        {"date without a time",
         archiveWith({QStringLiteral("$null"), QVariantMap{{QStringLiteral("$class"), uid(2)}, {QStringLiteral("NS.time"), QStringLiteral("soon")}},
                      classEntry(QStringLiteral("NSDate"))}),
         KeyedArchive::CorruptArchive},
        {"sort descriptor key not a string",
         archiveWith({QStringLiteral("$null"),
                      QVariantMap{{QStringLiteral("$class"), uid(2)}, {QStringLiteral("NSKey"), uid(3)}, {QStringLiteral("NSAscending"), true}},
                      classEntry(QStringLiteral("NSSortDescriptor")), qint64(1)}),
         KeyedArchive::CorruptArchive},
        {"object without class", archiveWith({QStringLiteral("$null"), QVariantMap{{QStringLiteral("x"), 1}}}), KeyedArchive::CorruptArchive},
        {"wrong version",
         PropertyList::write(QVariantMap{{QStringLiteral("$archiver"), QStringLiteral("NSKeyedArchiver")},
                                         {QStringLiteral("$version"), qint64(1)},
                                         {QStringLiteral("$top"), QVariantMap{{QStringLiteral("root"), uid(0)}}},
                                         {QStringLiteral("$objects"), QVariantList{QStringLiteral("$null")}}},
                             PropertyListFormat::Binary),
         KeyedArchive::CorruptArchive},
    };
    for (const auto &c : cases) {
        Error error;
        const QVariant value = KeyedArchive::unarchive(c.bytes, &error);
        // The loop goes on after a failed expectation, so each message carries the name of its
        // case.
        EXPECT_FALSE(value.isValid()) << c.what;
        EXPECT_TRUE(error.is(KeyedArchive::ErrorDomain, c.code)) << c.what << ": " << error.description().toStdString();
    }
}

TEST(KeyedArchiveTest, SharedObjectsAreDecodedOnceAndDeepChainsAreRefused)
{
    // Many references to one array (a diamond): fine.
    const QVariantMap arrayClass = classEntry(QStringLiteral("NSArray"));
    // Entry 1 is the root and names entry 3 three times; entry 3 is an array holding the string at
    // 4. Nothing here leads back to itself, so a cycle check that refused any entry seen before
    // would wrongly fail this table.
    QVariantList objects{QStringLiteral("$null"),
                         QVariantMap{{QStringLiteral("$class"), uid(2)}, {QStringLiteral("NS.objects"), QVariantList{uid(3), uid(3), uid(3)}}},
                         arrayClass,
                         QVariantMap{{QStringLiteral("$class"), uid(2)}, {QStringLiteral("NS.objects"), QVariantList{uid(4)}}},
                         QStringLiteral("leaf")};
    Error error;
    const QVariant shared = KeyedArchive::unarchive(archiveWith(objects), &error);
    ASSERT_FALSE(error);
    // Repeated references stay separate elements and are not merged.
    EXPECT_EQ(shared.toList().size(), 3);

    // A chain of 5000 nested arrays.
    QVariantList chain{QStringLiteral("$null"), arrayClass};
    // The new array lands at index chain.size(), so size() + 1 names the entry appended after it.
    // The first sits at 2 and points to 3; the last sits at 5001 and points to 5002, where "end"
    // goes.
    for (int i = 0; i < 5000; ++i)
        chain.append(QVariantMap{{QStringLiteral("$class"), uid(1)}, {QStringLiteral("NS.objects"), QVariantList{uid(chain.size() + 1)}}});
    chain.append(QStringLiteral("end"));
    // The class entry takes index 1 in this table, so the root is 2. The references are all in
    // range and form no cycle, which leaves depth as the reason for refusal. The error was still
    // clear after the first half, so what is checked next comes from this call.
    KeyedArchive::unarchive(archiveWith(chain, uid(2)), &error);
    EXPECT_TRUE(error.is(KeyedArchive::ErrorDomain, KeyedArchive::CorruptArchive));
}
