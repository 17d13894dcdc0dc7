// Reading a photo's metadata: ExifTool's JSON for the XMP sidecar and the file, merged; the image
// fallback when ExifTool fails on the file.
#include "imaging/ZMImageUtilities.h"

#include "imaging/ZMExifReader.h"
#include "imaging/ZMExifToolPool.h"
#include "imaging/ZMTaskWrapper.h"
#include "platform/RegularFile.h"
#include "platform/UserDefaults.h"
#include "util/VKPathAdditions.h"
#include "util/ZMToolRunner.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeDatabase>

#include <atomic>
#include <mutex>

namespace {

// Shared by the pooled runs and the one-off process for XMP text. It is read when a run starts, so
// a change affects later runs and not one already under way; atomic because any thread may set or
// read it.
std::atomic<int> g_timeoutMs{60000};

// The per-process configuration choices, decided at the first read.
struct Configuration
{
    std::optional<QString> userConfigFile; // set: always passed (may be "")
    QString lenientConfigFile;             // for RW2 files; "" when unavailable
};

// Several threads may arrive here at once: call_once lets one of them fill the structure while the
// others wait, and afterwards it is only read. A change to the user default therefore has no
// effect until the process restarts.
const Configuration &configuration()
{
    static Configuration config;
    static std::once_flag once;
    std::call_once(once, [] {
        UserDefaults *defaults = UserDefaults::standard();
        // Asking for a valid value separates a default that was never set from one set to empty
        // text. The empty one still counts as the user's choice, while a path that names no file
        // leaves the choice unset, so the selection by file type applies.
        if (defaults && defaults->value(QStringLiteral("iiExifToolConfigFile")).isValid()) {
            QString value = defaults->stringForKey(QStringLiteral("iiExifToolConfigFile"));
            // With the home folder /home/u, "~/x.cfg" becomes "/home/u/x.cfg": only the "~" is
            // dropped and the slash after it stays.
            if (value.startsWith(QLatin1Char('~')))
                value = QDir::homePath() + value.mid(1);
            if (value.isEmpty())
                config.userConfigFile = QString(QLatin1String(""));
            else if (QFileInfo(value).isFile())
                config.userConfigFile = value;
        }
        // ExifTool reads its configuration from a real file: copy the resource out once.
        QFile resource(QStringLiteral(":/ExifToolImportLenient"));
        if (resource.open(QIODevice::ReadOnly)) {
            const QString target = exifToolWorkingFolder() + QStringLiteral("/ExifToolImportLenient.config");
            QFile file(target);
            // The target is recorded only once the whole copy has succeeded. The flush brings out
            // write errors that buffering would otherwise hide, so a copy that failed on a full
            // disk is not handed to ExifTool.
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(resource.readAll()) >= 0 && file.flush())
                config.lenientConfigFile = target;
        }
        if (config.lenientConfigFile.isNull())
            config.lenientConfigFile = QLatin1String("");
    });
    return config;
}

