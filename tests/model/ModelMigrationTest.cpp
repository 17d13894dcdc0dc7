// The older project models and their migration steps: each version differs from the next, the
// legacy metadata is the oldest model's, a version-2 project becomes a current one in five steps
// with every policy's values, and the policies' cases in one table. The fixtures are stores of
// the older models written through the object store (tests/support/OlderProjectFixture.h).
#include "OlderProjectFixture.h"
#include "TestSupport.h"

#include "model/Camera.h"
#include "model/Configuration.h"
#include "model/Image.h"
#include "model/MetaAttribute.h"
#include "model/TrackLog.h"
#include "model/WayPoint.h"
#include "model/ZMDocument.h"
#include "model/ZMMigrationPolicies.h"
#include "model/ZMModel.h"
#include "model/ZMStringSet.h"
#include "platform/KeyedArchive.h"
#include "platform/store/EntityDescription.h"
#include "platform/store/MappingModel.h"
#include "platform/store/MigrationManager.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <cstring>
#include <functional>

namespace {
const QString SQLite = PersistentStoreCoordinator::SQLiteStoreType;

// Runs a single step, from `version` to the one after it, and writes the result to the new file
// `to`. As the models cover versions 2 to 7, `version` must be from 2 to 6. The callers give `to`
// a name of its own, so a step doesn't write over its source. On failure the result is false and
// `error` tells why.
bool migrateStep(int version, const QString &from, const QString &to, Error *error)
{
    ManagedObjectModel *source = ZMModelVersions::model(version);
    ManagedObjectModel *destination = ZMModelVersions::model(version + 1);
    MigrationManager manager(source, destination);
    // The mapping is looked up for the same two model objects that the manager was made with, so
    // the three must be changed together.
    return manager.migrateStore(from, SQLite, {}, ZMModelVersions::mappingModel(source, destination), to, SQLite, {}, error);
}

// A store opened read-only for checks.
struct OpenStore
{
    // Declared before the context on purpose: members are destroyed in reverse order, so the
    // context goes first, while the coordinator it points to still exists.
    PersistentStoreCoordinator coordinator;
    ManagedObjectContext context;
    OpenStore(ManagedObjectModel *model, const QString &path) : coordinator(model)
    {
        Error error;
        // A constructor can't use ASSERT_TRUE, which returns from the function. A store that fails
        // to open is therefore recorded as a failure and construction goes on.
        EXPECT_TRUE(coordinator.addPersistentStore(SQLite, {}, path, {{PersistentStoreCoordinator::ReadOnlyOption, true}}, &error))
            << error.description().toStdString();
        context.setUndoManager(nullptr);
        context.setPersistentStoreCoordinator(&coordinator);
    }
    // The request has no sort order, so checks on several objects must count them, sort their
    // values or tell them apart by content.
    ManagedObjectList all(const QString &entity) { return context.executeFetchRequest(FetchRequest(entity)); }
    // Gives null when the entity has no objects. A check that uses the result directly needs its
    // `fill`, or the migration, to have made one.
    ManagedObject *first(const QString &entity) { return all(entity).value(0); }
    QByteArray row(const QString &key)
    {
        const ManagedObjectList rows = context.executeFetchRequest(FetchRequest(QStringLiteral("MetaAttribute"), Predicate::equal(QStringLiteral("attributeKey"), key)));
        return rows.isEmpty() ? QByteArray("<none>") : rows.first()->value(QStringLiteral("attributeValue")).toByteArray();
    }
    // Counts the rows of a key, which catches a marker written twice; row() alone would not show
    // it.
    int rowCount(const QString &key)
    {
        return int(context.executeFetchRequest(FetchRequest(QStringLiteral("MetaAttribute"), Predicate::equal(QStringLiteral("attributeKey"), key))).size());
    }
};

// The raw bytes of a double in the machine's own order, as a settings row holds them. A smaller
// `size` keeps just the leading bytes: doubleBytes(0.75, 4) gives half a double, which the
// migration has to refuse.
QByteArray doubleBytes(double value, int size = 8)
{
    QByteArray bytes(int(sizeof(double)), '\0');
    std::memcpy(bytes.data(), &value, sizeof(double));
    return bytes.left(size);
}
} // namespace

