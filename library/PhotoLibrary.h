#pragma once
// The photo library the program works with, its assets, fetches, change requests and changes.
//
// There is no system photo library here: the library in use is the digiKam library that digiKam
// itself has open (DigikamPhotoLibrary, read only), else NoPhotoLibrary, which has nothing and
// refuses changes. Nothing in this program writes into a digiKam library; a library that takes
// changes exists only in the tests (FakePhotoLibrary).
//
// Assets are values taken from the library when they were fetched: reading one never touches the
// library again, so an asset may be read on any thread. The library's members may be called on any
// thread too; `photoLibraryDidChange` may be emitted on any thread.

#include "platform/Error.h"
#include "util/VKTimeZone.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class PhotoLibrary;

// A position kept by the library: degrees (latitude -90..90, longitude -180..180), altitude in
// metres above sea level. Accuracies below 0 mean "not valid", as with a system location.
struct PhotoAssetLocation
{
    double latitude = 0;
    double longitude = 0;
    double altitude = 0;
    double horizontalAccuracy = 0;
    double verticalAccuracy = -1;
};

class PhotoAsset : public QObject
{
    Q_OBJECT
public:
    PhotoAsset() = default;
    ~PhotoAsset() override;

    virtual QString localIdentifier() const = 0;
    // 0 unknown, 1 image, 2 video, 3 audio.
    virtual int mediaType() const = 0;
    // 1: the user's own library (the only source imported).
    virtual int sourceType() const { return 1; }
    // Invalid when the library keeps none.
    virtual QDateTime creationDate() const { return {}; }
    // The library's own title (null: none) and the original file name with its extension.
    virtual QString title() const { return {}; }
    virtual QString originalFilename() const { return {}; }
    // The description the library keeps (nullopt: the asset has no description properties).
    virtual std::optional<QString> assetDescription() const { return std::nullopt; }
    virtual std::optional<PhotoAssetLocation> location() const { return std::nullopt; }
    // Place names the library stored for the asset, in its order (nullopt: none stored).
    virtual std::optional<QStringList> storedPlaceNames() const { return std::nullopt; }
    // The time zone recorded with the original, when the library offers original metadata.
    virtual std::optional<VKTimeZone> originalMetadataTimeZone() const { return std::nullopt; }

    // What the import reads; by default the derived titles of PhotoAssetZemlograf.h.
    virtual QString atelierCleanTitle() const;
    virtual QString assetCaption() const;

    // The replacement title kept with this asset object (see PhotoAssetZemlograf.h).
    QString modifiedTitle() const;
    void setModifiedTitle(const QString &title);
    // The stored-address city, computed once per asset object (see locationCity).
    QString cachedLocationCity(const std::function<QString()> &compute) const;

signals:
    // Before and after a value that observers may show changes ("modifiedTitle", "cachedTitle",
    // "cachedCleanTitle").
    void willChangeValueForKey(const QString &key);
    void didChangeValueForKey(const QString &key);

private:
    // Values kept with the asset object.
    mutable QMutex m_lock;
    QString m_modifiedTitle;
    mutable std::optional<QString> m_locationCity;
};

// Options of a fetch: the library it runs in and the property sets loaded with each asset.
struct FetchOptions
{
    PhotoLibrary *photoLibrary = nullptr;
    QStringList fetchPropertySets;
};

// The keywords of one asset as fetched (a keyword fetch result).
struct KeywordFetchResult
{
    QString assetIdentifier;
    QStringList titles;
    bool operator==(const KeywordFetchResult &) const = default;
};

// What a change did to a keyword fetch result.
struct KeywordFetchResultChangeDetails
{
    KeywordFetchResult fetchResultBeforeChanges;
    KeywordFetchResult fetchResultAfterChanges;
};

// One change of the library, as posted to its observers.
struct PhotoLibraryChange
{
    // Local identifiers of the assets changed, and the keyword titles of those whose keywords
    // changed (after the change).
    QSet<QString> changedAssetIdentifiers;
    QHash<QString, QStringList> keywordTitlesAfterChange;

    // The details for a held keyword fetch result; nullopt when the change did not touch it.
    std::optional<KeywordFetchResultChangeDetails> changeDetailsForFetchResult(const KeywordFetchResult &result) const;
};

// A change of one asset. A field that is set changes the value; set to nullopt inside it removes
// the value (the location, the creation date, the title).
struct AssetChangeRequest
{
    QString localIdentifier;
    std::optional<std::optional<std::pair<double, double>>> location; // latitude, longitude
    std::optional<QDateTime> creationDate;                              // invalid: removed
    std::optional<std::pair<VKTimeZone, QDateTime>> timeZone;           // zone for that date
    std::optional<QString> title;                                       // null: removed
    std::optional<QSet<QString>> keywordTitles;
};

