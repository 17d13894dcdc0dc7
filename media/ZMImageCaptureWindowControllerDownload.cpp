// The camera window's downloads: validation, the progress sheet, one file at a time into the
// chosen folder (or a day's subfolder), the failure and disconnect alerts, and the hand-over of
// the saved files to the photo import sheet of a project.

#include "media/ZMImageCaptureWindowController.h"

#include "model/ZMDocument.h"
#include "platform/CameraDevice.h"
#include "platform/UserDefaults.h"
#include "ui/ZMAppServices.h"
#include "ui/ZMImportSheetFactory.h"
#include "ui/ZMNavigationSheetController.h"
#include "ui/ZMProjectWindow.h"
#include "ui/ZMSheetViewController.h"
#include "util/VKFileTypes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// A bar for three files runs from 0 to 3000, and the second file at half its bytes stands at 1500.
constexpr int ProgressSteps = 1000; // bar units per file
// Waited twice: between the end of a download and importFiles, and again before the import sheet
// opens on the project window.
constexpr int HandOverDelayMs = 100;

// Numbers start at 1, so an issued serial never equals the 0 a new request holds before
// downloadFiles sets it.
quint64 nextSerial()
{
    static quint64 serial = 0;
    return ++serial;
}

// The project window of `document`, or nullptr.
QWidget *windowOf(const ZMDocument *document)
{
    ZMProjectWindow *window = ZMProjectWindow::of(document);
    return window ? window->window() : nullptr;
}

} // namespace

// The same moment can fall on different days: 23:30 UTC gives the next day's name on a system set
// to UTC+2.
QString ZMImageCaptureWindowController::dateFolderName(const QDateTime &date)
{
    // Digits only, so the locale plays no part; the day is the system time zone's.
    return date.toLocalTime().toString(QStringLiteral("yyyy-MM-dd"));
}

void ZMImageCaptureWindowController::downloadSelection(QObject *)
{
    if (!m_cameraContentTableView)
        return;
    QList<CameraItem *> files;
    QModelIndexList rows = m_cameraContentTableView->selectionModel()->selectedRows();
    // The selection model promises no order for its rows, so they are sorted to download the files
    // from the top of the table down.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    for (const QModelIndex &row : rows)
        if (CameraItem *item = mediaFileAtRow(row.row()))
            files << item;
    downloadFiles(files);
}

// The selection plays no part here; downloadFiles makes the same checks as for selected files.
void ZMImageCaptureWindowController::downloadAll(QObject *) { downloadFiles(m_mediaFilesController->arrangedObjects()); }

void ZMImageCaptureWindowController::stopDownload(QObject *) { cancelDownload(); }

// Checks the choice, freezes it in a request and starts the download. From there downloadNext and
// didDownloadFile call each other, once per file, until didFinishDownload takes the request away.
// A set m_downloadRequest means a download is running, so a second call meanwhile does nothing.
void ZMImageCaptureWindowController::downloadFiles(const QList<CameraItem *> &files)
{
    CameraDevice *camera = selectedCamera();
    if (files.isEmpty() || m_downloadRequest || !camera || !(camera->type() & CameraDevice::TypeCamera))
        return;

    const QString folder = selectedFolderPath();
    const QFileInfo info(folder);
    // Checked before a request exists, so after this alert the user can pick another folder and
    // start again at once.
    if (folder.isEmpty() || !info.exists() || !info.isDir() || !info.isWritable()) {
        // Without text in the pop-up the last part of the path serves as the name: “Photos” for
        // “/data/Photos”.
        const QString name = m_foldersPopUpButton->currentText().isEmpty() ? QDir(folder).dirName() : m_foldersPopUpButton->currentText();
        presentAlert({tr("The folder “%1” does not exist or cannot be written to").arg(name), tr("Please select a different folder."), {tr("OK")}, false},
                     [](int) {});
        return;
    }

    auto request = std::make_unique<ZMImageCaptureDownloadRequest>();
    const QVariantMap entry = selectedDocumentEntry();
    UserDefaults *defaults = UserDefaults::standard();
    // The stored preference is 1 for no import, 2 for an open project and 0 for other entries.
    // With no entry it stays as it was, and the request keeps its default: import, with no target
    // project.
    if (!entry.isEmpty()) {
        const QVariant document = entry.value(QStringLiteral("document"));
        if (document == QStringLiteral("none")) {
            defaults->setValue(DocumentPreferenceKey, 1);
            // The files then just stay in the download folder; didFinishDownload skips the
            // hand-over.
            request->importFiles = false;
        } else if (auto *project = qobject_cast<ZMDocument *>(document.value<QObject *>())) {
            defaults->setValue(DocumentPreferenceKey, 2);
            request->targetDocument = project;
            request->hasTargetDocument = true;
        } else {
            defaults->setValue(DocumentPreferenceKey, 0);
        }
    }
    defaults->setValue(CreateSubfoldersKey, m_createSubfolders);
    defaults->setValue(DeleteAfterDownloadKey, m_deleteAfterDownload);

    request->device = camera;
    // files and fileNames share their indexes. The item pointers become null when an item is
    // destroyed, and the copied name then still serves the sheet and the failure alert.
    for (CameraItem *item : files) {
        request->files << item;
        request->fileNames << item->name();
    }
    request->targetURL = folder;
    request->createSubfolders = m_createSubfolders;
    // Files are deleted only if the option is on, its check box is not hidden and this camera can
    // delete single files. An option left on from another camera thus has no effect on one that
    // cannot.
    request->deleteFiles = m_deleteAfterDownload && !m_canDeleteOneFileCheckBox->isHidden() && camera->canDeleteOneFile();
    request->serial = nextSerial();
    // The request must be in place before startDownload, which reads it from the member.
    m_downloadRequest = std::move(request);
    startDownload();
}

