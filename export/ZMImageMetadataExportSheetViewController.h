#pragma once
// The worker page that writes metadata into the files of a set of photos: one
// ZMImageMetadataExportOperation per photo on the page's queue (photos whose files share a base
// name, such as a RAW file and its JPEG with one sidecar, one after another), a wrap-up, then the
// end of the sheet or the photo-library write-back settings as a follow-up. Photos whose position
// reached their own files lose their "coordinates need export" flag.

#include "export/ZMImageMetadataExportOperation.h"
#include "export/ZMSheetExportViewController.h"

#include <QMutex>

#include <functional>

class ZMImageMetadataExportSheetViewController : public ZMSheetExportViewController
{
    Q_OBJECT
public:
    explicit ZMImageMetadataExportSheetViewController(QWidget *parent = nullptr);

    // The settings (see ZMImageMetadataExportOperation); the integers are clamped when the run
    // starts (image handling above 4: 0; RAW and video sidecars above 2: 0; JPEG sidecars above
    // 2: 2; date handling above 3: 1). An invalid time zone means the camera's.
    ZMMetadataExportSettings settings() const { return m_settings; }
    void setSettings(const ZMMetadataExportSettings &settings) { m_settings = settings; }
    bool notifyMediaLibraries() const { return m_notifyMediaLibraries; }
    void setNotifyMediaLibraries(bool notify) { m_notifyMediaLibraries = notify; }

    // The photos whose operation completed, in the order of completion.
    QList<Image *> processedImages() const;

    // Makes the photo-library write-back settings page that may follow (with the processed
    // photos, the property keys and the preset zone); none installed: the sheet just ends.
    using WriteBackSheetMaker = std::function<ZMSheetViewController *(const QList<Image *> &images,
                                                                       const QSet<QString> &propertyKeys,
                                                                       const VKTimeZone &presetTimeZone)>;
    static void setWriteBackSheetMaker(WriteBackSheetMaker maker);

    // The settings with each integer brought into its range.
    static ZMMetadataExportSettings clampedSettings(ZMMetadataExportSettings settings);

    void imageOperationDidComplete(ZMImageExportOperation *operation, const QVariantMap &info) override;

protected:
    void viewDidLoad() override;
    void startProcessing() override;
    void processExport() override;
    void finishProcessing() override;

public:
    // Both resume the library tasks first: every ending does, a stop included.
    void dismissSheetWithReturnCode(int code);
    void cancel() override;
    using ZMSheetExportViewController::cancel;

private:
    void resumeTasks();

    ZMMetadataExportSettings m_settings;
    bool m_notifyMediaLibraries = false;
    mutable QMutex m_processedLock;
    QList<Image *> m_processedImages;
    bool m_tasksResumed = true;
};