// The argument order is options first, then tags. Later code depends on some options: -j gives the
// JSON that firstDictionary parses, -G puts the group into each key ("XMP:GPSLatitude"), and -n
// gives plain numbers instead of formatted text. The lists are built once and returned by
// reference, so callers must copy before adding to them.
const QStringList &tagRequests(bool sidecar)
{
    static const QStringList head = {
        "-S", "-n", "-m", "-q", "-q", "-j", "-a", "-G",
        "-MIMEType", "-Warning",
        "-MWG:DateTimeOriginal", "-MWG:CreateDate", "-MWG:ModifyDate", "-EXIF:TimeZoneOffset", "-EXIF:DateTimeOriginal",
        "-EXIF:CreateDate", "-EXIF:ModifyDate", "-XMP:DateTimeOriginal", "-XMP:DateCreated", "-XMP:CreateDate",
        "-XMP:ModifyDate", "-APP1:DateTimeOriginal", "-Composite:GPSDateTime",
        "-EXIF:GPSMapDatum", "-EXIF:GPSLatitude", "-EXIF:GPSLatitudeRef", "-EXIF:GPSLongitude", "-EXIF:GPSLongitudeRef",
        "-XMP:GPSMapDatum", "-XMP:GPSLatitude", "-XMP:GPSLongitude",
    };
    // These two hemisphere letters are what normaliseSidecar consumes; they are requested for
    // sidecars alone because only a sidecar's dictionary goes through that step.
    static const QStringList sidecarOnly = {"-XMP:GPSLatitudeRef", "-XMP:GPSLongitudeRef"};
    static const QStringList tail = {
        "-Composite:GPSAltitude", "-EXIF:GPSAltitude", "-XMP:GPSAltitude",
        "-EXIF:GPSSpeed", "-EXIF:GPSSpeedRef", "-XMP:GPSSpeed", "-XMP:GPSSpeedRef", "-EXIF:GPSTrack", "-EXIF:GPSTrackRef",
        "-XMP:GPSTrack", "-XMP:GPSTrackRef", "-EXIF:GPSImgDirection", "-EXIF:GPSImgDirectionRef", "-XMP:GPSImgDirection",
        "-XMP:GPSImgDirectionRef",
        "-XMP:Headline", "-IPTC:Headline", "-XMP:Title", "-IPTC:ObjectName", "-QuickTime:DisplayName", "-MWG:Description",
        "-XMP:Description", "-EXIF:ImageDescription", "-XMP:ImageDescription", "-IPTC:Caption-Abstract",
        "-QuickTime:Description",
        "-XMP:Country", "-IPTC:Country-PrimaryLocationName", "-XMP:LocationCreatedCountryName", "-XMP:CountryCode",
        "-IPTC:Country-PrimaryLocationCode", "-XMP:LocationCreatedCountryCode", "-IPTC:Province-State", "-XMP:State",
        "-XMP:LocationCreatedProvinceState", "-IPTC:City", "-XMP:City", "-XMP:LocationCreatedCity", "-IPTC:Sub-location",
        "-XMP:Location", "-XMP:LocationCreatedSublocation",
        "-MWG:Keywords", "-IPTC:Keywords", "-XMP:Subject", "-XMP:Keywords",
        "-MWG:Creator", "-EXIF:Artist", "-IPTC:By-line", "-XMP:Creator", "-XMP:Artist", "-MWG:Copyright", "-EXIF:Copyright",
        "-IPTC:CopyrightNotice", "-XMP:Copyright", "-XMP:Rights",
        "-EXIF:Make", "-MakerNotes:TimeZone", "-MakerNotes:DaylightSavings", "-QuickTime:TimeZone",
        "-EXIF:WaterDepth", "-XMP:WaterDepth", "-EXIF:AmbientTemperature", "-XMP:AmbientTemperature", "-EXIF:Humidity",
        "-XMP:Humidity", "-EXIF:Pressure", "-XMP:Pressure",
        "-File:MIMEType", "-QuickTime:CreateDate", "-QuickTime:CreationDate", "-QuickTime:GPSCoordinates",
        "-Composite:GPSAltitude", "-Composite:GPSAltitudeRef", "-Composite:GPSLatitude", "-Composite:GPSLongitude",
        "-Composite:GPSPosition",
        // The time of day kept apart from a day-only date; the original or creation dates that
        // videos and some raw formats keep in their own group.
        "-IPTC:TimeCreated", "-QuickTime:DateTimeOriginal", "-QuickTime:ContentCreateDate", "-RIFF:DateTimeOriginal",
        "-RIFF:DateCreated", "-H264:DateTimeOriginal", "-Matroska:DateTimeOriginal", "-Matroska:CreateDate",
        "-DV:DateTimeOriginal", "-MakerNotes:DateTimeOriginal", "-SigmaRaw:DateTimeOriginal",
    };
    static const QStringList forFiles = head + tail;
    static const QStringList forSidecars = head + sidecarOnly + tail;
    return sidecar ? forSidecars : forFiles;
}

// When resolving gives nothing the path itself is returned, so callers always have something to
// test for existence or to name in an error.
QString resolved(const QString &path)
{
    const QString r = vk_stringByResolvingSymlinksAndAliases(path);
    return r.isEmpty() ? path : r;
}