class PhotoLibrary : public QObject
{
    Q_OBJECT
public:
    enum class AuthorizationStatus { NotDetermined, Restricted, Denied, Authorized, Limited };

    PhotoLibrary() = default;
    ~PhotoLibrary() override;

    // The library in use (nullptr: none chosen yet), set by PhotoLibraryManager when it opens
    // the library, or by tests.
    static PhotoLibrary *current();
    static void setCurrent(PhotoLibrary *library);

    // The library's folder; empty for no library.
    virtual QUrl photoLibraryURL() const = 0;
    // The application that manages the library, named in messages ("Use the %1 application ...").
    virtual QString applicationName() const = 0;
    // The start of its assets' source identifiers ("org.kde.digikam"), to which the import adds
    // ".<media type word>:<library path with ~>".
    virtual QString sourceIdentifierBase() const = 0;
    // One line for logs.
    virtual QString description() const;

    // Read-and-write access. A library that takes no changes answers Authorized all the same
    // (reading is allowed); `performChangesAndWait` is what refuses.
    virtual AuthorizationStatus authorizationStatus() const { return AuthorizationStatus::Authorized; }
    // Asks for access; `handler` runs once, on any thread.
    virtual void requestAuthorization(std::function<void(AuthorizationStatus)> handler);

    // The assets with these local identifiers that the library has, in one request, in the
    // library's order.
    virtual QList<std::shared_ptr<PhotoAsset>> fetchAssetsWithLocalIdentifiers(const QStringList &identifiers) = 0;
    // Albums (identifier -> name relative to its collection) and the assets of one album.
    virtual QList<std::pair<QString, QString>> fetchAlbums(Error *error = nullptr);
    virtual QList<std::shared_ptr<PhotoAsset>> fetchAssetsInAlbum(const QString &albumIdentifier, Error *error = nullptr);
    // The asset's keywords (nullopt: no fetch result).
    virtual std::optional<KeywordFetchResult> fetchKeywordsForAsset(const PhotoAsset &asset);
    // Ends the fetches running on other threads as soon as it can (they fail) and refuses the ones
    // after it: the program is quitting.
    virtual void stopFetching() {}

    // Whether the library takes change requests at all.
    virtual bool canPerformChanges() const { return false; }
    // Applies the changes as one change and waits for it; false with an error when refused.
    virtual bool performChangesAndWait(const QList<AssetChangeRequest> &changes, Error *error);

    // The file shown for the asset (empty: none).
    virtual QString previewPathForPhotoAsset(const PhotoAsset &asset) = 0;
    // The original files: the primary resource, then the secondary one (alternate or paired video).
    virtual QStringList masterPathsForPhotoAsset(const PhotoAsset &asset) = 0;
    // The original file name without folder and extension (empty: unknown).
    virtual QString originalNameForPhotoAsset(const PhotoAsset &asset) = 0;
    // Library values, each nullopt when the library has none for the asset.
    virtual std::optional<QStringList> copyKeywords(const PhotoAsset &asset) = 0;
    // Place-name entries of the photo property dictionary ("city", "country", ...).
    virtual std::optional<QVariantMap> copyLocationNames(const PhotoAsset &asset) = 0;
    // "latitude", "longitude" and maybe "altitude" (numbers).
    virtual std::optional<QVariantMap> copyLocationCoordinates(const PhotoAsset &asset) = 0;

    static inline const QString ErrorDomain = QStringLiteral("PhotoLibraryErrorDomain");
    // The error of a library that takes no changes.
    static Error changesNotAcceptedError();

signals:
    void photoLibraryDidChange(const PhotoLibraryChange &change);
};

// No photo library: no URL, no assets, no changes.
class NoPhotoLibrary : public PhotoLibrary
{
    Q_OBJECT
public:
    explicit NoPhotoLibrary(QString reason = {}) : m_reason(std::move(reason)) {}
    // Why there is no library (for logs).
    QString reason() const { return m_reason; }

    QUrl photoLibraryURL() const override { return {}; }
    QString applicationName() const override;
    QString sourceIdentifierBase() const override;
    QString description() const override;
    QList<std::shared_ptr<PhotoAsset>> fetchAssetsWithLocalIdentifiers(const QStringList &) override { return {}; }
    QString previewPathForPhotoAsset(const PhotoAsset &) override { return {}; }
    QStringList masterPathsForPhotoAsset(const PhotoAsset &) override { return {}; }
    QString originalNameForPhotoAsset(const PhotoAsset &) override { return {}; }
    std::optional<QStringList> copyKeywords(const PhotoAsset &) override { return std::nullopt; }
    std::optional<QVariantMap> copyLocationNames(const PhotoAsset &) override { return std::nullopt; }
    std::optional<QVariantMap> copyLocationCoordinates(const PhotoAsset &) override { return std::nullopt; }

private:
    QString m_reason;
};

Q_DECLARE_METATYPE(PhotoLibraryChange)
