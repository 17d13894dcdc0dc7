/*
 * Derives what is shown and handed on for a photo asset (keywords, stars, titles, caption, place
 * names, pasteboard data) and passes keyword changes on to observers. Keywords and the city come
 * from the library named by freshly created fetch options, so both depend on one being set at the
 * time of the call. Titles fall back in steps, from the modified title to the stored one to the
 * file name. The observer object holds the last keyword result, moves it forward with each change
 * that affects it, and then notifies on the main thread.
 */
#include "library/PhotoAssetZemlograf.h"

#include "library/PhotoLibraryManager.h"
#include "platform/MainThread.h"

#include <QFileInfo>
#include <QHash>
#include <QMimeData>

namespace {

std::optional<KeywordFetchResult> fetchKeywords(const PhotoAsset &asset)
{
    const FetchOptions options = PhotoLibraryManager::createFetchOptions();
    if (!options.photoLibrary)
        return std::nullopt;
    return options.photoLibrary->fetchKeywordsForAsset(asset);
}

// Cuts at the last dot, but not at a leading one: "a.tar.gz" gives "a.tar", while ".jpg" and
// "README" stay whole.
QString baseName(const QString &fileName)
{
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? fileName.left(dot) : fileName;
}

} // namespace

// nullopt means that the keywords could not be fetched; an empty set means that the fetch gave no
// usable titles.
std::optional<QSet<QString>> atelierFetchKeywordTitles(const PhotoAsset &asset)
{
    const std::optional<KeywordFetchResult> result = fetchKeywords(asset);
    if (!result)
        return std::nullopt;
    QSet<QString> titles;
    for (const QString &title : result->titles)
        if (!title.isNull())
            titles.insert(title);
    return titles;
}

// The highest matching keyword wins: "2 Star" together with "4 Star" gives 4. Titles must match
// exactly, so "5 Stars" counts as 0, and a failed fetch also gives 0, just like an unrated photo.
int starRating(const PhotoAsset &asset)
{
    static const QHash<QString, int> stars = {{QStringLiteral("1 Star"), 1}, {QStringLiteral("2 Star"), 2},
                                              {QStringLiteral("3 Star"), 3}, {QStringLiteral("4 Star"), 4},
                                              {QStringLiteral("5 Star"), 5}};
    const std::optional<KeywordFetchResult> result = fetchKeywords(asset);
    int rating = 0;
    if (result)
        for (const QString &title : result->titles)
            rating = std::max(rating, stars.value(title, 0));
    return rating;
}

QString zemlografTitle(const PhotoAsset &asset) { return asset.title(); }

// Only a null title falls back to the file name; a title that is empty but not null is returned as
// it is.
QString atelierTitle(const PhotoAsset &asset)
{
    const QString title = asset.title();
    if (!title.isNull())
        return title;
    return asset.originalFilename();
}

QString atelierCleanTitle(const PhotoAsset &asset)
{
    const QString title = asset.title();
    if (!title.isNull())
        return title;
    // The slash added below makes the whole first part of the identifier count: for
    // "IMG_0042/L0/001" the name "IMG_0042.JPG" is dropped, but "IMG_004.JPG" is kept.
    const QString fileName = asset.originalFilename();
    if (fileName.isEmpty())
        return {};
    // A file name that only repeats the start of the identifier ("IMG_0042/L0/001") says nothing.
    if (asset.localIdentifier().startsWith(baseName(fileName) + QLatin1Char('/')))
        return {};
    return fileName;
}

QString cachedTitle(const PhotoAsset &asset)
{
    const QString modified = asset.modifiedTitle();
    return !modified.isNull() ? modified : atelierTitle(asset);
}

QString cachedCleanTitle(const PhotoAsset &asset)
{
    const QString modified = asset.modifiedTitle();
    return !modified.isNull() ? modified : atelierCleanTitle(asset);
}

QString assetCaption(const PhotoAsset &asset)
{
    const std::optional<QString> description = asset.assetDescription();
    return description ? *description : QString();
}

bool hasLocation(const PhotoAsset &asset) { return asset.location().has_value(); }

QString locationCity(const PhotoAsset &asset)
{
    // The lambda holds the asset by reference, so it must not run after the asset is gone. Without
    // a library, or with one that gives no place names (as for digiKam), the city is an empty
    // string.
    return asset.cachedLocationCity([&asset] {
        PhotoLibrary *library = PhotoLibraryManager::createFetchOptions().photoLibrary;
        if (!library)
            return QString();
        const std::optional<QVariantMap> names = library->copyLocationNames(asset);
        return names ? names->value(QStringLiteral("city")).toString() : QString();
    });
}

std::optional<QStringList> locationNames(const PhotoAsset &asset) { return asset.storedPlaceNames(); }

// Null when the asset has no stored names, but empty and not null when the stored list is empty,
// so isNull() tells the two apart.
QString locationNamesString(const PhotoAsset &asset)
{
    const std::optional<QStringList> names = locationNames(asset);
    if (!names)
        return {};
    return names->isEmpty() ? QStringLiteral("") : names->join(QStringLiteral(", "));
}

