/*
 * Reaches cameras through libgphoto2: finds them, opens one by model and port, lists its media
 * with their sidecars, and reads or deletes single files. openBackend() has to succeed before the
 * listing, reading and deleting methods can work; they share the camera and context in d, and a
 * null camera means not open. The context's callbacks are registered once on opening and look into
 * d->progress, which readFile() fills for the length of one transfer. Without ZM_HAVE_GPHOTO2 the
 * same methods compile but find nothing or fail.
 */
#include "platform/GPhotoCameraDevice.h"

#include "platform/VolumeCameraDevice.h"

#include <QDebug>
#include <QFile>
#include <QTimeZone>

#if ZM_HAVE_GPHOTO2
#include <gphoto2/gphoto2.h>
#endif

#include <unistd.h>

#if ZM_HAVE_GPHOTO2

namespace {

// Folders deeper than this are not searched (a camera's tree is a few levels deep).
constexpr int MaximumFolderDepth = 8;

// Links the callbacks of the context to the transfer in progress. The pointers refer to arguments
// of readFile() and are null at other times, so the callbacks have to test them.
struct Progress
{
    const CameraDevice::Progress *report = nullptr;
    const std::atomic_bool *cancelled = nullptr;
    float target = 0;
};

// Outside a transfer there is no flag to look at, so opening, listing and deleting are not
// cancelled from here.
GPContextFeedback cancelFunction(GPContext *, void *data)
{
    const auto *progress = static_cast<Progress *>(data);
    return progress && progress->cancelled && progress->cancelled->load() ? GP_CONTEXT_FEEDBACK_CANCEL : GP_CONTEXT_FEEDBACK_OK;
}

// The returned number identifies the operation in later updates. One constant is enough because
// progressUpdate() and progressStop() ignore it.
unsigned int progressStart(GPContext *, float target, const char *, void *data)
{
    static_cast<Progress *>(data)->target = target;
    return 1;
}

void progressUpdate(GPContext *, unsigned int, float current, void *data)
{
    const auto *progress = static_cast<Progress *>(data);
    // Two tests: there may be no transfer, and the caller's callback may itself be empty.
    if (progress->report && *progress->report)
        (*progress->report)(qint64(current));
}

void progressStop(GPContext *, unsigned int, void *) {}

// "/DCIM/100/IMG_1.JPG" gives the folder "/DCIM/100" and the name "IMG_1.JPG". For "/IMG_1.JPG"
// the slash is at 0, and left(0) would be empty, so the root is returned as "/".
QString splitFolder(const QString &devicePath, QString *name)
{
    const qsizetype slash = devicePath.lastIndexOf(QLatin1Char('/'));
    *name = devicePath.mid(slash + 1);
    return slash <= 0 ? QStringLiteral("/") : devicePath.left(slash);
}

} // namespace

struct GPhotoCameraDevicePrivate
{
    GPContext *context = nullptr;
    Camera *camera = nullptr;
    Progress progress;

    ~GPhotoCameraDevicePrivate() { close(); }
    // The camera goes first because gp_camera_exit() still needs the context. Nulling both
    // pointers makes a second call harmless and lets openBackend() start afresh.
    void close()
    {
        if (camera) {
            gp_camera_exit(camera, context);
            gp_camera_unref(camera);
            camera = nullptr;
        }
        if (context) {
            gp_context_unref(context);
            context = nullptr;
        }
    }
};

#else

// Empty, but complete, so that the unique_ptr member can be created and destroyed in this build as
// well.
struct GPhotoCameraDevicePrivate
{
};

#endif

// The base class is initialised first and takes its copy of model before the member initialiser
// moves from it.
GPhotoCameraDevice::GPhotoCameraDevice(QString model, QString port, QObject *parent)
    : CameraDevice(model, parent), m_model(std::move(model)), m_port(std::move(port)), d(std::make_unique<GPhotoCameraDevicePrivate>())
{
}

// The handles in d are released only after stopWorker() has returned, since the backend methods
// use them.
GPhotoCameraDevice::~GPhotoCameraDevice()
{
    stopWorker();
    d.reset();
}

bool GPhotoCameraDevice::isAvailable() { return ZM_HAVE_GPHOTO2; }

QString GPhotoCameraDevice::inUseMessage(const QString &cameraName)
{
    return QStringLiteral("The camera “%1” is in use by another program. Unmount it there and select it again.").arg(cameraName);
}

