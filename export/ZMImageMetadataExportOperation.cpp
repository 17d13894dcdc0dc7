#include "export/ZMImageMetadataExportOperation.h"

#include "export/ZMInPlaceWrite.h"

#include "imaging/ZMExifToolPool.h"
#include "imaging/ZMImageFiles.h"
#include "model/Camera.h"
#include "model/Image.h"
#include "model/ZMStoredPath.h"
#include "platform/FileName.h"
#include "platform/RegularFile.h"
#include "platform/SystemError.h"
#include "platform/UserDefaults.h"
#include "util/Formatter.h"
#include "util/VKBlockPerform.h"
#include "util/VKPathAdditions.h"
#include "util/VKTemporary.h"
#include "util/ZMToolRunner.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

std::atomic<int> g_writeTimeoutMs{30 * 60 * 1000};

QString message(const char *english, const QString &argument)
{
    return zm_localizedString(english).replace(QLatin1String("%@"), argument);
}

bool exists(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// 0 when `path` allows `mode`, else the system's error number.
int accessError(const QString &path, int mode)
{
    return ::access(QFile::encodeName(path).constData(), mode) == 0 ? 0 : (errno ? errno : EACCES);
}

bool isSidecarPath(const QString &path)
{
    return QFileInfo(path).suffix().compare(QLatin1String("xmp"), Qt::CaseInsensitive) == 0;
}

// ExifTool reads the file named after "-tagsfromfile" as a name pattern when the name holds one of
// its %-codes ("%d", "%f", "%e", "%-2f", ...), and no escape turns that off: "trip%e.jpg" would
// give the tags of "tripxmp.jpg". Such a photo is handed over through a link of a plain name in
// the private working folder; `*link` is that link, to be removed after the run.
QString plainTagSource(const QString &photo, QString *link)
{
    static const QRegularExpression code(QStringLiteral("%[-+]?\\d*[.:]?\\d*[lu]?[dDfFeEtgso]"));
    link->clear();
    if (!code.match(photo).hasMatch())
        return photo;
    static std::atomic<quint64> counter{0};
    const QString suffix = QFileInfo(photo).suffix();
    const QString extension = suffix.contains(QLatin1Char('%')) ? QString() : QLatin1Char('.') + suffix;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString candidate = exifToolWorkingFolder() + QStringLiteral("/source-%1").arg(++counter) + extension;
        if (QFile::link(photo, candidate)) {
            *link = candidate;
            return candidate;
        }
    }
    return {};
}

// The outcome of one ExifTool command. Run with "-q -q", ExifTool prints no warnings: whatever it
// prints on standard error is an error, also with status 0 ("Error opening JSON file" comes with
// status 0, and so do messages that do not start with "Error:").
struct Run
{
    int status = -1;
    QString errorText;
    bool ok() const { return status == 0 && errorText.isEmpty(); }
};

// Why ExifTool could not be asked, in sentences: what went wrong, then what to do about it
// ("Could not find helper tool: exiftool. Install exiftool (…)"), each ending with a full stop.
QStringList toolErrorSentences(const Error &error)
{
    QStringList sentences{error.message().isEmpty() ? error.description() : error.message(), error.recoverySuggestion()};
    sentences.removeAll(QString());
    for (QString &sentence : sentences)
        if (!sentence.endsWith(QLatin1Char('.')))
            sentence += QLatin1Char('.');
    return sentences;
}

Run runExifTool(const QStringList &arguments, bool write, int timeoutMs)
{
    QByteArray output, errorOutput;
    Error error;
    Run run;
    run.status = ZMExifToolPool::shared().run(arguments, &output, &errorOutput, &error, timeoutMs, !write);
    run.errorText = QString::fromUtf8(errorOutput).trimmed();
    if (run.status < 0 && error.domain() == ZMToolRunnerErrorDomain && error.code() == ZMToolRunnerToolNotFound)
        // Without ExifTool nothing was tried: said as when it is found missing before a write.
        run.errorText = (toolErrorSentences(error) << zm_localizedString("The file was skipped") + QLatin1Char('.')).join(QLatin1Char(' '));
    else if (run.status < 0)
        run.errorText = error.message().isEmpty() ? error.description() : error.message();
    else if (run.status != 0 && run.errorText.isEmpty())
        run.errorText = QStringLiteral("exiftool exited with status %1").arg(run.status);
    return run;
}

