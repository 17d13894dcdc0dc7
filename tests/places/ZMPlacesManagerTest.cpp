// The places store: how it starts from the files it finds (none, older XML stores, its own file,
// a damaged file, hostile XML), the searches, insertion, the tree accessors and the coalesced
// change notification.
#include "PlacesTestSupport.h"

#include "TestSupport.h"
#include "platform/KeyedArchive.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/store/UndoManager.h"

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

using namespace placestest;

namespace {

// The names of the store file and of the two older XML stores as the manager looks for them in its
// folder. The tests plant files under these names, so a file under a changed name would not be
// found and the start would count as one without it.
const QString kCurrent = QStringLiteral("Places-7.0.vkzmplaces");
const QString kLegacy6 = QStringLiteral("Places-6.0.storedata");
const QString kLegacy5 = QStringLiteral("Places-5.0.storedata");

// Wraps object elements in the frame of a Core Data XML store. The DOCTYPE belongs to the ordinary
// form of such a file, and the import tests need it read, so the manager can't refuse a file
// merely for having one.
QByteArray xmlStore(const QByteArray &objects)
{
    return "<?xml version=\"1.0\" standalone=\"yes\"?>\n"
           "<!DOCTYPE database SYSTEM \"file:///System/Library/DTDs/CoreData.dtd\">\n"
           "<database>\n"
           "  <databaseInfo><version>134481920</version><UUID>6D1B1A52-0F5E-4C1B-9D0B-2C0E6E8E1F00</UUID>"
           "<nextObjectID>104</nextObjectID></databaseInfo>\n"
        + objects + "</database>\n";
}

// A disabled group with a place, and a top-level place; transformable values as keyed archives.
QByteArray legacy6Store()
{
    // A transformable attribute stands in the XML as the base64 text of a keyed archive.
    // LegacyValuesTreeAndOptions reads this list back as Eiffel and Seine.
    const QByteArray keywords = KeyedArchive::archive(QVariantList{QStringLiteral("Eiffel"), QStringLiteral("Seine")}).toBase64();
    // Trips and Paris name each other, through placeitems and through parent, and the import has
    // to make a single link of the two. The unknown attribute and the unknown object type must be
    // passed over without failing the rest, which leaves three rows: Trips, Paris and Home.
    return xmlStore(
        "  <object type=\"PLACEGROUP\" id=\"z101\">\n"
        "    <attribute name=\"placename\" type=\"string\">Trips</attribute>\n"
        "    <attribute name=\"disabled\" type=\"bool\">1</attribute>\n"
        "    <attribute name=\"placesortindex\" type=\"int64\">0</attribute>\n"
        "    <relationship name=\"placeitems\" type=\"0/0\" destination=\"PLACEITEM\" idrefs=\"z102\"></relationship>\n"
        "  </object>\n"
        "  <object type=\"PLACE\" id=\"z102\">\n"
        "    <attribute name=\"placename\" type=\"string\">Paris</attribute>\n"
        "    <attribute name=\"latitude\" type=\"decimal\">48.8566</attribute>\n"
        "    <attribute name=\"longitude\" type=\"decimal\">2.3522</attribute>\n"
        "    <attribute name=\"country\" type=\"string\">France</attribute>\n"
        "    <attribute name=\"keywordstrings\" type=\"transformable\">" + keywords + "</attribute>\n"
        "    <attribute name=\"unknownattribute\" type=\"string\">dropped</attribute>\n"
        "    <relationship name=\"parent\" type=\"1/1\" destination=\"PLACEGROUP\" idrefs=\"z101\"></relationship>\n"
        "  </object>\n"
        "  <object type=\"PLACE\" id=\"z103\">\n"
        "    <attribute name=\"placename\" type=\"string\">Home</attribute>\n"
        "    <attribute name=\"placesortindex\" type=\"int64\">1</attribute>\n"
        "    <attribute name=\"options\" type=\"transformable\">bm90IGFuIGFyY2hpdmU=</attribute>\n"
        "  </object>\n"
        "  <object type=\"SOMETHINGELSE\" id=\"z104\"><attribute name=\"placename\" type=\"string\">x</attribute></object>\n");
}

// A single place whose name occurs in no other store here, so a result tells which file was
// imported.
QByteArray legacy5Store()
{
    return xmlStore("  <object type=\"PLACE\" id=\"z7\"><attribute name=\"placename\" type=\"string\">Old Home</attribute></object>\n");
}

// Every place name in the store, in sort order.
QStringList allPlaceNames(ZMPlacesManager &manager)
{
    // An empty text matches each place, true includes those under disabled groups, and -1 sets no
    // limit. Groups are not returned.
    const auto places = manager.placesWithSearchString(QString(), false, true, -1);
    // The marker keeps a store that could not be opened apart from one that opened empty: the
    // damaged file gives the marker, a failed migration gives an empty list.
    return places ? names(*places) : QStringList{QStringLiteral("<no store>")};
}

// One start of the manager: what lies in the folder and the defaults beforehand, and what must
// come out. An empty byte array means that the file is not written at all.
struct StartCase
{
    const char *name;
    // The value "make" for current is no file content: it has a real manager write a store with
    // one place.
    QByteArray current, legacy6, legacy5;
    bool bookmarks;
    // Names of places only, in sort order; rows below counts groups too, so the 6.0 store has two
    // names but three rows.
    QStringList expected;
    // True when the current file can't be opened. The test then expects a presented error and an
    // unchanged file, and skips the second run.
    bool loadError;
    int rows; // places and groups in the file
};

} // namespace