// Turns a libgphoto2 result into an error. A USB claim failure means another program holds the
// camera and gets its own advice, a cancel becomes the common cancelled error, and the rest reads
// as "what: reason".
Error GPhotoCameraDevice::errorFor(int result, const QString &what) const
{
#if ZM_HAVE_GPHOTO2
    if (result == GP_ERROR_IO_USB_CLAIM)
        return Error(ErrorDomain, DeviceError, inUseMessage(name()));
    if (result == GP_ERROR_CANCEL)
        return cancelledError();
    return Error(ErrorDomain, DeviceError, QStringLiteral("%1: %2").arg(what, QString::fromUtf8(gp_result_as_string(result))));
#else
    Q_UNUSED(result)
    return Error(ErrorDomain, NotSupported, what);
#endif
}

QList<std::pair<QString, QString>> GPhotoCameraDevice::autodetect()
{
    QList<std::pair<QString, QString>> cameras;
#if ZM_HAVE_GPHOTO2
    GPContext *context = gp_context_new();
    CameraList *list = nullptr;
    if (gp_list_new(&list) == GP_OK) {
        // A negative result is an error code; the loop then does not run and the list stays empty.
        const int count = gp_camera_autodetect(list, context);
        for (int i = 0; i < count; ++i) {
            const char *model = nullptr;
            const char *port = nullptr;
            gp_list_get_name(list, i, &model);
            gp_list_get_value(list, i, &port);
            // Both strings belong to the list, so they are copied into QStrings before
            // gp_list_free().
            if (!model || !port)
                continue;
            const QString portName = QString::fromUtf8(port);
            // Cards mounted as disks are the volumes' business.
            if (portName.startsWith(QLatin1String("disk:")) || portName.startsWith(QLatin1String("usbdiskdirect:"))
                || portName.startsWith(QLatin1String("usbscsi:")))
                continue;
            cameras.append({QString::fromUtf8(model), portName});
        }
        gp_list_free(list);
    }
    gp_context_unref(context);
#endif
    return cameras;
}

// Each step runs only while result is still good, so the first failure falls through to the common
// cleanup and is the one reported. Opening an open camera succeeds at once.
bool GPhotoCameraDevice::openBackend(Error *error)
{
#if ZM_HAVE_GPHOTO2
    if (d->camera)
        return true;
    d->context = gp_context_new();
    gp_context_set_cancel_func(d->context, cancelFunction, &d->progress);
    gp_context_set_progress_funcs(d->context, progressStart, progressUpdate, progressStop, &d->progress);
    int result = gp_camera_new(&d->camera);
    CameraAbilitiesList *abilitiesList = nullptr;
    GPPortInfoList *ports = nullptr;
    if (result >= GP_OK)
        result = gp_abilities_list_new(&abilitiesList);
    if (result >= GP_OK)
        result = gp_abilities_list_load(abilitiesList, d->context);
    // The lookup returns an index or a negative error code; the code is carried on into result, so
    // an unknown model ends the chain.
    int index = result >= GP_OK ? gp_abilities_list_lookup_model(abilitiesList, m_model.toUtf8().constData()) : result;
    CameraAbilities abilities {};
    if (index >= GP_OK)
        result = gp_abilities_list_get_abilities(abilitiesList, index, &abilities);
    else
        result = index;
    if (result >= GP_OK)
        result = gp_camera_set_abilities(d->camera, abilities);
    if (result >= GP_OK)
        result = gp_port_info_list_new(&ports);
    if (result >= GP_OK)
        result = gp_port_info_list_load(ports);
    if (result >= GP_OK) {
        index = gp_port_info_list_lookup_path(ports, m_port.toUtf8().constData());
        GPPortInfo info;
        result = index >= GP_OK ? gp_port_info_list_get_info(ports, index, &info) : index;
        if (result >= GP_OK)
            result = gp_camera_set_port_info(d->camera, info);
    }
    if (abilitiesList)
        gp_abilities_list_free(abilitiesList);
    if (ports)
        gp_port_info_list_free(ports);
    // This is the first step that talks to the device itself, so a camera held by another program
    // shows up here. Both lists are already freed on either outcome.
    if (result >= GP_OK)
        result = gp_camera_init(d->camera, d->context);
    if (result < GP_OK) {
        Error::set(error, errorFor(result, QStringLiteral("The camera “%1” could not be opened").arg(name())));
        // Drops the half-built camera and context; otherwise the check at the top would take the
        // camera for open on the next attempt.
        d->close();
        return false;
    }
    QStringList capabilities;
    if (abilities.file_operations & GP_FILE_OPERATION_DELETE)
        capabilities << CanDeleteOneFile;
    if (abilities.folder_operations & GP_FOLDER_OPERATION_DELETE_ALL)
        capabilities << CanDeleteAllFiles;
    // Queued to the thread this object lives in, so setCapabilities() runs from that thread's
    // event loop and not inside this call. The list is captured by value because it outlives this
    // function.
    QMetaObject::invokeMethod(this, [this, capabilities] { setCapabilities(capabilities); }, Qt::QueuedConnection);
    return true;
#else
    Error::set(error, errorFor(0, QStringLiteral("This program was built without camera support.")));
    return false;
#endif
}