// The outcome of one ExifTool command. The initial status is not 0, so a run that was never filled
// in counts as failed.
struct ToolRun
{
    int status = -1;
    QByteArray output;
    QByteArray errorOutput;
    // Exit status 0 alone is not enough: a run that printed nothing, or whose error text begins
    // with "Error:", has failed too. Other error text, such as a warning, does not fail the run.
    bool failed() const { return status != 0 || output.isEmpty() || errorOutput.startsWith("Error:"); }
    void log(const char *prefix = "") const
    {
        qWarning().noquote() << QStringLiteral("%1exiftool error code: %2").arg(QLatin1String(prefix)).arg(status);
        qWarning().noquote() << QStringLiteral("%1exiftool sdt out: %2").arg(QLatin1String(prefix), QString::fromUtf8(output));
        qWarning().noquote() << QStringLiteral("%1exiftool err out: %2").arg(QLatin1String(prefix), QString::fromUtf8(errorOutput));
    }
};

ToolRun runExifToolFor(const QString &path)
{
    ToolRun run;
    Error error;
    run.status = ZMExifToolPool::shared().run(ZMImageUtilities::vk_imagePropertiesExifToolArguments(path), &run.output,
                                              &run.errorOutput, &error, g_timeoutMs.load());
    // When the pool could not complete the command there may be no error text from ExifTool. The
    // pool's own message takes its place so that log() shows a cause; the status stays -1, so
    // failed() still holds.
    if (run.status == -1 && run.errorOutput.isEmpty() && !error.isNull())
        run.errorOutput = error.message().toUtf8();
    return run;
}

// The first tag dictionary of ExifTool's JSON output; `ok` false when it does not decode.
QVariantMap firstDictionary(const QByteArray &json, bool *ok, const char *logFormat = "Failed to decode JSON. Error: %1")
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    *ok = parseError.error == QJsonParseError::NoError && document.isArray();
    if (!*ok) {
        qWarning().noquote() << QString::fromLatin1(logFormat).arg(parseError.errorString());
        return {};
    }
    const QJsonArray array = document.array();
    // Each run names one path, so only the first element matters. An empty array gives an empty
    // dictionary with `ok` true: it decoded, and is not treated as a JSON failure.
    return array.isEmpty() ? QVariantMap() : array.first().toObject().toVariantMap();
}

// Folds the hemisphere letter into the sign, since the property dictionary counts north and east
// as positive. Latitude 33.9 with reference "S" becomes -33.9 and the reference is removed; "N"
// and "E" need no change and stay in the dictionary.
void normaliseSidecar(QVariantMap &sidecar)
{
    const auto negate = [&sidecar](const char *refKey, const char *ref, const char *valueKey) {
        if (sidecar.value(QLatin1String(refKey)).toString() != QLatin1String(ref))
            return;
        sidecar.remove(QLatin1String(refKey));
        const QVariant value = sidecar.value(QLatin1String(valueKey));
        const QVariant n = ZMImageUtilities::numberValue(value);
        // Only positive numbers are negated, so a value that is already -33.9 does not flip back
        // to north. Text that is no number arrives as NaN, fails the comparison and is left alone.
        if (n.canConvert<double>() && value.isValid() && n.toDouble() > 0)
            sidecar.insert(QLatin1String(valueKey), -n.toDouble());
    };
    negate("XMP:GPSLatitudeRef", "S", "XMP:GPSLatitude");
    negate("XMP:GPSLongitudeRef", "W", "XMP:GPSLongitude");
}

// Whether the file's bytes look like a picture or a video, whatever its name says (a text file
// named .jpg does not).
bool contentIsPhotoOrVideo(const QString &path)
{
    if (QImageReader(path).canRead())
        return true;
    // MatchContent keeps the file name out of the decision. This second test covers videos and
    // those picture formats for which Qt has no reader installed.
    const QString name = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchContent).name();
    return name.startsWith(QLatin1String("image/")) || name.startsWith(QLatin1String("video/"));
}

// Finds out by opening the file instead of looking at permission bits; the QFile closes it again
// when it goes out of scope.
bool isReadable(const QString &path)
{
    QFile file;
    return RegularFile::open(file, path);
}

