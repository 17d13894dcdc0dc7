/*
 * Keeps the pointer to the library in use and supplies what a library or asset does unless a
 * subclass overrides it, such as listing no albums and refusing changes. Assets forward their
 * derived titles to free functions and guard their two stored values with one mutex per asset. A
 * keyword fetch tags its result with the asset's identifier, and a later change is matched to that
 * result by the same identifier.
 */
#include "library/PhotoLibrary.h"

#include "library/PhotoAssetZemlograf.h"

#include <QCoreApplication>

namespace {

// Not an owner: whoever sets a library keeps it alive.
std::atomic<PhotoLibrary *> g_current = nullptr;


} // namespace

PhotoAsset::~PhotoAsset() = default;

QString PhotoAsset::atelierCleanTitle() const { return ::atelierCleanTitle(*this); }

QString PhotoAsset::assetCaption() const { return ::assetCaption(*this); }

QString PhotoAsset::modifiedTitle() const
{
    QMutexLocker lock(&m_lock);
    return m_modifiedTitle;
}

void PhotoAsset::setModifiedTitle(const QString &title)
{
    static const QStringList keys = {QStringLiteral("modifiedTitle"), QStringLiteral("cachedTitle"),
                                     QStringLiteral("cachedCleanTitle")};
    // Signals go out with the lock free, since a directly connected slot that reads
    // modifiedTitle() would otherwise deadlock on this non-recursive mutex.
    for (const QString &key : keys)
        emit willChangeValueForKey(key);
    {
        QMutexLocker lock(&m_lock);
        m_modifiedTitle = title;
    }
    for (const QString &key : keys)
        emit didChangeValueForKey(key);
}

QString PhotoAsset::cachedLocationCity(const std::function<QString()> &compute) const
{
    {
        QMutexLocker lock(&m_lock);
        if (m_locationCity)
            return *m_locationCity;
    }
    // Runs unlocked, so two threads may both compute; the first to store wins and both return its
    // city. A null city is stored too and not computed again.
    const QString city = compute();
    QMutexLocker lock(&m_lock);
    if (!m_locationCity)
        m_locationCity = city;
    return *m_locationCity;
}

std::optional<KeywordFetchResultChangeDetails>
PhotoLibraryChange::changeDetailsForFetchResult(const KeywordFetchResult &result) const
{
    const auto found = keywordTitlesAfterChange.constFind(result.assetIdentifier);
    // An asset that lost its last keyword is present with an empty list and still gives details.
    if (found == keywordTitlesAfterChange.constEnd())
        return std::nullopt;
    KeywordFetchResultChangeDetails details;
    details.fetchResultBeforeChanges = result;
    details.fetchResultAfterChanges = KeywordFetchResult{result.assetIdentifier, *found};
    return details;
}

PhotoLibrary::~PhotoLibrary()
{
    PhotoLibrary *self = this;
    // Clears the pointer only if it still names this library, so destroying an old one leaves its
    // successor in use.
    g_current.compare_exchange_strong(self, nullptr);
}

PhotoLibrary *PhotoLibrary::current() { return g_current.load(); }

void PhotoLibrary::setCurrent(PhotoLibrary *library) { g_current.store(library); }

QString PhotoLibrary::description() const
{
    const QUrl url = photoLibraryURL();
    return QStringLiteral("%1 library at %2").arg(applicationName(), url.isEmpty() ? QStringLiteral("(none)") : url.toLocalFile());
}

void PhotoLibrary::requestAuthorization(std::function<void(AuthorizationStatus)> handler)
{
    if (handler)
        handler(authorizationStatus());
}

QList<std::pair<QString, QString>> PhotoLibrary::fetchAlbums(Error *) { return {}; }

QList<std::shared_ptr<PhotoAsset>> PhotoLibrary::fetchAssetsInAlbum(const QString &, Error *) { return {}; }

std::optional<KeywordFetchResult> PhotoLibrary::fetchKeywordsForAsset(const PhotoAsset &asset)
{
    const std::optional<QStringList> keywords = copyKeywords(asset);
    if (!keywords)
        return std::nullopt;
    // An empty keyword list still makes a result; only nullopt from copyKeywords means there is
    // none.
    return KeywordFetchResult{asset.localIdentifier(), *keywords};
}

bool PhotoLibrary::performChangesAndWait(const QList<AssetChangeRequest> &, Error *error)
{
    Error::set(error, changesNotAcceptedError());
    return false;
}

Error PhotoLibrary::changesNotAcceptedError()
{
    return Error(ErrorDomain, 3311, tr("No photo library on this system accepts changes from Zemlograf"));
}

QString NoPhotoLibrary::applicationName() const { return QStringLiteral("digiKam"); }

QString NoPhotoLibrary::sourceIdentifierBase() const { return QStringLiteral("org.kde.digikam"); }

QString NoPhotoLibrary::description() const
{
    return m_reason.isEmpty() ? QStringLiteral("no photo library") : QStringLiteral("no photo library (%1)").arg(m_reason);
}
