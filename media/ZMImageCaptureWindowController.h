#pragma once
// The camera and memory-card import window: one per program, made 0.3 seconds after launch; it
// browses for devices from then on (and may show itself when one arrives). It lists the devices,
// the selected device's media files with thumbnails, name, date and kind, the download folder,
// the project to import into and the options; the download itself runs under a progress sheet and
// hands the downloaded files to the photo import sheet (ZMImageCaptureWindowControllerDownload.cpp).
//
// Device reports reach it on the main thread through Qt's queued calls; its state changes on the
// main thread only. The media list is merged and sorted on the serial queue
// "com.varnok.Zemlograf.ImageCaptureLoad".

#include "media/ZMCameraItemArrayController.h"
#include "platform/Error.h"
#include "platform/SortDescriptor.h"

#include <QPointer>
#include <QVariantMap>
#include <QWidget>

#include <memory>

class CameraDevice;
class CameraItem;
class DeviceBrowser;
class OperationQueue;
class QCheckBox;
class QComboBox;
class QDialog;
class QLabel;
class QProgressBar;
class QPushButton;
class QSplitter;
class QStandardItemModel;
class QTableView;
class ZMDocument;
class ZMImageCaptureDownloadRequest;

class ZMImageCaptureWindowController : public QObject
{
    Q_OBJECT
public:
    static inline const QString FoldersKey = QStringLiteral("icFolders");
    static inline const QString SelectedFolderKey = QStringLiteral("icSelectedFolder");
    static inline const QString CreateSubfoldersKey = QStringLiteral("icCreateSubfolders");
    static inline const QString DeleteAfterDownloadKey = QStringLiteral("icDeleteAfterDownload");
    static inline const QString DocumentPreferenceKey = QStringLiteral("icDocumentPreference");
    static inline const QString AutoShowCameraWindowKey = QStringLiteral("icAutoShowCameraWindow");
    static constexpr int MaximumFolders = 5;

    // The single instance, made on first request; creating it loads no window and starts the
    // device browser on the next pass of the event loop.
    static ZMImageCaptureWindowController *sharedImageCaptureWindowController();
    static bool sharedImageCaptureWindowControllerExists();
    // Tests: drops the instance (its window and browser go with it).
    static void resetSharedForTesting();

    ZMImageCaptureWindowController();
    ~ZMImageCaptureWindowController() override;

    // The window (made and set up on first use) and whether it was made.
    QWidget *window();
    bool isWindowLoaded() const { return m_window != nullptr; }
    Q_INVOKABLE void showWindow(QObject *sender = nullptr);

    void initDeviceBrowser();
    DeviceBrowser *deviceBrowser() const { return m_deviceBrowser; }
    QList<CameraDevice *> cameras() const;
    CameraDevice *openCamera() const;
    CameraDevice *selectedCamera() const;
    void selectCamera(CameraDevice *camera);
    QList<CameraItem *> mediaFiles() const { return m_mediaFiles; }
    SortDescriptors mediaSortDescriptors() const { return m_mediaSortDescriptors; }
    ZMCameraItemArrayController *mediaFilesController() const { return m_mediaFilesController; }
    CameraItem *mediaFileAtRow(int row) const;

    // The merge of Algorithm 4: `shown` without the files no longer on the device, then the
    // device's new files in its order, sorted by the keys (taken on the main thread). Any thread:
    // the items are only compared, never read.
    static QList<CameraItem *> mergedMediaFiles(const QList<CameraItem *> &shown, const QList<CameraItem *> &deviceFiles,
                                                const ZMCameraItemArrayController::SortKeyTable &keys,
                                                const SortDescriptors &sortDescriptors);
    static OperationQueue *imageCaptureLoadingQueue();

    // Folders.
    QList<QVariantMap> folders() const { return m_folders; }
    QString selectedFolderPath() const;
    void selectFolderPath(const QString &path);
    void addFolder(const QString &path);
    Q_INVOKABLE void selectOtherFolder(QObject *sender = nullptr);

    // Projects: the pop-up's entries ("displayName", "document") and the selected one.
    void updateDocuments();
    QList<QVariantMap> documentEntries() const { return m_documentEntries; }
    QVariantMap selectedDocumentEntry() const;
    void selectDocumentEntry(int index);

    bool createSubfolders() const { return m_createSubfolders; }
    void setCreateSubfolders(bool on);
    bool deleteAfterDownload() const { return m_deleteAfterDownload; }
    void setDeleteAfterDownload(bool on);
    bool shouldOpenZemlograf() const { return m_shouldOpenZemlograf; }
    bool canDownloadSelection() const { return m_canDownloadSelection; }
    bool canDownloadAll() const { return m_canDownloadAll; }

    void updateMediaFiles();
    void scheduleUpdateMediaFiles();
    void updateDownloadButtons();
    void updateShouldOpenZemlograf();
    Q_INVOKABLE void toggleAutolaunch(QObject *sender = nullptr);
    // Ejects the camera of a row of the cameras table.
    void ejectCameraAtRow(int row);