void GPhotoCameraDevice::closeBackend()
{
#if ZM_HAVE_GPHOTO2
    d->close();
#endif
}

QList<CameraItemInfo> GPhotoCameraDevice::listFiles(Error *error)
{
    QList<CameraItemInfo> files;
#if ZM_HAVE_GPHOTO2
    if (!d->camera) {
        Error::set(error, Error(ErrorDomain, NotConnected, QStringLiteral("The camera “%1” is not open.").arg(name())));
        return files;
    }
    // Visits one folder, then its subfolders. Media and sidecars are collected apart, because a
    // sidecar may be listed before the file it belongs to. A folder that cannot be listed adds
    // nothing and the walk goes on.
    std::function<void(const QString &, int)> walk = [&](const QString &folder, int depth) {
        const QByteArray folderName = folder.toUtf8();
        CameraList *list = nullptr;
        gp_list_new(&list);
        QList<CameraItemInfo> media;
        QList<CameraItemInfo> sidecars;
        if (gp_camera_folder_list_files(d->camera, folderName.constData(), list, d->context) >= GP_OK) {
            for (int i = 0, count = gp_list_count(list); i < count; ++i) {
                const char *entry = nullptr;
                gp_list_get_name(list, i, &entry);
                if (!entry)
                    continue;
                CameraItemInfo file;
                file.name = QString::fromUtf8(entry);
                const bool isMedia = VolumeCameraDevice::isMediaFileName(file.name);
                if (!isMedia && !VolumeCameraDevice::isSidecarFileName(file.name))
                    continue;
                // The root is replaced by an empty string, so a file there becomes "/IMG_1.JPG"
                // and not "//IMG_1.JPG". splitFolder() takes this path apart again for reading and
                // deleting.
                file.devicePath = (folder == QLatin1String("/") ? QString() : folder) + QLatin1Char('/') + file.name;
                CameraFileInfo gpInfo {};
                if (gp_camera_file_get_info(d->camera, folderName.constData(), entry, &gpInfo, d->context) >= GP_OK) {
                    // The fields mask tells which values the camera filled in; a value without its
                    // bit is not used and the item keeps its default.
                    if (gpInfo.file.fields & GP_FILE_INFO_SIZE)
                        file.fileSize = qint64(gpInfo.file.size);
                    if (gpInfo.file.fields & GP_FILE_INFO_MTIME) {
                        file.modificationDate = QDateTime::fromSecsSinceEpoch(gpInfo.file.mtime, Qt::UTC);
                        // The file information carries only a modification time, so it serves as
                        // the creation date too.
                        file.creationDate = file.modificationDate;
                    }
                }
                (isMedia ? media : sidecars) << file;
            }
        }
        gp_list_reset(list);
        // Names are matched without their last extension and without regard to case: "img_1.xmp"
        // belongs to "IMG_1.JPG". With IMG_1.CR2 and IMG_1.JPG side by side, the one listed first
        // gets the sidecar. A sidecar without a partner in its folder is left out of the result.
        for (const CameraItemInfo &sidecar : std::as_const(sidecars)) {
            const QString base = sidecar.name.section(QLatin1Char('.'), 0, -2).toLower();
            for (CameraItemInfo &file : media)
                if (file.name.section(QLatin1Char('.'), 0, -2).toLower() == base) {
                    file.sidecars << sidecar;
                    break;
                }
        }
        files += media;
        QStringList folders;
        // The root has depth 0, so files in folders at depth 8 are still listed but their
        // subfolders are not searched.
        if (depth < MaximumFolderDepth && gp_camera_folder_list_folders(d->camera, folderName.constData(), list, d->context) >= GP_OK) {
            for (int i = 0, count = gp_list_count(list); i < count; ++i) {
                const char *entry = nullptr;
                gp_list_get_name(list, i, &entry);
                if (entry && entry[0] != '.')
                    folders << QString::fromUtf8(entry);
            }
        }
        // The folder names were copied, so the list can go before the recursion and no level keeps
        // one open while its children are walked.
        gp_list_free(list);
        for (const QString &child : std::as_const(folders))
            walk((folder == QLatin1String("/") ? QString() : folder) + QLatin1Char('/') + child, depth + 1);
    };
    walk(QStringLiteral("/"), 0);
#else
    Error::set(error, errorFor(0, QStringLiteral("This program was built without camera support.")));
#endif
    return files;
}

