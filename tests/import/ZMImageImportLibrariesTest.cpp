// Photos from a photo library and from the media browser: the two library item loaders on
// in-memory fakes of the library, its assets and the browser's objects (real files, real
// ExifTool), and the sheet that takes media-browser objects.
#include "ImportTestSupport.h"

#include "import/ZMImageImportSheetViewController.h"
#include "library/PhotoLibrary.h"
#include "library/PhotosApplication.h"

#include "model/MetaAttribute.h"
#include "model/ZMDocument.h"
#include "platform/mediabrowser/MediaBrowserObject.h"
#include "platform/store/ManagedObjectContext.h"
#include "util/VKPathAdditions.h"

#include "RecordingAutomationPeer.h"

#include <QFile>
#include <QMessageBox>
#include <QTimeZone>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

using namespace zmimporttest;
using zmsheettest::Project;

namespace {

// Answers the PhotoAsset interface from plain fields that a test sets directly. The optional
// fields start out unset, so "the library has no keywords" stays distinct from "an empty keyword
// list". The fields from `preview` on are not part of the asset's own interface; FakeLibrary reads
// them when it is asked about the asset.
class FakeAsset : public PhotoAsset
{
public:
    QString identifier;
    int type = 1;
    int source = 1;
    QDateTime created;
    QString title;
    QString caption;
    std::optional<VKTimeZone> zone;
    // What the library answers for it.
    QString preview;
    QStringList originals;
    QString originalName;
    std::optional<QStringList> keywords;
    std::optional<QVariantMap> places;
    std::optional<QVariantMap> position;

    QString localIdentifier() const override { return identifier; }
    int mediaType() const override { return type; }
    int sourceType() const override { return source; }
    QDateTime creationDate() const override { return created; }
    QString atelierCleanTitle() const override { return title; }
    QString assetCaption() const override { return caption; }
    std::optional<VKTimeZone> originalMetadataTimeZone() const override { return zone; }
};

// Stands in for the process-wide photo library. It keeps the assets in the order they were added
// and records what was asked, so a test can check how often and with which identifiers the sheet
// fetched.
class FakeLibrary : public PhotoLibrary
{
public:
    QString path;
    QList<std::shared_ptr<FakeAsset>> assets;
    // Counts calls, including calls that find nothing. With one fetch per import, two imports
    // leave it at 2.
    int fetches = 0;

    // An unchecked downcast: it holds only while the assets handed to this library are FakeAsset
    // objects. An asset of another class would be undefined behaviour, so a new kind of fake asset
    // must derive from FakeAsset.
    static const FakeAsset &fake(const PhotoAsset &asset) { return static_cast<const FakeAsset &>(asset); }
    QUrl photoLibraryURL() const override { return QUrl::fromLocalFile(path); }
    QString applicationName() const override { return QStringLiteral("digiKam"); }
    QString sourceIdentifierBase() const override { return QStringLiteral("org.kde.digikam"); }
    QList<QStringList> requests; // the identifiers of each fetch
    // Walks the library's assets, not the request, so the result has the library's order, a
    // repeated identifier yields one asset, and an unknown one is dropped without an error. The
    // match is on the whole string: asking for "7" does not find an asset registered as
    // "7/L0/001".
    QList<std::shared_ptr<PhotoAsset>> fetchAssetsWithLocalIdentifiers(const QStringList &identifiers) override
    {
        ++fetches;
        requests << identifiers;
        QList<std::shared_ptr<PhotoAsset>> found;
        for (const std::shared_ptr<FakeAsset> &asset : std::as_const(assets))
            if (identifiers.contains(asset->identifier))
                found << asset;
        return found;
    }
    QString previewPathForPhotoAsset(const PhotoAsset &asset) override { return fake(asset).preview; }
    QStringList masterPathsForPhotoAsset(const PhotoAsset &asset) override { return fake(asset).originals; }
    QString originalNameForPhotoAsset(const PhotoAsset &asset) override { return fake(asset).originalName; }
    std::optional<QStringList> copyKeywords(const PhotoAsset &asset) override { return fake(asset).keywords; }
    std::optional<QVariantMap> copyLocationNames(const PhotoAsset &asset) override { return fake(asset).places; }
    std::optional<QVariantMap> copyLocationCoordinates(const PhotoAsset &asset) override { return fake(asset).position; }
};

// One class plays each kind of browser object; `objectKind` says which. As built it is a plain
// file of media type 1 with no asset. The version, resource and library fields are preset, so a
// Lightroom test changes just what it is about.
class FakeObject : public MediaBrowserObject
{
public:
    Kind objectKind = Kind::File;
    QString name;
    QUrl url;
    QUrl preview;
    int type = 1;
    QVariantMap metadata;
    // Null unless the object stands for a Photos asset. It is held as the base type, so reaching
    // the fake's own fields takes a cast.
    std::shared_ptr<PhotoAsset> asset;
    QString version = QStringLiteral("1300000");
    QString resource = QStringLiteral("LR-1");
    QUrl library = QUrl::fromLocalFile(QStringLiteral("/catalogues/Main.lrcat"));

    Kind kind() const override { return objectKind; }
    QString zemlografName() const override { return name; }
    QUrl zemlografURL() const override { return url; }
    QUrl zemlografPreviewURL() const override { return preview; }
    int zemlografMediaType() const override { return type; }
    QVariantMap varnokMetadata() const override { return metadata; }
    std::shared_ptr<PhotoAsset> zemlografAsset() const override { return asset; }
    QUrl libraryURL() const override { return library; }
    QString persistentResourceIdentifier() const override { return resource; }
    // Derived from `preview`, so the preview URL and the pyramid path cannot disagree in a test;
    // with no preview it is empty.
    QString absolutePyramidPath() const override { return preview.toLocalFile(); }
    QString databaseVersion() const override { return version; }
};

// The library alerts are modal: answered as a user would, with OK. Each is a warning over the
// project window; `alerts` holds "text|informative text" of each.
class AlertAnswers
{
public:
    QStringList alerts;

