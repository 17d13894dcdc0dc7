#pragma once
// MediaBrowserObject: one photo, movie or sound the media browser offers (a photo-library asset,
// a Lightroom Classic image or a plain file of a chosen folder). The browser makes them, its grid
// shows them, a drag carries them (MediaBrowserPasteboard) and the photo import reads them through
// the accessors below. The accessors answer at once on any thread; `zemlografLoad` calls its
// completion once, on any thread.

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>

class PhotoAsset;

class MediaBrowserObject : public QObject
{
    Q_OBJECT
public:
    enum class Kind { PhotosAsset, LightroomImage, File, Other };
    // The browser's media types, as the program numbers them (0: unknown, never made here).
    enum MediaType { Unknown = 0, Image = 1, Video = 2, Audio = 3 };

    explicit MediaBrowserObject(QObject *parent = nullptr) : QObject(parent) {}
    MediaBrowserObject(Kind kind, QString identifier, QString name, int mediaType, QUrl url = {}, QObject *parent = nullptr);
    ~MediaBrowserObject() override = default;

    virtual Kind kind() const { return m_kind; }
    // The object's identifier (a file's path, an asset's local identifier).
    virtual QString zemlografIdentifer() const { return m_identifier; }
    virtual QString zemlografName() const { return m_name; }
    virtual QUrl zemlografURL() const { return m_url; }
    // The file a preview shows (Lightroom Classic's preview), or none.
    virtual QUrl zemlografPreviewURL() const { return m_previewURL; }
    // 1 image, 2 video, 3 audio.
    virtual int zemlografMediaType() const { return m_mediaType; }
    // The browser's metadata of the object ("MasterPath", "AlternateMasterPath" for Lightroom).
    virtual QVariantMap varnokMetadata() const { return m_metadata; }
    // A photo-library object's asset (nullptr for other kinds).
    virtual std::shared_ptr<PhotoAsset> zemlografAsset() const { return m_asset; }
    // Loads what the object needs before its files are read; `completion` runs once.
    virtual void zemlografLoad(std::function<void()> completion)
    {
        if (completion)
            completion();
    }

    // Lightroom Classic images.
    virtual QUrl libraryURL() const { return {}; }
    virtual QString persistentResourceIdentifier() const { return {}; }
    virtual QString absolutePyramidPath() const { return {}; }
    virtual QUrl imageLocationURL() const { return {}; }
    virtual QUrl locationURL() const { return {}; }
    virtual QString lightroomApplicationPath() const { return {}; }
    virtual QString databaseVersion() const { return {}; }
    virtual QString xmpString() const { return {}; }

    // The package's side.
    void setPreviewURL(const QUrl &url) { m_previewURL = url; }
    void setMetadata(const QVariantMap &metadata) { m_metadata = metadata; }
    void setAsset(std::shared_ptr<PhotoAsset> asset) { m_asset = std::move(asset); }
    // The file the grid's thumbnail is made from (empty: none).
    QString thumbnailPath() const;

private:
    Kind m_kind = Kind::Other;
    QString m_identifier;
    QString m_name;
    int m_mediaType = Unknown;
    QUrl m_url;
    QUrl m_previewURL;
    QVariantMap m_metadata;
    std::shared_ptr<PhotoAsset> m_asset;
};