// ExifTool refuses to write a file while "<target>_exiftool_tmp" exists. One that a write of ours
// left has gone with its record (ZMInPlaceWrite::recoverInterruptedWrite); whatever is there now
// (a file of the user's, a second link, a link, a folder) is not ours and is named as what blocks it.
bool temporaryOutOfTheWay(const QString &target, QString *problem)
{
    const QString temporary = target + QStringLiteral("_exiftool_tmp");
    struct stat st;
    if (::lstat(QFile::encodeName(temporary).constData(), &st) != 0) {
        if (errno == ENOENT)
            return true;
        *problem = QStringLiteral("Cannot look at %1: %2").arg(temporary, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    *problem = QStringLiteral("%1 is in the way of ExifTool's temporary file: it was not left by a write of this "
                              "program, so it was kept").arg(temporary);
    return false;
}

// ExifTool says only "Error writing output file" when the disk is full: the free space beside the
// file it writes, less than the photo needs for its new version, says why. The folder named is
// `folder`, else the file's own (an in-place write's file is in a record that goes right after).
QString withFullDisk(const QString &errorText, const QString &target, const QString &folder = {})
{
    struct statvfs disk;
    struct stat st;
    if (::statvfs(QFile::encodeName(QFileInfo(target).path()).constData(), &disk) != 0 || ::stat(QFile::encodeName(target).constData(), &st) != 0)
        return errorText;
    const qint64 available = qint64(disk.f_bavail) * qint64(disk.f_frsize);
    if (available >= qint64(st.st_size) + 65536)
        return errorText;
    return errorText + QStringLiteral(" (the disk holding %1 is full: %2 bytes are free, and its new version needs about %3)")
                           .arg(folder.isEmpty() ? QFileInfo(target).path() : folder, QString::number(available),
                                QString::number(qint64(st.st_size)));
}

// A write into `target`. A run that does not finish (killed on time-out, by a signal such as
// SIGXFSZ, or dead) leaves the original untouched in replace mode, and the half-written
// "<target>_exiftool_tmp" is removed. An in-place run is never killed by us; when it does not
// finish, the original kept by `inPlace` is put back first, and the temporary file goes only once
// the photo is whole again.
Run runWrite(const QStringList &arguments, const QString &target, ZMInPlaceWrite *inPlace)
{
    const QString temporary = target + QStringLiteral("_exiftool_tmp");
    const bool temporaryExisted = exists(temporary);
    Run run = runExifTool(arguments, true, inPlace ? -1 : g_writeTimeoutMs.load());
    if (run.status >= 0)
        return run;
    QString problem;
    if (inPlace && !inPlace->restore(&problem)) {
        run.errorText += QStringLiteral(" (") + problem + QLatin1Char(')');
        return run;
    }
    if (!temporaryExisted && exists(temporary) && !QFile::remove(temporary))
        qWarning().noquote() << "Failed to remove" << temporary;
    return run;
}

// File attributes kept across a write: mode, owner, group, access and modification times.
struct FileAttributes
{
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    timespec accessed{};
    timespec modified{};
    bool keepModified = true;
};

std::optional<FileAttributes> readAttributes(const QString &path, QString *errorText)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        *errorText = QString::fromLocal8Bit(std::strerror(errno));
        return std::nullopt;
    }
    FileAttributes attributes;
    attributes.mode = st.st_mode & 07777;
    attributes.owner = st.st_uid;
    attributes.group = st.st_gid;
    attributes.accessed = st.st_atim;
    attributes.modified = st.st_mtim;
    return attributes;
}

bool restoreAttributes(const QString &path, const FileAttributes &attributes, QString *errorText)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        *errorText = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    bool ok = true;
    struct stat st;
    // The owner first: changing it may clear set-id bits, which the mode then restores.
    if (::fstat(fd, &st) == 0 && (st.st_uid != attributes.owner || st.st_gid != attributes.group)
        && ::fchown(fd, attributes.owner, attributes.group) != 0) {
        ok = false;
        *errorText = QString::fromLocal8Bit(std::strerror(errno));
    }
    if (::fchmod(fd, attributes.mode) != 0) {
        ok = false;
        *errorText = QString::fromLocal8Bit(std::strerror(errno));
    }
    timespec times[2] = {attributes.accessed, attributes.modified};
    if (!attributes.keepModified)
        times[1].tv_nsec = UTIME_OMIT;
    if (::futimens(fd, times) != 0) {
        ok = false;
        *errorText = QString::fromLocal8Bit(std::strerror(errno));
    }
    ::close(fd);
    return ok;
}

