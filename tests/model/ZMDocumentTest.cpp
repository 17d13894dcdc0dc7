// The project document: a new project's rows, save / save as / reopen round trips of every kind
// of object, the window's settings stored before each save, and files that are refused untouched.
#include "FileSizeLimit.h"
#include "LargeValues.h"
#include "ModelFixture.h"
#include "TestSupport.h"
#include "TrackPointsComparison.h"

#include "model/Camera.h"
#include "model/Configuration.h"
#include "model/GPXFile.h"
#include "model/Image.h"
#include "model/ImageKeyword.h"
#include "model/Keyword.h"
#include "model/MetaAttribute.h"
#include "model/TrackLog.h"
#include "model/TrackSegment.h"
#include "model/WayPoint.h"
#include "model/ZMDocument.h"
#include "platform/store/OnDemandValue.h"
#include "platform/store/PendingValue.h"
#include "platform/store/PersistentStoreCoordinator.h"
#include "platform/store/SqliteDatabase.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QRandomGenerator>
#include <QUrl>
#include <QTimeZone>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include <unistd.h>

namespace {
struct RecordingWindow : ZMDocumentWindow
{
    int prepared = 0;
    int persisted = 0;
    void prepareForSave() override { ++prepared; }
    void persistConfiguration(ManagedObjectContext *context) override
    {
        ++persisted;
        MetaAttribute::setAttributeData(QByteArray::number(persisted), "mapSouthWestNorthEast", context);
    }
};

QDateTime at(int second) { return QDateTime(QDate(2022, 7, 1), QTime(9, 0, second), QTimeZone::utc()); }

// Fills a project with two photos, keywords, a track log with two segments, waypoints and settings.
void fill(ManagedObjectContext *c)
{
    Camera *camera = Camera::cameraInContext(c);
    camera->setTimeZoneName("Europe/Berlin");
    camera->setClockErrorValue(-75);
    camera->setIsSetUpValue(true);
    Configuration *config = Configuration::configurationInContext(c);
    config->setMatchingLimitSecondsValue(321);
    config->setTrackLogGeocodingAttributes(QVariant::fromValue(QSet<QString>{"coordinates", "speed"}));

    GPXFile *file = GPXFile::insertInManagedObjectContext(c);
    file->setFileName("ride.gpx");
    file->setZipData(QByteArray("zipped"));
    TrackLog *track = TrackLog::trackLogFromProperties(
        {{"name", "Ride"}, {"beginDate", at(1)}, {"endDate", at(50)},
         {"segments", QVariantList{
             QVariantMap{{"points", QVariantList{QVariantMap{{"timestamp", at(9)}, {"latitude", 1.0}},
                                                 QVariantMap{{"timestamp", at(3)}, {"latitude", 2.0}}}}},
             QVariantMap{{"points", QVariantList{QVariantMap{{"timestamp", at(40)}, {"latitude", 3.0}}}}}}}},
        c);
    file->addTrackLogsObject(track);
    WayPoint *w = WayPoint::wayPointFromProperties({{"name", "Hut"}, {"latitude", 46.25}, {"longitude", 7.5}, {"timestamp", at(20)}}, c);
    file->addWayPointsObject(w);

    Image *a = Image::insertInManagedObjectContext(c);
    a->setName("A.jpg");
    a->setMasterPath("/photos/A.jpg");
    a->setDateTimeString("2022:07:01 11:00:20");
    a->setWayPoint(w);
    a->setKeywordStrings({"hut", "alps", "summer"});
    a->setCountry("Switzerland");
    Image *b = Image::insertInManagedObjectContext(c);
    b->setName("B.jpg");
    b->setKeywordStrings({"alps"});
    b->setHeading(350.0);
    b->setViewingDirectionOffset(20.0);
    MetaAttribute::setAttributeData("displayZone", "displayTimeZone", c);
}
} // namespace

TEST(ZMDocumentTest, NewProjectHasOneCameraOneConfigurationAndNoUndo)
{
    ZMDocument document;
    ASSERT_TRUE(document.initWithType(ZMDocument::TypeIdentifier));
    ModelFixture probe; // only for its helpers
    EXPECT_EQ(probe.all<Camera>(document.managedObjectContext()).size(), 1);
    EXPECT_EQ(probe.all<Configuration>(document.managedObjectContext()).size(), 1);
    EXPECT_EQ(document.camera(), Camera::cameraInContext(document.managedObjectContext()));
    document.undoManager()->closeEventGroup();
    EXPECT_FALSE(document.undoManager()->canUndo());
    EXPECT_TRUE(document.filePath().isEmpty());
}