    // ---- Downloads (ZMImageCaptureWindowControllerDownload.cpp) ----
    Q_INVOKABLE void downloadSelection(QObject *sender = nullptr);
    Q_INVOKABLE void downloadAll(QObject *sender = nullptr);
    Q_INVOKABLE void stopDownload(QObject *sender = nullptr);
    void downloadFiles(const QList<CameraItem *> &files);
    ZMImageCaptureDownloadRequest *downloadRequest() const { return m_downloadRequest.get(); }
    // The date folder name of a day ("yyyy-MM-dd", en_US_POSIX, the system's time zone).
    static QString dateFolderName(const QDateTime &date);
    // The progress sheet (nullptr before the first download).
    QDialog *progressSheet() const { return m_sheetWindow; }
    QProgressBar *progressBar() const { return m_progressBar; }
    QLabel *titleField() const { return m_titleField; }
    QLabel *subTitleField() const { return m_subTitleField; }

    // Alerts go through this, so tests answer them (the index of the button pressed; the
    // default shows a message box: modal, or as a sheet on the window when `sheet` is set).
    struct Alert
    {
        QString message;
        QString informativeText;
        QStringList buttons;
        bool sheet = false;
    };
    using AlertPresenter = std::function<void(const Alert &alert, std::function<void(int button)> done)>;
    static void setAlertPresenterForTesting(AlertPresenter presenter);

    // Tests: the widgets.
    QTableView *camerasTableView() const { return m_camerasTableView; }
    QTableView *cameraContentTableView() const { return m_cameraContentTableView; }
    QComboBox *foldersPopUpButton() const { return m_foldersPopUpButton; }
    QComboBox *documentsPopUpButton() const { return m_documentsPopUpButton; }
    QCheckBox *canDeleteOneFileCheckBox() const { return m_canDeleteOneFileCheckBox; }

signals:
    void mediaFilesChanged();
    void downloadFinished();

private:
    void windowDidLoad();
    void buildWindow();
    void deviceBrowserDidAddDevice(CameraDevice *device, bool moreComing);
    void deviceBrowserDidRemoveDevice(CameraDevice *device, bool moreGoing);
    void didRemoveDevice(CameraDevice *device);
    void cameraSelectionChanged();
    void camerasListChanged();
    void selectedCameraMediaFilesChanged();
    void setMediaFiles(const QList<CameraItem *> &files);
    void setFolderList(const QList<QVariantMap> &folders, int selected);
    void refreshCamerasTable();
    void presentAlert(const Alert &alert, std::function<void(int button)> done);
    void presentError(const Error &error);

    // Downloads.
    void startDownload();
    void downloadNext();
    void didDownloadFile(CameraItem *item, const Error &error, const QVariantMap &options);
    void didReceiveDownloadProgress(qint64 downloadedBytes, qint64 maxBytes);
    void cancelDownload();
    void didFinishDownload(int returnCode);
    void importFiles(const QStringList &paths, QPointer<ZMDocument> document, bool hasTarget);
    void buildProgressSheet();

    QPointer<QWidget> m_window;
    DeviceBrowser *m_deviceBrowser = nullptr;
    QList<QPointer<CameraDevice>> m_cameras;
    QPointer<CameraDevice> m_openCamera;
    QList<CameraItem *> m_mediaFiles;
    QList<CameraItem *> m_previousMediaFiles;
    bool m_hasPreviousMediaFiles = false;
    SortDescriptors m_mediaSortDescriptors;
    QList<QVariantMap> m_folders;
    QList<QVariantMap> m_documentEntries;
    QVariantMap m_placeholderNewDocument;
    QVariantMap m_placeholderNoDocument;
    std::unique_ptr<ZMImageCaptureDownloadRequest> m_downloadRequest;
    bool m_shouldOpenZemlograf = false;
    bool m_createSubfolders = false;
    bool m_deleteAfterDownload = false;
    bool m_canDownloadSelection = false;
    bool m_canDownloadAll = false;
    bool m_updateScheduled = false;
    bool m_updatingDocuments = false;

    QSplitter *m_splitView = nullptr;
    QTableView *m_camerasTableView = nullptr;
    QStandardItemModel *m_camerasModel = nullptr;
    QTableView *m_cameraContentTableView = nullptr;
    ZMCameraItemArrayController *m_mediaFilesController = nullptr;
    QComboBox *m_foldersPopUpButton = nullptr;
    QComboBox *m_documentsPopUpButton = nullptr;
    QCheckBox *m_createSubfoldersCheckBox = nullptr;
    QCheckBox *m_canDeleteOneFileCheckBox = nullptr;
    QCheckBox *m_openZemlografCheckBox = nullptr;
    QPushButton *m_downloadSelectionButton = nullptr;
    QPushButton *m_downloadAllButton = nullptr;
    QLabel *m_emptyLabel = nullptr;
    QDialog *m_sheetWindow = nullptr;
    QProgressBar *m_progressBar = nullptr;
    QLabel *m_titleField = nullptr;
    QLabel *m_subTitleField = nullptr;
};

// One download in progress (Part of the camera window): the files, where they go, what was saved.
class ZMImageCaptureDownloadRequest
{
public:
    QPointer<CameraDevice> device;
    QList<QPointer<CameraItem>> files;
    QStringList fileNames; // the files' names, kept for messages after an item is gone
    QStringList filePaths;
    int completedFileCount = 0;
    QString targetURL;
    bool createSubfolders = false;
    bool deleteFiles = false;
    bool importFiles = true;
    QPointer<ZMDocument> targetDocument;
    bool hasTargetDocument = false;
    // Tells this download's reports from those of an earlier one.
    quint64 serial = 0;
};
