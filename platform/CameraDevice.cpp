/*
 * Runs a camera's slow operations on one worker thread per device and brings the results back to
 * the device's own thread. A request copies what it needs, queues a job through runOnWorker, and
 * the job posts a lambda back that changes state, emits signals or calls the completion. Jobs run
 * one after another in the order of the requests, so listing, reading, deleting and closing never
 * overlap on the worker. Session flags, the item list and the pending count are touched only on
 * the device's side; the worker sees just the atomic download generation and the shared cancel
 * flag.
 */
#include "platform/CameraDevice.h"

#include "platform/DeviceAutolaunch.h"
#include "platform/DownloadTarget.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHash>
#include <QThread>
#include <QUrl>

// ---- CameraItem ------------------------------------------------------------------------------

CameraItem::CameraItem(CameraDevice *device, CameraItemInfo info) : QObject(device), m_device(device), m_info(std::move(info)) {}

QStringList CameraItem::sidecarFileNames() const
{
    QStringList names;
    for (const CameraItemInfo &sidecar : m_info.sidecars)
        names << sidecar.name;
    return names;
}

void CameraItem::setThumbnail(const QImage &thumbnail)
{
    m_thumbnail = thumbnail;
    emit thumbnailChanged();
}

void CameraItem::requestThumbnail()
{
    if (m_device)
        m_device->requestThumbnail(this);
}

// ---- CameraDevice ----------------------------------------------------------------------------

CameraDevice::CameraDevice(QString name, QObject *parent)
    : QObject(parent), m_name(std::move(name)), m_cancelFlag(std::make_shared<std::atomic_bool>(false))
{
    // The thread gets no parent because stopWorker deletes it by hand after waiting. The worker
    // has none either, since an object with a parent cannot be moved to another thread; it is
    // deleted through the thread's finished signal.
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("Camera ") + m_name);
    m_worker = new QObject;
    m_worker->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread->start(QThread::LowPriority);
}

CameraDevice::~CameraDevice()
{
    stopWorker();
}

// Ends the worker and blocks until the job in hand returns. The flag and the generation are
// changed before quit so that a running read can stop early and downloads still queued end at
// once, which keeps the wait short. A second call finds no thread and does nothing.
void CameraDevice::stopWorker()
{
    if (!m_thread)
        return;
    m_cancelFlag->store(true);
    ++m_downloadGeneration;
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
    m_worker = nullptr;
}

// Queues the job behind those already waiting. After stopWorker there is no worker, and the job is
// dropped without running.
void CameraDevice::runOnWorker(std::function<void()> job)
{
    if (m_worker)
        QMetaObject::invokeMethod(m_worker, std::move(job), Qt::QueuedConnection);
}

void CameraDevice::setCapabilities(const QStringList &capabilities)
{
    if (capabilities == m_capabilities)
        return;
    m_capabilities = capabilities;
    emit capabilitiesChanged();
}

QString CameraDevice::autolaunchApplicationPath() const
{
    return DeviceAutolaunch::isOurs() ? QCoreApplication::applicationFilePath() : QString();
}

// Only two changes can be expressed: this program's own path switches autolaunch on, and an empty
// path switches it off if it is currently ours. The path of another program matches neither branch
// and changes nothing.
void CameraDevice::setAutolaunchApplicationPath(const QString &path)
{
    Error error;
    if (!path.isEmpty() && path == QCoreApplication::applicationFilePath())
        DeviceAutolaunch::setOurs(true, &error);
    else if (path.isEmpty() && DeviceAutolaunch::isOurs())
        DeviceAutolaunch::setOurs(false, &error);
    if (error)
        qWarning().noquote() << error.description();
}

bool CameraDevice::canChangeAutolaunch() const { return DeviceAutolaunch::isAvailable(); }

// The default gives a null image and sets no error.
QImage CameraDevice::readThumbnail(const CameraItemInfo &, Error *) { return {}; }