// What the image framework says of a file that ExifTool could not read.
QVariantMap fallbackProperties(const QString &path)
{
    QVariantMap result;
    QImageReader reader(path);
    // A file the image reader refuses gives an empty dictionary, without even the creation date
    // set further down.
    if (!reader.canRead())
        return result;
    const std::optional<ZMExifData> exif = ZMExifReader::readFile(path);
    if (exif) {
        // A position needs both coordinates; one alone is dropped. EXIF stores magnitudes with a
        // separate letter, so 33.9 with "S" becomes -33.9, and a missing letter leaves the value
        // positive.
        if (exif->gpsLatitude && exif->gpsLongitude) {
            double latitude = *exif->gpsLatitude, longitude = *exif->gpsLongitude;
            if (exif->gpsLatitudeRef.trimmed().toUpper() == QLatin1String("S"))
                latitude = -latitude;
            if (exif->gpsLongitudeRef.trimmed().toUpper() == QLatin1String("W"))
                longitude = -longitude;
            result.insert(QStringLiteral("latitude"), latitude);
            result.insert(QStringLiteral("longitude"), longitude);
        }
        // The reference is 0 above sea level and 1 below it, so 12 with reference 1 becomes -12. A
        // missing reference counts as above.
        if (exif->gpsAltitude)
            result.insert(QStringLiteral("altitude"),
                          exif->gpsAltitudeRef.value_or(0) != 0 ? -*exif->gpsAltitude : *exif->gpsAltitude);
        // The second text is used only when the first is null, that is, absent. A first text that
        // is present but empty is stored and hides the second; with both absent no key is written,
        // which leaves the photo's attribute unchanged.
        const auto setText = [&result](const char *key, const QString &first, const QString &second = QString()) {
            if (!first.isNull())
                result.insert(QLatin1String(key), first);
            else if (!second.isNull())
                result.insert(QLatin1String(key), second);
        };
        setText("label", exif->iptcHeadline, exif->iptcObjectName);
        setText("longLabel", exif->imageDescription, exif->iptcCaption);
        setText("location", exif->iptcSubLocation);
        setText("city", exif->iptcCity);
        setText("country", exif->iptcCountry);
        setText("province", exif->iptcProvinceState);
        if (!exif->iptcKeywords.isEmpty())
            result.insert(QStringLiteral("keywordStrings"), exif->iptcKeywords);
        setText("artist", exif->artist);
        setText("copyright", exif->copyright, exif->iptcCopyright);
        // The order of preference is the time of capture, then of digitising, then the general
        // date. The text goes in as the camera wrote it, without a time zone being assumed.
        if (!exif->dateTimeOriginal.isEmpty())
            result.insert(QStringLiteral("dateTimeString"), exif->dateTimeOriginal);
        else if (!exif->dateTimeDigitized.isEmpty())
            result.insert(QStringLiteral("dateTimeString"), exif->dateTimeDigitized);
        else if (!exif->dateTime.isNull())
            result.insert(QStringLiteral("dateTimeString"), exif->dateTime);
    }
    // The creation date serves only when no EXIF date field is present at all; one that is present
    // but empty still suppresses it. It goes under "dateTime" and not "dateTimeString" because it
    // is a known instant that can be converted to UTC. File systems that record no creation time
    // give an invalid value, and then no date is set.
    if (!exif || (exif->dateTimeOriginal.isNull() && exif->dateTimeDigitized.isNull() && exif->dateTime.isNull())) {
        const QDateTime created = QFileInfo(path).birthTime();
        if (created.isValid())
            result.insert(QStringLiteral("dateTime"), created.toUTC());
    }
    return result;
}

} // namespace

void ZMImageUtilities::setExifToolTimeout(int milliseconds)
{
    g_timeoutMs = milliseconds;
}

int ZMImageUtilities::exifToolTimeout()
{
    return g_timeoutMs.load();
}