// Each case fills a fresh folder, starts a manager on it, and compares the places, the errors and
// the files left behind. Unless the store failed to load, a second manager and the sqlite3 tool
// then read the saved file.
TEST(ZMPlacesManagerTest, StartsFromTheFilesItFinds)
{
    // 28 bytes repeated 200 times make 5600, well over the 100 bytes of an SQLite header, so the
    // content is what gets the file refused. An empty file would not do, as SQLite takes it for a
    // new database.
    const QByteArray damaged = QByteArray("This is no database at all.\n").repeated(200);
    // The frame before the objects takes 261 bytes, so cutting at 300 ends the file inside the
    // first object, with its elements still open.
    const QByteArray malformed = xmlStore("<object type=\"PLACE\" id=\"z1\"><attribute name=\"placename\" type=\"string\">Cut").left(300);
    // Nested entities: b holds ten copies of a and c ten of b, so the place name would grow to 100
    // copies of a. The migration has to fail as a whole, leaving no place with a shortened name.
    const QByteArray hostile = "<?xml version=\"1.0\"?>\n<!DOCTYPE database [\n <!ENTITY a \"aaaaaaaaaaaaaaaaaaaa\">\n"
                               " <!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n <!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n]>\n"
                               "<database><object type=\"PLACE\" id=\"z1\"><attribute name=\"placename\" type=\"string\">&c;</attribute>"
                               "</object></database>\n";
    // The place name refers to an entity whose text would come from a local file. The expected
    // list is empty, so even a place with a blank name would fail the case.
    const QByteArray external = "<?xml version=\"1.0\"?>\n<!DOCTYPE database [ <!ENTITY x SYSTEM \"file:///etc/passwd\"> ]>\n"
                                "<database><object type=\"PLACE\" id=\"z1\"><attribute name=\"placename\" type=\"string\">&x;</attribute>"
                                "</object></database>\n";
    // Well-formed XML with a different root element: the parser has nothing to object to, so the
    // import itself must notice that this is no store.
    const QByteArray notAStore = "<?xml version=\"1.0\"?><plist><dict/></plist>";
    // Bookmarks are set in each case but become places only in the first. A legacy file that is
    // present but fails to import gives an empty store, not the bookmarks, and a damaged current
    // file falls back to neither the legacy store nor the bookmarks.
    const StartCase cases[] = {
        {"no file: the bookmarks become places", {}, {}, {}, true, {QStringLiteral("Bookmark A"), QStringLiteral("Bookmark B")}, false, 2},
        {"only 5.0", {}, {}, legacy5Store(), true, {QStringLiteral("Old Home")}, false, 1},
        {"5.0 and 6.0: 6.0 wins", {}, legacy6Store(), legacy5Store(), true, {QStringLiteral("Paris"), QStringLiteral("Home")}, false, 3},
        {"current and legacy: legacy ignored", "make", legacy6Store(), {}, true, {QStringLiteral("Current")}, false, 1},
        {"damaged current", damaged, legacy6Store(), {}, true, {QStringLiteral("<no store>")}, true, 0},
        {"malformed legacy", {}, malformed, {}, true, {}, false, 0},
        {"entity bomb in legacy", {}, hostile, {}, true, {}, false, 0},
        {"external entity in legacy", {}, external, {}, true, {}, false, 0},
        {"legacy that is no store", {}, notAStore, {}, true, {}, false, 0},
    };
    for (const StartCase &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString folder = dir.path();
        // The maker has to run before the legacy files and the bookmarks exist. Otherwise its own
        // start would import them, and the file would hold more than the one place expected. It is
        // destroyed at the end of this block, before the tested manager opens the file.
        if (c.current == "make") {
            ZMPlacesManager maker(folder);
            addPlace(maker.managedObjectContext(), QStringLiteral("Current"), 0);
            ASSERT_TRUE(maker.save());
        } else if (!c.current.isEmpty()) {
            ASSERT_TRUE(zmtest::writeFileBytes(QDir(folder).filePath(kCurrent), c.current));
        }
        if (!c.legacy6.isEmpty()) {
            ASSERT_TRUE(zmtest::writeFileBytes(QDir(folder).filePath(kLegacy6), c.legacy6));
        }
        if (!c.legacy5.isEmpty()) {
            ASSERT_TRUE(zmtest::writeFileBytes(QDir(folder).filePath(kLegacy5), c.legacy5));
        }
        // Taken before the tested manager starts, to show later that a damaged file kept its exact
        // bytes.
        const QByteArray currentBefore = zmtest::fileBytes(QDir(folder).filePath(kCurrent));
        if (c.bookmarks)
            UserDefaults::standard()->setValue(QStringLiteral("bookmarks"),
                                               QVariantList{QVariantMap{{QStringLiteral("name"), QStringLiteral("Bookmark A")},
                                                                        {QStringLiteral("lat"), 46.5}, {QStringLiteral("lon"), 6.6}},
                                                            QVariantMap{{QStringLiteral("name"), QStringLiteral("Bookmark B")},
                                                                        {QStringLiteral("lat"), -33.9}, {QStringLiteral("lon"), 151.2}}});
        // Both collectors are set up before the manager exists, so that they catch what its start
        // reports.
        PresentedErrors presented;
        LoggedWarnings warnings;
        {
            // The inner scope destroys the manager before the folder is examined and before a
            // second one opens the same file.
            ZMPlacesManager manager(folder);
            EXPECT_EQ(allPlaceNames(manager), c.expected);
            EXPECT_EQ(presented.contains(ZMPlacesManager::ErrorDomain, ZMPlacesManager::LoadErrorCode), c.loadError);
            // The context may be null when the store did not load, so these checks apply only
            // where there is one.
            if (ManagedObjectContext *context = manager.managedObjectContext()) {
                // Nothing of the start is undoable, and nothing is left unsaved.
                EXPECT_FALSE(context->undoManager()->canUndo());
                EXPECT_FALSE(context->hasChanges());
            }
        }
        // The defaults are shared by the whole process, so the bookmarks must not reach the next
        // case. Removing them here also means that the second run below can get Bookmark A and B
        // only from the saved file.
        UserDefaults::standard()->removeObjectForKey(QStringLiteral("bookmarks"));
        // Legacy files are only read; a damaged current file is never replaced.
        EXPECT_EQ(zmtest::fileBytes(QDir(folder).filePath(kLegacy6)), c.legacy6);
        EXPECT_EQ(zmtest::fileBytes(QDir(folder).filePath(kLegacy5)), c.legacy5);
        if (c.loadError) {
            EXPECT_EQ(zmtest::fileBytes(QDir(folder).filePath(kCurrent)), currentBefore);
        }
        // No work folder is left behind.
        QStringList expectedFiles{kCurrent};
        if (!c.legacy6.isEmpty())
            expectedFiles << kLegacy6;
        if (!c.legacy5.isEmpty())
            expectedFiles << kLegacy5;
        expectedFiles.sort();
        // Hidden entries and folders are listed too, so a leftover work folder or database side
        // file would show up. The current file is expected in each case, even after a failed
        // migration, which still creates an empty store.
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name), expectedFiles);
        // A 6.0 file with no expected places picks out the failed migrations. Only the start of
        // the warning is compared, because the rest depends on the cause.
        if (!c.legacy6.isEmpty() && c.expected.isEmpty()) {
            EXPECT_TRUE(warnings.containsStart(QStringLiteral("Failed to migrate legacy Places store. Error: ")))
                << warnings.captured.join('\n').toStdString();
        }
        // A damaged file stays as it was, so neither a new run nor sqlite3 could read it.
        if (c.loadError)
            continue;
        // What was imported was saved: a new run sees it without importing again, and sqlite3
        // reads the file.
        {
            // The legacy files are still in the folder, but now a current file exists and takes
            // precedence. This also holds after a failed migration: the result stays empty.
            ZMPlacesManager again(folder);
            EXPECT_EQ(allPlaceNames(again), c.expected);
        }
        // Needs the sqlite3 command line tool on the search path. If it can't be started,
        // waitForFinished returns false and the test stops there.
        QProcess sqlite;
        sqlite.start(QStringLiteral("sqlite3"), {QDir(folder).filePath(kCurrent), QStringLiteral("PRAGMA integrity_check; SELECT count(*) FROM PlaceItem;")});
        ASSERT_TRUE(sqlite.waitForFinished(30000));
        // The first line is the answer of the integrity check, the second the row count. Groups
        // and places share the PlaceItem table, so Trips, Paris and Home count as 3.
        EXPECT_EQ(QString::fromUtf8(sqlite.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts),
                  (QStringList{QStringLiteral("ok"), QString::number(c.rows)}));
    }
}