// Models are listed oldest first and version numbers start at 2, so index i holds version i + 2
// and the sixth model, version 7, is the current one. A new version changes the count here and the
// end of the loop in the migration test below.
TEST(ModelVersions, EveryVersionDiffersFromTheNextAndIsFoundByItsMetadata)
{
    const QList<ManagedObjectModel *> models = ZMModelVersions::models();
    // Stops the test on a wrong count, since the code below takes models by fixed index.
    ASSERT_EQ(models.size(), 6);
    EXPECT_EQ(models.last(), ZMModel::zemlografModel());
    for (int i = 0; i < models.size(); ++i) {
        SCOPED_TRACE(i);
        // The metadata holds nothing but the version hashes, so the model must be found from them
        // alone.
        const QVariantMap metadata{{ManagedObjectModel::VersionHashesKey, models.at(i)->entityVersionHashes()}};
        EXPECT_EQ(ZMModelVersions::modelForStoreMetadata(metadata), models.at(i));
        EXPECT_EQ(ZMModelVersions::versionOf(models.at(i)), i + 2);
        // The last model has no successor, so the pair checks stop one short of the end.
        if (i + 1 < models.size()) {
            EXPECT_NE(models.at(i)->entityVersionHashes(), models.at(i + 1)->entityVersionHashes());
            EXPECT_TRUE(ZMModelVersions::mappingModel(models.at(i), models.at(i + 1)));
            // Steps lead forwards only: asking for the way back between two neighbours must give
            // no mapping.
            EXPECT_FALSE(ZMModelVersions::mappingModel(models.at(i + 1), models.at(i)));
        }
    }
    // The legacy metadata is the oldest model's.
    EXPECT_EQ(ZMModelVersions::modelForStoreMetadata(ZMModelVersions::legacyMetadata()), models.first());
    // Every entity mapping names its step's source version and its entity's policy.
    MappingModel *step = ZMModelVersions::mappingModel(models.at(3), models.at(4));
    // The step was taken from indexes 3 and 4, which are versions 5 and 6, hence the source
    // version 5 in each mapping.
    for (const auto &mapping : step->entityMappings()) {
        EXPECT_EQ(mapping->userInfo().value("sourceVersion").toInt(), 5);
        EXPECT_EQ(mapping->sourceEntityName(), mapping->destinationEntityName());
    }
    // The order of the mappings matters here as well as their content: the settings rows must be
    // the first entity of the step.
    EXPECT_EQ(step->entityMappings().front()->destinationEntityName(), QStringLiteral("MetaAttribute"));
}