QStringList ZMImageUtilities::vk_imagePropertiesExifToolArguments(const QString &path)
{
    if (path.isEmpty())
        return {};
    const Configuration &config = configuration();
    // Lower-cased so that "P1.RW2" and "a.XMP" are recognised as well. "-" for standard input has
    // no suffix and so gets the ordinary tag list and configuration.
    const QString suffix = QFileInfo(path).suffix().toLower();
    QString configFile;
    // The user's configuration file comes before the choice by file type, so when one is set RW2
    // files use it too and not the lenient copy.
    if (config.userConfigFile)
        configFile = *config.userConfigFile;
    else if (suffix == QLatin1String("rw2"))
        configFile = config.lenientConfigFile;
    else
        configFile = QLatin1String("");
    // ExifTool accepts -config only as the first option on its command line, so nothing may be put
    // in front of this pair.
    QStringList arguments = {QStringLiteral("-config"), configFile};
    arguments += tagRequests(suffix == QLatin1String("xmp"));
    arguments << zm_safePathArgument(path);
    return arguments;
}

// Checks that the path is a regular file, reads the sidecar, then the file itself. If ExifTool
// reads the file, both dictionaries go through the merge; if not, the image reader's values are
// used with the sidecar's laid over them. A failing sidecar never ends the read; only a file that
// is not regular or cannot be opened gives nullopt.
std::optional<QVariantMap> ZMImageUtilities::propertiesWithPath(const QString &path, QVariantMap *cameraSetupInfo,
                                                                QVariantMap *error, ZMImageReadReport *report)
{
    // Gives the code below a report to write to even when the caller passed none. The caller's
    // report is reset as well, so flags from an earlier read do not linger.
    ZMImageReadReport ignored;
    if (!report)
        report = &ignored;
    *report = ZMImageReadReport();
    const QString filePath = resolved(path);

    // A named pipe or a device with a photo's name goes neither to ExifTool nor to the image
    // reader: either would wait on it for good.
    if (const QString why = RegularFile::whyNotRegular(filePath); !why.isEmpty()) {
        if (error)
            *error = QVariantMap{{QStringLiteral("error"), 3},
                                 {QStringLiteral("path"), filePath},
                                 {QStringLiteral("name"), QFileInfo(filePath).fileName()},
                                 {QStringLiteral("reason"), why}};
        return std::nullopt;
    }

    // The XMP sidecar beside the file ("photo.xmp"; "photo.XMP" on file systems that tell them apart).
    std::optional<QVariantMap> sidecar;
    // Built from the path as given, not the resolved one: for a link /a/p.jpg to /b/q.jpg the
    // sidecar sought is /a/p.xmp, beside the link.
    const QFileInfo pathInfo(path);
    // completeBaseName drops only the last extension, so "trip.1.jpg" looks for "trip.1.xmp".
    const QString base = pathInfo.path() + QLatin1Char('/') + pathInfo.completeBaseName();
    QString sidecarPath;
    for (const QString &extension : {QStringLiteral(".xmp"), QStringLiteral(".XMP")}) {
        const QString candidate = resolved(base + extension);
        // A folder that happens to be called "photo.xmp" is passed over. The first match ends the
        // search, so the lower-case name wins when both exist.
        if (QFileInfo::exists(candidate) && QFileInfo(candidate).isFile()) {
            sidecarPath = candidate;
            break;
        }
    }
    if (!sidecarPath.isEmpty()) {
        const ToolRun run = runExifToolFor(sidecarPath);
        if (run.failed()) {
            // The read carries on without the sidecar, and the flag warns the caller that its
            // values are missing and must not be taken as cleared.
            report->incomplete = true;
            if (isReadable(sidecarPath))
                run.log();
            else
                qWarning().noquote() << QStringLiteral("XMP sidecar exists but is not readable: %1").arg(sidecarPath);
        } else {
            bool ok = false;
            QVariantMap dictionary = firstDictionary(run.output, &ok);
            if (ok) {
                // This has to come before the merge, where the coordinates are expected to carry
                // their sign already.
                normaliseSidecar(dictionary);
                sidecar = dictionary;
            } else {
                report->incomplete = true;
            }
        }
    }

    const ToolRun run = runExifToolFor(filePath);
    if (!run.failed()) {
        bool ok = false;
        const QVariantMap dictionary = firstDictionary(run.output, &ok);
        // The dictionary is empty in this case, but the merge below still runs, so the sidecar's
        // values are not lost.
        if (!ok)
            report->incomplete = true;
        // ExifTool reads text and documents too: a text file named .jpg is no photo.
        const QString mimeType = dictionary.value(QStringLiteral("File:MIMEType")).toString();
        // All the tests must agree before the file is marked: a missing MIME type proves nothing,
        // and a type ExifTool names differently is checked against the content. That check opens
        // the file, so it comes last. The properties are returned either way and the caller
        // decides what to do with the mark.
        if (!mimeType.isEmpty() && !mimeType.startsWith(QLatin1String("image/"))
            && !mimeType.startsWith(QLatin1String("video/")) && !contentIsPhotoOrVideo(filePath))
            report->notPhotoOrVideo = true;
        return imagePropertiesForFile(filePath, dictionary, sidecar, cameraSetupInfo);
    }

    run.log();
    // ExifTool's failure does not say whether the file or its format was the trouble. A file that
    // cannot be opened ends here, with code 1 if it exists and 2 if it does not; one that opens
    // goes on to the image reader.
    if (!isReadable(filePath)) {
        if (error) {
            *error = QVariantMap{{QStringLiteral("error"), QFileInfo::exists(filePath) ? 1 : 2},
                                 {QStringLiteral("path"), filePath},
                                 {QStringLiteral("name"), QFileInfo(filePath).fileName()}};
        }
        return std::nullopt;
    }
    // Neither ExifTool nor the image reader takes it.
    report->notPhotoOrVideo = !contentIsPhotoOrVideo(filePath);
    qWarning().noquote() << QStringLiteral("WARNING - Falling back to Apple API: %1").arg(filePath);
    report->incomplete = true;
    QVariantMap result = fallbackProperties(filePath);
    if (sidecar) {
        // The sidecar is merged by itself, in the place of the image dictionary, and its values
        // then replace the fallback's: with city "Rome" from the file and "Roma" from the sidecar,
        // "Roma" stays. On this path the camera set-up info can come only from the sidecar, as the
        // fallback does not fill it.
        const QVariantMap sidecarValues = imagePropertiesForFile(filePath, *sidecar, std::nullopt, cameraSetupInfo);
        for (auto it = sidecarValues.cbegin(); it != sidecarValues.cend(); ++it)
            result.insert(it.key(), it.value());
    }
    return result;
}