// Built once and used again for later downloads; startDownload resets its texts and bar. As a
// child of the camera window it is destroyed with it.
void ZMImageCaptureWindowController::buildProgressSheet()
{
    if (m_sheetWindow)
        return;
    m_sheetWindow = new QDialog(window());
    m_sheetWindow->setObjectName(QStringLiteral("sheetWindow"));
    // Blocks input to the camera window only, so project windows stay usable during a download.
    m_sheetWindow->setWindowModality(Qt::WindowModal);
    m_sheetWindow->setMinimumWidth(420);
    auto *layout = new QVBoxLayout(m_sheetWindow);
    m_titleField = new QLabel(m_sheetWindow);
    m_titleField->setObjectName(QStringLiteral("titleField"));
    QFont bold = m_titleField->font();
    bold.setBold(true);
    m_titleField->setFont(bold);
    m_subTitleField = new QLabel(m_sheetWindow);
    m_subTitleField->setObjectName(QStringLiteral("subTitleField"));
    m_progressBar = new QProgressBar(m_sheetWindow);
    m_progressBar->setObjectName(QStringLiteral("progressBar"));
    m_progressBar->setTextVisible(false);
    auto *stop = new QPushButton(tr("Stop"), m_sheetWindow);
    stop->setObjectName(QStringLiteral("stopButton"));
    connect(stop, &QPushButton::clicked, this, [this] { stopDownload(nullptr); });
    layout->addWidget(m_titleField);
    layout->addWidget(m_subTitleField);
    layout->addWidget(m_progressBar);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(stop);
    layout->addLayout(buttons);
    // Escape stops the download like the button.
    connect(m_sheetWindow, &QDialog::rejected, this, [this] {
        // Hiding the sheet with hide() does not emit rejected, so the normal end of a download
        // does not come through here.
        if (m_downloadRequest)
            cancelDownload();
    });
}

void ZMImageCaptureWindowController::startDownload()
{
    buildProgressSheet();
    ZMImageCaptureDownloadRequest *request = m_downloadRequest.get();
    m_progressBar->setMinimum(0);
    m_progressBar->setMaximum(int(request->files.size()) * ProgressSteps);
    m_progressBar->setValue(0);
    m_titleField->setText(tr("Downloading photos from “%1”").arg(request->device ? request->device->name() : QString()));
    m_subTitleField->setText(QString());
    request->completedFileCount = 0;
    request->filePaths.clear();
    // open() returns at once, unlike exec(). The sheet has to be visible before the first result
    // arrives, because didDownloadFile shows failures only while it is.
    m_sheetWindow->open();
    downloadNext();
}