TEST(ZMDocumentTest, RoundTripThroughARealFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Trip.zmproj");
    {
        ZMDocument document;
        ASSERT_TRUE(document.initWithType(ZMDocument::TypeIdentifier));
        RecordingWindow window;
        document.setMainWindowController(&window);
        fill(document.managedObjectContext());
        document.setPhotosLibraryPath("/Users/me/Pictures/Photos Library.photoslibrary");
        Error error;
        ASSERT_TRUE(document.saveToURL(path, ZMDocument::TypeIdentifier, ZMDocument::SaveOperation::SaveAs, &error))
            << error.description().toStdString();
        EXPECT_EQ(window.prepared, 1);
        EXPECT_EQ(window.persisted, 1);
        EXPECT_EQ(document.filePath(), QFileInfo(path).absoluteFilePath());
        EXPECT_FALSE(document.isDocumentEdited());
        EXPECT_FALSE(QFile::exists(path + "-wal"));
        EXPECT_FALSE(QFile::exists(path + "-journal"));
    }
    ZMDocument reopened;
    Error error;
    ASSERT_TRUE(reopened.readFromURL(path, ZMDocument::TypeIdentifier, &error)) << error.description().toStdString();
    ManagedObjectContext *c = reopened.managedObjectContext();
    ModelFixture probe;
    ASSERT_EQ(probe.all<Camera>(c).size(), 1);
    Camera *camera = reopened.camera();
    EXPECT_EQ(camera->timeZoneName(), "Europe/Berlin");
    EXPECT_EQ(camera->clockErrorValue(), -75);
    EXPECT_TRUE(camera->isSetUpValue());
    ASSERT_EQ(probe.all<Configuration>(c).size(), 1);
    Configuration *config = probe.all<Configuration>(c).first();
    EXPECT_EQ(config->matchingLimitSecondsValue(), 321);
    EXPECT_EQ(config->trackLogGeocodingAttributeSet(), (QSet<QString>{"coordinates", "speed"}));
    EXPECT_EQ(reopened.photosLibraryPath(), "/Users/me/Pictures/Photos Library.photoslibrary");
    EXPECT_EQ(MetaAttribute::attributeDataForKey("displayTimeZone", c), "displayZone");
    EXPECT_EQ(MetaAttribute::attributeDataForKey("mapSouthWestNorthEast", c), "1");

    const QList<GPXFile *> files = probe.all<GPXFile>(c);
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files.first()->fileName(), "ride.gpx");
    EXPECT_EQ(files.first()->zipData(), "zipped");
    ASSERT_EQ(files.first()->trackLogs().size(), 1);
    TrackLog *track = *files.first()->trackLogs().begin();
    EXPECT_EQ(track->name(), "Ride");
    EXPECT_EQ(track->indexValue(), 1);
    EXPECT_EQ(track->endDate(), at(50));
    QList<TrackSegment *> segments(track->segments().cbegin(), track->segments().cend());
    std::sort(segments.begin(), segments.end(), [](TrackSegment *x, TrackSegment *y) { return x->indexValue() < y->indexValue(); });
    ASSERT_EQ(segments.size(), 2);
    EXPECT_EQ(segments[0]->indexValue(), 1);
    // Decoded once while the project opened (and checked then), each segment its own points.
    EXPECT_TRUE(segments[0]->pointsCache() && segments[1]->pointsCache());
    const QVariantList points = segments[0]->points();
    ASSERT_EQ(points.size(), 2);
    EXPECT_EQ(points[0].toMap().value("timestamp").toDateTime(), at(3)); // sorted when stored
    EXPECT_EQ(segments[1]->points().size(), 1);

    const QList<WayPoint *> wayPoints = probe.all<WayPoint>(c);
    ASSERT_EQ(wayPoints.size(), 1);
    EXPECT_EQ(wayPoints.first()->gpxFile(), files.first());

    Image *a = Image::fetchImageWithSource({}, {}, c);
    const QList<Image *> images = probe.all<Image>(c);
    ASSERT_EQ(images.size(), 2);
    a = images[0]->name() == "A.jpg" ? images[0] : images[1];
    Image *b = a == images[0] ? images[1] : images[0];
    EXPECT_EQ(a->keywordStrings(), (QStringList{"hut", "alps", "summer"}));
    EXPECT_EQ(b->keywordStrings(), QStringList{"alps"});
    EXPECT_EQ(probe.all<Keyword>(c).size(), 3); // "alps" is shared
    EXPECT_EQ(a->wayPoint(), wayPoints.first());
    EXPECT_EQ(a->locationCoordinate(), (LocationCoordinate2D{46.25, 7.5}));
    EXPECT_EQ(a->countryCode(), "CH");
    EXPECT_TRUE(a->valueForOption("automaticCountryCode").toBool());
    EXPECT_FALSE(a->automaticValue());
    EXPECT_EQ(b->viewingDirection().toDouble(), 10.0);
    EXPECT_FALSE(reopened.isDocumentEdited());

    // The timestamp follows the stored camera.
    a->updateTimestampWithCamera(camera);
    EXPECT_EQ(a->timestamp(), QDateTime(QDate(2022, 7, 1), QTime(9, 1, 35), QTimeZone::utc()));
}

TEST(ZMDocumentTest, SaveAsMovesTheStoreAndLeavesTheOldFile)
{
    QTemporaryDir dir;
    const QString first = dir.filePath("One.zmproj");
    const QString second = dir.filePath("Two.zmproj");
    ZMDocument document;
    ASSERT_TRUE(document.initWithType(ZMDocument::TypeIdentifier));
    ASSERT_TRUE(document.saveToURL(first, {}, ZMDocument::SaveOperation::SaveAs));
    const QByteArray before = zmtest::fileBytes(first);
    document.camera()->setClockErrorValue(11);
    Error error;
    ASSERT_TRUE(document.saveToURL(second, {}, ZMDocument::SaveOperation::SaveAs, &error)) << error.description().toStdString();
    EXPECT_EQ(zmtest::fileBytes(first), before); // the unsaved change went to the new file only
    EXPECT_EQ(document.filePath(), QFileInfo(second).absoluteFilePath());
    document.camera()->setClockErrorValue(12);
    ASSERT_TRUE(document.saveToURL(document.filePath(), {}, ZMDocument::SaveOperation::Save));
    // Save As to the file it already has writes in place.
    ASSERT_TRUE(document.saveToURL(second, {}, ZMDocument::SaveOperation::SaveAs));

    ZMDocument check;
    ASSERT_TRUE(check.readFromURL(second, {}));
    EXPECT_EQ(check.camera()->clockErrorValue(), 12);
    ZMDocument old;
    ASSERT_TRUE(old.readFromURL(first, {}));
    EXPECT_NE(old.camera()->clockErrorValue(), 11);

    // A save that cannot be written leaves the file as it was and says why.
    document.camera()->setClockErrorValue(13);
    Error failure;
    EXPECT_FALSE(document.saveToURL(dir.filePath("missing/folder/Three.zmproj"), {}, ZMDocument::SaveOperation::SaveAs, &failure));
    EXPECT_TRUE(failure);
    EXPECT_FALSE(failure.message().isEmpty());
    EXPECT_EQ(document.filePath(), QFileInfo(second).absoluteFilePath());

    // Revert drops the unsaved change.
    ASSERT_TRUE(document.revertToSaved());
    EXPECT_EQ(document.camera()->clockErrorValue(), 12);
}