QImage GPhotoCameraDevice::readThumbnail(const CameraItemInfo &file, Error *error)
{
#if ZM_HAVE_GPHOTO2
    if (!d->camera)
        return {};
    QString name;
    const QByteArray folder = splitFolder(file.devicePath, &name).toUtf8();
    CameraFile *preview = nullptr;
    if (gp_file_new(&preview) < GP_OK)
        return {};
    QImage image;
    const int result = gp_camera_file_get(d->camera, folder.constData(), name.toUtf8().constData(), GP_FILE_TYPE_PREVIEW, preview, d->context);
    if (result >= GP_OK) {
        const char *data = nullptr;
        unsigned long size = 0;
        // The data belongs to preview, so the image is decoded before gp_file_unref() releases it.
        if (gp_file_get_data_and_size(preview, &data, &size) >= GP_OK && data)
            image = QImage::fromData(reinterpret_cast<const uchar *>(data), int(size));
    } else {
        Error::set(error, errorFor(result, QStringLiteral("No thumbnail for “%1”").arg(file.name)));
    }
    gp_file_unref(preview);
    return image;
#else
    Q_UNUSED(file)
    Q_UNUSED(error)
    return {};
#endif
}

// Downloads into the caller's descriptor, which stays open and remains the caller's to close.
// Returns true only when the transfer succeeded and was not cancelled.
bool GPhotoCameraDevice::readFile(const CameraItemInfo &file, int fd, const Progress &progress, const std::atomic_bool &cancelled, Error *error)
{
#if ZM_HAVE_GPHOTO2
    if (!d->camera) {
        Error::set(error, Error(ErrorDomain, NotConnected, QStringLiteral("The camera “%1” is not open.").arg(name())));
        return false;
    }
    QString fileName;
    const QByteArray folder = splitFolder(file.devicePath, &fileName).toUtf8();
    // libgphoto2 closes the descriptor it was given when the file is freed: it gets its own.
    const int own = ::dup(fd);
    CameraFile *target = nullptr;
    if (own < 0 || gp_file_new_from_fd(&target, own) < GP_OK) {
        // Without a CameraFile nobody has taken over the duplicate, so it is closed here.
        if (own >= 0)
            ::close(own);
        Error::set(error, Error(ErrorDomain, DeviceError, QStringLiteral("“%1” could not be saved.").arg(file.name)));
        return false;
    }
    // The callbacks find these through the context during gp_camera_file_get(). They point at the
    // caller's arguments and have to be cleared before returning, or a later operation would
    // follow dangling pointers.
    d->progress.report = &progress;
    d->progress.cancelled = &cancelled;
    const int result = gp_camera_file_get(d->camera, folder.constData(), fileName.toUtf8().constData(), GP_FILE_TYPE_NORMAL, target, d->context);
    d->progress.report = nullptr;
    d->progress.cancelled = nullptr;
    gp_file_unref(target);
    // The flag is read as well as the result, because it may be set too late to stop the transfer.
    // A cancelled download then counts as cancelled even if the last byte arrived.
    if (result < GP_OK || cancelled.load()) {
        Error::set(error, cancelled.load() ? cancelledError() : errorFor(result, QStringLiteral("“%1” could not be downloaded").arg(file.name)));
        return false;
    }
    // Reports the listed size at the end, so the progress finishes there whatever the last update
    // from the library was.
    if (progress)
        progress(file.fileSize);
    return true;
#else
    Q_UNUSED(file)
    Q_UNUSED(fd)
    Q_UNUSED(progress)
    Q_UNUSED(cancelled)
    Error::set(error, errorFor(0, QStringLiteral("This program was built without camera support.")));
    return false;
#endif
}

bool GPhotoCameraDevice::deleteFile(const CameraItemInfo &file, Error *error)
{
#if ZM_HAVE_GPHOTO2
    if (!d->camera)
        return false;
    QString fileName;
    const QByteArray folder = splitFolder(file.devicePath, &fileName).toUtf8();
    // Folder and name are passed separately, as libgphoto2 expects. Only the file itself is named,
    // so its sidecars need calls of their own.
    const int result = gp_camera_file_delete(d->camera, folder.constData(), fileName.toUtf8().constData(), d->context);
    if (result < GP_OK) {
        Error::set(error, errorFor(result, QStringLiteral("“%1” could not be deleted from the camera").arg(file.name)));
        return false;
    }
    return true;
#else
    Q_UNUSED(file)
    Q_UNUSED(error)
    return false;
#endif
}
