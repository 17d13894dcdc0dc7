/*
 * Presents a mounted volume with a DCIM folder as a camera: lists its media, makes thumbnails,
 * copies and deletes files and ejects the card. scanDCIM() walks the folders through open
 * directory descriptors and returns items whose devicePath later comes back to readThumbnail(),
 * readFile() and deleteFile(), each of which first checks that it starts with this volume's DCIM
 * folder. Ejecting needs m_blockDevice, which probeCapabilities() looks up on the worker and
 * stores through a call queued to the object's own thread; until then eject() fails.
 */
#include "platform/VolumeCameraDevice.h"
#include "platform/SystemError.h"

#include "platform/MountedVolumes.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QFile>
#include <QHash>
#include <QImageReader>
#include <QSet>
#include <QTimeZone>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Folders below DCIM that are searched ("DCIM/100CANON/…" is one).
constexpr int MaximumFolderDepth = 3;
constexpr qint64 CopyBufferSize = 1 << 20;
// 8 MiB per call, against 1 MiB for the buffer. A slice is the longest stretch copied between two
// looks at the cancel flag.
constexpr qint64 KernelCopySlice = 8 << 20;

// Lower case and without the dot, the form nameKind() compares with.
const QSet<QString> &mediaExtensions()
{
    static const QSet<QString> extensions{
        // photos, raw files among them
        QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("jpe"), QStringLiteral("png"), QStringLiteral("tif"),
        QStringLiteral("tiff"), QStringLiteral("heic"), QStringLiteral("heif"), QStringLiteral("hif"), QStringLiteral("avif"),
        QStringLiteral("webp"), QStringLiteral("gif"), QStringLiteral("bmp"), QStringLiteral("dng"), QStringLiteral("cr2"),
        QStringLiteral("cr3"), QStringLiteral("crw"), QStringLiteral("nef"), QStringLiteral("nrw"), QStringLiteral("arw"),
        QStringLiteral("srf"), QStringLiteral("sr2"), QStringLiteral("orf"), QStringLiteral("rw2"), QStringLiteral("raf"),
        QStringLiteral("pef"), QStringLiteral("srw"), QStringLiteral("x3f"), QStringLiteral("3fr"), QStringLiteral("erf"),
        QStringLiteral("kdc"), QStringLiteral("dcr"), QStringLiteral("mrw"), QStringLiteral("mef"), QStringLiteral("mos"),
        QStringLiteral("iiq"), QStringLiteral("rwl"), QStringLiteral("gpr"),
        // movies
        QStringLiteral("mov"), QStringLiteral("mp4"), QStringLiteral("m4v"), QStringLiteral("avi"), QStringLiteral("mts"),
        QStringLiteral("m2ts"), QStringLiteral("mpg"), QStringLiteral("mpeg"), QStringLiteral("3gp"), QStringLiteral("mkv"),
        QStringLiteral("wmv"), QStringLiteral("insv"), QStringLiteral("lrv")};
    return extensions;
}

// What a file name is by its extension, read from the directory's bytes (no string made for the
// files that are neither).
enum class NameKind { Other, Media, Sidecar };
// "IMG_0001.JPG" gives "jpg" and so Media; "IMG_0001.THM" gives Sidecar. A name without a dot, or
// with its only dot in front, is Other.
NameKind nameKind(const char *name)
{
    // Converted to bytes once, so that a lookup needs no QString per directory entry.
    static const QSet<QByteArray> media = [] {
        QSet<QByteArray> set;
        for (const QString &extension : mediaExtensions())
            set.insert(extension.toLatin1());
        return set;
    }();
    const char *dot = std::strrchr(name, '.');
    if (!dot || dot == name)
        return NameKind::Other;
    // The longest extension taken has four characters. Eight fit here, a ninth ends the search,
    // and no terminating zero is stored since the length is counted.
    char lower[8];
    qsizetype length = 0;
    for (const char *c = dot + 1; *c; ++c) {
        if (length == qsizetype(sizeof lower))
            return NameKind::Other; // longer than any extension taken
        // Folds ASCII letters only, whatever the locale; other bytes pass unchanged.
        lower[length++] = (*c >= 'A' && *c <= 'Z') ? char(*c - 'A' + 'a') : *c;
    }
    // Borrows the buffer without copying, so it must not outlive lower.
    const QByteArray extension = QByteArray::fromRawData(lower, length);
    if (media.contains(extension))
        return NameKind::Media;
    if (extension == "thm" || extension == "xmp" || extension == "wav")
        return NameKind::Sidecar;
    return NameKind::Other;
}