    // A modal message box blocks the code that opened it but runs its own event loop, and the
    // timer keeps firing inside that loop. That is how a box can be answered while the import
    // waits for it. The lambda holds `this`, and the connection ends with the timer member, so it
    // does not outlive the object.
    explicit AlertAnswers(QWidget *window)
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this, window] {
            // The cast yields null when no modal widget is open and when the open one is something
            // other than a message box, so such ticks do nothing.
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                alerts << box->text() + QLatin1Char('|') + box->informativeText();
                EXPECT_EQ(box->icon(), QMessageBox::Warning);
                EXPECT_EQ(box->parentWidget(), window);
                // The click closes the box and lets the import go on. The text is taken before it,
                // and the next tick no longer finds this box, so one alert gives one entry in
                // `alerts`.
                box->button(QMessageBox::Ok)->click();
            }
        });
        m_timer.start();
    }
    void stop() { m_timer.stop(); }

private:
    QTimer m_timer;
};

// Gives each test its own home folder, project and library. Tests either call the loaders directly
// through `page()` and `load()`, with `messages()` for what the user was told, or run a whole
// sheet on `project`.
class LibraryImportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The library lies inside the test's home folder, which is why the expected source
        // identifiers read "~/Pictures/digiKam" and not a full path.
        library.path = home.path(QStringLiteral("Pictures/digiKam"));
        PhotoLibrary::setCurrent(&library);
    }
    // The current library is a pointer to a member of this fixture. It is cleared here, before the
    // member is destroyed, so no dangling pointer is left for the next test.
    void TearDown() override { PhotoLibrary::setCurrent(nullptr); }

    // Registers the asset with the library as well as returning it. Both hold the same object, so
    // fields a test sets afterwards are also what the library answers.
    std::shared_ptr<FakeAsset> asset(const QString &identifier, const QStringList &originals)
    {
        auto made = std::make_shared<FakeAsset>();
        made->identifier = identifier;
        made->originals = originals;
        library.assets << made;
        return made;
    }
    // `count` copies of a sample photo in the library's folder, each an asset named after its
    // identifier (`identifier(i)`) and offered as a media-browser object, in that order.
    QVariantList chooseCopies(int count, const std::function<QString(int)> &identifier)
    {
        // This copy is already file 0000.jpg, the source for the others. The loop therefore skips
        // the copy for i = 0; QFile::copy refuses to overwrite an existing file and would report a
        // failure.
        const QString first = home.copySample(QStringLiteral("Olympus.jpg"), QStringLiteral("Pictures/digiKam/0000.jpg"));
        QVariantList chosen;
        for (int i = 0; i < count; ++i) {
            // The number is padded to four digits, so i = 7 gives 0007.jpg and i = 999 gives
            // 0999.jpg, and the files sort by name in the order they were made.
            const QString path = home.path(QStringLiteral("Pictures/digiKam/%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
            EXPECT_TRUE(i == 0 || QFile::copy(first, path));
            auto object = std::make_unique<FakeObject>();
            object->objectKind = MediaBrowserObject::Kind::PhotosAsset;
            object->name = QStringLiteral("Photo %1").arg(identifier(i));
            // The object shares the very asset the library holds, so the original name set on the
            // next line is seen by the library too.
            object->asset = asset(identifier(i), {path});
            static_cast<FakeAsset &>(*object->asset).originalName = object->name;
            // The variant carries a bare pointer and owns nothing. Moving the unique_ptr into
            // `m_chosen` leaves the object where it is, so the pointer stays valid until the
            // fixture goes.
            chosen << QVariant::fromValue<QObject *>(object.get());
            m_chosen.push_back(std::move(object));
        }
        return chosen;
    }
    // A page in a sheet on the project, for the loaders' messages.
    ZMImageImportSheetViewController *page()
    {
        // Made on first use and then reused, so within a test the artist set on the page and the
        // errors it reported carry over from one loader call to the next. If the page has been
        // deleted, the QPointer is null and a new page and sheet are made.
        if (!m_page) {
            m_page = new ZMImageImportSheetViewController;
            m_sheet = new ZMNavigationSheetController(project.sheetContext(), m_page);
            m_page->setNavigationSheetController(m_sheet); // as when the sheet begins
        }
        return m_page;
    }
    QStringList messages()
    {
        // Reads the sheet that `page()` creates, so `page()` or `load()` must have been called
        // first. Each entry is "message|detail", in the order the sheet holds its errors.
        QStringList list;
        for (const ZMSheetError &error : m_sheet->errors())
            list << error.message() + QLatin1Char('|') + error.detail();
        return list;
    }
    QVariantMap load(const FakeAsset &asset, QVariantMap *info = nullptr)
    {
        // Hands the asset straight to the loader without a library fetch. The empty second
        // argument is the item's name; PhotosAssetWithoutFiles passes "Beach" there and finds it
        // in the message. A loader that returns nothing becomes an empty map here, so use the
        // loader itself where that difference matters.
        return page()->loadPropertiesFromPhotoAsset(asset, QString(), {}, library.path, info).value_or(QVariantMap());
    }

    // Declared first so that it is built before the other members and destroyed after them.
    HomeScope home;
    Project project;
    FakeLibrary library;
    QPointer<ZMImageImportSheetViewController> m_page;
    QPointer<ZMNavigationSheetController> m_sheet;
    // Owns the browser objects behind the bare pointers that `chooseCopies` returns. They have to
    // live as long as an import may still read them.
    std::vector<std::unique_ptr<FakeObject>> m_chosen;
};

} // namespace