// Before: a failed save said "The file could not be written." (Save As) or "The file “…” could not be
// saved." (Save), and the reason (a folder removed, one that may not be written) was in the log only.
TEST(ZMDocumentTest, AFailedSaveNamesTheFileAndSaysWhy)
{
    enum class Break { RemoveFolder, FolderBecomesFile, ReadOnlyFolder };
    const struct Case {
        const char *label;
        bool saveAs; // else: Save of the project already there
        Break how;
        const char *reason; // "%1": the folder
    } cases[] = {
        {"Save As into a folder removed meanwhile", true, Break::RemoveFolder, "The folder \u201c%1\u201d does not exist."},
        {"Save after its folder was removed", false, Break::RemoveFolder, "The folder \u201c%1\u201d does not exist."},
        {"Save As into a folder replaced by a file", true, Break::FolderBecomesFile, "\u201c%1\u201d is not a folder."},
        {"Save As into a read-only folder", true, Break::ReadOnlyFolder,
         "You don\u2019t have permission to write in the folder \u201c%1\u201d."},
        {"Save in a folder made read-only", false, Break::ReadOnlyFolder,
         "You don\u2019t have permission to write in the folder \u201c%1\u201d."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        if (c.how == Break::ReadOnlyFolder && ::geteuid() == 0)
            continue; // root writes in read-only folders
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("Trips [2024] & 50%"));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/proj.zmproj");
        ZMDocument document;
        ASSERT_TRUE(document.initWithType(ZMDocument::TypeIdentifier));
        if (!c.saveAs)
            ASSERT_TRUE(document.saveToURL(path, {}, ZMDocument::SaveOperation::SaveAs));
        document.camera()->setClockErrorValue(7);
        if (c.how == Break::ReadOnlyFolder) {
            ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        } else {
            ASSERT_TRUE(QDir(folder).removeRecursively());
            if (c.how == Break::FolderBecomesFile)
                ASSERT_TRUE(zmtest::writeFileBytes(folder, "x"));
        }
        Error error;
        EXPECT_FALSE(document.saveToURL(path, {}, c.saveAs ? ZMDocument::SaveOperation::SaveAs : ZMDocument::SaveOperation::Save, &error));
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        EXPECT_EQ(error.message(), QStringLiteral("The file \u201cproj.zmproj\u201d could not be saved."));
        // Then where the project is (before, the failure did not say).
        const QString kept = c.saveAs ? QStringLiteral("Nothing was lost: the project and its changes are still open in its window.")
                             : c.how == Break::ReadOnlyFolder
                                 ? QStringLiteral("Nothing was lost: the changes are still open in the project\u2019s window, and "
                                                  "\u201cproj.zmproj\u201d in \u201c%1\u201d holds the project as it was last saved.").arg(folder)
                                 : QStringLiteral("The project and its changes are still open in its window, but its file \u201c%1\u201d is "
                                                  "gone.").arg(path);
        // And what the user can do.
        const QString advice = c.how == Break::ReadOnlyFolder ? QStringLiteral("Save the project in a folder you may write to.")
                                                              : QStringLiteral("Put the folder back, or save the project in another folder.");
        EXPECT_EQ(error.recoverySuggestion(), QString::fromUtf8(c.reason).arg(folder) + QLatin1Char(' ') + kept + QLatin1Char(' ') + advice);
    }
}

TEST(ZMDocumentTest, RefusedFilesAreLeftUntouched)
{
    QTemporaryDir dir;
    // A real project to damage.
    const QString good = dir.filePath("Good.zmproj");
    {
        ZMDocument document;
        ASSERT_TRUE(document.initWithType(ZMDocument::TypeIdentifier));
        fill(document.managedObjectContext());
        ASSERT_TRUE(document.saveToURL(good, {}, ZMDocument::SaveOperation::SaveAs));
    }
    const QByteArray goodBytes = zmtest::fileBytes(good);
    ASSERT_GT(goodBytes.size(), 4096);

    const QString text = dir.filePath("Notes.zmproj");
    ASSERT_TRUE(zmtest::writeFileBytes(text, "These are my notes, not a project.\n"));
    const QString truncated = dir.filePath("Truncated.zmproj");
    ASSERT_TRUE(zmtest::writeFileBytes(truncated, goodBytes.left(2000)));
    const QString empty = dir.filePath("Empty.zmproj");
    ASSERT_TRUE(zmtest::writeFileBytes(empty, QByteArray()));
    const QString newer = dir.filePath("Newer.zmproj");
    ASSERT_TRUE(zmtest::writeFileBytes(newer, goodBytes));
    QVariantMap metadata = PersistentStoreCoordinator::metadataForPersistentStore(PersistentStoreCoordinator::SQLiteStoreType, newer);
    metadata.insert("NSStoreModelVersionIdentifiers", QStringList{"99"});
    QVariantMap hashes = metadata.value("NSStoreModelVersionHashes").toMap();
    hashes.insert("Image", QByteArray("changed"));
    metadata.insert("NSStoreModelVersionHashes", hashes);
    ASSERT_TRUE(PersistentStoreCoordinator::setMetadataForPersistentStore(metadata, PersistentStoreCoordinator::SQLiteStoreType, newer));
    const QByteArray newerBytes = zmtest::fileBytes(newer);

    struct Case { QString path; int code; };
    // A project cut short is a damaged project (it has a project's header), not someone else's file.
    const Case cases[] = {{text, ZMDocument::NotAProject}, {truncated, ZMDocument::Damaged},
                          {empty, ZMDocument::NotAProject}, {newer, ZMDocument::NewerVersion},
                          {dir.filePath("Nothing.zmproj"), ZMDocument::FileNotFound}};
    for (const Case &c : cases) {
        const QByteArray before = zmtest::fileBytes(c.path);
        ZMDocument document;
        Error error;
        EXPECT_FALSE(document.readFromURL(c.path, {}, &error)) << c.path.toStdString();
        EXPECT_EQ(error.code(), c.code) << c.path.toStdString() << " " << error.description().toStdString();
        EXPECT_FALSE(error.message().isEmpty());
        EXPECT_EQ(zmtest::fileBytes(c.path), before) << c.path.toStdString();
        EXPECT_FALSE(QFile::exists(c.path + "-journal"));
    }
    EXPECT_EQ(zmtest::fileBytes(newer), newerBytes);
    EXPECT_EQ(zmtest::fileBytes(good), goodBytes);
}

