#pragma once
// The least the photo import reads of a photo library and its assets. The photo-library feature
// implements these for the library in use; without one there is no current library and Photos
// items find no assets. Tests install in-memory fakes.
//
// An asset's files and library values are asked of its library (`previewPathForPhotoAsset`,
// `masterPathsForPhotoAsset`, ...), as the import's loader does; each call may run on any thread.

#include "util/VKTimeZone.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <memory>
#include <optional>

class PhotoAsset
{
public:
    virtual ~PhotoAsset() = default;
    virtual QString localIdentifier() const = 0;
    // 0 unknown, 1 image, 2 video, 3 audio.
    virtual int mediaType() const = 0;
    // 1: the user's own library (the only source imported).
    virtual int sourceType() const { return 1; }
    // Invalid when the library keeps none.
    virtual QDateTime creationDate() const { return {}; }
    // The title and caption the library shows (null: none).
    virtual QString atelierCleanTitle() const { return {}; }
    virtual QString assetCaption() const { return {}; }
    // The time zone recorded with the original, when the library offers original metadata.
    virtual std::optional<VKTimeZone> originalMetadataTimeZone() const { return std::nullopt; }
};

class PhotoLibrary
{
public:
    virtual ~PhotoLibrary() = default;

    // The library in use (nullptr: none), set by the photo-library feature at start-up.
    static PhotoLibrary *current();
    static void setCurrent(PhotoLibrary *library);

    virtual QUrl photoLibraryURL() const = 0;
    // The application that manages the library, named in messages ("Use the %1 application ...").
    virtual QString applicationName() const = 0;
    // The start of its assets' source identifiers ("com.apple.Photos", "org.kde.digikam"), to which
    // the import adds ".<media type word>:<library path with ~>".
    virtual QString sourceIdentifierBase() const = 0;
    // The assets with these local identifiers that the library has, in one request.
    virtual QList<std::shared_ptr<PhotoAsset>> fetchAssetsWithLocalIdentifiers(const QStringList &identifiers) = 0;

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
};