// Checks how the loader picks the master and the alternate from an asset's files, and how it
// builds the photo's name and identifiers from them.
TEST_F(LibraryImportTest, PhotosAssetOriginalsIdentifiersAndNames)
{
    const QString heic = home.path(QStringLiteral("lib/IMG_0001.HEIC"));
    const QString movie = home.path(QStringLiteral("lib/IMG_0001.MOV"));
    QDir().mkpath(home.path(QStringLiteral("lib")));
    ASSERT_TRUE(zmtest::writeFileBytes(heic, minimalHEIC()));
    ASSERT_TRUE(zmtest::writeFileBytes(movie, minimalQuickTime()));
    const QString jpeg = home.copySample(QStringLiteral("Canon.jpg"), QStringLiteral("lib/IMG_0002.JPG"));
    const QString raw = home.copySample(QStringLiteral("CanonRaw.cr2"), QStringLiteral("lib/IMG_0002.CR2"));
    const QString second = home.copySample(QStringLiteral("Nikon.jpg"), QStringLiteral("lib/IMG_0003.JPG"));

    struct Case
    {
        // The first three fields are what the library says of the asset; the rest is what the
        // loader should make of it. An empty `alternate` means that no second file is expected.
        const char *identifier;
        QStringList originals;
        const char *originalName;
        QString master, alternate;
        bool livePhoto;
        const char *name;
        const char *imageIdentifier;
    };
    // A1 and A2 list the file expected as alternate first, so taking files in list order would
    // fail. A3 has two JPEGs: the first is the master and the second is not an alternate. A4 has
    // no original name, so the name comes from the file, IMG_0003.jpg's base name. The extensions
    // join the name just where there are two files, as in IMG_0002.JPG+CR2. The image identifier
    // is the part before the first slash: "A1/L0/001" gives "A1", and "A3" stays whole.
    const QList<Case> cases = {
        {"A1/L0/001", {movie, heic}, "IMG_0001", heic, movie, true, "IMG_0001.HEIC+MOV", "A1"},
        {"A2/L0/001", {raw, jpeg}, "IMG_0002", jpeg, raw, false, "IMG_0002.JPG+CR2", "A2"},
        {"A3", {jpeg, second}, "IMG_0002", jpeg, QString(), false, "IMG_0002", "A3"},
        {"A4", {second}, "", second, QString(), false, "IMG_0003", "A4"},
    };
    page()->setArtist(QStringLiteral("Ann Walker"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.identifier);
        std::shared_ptr<FakeAsset> a = asset(QString::fromLatin1(c.identifier), c.originals);
        a->originalName = QString::fromLatin1(c.originalName);
        // The type is the same for the HEIC and MOV pair as for the others, so `livePhoto` has to
        // follow from the files.
        a->type = 1;
        const QVariantMap p = load(*a);
        EXPECT_EQ(p.value("imageIdentifier").toString(), QString::fromLatin1(c.imageIdentifier));
        // Built from the library's base identifier, ".image:" and the library's path with the home
        // folder shortened to a tilde.
        EXPECT_EQ(p.value("sourceIdentifier").toString(), QStringLiteral("org.kde.digikam.image:~/Pictures/digiKam"));
        EXPECT_EQ(p.value("masterPath").toString(), vk_stringByAbbreviatingWithTildeInPath(c.master));
        EXPECT_EQ(p.value("alternateMasterPath").toString(), vk_stringByAbbreviatingWithTildeInPath(c.alternate));
        EXPECT_EQ(p.value("livePhoto").toBool(), c.livePhoto);
        EXPECT_FALSE(p.value("missingMaster").toBool());
        EXPECT_EQ(p.value("name").toString(), QString::fromLatin1(c.name));
        if (c.livePhoto) { // the files bring no artist: the sheet's
            EXPECT_EQ(p.value("artist").toString(), QStringLiteral("Ann Walker"));
        }
        const QVariantMap source = p.value("sourceDictionary").toMap();
        // The source dictionary keeps the identifier in full, suffix included, while
        // `imageIdentifier` above is the short form. The asset can thus still be named to the
        // library exactly.
        EXPECT_EQ(source.value("assetIdentifier").toString(), a->identifier);
        EXPECT_EQ(source.value("identifier").toString(), a->identifier);
    }
    EXPECT_TRUE(messages().isEmpty());
}