// Follows single values of the 6.0 store through the migration: the nesting, the decoded
// attributes, and the state and options set on the imported items.
TEST(ZMPlacesManagerTest, LegacyValuesTreeAndOptions)
{
    QTemporaryDir dir;
    ASSERT_TRUE(zmtest::writeFileBytes(dir.filePath(kLegacy6), legacy6Store()));
    ZMPlacesManager manager(dir.path());
    ASSERT_TRUE(manager.managedObjectContext());
    const QList<PlaceItem *> top = manager.topLevelPlaceItems();
    // Paris is missing here because it lies inside Trips; the other two follow their sort indexes
    // 0 and 1.
    ASSERT_EQ(names(top), (QStringList{QStringLiteral("Trips"), QStringLiteral("Home")}));
    auto *trips = dynamic_cast<PlaceGroup *>(top[0]);
    ASSERT_TRUE(trips);
    EXPECT_TRUE(trips->disabledValue());
    // The link is written on both the group and the place, yet must yield one child, not two.
    ASSERT_EQ(trips->childrenCount(), 1);
    auto *paris = dynamic_cast<Place *>(trips->children().first());
    ASSERT_TRUE(paris);
    EXPECT_DOUBLE_EQ(paris->latitude().toDouble(), 48.8566);
    EXPECT_EQ(paris->country(), QStringLiteral("France"));
    EXPECT_EQ(paris->keywordStrings().toStringList(), (QStringList{QStringLiteral("Eiffel"), QStringLiteral("Seine")}));
    // Recomputed below the disabled group; the migration's options.
    EXPECT_TRUE(paris->parentDisabledValue());
    // Paris came with the country France and gets 0 for this option; Home has no country in the
    // file and gets 1 below.
    EXPECT_EQ(paris->valueForOption(QStringLiteral("automaticCountryName")).toInt(), 0);
    EXPECT_TRUE(paris->valueForOption(QStringLiteral("automaticCountryCode")).toBool());
    auto *home = dynamic_cast<Place *>(top[1]);
    ASSERT_TRUE(home);
    EXPECT_FALSE(home->parentDisabledValue());
    EXPECT_EQ(home->valueForOption(QStringLiteral("automaticCountryName")).toInt(), 1);
}