TEST(ZMDocumentTest, PhotosLibraryPathWritesOnlyChanges)
{
    ZMDocument document;
    ASSERT_TRUE(document.initWithType(ZMDocument::TypeIdentifier));
    EXPECT_TRUE(document.photosLibraryPath().isNull());
    EXPECT_EQ(MetaAttribute::metaAttributeWithKey("photosLibraryPath", document.managedObjectContext(), false), nullptr);
    document.setPhotosLibraryPath(QString());
    EXPECT_NE(MetaAttribute::metaAttributeWithKey("photosLibraryPath", document.managedObjectContext(), false), nullptr);
    EXPECT_TRUE(document.photosLibraryPath().isNull());
    document.setPhotosLibraryPath("/lib");
    document.undoManager()->closeEventGroup();
    const int steps = document.undoManager()->undoCount();
    document.setPhotosLibraryPath("/lib");
    document.undoManager()->closeEventGroup();
    EXPECT_EQ(document.undoManager()->undoCount(), steps);
    EXPECT_EQ(ZMDocument::photosLibraryPath(document.managedObjectContext()), "/lib");
}

namespace {
// A project of `segments` segments whose points vary in what they carry (no time, no longitude,
// text and integer values, one point only), and one segment with no stored points at all.
// Returns the segments' keys in the order they were made.
QList<qint64> saveProjectWithSegments(const QString &path, int segments)
{
    ZMDocument document;
    EXPECT_TRUE(document.initWithType(ZMDocument::TypeIdentifier));
    ManagedObjectContext *c = document.managedObjectContext();
    QVariantList list;
    for (int s = 0; s < segments; ++s) {
        QVariantList points;
        const int count = s % 7 == 3 ? 1 : 40 + s * 3;
        for (int i = 0; i < count; ++i) {
            QVariantMap point{{"latitude", 46.0 + s * 0.01 + i * 1e-5}, {"longitude", 7.0 + i * 1e-5}};
            if ((i + s) % 11 != 0)
                point.insert("timestamp", at(0).addSecs(s * 1000 + i));
            if (i % 13 == 5)
                point.remove("longitude");
            if (s % 3 == 1)
                point.insert("name", QStringLiteral("P%1").arg(i));
            if (s % 4 == 2)
                point.insert("satellites", qint64(i % 9));
            points << point;
        }
        list << QVariantMap{{"points", points}};
    }
    TrackLog::trackLogFromProperties({{"name", "Long"}, {"segments", list}}, c);
    TrackSegment::createWithParentTrack(TrackLog::trackLogFromProperties({{"name", "Empty"}}, c));
    Error error;
    EXPECT_TRUE(document.saveToURL(path, ZMDocument::TypeIdentifier, ZMDocument::SaveOperation::SaveAs, &error))
        << error.description().toStdString();
    QList<qint64> keys;
    for (TrackSegment *segment : ModelFixture().all<TrackSegment>(c))
        keys << segment->objectID().referenceNumber();
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Writes `bytes` as the stored points of the segment `key`.
void storePoints(const QString &path, qint64 key, const QByteArray &bytes)
{
    SqliteDatabase db;
    ASSERT_TRUE(db.open(path, SqliteDatabase::OpenMode::ReadWrite));
    auto stmt = db.prepare("UPDATE TrackSegment SET trackPointArray = ? WHERE Z_PK = ?");
    ASSERT_TRUE(stmt && stmt->bindAll({bytes, key}) && stmt->run());
}
} // namespace

// The points decoded while the project opens are, segment by segment, what the stored form of
// each decodes to on its own; a segment without stored points has none. So too when the project
// is opened in two steps with the caller's own work between them (the project window is made
// there): every object is there after the first, a segment asked for its points then gives them
// whole, and after the second every segment holds its own points, those asked for among them.
TEST(ZMDocumentTest, PointsDecodedAtOpenAreEachSegmentsOwn)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Logs.zmproj");
    const QList<qint64> keys = saveProjectWithSegments(path, 30);
    ASSERT_EQ(keys.size(), 31);
    for (const bool inTwoSteps : {false, true}) {
        ZMDocument document;
        Error error;
        QList<TrackSegment *> segments;
        // What the segments give on their own, asked while the rest are still being decoded.
        QHash<TrackSegment *, ZMTrackPoints> askedBefore;
        if (inTwoSteps) {
            ASSERT_TRUE(document.beginReadingFromURL(path, ZMDocument::TypeIdentifier, &error)) << error.description().toStdString();
            EXPECT_EQ(document.filePath(), path);
            ASSERT_NE(document.camera(), nullptr);
            segments = ModelFixture().all<TrackSegment>(document.managedObjectContext());
            for (qsizetype i = 0; i < segments.size(); i += 4)
                askedBefore.insert(segments[i], segments[i]->trackPoints());
            ASSERT_TRUE(document.finishReading(&error)) << error.description().toStdString();
            EXPECT_FALSE(document.managedObjectContext()->hasChanges());
            // Only an opening begun can be finished.
            EXPECT_FALSE(document.finishReading(&error));
            EXPECT_TRUE(error);
        } else {
            ASSERT_TRUE(document.readFromURL(path, ZMDocument::TypeIdentifier, &error)) << error.description().toStdString();
            segments = ModelFixture().all<TrackSegment>(document.managedObjectContext());
        }
        ASSERT_EQ(segments.size(), 31) << inTwoSteps;
        int decoded = 0;
        for (TrackSegment *segment : segments) {
            const QByteArray stored = segment->trackPointArray();
            const qint64 key = segment->objectID().referenceNumber();
            if (stored.isNull()) {
                EXPECT_FALSE(segment->pointsCache().has_value()) << key;
                EXPECT_TRUE(segment->points().isEmpty()) << key;
                continue;
            }
            ++decoded;
            ASSERT_TRUE(segment->pointsCache().has_value()) << key;
            const std::optional<ZMTrackPoints> alone = ZMTrackPoints::fromStoredData(stored);
            ASSERT_TRUE(alone.has_value()) << key;
            EXPECT_TRUE(trackpointstest::sameTrackPoints(*segment->pointsCache(), *alone)) << key;
            if (askedBefore.contains(segment))
                EXPECT_TRUE(trackpointstest::sameTrackPoints(askedBefore.value(segment), *alone)) << key;
        }
        EXPECT_EQ(decoded, 30) << inTwoSteps;
    }
}

