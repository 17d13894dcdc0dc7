#pragma once
// The least the photo import reads of a media-browser object (a Photos asset, a Lightroom Classic
// image or a plain file offered by the media browser). The media browser's objects implement it;
// the import receives them as QObject pointers in a QVariantList and ignores anything else.
// Accessors may be called on any thread; `zemlografLoad` calls its completion on any thread.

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

    using QObject::QObject;
    ~MediaBrowserObject() override = default;

    virtual Kind kind() const = 0;
    virtual QString zemlografName() const = 0;
    virtual QUrl zemlografURL() const { return {}; }
    virtual QUrl zemlografPreviewURL() const { return {}; }
    // 0 unknown, 1 image, 2 video, 3 audio.
    virtual int zemlografMediaType() const = 0;
    // The browser's metadata of the object ("MasterPath", "AlternateMasterPath" for Lightroom).
    virtual QVariantMap varnokMetadata() const { return {}; }
    // A Photos object's asset (nullptr for other kinds).
    virtual std::shared_ptr<PhotoAsset> zemlografAsset() const { return nullptr; }
    // Loads what the object needs before its files are read; `completion` runs once.
    virtual void zemlografLoad(std::function<void()> completion) { completion(); }

    // Lightroom Classic images.
    virtual QUrl libraryURL() const { return {}; }
    virtual QString persistentResourceIdentifier() const { return {}; }
    virtual QString absolutePyramidPath() const { return {}; }
    virtual QUrl imageLocationURL() const { return {}; }
    virtual QUrl locationURL() const { return {}; }
    virtual QString lightroomApplicationPath() const { return {}; }
    virtual QString databaseVersion() const { return {}; }
    virtual QString xmpString() const { return {}; }
};