// Resources ExifTool reads from real files: copied out of the program once per run.
QString copiedResource(const QString &resource, const QString &fileName)
{
    QFile source(resource);
    if (!source.open(QIODevice::ReadOnly))
        return {};
    const QString target = exifToolWorkingFolder() + QLatin1Char('/') + fileName;
    QFile file(target);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(source.readAll()) < 0 || !file.flush())
        return {};
    return target;
}

struct Resources
{
    QString configFile;
    QString exif2xmp;
    QString iptc2xmp;
    QString emptySidecar;
};

const Resources &resources()
{
    static Resources r;
    static std::once_flag once;
    std::call_once(once, [] {
        UserDefaults *defaults = UserDefaults::standard();
        QString config = defaults ? defaults->stringForKey(QStringLiteral("eeExifToolConfigFile")) : QString();
        config = ZMStoredPath::filePath(config);
        r.configFile = !config.isEmpty() && QFileInfo(config).isFile() ? QFileInfo(config).absoluteFilePath()
                                                                         : QLatin1String("");
        r.exif2xmp = copiedResource(QStringLiteral(":/exiftool/arg_files/exif2xmp.args"), QStringLiteral("exif2xmp.args"));
        r.iptc2xmp = copiedResource(QStringLiteral(":/exiftool/arg_files/iptc2xmp.args"), QStringLiteral("iptc2xmp.args"));
        r.emptySidecar = copiedResource(QStringLiteral(":/empty.xmp"), QStringLiteral("empty.xmp"));
    });
    return r;
}

} // namespace

ZMImageMetadataExportOperation::ZMImageMetadataExportOperation(Image *image, const ZMMetadataExportSettings &settings,
                                                               ZMImageExportDelegate *delegate)
    : ZMImageExportOperation(image, delegate), m_settings(settings)
{
    if (UserDefaults *defaults = UserDefaults::standard())
        m_restoreFileAttributes = defaults->boolForKey(QStringLiteral("eeRestoreFileAttributes"));
}

void ZMImageMetadataExportOperation::setWriteTimeout(int milliseconds)
{
    g_writeTimeoutMs = milliseconds;
}

QString ZMImageMetadataExportOperation::exifToolConfigFile()
{
    return resources().configFile;
}

QString ZMImageMetadataExportOperation::argumentFilePath(const QString &name)
{
    if (name == QLatin1String("exif2xmp.args"))
        return resources().exif2xmp;
    if (name == QLatin1String("iptc2xmp.args"))
        return resources().iptc2xmp;
    return {};
}

QString ZMImageMetadataExportOperation::emptySidecarPath()
{
    return resources().emptySidecar;
}

QStringList ZMImageMetadataExportOperation::baseTargetPaths()
{
    QMutexLocker lock(&m_pathsLock);
    if (m_baseTargetPaths)
        return *m_baseTargetPaths;
    QStringList candidates;
    if (!m_settings.path.isEmpty()) {
        candidates.append(m_settings.path);
    } else {
        QString master, alternate, preview;
        VKPerformOnMainQueueSync([&] {
            master = ZMStoredPath::masterFilePath(image());
            alternate = ZMStoredPath::alternateMasterFilePath(image());
            preview = image()->previewImagePath();
        });
        const int handling = m_settings.imageHandling;
        QStringList chosen;
        if (handling == 0 || handling == 1 || handling == 4)
            chosen.append(master);
        if (handling == 0 || handling == 2 || handling == 4)
            chosen.append(alternate);
        if (handling == 3 || handling == 4)
            chosen.append(preview);
        for (const QString &path : std::as_const(chosen))
            if (!path.isEmpty() && !candidates.contains(path))
                candidates.append(path);
    }
    m_baseTargetPaths = candidates;
    return candidates;
}

QString ZMImageMetadataExportOperation::xmpSidecarPathFor(const QString &path)
{
    const QFileInfo info(path);
    const QString base = info.path() + QLatin1Char('/') + info.completeBaseName();
    for (const char *extension : {".xmp", ".XMP"}) {
        const QString candidate = base + QLatin1String(extension);
        if (!QFileInfo::exists(candidate))
            continue;
        // The name as stored on disk (a case-insensitive file system may answer either spelling),
        // compared as text: the photo's name is no pattern.
        const QString stored = vk_storedEntryName(info.path(), info.completeBaseName() + QLatin1String(extension));
        return stored.isEmpty() ? candidate : info.path() + QLatin1Char('/') + stored;
    }
    return base + QStringLiteral(".xmp");
}