// A names B as its parent, B names A, and P names itself. Taken literally, none of the three could
// be reached from the top level.
TEST(ZMPlacesManagerTest, LegacyParentChainsThatLoopAreCut)
{
    QTemporaryDir dir;
    ASSERT_TRUE(zmtest::writeFileBytes(dir.filePath(kLegacy6), xmlStore(
        "<object type=\"PLACEGROUP\" id=\"a\"><attribute name=\"placename\" type=\"string\">A</attribute>"
        "<relationship name=\"parent\" type=\"1/1\" destination=\"PLACEGROUP\" idrefs=\"b\"></relationship></object>"
        "<object type=\"PLACEGROUP\" id=\"b\"><attribute name=\"placename\" type=\"string\">B</attribute>"
        "<relationship name=\"parent\" type=\"1/1\" destination=\"PLACEGROUP\" idrefs=\"a\"></relationship></object>"
        "<object type=\"PLACE\" id=\"p\"><attribute name=\"placename\" type=\"string\">P</attribute>"
        "<relationship name=\"parent\" type=\"1/1\" destination=\"PLACEGROUP\" idrefs=\"p\"></relationship></object>")));
    ZMPlacesManager manager(dir.path());
    // B stays at the top (A went into it first), P can't be its own parent.
    QStringList top = names(manager.topLevelPlaceItems());
    // None of these objects has a sort index, so the test sorts the names instead of relying on an
    // order. That A is absent shows it stayed inside B.
    top.sort();
    EXPECT_EQ(top, (QStringList{QStringLiteral("B"), QStringLiteral("P")}));
}

