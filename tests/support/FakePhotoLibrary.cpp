/*
 * Answers photo library calls from lists held in memory. Tests and library share the same asset
 * objects through shared pointers, so a field set on one side shows on the other. Changes asked
 * for through performChangesAndWait are recorded, refused or applied, and then announced by
 * signal. m_lock guards the lists, the pending failure and the fetch counter, and isn't recursive:
 * asset() takes it, so methods here call asset() only while they don't hold it, and signals go out
 * after it is released.
 */
#include "FakePhotoLibrary.h"

#include "library/PhotoLibraryManager.h"

#include <QFileInfo>

// The test sets the remaining fields through the returned pointer. Identifiers aren't checked for
// duplicates, so keep them unique.
std::shared_ptr<FakePhotoAsset> FakePhotoLibrary::addAsset(const QString &identifier, const QString &fileName)
{
    auto made = std::make_shared<FakePhotoAsset>();
    made->identifier = identifier;
    made->fileName = fileName;
    QMutexLocker lock(&m_lock);
    m_assets.append(made);
    return made;
}

std::shared_ptr<FakePhotoAsset> FakePhotoLibrary::asset(const QString &identifier) const
{
    QMutexLocker lock(&m_lock);
    for (const std::shared_ptr<FakePhotoAsset> &asset : m_assets)
        if (asset->identifier == identifier)
            return asset;
    return nullptr;
}

// Albums keep the identifier, but fetchAssetsInAlbum then leaves it out. Pointers a test still
// holds stay valid.
void FakePhotoLibrary::removeAsset(const QString &identifier)
{
    QMutexLocker lock(&m_lock);
    m_assets.removeIf([&](const std::shared_ptr<FakePhotoAsset> &asset) { return asset->identifier == identifier; });
}

void FakePhotoLibrary::addAlbum(const QString &identifier, const QString &name, const QStringList &assetIdentifiers)
{
    QMutexLocker lock(&m_lock);
    m_albums.append({identifier, name, assetIdentifiers});
}

QList<std::pair<QString, QString>> FakePhotoLibrary::fetchAlbums(Error *)
{
    QMutexLocker lock(&m_lock);
    QList<std::pair<QString, QString>> albums;
    for (const Album &album : std::as_const(m_albums))
        albums.append({album.identifier, album.name});
    return albums;
}

QList<std::shared_ptr<PhotoAsset>> FakePhotoLibrary::fetchAssetsInAlbum(const QString &albumIdentifier, Error *)
{
    // The identifiers are copied out under the lock, which is released before asset() takes it
    // again for each one. The result keeps the album's order; an unknown album gives an empty list
    // and no error.
    QStringList identifiers;
    {
        QMutexLocker lock(&m_lock);
        for (const Album &album : std::as_const(m_albums))
            if (album.identifier == albumIdentifier)
                identifiers = album.assets;
    }
    QList<std::shared_ptr<PhotoAsset>> found;
    for (const QString &identifier : std::as_const(identifiers))
        if (std::shared_ptr<FakePhotoAsset> match = asset(identifier))
            found.append(match);
    return found;
}

void FakePhotoLibrary::failNextChange(const Error &error)
{
    QMutexLocker lock(&m_lock);
    // One failure is held at a time: a second call before the next change replaces the first.
    m_failure = error;
}

// This doesn't go through performChangesAndWait, so recordedChanges() doesn't grow. The signal
// goes out for an unknown identifier too.
void FakePhotoLibrary::changeKeywords(const QString &identifier, const QStringList &keywords)
{
    if (const std::shared_ptr<FakePhotoAsset> found = asset(identifier))
        found->keywords = keywords;
    PhotoLibraryChange change;
    change.changedAssetIdentifiers.insert(identifier);
    change.keywordTitlesAfterChange.insert(identifier, keywords);
    emit photoLibraryDidChange(change);
}

QList<QList<AssetChangeRequest>> FakePhotoLibrary::recordedChanges() const
{
    QMutexLocker lock(&m_lock);
    return m_changes;
}

int FakePhotoLibrary::fetchCount() const
{
    QMutexLocker lock(&m_lock);
    return m_fetches;
}

QList<std::shared_ptr<PhotoAsset>> FakePhotoLibrary::fetchAssetsWithLocalIdentifiers(const QStringList &identifiers)
{
    QMutexLocker lock(&m_lock);
    // Counts calls, whether or not they find something; album fetches aren't counted.
    ++m_fetches;
    QList<std::shared_ptr<PhotoAsset>> found;
    // The result follows the library's order, not that of `identifiers`. Unknown identifiers are
    // left out, and one asked for twice gives its asset once.
    for (const std::shared_ptr<FakePhotoAsset> &asset : std::as_const(m_assets))
        if (identifiers.contains(asset->identifier))
            found.append(asset);
    return found;
}