// Damaged points found once the rows are read refuse the project at its second step as in one
// step: with the cause, the file untouched, the document without a store and its path as before.
// A document dropped between the steps waits for the decoding threads and leaves the file as it
// was.
TEST(ZMDocumentTest, AProjectRefusedOrDroppedBetweenTheStepsOfItsOpeningIsLeftUntouched)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Logs.zmproj");
    const QList<qint64> keys = saveProjectWithSegments(path, 24);
    ASSERT_GE(keys.size(), 24);
    const QString damaged = dir.filePath("Damaged.zmproj");
    ASSERT_TRUE(QFile::copy(path, damaged));
    storePoints(damaged, keys.at(7), QByteArray("bplist00") + QByteArray(40, '\x11'));
    const QByteArray damagedBefore = zmtest::fileBytes(damaged), before = zmtest::fileBytes(path);
    {
        ZMDocument document;
        Error error;
        ASSERT_TRUE(document.beginReadingFromURL(damaged, ZMDocument::TypeIdentifier, &error)) << error.description().toStdString();
        EXPECT_FALSE(document.finishReading(&error));
        EXPECT_EQ(error.code(), ZMDocument::Damaged);
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("The file \u201cDamaged.zmproj\u201d is damaged: "))) << error.message().toStdString();
        EXPECT_TRUE(document.filePath().isEmpty());
        EXPECT_EQ(document.camera(), nullptr);
        EXPECT_TRUE(ModelFixture().all<TrackSegment>(document.managedObjectContext()).isEmpty());
    }
    EXPECT_EQ(zmtest::fileBytes(damaged), damagedBefore);
    for (const QString &file : {path, damaged}) {
        auto document = std::make_unique<ZMDocument>();
        ASSERT_TRUE(document->beginReadingFromURL(file, ZMDocument::TypeIdentifier));
        document.reset();
    }
    EXPECT_EQ(zmtest::fileBytes(damaged), damagedBefore);
    EXPECT_EQ(zmtest::fileBytes(path), before);
}

// Damaged points refuse the project untouched, with the cause of the first damaged segment in key
// order, however many segments are damaged and in whichever order their decoding ends.
TEST(ZMDocumentTest, DamagedPointsRefuseTheProjectWithTheFirstSegmentsCause)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Logs.zmproj");
    const QList<qint64> keys = saveProjectWithSegments(path, 24);
    ASSERT_GE(keys.size(), 24);
    const QByteArray notAList = PropertyList::write(QVariantMap{{"latitude", 1.0}}, PropertyListFormat::Binary);
    const QByteArray cut = QByteArray("bplist00") + QByteArray(40, '\x11');
    // What the decoder says of each, as the user reads it.
    const auto causeOf = [](const QByteArray &bytes) {
        Error e;
        EXPECT_FALSE(ZMTrackPoints::fromStoredData(bytes, &e));
        return e.recoverySuggestion().isEmpty() ? e.message() : e.recoverySuggestion();
    };
    const QString firstCause = causeOf(notAList), otherCause = causeOf(cut);
    ASSERT_FALSE(firstCause.isEmpty());
    ASSERT_NE(firstCause, otherCause);
    const struct
    {
        const char *what;
        QList<std::pair<int, QByteArray>> damaged; // by position among the keys
        QString cause;
    } cases[] = {
        {"one", {{9, notAList}}, firstCause},
        {"the first of two", {{5, notAList}, {6, cut}}, firstCause},
        {"the first of two, far apart", {{2, cut}, {20, notAList}}, otherCause},
        {"every one from the fourth", {}, firstCause},
    };
    for (const auto &c : cases) {
        const QString copy = dir.filePath(QStringLiteral("Damaged-%1.zmproj").arg(c.what));
        QFile::remove(copy);
        ASSERT_TRUE(QFile::copy(path, copy));
        QList<std::pair<int, QByteArray>> damaged = c.damaged;
        if (damaged.isEmpty())
            for (int i = 3; i < 24; ++i)
                damaged << std::pair(i, i % 2 ? notAList : cut);
        for (const auto &[position, bytes] : damaged)
            storePoints(copy, keys.at(position), bytes);
        const QByteArray before = zmtest::fileBytes(copy);
        ZMDocument document;
        Error error;
        EXPECT_FALSE(document.readFromURL(copy, ZMDocument::TypeIdentifier, &error)) << c.what;
        EXPECT_EQ(error.code(), ZMDocument::Damaged) << c.what;
        EXPECT_TRUE(error.message().contains(c.cause)) << c.what << ": " << error.message().toStdString();
        EXPECT_EQ(zmtest::fileBytes(copy), before) << c.what;
    }
}