// The default refuses with NotSupported, which downloadOnWorker logs as a warning while the saved
// download still counts as a success.
bool CameraDevice::deleteFile(const CameraItemInfo &file, Error *error)
{
    Error::set(error, Error(ErrorDomain, NotSupported, QStringLiteral("The device cannot delete “%1”.").arg(file.name)));
    return false;
}

bool CameraDevice::eject(Error *error)
{
    Error::set(error, Error(ErrorDomain, NotSupported, QStringLiteral("The device “%1” cannot be ejected.").arg(m_name)));
    return false;
}

Error CameraDevice::cancelledError() { return Error(ErrorDomain, Cancelled, QStringLiteral("The download was stopped.")); }

// ---- Session ---------------------------------------------------------------------------------

void CameraDevice::requestOpenSession()
{
    // Asking for the session again withdraws a close that was waiting for downloads to end, even
    // when the session is still open and nothing else needs doing.
    m_closeAfterDownload = false;
    if (m_sessionOpen || m_sessionRequested || m_removed)
        return;
    m_sessionRequested = true;
    runOnWorker([this] {
        Error error;
        QList<CameraItemInfo> files;
        const bool opened = openBackend(&error);
        // A failed listing does not fail the session: opened stays true, the error is only logged,
        // and whatever files were returned are shown.
        if (opened)
            files = listFiles(&error);
        QMetaObject::invokeMethod(
            this,
            [this, opened, files, error] {
                // requestCloseSession clears this flag, so an answer that arrives after a close is
                // ignored. The flag stays set while the session is open and is cleared here only
                // on failure, which lets a later request try again.
                if (!m_sessionRequested)
                    return; // closed meanwhile
                if (!opened) {
                    m_sessionRequested = false;
                    qWarning().noquote() << "Camera session failed:" << error.description();
                    emit sessionError(error);
                    return;
                }
                if (error)
                    qWarning().noquote() << "Camera file list:" << error.description();
                m_sessionOpen = true;
                applyFileList(files);
                emit sessionChanged();
            },
            Qt::QueuedConnection);
    });
}

void CameraDevice::requestCloseSession()
{
    if (!m_sessionOpen && !m_sessionRequested)
        return;
    if (m_pendingDownloads > 0) {
        // The download in progress keeps the session until it ends.
        m_closeAfterDownload = true;
        return;
    }
    m_sessionOpen = false;
    m_sessionRequested = false;
    applyFileList({});
    // Queued behind any open still under way, so the backend is closed after it was opened, not
    // before.
    runOnWorker([this] { closeBackend(); });
    emit sessionChanged();
}

// Replaces the list but keeps the existing item for each device path that is still present, so
// pointers and thumbnails held for it survive. With A and B listed and B and C arriving, B is
// reused, C is created and A is left in the hash to be deleted. An empty list removes all items.
void CameraDevice::applyFileList(const QList<CameraItemInfo> &files)
{
    QHash<QString, CameraItem *> previous;
    for (CameraItem *item : std::as_const(m_mediaFiles))
        previous.insert(item->info().devicePath, item);
    QList<CameraItem *> items;
    items.reserve(files.size());
    for (const CameraItemInfo &file : files) {
        // take removes the match, so a path that occurs twice in the new list gets a second item
        // instead of the same pointer twice.
        if (CameraItem *item = previous.take(file.devicePath))
            items << item;
        else
            items << new CameraItem(this, file);
    }
    // Deletion waits for the event loop, so code that is still using an item further up the call
    // stack, or a receiver of mediaFilesChanged, does not hold a dangling pointer.
    for (CameraItem *gone : std::as_const(previous))
        gone->deleteLater();
    m_mediaFiles = items;
    emit mediaFilesChanged();
}

// ---- Thumbnails ------------------------------------------------------------------------------

void CameraDevice::requestThumbnail(CameraItem *item)
{
    if (!item || m_removed)
        return;
    // The worker gets a copy of the description and leaves the item itself alone, because the item
    // belongs to the device's thread and may be deleted while the job waits.
    const CameraItemInfo file = item->info();
    QPointer<CameraItem> target(item);
    runOnWorker([this, file, target] {
        Error error;
        const QImage thumbnail = readThumbnail(file, &error);
        QMetaObject::invokeMethod(
            this,
            [this, target, thumbnail, error] {
                if (!target)
                    return;
                emit didReceiveThumbnail(target.data(), thumbnail, error);
            },
            Qt::QueuedConnection);
    });
}