QStringList ZMImageMetadataExportOperation::dateHandlingArguments(int dateHandling, const QString &target, bool *inPlace)
{
    // A file with several hard links keeps its identity only when rewritten in place.
    struct stat st;
    const bool linked = ::stat(QFile::encodeName(target).constData(), &st) == 0 && st.st_nlink > 1;
    bool rewritesInPlace = false;
    QStringList arguments;
    switch (dateHandling) {
    case 0:
    case 3:
        arguments << QStringLiteral("-overwrite_original");
        break;
    case 1:
    case 2:
        rewritesInPlace = linked;
        arguments << (linked ? QStringLiteral("-overwrite_original_in_place") : QStringLiteral("-overwrite_original"));
        if (dateHandling == 2)
            arguments << QStringLiteral("-P");
        break;
    default:
        break;
    }
    if (inPlace)
        *inPlace = rewritesInPlace;
    return arguments;
}

QVariantMap ZMImageMetadataExportOperation::attributesForImage(QString *name, bool sidecar)
{
    ZMMetadataImageValues values;
    ZMMetadataTagOptions options;
    VKPerformOnMainQueueSync([&] {
        Image *photo = image();
        values.latitude = photo->value(QStringLiteral("latitude"));
        values.longitude = photo->value(QStringLiteral("longitude"));
        values.altitude = photo->value(QStringLiteral("altitude"));
        values.heading = photo->value(QStringLiteral("heading"));
        values.viewingDirection = photo->viewingDirection();
        values.speed = photo->value(QStringLiteral("speed"));
        values.waterDepth = photo->value(QStringLiteral("waterDepth"));
        values.ambientTemperature = photo->value(QStringLiteral("ambientTemperature"));
        values.ambientHumidity = photo->value(QStringLiteral("ambientHumidity"));
        values.ambientPressure = photo->value(QStringLiteral("ambientPressure"));
        values.timestamp = photo->value(QStringLiteral("timestamp")).toDateTime();
        values.name = photo->name();
        values.label = photo->label();
        values.longLabel = photo->longLabel();
        values.country = photo->country();
        values.countryCode = photo->countryCode();
        values.province = photo->province();
        values.city = photo->city();
        values.location = photo->location();
        values.artist = photo->artist();
        values.copyright = photo->copyright();
        values.keywords = photo->keywordStrings();
        options.timeZone = m_settings.timeZone;
        if (!options.timeZone.isValid() && photo->managedObjectContext()) {
            if (Camera *camera = Camera::cameraInContext(photo->managedObjectContext()))
                options.timeZone = camera->cameraTimeZone();
        }
    });
    options.propertyKeys = m_settings.propertyKeys;
    options.writeToPreferredGroup = m_settings.writeToPreferredGroup;
    options.writeDigitalCreationDate = m_settings.writeDigitalCreationDate;
    options.writeDatesToIPTC = m_settings.writeDatesToIPTC;
    options.writeLocationCreated = m_settings.writeLocationCreated;
    options.writeGPSTagsToXMP = ZMMetadataTagMap::writeGPSTagsToXMP();
    options.sidecar = sidecar;
    options.artistName = m_artistName;
    options.defaultAttributeValues = ZMMetadataTagMap::defaultAttributeValues();
    options.additionalAttributeValues = ZMMetadataTagMap::additionalAttributeValues();
    options.preservedAttributeKeys = ZMMetadataTagMap::preservedAttributeKeys();
    if (name)
        *name = values.name;
    return ZMMetadataTagMap::tagDictionary(values, options);
}