namespace {
QVariantList longSegmentPoints(int count, double shift) { return largevalues::longSegmentPoints(count, shift, at(0)); }
using largevalues::copyBytes;

// The project file at `path` holds fill()'s objects, the track "Long" with exactly `points` and
// the GPX file "long.gpx" with exactly `copy`.
void expectLongTrackAndCopy(const QString &path, const QVariantList &points, const QByteArray &copy)
{
    ZMDocument reopened;
    Error error;
    ASSERT_TRUE(reopened.readFromURL(path, ZMDocument::TypeIdentifier, &error)) << error.description().toStdString();
    ManagedObjectContext *c = reopened.managedObjectContext();
    EXPECT_EQ(reopened.camera()->clockErrorValue(), -75);
    ModelFixture probe;
    int found = 0;
    for (GPXFile *file : probe.all<GPXFile>(c)) {
        if (file->fileName() != QLatin1String("long.gpx"))
            continue;
        ++found;
        EXPECT_TRUE(file->zipData() == copy) << file->zipData().size() << " bytes against " << copy.size();
        ASSERT_EQ(file->trackLogs().size(), 1);
        TrackLog *log = *file->trackLogs().begin();
        EXPECT_EQ(log->name(), "Long");
        ASSERT_EQ(log->segments().size(), 1);
        EXPECT_TRUE(trackpointstest::sameTrackPoints((*log->segments().begin())->trackPoints(), ZMTrackPoints::fromList(points)));
    }
    EXPECT_EQ(found, 1);
}
// fill()'s objects and "long.gpx" with the log "Long" of `points`, given as the import gives them
// (decoded: their stored form is made only as a save writes it); the copy is the caller's to set.
GPXFile *insertLongLog(ManagedObjectContext *c, const QVariantList &points)
{
    fill(c);
    GPXFile *file = GPXFile::insertInManagedObjectContext(c);
    file->setFileName("long.gpx");
    const QVariantMap segment{{TrackSegment::decodedPointsKey(), QVariant::fromValue(ZMTrackPoints::fromList(points))}};
    file->addTrackLogsObject(TrackLog::trackLogFromProperties({{"name", "Long"}, {"segments", QVariantList{segment}}}, c));
    return file;
}
} // namespace

// A new project saved for the first time right after a long log came in: the long segment's points
// (their stored form made in pieces as it is written) and the kept copy (still being made when the
// save begins) are written into the new file straight from memory. A save cut off at any step
// says why, leaves nothing behind at the target and keeps every change: saved again, the file holds
// the same points and the same copy, and so it does after a later Save that replaces both.
TEST(ZMDocumentTest, LargeValuesOfAFirstSaveCutOffAtAnyStepAreKept)
{
    const QVariantList points = longSegmentPoints(6000, 0);
    // A file whose first save brings many megabytes of values is given large pages (each page of
    // a value costs the save a call and a copy); one with less keeps small ones, so that it stays
    // small. Either way the pages are chosen before anything of the save is in place.
    const struct
    {
        int copySize;
        int pageSize;
    } cases[] = {{300 * 1024, 4096}, {17 << 20, 65536}};
    for (const auto &sizes : cases) {
        SCOPED_TRACE(sizes.copySize);
        const QByteArray copy = copyBytes(sizes.copySize, 5);
        const auto pageSize = [](const QString &file) {
            SqliteDatabase db;
            return db.open(file, SqliteDatabase::OpenMode::ReadOnly) ? db.scalar(QStringLiteral("PRAGMA page_size")).toInt() : 0;
        };
        // A new project with the long log's records, the copy still being made.
        const auto make = [&](ZMDocument &document) -> GPXFile * {
            EXPECT_TRUE(document.initWithType(ZMDocument::TypeIdentifier));
            ManagedObjectContext *c = document.managedObjectContext();
            GPXFile *file = insertLongLog(c, points);
            file->setPendingZipData(PendingValue::start([copy](const std::atomic<bool> &) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return QVariant(copy);
            }));
            c->processPendingChanges();
            return file;
        };
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Cut [1] & 50%.zmproj"));
        int steps = 0;
        {
            ZMDocument document;
            make(document);
            SqliteFaultInjection::reset();
            ASSERT_TRUE(document.saveToURL(path, ZMDocument::TypeIdentifier, ZMDocument::SaveOperation::SaveAs));
            steps = SqliteFaultInjection::stepCount();
            EXPECT_EQ(pageSize(path), sizes.pageSize);
            ASSERT_TRUE(QFile::remove(path));
        }
        EXPECT_GT(steps, 10);
        for (int step = 1; step <= steps; ++step) {
            SCOPED_TRACE(step);
            ZMDocument document;
            make(document);
            SqliteFaultInjection::failStep(step, 13 /* SQLITE_FULL */);
            Error error;
            const bool saved = document.saveToURL(path, ZMDocument::TypeIdentifier, ZMDocument::SaveOperation::SaveAs, &error);
            SqliteFaultInjection::reset();
            if (!saved) {
                EXPECT_EQ(error.message(), QStringLiteral("The file \u201cCut [1] & 50%.zmproj\u201d could not be saved."));
                for (const QString &name : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden))
                    EXPECT_FALSE(name.contains(".zmtmp") || name.endsWith("-journal")) << name.toStdString();
                if (!QFile::exists(path))
                    EXPECT_TRUE(document.isDocumentEdited());
                ASSERT_TRUE(document.saveToURL(path, ZMDocument::TypeIdentifier, ZMDocument::SaveOperation::SaveAs, &error))
                    << error.description().toStdString();
            }
            EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden) == QStringList{QFileInfo(path).fileName()})
                << QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();
            expectLongTrackAndCopy(path, points, copy);
            ASSERT_TRUE(QFile::remove(path));
        }

        // The values replaced in a saved project, by a Save.
        ZMDocument document;
        GPXFile *file = make(document);
        ASSERT_TRUE(document.saveToURL(path, ZMDocument::TypeIdentifier, ZMDocument::SaveOperation::SaveAs));
        // Saved, the segment holds what makes its stored form, not the bytes.
        EXPECT_TRUE(OnDemandValue::holds(
            (*(*file->trackLogs().begin())->segments().begin())->storedAttributeValueAt(TrackSegment::trackPointArray_Index)));
        const QVariantList others = longSegmentPoints(5000, 0.5);
        const QByteArray otherCopy = copyBytes(700 * 1024, 6);
        file->setZipData(otherCopy);
        (*(*file->trackLogs().begin())->segments().begin())->setPoints(others);
        Error error;
        ASSERT_TRUE(document.saveToURL(path, ZMDocument::TypeIdentifier, ZMDocument::SaveOperation::Save, &error))
            << error.description().toStdString();
        expectLongTrackAndCopy(path, others, otherCopy);
        EXPECT_EQ(pageSize(path), sizes.pageSize);
    }
}