// Loads one asset twice, with the settings for the library's coordinates and time off and then on.
// The caption, keywords and place names come from the library already when both are off.
TEST_F(LibraryImportTest, PhotosAssetLibraryValuesReplaceTheFiles)
{
    const QString gps = home.copySample(QStringLiteral("GPS.jpg"), QStringLiteral("lib/GPS.jpg"));
    std::shared_ptr<FakeAsset> a = asset(QStringLiteral("G1"), {gps});
    // With no title in the library, the loaded values must have no "label" key at all, not an
    // empty one.
    a->title = QString();
    a->caption = QStringLiteral("From the boat");
    a->keywords = QStringList{QStringLiteral("Sea"), QStringLiteral("Boat")};
    a->places = QVariantMap{{QStringLiteral("city"), QStringLiteral("Kiel")}, {QStringLiteral("country"), QStringLiteral("Germany")}};
    // The file carries its own position, latitude 54.98967. The library's 54.3 is far enough away
    // that the checks below can tell which of the two was used.
    a->position = QVariantMap{{QStringLiteral("latitude"), 54.3}, {QStringLiteral("longitude"), 10.1}, {QStringLiteral("altitude"), 4.0}};
    // Given in UTC; in the Berlin summer zone set next it reads 15:58:28. QDateTime compares
    // moments, not clock faces, so the checks against it hold whichever zone the loaded value is
    // in.
    a->created = QDateTime(QDate(2002, 7, 13), QTime(13, 58, 28), QTimeZone::utc());
    a->zone = vk_timeZoneWithName(QStringLiteral("Europe/Berlin"));
    // The sample file names an artist of its own, so this value must not appear in the result. The
    // loader falls back on it for files without one, as the live photo in the test before shows.
    page()->setArtist(QStringLiteral("Ann Walker"));

    {
        // Both settings are given in both blocks, so neither half depends on what the defaults
        // happen to be.
        DefaultsScope defaults({{QStringLiteral("iiImportPlacesCoordinates"), false},
                                {QStringLiteral("iiAcceptPhotosAppAdjustedTimeAndTimeZone"), false}});
        QVariantMap info;
        const QVariantMap p = load(*a, &info);
        EXPECT_FALSE(p.contains("label"));
        EXPECT_EQ(p.value("longLabel").toString(), QStringLiteral("From the boat"));
        EXPECT_EQ(p.value("keywordStrings").toStringList(), QStringList({QStringLiteral("Sea"), QStringLiteral("Boat")}));
        EXPECT_EQ(p.value("city").toString(), QStringLiteral("Kiel"));
        EXPECT_NEAR(p.value("latitude").toDouble(), 54.9896666666667, 1e-6); // the file's
        EXPECT_FALSE(p.value("coordinatesNeedExport").toBool());
        EXPECT_EQ(p.value("artist").toString(), QStringLiteral("Ian Britton")); // the file's own
        // The library's time goes to the camera set-up, with the zone of the original.
        EXPECT_EQ(info.value("dateTime").toDateTime(), a->created);
        EXPECT_EQ(info.value("displayTimeZone").value<VKTimeZone>(), *a->zone);
        // With the setting off, the library's time reaches just `info`; the photo's own time must
        // be a different one.
        EXPECT_NE(p.value("dateTime").toDateTime(), a->created);
    }
    {
        DefaultsScope defaults({{QStringLiteral("iiImportPlacesCoordinates"), true},
                                {QStringLiteral("iiAcceptPhotosAppAdjustedTimeAndTimeZone"), true}});
        QVariantMap info;
        const QVariantMap p = load(*a, &info);
        // Now the library's position replaces the file's. The file no longer agrees with the
        // photo, and `coordinatesNeedExport` records that.
        EXPECT_DOUBLE_EQ(p.value("latitude").toDouble(), 54.3);
        EXPECT_DOUBLE_EQ(p.value("altitude").toDouble(), 4.0);
        EXPECT_TRUE(p.value("coordinatesNeedExport").toBool());
        EXPECT_EQ(p.value("dateTime").toDateTime(), a->created);
        // The adjusted time is now the photo's own `dateTime`, and no display zone is handed on
        // beside it.
        EXPECT_FALSE(info.contains("displayTimeZone"));
    }
}

TEST_F(LibraryImportTest, PhotosAssetWithoutFiles)
{
    DefaultsScope defaults({{QStringLiteral("iiWarnMissingMaster"), true}});
    std::shared_ptr<FakeAsset> none = asset(QStringLiteral("N1"), {});
    none->title = QStringLiteral("Lost");
    // With neither an original nor a preview there is nothing to show, so the loader returns no
    // value rather than a map with blanks. The title "Lost" names the photo in the message.
    EXPECT_FALSE(page()->loadPropertiesFromPhotoAsset(*none, QString(), {}, library.path, nullptr));

    // Only the preview: it stands in for the original, and the user hears of it once.
    const QString preview = home.copySample(QStringLiteral("Sony.jpg"), QStringLiteral("lib/thumbs/P1.jpg"));
    // Two assets share one preview so that a second message would show up in the list below.
    for (const char *id : {"P1", "P2"}) {
        std::shared_ptr<FakeAsset> a = asset(QString::fromLatin1(id), {});
        a->preview = preview;
        // `value()` throws on an empty optional, so a loader that gave up here fails the test at
        // once instead of passing on an empty map.
        const QVariantMap p = page()->loadPropertiesFromPhotoAsset(*a, QStringLiteral("Beach"), {}, library.path, nullptr).value();
        EXPECT_TRUE(p.value("missingMaster").toBool());
        EXPECT_EQ(p.value("masterPath").toString(), vk_stringByAbbreviatingWithTildeInPath(preview));
        // Both photos are called P1, the preview file's base name. Neither the identifier P2 nor
        // the passed name "Beach" is used for it.
        EXPECT_EQ(p.value("name").toString(), QStringLiteral("P1"));
    }
    EXPECT_TRUE(page()->didCheckForCloudPhotos());
    EXPECT_EQ(messages(), QStringList({QStringLiteral("Could not find photo files for Lost|Photos with no underlying files cannot be opened"),
                                       QStringLiteral("Could not find the original for “Beach”|Use the digiKam application to find "
                                                      "and reconnect the original file")}));
}

