#pragma once
// The first page of the metadata export: which property groups to write, which files of each
// photo, the sidecar policy for RAW, JPEG and video files, copies into a folder, the time zone of
// the written dates and whether to offer the photo-library write-back afterwards. OK stores the
// choices (user defaults, the project's "eeEnabledProperties" and the camera's export zone) and
// pushes the worker page with all the photos shown.

#include "export/ZMImageMetadataExportOperation.h"
#include "export/ZMPropertiesExportSheetViewController.h"

#include <QPointer>

#include <functional>

class QCheckBox;
class QComboBox;
class ZMImageMetadataExportSheetViewController;

class ZMMetadataExportSheetViewController : public ZMPropertiesExportSheetViewController
{
    Q_OBJECT
public:
    explicit ZMMetadataExportSheetViewController(QWidget *parent = nullptr);

    void setPropertyEnabled(const QString &key, bool enabled) override;

    int imageHandling() const { return m_imageHandling; }
    void setImageHandling(int handling);
    bool createCopies() const { return m_createCopies; }
    void setCreateCopies(bool create);
    int rawSidecarHandling() const { return m_rawSidecarHandling; }
    int jpegSidecarHandling() const { return m_jpegSidecarHandling; }
    int videoSidecarHandling() const { return m_videoSidecarHandling; }
    void setRawSidecarHandling(int value) { m_rawSidecarHandling = value; }
    void setJpegSidecarHandling(int value) { m_jpegSidecarHandling = value; }
    void setVideoSidecarHandling(int value) { m_videoSidecarHandling = value; }
    bool notifyMediaLibrariesDefault() const { return m_notifyMediaLibrariesDefault; }
    bool hasMediaLibraryPhotos() const { return m_hasMediaLibraryPhotos; }
    // Default and library photos and no copies.
    bool notifyMediaLibraries() const;
    void setNotifyMediaLibraries(bool notify);

    VKTimeZone exportTimeZone() const { return chosenTimeZone(); }
    void setExportTimeZone(const VKTimeZone &zone);
    void registerTimeZones();
    void loadExportTimeZone();
    VKTimeZone defaultExportTimeZone();
    VKTimeZone storedExportTimeZone();
    void storeExportTimeZone(const VKTimeZone &zone);

    void loadDefaults(UserDefaults *defaults) override;
    using ZMPropertiesExportSheetViewController::loadDefaults;
    void sheetViewWillAppear(bool animated) override;

    // The display names of "Properties" (property key -> name).
    static QVariantMap propertyDisplayNames();

    // The preview-file question: 0 "Tag Previews", 1 "Tag Both Originals", 2 "Cancel"; `suppress`
    // receives the state of the check box. The default asks in a message box; tests replace it.
    using PreviewQuestion = std::function<int(QWidget *parent, bool *suppress)>;
    static void setPreviewQuestion(PreviewQuestion question);
    // The folder for copies, handed to `done` (empty: cancelled). The default opens a window-modal
    // folder dialog; tests replace it.
    using FolderChooser = std::function<void(QWidget *parent, const QString &start, std::function<void(QString)> done)>;
    static void setFolderChooser(FolderChooser chooser);

public slots:
    void okSheet(QObject *sender = nullptr);

signals:
    void rowsChanged();
    void headerMessageChanged();

protected:
    void timeZonePicked(const VKTimeZone &zone) override { setExportTimeZone(zone); }
    QList<Image *> filterImages(const QList<Image *> &images) override;
    void updateImagesCountDisplay() override;
    void loadView() override;
    void viewDidLoad() override;

private:
    void applyMigrationLimits();
    void applyProjectProperties();
    void updateMediaLibraryPhotos();
    void syncControls();
    void pushWorker(ZMImageMetadataExportSheetViewController *worker, bool chooseFolder);

    int m_imageHandling = 0;
    bool m_createCopies = false;
    int m_rawSidecarHandling = 0;
    int m_jpegSidecarHandling = 2;
    int m_videoSidecarHandling = 1;
    bool m_notifyMediaLibrariesDefault = false;
    bool m_hasMediaLibraryPhotos = false;
    bool m_migrationApplied = false;

    QPointer<QComboBox> m_imageHandlingPopUp;
    QPointer<QComboBox> m_rawPopUp;
    QPointer<QComboBox> m_jpegPopUp;
    QPointer<QComboBox> m_videoPopUp;
    QPointer<QComboBox> m_dateHandlingPopUp;
    QPointer<QCheckBox> m_createCopiesBox;
    QPointer<QCheckBox> m_notifyBox;
};
