// The derived values of assets and the keyword observer, on the in-memory library.
#include "FakePhotoLibrary.h"

#include "library/PhotoAssetZemlograf.h"
#include "library/PhotoLibraryManager.h"

#include <QCoreApplication>
#include <QMimeData>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// Gives each test a fresh library and installs it as the current one. TearDown clears that pointer
// before the library member is destroyed, so it never refers to a dead object.
class PhotoAssetTest : public ::testing::Test
{
protected:
    FakePhotoLibrary library;
    void SetUp() override { PhotoLibrary::setCurrent(&library); }
    void TearDown() override { PhotoLibrary::setCurrent(nullptr); }
};

TEST_F(PhotoAssetTest, StarRatingsAndKeywordTitles)
{
    // A rating counts only on an exact, case-sensitive match, and the highest one wins wherever it
    // stands: "2 Star" with "4 Star" gives 4, and "5 Star" before "1 Star" gives 5. A leading
    // space, lower case or "6 Star" gives 0.
    const struct
    {
        // No value and an empty list both rate 0, but they stay distinct for the titles: the first
        // must return no set, the second an empty one.
        std::optional<QStringList> keywords;
        int rating;
    } cases[] = {
        {QStringList{"2 Star", "4 Star"}, 4},
        {QStringList{"4 star"}, 0},
        {QStringList{" 4 Star"}, 0},
        {QStringList{"5 Star", "Beach", "1 Star"}, 5},
        {QStringList{"6 Star", "Star"}, 0},
        {QStringList{}, 0},
        {std::nullopt, 0},
    };
    for (const auto &c : cases) {
        auto asset = library.addAsset(QStringLiteral("A"));
        asset->keywords = c.keywords;
        EXPECT_EQ(starRating(*asset), c.rating) << qPrintable(c.keywords.value_or(QStringList{"(none)"}).join(','));
        const auto titles = atelierFetchKeywordTitles(*asset);
        EXPECT_EQ(titles.has_value(), c.keywords.has_value());
        if (titles) {
            // Compared as sets, so the order of the keywords plays no part.
            EXPECT_EQ(*titles, QSet<QString>(c.keywords->begin(), c.keywords->end()));
        }
        // The identifier is reused in every round, so the asset has to go before the next one is
        // added.
        library.removeAsset(QStringLiteral("A"));
    }
}

TEST_F(PhotoAssetTest, Titles)
{
    // Only atelierTitle falls back to the file name in every row without a title. zemlografTitle
    // has no fallback, and atelierCleanTitle drops IMG_0042.HEIC when the identifier is
    // IMG_0042/L0/001 but keeps it for plain IMG_0042. An empty title still counts as a title, so
    // a.jpg is not used.
    const struct
    {
        const char *title; // nullptr: none
        const char *fileName;
        const char *identifier;
        const char *atelier, *zemlograf, *clean; // nullptr: null
    } cases[] = {
        {"Harbour", "IMG_0042.HEIC", "IMG_0042/L0/001", "Harbour", "Harbour", "Harbour"},
        {nullptr, "IMG_0042.HEIC", "9F1C-11/L0/001", "IMG_0042.HEIC", nullptr, "IMG_0042.HEIC"},
        {nullptr, "IMG_0042.HEIC", "IMG_0042/L0/001", "IMG_0042.HEIC", nullptr, nullptr},
        {nullptr, "IMG_0042.HEIC", "IMG_0042", "IMG_0042.HEIC", nullptr, "IMG_0042.HEIC"},
        {nullptr, "", "17", nullptr, nullptr, nullptr},
        {"", "a.jpg", "17", "", "", ""},
    };
    for (const auto &c : cases) {
        auto asset = library.addAsset(QString::fromLatin1(c.identifier), QString::fromLatin1(c.fileName));
        asset->titleText = c.title ? QString::fromUtf8(c.title) : QString();
        // QString compares null and empty as equal, so this helper tells a wanted text from none,
        // not null from empty.
        auto expect = [&](const QString &value, const char *wanted, const char *what) {
            if (!wanted)
                EXPECT_TRUE(value.isEmpty()) << what << " " << c.identifier << ": " << qPrintable(value);
            else
                EXPECT_EQ(value, QString::fromUtf8(wanted)) << what << " " << c.identifier;
        };
        expect(atelierTitle(*asset), c.atelier, "atelierTitle");
        expect(zemlografTitle(*asset), c.zemlograf, "zemlografTitle");
        expect(atelierCleanTitle(*asset), c.clean, "atelierCleanTitle");
        expect(asset->atelierCleanTitle(), c.clean, "member atelierCleanTitle");
        library.removeAsset(asset->identifier);
    }
}