// Loads one catalogue object in three states: with originals and an older catalogue version, with
// a newer version, and without originals.
TEST_F(LibraryImportTest, LightroomObjects)
{
    const QString first = home.copySample(QStringLiteral("Canon.jpg"), QStringLiteral("lr/A.jpg"));
    const QString second = home.copySample(QStringLiteral("Nikon.jpg"), QStringLiteral("lr/B.jpg"));
    const QString pyramid = home.path(QStringLiteral("lr/Previews/A-1234.lrprev"));
    QDir().mkpath(QFileInfo(pyramid).path());
    // The bytes are no picture. The loader still gives the path as the preview, and further down
    // as the master, so it does not depend on the content being a readable image.
    ASSERT_TRUE(zmtest::writeFileBytes(pyramid, "pyramid"));

    FakeObject object;
    object.objectKind = MediaBrowserObject::Kind::LightroomImage;
    object.name = QStringLiteral("A.jpg");
    object.preview = QUrl::fromLocalFile(pyramid);
    object.metadata = {{QStringLiteral("MasterPath"), first}, {QStringLiteral("AlternateMasterPath"), second}};
    // The two versions used here lie on either side of a boundary: 1302999 still counts as using
    // .lrprev pyramid files, 1303000 no longer does.
    object.version = QStringLiteral("1302999");
    QVariantMap p = page()->loadPropertiesFromLightroolObject(object, nullptr);
    EXPECT_EQ(p.value("sourceIdentifier").toString(), QStringLiteral("com.lumera.mediora.Lightroom7.image:/catalogues/Main.lrcat"));
    EXPECT_EQ(p.value("imageIdentifier").toString(), QStringLiteral("LR-1"));
    EXPECT_EQ(p.value("masterPath").toString(), QStringLiteral("~/lr/A.jpg"));
    EXPECT_EQ(p.value("alternateMasterPath").toString(), QStringLiteral("~/lr/B.jpg"));
    EXPECT_EQ(p.value("previewPath").toString(), QStringLiteral("~/lr/Previews/A-1234.lrprev"));
    // The object's name already ends in an extension and is kept whole; the second file adds
    // "+jpg". "A.jpg" with the alternate B.jpg gives "A.jpg+jpg".
    EXPECT_EQ(p.value("name").toString(), QStringLiteral("A.jpg+jpg"));
    QVariantMap source = p.value("sourceDictionary").toMap();
    EXPECT_EQ(source.value("origin").toString(), QStringLiteral("LightroomClassicObject"));
    EXPECT_TRUE(source.value("usesLrprevPyramidFiles").toBool());
    object.version = QStringLiteral("1303000");
    source = page()->loadPropertiesFromLightroolObject(object, nullptr).value("sourceDictionary").toMap();
    EXPECT_FALSE(source.value("usesLrprevPyramidFiles").toBool());

    // No original: the preview stands in, and every such object is named.
    DefaultsScope defaults({{QStringLiteral("iiWarnMissingMaster"), true}});
    // Without the MasterPath entry the loader has no original to go by. The same object is then
    // loaded twice to show that each load reports it, unlike the Photos loader, which told the
    // user once for two assets.
    object.metadata.clear();
    for (int i = 0; i < 2; ++i) {
        p = page()->loadPropertiesFromLightroolObject(object, nullptr);
        EXPECT_TRUE(p.value("missingMaster").toBool());
        EXPECT_EQ(p.value("masterPath").toString(), QStringLiteral("~/lr/Previews/A-1234.lrprev"));
    }
    EXPECT_EQ(messages().size(), 2);
    // `value(0)` gives an empty string for an empty list, so a missing message fails the
    // comparison instead of crashing.
    EXPECT_EQ(messages().value(0), QStringLiteral("Could not find the original for “A.jpg”|Use the Lightroom application to find and "
                                                  "reconnect the original file"));
}

// Runs four objects of three kinds through the sheet, twice: an asset the library has, one it
// lacks, a plain file, and a Lightroom object whose preview does not exist. Two photos must come
// of them, however often they are imported.
TEST_F(LibraryImportTest, MediaBrowserObjectsThroughTheSheet)
{
    const QString gps = home.copySample(QStringLiteral("GPS.jpg"), QStringLiteral("Pictures/digiKam/GPS.jpg"));
    const QString file = home.copySample(QStringLiteral("Canon.jpg"), QStringLiteral("Desktop/Canon.jpg"));
    asset(QStringLiteral("7"), {gps})->originalName = QStringLiteral("GPS");

    // The asset made here has an identifier and nothing else, and it is not registered with the
    // library. The sheet has to look the identifier up there: "7" leads to the asset with the GPS
    // file, "8" to nothing.
    auto photosObject = [&](const QString &identifier) {
        auto *object = new FakeObject;
        object->objectKind = MediaBrowserObject::Kind::PhotosAsset;
        object->name = identifier;
        auto a = std::make_shared<FakeAsset>();
        a->identifier = identifier;
        object->asset = a;
        return object;
    };
    FakeObject *known = photosObject(QStringLiteral("7"));
    FakeObject *unknown = photosObject(QStringLiteral("8"));
    auto *plain = new FakeObject;
    plain->url = QUrl::fromLocalFile(file);
    auto *lightroom = new FakeObject;
    lightroom->objectKind = MediaBrowserObject::Kind::LightroomImage;
    lightroom->name = QStringLiteral("Gone");
    lightroom->preview = QUrl::fromLocalFile(home.path(QStringLiteral("nowhere.lrprev")));
    const QList<FakeObject *> objects = {known, unknown, plain, lightroom};
    QVariantList list;
    for (FakeObject *object : objects)
        list << QVariant::fromValue<QObject *>(object);

    for (int round = 0; round < 2; ++round) {
        auto *import = new ZMImageImportSheetViewController;
        import->setMediaBrowserObjects(list);
        SheetRun run;
        run.begin(project, import);
        ASSERT_TRUE(run.finish());
        // The Lightroom object is the one failure reported. Asset 8, which the library does not
        // have, is left out without a message.
        QStringList expected{QStringLiteral("Could not find the photo file for Gone|The file may have been "
                                            "deleted, moved, or renamed (%1)").arg(home.path("nowhere.lrprev"))};
        // The second import adds the note about photos already present. It is copied from the run
        // itself, so its wording is not checked here, just that there is exactly one such note and
        // that it follows the other message.
        if (round == 1)
            for (const QString &m : run.messages)
                if (m.contains(QLatin1String("in the project already")))
                    expected << m;
        EXPECT_EQ(expected.size(), round + 1) << "the second import names the photos it found again";
        EXPECT_EQ(run.messages, expected);
        // The same photos again: nothing new.
        ASSERT_EQ(project.photoCount(), 2);
    }
    // One fetch for each import, although two of the four objects are library assets: their
    // identifiers are asked for together.
    EXPECT_EQ(library.fetches, 2);
    QStringList sources;
    // Source and image identifier joined by a space. A plain file has "/" as its source and its
    // shortened path as its identifier.
    for (Image *image : project.model.all<Image>())
        sources << image->sourceIdentifier() + QLatin1Char(' ') + image->imageIdentifier();
    // Sorting makes the comparison independent of the order in which the store returns the photos;
    // "/" comes before "o".
    sources.sort();
    EXPECT_EQ(sources, QStringList({QStringLiteral("/ ~/Desktop/Canon.jpg"),
                                    QStringLiteral("org.kde.digikam.image:~/Pictures/digiKam 7")}));
    // The variants in `list` hold bare pointers to these objects, and both imports read them, so
    // they can be freed no earlier than here.
    qDeleteAll(objects);
}