// Chains the steps on files: what one step writes is what the next one reads. The version 7 file
// is then checked by SQLite and opened as a document, so the values below have passed through all
// five steps.
TEST(ModelMigration, AVersion2ProjectBecomesCurrentInFiveStepsAndOpens)
{
    QTemporaryDir dir;
    QString path = dir.filePath("v2.zmproj");
    ASSERT_TRUE(zmtest::writeVersion2Project(path, 2, true));
    // `version` is the source of the step, so the loop runs 2 to 3, 3 to 4 and so on up to 6 to 7,
    // and `path` ends at v7.zmproj.
    for (int version = 2; version < 7; ++version) {
        const QString next = dir.filePath(QStringLiteral("v%1.zmproj").arg(version + 1));
        Error error;
        // A failed step ends the test, as the following one would have no sound file to start
        // from. `path` moves on after success.
        ASSERT_TRUE(migrateStep(version, path, next, &error)) << version << ": " << error.description().toStdString();
        path = next;
    }
    // SQLite itself finds the result sound.
    QProcess sqlite;
    // Needs the sqlite3 command on the search path. If it can't be started, waitForFinished()
    // returns false and the test fails. The integrity check prints the single word "ok" when it
    // finds no problem.
    sqlite.start(QStringLiteral("sqlite3"), {path, QStringLiteral("PRAGMA integrity_check;")});
    ASSERT_TRUE(sqlite.waitForFinished(10000));
    EXPECT_EQ(sqlite.readAllStandardOutput().trimmed(), QByteArray("ok"));

    ZMDocument document;
    Error error;
    ASSERT_TRUE(document.readFromURL(path, ZMDocument::TypeIdentifier, &error)) << error.description().toStdString();
    ManagedObjectContext *context = document.managedObjectContext();
    // Sorted by name, so that index 0 and index 1 stand for the same photos on each run.
    const QList<Image *> images = context->fetch<Image>(FetchRequest(Image::entityName(), {}, {SortDescriptor{QStringLiteral("name"), true}}));
    ASSERT_EQ(images.size(), 2);
    Image *first = images.at(0);
    // The camera's clock error of an hour, the text in the camera's zone (CEST).
    EXPECT_EQ(first->dateTime(), zmtest::fixtureTime(0).addSecs(3600));
    EXPECT_EQ(first->dateTimeString(), QStringLiteral("2012:07:14 13:00:00"));
    EXPECT_EQ(first->previewPath(), QStringLiteral("/Users/anna/Pictures/IMG_0001.JPG"));
    EXPECT_EQ(first->masterPath(), QStringLiteral("/Volumes/Card/DCIM/IMG_0001.JPG"));
    EXPECT_EQ(first->province(), QStringLiteral("Bavaria"));
    EXPECT_DOUBLE_EQ(first->value("heading").toDouble(), 90.5);
    EXPECT_DOUBLE_EQ(first->value("viewingDirectionOffset").toDouble(), 12.0);
    EXPECT_DOUBLE_EQ(first->value("speed").toDouble(), 3.25);
    EXPECT_FALSE(first->extensiblePropertiesData().isEmpty());
    // Checked with ASSERT because the next line reads through the pointer.
    ASSERT_TRUE(first->wayPoint());
    EXPECT_EQ(first->wayPoint()->name(), QStringLiteral("Summit"));
    // Values computed for the first photo never reach the second.
    Image *second = images.at(1);
    EXPECT_TRUE(second->province().isNull());
    EXPECT_FALSE(second->value("heading").isValid());
    // Equal paths are what a photo without a separate master ends up with; the version 2 photo
    // case in the table below tests the same rule alone.
    EXPECT_EQ(second->masterPath(), second->previewPath());
    // One minute later than the first photo's text, so a time carried over from the first photo
    // would show.
    EXPECT_EQ(second->dateTimeString(), QStringLiteral("2012:07:14 13:01:00"));
    // Version 5's photo options.
    EXPECT_EQ(first->value("options").toMap().value("automaticCountryCode").toBool(), true);

    Camera *camera = document.camera();
    ASSERT_TRUE(camera);
    EXPECT_TRUE(camera->value("overrideTimeZone").toBool());
    // The same 3600 seconds that were added to the first photo's time above.
    EXPECT_EQ(camera->value("clockError").toLongLong(), 3600);
    const QList<Configuration *> configurations = context->fetch<Configuration>(FetchRequest(Configuration::entityName()));
    ASSERT_EQ(configurations.size(), 1);
    EXPECT_TRUE(configurations.first()->value("trackLogGeocoding").toBool());
    EXPECT_FALSE(configurations.first()->value("waypointGeocoding").toBool());
    EXPECT_TRUE(configurations.first()->value("isSetUp").toBool());

    const QList<TrackLog *> tracks = context->fetch<TrackLog>(FetchRequest(TrackLog::entityName()));
    ASSERT_EQ(tracks.size(), 1);
    // The names of the values found in the track's points, gathered by the version 5 step; the
    // track log case below shows how several segments are joined.
    EXPECT_EQ(zm_stringSetFromVariant(tracks.first()->value("valueKeys")),
              (QSet<QString>{"latitude", "longitude", "timestamp"}));
    EXPECT_EQ(tracks.first()->value("segments").value<ManagedObjectList>().size(), 1);
    // The version 2 marker is written in the first step, so finding it here also shows that the
    // later steps carry settings rows along.
    for (const char *marker : {"isVersion2Migrated", "isVersion5Migrated", "isVersion6Migrated"})
        EXPECT_EQ(MetaAttribute::attributeDataForKey(marker, context), QByteArray("YES")) << marker;
}

// One migration step of a store made by `fill`, checked by `check` on the step's result.
struct PolicyCase
{
    const char *name;
    // The version of the store that `fill` writes. `check` sees the result as a store of `version`
    // + 1.
    int version;
    // Inserts the objects in the older model, so it must use that version's attribute names. An
    // empty body is allowed and gives a store without objects of its own.
    std::function<void(ManagedObjectContext *)> fill;
    std::function<void(OpenStore &)> check;
};