TEST_F(PhotoAssetTest, ModifiedTitleSignalsAndReplacesTheComputedOnes)
{
    auto asset = library.addAsset(QStringLiteral("X"), QStringLiteral("IMG_7.JPG"));
    QStringList changes;
    QObject::connect(asset.get(), &PhotoAsset::willChangeValueForKey, [&](const QString &key) { changes << "will " + key; });
    // Reads each value while the signal is being delivered, which shows that the new title is
    // already visible to listeners at that moment.
    QObject::connect(asset.get(), &PhotoAsset::didChangeValueForKey, [&](const QString &key) {
        changes << "did " + key + "=" + (key == "modifiedTitle" ? asset->modifiedTitle() : key == "cachedTitle" ? cachedTitle(*asset) : cachedCleanTitle(*asset));
    });
    asset->setModifiedTitle(QStringLiteral("Renamed"));
    // All three "will" signals come before the first "did", so the dependent cached titles are
    // announced before anything changes.
    EXPECT_EQ(changes, (QStringList{"will modifiedTitle", "will cachedTitle", "will cachedCleanTitle", "did modifiedTitle=Renamed",
                                    "did cachedTitle=Renamed", "did cachedCleanTitle=Renamed"}));
    // The computed title ignores the override; only the cached titles pick it up.
    EXPECT_EQ(atelierTitle(*asset), QStringLiteral("IMG_7.JPG"));
    // A null title removes the override, and both cached titles return to the computed file name.
    asset->setModifiedTitle(QString());
    EXPECT_EQ(cachedTitle(*asset), QStringLiteral("IMG_7.JPG"));
    EXPECT_EQ(cachedCleanTitle(*asset), QStringLiteral("IMG_7.JPG"));
    // A new asset object for the same photo starts without one.
    asset->setModifiedTitle(QStringLiteral("Kept"));
    // Sharing the identifier is not enough to share the modified title, since it belongs to the
    // object.
    FakePhotoAsset other;
    other.identifier = asset->identifier;
    EXPECT_TRUE(other.modifiedTitle().isNull());
    EXPECT_EQ(keyPathsForValuesAffecting("cachedCleanTitle"), (QSet<QString>{"modifiedTitle", "atelierCleanTitle"}));
    EXPECT_EQ(keyPathsForValuesAffecting("starRating"), (QSet<QString>{"keywordProperties", "hasKeywords"}));
    EXPECT_TRUE(keyPathsForValuesAffecting("zemlografTitle").isEmpty());
}

TEST_F(PhotoAssetTest, CaptionLocationPlacesAndPasteboard)
{
    auto asset = library.addAsset(QStringLiteral("P/L0/001"), QStringLiteral("p.jpg"));
    EXPECT_TRUE(assetCaption(*asset).isNull());
    asset->description = QStringLiteral("By the sea");
    EXPECT_EQ(assetCaption(*asset), QStringLiteral("By the sea"));
    EXPECT_FALSE(hasLocation(*asset));
    EXPECT_FALSE(locationNames(*asset));
    EXPECT_TRUE(locationNamesString(*asset).isNull());
    asset->placeNames = QStringList{"Quai", "Lyon", "France"};
    EXPECT_EQ(locationNamesString(*asset), QStringLiteral("Quai, Lyon, France"));
    asset->placeNames = QStringList{};
    EXPECT_EQ(locationNamesString(*asset), QStringLiteral(""));
    // Needed besides the comparison above, because a null QString also equals an empty one. An
    // empty place list gives an empty string, a missing list a null one.
    EXPECT_FALSE(locationNamesString(*asset).isNull());
    asset->position = PhotoAssetLocation{45.76, 4.83, 170, 5, -1};
    EXPECT_TRUE(hasLocation(*asset));
    QVariantMap coordinates;
    EXPECT_TRUE(ZMPhotosLibraryManager::copyLocationCoordinates(&coordinates, *asset));
    EXPECT_EQ(coordinates, (QVariantMap{{"latitude", 45.76}, {"longitude", 4.83}})); // no valid altitude
    asset->position->horizontalAccuracy = -1;
    // Filled beforehand to show that a failed copy leaves the caller's map untouched.
    coordinates = {{"kept", 1}};
    EXPECT_FALSE(ZMPhotosLibraryManager::copyLocationCoordinates(&coordinates, *asset));
    EXPECT_EQ(coordinates, (QVariantMap{{"kept", 1}}));

    // The city is computed once per asset object.
    asset->places = QVariantMap{{"city", "Lyon"}};
    EXPECT_EQ(locationCity(*asset), QStringLiteral("Lyon"));
    // Changing the places after the first read has no effect on this object, so the city must be
    // read only once they are set.
    asset->places = QVariantMap{{"city", "Paris"}};
    EXPECT_EQ(locationCity(*asset), QStringLiteral("Lyon"));

    EXPECT_EQ(writableTypesForPasteboard(*asset), QStringList{"PhotosAtelier.Asset"});
    EXPECT_EQ(pasteboardPropertyListForType(*asset, "PhotosAtelier.Asset"), QVariant(QStringLiteral("P/L0/001")));
    EXPECT_FALSE(pasteboardPropertyListForType(*asset, "public.utf8-plain-text").isValid());
    QMimeData data;
    writeAssetToMimeData(*asset, &data);
    EXPECT_EQ(data.formats(), QStringList{"PhotosAtelier.Asset"});
    EXPECT_EQ(data.data("PhotosAtelier.Asset"), QByteArray("P/L0/001"));
}