void ZMImageMetadataExportOperation::main()
{
    if (isCancelled())
        return;
    QString name, masterName;
    VKPerformOnMainQueueSync([&] {
        name = image()->name();
        masterName = QFileInfo(ZMStoredPath::masterFilePath(image())).fileName();
    });

    QStringList targets;
    for (const QString &path : baseTargetPaths()) {
        const std::optional<QString> target = checkFileType(path, name, masterName);
        if (target && !targets.contains(*target))
            targets.append(*target);
    }
    if (targets.isEmpty()) {
        cancel();
        return;
    }

    // One tag file for the photo's own files and one for its sidecars, both made before anything is
    // written.
    QString jsonFiles[2];
    const auto removeTagFiles = [&] {
        for (const QString &json : jsonFiles)
            if (!json.isEmpty())
                QFile::remove(json);
    };
    for (const QString &target : std::as_const(targets)) {
        QString &json = jsonFiles[isSidecarPath(target)];
        if (json.isEmpty() && (json = temporaryJSONFile(isSidecarPath(target))).isEmpty()) {
            removeTagFiles();
            cancel();
            return;
        }
    }

    bool allWritten = true;
    for (const QString &target : std::as_const(targets)) {
        if (isCancelled()) {
            allWritten = false;
            break;
        }
        const bool sidecar = isSidecarPath(target);
        const QString &json = jsonFiles[sidecar];
        int handling = sidecar ? 0 : m_settings.dateHandling;
        std::optional<FileAttributes> kept;
        QString errorText;
        if (m_restoreFileAttributes && handling != 0) {
            kept = readAttributes(target, &errorText);
            if (kept) {
                kept->keepModified = handling != 1;
                handling = 0;
            } else if (exists(target)) {
                qWarning().noquote() << QStringLiteral("Failed to read attributes for file: %1. Error %2").arg(target, errorText);
                if (handling == 3)
                    handling = 2;
            }
        } else if (handling == 3) {
            kept = readAttributes(target, &errorText);
            if (kept) {
                handling = 0;
            } else {
                qWarning().noquote() << QStringLiteral("Failed to read attributes for photo: %1. Error %2").arg(target, errorText);
                handling = 2;
            }
        }
        if (!applyJSONFile(json, target, name, handling))
            allWritten = false;
        if (kept && !restoreAttributes(target, *kept, &errorText))
            qWarning().noquote() << QStringLiteral("Failed to restore attributes for file: %1. Error %2").arg(target, errorText);
    }
    removeTagFiles();

    if (!allWritten) {
        cancel();
        return;
    }
    if (delegate())
        delegate()->imageOperationDidComplete(this, {});
}

std::optional<QString> ZMImageMetadataExportOperation::checkFileType(const QString &path, const QString &name,
                                                                     const QString &masterName)
{
    const int policy = vk_isVideoFile(path)  ? m_settings.videoSidecarHandling
                       : vk_isJPEGFile(path) ? m_settings.jpegSidecarHandling
                                             : m_settings.rawSidecarHandling;
    QString sidecar = policy != 2 ? xmpSidecarPathFor(path) : QString();

    const QString resolved = vk_stringByResolvingSymlinksAndAliases(path);
    // A name that is not valid UTF-8 cannot be written back from its text: that would write into
    // another file (its twin spelt with U+FFFD) or none.
    for (const QString &candidate : {path, resolved}) {
        if (const QString refusal = FileName::unnamableAlong(candidate); !refusal.isEmpty()) {
            registerError(message("Failed to read photo %@", name), refusal);
            return std::nullopt;
        }
    }
    if (resolved.isEmpty()) {
        // The photo's file or a folder on its way is gone, or may not be looked at: say which.
        const int code = zm_readErrorNumber(path);
        registerError(message("Failed to read photo %@", name),
                      code == ENOENT || code == ENOTDIR
                          ? message("The file %@ no longer exists", path)
                          : message("The file %@ cannot be read: ", path) + zm_systemReason(code));
        return std::nullopt;
    }
    const QString skipped = zm_localizedString("The file was skipped");
    // A Lightroom preview pyramid is no photo even where its content reads as JPEG.
    if (QFileInfo(resolved).suffix().toLower() == QLatin1String("lrprev")) {
        registerError(message("Cannot tag Lightroom preview pyramid file for %@", name), skipped);
        return std::nullopt;
    }
    if (!vk_isPhotoFile(resolved)) {
        registerError(message("Photo %@ is of an unsupported file type", name), skipped);
        return std::nullopt;
    }

    bool writable = true;
    if (sidecar.isEmpty() || (policy == 0 && !exists(sidecar))) {
        Error toolError;
        const QSet<QString> &extensions = vk_exifToolWritableFileExtensions(&toolError);
        if (toolError) {
            // Without an answer from ExifTool the file's type is not the reason: the photo is named,
            // and why ExifTool did not answer.
            const QStringList reason = toolErrorSentences(toolError) << skipped + QLatin1Char('.');
            registerError(message("Failed to tag photo %@", name), reason.join(QLatin1Char(' ')));
            return std::nullopt;
        }
        writable = extensions.contains(QFileInfo(resolved).suffix().toLower());
    }

    if (!sidecar.isEmpty()) {
        const QString resolvedSidecar = vk_stringByResolvingSymlinksAndAliases(sidecar);
        if (!resolvedSidecar.isEmpty()) {
            sidecar = resolvedSidecar;
        } else {
            const QFileInfo info(sidecar);
            const QString folder = vk_stringByResolvingSymlinksAndAliases(info.path());
            if (!folder.isEmpty() && folder != info.path())
                sidecar = folder + QLatin1Char('/') + info.fileName();
        }
    }
    if (!writable) {
        registerError(message("Image %@ is of an unsupported file type", name), skipped);
        return std::nullopt;
    }

    QString target = resolved;
    if (!m_settings.destination.isEmpty()) {
        QString copy, copySidecar;
        if (!copyIntoDestination(resolved, sidecar, masterName, name, &copy, &copySidecar))
            return std::nullopt;
        target = copy;
        sidecar = copySidecar;
    }

    if (!sidecar.isEmpty() && !exists(sidecar)) {
        if (policy == 1) {
            if (!createSidecar(target, sidecar, name))
                return std::nullopt;
        } else {
            sidecar.clear();
        }
    }
    if (!sidecar.isEmpty())
        target = sidecar;

    // Each refusal with the system's reason ("Read-only file system", "Permission denied").
    if (const int code = accessError(target, R_OK)) {
        registerError(message("Failed to read photo %@", name), message("Cannot read from %@", target) + QStringLiteral(": ") + zm_systemReason(code));
        return std::nullopt;
    }
    if (const int code = accessError(target, W_OK)) {
        registerError(message("Failed to write photo %@", name), message("Cannot write to %@", target) + QStringLiteral(": ") + zm_systemReason(code));
        return std::nullopt;
    }
    const QString folder = QFileInfo(target).path();
    if (const int code = accessError(folder, W_OK)) {
        registerError(message("Failed to write photo %@", name), message("Cannot write to %@", folder) + QStringLiteral(": ") + zm_systemReason(code));
        return std::nullopt;
    }
    return target;
}