// ---- Downloads -------------------------------------------------------------------------------

void CameraDevice::requestDownloadFile(CameraItem *item, const QVariantMap &options, DownloadCompletion completion, DownloadProgress progress)
{
    // The one case in which the completion runs before this method returns. It is not counted as
    // pending; the other outcomes are counted and answered later through the event loop.
    if (!item) {
        if (completion)
            completion(nullptr, Error(ErrorDomain, NotConnected, QStringLiteral("The file is no longer on the device.")), options);
        return;
    }
    // Counted before the job is queued, so a close requested from now on is postponed. Both paths
    // below balance it with finishDownloadRequest.
    ++m_pendingDownloads;
    if (m_removed) {
        QMetaObject::invokeMethod(
            this,
            [this, item = QPointer<CameraItem>(item), options, completion] {
                finishDownloadRequest();
                if (completion)
                    completion(item.data(), Error(ErrorDomain, NotConnected, QStringLiteral("The device “%1” is no longer connected.").arg(m_name)), options);
            },
            Qt::QueuedConnection);
        return;
    }
    const bool mayDelete = canDeleteOneFile();
    // The generation and the flag are taken at the time of the request. If it reads 4 here and
    // cancelDownload raises it to 5 before the job starts, the job sees the difference and reports
    // Cancelled without touching the device.
    const quint64 generation = m_downloadGeneration.load();
    const CameraItemInfo file = item->info();
    QPointer<CameraItem> target(item);
    runOnWorker([this, file, options, mayDelete, target, completion, progress, generation, cancelled = m_cancelFlag] {
        downloadOnWorker(file, options, mayDelete, target, completion, progress, generation, cancelled);
    });
}

