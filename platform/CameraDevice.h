#pragma once
// CameraDevice and CameraItem: a camera, phone or memory card that holds photos and movies, as the
// camera import window sees it (capabilities, a session, the media files with dates, sizes and
// sidecar files, thumbnails, downloads with progress, delete after download and eject).
//
// The device object lives on the main thread; every device has one worker thread of its own on
// which the device-specific work runs (listing, thumbnails, copying, deleting), one job at a time.
// Every report (new file list, thumbnail, progress, completion, removal) reaches the main thread as
// a queued call or signal, so a receiver that is gone by then simply gets nothing.
//
// A download writes through DownloadTarget (never over an existing file; a taken name becomes
// "<base>-<n>.<ext>"; nothing partial is left behind) and deletes the device's file only once the
// file and its sidecars are on the disk with the device's sizes.
//
// Subclasses implement the backend functions, which run on the worker thread.

#include "platform/Error.h"

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>

class CameraDevice;
class QThread;

// What a device says about one of its files (a main media file or a sidecar).
struct CameraItemInfo
{
    QString name;       // the device's name of the file (outside input: checked before use)
    QString devicePath; // where the device keeps it (the backend's own form)
    QDateTime creationDate;
    QDateTime modificationDate;
    qint64 fileSize = -1; // bytes; negative: unknown
    QList<CameraItemInfo> sidecars; // same-base THM, XMP and WAV files (main files only)
};

// One media file of a camera. Made and owned by its device, main thread only.
class CameraItem : public QObject
{
    Q_OBJECT
public:
    CameraItem(CameraDevice *device, CameraItemInfo info);

    CameraDevice *device() const { return m_device; }
    const CameraItemInfo &info() const { return m_info; }
    QString name() const { return m_info.name; }
    QDateTime creationDate() const { return m_info.creationDate; }
    QDateTime modificationDate() const { return m_info.modificationDate; }
    qint64 fileSize() const { return m_info.fileSize; }
    QStringList sidecarFileNames() const;

    // The thumbnail the device gave (null until one arrived).
    QImage thumbnail() const { return m_thumbnail; }
    void setThumbnail(const QImage &thumbnail);
    // Asks the device for the thumbnail (the answer comes through didReceiveThumbnail).
    void requestThumbnail();

signals:
    void thumbnailChanged();

private:
    QPointer<CameraDevice> m_device;
    CameraItemInfo m_info;
    QImage m_thumbnail;
};

class CameraDevice : public QObject
{
    Q_OBJECT
public:
    // Device type bits (cameras only are listed) and locations.
    enum : unsigned { TypeCamera = 0x01, LocationLocal = 0x0100 };

    // Capabilities.
    static inline const QString CanDeleteOneFile = QStringLiteral("ICCameraDeviceCanDeleteOneFile");
    static inline const QString CanDeleteAllFiles = QStringLiteral("ICCameraDeviceCanDeleteAllFiles");
    static inline const QString CanEjectOrDisconnect = QStringLiteral("ICDeviceCanEjectOrDisconnect");

    // Download options and the keys of a completion's options.
    static inline const QString DownloadsDirectoryURL = QStringLiteral("ICDownloadsDirectoryURL"); // QUrl or path
    static inline const QString DownloadSidecarFiles = QStringLiteral("ICDownloadSidecarFiles");   // bool
    static inline const QString DeleteAfterSuccessfulDownload = QStringLiteral("ICDeleteAfterSuccessfulDownload"); // bool
    static inline const QString SavedFilename = QStringLiteral("ICSavedFilename");                 // string
    static inline const QString SavedAncillaryFiles = QStringLiteral("ICSavedAncillaryFiles");     // string list

    static inline const QString ErrorDomain = QStringLiteral("CameraDeviceErrorDomain");
    enum ErrorCode { Cancelled = 1, NotConnected = 2, NotSupported = 3, DeviceError = 4, DeleteFailed = 5 };

    // The bytes of a file written so far (backends report it while they copy).
    using Progress = std::function<void(qint64 bytes)>;

    explicit CameraDevice(QString name, QObject *parent = nullptr);
    ~CameraDevice() override;

    QString name() const { return m_name; }
    // A stable identity of the device (the port or the mount point).
    virtual QString persistentIdentifier() const = 0;
    unsigned type() const { return TypeCamera | LocationLocal; }
    QStringList capabilities() const { return m_capabilities; }
    bool canDeleteOneFile() const { return m_capabilities.contains(CanDeleteOneFile); }
    bool canDeleteAllFiles() const { return m_capabilities.contains(CanDeleteAllFiles); }
    bool canEject() const { return m_capabilities.contains(CanEjectOrDisconnect); }