void ZMImageCaptureWindowController::downloadNext()
{
    ZMImageCaptureDownloadRequest *request = m_downloadRequest.get();
    if (!request)
        return;
    // completedFileCount is both the number of files dealt with, failed ones included, and the
    // index of the next one. didFinishDownload destroys the request, so the local pointer must not
    // be used after it.
    if (request->completedFileCount >= request->files.size()) {
        m_subTitleField->setText(QString());
        m_sheetWindow->hide();
        didFinishDownload(1);
        return;
    }
    const int index = request->completedFileCount;
    CameraItem *file = request->files[index];
    if (file && file->device())
        request->device = file->device();
    m_subTitleField->setText(file ? file->name() : request->fileNames.value(index));
    // Puts the bar at the start of this file, 2000 for the third, even if the device sent no
    // progress for the one before.
    m_progressBar->setValue(index * ProgressSteps);

    QString folder = request->targetURL;
    if (file) {
        const QDateTime date = request->createSubfolders ? file->creationDate() : file->modificationDate();
        // The creation day names the subfolder, with the modification day as fallback. If neither
        // date is valid, the file goes straight into the chosen folder.
        const QDateTime day = request->createSubfolders && !date.isValid() ? file->modificationDate() : date;
        if (request->createSubfolders && day.isValid()) {
            const QString subfolder = request->targetURL + QLatin1Char('/') + dateFolderName(day);
            // mkpath also succeeds when the folder already exists. If it fails, the file is saved
            // in the chosen folder instead.
            if (QDir().mkpath(subfolder))
                folder = subfolder;
        }
    }

    QPointer<ZMImageCaptureWindowController> self(this);
    const quint64 serial = request->serial;
    const QVariantMap options{{CameraDevice::DownloadsDirectoryURL, QUrl::fromLocalFile(folder)},
                              {CameraDevice::DownloadSidecarFiles, true},
                              {CameraDevice::DeleteAfterSuccessfulDownload, request->deleteFiles}};
    // A report can arrive after the window controller is gone or after its download was cancelled.
    // If download 1 was stopped and 2 is running, a late report carrying serial 1 is dropped and
    // cannot advance download 2.
    auto completion = [self, serial](CameraItem *item, const Error &error, const QVariantMap &result) {
        if (self && self->m_downloadRequest && self->m_downloadRequest->serial == serial)
            self->didDownloadFile(item, error, result);
    };
    // A vanished file or device takes the same path as a failed download. The options passed back
    // hold a folder but no saved name, so didDownloadFile treats it as a failure.
    if (!file || !request->device) {
        completion(nullptr, Error(CameraDevice::ErrorDomain, CameraDevice::NotConnected, tr("The file is no longer on the device.")), options);
        return;
    }
    request->device->requestDownloadFile(file, options, completion, [self, serial](CameraItem *, qint64 downloaded, qint64 maximum) {
        if (self && self->m_downloadRequest && self->m_downloadRequest->serial == serial)
            self->didReceiveDownloadProgress(downloaded, maximum);
    });
}

void ZMImageCaptureWindowController::didReceiveDownloadProgress(qint64 downloadedBytes, qint64 maxBytes)
{
    if (!m_downloadRequest)
        return;
    // An unknown size (0 or less) counts as no progress, and the clamp keeps a file from running
    // into the next one's part of the bar.
    const double fraction = maxBytes > 0 ? std::clamp(double(downloadedBytes) / double(maxBytes), 0.0, 1.0) : 0.0;
    // With two files done and 250 of 1000 bytes received, the bar stands at 2250.
    m_progressBar->setValue(int(m_downloadRequest->completedFileCount * ProgressSteps + fraction * ProgressSteps));
}

void ZMImageCaptureWindowController::didDownloadFile(CameraItem *item, const Error &error, const QVariantMap &options)
{
    ZMImageCaptureDownloadRequest *request = m_downloadRequest.get();
    if (!request)
        return;
    const int index = request->completedFileCount;
    // Counted before the outcome is known, so Continue in the failure alert goes on to the next
    // file and does not retry this one.
    request->completedFileCount += 1;
    const QString savedName = options.value(CameraDevice::SavedFilename).toString();
    const QVariant folder = options.value(CameraDevice::DownloadsDirectoryURL);
    // The folder and saved name in the result decide whether a file counts as saved. A failure
    // while the sheet is hidden raises no alert, and the download moves on.
    if (folder.isValid() && !savedName.isEmpty()) {
        // The folder may come back as a URL or as plain text. Text such as “/data/Photos” has no
        // file scheme, so it is used as it is.
        const QString path = folder.canConvert<QUrl>() && folder.toUrl().isLocalFile() ? folder.toUrl().toLocalFile() : folder.toString();
        request->filePaths << path + QLatin1Char('/') + savedName;
    } else if (m_sheetWindow->isVisible()) {
        // A device that reports neither a saved file nor an error failed too.
        const Error failure = error ? error : Error(CameraDevice::ErrorDomain, CameraDevice::DeviceError, tr("The device did not save the file."));
        const QString name = item ? item->name() : request->fileNames.value(index);
        const quint64 serial = request->serial;
        QPointer<ZMImageCaptureWindowController> self(this);
        presentAlert({tr("Failed to download “%1”").arg(name), failure.message(), {tr("Continue"), tr("Cancel")}, false},
                     [self, serial](int button) {
                         // The download may have ended while the alert was open; the answer then
                         // no longer applies.
                         if (!self || !self->m_downloadRequest || self->m_downloadRequest->serial != serial)
                             return;
                         if (button == 1)
                             self->cancelDownload();
                         else
                             self->downloadNext();
                     });
        // The next file waits for the answer: the alert's callback calls downloadNext or
        // cancelDownload.
        return;
    }
    downloadNext();
}