// Each case is a store of its own, holding just what its rule needs, taken through one step. To
// test another policy rule, add an entry to the table; the loop at the end does the rest.
TEST(ModelMigration, PolicyCases)
{
    using zmtest::insertObject;
    using zmtest::insertRow;
    const auto text = [](ManagedObject *o, const char *key) { return o ? o->value(QLatin1String(key)).toString() : QStringLiteral("<none>"); };
    // Makes a `fill` function for one photo. The returned function captures by value because it
    // runs after this call's arguments are gone. Without source data the attribute is left unset
    // rather than written as an empty property list.
    const auto imageWith = [](const QString &sourceIdentifier, const QVariant &imageIdentifier, const QVariantMap &sourceData = {}) {
        return [=](ManagedObjectContext *c) {
            QVariantMap values{{"sourceIdentifier", sourceIdentifier}, {"imageIdentifier", imageIdentifier}};
            if (!sourceData.isEmpty())
                values.insert("sourceData", PropertyList::write(sourceData, PropertyListFormat::Binary));
            insertObject(c, "Image", values);
        };
    };
    const PolicyCase cases[] = {
        {"v2 camera: no override row leaves the flag empty", 2,
         [](ManagedObjectContext *c) { insertObject(c, "Camera"); },
         [](OpenStore &s) { EXPECT_FALSE(s.first("Camera")->value("overrideTimeZone").isValid()); }},
        {"v2 photo: no master and no lookup path keeps its own path", 2,
         [](ManagedObjectContext *c) { insertObject(c, "Image", {{"path", "/p/a.jpg"}, {"location", "not a property list"}}); },
         [&](OpenStore &s) {
             EXPECT_EQ(text(s.first("Image"), "masterPathString"), "/p/a.jpg");
             EXPECT_EQ(text(s.first("Image"), "previewPathString"), "/p/a.jpg");
             EXPECT_FALSE(s.first("Image")->value("province").isValid());
             // The bytes stored as `location` arrive here unchanged although they can't be read as
             // a property list. Unreadable data thus leaves the province unset but is neither lost
             // nor a reason for the step to fail.
             EXPECT_EQ(s.first("Image")->value("extensiblePropertiesData").toByteArray(), QByteArray("not a property list"));
         }},
        {"v2 photo: without a camera the text is in the computer's zone", 2,
         [](ManagedObjectContext *c) { insertObject(c, "Image", {{"timestamp", zmtest::fixtureTime()}}); },
         [](OpenStore &s) { EXPECT_EQ(s.first("Image")->value("dateTime").toDateTime(), zmtest::fixtureTime()); }},
        {"v2 settings rows: the marker", 2, [](ManagedObjectContext *) {},
         [](OpenStore &s) { EXPECT_EQ(s.row("isVersion2Migrated"), QByteArray("YES")); EXPECT_EQ(s.rowCount("isVersion2Migrated"), 1); }},
        {"v3 photo: the Pictures folder", 3, imageWith("/", "/Users/anna/Pictures/a.jpg"),
         [&](OpenStore &s) { EXPECT_EQ(text(s.first("Image"), "sourceIdentifier"), "com.lumera.mediora.folder.Pictures.image:/"); }},
        {"v3 photo: Apple Photos gives the identifier and the library path", 3,
         imageWith("image:MDRApplePhotosImageParser:~/Pictures/Photos Library.photoslibrary", "old", {{"identifier", "UUID-1"}}),
         [&](OpenStore &s) {
             ManagedObject *image = s.first("Image");
             // The parser prefix is replaced and the rest, the library path with its "~", is kept
             // as it was.
             EXPECT_EQ(text(image, "sourceIdentifier"), "com.apple.Photos.image:~/Pictures/Photos Library.photoslibrary");
             // The identifier in the source data, UUID-1, takes the place of the stored "old".
             EXPECT_EQ(text(image, "imageIdentifier"), "UUID-1");
             const QVariantMap data = PropertyList::read(image->value("sourceData").toByteArray()).toMap();
             // Both former identifiers are kept in the source data under keys of their own, so the
             // replaced values can still be looked up.
             EXPECT_EQ(data.value("Mediora2SourceIdentifier").toString(), "image:MDRApplePhotosImageParser:~/Pictures/Photos Library.photoslibrary");
             EXPECT_EQ(data.value("Mediora2ImageIdentifier").toString(), "old");
             // Here the "~" is expanded to the home folder of whoever runs the migration, unlike
             // in the source identifier above.
             EXPECT_EQ(QString::fromUtf8(s.row("photosLibraryPath")), QDir::homePath() + "/Pictures/Photos Library.photoslibrary");
         }},
        {"v3 photo: Lightroom joins the catalogue URL and the local id", 3,
         imageWith("image:MDRLightroom4Parser:/cat.lrcat", "/Users/anna/cat.lrcat", {{"idLocal", 42}}),
         [&](OpenStore &s) {
             EXPECT_EQ(text(s.first("Image"), "sourceIdentifier"), "com.lumera.mediora.Lightroom4.image:/cat.lrcat");
             EXPECT_EQ(text(s.first("Image"), "imageIdentifier"), "file:///Users/anna/cat.lrcat/42");
         }},
        {"v3 photo: an iPhoto prefix, the artist from the archive", 3,
         [](ManagedObjectContext *c) {
             insertObject(c, "Image", {{"sourceIdentifier", "image:MDRiPhotoParser:lib"}, {"imageIdentifier", "7"},
                                       {"extensiblePropertiesData", KeyedArchive::archive(QVariantMap{{"artist", "Anna"}})}});
         },
         [&](OpenStore &s) {
             EXPECT_EQ(text(s.first("Image"), "sourceIdentifier"), "com.lumera.mediora.iPhoto.image:lib");
             EXPECT_EQ(text(s.first("Image"), "imageIdentifier"), "7");
             EXPECT_EQ(text(s.first("Image"), "artist"), "Anna");
             // The library path row belongs to Apple Photos; an iPhoto photo must not create it.
             EXPECT_EQ(s.row("photosLibraryPath"), QByteArray("<none>"));
         }},
        {"v3 waypoint: heading and speed from the archive", 3,
         [](ManagedObjectContext *c) {
             insertObject(c, "WayPoint", {{"extensiblePropertiesData", KeyedArchive::archive(QVariantMap{{"direction", 270.0}, {"speed", 1.5}})}});
             // An archive that can't be read must not stop the step; this waypoint simply gets no
             // heading.
             insertObject(c, "WayPoint", {{"extensiblePropertiesData", QByteArray("garbage")}});
         },
         [](OpenStore &s) {
             // The two waypoints come in no fixed order, so the readable one is recognised by its
             // heading. The count makes sure that exactly one was found, as the checks inside the
             // loop would also pass with none.
             int withHeading = 0;
             for (ManagedObject *w : s.all("WayPoint"))
                 if (w->value("heading").isValid()) {
                     ++withHeading;
                     EXPECT_DOUBLE_EQ(w->value("heading").toDouble(), 270.0);
                     EXPECT_DOUBLE_EQ(w->value("speed").toDouble(), 1.5);
                 }
             EXPECT_EQ(withHeading, 1);
         }},
        {"v5 camera and configuration from their rows; a short double sets nothing", 5,
         [](ManagedObjectContext *c) {
             insertObject(c, "Camera");
             insertObject(c, "Configuration");
             insertRow(c, "photoTimeZoneName", "Asia/Tokyo");
             insertRow(c, "configurationMagneticMinutes", doubleBytes(2.5));
             // Four bytes are too few for a double, so the ratio must stay unset instead of
             // becoming a number read from half a value.
             insertRow(c, "configurationMagneticRatio", doubleBytes(0.75, 4));
         },
         [&](OpenStore &s) {
             EXPECT_EQ(text(s.first("Camera"), "photoTimeZoneName"), "Asia/Tokyo");
             ManagedObject *configuration = s.first("Configuration");
             EXPECT_DOUBLE_EQ(configuration->value("magneticMinutes").toDouble(), 2.5);
             EXPECT_FALSE(configuration->value("magneticRatio").isValid());
             // This store has no row for the attributes, so these four are what a configuration
             // gets without one.
             EXPECT_EQ(zm_stringSetFromVariant(configuration->value("trackLogGeocodingAttributes")),
                       (QSet<QString>{"coordinates", "altitude", "heading", "speed"}));
             EXPECT_TRUE(configuration->value("isSetUp").toBool());
             EXPECT_EQ(s.row("isVersion5Migrated"), QByteArray("YES"));
         }},
        {"v5 track log: the keys of its points; an undecodable segment is skipped", 5,
         [](ManagedObjectContext *c) {
             ManagedObject *track = insertObject(c, "TrackLog");
             // The two points have different keys, and the track must get the keys of both:
             // latitude and longitude from one, latitude and altitude from the other, which makes
             // three.
             const QVariantList points{QVariantMap{{"latitude", 1.0}, {"longitude", 2.0}}, QVariantMap{{"latitude", 1.0}, {"altitude", 5.0}}};
             insertObject(c, "TrackSegment", {{"track", QVariant::fromValue(track)}, {"trackPointArray", PropertyList::write(points, PropertyListFormat::Binary)}});
             // Starts like a binary property list but has no readable content, so the failure
             // comes in decoding. The keys of the other segment must still be gathered.
             insertObject(c, "TrackSegment", {{"track", QVariant::fromValue(track)}, {"trackPointArray", QByteArray("bplist00 broken")}});
             insertObject(c, "TrackLog", {{"name", "empty"}});
         },
         [](OpenStore &s) {
             for (ManagedObject *track : s.all("TrackLog")) {
                 const bool empty = track->value("name").toString() == "empty";
                 // Checked apart from the set itself, so that a track without segments is known to
                 // hold a stored empty set and not a missing value.
                 EXPECT_TRUE(track->value("valueKeys").isValid());
                 EXPECT_EQ(zm_stringSetFromVariant(track->value("valueKeys")),
                           empty ? QSet<QString>() : (QSet<QString>{"latitude", "longitude", "altitude"}));
             }
         }},
        {"v5 photo: the automatic-country options", 5,
         [](ManagedObjectContext *c) { insertObject(c, "Image", {{"country", "Austria"}}); insertObject(c, "Image"); },
         [](OpenStore &s) {
             int named = 0;
             for (ManagedObject *image : s.all("Image")) {
                 const QVariantMap options = image->value("options").toMap();
                 EXPECT_TRUE(options.value("automaticCountryCode").toBool());
                 // A photo that already has a country name keeps it as not automatic (0), and one
                 // without a name gets 1. The country code flag is set for both.
                 EXPECT_EQ(options.value("automaticCountryName").toInt(), image->value("country").isValid() ? 0 : 1);
                 named += image->value("country").isValid();
             }
             // Shows that the loop saw the photo with a country and that its name survived the
             // step.
             EXPECT_EQ(named, 1);
         }},
        {"v6: the marker, the magnetic limit in seconds", 6,
         [](ManagedObjectContext *c) { insertObject(c, "Configuration", {{"magneticMinutes", 2.0}, {"magneticRatio", 0.5}}); },
         [](OpenStore &s) {
             EXPECT_EQ(s.row("isVersion6Migrated"), QByteArray("YES"));
             // Minutes become seconds: 2.0 * 60 = 120. The ratio moves to its new name with its
             // value unchanged.
             EXPECT_DOUBLE_EQ(s.first("Configuration")->value("magneticLimitSeconds").toDouble(), 120.0);
             EXPECT_DOUBLE_EQ(s.first("Configuration")->value("magneticLimitRatio").toDouble(), 0.5);
             // A step writes its own marker and not those of earlier steps. This store began at
             // version 6, so the version 5 marker must be missing.
             EXPECT_EQ(s.rowCount("isVersion5Migrated"), 0);
         }},
    };
    for (const PolicyCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case keeps the stores apart. It is declared before `store`, so the
        // store is closed before the folder is removed.
        QTemporaryDir dir;
        const QString from = dir.filePath("from.zmproj"), to = dir.filePath("to.zmproj");
        Error error;
        // ASSERT ends the whole test, so the cases after a failing one are not run; a failed
        // EXPECT inside `check` lets the loop go on.
        ASSERT_TRUE(zmtest::writeStore(ZMModelVersions::model(c.version), from, c.fill, &error)) << error.description().toStdString();
        ASSERT_TRUE(migrateStep(c.version, from, to, &error)) << error.description().toStdString();
        OpenStore store(ZMModelVersions::model(c.version + 1), to);
        c.check(store);
    }
}