QString lowerExtension(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot <= 0 ? QString() : name.mid(dot + 1).toLower();
}

// Pairs a sidecar with its media file: "MVI_0001.THM" and "MVI_0001.MP4" both give "MVI_0001".
QString baseName(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot <= 0 ? name : name.left(dot);
}

QDateTime dateOf(const struct timespec &time)
{
    // Nanoseconds are cut to milliseconds: 10 s and 250000000 ns become 10250.
    return QDateTime::fromMSecsSinceEpoch(qint64(time.tv_sec) * 1000 + time.tv_nsec / 1000000, Qt::UTC);
}

Error fileError(const QString &path, int code)
{
    return Error(CameraDevice::ErrorDomain, CameraDevice::DeviceError,
                 QStringLiteral("“%1” could not be read: %2").arg(path, zm_systemReason(code)))
        .setUserInfoValue(Error::FilePathKey, path);
}

// One folder: its media files with their sidecars, then its subfolders.
void scanFolder(int folderFd, const QString &path, int depth, QList<CameraItemInfo> &files)
{
    // From here the stream owns the descriptor, and closedir() closes it. When this fails the
    // descriptor is still ours and is closed by hand; the folder is then skipped without an error.
    DIR *dir = ::fdopendir(folderFd);
    if (!dir) {
        ::close(folderFd);
        return;
    }
    QList<CameraItemInfo> media;
    QList<CameraItemInfo> sidecars;
    QStringList folders;
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue; // hidden files, "." and ".."
        unsigned char type = entry->d_type;
        const NameKind kind = nameKind(entry->d_name);
        // Only media files and sidecars need their size and date; a folder is known by its type
        // (or, where the file system does not say, by a stat).
        if (type == DT_REG && kind == NameKind::Other)
            continue;
        struct stat status {};
        if (type == DT_UNKNOWN || type == DT_REG) {
            // Links are not followed: they turn into DT_UNKNOWN below and are left out. An entry
            // that vanished since readdir() is skipped.
            if (::fstatat(::dirfd(dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISREG(status.st_mode) ? DT_REG : S_ISDIR(status.st_mode) ? DT_DIR : DT_UNKNOWN;
        }
        if (type == DT_DIR) {
            // DCIM itself has depth 0, so DCIM/a/b/c is still read and DCIM/a/b/c/d is not.
            if (depth < MaximumFolderDepth)
                folders << QFile::decodeName(entry->d_name);
            continue;
        }
        if (type != DT_REG || kind == NameKind::Other)
            continue; // links, devices, sockets, other files
        const bool isMedia = kind == NameKind::Media;
        CameraItemInfo info;
        info.name = QFile::decodeName(entry->d_name);
        info.devicePath = path + QLatin1Char('/') + info.name;
        // The status is filled by now: an entry that gets here as DT_REG has passed through
        // fstatat() above.
        info.fileSize = status.st_size;
        info.modificationDate = dateOf(status.st_mtim);
        info.creationDate = info.modificationDate; // cards keep the capture time as the file's time
        (isMedia ? media : sidecars).append(std::move(info));
    }
    // Still owned by dir, which therefore stays open until the subfolders have been opened
    // relative to it.
    const int fd = ::dirfd(dir);
    auto byName = [](const CameraItemInfo &a, const CameraItemInfo &b) { return a.name < b.name; };
    std::sort(media.begin(), media.end(), byName);
    if (!sidecars.isEmpty()) {
        // Holds indexes into media, so it is built after the sort. With "IMG_1.CR2" and
        // "IMG_1.JPG" the later insert replaces the earlier, and the sidecar goes to the JPG.
        QHash<QString, qsizetype> mediaByBase;
        for (qsizetype i = 0; i < media.size(); ++i)
            mediaByBase.insert(baseName(media[i].name).toLower(), i);
        std::sort(sidecars.begin(), sidecars.end(), byName);
        // Matching ignores case. A sidecar without a media file of the same base name is not
        // listed.
        for (const CameraItemInfo &sidecar : std::as_const(sidecars))
            if (const auto it = mediaByBase.constFind(baseName(sidecar.name).toLower()); it != mediaByBase.constEnd())
                media[*it].sidecars << sidecar;
    }
    // Appended before the descent and sorted by name, so the result does not depend on the order
    // readdir() gives.
    files.append(std::move(media));
    std::sort(folders.begin(), folders.end());
    for (const QString &folder : std::as_const(folders)) {
        // O_NOFOLLOW makes this fail if the folder has become a link since it was read. A folder
        // that cannot be opened is left out, and the scan goes on.
        const int childFd = ::openat(fd, QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (childFd >= 0)
            scanFolder(childFd, path + QLatin1Char('/') + folder, depth + 1, files);
    }
    ::closedir(dir);
}

} // namespace

// Without a name the last part of the path serves: "/media/EOS_DIGITAL" becomes "EOS_DIGITAL". The
// base class is initialised first, so root is still whole when it is read there and is moved only
// afterwards.
VolumeCameraDevice::VolumeCameraDevice(QString root, QString name, QObject *parent)
    : CameraDevice(name.isEmpty() ? root.section(QLatin1Char('/'), -1) : name, parent), m_root(std::move(root))
{
    probeCapabilities();
}

// Jobs given to the worker hold this object. The base class destructor would be too late, as the
// members of this class are gone when it runs.
VolumeCameraDevice::~VolumeCameraDevice() { stopWorker(); }

bool VolumeCameraDevice::isMediaFileName(const QString &name) { return nameKind(QFile::encodeName(name).constData()) == NameKind::Media; }

bool VolumeCameraDevice::isSidecarFileName(const QString &name) { return nameKind(QFile::encodeName(name).constData()) == NameKind::Sidecar; }

bool VolumeCameraDevice::hasDCIM(const QString &root)
{
    struct stat status {};
    // lstat() does not follow links, so a DCIM that is a link does not count, in line with
    // O_NOFOLLOW in scanDCIM().
    return ::lstat(QFile::encodeName(root + QStringLiteral("/DCIM")).constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

QList<CameraItemInfo> VolumeCameraDevice::scanDCIM(const QString &root, Error *error)
{
    QList<CameraItemInfo> files;
    const QString dcim = root + QStringLiteral("/DCIM");
    const int fd = ::open(QFile::encodeName(dcim).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Only DCIM itself failing to open is an error; an empty list without one means that no media
    // was found.
    if (fd < 0) {
        Error::set(error, fileError(dcim, errno));
        return files;
    }
    // Hands the descriptor over; scanFolder() closes it on every path.
    scanFolder(fd, dcim, 0, files);
    return files;
}

void VolumeCameraDevice::probeCapabilities()
{
    QStringList capabilities;
    // Removing a file needs write permission on its folder, not on the file. Only DCIM is tested,
    // for all folders below it; a card mounted read-only fails here too.
    if (::access(QFile::encodeName(m_root + QStringLiteral("/DCIM")).constData(), W_OK) == 0)
        capabilities << CanDeleteOneFile;
    // Set at once, so deleting does not wait for the disk service; ejecting is added later if the
    // service knows the device.
    setCapabilities(capabilities);
    // Whether udisks2 can eject it: asked on the worker (a D-Bus round trip).
    const QString device = MountedVolumes::deviceOfRoot(m_root);
    if (device.isEmpty())
        return;
    // The job gets copies of the device and the capabilities and reads no members on the worker.
    runOnWorker([this, device, capabilities] {
        QDBusInterface manager(QStringLiteral("org.freedesktop.UDisks2"), QStringLiteral("/org/freedesktop/UDisks2/Manager"),
                               QStringLiteral("org.freedesktop.UDisks2.Manager"), QDBusConnection::systemBus());
        if (!manager.isValid())
            return;
        manager.setTimeout(3000);
        const QDBusReply<QList<QDBusObjectPath>> reply =
            manager.call(QStringLiteral("ResolveDevice"), QVariantMap{{QStringLiteral("path"), device}}, QVariantMap());
        if (!reply.isValid() || reply.value().isEmpty())
            return;
        const QString block = reply.value().first().path();
        // Members are changed on the object's own thread. With this object as context, Qt drops
        // the queued call if the object is gone by then.
        QMetaObject::invokeMethod(
            this,
            [this, block, capabilities] {
                // Stored before the capability is announced, so that whoever reacts to it by
                // calling eject() finds the path.
                m_blockDevice = block;
                setCapabilities(capabilities + QStringList{CanEjectOrDisconnect});
            },
            Qt::QueuedConnection);
    });
}

QList<CameraItemInfo> VolumeCameraDevice::listFiles(Error *error) { return scanDCIM(m_root, error); }

// The closing slash matters: without it a sibling such as "DCIM2/x.jpg" would pass as well.
bool VolumeCameraDevice::isBelowRoot(const QString &path) const { return path.startsWith(m_root + QStringLiteral("/DCIM/")); }

QImage VolumeCameraDevice::readThumbnail(const CameraItemInfo &file, Error *error)
{
    // A THM sidecar is the camera's own thumbnail; otherwise the photo scaled while decoding.
    QString path = file.devicePath;
    for (const CameraItemInfo &sidecar : file.sidecars)
        if (lowerExtension(sidecar.name) == QLatin1String("thm"))
            path = sidecar.devicePath;
    if (!isBelowRoot(path))
        return {};
    QImageReader reader(path);
    // Turns the picture as its stored orientation asks.
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // Only ever shrinks: 6000 × 4000 becomes 320 × 213, while a picture of 300 × 200 keeps its
    // size. If the format cannot tell its size beforehand, the picture is decoded in full.
    if (size.isValid() && std::max(size.width(), size.height()) > 320)
        reader.setScaledSize(size.scaled(320, 320, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull())
        Error::set(error, Error(ErrorDomain, DeviceError, reader.errorString()));
    return image;
}

// Writes from the current position of fd and leaves it open for the caller. After a failure or a
// cancel, part of the file may already have been written. Progress receives the bytes copied so
// far, not the step.
bool VolumeCameraDevice::readFile(const CameraItemInfo &file, int fd, const Progress &progress, const std::atomic_bool &cancelled, Error *error)
{
    if (!isBelowRoot(file.devicePath)) {
        Error::set(error, fileError(file.devicePath, ENOENT));
        return false;
    }
    const int source = ::open(QFile::encodeName(file.devicePath).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (source < 0) {
        Error::set(error, fileError(file.devicePath, errno));
        return false;
    }
    ::posix_fadvise(source, 0, 0, POSIX_FADV_SEQUENTIAL);
    qint64 total = 0;
    bool ok = true;
    // The kernel copies by itself where it can (the same kind of file system on both sides), a
    // slice at a time so that Stop and the progress are heard; else through a buffer.
    bool inKernel = true;
    while (inKernel) {
        if (cancelled.load()) {
            Error::set(error, cancelledError());
            ::close(source);
            return false;
        }
        // The null offsets make the kernel use and advance both descriptors' own positions, so
        // each slice continues the last. A file of 20 MiB may go as 8, 8 and 4 MiB, then 0 for the
        // end.
        const ssize_t copied = ::copy_file_range(source, nullptr, fd, nullptr, size_t(KernelCopySlice), 0);
        if (copied == 0)
            break;
        if (copied < 0) {
            if (errno == EINTR)
                continue;
            // The buffer takes over only while nothing has been copied, so it starts at the
            // beginning of the file; the same codes later on are reported as errors.
            if (total == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF || errno == EPERM)) {
                inKernel = false; // not here: the buffer
                break;
            }
            // Kept at once, because building the message may change errno.
            const int code = errno;
            // A full disk, a used-up quota or a size limit concerns the destination, so the
            // message speaks of saving, not reading.
            if (code == ENOSPC || code == EDQUOT || code == EFBIG)
                Error::set(error, Error(ErrorDomain, DeviceError, QStringLiteral("“%1” could not be saved: %2").arg(file.name, zm_systemReason(code))));
            else
                Error::set(error, fileError(file.devicePath, code));
            ::close(source);
            return false;
        }
        total += copied;
        if (progress)
            progress(total);
    }
    // Still true means that the loop above reached the end of the file; the fallback cleared it.
    if (inKernel) {
        ::close(source);
        return true;
    }
    QByteArray buffer(CopyBufferSize, Qt::Uninitialized);
    while (ok) {
        if (cancelled.load()) {
            Error::set(error, cancelledError());
            ok = false;
            break;
        }
        const ssize_t got = ::read(source, buffer.data(), buffer.size());
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            Error::set(error, fileError(file.devicePath, errno));
            ok = false;
            break;
        }
        // write() may take less than it is given: of 1048576 bytes it may accept 1000000, and the
        // next turn writes the remaining 48576.
        for (ssize_t written = 0; written < got;) {
            const ssize_t put = ::write(fd, buffer.constData() + written, got - written);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0) {
                // A write of 0 bytes sets no errno, so it is reported as a full disk instead of
                // being tried forever.
                const int code = put < 0 ? errno : ENOSPC;
                Error::set(error, Error(ErrorDomain, DeviceError, QStringLiteral("“%1” could not be saved: %2").arg(file.name, zm_systemReason(code))));
                // The break leaves only the inner loop; the cleared flag ends the outer one and
                // holds back the progress report.
                ok = false;
                break;
            }
            written += put;
        }
        total += got;
        if (ok && progress)
            progress(total);
    }
    ::close(source);
    return ok;
}

// Removes this one file; its sidecars stay on the card. A path outside DCIM fails before unlink()
// is tried.
bool VolumeCameraDevice::deleteFile(const CameraItemInfo &file, Error *error)
{
    if (!isBelowRoot(file.devicePath) || ::unlink(QFile::encodeName(file.devicePath).constData()) != 0) {
        Error::set(error, Error(ErrorDomain, DeleteFailed, QStringLiteral("“%1” could not be deleted from the card.").arg(file.name)));
        return false;
    }
    return true;
}

// Unmounts first and ejects second, since a drive in use cannot be ejected. Each of the two calls
// blocks the calling thread for up to 30 seconds.
bool VolumeCameraDevice::eject(Error *error)
{
    const auto fail = [&](const QString &why) {
        Error::set(error, Error(ErrorDomain, DeviceError, QStringLiteral("The card “%1” could not be ejected.").arg(name()), why));
        return false;
    };
    // Empty until the worker's lookup has answered, and for good if it found nothing.
    if (m_blockDevice.isEmpty())
        return fail(QStringLiteral("The system's disk service does not know it."));
    const QString service = QStringLiteral("org.freedesktop.UDisks2");
    QDBusInterface filesystem(service, m_blockDevice, QStringLiteral("org.freedesktop.UDisks2.Filesystem"), QDBusConnection::systemBus());
    filesystem.setTimeout(30000);
    const QDBusMessage unmounted = filesystem.call(QStringLiteral("Unmount"), QVariantMap());
    if (unmounted.type() == QDBusMessage::ErrorMessage)
        return fail(unmounted.errorMessage());
    QDBusInterface properties(service, m_blockDevice, QStringLiteral("org.freedesktop.DBus.Properties"), QDBusConnection::systemBus());
    // Get returns the value wrapped in a variant, from which the drive's object path is taken
    // below.
    const QDBusReply<QDBusVariant> drive =
        properties.call(QStringLiteral("Get"), QStringLiteral("org.freedesktop.UDisks2.Block"), QStringLiteral("Drive"));
    const QString drivePath = drive.isValid() ? qvariant_cast<QDBusObjectPath>(drive.value().variant()).path() : QString();
    // udisks2 gives "/" for a block device that belongs to no drive, such as a loop device.
    if (drivePath.isEmpty() || drivePath == QLatin1String("/"))
        return true; // unmounted; nothing to eject
    QDBusInterface driveInterface(service, drivePath, QStringLiteral("org.freedesktop.UDisks2.Drive"), QDBusConnection::systemBus());
    driveInterface.setTimeout(30000);
    const QDBusMessage ejected = driveInterface.call(QStringLiteral("Eject"), QVariantMap());
    // The volume is already unmounted at this point, even though failure is reported.
    if (ejected.type() == QDBusMessage::ErrorMessage)
        return fail(ejected.errorMessage());
    return true;
}