// A library's photos come in runs, as files do: a worker reads a run of assets and hands their
// photos to the main thread together, in the order they were chosen, so the project's change
// notifications (each one redraws the photo list) come once per run, not once per photo.
TEST_F(LibraryImportTest, PhotosOfARunReachTheProjectTogetherInTheirOrder)
{
    constexpr int kAssets = 24;
    // Chosen in another order than the files' names.
    auto identifier = [](int i) { return QString::number(100 + (i * 7) % kAssets); };
    // The step of 7 shares no factor with 24, so the identifiers are 24 different numbers from 100
    // to 123 in a shuffled order: 100, 107, 114, 121, 104 and so on. Sorting the photos by
    // identifier anywhere on the way would break the order checked below.
    const QVariantList chosen = chooseCopies(kAssets, identifier);
    QStringList names;
    for (int i = 0; i < kAssets; ++i)
        names << QStringLiteral("Photo %1").arg(identifier(i));
    int rounds = 0;
    QObject::connect(project.model.context.get(), &ManagedObjectContext::objectsDidChange, [&rounds](const ObjectsChange &change) {
        // A change counts once however many photos it inserts, and not at all when it inserts
        // none. That makes `rounds` the number of times photos reached the project.
        if (std::any_of(change.inserted.cbegin(), change.inserted.cend(),
                        [](ManagedObject *object) { return dynamic_cast<Image *>(object); }))
            ++rounds;
    });
    // A single worker makes the number of runs predictable. The QPointer turns null when the page
    // is deleted, and the tick handler below depends on that.
    QPointer<ZMImageImportSheetViewController> page = new zmsheettest::OneWorkerPage<ZMImageImportSheetViewController>;
    page->setMediaBrowserObjects(chosen);
    QStringList made;
    SheetRun run;
    run.onTick = [&] {
        if (!page)
            return;
        // The list is rebuilt on each tick, because the page may be gone once the run has
        // finished. What remains in `made` is the last state seen while the page existed.
        made.clear();
        for (Image *image : page->images())
            made << image->name();
    };
    run.begin(project, page);
    ASSERT_TRUE(run.finish());
    // 1 is the code of an import that ran to its end; a cancelled one gives 0, as the next test
    // shows.
    EXPECT_EQ(run.returnCode, 1);
    EXPECT_EQ(run.messages, QStringList());
    EXPECT_EQ(made, names);
    EXPECT_EQ(project.photoCount(), kAssets);
    // One worker reads the 24 assets in four runs of six: at most four rounds, not one per photo.
    EXPECT_GE(rounds, 1);
    // The lower bound proves that the signal was seen at all. The upper one is 24 / 6 = 4 and
    // leaves room for runs that arrive together.
    EXPECT_LE(rounds, 4);
}

// A stop during a library import takes back every photo it brought, those of runs already handed
// to the main thread and those of runs that were still reading; what the project held stays.
TEST_F(LibraryImportTest, CancelTakesBackEveryLibraryPhoto)
{
    // A thousand photos, so that the import is still at work when the test stops it.
    const QVariantList chosen = chooseCopies(1000, [](int i) { return QString::number(i + 1); });
    // Inserted and saved before the import begins, so it belongs to the project and not to what a
    // cancel takes back.
    project.insertPhoto(QStringLiteral("kept.jpg"));
    project.model.save();
    QPointer<ZMImageImportSheetViewController> page = new ZMImageImportSheetViewController;
    page->setMediaBrowserObjects(chosen);
    SheetRun run;
    run.begin(project, page);
    // The count includes the kept photo, so more than 20 means that at least 20 imported ones have
    // already reached the project when the stop comes.
    ASSERT_TRUE(waitFor([&] { return project.photoCount() > 20; }, 60000));
    // Were the import already over, the page could be gone; the test then ends here and does not
    // click on a null pointer.
    ASSERT_TRUE(page);
    page->cancelButton()->click();
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.returnCode, 0);
    ASSERT_EQ(project.photoCount(), 1);
    EXPECT_EQ(project.model.all<Image>().first()->name(), QStringLiteral("kept.jpg"));
}