bool ZMImageMetadataExportOperation::copyIntoDestination(const QString &file, const QString &sidecar,
                                                         const QString &masterName, const QString &name,
                                                         QString *copy, QString *copySidecar)
{
    bool ok = true;
    VKPerformOnMainQueueSync([&] {
        const QFileInfo info(file);
        const bool preferMaster = UserDefaults::standard()
                                  && UserDefaults::standard()->boolForKey(QStringLiteral("eeCopyPrefersMasterName"));
        const QString base = preferMaster && !masterName.isEmpty() ? QFileInfo(masterName).completeBaseName()
                                                                   : info.completeBaseName();
        const QString extension = info.suffix();
        const QDir destination(m_settings.destination);
        auto candidate = [&](const QString &stem, const QString &suffix) {
            return destination.absoluteFilePath(suffix.isEmpty() ? stem : stem + QLatin1Char('.') + suffix);
        };
        QString stem = base;
        for (qint64 counter = 1; exists(candidate(stem, extension)) || exists(candidate(stem, QStringLiteral("xmp")));
             ++counter)
            stem = QStringLiteral("%1_%2").arg(base, QString::number(counter));
        *copy = candidate(stem, extension);
        *copySidecar = candidate(stem, QStringLiteral("xmp"));
        // A copy ExifTool could not be given by name would stay behind untagged: none is made.
        for (const QString &path : {*copy, sidecar.isEmpty() ? QString() : *copySidecar}) {
            if (const QString why = path.isEmpty() ? QString() : ZMExifToolPool::whyCannotBeGiven(path); !why.isEmpty()) {
                registerError(message("Failed to tag photo %@", name), why);
                ok = false;
                return;
            }
        }

        // A failed copy leaves nothing behind and the file is skipped: writing into the original
        // instead, or into half a copy, is what the user did not ask for.
        auto copyFile = [&](const QString &from, const QString &to) {
            QFile source(from);
            // Only a regular file is copied: reading a named pipe waits for a writer.
            const QString notRegular = RegularFile::whyNotRegular(from);
            if (notRegular.isEmpty() && source.copy(to))
                return true;
            const QString reason = notRegular.isEmpty() ? source.errorString() : notRegular;
            qWarning().noquote() << reason;
            QFile::remove(to);
            registerError(message("Failed to write photo %@", name), message("Cannot write to %@", to) + QStringLiteral(" (") + reason + QLatin1Char(')'));
            return false;
        };
        if (!copyFile(file, *copy)) {
            ok = false;
            return;
        }
        if (!sidecar.isEmpty() && exists(sidecar) && !copyFile(sidecar, *copySidecar)) {
            QFile::remove(*copy);
            ok = false;
        }
    });
    return ok;
}