// Gives direct dependencies only: "cachedTitle" leads to "atelierTitle", which has to be looked up
// in turn to reach "title". An unlisted property gives an empty set.
QSet<QString> keyPathsForValuesAffecting(const QString &property)
{
    static const QHash<QString, QSet<QString>> table = {
        {QStringLiteral("atelierFetchKeywordTitles"), {QStringLiteral("keywordProperties"), QStringLiteral("hasKeywords")}},
        {QStringLiteral("starRating"), {QStringLiteral("keywordProperties"), QStringLiteral("hasKeywords")}},
        {QStringLiteral("atelierTitle"), {QStringLiteral("title"), QStringLiteral("originalFilename")}},
        {QStringLiteral("atelierCleanTitle"), {QStringLiteral("title"), QStringLiteral("originalFilename")}},
        {QStringLiteral("cachedTitle"), {QStringLiteral("modifiedTitle"), QStringLiteral("atelierTitle")}},
        {QStringLiteral("cachedCleanTitle"), {QStringLiteral("modifiedTitle"), QStringLiteral("atelierCleanTitle")}},
        {QStringLiteral("assetCaption"),
         {QStringLiteral("descriptionProperties"), QStringLiteral("descriptionProperties.assetDescription")}},
        {QStringLiteral("hasLocation"), {QStringLiteral("location")}},
        {QStringLiteral("locationNames"), {QStringLiteral("location")}},
        {QStringLiteral("locationNamesString"), {QStringLiteral("location")}},
    };
    return table.value(property);
}

QStringList writableTypesForPasteboard(const PhotoAsset &) { return {PhotosAtelierAssetType}; }

// An invalid QVariant answers any type other than the one offered above.
QVariant pasteboardPropertyListForType(const PhotoAsset &asset, const QString &type)
{
    if (type != PhotosAtelierAssetType)
        return {};
    return asset.localIdentifier();
}

void writeAssetToMimeData(const PhotoAsset &asset, QMimeData *mimeData)
{
    if (mimeData)
        mimeData->setData(PhotosAtelierAssetType, asset.localIdentifier().toUtf8());
}

// The direct connection runs the slot in whichever thread emits the change; the slot moves to the
// main thread itself. With a null library nothing is connected.
AssetKeywordLibraryChangeObserver::AssetKeywordLibraryChangeObserver(const std::shared_ptr<PhotoAsset> &asset,
                                                                     PhotoLibrary *library,
                                                                     std::optional<KeywordFetchResult> keywordFetchResult)
    : m_asset(asset), m_keywordFetchResult(std::move(keywordFetchResult))
{
    if (library)
        connect(library, &PhotoLibrary::photoLibraryDidChange, this,
                &AssetKeywordLibraryChangeObserver::photoLibraryDidChange, Qt::DirectConnection);
}

// Observers are not owned: a destroyed one turns null in its QPointer and is left out of later
// lists. One added twice is notified twice.
void AssetKeywordLibraryChangeObserver::addAssetKeywordObserver(QObject *observer)
{
    if (observer)
        m_observers.append(QPointer<QObject>(observer));
}

QList<QObject *> AssetKeywordLibraryChangeObserver::assetKeywordObservers() const
{
    QList<QObject *> objects;
    for (const QPointer<QObject> &observer : m_observers)
        if (observer)
            objects.append(observer.data());
    return objects;
}

void AssetKeywordLibraryChangeObserver::photoLibraryDidChange(const PhotoLibraryChange &change)
{
    // This object may be destroyed before the lambda runs, so the lambda checks a guarded pointer
    // instead of using "this".
    QPointer<AssetKeywordLibraryChangeObserver> self(this);
    MainThread::run(
        [self, change] {
            if (!self || self->m_asset.expired() || !self->m_keywordFetchResult)
                return;
            const std::optional<KeywordFetchResultChangeDetails> details =
                change.changeDetailsForFetchResult(*self->m_keywordFetchResult);
            if (!details)
                return;
            // Stored before anyone is notified, so that observers see the new state and the next
            // change is compared with this result, not with an outdated one.
            self->m_keywordFetchResult = details->fetchResultAfterChanges;
            // The asset is held only weakly between changes; the lock keeps it alive while the
            // observers run.
            const std::shared_ptr<PhotoAsset> asset = self->m_asset.lock();
            if (!asset)
                return;
            // Works on a copy of the list, so an observer may add another during its callback
            // without disturbing the loop. Objects that do not implement AssetKeywordObserver are
            // skipped by the cast.
            const QList<QObject *> snapshot = self->assetKeywordObservers();
            for (QObject *object : snapshot)
                if (auto *observer = dynamic_cast<AssetKeywordObserver *>(object))
                    observer->assetKeywordsDidChange(asset, *details);
        },
        true);
}
