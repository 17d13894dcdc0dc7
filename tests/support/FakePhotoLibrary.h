#pragma once
// An in-memory photo library for tests: assets kept in memory, changes recorded and applied,
// failures on request, changes posted to observers.

#include "library/PhotoLibrary.h"

#include <QMutex>

class FakePhotoAsset : public PhotoAsset
{
public:
    QString identifier;
    int type = 1;
    int source = 1;
    QDateTime created;
    QString titleText;                  // null: no title
    QString fileName;                   // original file name with extension
    std::optional<QString> description; // nullopt: no description properties
    std::optional<PhotoAssetLocation> position;
    std::optional<QStringList> placeNames;
    std::optional<VKTimeZone> zone;
    // What the library answers for it.
    QString preview;
    QStringList originals;
    std::optional<QStringList> keywords;
    std::optional<QVariantMap> places;

    QString localIdentifier() const override { return identifier; }
    int mediaType() const override { return type; }
    int sourceType() const override { return source; }
    QDateTime creationDate() const override { return created; }
    QString title() const override { return titleText; }
    QString originalFilename() const override { return fileName; }
    std::optional<QString> assetDescription() const override { return description; }
    std::optional<PhotoAssetLocation> location() const override { return position; }
    std::optional<QStringList> storedPlaceNames() const override { return placeNames; }
    std::optional<VKTimeZone> originalMetadataTimeZone() const override { return zone; }
};

class FakePhotoLibrary : public PhotoLibrary
{
    Q_OBJECT
public:
    QString path;
    QString application = QStringLiteral("digiKam");
    QString identifierBase = QStringLiteral("org.kde.digikam");
    bool acceptsChanges = true;
    AuthorizationStatus status = AuthorizationStatus::Authorized;

    // Adds an asset and answers it.
    std::shared_ptr<FakePhotoAsset> addAsset(const QString &identifier, const QString &fileName = {});
    std::shared_ptr<FakePhotoAsset> asset(const QString &identifier) const;
    void removeAsset(const QString &identifier);
    // Adds an album (identifier, name) holding these assets, in order.
    void addAlbum(const QString &identifier, const QString &name, const QStringList &assetIdentifiers);
    // The next change fails with this error (once).
    void failNextChange(const Error &error);
    // Posts a change of an asset's keywords (sets them first).
    void changeKeywords(const QString &identifier, const QStringList &keywords);

    // What was asked of the library.
    QList<QList<AssetChangeRequest>> recordedChanges() const;
    int fetchCount() const;

    QUrl photoLibraryURL() const override { return path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path); }
    QString applicationName() const override { return application; }
    QString sourceIdentifierBase() const override { return identifierBase; }
    AuthorizationStatus authorizationStatus() const override { return status; }
    QList<std::shared_ptr<PhotoAsset>> fetchAssetsWithLocalIdentifiers(const QStringList &identifiers) override;
    QList<std::pair<QString, QString>> fetchAlbums(Error *error = nullptr) override;
    QList<std::shared_ptr<PhotoAsset>> fetchAssetsInAlbum(const QString &albumIdentifier, Error *error = nullptr) override;
    std::optional<KeywordFetchResult> fetchKeywordsForAsset(const PhotoAsset &asset) override;
    bool canPerformChanges() const override { return acceptsChanges; }
    bool performChangesAndWait(const QList<AssetChangeRequest> &changes, Error *error) override;
    QString previewPathForPhotoAsset(const PhotoAsset &asset) override;
    QStringList masterPathsForPhotoAsset(const PhotoAsset &asset) override;
    QString originalNameForPhotoAsset(const PhotoAsset &asset) override;
    std::optional<QStringList> copyKeywords(const PhotoAsset &asset) override;
    std::optional<QVariantMap> copyLocationNames(const PhotoAsset &asset) override;
    std::optional<QVariantMap> copyLocationCoordinates(const PhotoAsset &asset) override;

private:
    mutable QMutex m_lock;
    QList<std::shared_ptr<FakePhotoAsset>> m_assets;
    struct Album
    {
        QString identifier;
        QString name;
        QStringList assets;
    };
    QList<Album> m_albums;
    QList<QList<AssetChangeRequest>> m_changes;
    std::optional<Error> m_failure;
    int m_fetches = 0;
};