bool ZMImageMetadataExportOperation::createSidecar(const QString &photo, const QString &sidecar, const QString &name)
{
    QString link;
    const QString source = plainTagSource(photo, &link);
    if (source.isEmpty()) {
        registerError(message("Failed to create sidecar for photo %@", name),
                      message("Cannot write to %@", exifToolWorkingFolder()));
        return false;
    }
    QStringList arguments = {QStringLiteral("-config"), exifToolConfigFile(), QStringLiteral("-m"), QStringLiteral("-q"),
                             QStringLiteral("-q"), QStringLiteral("-a"), QStringLiteral("-tagsfromfile"), source};
    if (UserDefaults::standard() && UserDefaults::standard()->boolForKey(QStringLiteral("eeCopyEXIFandIPTCtoSidecar"))) {
        arguments << QStringLiteral("-all");
        for (const char *file : {"exif2xmp.args", "iptc2xmp.args"}) {
            const QString path = argumentFilePath(QLatin1String(file));
            if (!path.isEmpty())
                arguments << QStringLiteral("-@") << path;
        }
        arguments << QStringLiteral("-lens<lensmodel") << QStringLiteral("-lens<nikon:lens");
    } else {
        arguments << QStringLiteral("-all:all");
    }
    for (const char *tag : {"ExifImageWidth", "ExifImageHeight", "BitsPerSample", "ColorSpace", "ComponentsConfiguration",
                            "CompressedBitsPerPixel", "Compression", "CreatorTool", "ResolutionUnit", "SamplesPerPixel",
                            "Software", "XResolution", "YCbCrPositioning", "YCbCrSubSampling", "YResolution"})
        arguments << QStringLiteral("-XMP:%1=").arg(QLatin1String(tag));
    arguments << sidecar;

    const Run run = runExifTool(arguments, true, -1);
    if (!link.isEmpty())
        QFile::remove(link);
    if (run.ok())
        return true;
    if (run.status < 0 && exists(sidecar))
        QFile::remove(sidecar); // half a new file from a killed run
    if (run.errorText.startsWith(QLatin1String("Error: Nothing to write"))) {
        const QString empty = emptySidecarPath();
        if (!empty.isEmpty() && QFile::copy(empty, sidecar)) {
            QFile::setPermissions(sidecar, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
            return true;
        }
    }
    registerError(message("Failed to create sidecar for photo %@", name), run.errorText);
    return false;
}

QString ZMImageMetadataExportOperation::temporaryJSONFile(bool sidecar)
{
    // Named by a counter, never after the photo: the name goes to ExifTool, and this one reaches it
    // as it stands.
    static std::atomic<quint64> counter{0};
    QString name;
    const QVariantMap tags = attributesForImage(&name, sidecar);
    const QString folder = exifToolWorkingFolder();
    QFile file;
    for (int attempt = 0; attempt < 100 && !file.isOpen(); ++attempt) {
        file.setFileName(folder + QStringLiteral("/tags-%1.json").arg(++counter));
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) && file.error() != QFileDevice::OpenError)
            break;
    }
    if (!file.isOpen()) {
        registerError(message("Failed to tag photo %@", name), file.errorString());
        return {};
    }
    const QByteArray bytes = QJsonDocument(QJsonArray{QJsonObject::fromVariantMap(tags)}).toJson(QJsonDocument::Compact);
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        registerError(message("Failed to tag photo %@", name), file.errorString());
        file.close();
        file.remove();
        return {};
    }
    file.close();
    return QFileInfo(file.fileName()).absoluteFilePath();
}