std::optional<KeywordFetchResult> FakePhotoLibrary::fetchKeywordsForAsset(const PhotoAsset &asset)
{
    // Looked up by identifier instead of read from the argument, so a removed asset has no answer
    // even if the caller still holds it.
    const std::shared_ptr<FakePhotoAsset> found = this->asset(asset.localIdentifier());
    // Unset keywords give nullopt, while an empty list is a result with no keywords.
    if (!found || !found->keywords)
        return std::nullopt;
    return KeywordFetchResult{found->identifier, *found->keywords};
}

bool FakePhotoLibrary::performChangesAndWait(const QList<AssetChangeRequest> &changes, Error *error)
{
    PhotoLibraryChange posted;
    {
        QMutexLocker lock(&m_lock);
        // Recorded before the checks, so refused and failed attempts show up in recordedChanges()
        // too.
        m_changes.append(changes);
        // Checked ahead of m_failure, so a change refused here leaves the requested failure
        // waiting for a later one.
        if (!acceptsChanges) {
            Error::set(error, changesNotAcceptedError());
            return false;
        }
        if (m_failure) {
            Error::set(error, *m_failure);
            m_failure.reset();
            return false;
        }
        for (const AssetChangeRequest &change : changes) {
            std::shared_ptr<FakePhotoAsset> target;
            for (const std::shared_ptr<FakePhotoAsset> &asset : std::as_const(m_assets))
                if (asset->identifier == change.localIdentifier)
                    target = asset;
            if (!target) {
                Error::set(error, Error(ErrorDomain, 404, QStringLiteral("No asset %1").arg(change.localIdentifier)));
                return false;
            }
            // The optional is nested: unset leaves the position alone, set but empty clears it,
            // and set to (47.5, 8.25) moves the asset to latitude 47.5, longitude 8.25.
            if (change.location) {
                if (*change.location) {
                    PhotoAssetLocation location;
                    location.latitude = (*change.location)->first;
                    location.longitude = (*change.location)->second;
                    target->position = location;
                } else {
                    target->position.reset();
                }
            }
            if (change.creationDate)
                target->created = *change.creationDate;
            if (change.timeZone)
                target->zone = change.timeZone->first;
            if (change.title)
                target->titleText = *change.title;
            if (change.keywordTitles) {
                QStringList titles = change.keywordTitles->values();
                // Sorted so that the stored and posted lists don't depend on the order values()
                // gives.
                titles.sort();
                target->keywords = titles;
                posted.keywordTitlesAfterChange.insert(target->identifier, titles);
            }
            // Every changed asset is listed here; keywordTitlesAfterChange names only those whose
            // keywords were part of the change.
            posted.changedAssetIdentifiers.insert(target->identifier);
        }
    }
    // Sent once for the whole batch and outside the lock, because a directly connected observer
    // may call back into the library, which would otherwise deadlock.
    emit photoLibraryDidChange(posted);
    return true;
}

QString FakePhotoLibrary::previewPathForPhotoAsset(const PhotoAsset &asset)
{
    const std::shared_ptr<FakePhotoAsset> found = this->asset(asset.localIdentifier());
    return found ? found->preview : QString();
}

QStringList FakePhotoLibrary::masterPathsForPhotoAsset(const PhotoAsset &asset)
{
    const std::shared_ptr<FakePhotoAsset> found = this->asset(asset.localIdentifier());
    return found ? found->originals : QStringList();
}

QString FakePhotoLibrary::originalNameForPhotoAsset(const PhotoAsset &asset)
{
    // Only the last extension is dropped: "IMG.1.jpg" gives "IMG.1". The name comes from the asset
    // passed in, so the asset needn't be in the library.
    return QFileInfo(asset.originalFilename()).completeBaseName();
}

std::optional<QStringList> FakePhotoLibrary::copyKeywords(const PhotoAsset &asset)
{
    const std::shared_ptr<FakePhotoAsset> found = this->asset(asset.localIdentifier());
    // nullopt stands both for an unknown asset and for one whose keywords are unset.
    return found ? found->keywords : std::nullopt;
}

std::optional<QVariantMap> FakePhotoLibrary::copyLocationNames(const PhotoAsset &asset)
{
    const std::shared_ptr<FakePhotoAsset> found = this->asset(asset.localIdentifier());
    return found ? found->places : std::nullopt;
}

std::optional<QVariantMap> FakePhotoLibrary::copyLocationCoordinates(const PhotoAsset &asset)
{
    QVariantMap coordinates;
    // Uses the manager's own function on the asset passed in, without a look at m_assets; its
    // false becomes nullopt.
    if (!ZMPhotosLibraryManager::copyLocationCoordinates(&coordinates, asset))
        return std::nullopt;
    return coordinates;
}
