#pragma once
// The worker page of the photo-library write-back: each photo that came from the photo library
// gets its position, capture time (with the library time zone), title, description and keywords
// written back, one photo at a time.
//
// Two ways exist. When the library takes change requests, position, time, title and keywords go
// through one change per photo, and the description through a short script handler sent to the
// Photos application. Otherwise one script handler writes everything. Scripts run through the
// automation peer (VKAutomation). On this system neither exists (the digiKam library is read only
// and no application answers for "com.apple.Photos"), so the launch step registers one error and
// the sheet ends without writing anything; digiKam photos never reach this page anyway, since only
// photos whose source identifier begins "com.apple.Photos.image:" or ".movie:" are written.
//
// Every ending resumes the media browser's library work, a stop included.

#include "export/ZMSheetExportViewController.h"
#include "util/VKTimeZone.h"

#include <QSet>

#include <functional>

class Image;
class ZMImageLibraryExportOperation;

class ZMImageLibraryExportDelegate
{
public:
    virtual ~ZMImageLibraryExportDelegate() = default;
    virtual void registerErrorWithMessage(const QString &message, const QString &detail) = 0;
    virtual void didNotifyForImage(Image *image) = 0;
};

// The values of one photo as the change block and the scripts take them.
struct ZMLibraryPhotoValues
{
    QString name;
    QString identifier;
    QVariant latitude, longitude, altitude; // invalid: none
    QDateTime timestamp;
    QString title;
    QString description;
    QStringList keywords;
};

class ZMImageLibraryExportSheetViewController : public ZMSheetExportViewController, public ZMImageLibraryExportDelegate
{
    Q_OBJECT
public:
    explicit ZMImageLibraryExportSheetViewController(QWidget *parent = nullptr);
    ~ZMImageLibraryExportSheetViewController() override;

    QSet<QString> propertyKeys() const { return m_propertyKeys; }
    void setPropertyKeys(const QSet<QString> &keys) { m_propertyKeys = keys; }
    VKTimeZone libraryTimeZone() const { return m_libraryTimeZone; }
    void setLibraryTimeZone(const VKTimeZone &zone) { m_libraryTimeZone = zone; }

    // Whether the library in use takes change requests (and with them time zones); asked once
    // per process.
    static bool canUsePrivateAPI();
    static bool canUsePrivateTimeZoneAPI();
    static void resetCapabilitiesForTesting();

    // A photo from the photo library: its source identifier begins with "com.apple.Photos.image:"
    // or "com.apple.Photos.movie:".
    static bool isPhotosImage(const Image *image);
    // The asset identifier of a Photos photo; empty with `errorDetail` set when it has none.
    static QString assetIdentifierForImage(const Image *image, QString *errorDetail);

    // The script texts (lines ending in a line feed) and the change block.
    QString createPhotosScript() const;
    QString createPhotosSupplementalScript() const;
    // Reports through `message`/`detail` (empty: written); nullptr without change requests.
    using NotifyBlock = std::function<bool(const ZMLibraryPhotoValues &values, QString *message, QString *detail)>;
    NotifyBlock createPhotosNotifyBlock() const;

    // The alert of the launch step (message, informative text); tests record it.
    using AlertPresenter = std::function<void(QWidget *parent, const QString &message, const QString &informative)>;
    static void setAlertPresenter(AlertPresenter presenter);

    bool checkAndPromptForPermissionToAutomate(const QString &bundleIdentifier, int itemCount);

    // ZMImageLibraryExportDelegate
    void registerErrorWithMessage(const QString &message, const QString &detail) override;
    void didNotifyForImage(Image *image) override;

    void dismissSheetWithReturnCode(int code);
    void cancel() override;
    using ZMSheetExportViewController::cancel;

protected:
    OperationQueue *createOperationQueue() override;
    void viewDidLoad() override;
    void startProcessing() override;
    void processExport() override;
    void finishProcessing() override;

private:
    void processLaunch();
    void processNotify();
    void scheduleFinish();
    void resumeTasks();

    QSet<QString> m_propertyKeys;
    VKTimeZone m_libraryTimeZone;
    bool m_tasksResumed = true;
};

class ZMImageLibraryExportOperation : public Operation
{
    Q_OBJECT
public:
    ZMImageLibraryExportOperation(Image *image, QString photosScript,
                                  ZMImageLibraryExportSheetViewController::NotifyBlock photosNotifyBlock,
                                  QString photosSupplementalScript, ZMImageLibraryExportDelegate *delegate);

    Image *image() const { return m_image; }
    // Steps 3 to 6 of writing one photo; true when it was written.
    bool notifyPhotos(Image *image);

protected:
    void main() override;

private:
    bool runHandler(const QString &script, const QString &handler, const QVariantList &parameters, const QString &name);

    Image *m_image;
    QString m_photosScript;
    ZMImageLibraryExportSheetViewController::NotifyBlock m_photosNotifyBlock;
    QString m_photosSupplementalScript;
    ZMImageLibraryExportDelegate *m_delegate;
};