// The large pages of a first save count a long log's points, whose stored form is made only as it
// is written (before, only values held as bytes were counted, and a long import kept small pages).
TEST(ZMDocumentTest, AFirstSaveOfALongLogsPointsGetsLargePages)
{
    const QVariantList points = longSegmentPoints(200000, 0);
    const QByteArray copy = copyBytes(300 * 1024, 8);
    ZMDocument document;
    ASSERT_TRUE(document.initWithType(ZMDocument::TypeIdentifier));
    insertLongLog(document.managedObjectContext(), points)->setZipData(copy);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Long [1] & 50%.zmproj"));
    Error error;
    ASSERT_TRUE(document.saveToURL(path, ZMDocument::TypeIdentifier, ZMDocument::SaveOperation::SaveAs, &error))
        << error.description().toStdString();
    SqliteDatabase db;
    ASSERT_TRUE(db.open(path, SqliteDatabase::OpenMode::ReadOnly));
    EXPECT_EQ(db.scalar(QStringLiteral("PRAGMA page_size")).toInt(), 65536);
    db.close();
    expectLongTrackAndCopy(path, points, copy);
}

// A first save whose file can't be put in place (a folder has the name) is written all the same:
// the new project goes on in what was written, and its next save puts everything in place and
// leaves nothing else beside it.
TEST(ZMDocumentTest, AFirstSaveThatCantBePutInPlaceKeepsWhatItWrote)
{
    const QVariantList points = longSegmentPoints(6000, 0.25);
    const QByteArray copy = copyBytes(400 * 1024, 7);
    QTemporaryDir dir;
    const QString blocked = dir.filePath(QStringLiteral("Trip?.zmproj"));
    ASSERT_TRUE(QDir().mkpath(blocked + QStringLiteral("/inside")));
    ZMDocument document;
    ASSERT_TRUE(document.initWithType(ZMDocument::TypeIdentifier));
    ManagedObjectContext *c = document.managedObjectContext();
    fill(c);
    GPXFile *file = GPXFile::insertInManagedObjectContext(c);
    file->setFileName("long.gpx");
    file->setZipData(copy);
    file->addTrackLogsObject(TrackLog::trackLogFromProperties({{"name", "Long"}, {"segments", QVariantList{QVariantMap{{"points", points}}}}}, c));

    Error error;
    EXPECT_FALSE(document.saveToURL(blocked, ZMDocument::TypeIdentifier, ZMDocument::SaveOperation::SaveAs, &error));
    EXPECT_EQ(error.message(), QStringLiteral("The file \u201cTrip?.zmproj\u201d could not be saved."));
    EXPECT_TRUE(document.filePath().isEmpty());
    EXPECT_TRUE(QFileInfo(blocked).isDir());

    const QString path = dir.filePath(QStringLiteral("Trip.zmproj"));
    ASSERT_TRUE(document.saveToURL(path, ZMDocument::TypeIdentifier, ZMDocument::SaveOperation::SaveAs, &error))
        << error.description().toStdString();
    EXPECT_EQ(document.filePath(), QFileInfo(path).absoluteFilePath());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("Trip.zmproj"), QStringLiteral("Trip?.zmproj")}));
    expectLongTrackAndCopy(path, points, copy);
}

// A first save whose copy can't be given its last pages (the file may not grow past them: a full
// disk looks the same) fails, though those pages are zeros its file layer held back until the
// commit: nothing goes in place, the project keeps its changes, and the next save writes them all.
TEST(ZMDocumentTest, AFirstSaveWhoseHeldPagesCantBeWrittenFails)
{
    // The kept copy ends in zeros: the copy's last pages.
    const QByteArray copy = copyBytes(300 * 1024, 9) + QByteArray(1024 * 1024, '\0');
    QTemporaryDir dir;
    const auto makeDocument = [&copy](ZMDocument &document) {
        ASSERT_TRUE(document.initWithType(ZMDocument::TypeIdentifier));
        GPXFile *file = GPXFile::insertInManagedObjectContext(document.managedObjectContext());
        file->setFileName(QStringLiteral("trip.gpx"));
        file->setZipData(copy);
    };
    qint64 size = 0;
    {
        ZMDocument measured;
        makeDocument(measured);
        const QString path = dir.filePath(QStringLiteral("Measured.zmproj"));
        ASSERT_TRUE(measured.saveToURL(path, ZMDocument::TypeIdentifier, ZMDocument::SaveOperation::SaveAs));
        size = QFileInfo(path).size();
    }
    ZMDocument document;
    makeDocument(document);
    const QString path = dir.filePath(QStringLiteral("Trip.zmproj"));
    Error error;
    bool saved = true;
    {
        const FileSizeLimit limit(size - 512 * 1024); // past the copy's data, short of its zeros
        ASSERT_TRUE(limit.set);
        saved = document.saveToURL(path, ZMDocument::TypeIdentifier, ZMDocument::SaveOperation::SaveAs, &error);
    }
    EXPECT_FALSE(saved);
    EXPECT_EQ(error.message(), QStringLiteral("The file \u201cTrip.zmproj\u201d could not be saved."));
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(document.filePath().isEmpty());

    ASSERT_TRUE(document.saveToURL(path, ZMDocument::TypeIdentifier, ZMDocument::SaveOperation::SaveAs, &error))
        << error.description().toStdString();
    ZMDocument reopened;
    ASSERT_TRUE(reopened.readFromURL(path, ZMDocument::TypeIdentifier, &error)) << error.description().toStdString();
    ModelFixture probe;
    const auto files = probe.all<GPXFile>(reopened.managedObjectContext());
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files.front()->zipData() == copy);
}

