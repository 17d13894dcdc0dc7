#pragma once
// The values the program derives from a photo-library asset: keyword titles, a star rating from
// "n Star" keywords, the forms of its title, a replacement title kept with the asset object, its
// caption, location and stored place names, and its pasteboard form. Every value is computed on
// demand on the calling thread (keyword fetches go to the library in use); none is stored in the
// project.
//
// AssetKeywordLibraryChangeObserver forwards changes of one asset's keywords to interested
// objects, on the main thread.

#include "library/PhotoLibrary.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QMimeData;

// Titles of the asset's keywords, fetched from the library in use; nullopt without a fetch result.
std::optional<QSet<QString>> atelierFetchKeywordTitles(const PhotoAsset &asset);
// 0..5: the highest of the asset's keywords "1 Star" .. "5 Star" (compared exactly).
int starRating(const PhotoAsset &asset);
// The title; else the original file name with its extension.
QString atelierTitle(const PhotoAsset &asset);
// The title only.
QString zemlografTitle(const PhotoAsset &asset);
// As atelierTitle, but without a file name that only repeats the start of the local identifier.
QString atelierCleanTitle(const PhotoAsset &asset);
// The replacement title when set, else atelierTitle / atelierCleanTitle.
QString cachedTitle(const PhotoAsset &asset);
QString cachedCleanTitle(const PhotoAsset &asset);
// The description; null without one.
QString assetCaption(const PhotoAsset &asset);
bool hasLocation(const PhotoAsset &asset);
// The city of the stored place data, computed once per asset object; null without one.
QString locationCity(const PhotoAsset &asset);
// Stored place names in the library's order (nullopt: none stored), and them joined with ", ".
std::optional<QStringList> locationNames(const PhotoAsset &asset);
QString locationNamesString(const PhotoAsset &asset);

// The keys whose changes change `property` ("starRating" -> "keywordProperties", "hasKeywords").
QSet<QString> keyPathsForValuesAffecting(const QString &property);

// The asset's pasteboard type and value: "PhotosAtelier.Asset" -> its local identifier.
inline const QString PhotosAtelierAssetType = QStringLiteral("PhotosAtelier.Asset");
QStringList writableTypesForPasteboard(const PhotoAsset &asset);
// Invalid for any other type.
QVariant pasteboardPropertyListForType(const PhotoAsset &asset, const QString &type);
// Puts the asset's local identifier into `mimeData` under "PhotosAtelier.Asset".
void writeAssetToMimeData(const PhotoAsset &asset, QMimeData *mimeData);

// An object interested in the keyword changes of one asset.
class AssetKeywordObserver
{
public:
    virtual ~AssetKeywordObserver() = default;
    virtual void assetKeywordsDidChange(const std::shared_ptr<PhotoAsset> &asset,
                                        const KeywordFetchResultChangeDetails &details) = 0;
};

// Hands changes of an asset's keywords to the interested objects (QObjects adopting
// AssetKeywordObserver), on the main thread, waiting there. Observes `library` from creation.
class AssetKeywordLibraryChangeObserver : public QObject
{
    Q_OBJECT
public:
    AssetKeywordLibraryChangeObserver(const std::shared_ptr<PhotoAsset> &asset, PhotoLibrary *library,
                                      std::optional<KeywordFetchResult> keywordFetchResult);

    std::shared_ptr<PhotoAsset> asset() const { return m_asset.lock(); }
    void addAssetKeywordObserver(QObject *observer);
    QList<QObject *> assetKeywordObservers() const;
    // Main thread only.
    std::optional<KeywordFetchResult> keywordFetchResult() const { return m_keywordFetchResult; }

    // Any thread.
    void photoLibraryDidChange(const PhotoLibraryChange &change);

private:
    std::weak_ptr<PhotoAsset> m_asset;
    QList<QPointer<QObject>> m_observers;
    std::optional<KeywordFetchResult> m_keywordFetchResult;
};