bool ZMImageMetadataExportOperation::applyJSONFile(const QString &json, const QString &target, const QString &name,
                                                   int dateHandling)
{
    const auto fail = [&](const QString &detail) {
        registerError(message("Failed to tag photo %@", name), detail);
        return false;
    };
    // A named pipe or a device in the photo's place goes to no ExifTool: it would wait on it.
    if (const QString why = RegularFile::whyNotRegular(target); !why.isEmpty())
        return fail(why);
    QString problem;
    if (!ZMInPlaceWrite::recoverInterruptedWrite(target, &problem) || !temporaryOutOfTheWay(target, &problem))
        return fail(problem);
    bool inPlace = false;
    QStringList dateArguments = dateHandlingArguments(dateHandling, target, &inPlace);
    // In place, a copy of the original; else the record of the temporary file ExifTool makes, without
    // which the write goes on (a killed run's temporary file then blocks the photo until removed).
    std::unique_ptr<ZMInPlaceWrite> kept = ZMInPlaceWrite::begin(target, &problem, inPlace);
    if (!kept && inPlace)
        return fail(problem);
    if (!kept)
        qWarning().noquote() << problem;
    // In place, ExifTool reads the copy of the original and writes the new version as a file of its
    // own ("-o"), which then goes into the photo's own file: no fallback of ExifTool's decides what
    // becomes of the photo, and ExifTool never writes over a file that is there (the copy stays as
    // it is, and its write need not reach the disk before ours).
    const QString written = inPlace ? kept->newVersionPath() : target;
    QStringList files = {written};
    if (inPlace) {
        // With "-o" an overwrite option would remove the file read: the copy of the original.
        dateArguments.removeAll(QStringLiteral("-overwrite_original_in_place"));
        dateArguments.removeAll(QStringLiteral("-overwrite_original"));
        files = {QStringLiteral("-o"), written, kept->originalPath()};
    }

    const QString config = exifToolConfigFile();
    const QStringList options = {QStringLiteral("-config"), config, QStringLiteral("-m"), QStringLiteral("-a"),
                                 QStringLiteral("-f"), QStringLiteral("-q"), QStringLiteral("-q")};
    const QStringList tags = {QStringLiteral("-charset"), QStringLiteral("IPTC=UTF8"), QStringLiteral("-j=%1").arg(json)};
    const QStringList command = options + dateArguments + tags + files;

    Run run = runWrite(command, written, kept.get());
    const Run first = run;
    if (!run.ok() && run.status >= 0) {
        // Rebuild the EXIF block from the file's own values, written the way the tag run writes
        // (without an overwrite option ExifTool would leave "<file>_original" behind).
        QStringList repair = {QStringLiteral("-config"), config, QStringLiteral("-P"), QStringLiteral("-m"),
                              QStringLiteral("-q"), QStringLiteral("-q"), QStringLiteral("-a"), QStringLiteral("-U"),
                              QStringLiteral("-exif:all="), QStringLiteral("-tagsfromfile"), QStringLiteral("@"),
                              QStringLiteral("-all:all"), QStringLiteral("-unsafe"), QStringLiteral("-codedcharacterset=utf8")};
        repair << dateArguments << files;
        // In place, the repair makes the new version again from the copy: what the failed run left goes.
        if (inPlace && !QFile::remove(written) && exists(written))
            qWarning().noquote() << "Failed to remove" << written;
        run = runWrite(repair, written, kept.get());
        // The tags then go into what the repair wrote: in place, into that new version of ours.
        const QStringList intoRepaired
            = inPlace ? options + QStringList{QStringLiteral("-overwrite_original")} + dateArguments + tags + QStringList{written} : command;
        if (run.ok())
            run = runWrite(intoRepaired, written, kept.get());
    }
    bool settled = false;
    if (run.ok() && kept && !(inPlace ? kept->writeBack(dateHandling == 2, &problem) : kept->finish(&problem))) {
        settled = true;
        run.status = -1;
        run.errorText = problem;
    }
    if (run.ok())
        return true;
    // The first run's answer says what is wrong with the photo; the repair's only that it did not help.
    QString detail = settled || first.ok() ? run.errorText : first.errorText;
    if (detail.contains(QLatin1String("Error writing output file")))
        detail = withFullDisk(detail, inPlace ? kept->originalPath() : written, inPlace ? ZMInPlaceWrite::recordsFolder() : QString());
    // ExifTool names the copies it read and wrote; the user knows the photo.
    if (inPlace) {
        detail.replace(written, target);
        detail.replace(kept->originalPath(), target);
    }
    if (kept && !kept->restore(&problem)) {
        qWarning().noquote() << problem;
        detail += QStringLiteral(" (") + problem + QLatin1Char(')');
    }
    return fail(detail);
}