std::optional<QVariantMap> ZMImageUtilities::propertiesForPath(const QString &path, const QString &xmpString,
                                                               QVariantMap *cameraSetupInfo)
{
    if (xmpString.isEmpty())
        return std::nullopt;
    // Runs a process of its own outside the pool, with the XMP text on its standard input, which
    // the path argument "-" tells ExifTool to read.
    ZMTaskWrapper task(exifToolPath(), vk_imagePropertiesExifToolArguments(QStringLiteral("-")), xmpString,
                       exifToolWorkingFolder());
    task.setTimeout(g_timeoutMs.load());
    Error error;
    // False here means that the task itself failed; a process that ran and reported trouble shows
    // up in the return code tested next.
    if (!task.runTask(&error)) {
        qWarning().noquote() << "Failed to process Lightroom xmp" << error.description();
        return std::nullopt;
    }
    if (task.returnCode() != 0) {
        qWarning().noquote() << QStringLiteral("Lightroom exiftool error code: %1").arg(task.returnCode());
        qWarning().noquote() << QStringLiteral("Lightroom exiftool sdt out: %1").arg(task.outputString());
        qWarning().noquote() << QStringLiteral("Lightroom exiftool err out: %1").arg(task.errorString());
        return std::nullopt;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(task.outputString().toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isArray()) {
        qWarning().noquote() << QStringLiteral("Failed to decode Lightroom xmp JSON. Error: %1").arg(parseError.errorString());
        return std::nullopt;
    }
    const QJsonArray array = document.array();
    // Stricter than firstDictionary: an empty array is a failure here, so the caller gets nullopt
    // and not an empty dictionary.
    if (array.isEmpty() || !array.first().isObject()) {
        qWarning().noquote() << QStringLiteral("Unexpected content in Lightroom xmp: %1").arg(task.outputString());
        return std::nullopt;
    }
    // The XMP tags take the place of the image dictionary and no sidecar is given, so a sidecar
    // lying beside the photo plays no part in the result.
    return imagePropertiesForFile(path, array.first().toObject().toVariantMap(), std::nullopt, cameraSetupInfo);
}