// Track points and waypoints timed anywhere a log may put them, among them the edges of the 32-bit
// seconds that property-list libraries often keep (1932-12-13T20:45:52Z to 2069-01-19T03:14:07Z):
// a glitch point in a 2020 segment, its points given as a log reader gives them (decoded) and as
// dictionaries, is saved and read back with every point of the segment, to the millisecond, and
// the quick reader of the stored points reads what the general one reads.
TEST(ZMDocumentTest, PointsTimedAnywhereSurviveSaveAndReopen)
{
    const auto utc = [](const char *iso) {
        QDateTime d = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
        d.setTimeZone(QTimeZone::utc());
        return d;
    };
    const struct {
        const char *name;
        QDateTime time;
    } cases[] = {
        {"1900", utc("1900-01-01T00:00:00Z")},
        {"1925", utc("1925-05-17T06:30:00.250Z")},
        {"first 32-bit second", utc("1932-12-13T20:45:52Z")},
        {"the moment before it", utc("1932-12-13T20:45:51.999Z")},
        {"last 32-bit second", utc("2069-01-19T03:14:07Z")},
        {"the second after it", utc("2069-01-19T03:14:08Z")},
        {"2075", utc("2075-08-01T12:00:00Z")},
        {"2200", utc("2200-02-28T23:59:59.999Z")},
        {"sub-second", utc("2020-06-01T10:00:30.001Z")},
        {"before 1970", utc("1969-12-31T23:59:59.999Z")},
        {"before 2001", utc("2000-12-31T23:59:59.999Z")},
    };
    const auto segmentPoints = [](const QDateTime &glitch) {
        QVariantList points;
        for (int i = 0; i < 100; ++i)
            points << QVariantMap{{"timestamp", QDateTime(QDate(2020, 6, 1), QTime(10, 0), QTimeZone::utc()).addSecs(i * 60)},
                                  {"latitude", 46.0 + i / 1000.0}, {"longitude", 7.0}, {"elevation", 500.0 + i}};
        points.insert(50, QVariantMap{{"timestamp", glitch}, {"latitude", 0.0}, {"longitude", 0.0}});
        std::stable_sort(points.begin(), points.end(), [](const QVariant &a, const QVariant &b) {
            return a.toMap().value("timestamp").toDateTime() < b.toMap().value("timestamp").toDateTime();
        });
        return points;
    };
    QTemporaryDir dir;
    const QString path = dir.filePath("Times.zmproj");
    {
        ZMDocument document;
        ASSERT_TRUE(document.initWithType(ZMDocument::TypeIdentifier));
        ManagedObjectContext *c = document.managedObjectContext();
        GPXFile *file = GPXFile::insertInManagedObjectContext(c);
        file->setFileName("times.gpx");
        for (const auto &t : cases) {
            const QVariantList points = segmentPoints(t.time);
            const QVariantMap decoded{{TrackSegment::decodedPointsKey(), QVariant::fromValue(ZMTrackPoints::fromList(points))}};
            file->addTrackLogsObject(TrackLog::trackLogFromProperties(
                {{"name", t.name}, {"segments", QVariantList{decoded, QVariantMap{{"points", points}}}}}, c));
            file->addWayPointsObject(WayPoint::wayPointFromProperties({{"name", t.name}, {"latitude", 1.0}, {"longitude", 2.0}, {"timestamp", t.time}}, c));
        }
        Error error;
        ASSERT_TRUE(document.saveToURL(path, ZMDocument::TypeIdentifier, ZMDocument::SaveOperation::SaveAs, &error))
            << error.description().toStdString();
    }
    ZMDocument reopened;
    Error error;
    ASSERT_TRUE(reopened.readFromURL(path, ZMDocument::TypeIdentifier, &error)) << error.description().toStdString();
    ModelFixture probe;
    ManagedObjectContext *c = reopened.managedObjectContext();
    for (const auto &t : cases) {
        SCOPED_TRACE(t.name);
        const ZMTrackPoints expected = ZMTrackPoints::fromList(segmentPoints(t.time));
        TrackLog *log = nullptr;
        for (TrackLog *candidate : probe.all<TrackLog>(c))
            if (candidate->name() == QLatin1String(t.name))
                log = candidate;
        ASSERT_TRUE(log);
        ASSERT_EQ(log->segments().size(), 2);
        for (TrackSegment *segment : log->segments()) {
            EXPECT_TRUE(trackpointstest::sameTrackPoints(segment->trackPoints(), expected));
            Error readError;
            const QVariant general = PropertyList::read(segment->trackPointArray(), &readError);
            EXPECT_FALSE(readError) << readError.description().toStdString();
            EXPECT_TRUE(trackpointstest::sameTrackPoints(ZMTrackPoints::fromList(general.toList()), expected));
        }
        bool found = false;
        for (WayPoint *w : probe.all<WayPoint>(c))
            if (w->name() == QLatin1String(t.name)) {
                found = true;
                EXPECT_EQ(w->timestamp().toMSecsSinceEpoch(), t.time.toMSecsSinceEpoch());
            }
        EXPECT_TRUE(found);
    }
}

// Points whose values can't be stored (a value of no property-list kind, a date some 40,000 years
// off) are kept in memory and the save fails saying why; it never reports success with the points
// lost.
TEST(ZMDocumentTest, PointsThatCantBeStoredFailTheSaveWithTheReason)
{
    const struct {
        const char *name;
        QVariant value;
        const char *reason;
    } cases[] = {
        {"a web address", QUrl("http://example.com"), "QUrl"},
        {"a date out of any range", QDateTime(QDate(40000, 1, 1), QTime(0, 0), QTimeZone::utc()), "out of range"},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("Unstorable.zmproj");
        ZMDocument document;
        ASSERT_TRUE(document.initWithType(ZMDocument::TypeIdentifier));
        ManagedObjectContext *c = document.managedObjectContext();
        GPXFile *file = GPXFile::insertInManagedObjectContext(c);
        file->setFileName("odd.gpx");
        const QVariantList points{QVariantMap{{"timestamp", at(1)}, {"latitude", 1.0}},
                                  QVariantMap{{"timestamp", at(2)}, {"latitude", 2.0}, {"extra", t.value}}};
        TrackLog *log = TrackLog::trackLogFromProperties({{"name", "Odd"}, {"segments", QVariantList{QVariantMap{{"points", points}}}}}, c);
        file->addTrackLogsObject(log);
        ASSERT_EQ(log->segments().size(), 1);
        Error error;
        EXPECT_FALSE(document.saveToURL(path, ZMDocument::TypeIdentifier, ZMDocument::SaveOperation::SaveAs, &error));
        EXPECT_TRUE(error.description().contains(t.reason)) << error.description().toStdString();
        EXPECT_FALSE(QFile::exists(path));
        EXPECT_EQ((*log->segments().begin())->trackPoints().size(), 2);
    }
}