// Records each change as text, such as "K:Beach->Beach+Sunset", so a test can check asset, old
// titles and new titles in one comparison.
class RecordingKeywordObserver : public QObject, public AssetKeywordObserver
{
public:
    QStringList seen;
    // Once a call arrives on another thread this stays false, so one check at the end covers all
    // earlier calls.
    bool onMainThread = true;
    void assetKeywordsDidChange(const std::shared_ptr<PhotoAsset> &asset, const KeywordFetchResultChangeDetails &details) override
    {
        onMainThread = onMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        seen << asset->localIdentifier() + ":" + details.fetchResultBeforeChanges.titles.join('+') + "->"
                    + details.fetchResultAfterChanges.titles.join('+');
    }
};

TEST_F(PhotoAssetTest, KeywordChangesReachTheObserversOnTheMainThread)
{
    auto asset = library.addAsset(QStringLiteral("K"));
    auto other = library.addAsset(QStringLiteral("O"));
    asset->keywords = QStringList{"Beach"};
    // The fetch passed in is the starting point for the first "before" titles, so the keywords
    // have to be set ahead of it.
    AssetKeywordLibraryChangeObserver observer(asset, &library, library.fetchKeywordsForAsset(*asset));
    RecordingKeywordObserver first, second;
    QObject plain; // interested but not an AssetKeywordObserver
    observer.addAssetKeywordObserver(&first);
    // Registered between the two recorders to show that an object without the interface is skipped
    // and does not stop delivery to the next one.
    observer.addAssetKeywordObserver(&plain);
    observer.addAssetKeywordObserver(&second);

    library.changeKeywords(QStringLiteral("O"), {"Elsewhere"}); // another asset: nothing
    EXPECT_TRUE(first.seen.isEmpty());
    // A change posted from another thread arrives on the main thread, and the call waits for it.
    QThread *worker = QThread::create([&] { library.changeKeywords(QStringLiteral("K"), {"Beach", "Sunset"}); });
    worker->start();
    // The worker's call blocks until the main thread has handled the change, so events must be
    // processed here. Calling wait() straight away would leave both threads waiting for each
    // other.
    while (!worker->isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker->wait();
    delete worker;
    EXPECT_EQ(first.seen, QStringList{"K:Beach->Beach+Sunset"});
    EXPECT_EQ(second.seen, first.seen);
    EXPECT_TRUE(first.onMainThread);
    // The observer keeps the latest result, which becomes the "before" side of the next change, as
    // the Snow step shows.
    EXPECT_EQ(observer.keywordFetchResult()->titles, (QStringList{"Beach", "Sunset"}));
    // Through a change request, too.
    Error error;
    AssetChangeRequest request;
    request.localIdentifier = QStringLiteral("K");
    request.keywordTitles = QSet<QString>{"Snow"};
    // Called on the main thread, and the observers have been told by the time it returns, so no
    // event loop is needed here.
    ASSERT_TRUE(library.performChangesAndWait({request}, &error));
    EXPECT_EQ(first.seen.last(), QStringLiteral("K:Beach+Sunset->Snow"));
    // The asset gone: nothing more.
    asset.reset();
    // The test has dropped its own reference just before, so neither it nor the library holds the
    // asset when the last change comes.
    library.removeAsset(QStringLiteral("K"));
    library.changeKeywords(QStringLiteral("K"), {"Gone"});
    // The two entries are the worker's change and the change request.
    EXPECT_EQ(first.seen.size(), 2);
}

} // namespace