// Runs on the worker. The main file and its sidecars form one unit: each part is created, read and
// finished in turn, and only then is the whole committed. The first failure ends the loop and
// discards what was written. options is a private copy, which goes to the completion with the
// saved names added.
void CameraDevice::downloadOnWorker(const CameraItemInfo &file, QVariantMap options, bool mayDelete, QPointer<CameraItem> item,
                                    DownloadCompletion completion, DownloadProgress progress, quint64 generation,
                                    std::shared_ptr<std::atomic_bool> cancelled)
{
    Error error;
    QStringList saved;
    const auto reportProgress = [this, item, progress, total = file.fileSize](qint64 bytes) {
        if (!progress)
            return;
        QMetaObject::invokeMethod(
            this, [item, progress, bytes, total] { progress(item.data(), bytes, total); }, Qt::QueuedConnection);
    };

    if (generation != m_downloadGeneration.load() || cancelled->load()) {
        error = cancelledError();
    } else if (!DownloadTarget::isUsableName(file.name)) {
        error = DownloadTarget::unusableNameError(file.name);
    } else {
        const QVariant folderValue = options.value(DownloadsDirectoryURL);
        const QString folder = folderValue.canConvert<QUrl>() && folderValue.toUrl().isLocalFile() ? folderValue.toUrl().toLocalFile()
                                                                                                   : folderValue.toString();
        DownloadTarget target(folder);
        // The main file is always part 0. The steps below rely on this for the progress, for
        // saved.first() and for pairing saved[i] with parts[i].
        QList<CameraItemInfo> parts{file};
        if (options.value(DownloadSidecarFiles).toBool())
            for (const CameraItemInfo &sidecar : file.sidecars) {
                if (DownloadTarget::isUsableName(sidecar.name))
                    parts << sidecar;
                else
                    qWarning().noquote() << DownloadTarget::unusableNameError(sidecar.name).description();
            }
        bool ok = true;
        for (qsizetype i = 0; ok && i < parts.size(); ++i) {
            const int fd = target.createFile(parts[i].name, &error);
            ok = fd >= 0;
            // Only the main file reports progress, because the total passed along is its size
            // alone; sidecar bytes would push the count past it.
            if (ok)
                ok = readFile(parts[i], fd, i == 0 ? Progress(reportProgress) : Progress([](qint64) {}), *cancelled, &error);
            // Catches a cancel that arrived too late for readFile to notice, so a stopped download
            // is not committed.
            if (ok && cancelled->load()) {
                error = cancelledError();
                ok = false;
            }
            if (ok)
                ok = target.finishFile(fd, parts[i].fileSize, &error);
        }
        if (ok)
            saved = target.commit(&error);
        else
            target.discard();
        // A saved main file counts as success, so an error left over from the commit is cleared.
        // Empty entries stand for parts that were not saved: with saved as {"a.raw", ""} the
        // ancillary list is empty and the sidecar is skipped by the deletion below.
        if (!saved.isEmpty()) {
            error = Error();
            options.insert(DownloadsDirectoryURL, QUrl::fromLocalFile(folder));
            options.insert(SavedFilename, saved.first());
            QStringList ancillary = saved.mid(1);
            ancillary.removeAll(QString());
            options.insert(SavedAncillaryFiles, ancillary);
            // Deleted only now: everything is on the disk with the device's sizes.
            if (mayDelete && options.value(DeleteAfterSuccessfulDownload).toBool()) {
                for (qsizetype i = 0; i < parts.size(); ++i) {
                    if (i > 0 && (i >= saved.size() || saved[i].isEmpty()))
                        continue;
                    Error deleteError;
                    if (!deleteFile(parts[i], &deleteError))
                        qWarning().noquote() << "Delete after download:" << deleteError.description();
                }
            }
        } else if (!error) {
            // Ensures the completion is not handed an empty error when nothing was saved.
            error = Error(ErrorDomain, DeviceError, QStringLiteral("The file “%1” was not saved.").arg(file.name));
        }
    }

    const bool deleted = !saved.isEmpty() && mayDelete && options.value(DeleteAfterSuccessfulDownload).toBool();
    QMetaObject::invokeMethod(
        this,
        [this, item, error, options, completion, deleted] {
            if (deleted && item) {
                // The device no longer has the file: it leaves the list.
                m_mediaFiles.removeOne(item.data());
                emit mediaFilesChanged();
            }
            // Called before the completion, so a postponed close may already have emptied the list
            // by then. The item is still valid there, since applyFileList only schedules
            // deletions.
            finishDownloadRequest();
            if (completion)
                completion(item.data(), error, options);
        },
        Qt::QueuedConnection);
}

void CameraDevice::finishDownloadRequest()
{
    if (m_pendingDownloads > 0)
        --m_pendingDownloads;
    // The last download to end carries out the postponed close. With the count at 0,
    // requestCloseSession no longer turns back.
    if (m_pendingDownloads == 0 && m_closeAfterDownload) {
        m_closeAfterDownload = false;
        requestCloseSession();
    }
}

// Stops the running download and those queued before this call. They keep the old flag, now true,
// while the new one lets later requests start uncancelled; resetting the old flag instead could
// revive a download that had not yet looked at it.
void CameraDevice::cancelDownload()
{
    ++m_downloadGeneration;
    m_cancelFlag->store(true);
    m_cancelFlag = std::make_shared<std::atomic_bool>(false);
}

// ---- Eject and removal -----------------------------------------------------------------------

void CameraDevice::requestEject(std::function<void(const Error &error)> completion)
{
    // Waits its turn behind jobs already queued, so earlier downloads end first. The result of
    // eject is passed on through the error alone.
    runOnWorker([this, completion] {
        Error error;
        eject(&error);
        QMetaObject::invokeMethod(
            this,
            [completion, error] {
                if (completion)
                    completion(error);
            },
            Qt::QueuedConnection);
    });
}

void CameraDevice::deviceWasRemoved()
{
    if (m_removed)
        return;
    // Set before the signal, so a receiver that asks for a session or thumbnail is ignored and one
    // that asks for a download gets NotConnected. Repeated calls do not emit again.
    m_removed = true;
    cancelDownload();
    emit didRemoveDevice(this);
}