// Two rules that need a setup the table can't give: a lookup function installed for the whole
// policy class, and a places model that is not among the project versions.
TEST(ModelMigration, MasterLookupAndPlaces)
{
    // A version-2 photo whose path the library lookup resolves takes that master.
    ImageMigrationPolicy::setMasterLookup([](const QString &path) { return path == "/p/a.jpg" ? QStringLiteral("/lib/Masters/a.jpg") : QString(); });
    QTemporaryDir dir;
    const QString from = dir.filePath("from.zmproj"), to = dir.filePath("to.zmproj");
    ASSERT_TRUE(zmtest::writeStore(ZMModelVersions::model(2), from, [](ManagedObjectContext *c) {
        zmtest::insertObject(c, "Image", {{"path", "/p/a.jpg"}});
        // The lookup gives a null string for this path, so the photo keeps its own path as master.
        zmtest::insertObject(c, "Image", {{"path", "/p/b.jpg"}});
    }));
    Error error;
    ASSERT_TRUE(migrateStep(2, from, to, &error)) << error.description().toStdString();
    // The lookup is set on the class and not on one migration, so it is cleared here to keep later
    // migrations in the same run from using it.
    ImageMigrationPolicy::setMasterLookup({});
    {
        OpenStore store(ZMModelVersions::model(3), to);
        QStringList masters;
        for (ManagedObject *image : store.all("Image"))
            masters << image->value("masterPathString").toString();
        // The photos come in no fixed order, so the paths are sorted before they are compared.
        masters.sort();
        EXPECT_EQ(masters, (QStringList{"/lib/Masters/a.jpg", "/p/b.jpg"}));
    }

    // Places of a store without options get the automatic-country flags, whatever the version.
    std::unique_ptr<ManagedObjectModel> older = ZMModel::placesModel()->copyDescription({"6.0"});
    // The attribute is taken from a copy, which leaves the shared places model as it is. The
    // edited copy then has to be finished before a store can be written with it.
    older->entity("Place")->removeAttribute("options");
    ASSERT_TRUE(older->finish());
    MappingModel mapping(older.get(), ZMModel::placesModel());
    for (const QString &entity : {QStringLiteral("PlaceGroup"), QStringLiteral("Place")}) {
        EntityMapping *m = mapping.addEntityMapping(entity, entity, entity);
        // The project steps carry a whole number here, such as 5. This text isn't one, so the
        // flags checked below can't depend on the number of a project step.
        m->setUserInfo({{"sourceVersion", "6.0"}});
        // Captures the name by value, because the factory is kept in the mapping and used by the
        // migration after this loop has ended.
        m->setPolicyFactory([entity] { return zm_migrationPolicyForEntity(entity); });
        // Goes through the attributes of the newer model. Those the older one also has are copied
        // by name; `options`, which it lacks, gets an empty function, so the mapping knows the
        // attribute but its value is left to the policy.
        for (const AttributeDescription &a : ZMModel::placesModel()->entity(entity)->attributes())
            if (older->entity(entity)->attributeIndex(a.name) >= 0)
                m->addAttributeMapping(a.name);
            else
                m->addAttributeMapping(a.name, std::function<QVariant(const ManagedObject *, MigrationManager *)>());
        // Without this the place would arrive outside its group, which the last checks would show.
        m->addRelationshipMapping("parent");
    }
    const QString places = dir.filePath("old.vkzmplaces"), migrated = dir.filePath("new.vkzmplaces");
    ASSERT_TRUE(zmtest::writeStore(older.get(), places, [](ManagedObjectContext *c) {
        ManagedObject *group = zmtest::insertObject(c, "PlaceGroup", {{"placeName", "Trips"}});
        zmtest::insertObject(c, "Place", {{"placeName", "Home"}, {"country", "Austria"}, {"parent", QVariant::fromValue(group)}});
    }));
    MigrationManager manager(older.get(), ZMModel::placesModel());
    ASSERT_TRUE(manager.migrateStore(places, SQLite, {}, &mapping, migrated, SQLite, {}, &error)) << error.description().toStdString();
    OpenStore store(ZMModel::placesModel(), migrated);
    ManagedObject *place = store.first("Place");
    ASSERT_TRUE(place);
    // The same rule as for version 5 photos: the place has a country name, so the name flag is 0
    // while the code flag is true.
    EXPECT_EQ(place->value("options").toMap(), (QVariantMap{{"automaticCountryName", 0}, {"automaticCountryCode", true}}));
    ASSERT_TRUE(place->value("parent").value<ManagedObject *>());
    EXPECT_EQ(place->value("parent").value<ManagedObject *>()->value("placeName").toString(), "Trips");
}