// The two library alerts of the sheet: library items from a library other than the one in use, or
// into a project of another library, are left out after a warning (media items of the Photos
// application before anything is asked of it); file photos still come in.
TEST_F(LibraryImportTest, LibraryAlertsLeaveTheLibraryItemsOut)
{
    const QString gps = home.copySample(QStringLiteral("GPS.jpg"), QStringLiteral("Pictures/digiKam/GPS.jpg"));
    const QString file = home.copySample(QStringLiteral("Canon.jpg"), QStringLiteral("Desktop/Canon.jpg"));
    // A pasteboard reference and a media item name the asset without the suffix the library's
    // identifiers carry.
    asset(QStringLiteral("7/L0/001"), {gps})->originalName = QStringLiteral("GPS");
    const QString libraryURL = QUrl::fromLocalFile(library.path).toString();
    const QString otherURL = QUrl::fromLocalFile(home.path(QStringLiteral("Pictures/Other"))).toString();
    AutomationPeerScope automation;
    // The peer's answers are keyed by the item's specifier and a four-character property code; "ID
    // " is padded with two spaces to reach that length.
    automation.peer->properties.insert({QStringLiteral("IPmi id 7"), QStringLiteral("ID  ")}, QStringLiteral("7"));

    struct Case
    {
        const char *name;
        QString referenceLibrary;   // a pasteboard reference to asset 7 in this library (empty: the
                                    // Photos application's media item 7 instead)
        QString projectLibrary;     // the project's library before the import
        QString alert;              // "text|informative text", empty for none
        QStringList sources;        // what the project holds afterwards
    };
    const QString fileSource = QStringLiteral("/ ~/Desktop/Canon.jpg");
    const QString assetSource = QStringLiteral("org.kde.digikam.image:~/Pictures/digiKam 7");
    // Each case also imports one plain file, which has to arrive whether or not the library item
    // is refused. The expected sources are in sorted order, with the file's "/" ahead of the
    // asset's "org".
    const QList<Case> cases = {
        {"same library", libraryURL, QString(), QString(), {fileSource, assetSource}},
        {"the pasteboard's library differs", otherURL, QString(),
         QStringLiteral("Zemlograf and digiKam are not connected to the same digiKam library|Please quit and relaunch "
                        "Zemlograf so it can load the same library currently used by digiKam."),
         {fileSource}},
        {"the project holds another library", libraryURL, QStringLiteral("/Volumes/Photos/Old Library"),
         QStringLiteral("This project already contains items from another digiKam library|Zemlograf cannot import "
                        "items from %1. This project contains items from /Volumes/Photos/Old Library.")
             .arg(library.path),
         {fileSource}},
        {"a media item of the same library", QString(), QString(), QString(), {fileSource, assetSource}},
        {"a media item into a project of another library", QString(), QStringLiteral("/Volumes/Photos/Old Library"),
         QStringLiteral("This project already contains items from another digiKam library|Zemlograf cannot import "
                        "items from %1. This project contains items from /Volumes/Photos/Old Library.")
             .arg(library.path),
         {fileSource}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new project for each case, so the library path stored in one cannot influence the
        // next.
        Project target;
        // A null string means that the project names no library, so the attribute is not written
        // at all; the value is stored as UTF-8 bytes.
        if (!c.projectLibrary.isNull())
            MetaAttribute::setAttributeData(c.projectLibrary.toUtf8(), QStringLiteral("photosLibraryPath"),
                                            target.model.context.get());
        QVariantMap reference{{QStringLiteral("localIdentifier"), QStringLiteral("7")},
                              {QStringLiteral("libraryURL"), c.referenceLibrary},
                              {QStringLiteral("sourceType"), 1},
                              {QStringLiteral("mediaType"), 1}};
        auto *import = new ZMImageImportSheetViewController;
        import->setFileAndFolderPaths({file});
        if (c.referenceLibrary.isEmpty())
            import->setPhotosMediaItems({QStringLiteral("IPmi id 7")});
        else
            import->setPhotosPasteboardObjects({reference});
        // The peer is shared by all cases and keeps its events, so the count before the import is
        // needed to see what this one asked.
        const qsizetype asked = automation.peer->events().size();

        // Has to exist before the sheet begins: an alert blocks the import until it is answered,
        // and its parent is checked against this project's window.
        AlertAnswers answer(&target.window);
        SheetRun run;
        run.begin(target, import);
        ASSERT_TRUE(run.finish());
        answer.stop();

        // Compares whole lists, so an alert that appears twice fails just as a missing one does.
        EXPECT_EQ(answer.alerts, c.alert.isEmpty() ? QStringList() : QStringList{c.alert});
        // Questions are expected in the fourth case alone: a media item with no alert. The
        // pasteboard cases have no need to ask, and in the last case the warning comes before the
        // first question.
        EXPECT_EQ(automation.peer->events().size() > asked, c.referenceLibrary.isEmpty() && c.alert.isEmpty());
        QStringList sources;
        for (Image *image : target.model.all<Image>())
            sources << image->sourceIdentifier() + QLatin1Char(' ') + image->imageIdentifier();
        sources.sort();
        EXPECT_EQ(sources, c.sources);
        // The import leaves the project's library path as it was. Even where asset 7 came in, a
        // project that had none still has none.
        EXPECT_EQ(ZMDocument::photosLibraryPath(target.model.context.get()),
                  c.projectLibrary.isNull() ? QString() : c.projectLibrary);
    }
}

// The Photos application's selection (media items, read through the automation peer) imported
// through the sheet: one fetch for all items, each asset once, stored with the library's
// identifiers; objects that are no media items are ignored.
TEST_F(LibraryImportTest, PhotosMediaItemsThroughTheSheet)
{
    const QString gps = home.copySample(QStringLiteral("GPS.jpg"), QStringLiteral("Pictures/digiKam/GPS.jpg"));
    const QString canon = home.copySample(QStringLiteral("Canon.jpg"), QStringLiteral("Pictures/digiKam/Canon.jpg"));
    const QString file = home.copySample(QStringLiteral("Nikon.jpg"), QStringLiteral("Desktop/Nikon.jpg"));
    asset(QStringLiteral("7/L0/001"), {gps})->originalName = QStringLiteral("GPS");
    asset(QStringLiteral("9/L0/001"), {canon})->originalName = QStringLiteral("Canon");

    AutomationPeerScope automation;
    // Records what the peer will answer when asked for one property of one item.
    auto answer = [&](const QString &item, const char *code, const QVariant &value) {
        automation.peer->properties.insert({item, QString::fromLatin1(code)}, value);
    };
    // Item 7 answers everything; item 9 no identifier (its specifier names it) and a location of
    // three numbers; item 8 names an asset the library does not have.
    const QString seven = QStringLiteral("IPmi id 7");
    // The short form, while the fetch below is expected to ask for "7/L0/001": the sheet adds the
    // suffix. Item 8 answers with the suffix already there, and it must not be added again.
    answer(seven, "ID  ", QStringLiteral("7"));
    answer(seven, "pnam", QStringLiteral("Sunset"));
    answer(seven, "IPfv", true);
    answer(seven, "IPkw", QStringList{QStringLiteral("Lake"), QStringLiteral("Zurich")});
    answer(seven, "IPde", QStringLiteral("By the lake"));
    answer(seven, "filn", QStringLiteral("GPS.jpg"));
    answer(seven, "phit", 240);
    answer(seven, "pwid", 320);
    answer(seven, "IPlo", QVariantList{47.3769, 8.5417});
    const QString nine = QStringLiteral("IPmi id \"9\" of application \"Photos\"");
    // An empty string, not a missing answer: the name is expected in the stored dictionary as an
    // empty value.
    answer(nine, "pnam", QStringLiteral(""));
    // A location needs two numbers. With three, neither latitude nor longitude may appear among
    // the stored values of item 9.
    answer(nine, "IPlo", QVariantList{1.0, 2.0, 3.0});
    const QString eight = QStringLiteral("IPmi id 8/L0/001");
    answer(eight, "ID  ", QStringLiteral("8/L0/001"));
    QObject notAnItem;
    // Three entries are no media items: another kind of specifier, a number and an object pointer.
    // Item 7 comes twice. What remains is 7, 9 and 8, in the order of first appearance, and the
    // fetch is expected to ask for just that.
    const QVariantList selection{seven, QStringLiteral("IPal id 7"), 42, QVariant::fromValue<QObject *>(&notAnItem),
                                 nine, seven, eight};

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto *import = new ZMImageImportSheetViewController;
        import->setPhotosMediaItems(selection);
        import->setFileAndFolderPaths({file});
        SheetRun run;
        run.begin(project, import);
        ASSERT_TRUE(run.finish());
        // The second import finds the photos already there, and says so.
        QStringList expected;
        // Names the three photos in alphabetical order, not in the order they were chosen. Item 8
        // has no asset in the library and is not mentioned in either round.
        if (round == 1)
            expected << QStringLiteral("3 photos were in the project already|Imported before and left as they are: "
                                       "\u201c" "Canon\u201d, \u201c" "GPS\u201d, \u201c" "Nikon.jpg\u201d.");
        EXPECT_EQ(run.messages, expected);
        EXPECT_EQ(project.photoCount(), 3);
        // One request per import. This is asserted because `last()` on an empty list is undefined.
        ASSERT_EQ(library.requests.size(), round + 1);
        EXPECT_EQ(library.requests.last(),
                  QStringList({QStringLiteral("7/L0/001"), QStringLiteral("9/L0/001"), QStringLiteral("8/L0/001")}));
    }
    // Nothing but media items was asked for.
    for (const VKAppleEvent &event : automation.peer->events())
        EXPECT_TRUE(event.object == seven || event.object == nine || event.object == eight) << event.object.toStdString();

    // QMap keeps its keys sorted, so they can be compared with a fixed list. Two photos under one
    // key would collapse into one; the count of three checked above rules that out.
    QMap<QString, Image *> photos;
    for (Image *image : project.model.all<Image>())
        photos.insert(image->sourceIdentifier() + QLatin1Char(' ') + image->imageIdentifier(), image);
    // The space at the end is the separator between source and image identifier in the map's keys,
    // so appending "7" gives a complete key.
    const QString source = QStringLiteral("org.kde.digikam.image:~/Pictures/digiKam ");
    ASSERT_EQ(photos.keys(), QStringList({QStringLiteral("/ ~/Desktop/Nikon.jpg"), source + QStringLiteral("7"),
                                          source + QStringLiteral("9")}));

    // The location, answered as a list of two numbers, is stored as two strings, while height and
    // width stay numbers.
    const QVariantMap expected7{{QStringLiteral("Favorite"), true},
                                {QStringLiteral("Name"), QStringLiteral("Sunset")},
                                {QStringLiteral("MedioraKeywords"), QStringList{QStringLiteral("Lake"), QStringLiteral("Zurich")}},
                                {QStringLiteral("comment"), QStringLiteral("By the lake")},
                                {QStringLiteral("filename"), QStringLiteral("GPS.jpg")},
                                {QStringLiteral("height"), 240},
                                {QStringLiteral("width"), 320},
                                {QStringLiteral("origin"), QStringLiteral("PhotosMediaItem")},
                                {QStringLiteral("latitude"), QStringLiteral("47.3769")},
                                {QStringLiteral("longitude"), QStringLiteral("8.5417")},
                                {QStringLiteral("mediaSourceIdentifier"), QStringLiteral("com.apple.Photos")},
                                {QStringLiteral("assetIdentifier"), QStringLiteral("7/L0/001")},
                                {QStringLiteral("identifier"), QStringLiteral("7/L0/001")}};
    // Values an item lacks leave their keys out; an empty name is a value.
    const QVariantMap expected9{{QStringLiteral("Name"), QStringLiteral("")},
                                {QStringLiteral("origin"), QStringLiteral("PhotosMediaItem")},
                                {QStringLiteral("mediaSourceIdentifier"), QStringLiteral("com.apple.Photos")},
                                {QStringLiteral("assetIdentifier"), QStringLiteral("9/L0/001")},
                                {QStringLiteral("identifier"), QStringLiteral("9/L0/001")}};
    const QList<std::pair<QString, QVariantMap>> dictionaries{{QStringLiteral("7"), expected7}, {QStringLiteral("9"), expected9}};
    for (const auto &[identifier, expected] : dictionaries) {
        SCOPED_TRACE(identifier.toStdString());
        const QVariantMap stored = photos.value(source + identifier)->sourceDictionary().toMap();
        // Comparing the keys first catches values that should not be there; the loop below looks
        // just at the expected ones.
        EXPECT_EQ(QStringList(stored.keys()), QStringList(expected.keys()));
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            const QVariant value = stored.value(it.key());
            // Where a string list is expected, the stored value is converted to one first, so a
            // list held under another type is still compared by its strings. The other values are
            // compared as they are.
            EXPECT_EQ(it.value().typeId() == QMetaType::QStringList ? QVariant(value.toStringList()) : value, it.value())
                << it.key().toStdString();
        }
    }
    // The photo takes its name from the library's original name. The item's own name, "Sunset",
    // stays in the source dictionary.
    EXPECT_EQ(photos.value(source + QStringLiteral("7"))->name(), QStringLiteral("GPS"));
}