    // The program the desktop starts for such a device (empty: none or not ours). Linux has no
    // per-device choice: it is the desktop's handler of cards with photos (DeviceAutolaunch).
    virtual QString autolaunchApplicationPath() const;
    virtual void setAutolaunchApplicationPath(const QString &path);
    virtual bool canChangeAutolaunch() const;

    // The session: opening lists the files (mediaFilesChanged follows), closing forgets them. A
    // session asked to close while a download runs closes when the download ends.
    bool hasOpenSession() const { return m_sessionOpen; }
    void requestOpenSession();
    void requestCloseSession();

    // The media files of the open session, in the device's order.
    QList<CameraItem *> mediaFiles() const { return m_mediaFiles; }

    void requestThumbnail(CameraItem *item);

    // Downloads one file (options above). Progress and completion run on the main thread; the
    // completion's options are the given ones plus SavedFilename (and SavedAncillaryFiles) when the
    // file was saved; otherwise `error` says why. Exactly one completion per request.
    using DownloadProgress = std::function<void(CameraItem *item, qint64 downloadedBytes, qint64 maxBytes)>;
    using DownloadCompletion = std::function<void(CameraItem *item, const Error &error, const QVariantMap &options)>;
    void requestDownloadFile(CameraItem *item, const QVariantMap &options, DownloadCompletion completion, DownloadProgress progress = {});
    // Stops the file being downloaded (its completion reports Cancelled) and drops queued ones.
    void cancelDownload();
    bool isDownloading() const { return m_pendingDownloads > 0; }

    // Ejects the device; the completion (main thread) gets the failure, if any.
    void requestEject(std::function<void(const Error &error)> completion);

    // The device is gone (called by whoever found out): stops the work, fails what was pending,
    // emits didRemoveDevice. Idempotent.
    void deviceWasRemoved();
    bool isRemoved() const { return m_removed; }

signals:
    void mediaFilesChanged();
    void capabilitiesChanged();
    void didReceiveThumbnail(CameraItem *item, const QImage &thumbnail, const Error &error);
    void didRemoveDevice(CameraDevice *device);
    void sessionChanged();
    // Opening the session failed (for instance "The camera “%@” is in use by another program…").
    void sessionError(const Error &error);

protected:
    void setCapabilities(const QStringList &capabilities);

    // ---- Backend (worker thread) ----
    // Opens the connection (a failure ends the session request with the error, logged).
    virtual bool openBackend(Error *error)
    {
        Q_UNUSED(error)
        return true;
    }
    virtual void closeBackend() {}
    // The media files with their sidecars.
    virtual QList<CameraItemInfo> listFiles(Error *error) = 0;
    virtual QImage readThumbnail(const CameraItemInfo &file, Error *error);
    // Writes the file's bytes into `fd`, calling `progress` with the bytes written so far, and
    // stops with Cancelled when `cancelled` turns true.
    virtual bool readFile(const CameraItemInfo &file, int fd, const Progress &progress, const std::atomic_bool &cancelled, Error *error) = 0;
    virtual bool deleteFile(const CameraItemInfo &file, Error *error);
    virtual bool eject(Error *error);

    // The error of a stopped download.
    static Error cancelledError();

    // Runs `job` on the worker thread, after the jobs already queued.
    void runOnWorker(std::function<void()> job);
    // Stops the worker (subclasses call it first in their destructors, so that no backend
    // function runs on a half-destroyed object).
    void stopWorker();

private:
    void downloadOnWorker(const CameraItemInfo &file, QVariantMap options, bool mayDelete, QPointer<CameraItem> item,
                          DownloadCompletion completion, DownloadProgress progress, quint64 generation,
                          std::shared_ptr<std::atomic_bool> cancelled);
    void finishDownloadRequest();
    void applyFileList(const QList<CameraItemInfo> &files);

    QString m_name;
    QStringList m_capabilities;
    bool m_sessionOpen = false;
    bool m_sessionRequested = false;
    bool m_closeAfterDownload = false;
    bool m_removed = false;
    QList<CameraItem *> m_mediaFiles;
    int m_pendingDownloads = 0;
    // Cancelling bumps the generation: queued downloads of an older one end as cancelled.
    std::atomic<quint64> m_downloadGeneration{0};
    std::shared_ptr<std::atomic_bool> m_cancelFlag;
    QThread *m_thread = nullptr;
    QObject *m_worker = nullptr;
};