void ZMImageCaptureWindowController::cancelDownload()
{
    if (!m_downloadRequest)
        return;
    if (m_downloadRequest->device)
        m_downloadRequest->device->cancelDownload();
    if (m_sheetWindow)
        m_sheetWindow->hide();
    // Code 0 prevents the import. Files saved so far are left in the folder.
    didFinishDownload(0);
}

void ZMImageCaptureWindowController::didFinishDownload(int returnCode)
{
    // Taking the request out of the member first makes a repeated call harmless and lets a slot of
    // downloadFinished start a new download.
    std::unique_ptr<ZMImageCaptureDownloadRequest> request = std::move(m_downloadRequest);
    if (!request)
        return;
    if (returnCode == 1 && request->importFiles && !request->filePaths.isEmpty()) {
        QPointer<ZMImageCaptureWindowController> self(this);
        // Copied because the request is destroyed when this method returns, before the timer
        // fires.
        const QStringList paths = request->filePaths;
        const QPointer<ZMDocument> document = request->targetDocument;
        const bool hasTarget = request->hasTargetDocument;
        QTimer::singleShot(HandOverDelayMs, this, [self, paths, document, hasTarget] {
            if (self)
                self->importFiles(paths, document, hasTarget);
        });
    }
    // Emitted for completed and cancelled downloads alike, and before any import begins.
    emit downloadFinished();
}

void ZMImageCaptureWindowController::importFiles(const QStringList &paths, QPointer<ZMDocument> document, bool hasTarget)
{
    ZMAppServices *documents = ZMAppServices::instance();
    if (!documents) {
        qWarning().noquote() << "## ERROR: Photos cannot be imported here";
        return;
    }
    // A project window that already shows a sheet cannot take the import sheet yet. Proceed runs
    // this method again, so a project still busy brings the same question back; Stop drops the
    // import but not the files.
    if (hasTarget && document && ZMProjectWindow::attachedSheet(windowOf(document))) {
        QPointer<ZMImageCaptureWindowController> self(this);
        presentAlert({tr("The document “%1” is busy").arg(documents->displayName(document)),
                      tr("Please complete all pending tasks before proceeding."),
                      {tr("Proceed"), tr("Stop")},
                      true},
                     [self, paths, document, hasTarget](int button) {
                         if (self && button == 0)
                             self->importFiles(paths, document, hasTarget);
                     });
        return;
    }
    ZMDocument *project = document;
    // With no project chosen, or the chosen one closed since the download began, a new untitled
    // project takes the photos.
    if (!project || !documents->documents().contains(project)) {
        Error error;
        project = documents->openUntitledDocument(&error);
        if (!project) {
            presentError(error);
            return;
        }
    }
    if (ZMProjectWindow::attachedSheet(windowOf(project)))
        return;
    // One image is enough, and then all paths are passed on, other kinds included.
    const bool hasImage = std::any_of(paths.begin(), paths.end(), [](const QString &path) { return vk_isImageType(vk_UTTypeForFileAtPath(path)); });
    if (!hasImage)
        return;
    QPointer<ZMDocument> target(project);
    QTimer::singleShot(HandOverDelayMs, this, [target, paths] {
        // The project may be closed during the delay.
        if (!target)
            return;
        ZMProjectWindow *controller = ZMProjectWindow::of(target);
        ZMSheetViewController *page = ZMImportSheetFactory::makeImageImportSheet();
        if (!controller || !page) {
            qWarning().noquote() << "## ERROR: Photos cannot be imported here";
            // The page can exist without a project window to show it, and no sheet controller has
            // received it yet; deleting a null page does nothing.
            delete page;
            return;
        }
        ZMImportSheetFactory::imageImportSheet(page)->setFileAndFolderPaths(paths);
        auto *sheet = new ZMNavigationSheetController(controller->sheetContext(), page);
        sheet->beginSheetWithCompletionHandler();
    });
}