// Covers both searches on one set of places, then changes the set to check that results keep up.
// The sort indexes given here fix the order of the expected lists.
TEST(ZMPlacesManagerTest, Searches)
{
    QTemporaryDir dir;
    ZMPlacesManager manager(dir.path());
    ManagedObjectContext *c = manager.managedObjectContext();
    ASSERT_TRUE(c);
    Place *zurich = addPlace(c, QString::fromUtf8("Zürich"), 0);
    zurich->setPlaceDefaultDescription(QStringLiteral("Switzerland"));
    // Zürich is the only place given coordinates, so it is the only one a search limited to
    // located places can return.
    zurich->setLatitude(47.37);
    zurich->setLongitude(8.54);
    Place *berlin = addPlace(c, QStringLiteral("Berlin Mitte"), 1);
    berlin->setPlaceUserDescription(QStringLiteral("Germany"));
    addPlace(c, QStringLiteral("Bern"), 2);
    addPlace(c, QStringLiteral("Lindau"), 3);
    // The group's name contains words that are searched for below, so a search that returned
    // groups would be noticed.
    PlaceGroup *hidden = addGroup(c, QString::fromUtf8("Zürich Berlin group"), 4);
    addPlace(c, QStringLiteral("Berlin Wall"), 5, hidden);
    // Disabled after Berlin Wall was added: the state has to reach a child that is already there.
    hidden->setDisabledValue(true);
    // Twelve places, two more than the limit of 10 used below. The padded numbers, 00 to 11, keep
    // the names in the same order as the indexes.
    for (int i = 0; i < 12; ++i)
        addPlace(c, QStringLiteral("Spot %1").arg(i, 2, 10, QLatin1Char('0')), 10 + i);

    // A count of zero or less means no limit: "spot" gives 10 places for 10, and all 12 for both 0
    // and -1.
    struct Case { const char *text; bool location; bool disabled; int count; QStringList expected; };
    const QStringList spots = [] { QStringList l; for (int i = 0; i < 12; ++i) l << QStringLiteral("Spot %1").arg(i, 2, 10, QLatin1Char('0')); return l; }();
    // The text is split at blanks, and each word must occur somewhere in the name or the
    // descriptions, ignoring case and accents. "ber  lin" finds Berlin Mitte but not Bern, which
    // lacks "lin", nor Lindau, which lacks "ber". "germany mitte" takes one word from the
    // description and one from the name. A blank text matches each place, so with a count of 3 it
    // gives the first three.
    const Case cases[] = {
        {"ber  lin", false, false, -1, {QStringLiteral("Berlin Mitte")}},
        {"ber  lin", false, true, -1, {QStringLiteral("Berlin Mitte"), QStringLiteral("Berlin Wall")}},
        {"zur", false, false, 0, {QString::fromUtf8("Zürich")}},
        {"ZURICH", false, false, 0, {QString::fromUtf8("Zürich")}},
        {"switz", false, false, 0, {QString::fromUtf8("Zürich")}},
        {"germany mitte", false, false, 0, {QStringLiteral("Berlin Mitte")}},
        {"zur", true, false, 0, {QString::fromUtf8("Zürich")}},
        {"ber", true, false, 0, {}},
        {"spot", false, false, 10, spots.mid(0, 10)},
        {"spot", false, false, 0, spots},
        {"spot", false, false, -1, spots},
        {"   ", false, false, 3, {QString::fromUtf8("Zürich"), QStringLiteral("Berlin Mitte"), QStringLiteral("Bern")}},
        {"", true, false, -1, {QString::fromUtf8("Zürich")}},
        {"group", false, true, -1, {}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        const auto found = manager.placesWithSearchString(QString::fromUtf8(k.text), k.location, k.disabled, k.count);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(names(*found), k.expected);
    }
    // Five named places, Berlin Wall included, and twelve spots make 17; the group isn't counted.
    EXPECT_EQ(manager.placesWithSearchString(QString(), false, true, -1)->size(), 17);

    // No value in expected stands for a search that gives no answer at all, as for an empty
    // prefix; an empty list means that it ran and found nothing.
    struct PrefixCase { const char *prefix; const char *key; bool disabled; int count; std::optional<QStringList> expected; };
    // The prefix is compared with the start of the whole attribute, not of each word, so "mitte"
    // doesn't find Berlin Mitte. Case and accents are ignored here too. The limit applies after
    // sorting: with a count of 2, Berlin Wall at index 5 drops out.
    const PrefixCase prefixes[] = {
        {"", "placeName", true, 10, std::nullopt},
        {"zu", "placeName", false, 10, QStringList{QString::fromUtf8("Zürich")}},
        {"BER", "placeName", false, 10, QStringList{QStringLiteral("Berlin Mitte"), QStringLiteral("Bern")}},
        {"ber", "placeName", true, 10, QStringList{QStringLiteral("Berlin Mitte"), QStringLiteral("Bern"), QStringLiteral("Berlin Wall")}},
        {"ber", "placeName", true, 2, QStringList{QStringLiteral("Berlin Mitte"), QStringLiteral("Bern")}},
        {"mitte", "placeName", true, 10, QStringList{}},
        {"swi", "placeDefaultDescription", false, 10, QStringList{QString::fromUtf8("Zürich")}},
    };
    for (const PrefixCase &k : prefixes) {
        SCOPED_TRACE(k.prefix);
        const auto found = manager.placesWithPrefix(QString::fromUtf8(k.prefix), QString::fromLatin1(k.key), k.disabled, k.count);
        // Stops the test on a mismatch, so that the expected list below is read only when there is
        // one.
        ASSERT_EQ(found.has_value(), k.expected.has_value());
        if (found) {
            EXPECT_EQ(names(*found), *k.expected);
        }
    }

    // The folded texts follow renames, new places and deletions.
    zurich->setPlaceName(QStringLiteral("Geneva"));
    // Asked directly after the rename, without running the event loop, so an outdated folded text
    // would still find the place.
    EXPECT_TRUE(manager.placesWithSearchString(QStringLiteral("zur"), false, false, 0)->isEmpty());
    addPlace(c, QString::fromUtf8("Zürichberg"), 30);
    EXPECT_EQ(names(*manager.placesWithSearchString(QStringLiteral("zur"), false, false, 0)), QStringList{QString::fromUtf8("Zürichberg")});
    c->deleteObject(berlin);
    // "berlin m" fits only the deleted place; Berlin Wall remains but continues with a w.
    EXPECT_TRUE(manager.placesWithPrefix(QStringLiteral("berlin m"), QStringLiteral("placeName"), true, 0)->isEmpty());
}

// The siblings start with gaps in their indexes (5, 9, 12), which tells a position in the list
// from a stored sort index. After the insertions they must be numbered from 0 without gaps.
TEST(ZMPlacesManagerTest, InsertionRenumbersSiblings)
{
    QTemporaryDir dir;
    ZMPlacesManager manager(dir.path());
    ManagedObjectContext *c = manager.managedObjectContext();
    ASSERT_TRUE(c);
    addPlace(c, QStringLiteral("A"), 5);
    addPlace(c, QStringLiteral("B"), 9);
    PlaceGroup *group = addGroup(c, QStringLiteral("G"), 12);
    addPlace(c, QStringLiteral("G1"), 3, group);
    // Builds the block that creates and names a place. It sets neither parent nor index, as
    // placing the item is up to the manager.
    auto make = [](const QString &name) {
        return [name](ManagedObjectContext *context) -> PlaceItem * {
            Place *p = Place::insertInManagedObjectContext(context);
            p->setPlaceName(name);
            return p;
        };
    };
    // A position beyond the end appends: 99 puts the item after G.
    EXPECT_TRUE(manager.addPlaceItemWithBlock(make(QStringLiteral("End")), nullptr, 99));
    // Position 1 counts items, so the place goes between A and B although A's stored index is 5.
    EXPECT_TRUE(manager.addPlaceItemWithBlock(make(QStringLiteral("Second")), nullptr, 1));
    EXPECT_TRUE(manager.addPlaceItemWithBlock(make(QStringLiteral("G0")), group, 0));
    // A block that returns no item makes the call fail, and the list below shows that nothing was
    // added.
    EXPECT_FALSE(manager.addPlaceItemWithBlock([](ManagedObjectContext *) { return nullptr; }, nullptr, 0));
    spin();
    const QList<PlaceItem *> top = manager.topLevelPlaceItems();
    EXPECT_EQ(names(top), (QStringList{QStringLiteral("A"), QStringLiteral("Second"), QStringLiteral("B"), QStringLiteral("G"), QStringLiteral("End")}));
    for (int i = 0; i < top.size(); ++i)
        EXPECT_EQ(top[i]->placeSortIndexValue(), i);
    EXPECT_EQ(names(group->children()), (QStringList{QStringLiteral("G0"), QStringLiteral("G1")}));
    // G1 started at 3 and becomes 1 behind G0, so siblings inside a group are renumbered as well.
    EXPECT_EQ(group->children().last()->placeSortIndexValue(), 1);
}

TEST(ZMPlacesManagerTest, TreeAccessorsAndReorderingWithUndo)
{
    QTemporaryDir dir;
    ZMPlacesManager manager(dir.path());
    ManagedObjectContext *c = manager.managedObjectContext();
    ASSERT_TRUE(c);
    // Three nested groups with two places in the innermost. Innermost has sort index 1 although it
    // is the only child of Inner, so its index and its position differ.
    PlaceGroup *outer = addGroup(c, QStringLiteral("Outer"), 1);
    PlaceGroup *inner = addGroup(c, QStringLiteral("Inner"), 0, outer);
    PlaceGroup *innermost = addGroup(c, QStringLiteral("Innermost"), 1, inner);
    Place *a = addPlace(c, QStringLiteral("a"), 0, innermost);
    Place *b = addPlace(c, QStringLiteral("b"), 1, innermost);
    Place *d = addPlace(c, QStringLiteral("d"), 0);
    // Pending changes are processed first so that they are registered before the undo stack is
    // cleared. Left for later, they could make canUndo true in the check below.
    c->processPendingChanges();
    c->undoManager()->removeAllActions();
    spin();
    EXPECT_TRUE(a->isLeaf());
    EXPECT_EQ(a->childrenCount(), 0);
    EXPECT_FALSE(innermost->isLeaf());
    const QList<PlaceItem *> top = manager.topLevelPlaceItems();
    EXPECT_EQ(names(top), (QStringList{QStringLiteral("d"), QStringLiteral("Outer")}));
    // The path runs from the given top list downwards: Outer at 1, Inner at 0, Innermost at 0 by
    // position, then the child index. That 2 is accepted although the children are only 0 and 1,
    // so the path can also name the place after the last child.
    EXPECT_EQ(innermost->indexPathForChildAtIndex(2, top), (QList<int>{1, 0, 0, 2}));
    // Outer is not in this list, so there is no path to the group and the result is empty.
    EXPECT_EQ(innermost->indexPathForChildAtIndex(0, {d}), QList<int>{});

    // The same order records nothing; a new order is one undo step; a place from elsewhere moves in.
    innermost->setChildren({a, b});
    EXPECT_FALSE(c->undoManager()->canUndo());
    innermost->setChildren({b, d, a});
    EXPECT_EQ(names(innermost->children()), (QStringList{QStringLiteral("b"), QStringLiteral("d"), QStringLiteral("a")}));
    EXPECT_EQ(d->parent(), innermost);
    // Closes the open group so that the single undo below takes back the new order and the move of
    // d together.
    c->undoManager()->closeEventGroup();
    c->undoManager()->undo();
    EXPECT_EQ(names(innermost->children()), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(d->parent(), nullptr);

    // Moving a place under a disabled group switches it off.
    inner->setDisabledValue(true);
    innermost->setChildren({a, b, d});
    // The disabled group is Inner, one level above the new parent, so the state has to be
    // inherited through Innermost.
    EXPECT_TRUE(d->parentDisabledValue());
}

// Many changes within one turn of the event loop are announced once, after the turn.
TEST(ZMPlacesManagerTest, OneNotificationPerTurn)
{
    QTemporaryDir dir;
    ZMPlacesManager manager(dir.path());
    ManagedObjectContext *c = manager.managedObjectContext();
    ASSERT_TRUE(c);
    QList<Place *> places;
    for (int i = 0; i < 10; ++i)
        places << addPlace(c, QStringLiteral("P%1").arg(i), i);
    // Lets the notification for the insertions go out before the observer is added; otherwise it
    // would be counted.
    spin();
    int notifications = 0;
    const quint64 token = NotificationCenter::defaultCenter()->addObserver(
        ZMPlacesManager::PlacesUpdatedNotification, &manager, [&](const Notification &) { ++notifications; });
    for (int i = 0; i < 10; ++i)
        places[i]->setPlaceName(QStringLiteral("Renamed %1").arg(i));
    spin();
    EXPECT_EQ(notifications, 1);
    // A save announces too.
    ASSERT_TRUE(manager.save());
    spin();
    // The count is a running total: one for the ten renames and one for the save.
    EXPECT_EQ(notifications, 2);
    // The observer holds a reference to the local counter, so it has to be removed before the test
    // returns.
    NotificationCenter::defaultCenter()->removeObserver(token);
}
