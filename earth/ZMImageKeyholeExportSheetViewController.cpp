/*
 * Drives a KML export as a graph of queued operations working on a temporary copy of a template
 * folder. processExport resets the run's state, fills the template root and prepares the photos in
 * slices on the main thread, giving each an entry plus export, measuring and optional upload
 * steps. queueExport then adds the track, KML, destination and wrap-up steps and queues
 * everything. Dependencies, not list positions, fix the order: photo files, sizes and uploads come
 * before tracks, then the KML, then the clean-up. Workers do the file work, while the measuring
 * and track steps hop to the main thread to merge their results.
 */
#include "earth/ZMImageKeyholeExportSheetViewController.h"

#include "earth/ZMGoogleEarth.h"
#include "earth/ZMKMLTrackEntries.h"
#include "export/ZMPhotoTemplateValues.h"
#include "export/ZMTemplateRendering.h"
#include "export/ZMTemplatesPreferencesViewController.h"
#include "imaging/ZMImageFiles.h"
#include "model/Image.h"
#include "model/ZMDocument.h"
#include "platform/Error.h"
#include "platform/MainThread.h"
#include "platform/ParallelChunks.h"
#include "platform/UserDefaults.h"
#include "ui/ZMAppServices.h"
#include "ui/ZMNavigationSheetController.h"
#include "ui/ZMProjectWindow.h"
#include "util/Formatter.h"
#include "util/VKFullName.h"
#include "util/VKStringAdditions.h"
#include "util/VKTemporary.h"
#include "util/ZMDateFormatter.h"
#include "util/ZMFormatterFactory.h"
#include "util/ZMVariantNumber.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTimer>

#include <tuple>

#include <sys/stat.h>

namespace {

// Relative names without a slash: createTemporaryDirectoryWithTemplate creates these folders and
// photoEntry builds its paths from the same constants, so both have to agree.
const QString ImagesFolder = QStringLiteral("images");
const QString ThumbnailsFolder = QStringLiteral("thumbnails");

// Pixel size of a video through ffprobe (rotation applied); invalid when ffprobe is missing or
// cannot read the file.
QSize videoSize(const QString &path)
{
    const QString ffprobe = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
    if (ffprobe.isEmpty())
        return {};
    QProcess process;
    process.start(ffprobe, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                            QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                            QStringLiteral("stream=width,height:stream_tags=rotate:stream_side_data=rotation"),
                            QStringLiteral("-of"), QStringLiteral("json"), QFileInfo(path).absoluteFilePath()});
    // waitForFinished also returns false when the process could not start or is still running
    // after 30 seconds; kill ends it in the latter case and does nothing to a process that has
    // already exited.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        process.kill();
        return {};
    }
    // Missing keys and an empty streams array all fall through to an empty object here, so
    // unusable output ends up as width 0 and is turned away by the size check below.
    const QJsonObject stream = QJsonDocument::fromJson(process.readAllStandardOutput()).object().value(QStringLiteral("streams")).toArray().at(0).toObject();
    const int width = stream.value(QStringLiteral("width")).toInt();
    const int height = stream.value(QStringLiteral("height")).toInt();
    if (width <= 0 || height <= 0)
        return {};
    // The rotate tag is text and is read first; a rotation in the side data is a number and, being
    // read later, wins over the tag.
    int rotation = stream.value(QStringLiteral("tags")).toObject().value(QStringLiteral("rotate")).toString().toInt();
    for (const QJsonValue &side : stream.value(QStringLiteral("side_data_list")).toArray())
        if (side.toObject().contains(QStringLiteral("rotation")))
            rotation = side.toObject().value(QStringLiteral("rotation")).toInt();
    // A quarter turn either way swaps the sides: 1920x1080 with rotation -90 gives 90 % 180 = 90
    // and so 1080x1920, as does 270, while 180 gives 0 and keeps 1920x1080.
    return (qAbs(rotation) % 180 == 90) ? QSize(height, width) : QSize(width, height);
}

} // namespace

ZMImageKeyholeExportSheetViewController::ZMImageKeyholeExportSheetViewController(QWidget *parent)
    : ZMSheetExportViewController(parent)
{
}

// The order of the two steps matters: queued operations still write into these containers, so they
// may be moved away only after the operations have ended.
ZMImageKeyholeExportSheetViewController::~ZMImageKeyholeExportSheetViewController()
{
    // The export operations report to this page as their delegate: let them end while it is whole.
    finishOperationsBeforeDestruction();
    // A project of tens of thousands of photos leaves as many entries, names and identifiers:
    // freed on a worker, not in the window's turn that closes the sheet.
    Parallel::releaseInBackground(std::make_tuple(std::move(m_entries), std::move(m_tracks), std::move(m_root),
                                                  std::move(m_identifiers), std::move(m_imageNames),
                                                  std::move(m_imageNameSketches)));
}

void ZMImageKeyholeExportSheetViewController::viewDidLoad()
{
    ZMSheetExportViewController::viewDidLoad();
    titleField()->setText(zm_localizedString("Exporting project to KML"));
}

// ---- Small helpers ------------------------------------------------------------------------------

QString ZMImageKeyholeExportSheetViewController::kmlFilenameForCaption(const QString &caption)
{
    // Leading dots go first so that the file is not hidden: "..Trip" becomes "Trip.kml". A caption
    // that is empty, or made of dots alone, becomes "doc.kml".
    QString name = caption;
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    if (!name.isEmpty())
        name = vk_fileNameString(name);
    // Tested again because both the stripping and the clean-up by vk_fileNameString can leave
    // nothing.
    if (name.isEmpty())
        name = QStringLiteral("doc");
    return name + QStringLiteral(".kml");
}

QString ZMImageKeyholeExportSheetViewController::randomStringOfLength(int count)
{
    // 26 + 26 + 10 = 62 characters; the bound of 62 below excludes its own value, so the string's
    // closing zero byte is never picked. Changing the alphabet means changing that number too.
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString text;
    text.reserve(count);
    for (int i = 0; i < count; ++i)
        text.append(QLatin1Char(letters[QRandomGenerator::global()->bounded(62)]));
    return text;
}

NumberFormatter ZMImageKeyholeExportSheetViewController::createPosixNumberFormatter()
{
    // Up to six decimals with trailing zeros dropped, so 47.1234567 becomes 47.123457 and 12.50
    // becomes 12.5. processExport uses it for coordinates and altitude, where the sixth decimal of
    // a degree of latitude is about 0.1 metre.
    NumberFormatter formatter = createPosixDoubleNumberFormatter();
    formatter.setFormat(QStringLiteral("0.######"));
    return formatter;
}

NumberFormatter ZMImageKeyholeExportSheetViewController::createPosixLimitedNumberFormatter()
{
    // The same with at most four decimals, used for depth, direction, ambient values and the
    // measured pixel sizes.
    NumberFormatter formatter = createPosixDoubleNumberFormatter();
    formatter.setFormat(QStringLiteral("0.####"));
    return formatter;
}

double ZMImageKeyholeExportSheetViewController::iconHeading(double viewingDirection)
{
    // Turns the direction by half a circle: 90 gives -90 and then 270, while 270 gives 90. For
    // input from 0 up to 360 one correction is enough to keep the result within 0 to 360.
    double heading = viewingDirection - 180.0;
    if (heading < 0)
        heading += 360.0;
    return heading;
}

QString ZMImageKeyholeExportSheetViewController::createTemporaryDirectoryWithTemplate(const QString &templatePath,
                                                                                     bool withThumbnails, Error *error)
{
    // The template is checked before anything is copied. Every failure sets the error and returns
    // an empty string, which is what processExport tests for.
    const QString folder = vk_uniqueTemporaryFile();
    QString message;
    if (!QFileInfo(templatePath).isDir()) {
        Error::set(error, Error(QStringLiteral("Zemlograf-Keyhole"), 1,
                                zm_localizedString("The template folder %@ does not exist.").replace(QLatin1String("%@"), templatePath)));
        return {};
    }
    if (!ZMTemplatesPreferencesViewController::copyFolder(templatePath, folder, &message)) {
        Error::set(error, Error(QStringLiteral("Zemlograf-Keyhole"), 2, message));
        return {};
    }
    // Resource files come out read-only; the working folder is ours to change. It becomes the
    // export, so it gets the modes the user's umask gives new files and folders (a web server must
    // be able to read a published export).
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(QFile::encodeName(folder).constData(), 0777 & ~mask);
    // With a umask of 022 the folder gets 0755 and its files 0644. The mask can be read only by
    // setting it, hence the two umask calls above; QDir::Hidden brings in dot files, which
    // entryList would otherwise leave out.
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        ::chmod(QFile::encodeName(QDir(folder).filePath(name)).constData(), 0666 & ~mask);
    // The images folder is needed in every run, the thumbnails folder only when thumbnails are
    // made. mkpath also succeeds when the template already brought the folder along.
    QStringList subfolders{ImagesFolder};
    if (withThumbnails)
        subfolders.prepend(ThumbnailsFolder);
    for (const QString &sub : std::as_const(subfolders)) {
        if (!QDir(folder).mkpath(sub)) {
            Error::set(error, Error(QStringLiteral("Zemlograf-Keyhole"), 3,
                                    zm_localizedString("Could not create the folder %@.").replace(QLatin1String("%@"), QDir(folder).filePath(sub))));
            return {};
        }
    }
    return folder;
}

bool ZMImageKeyholeExportSheetViewController::renderKML(const QString &folder, const QVariantMap &context,
                                                        const QString &kmlFilename, QString *error)
{
    // Works on its arguments alone, which is why the KML step can call it on a worker with a
    // context copied beforehand.
    const QDir dir(folder);
    if (!zm_renderTemplateFile(dir.filePath(QStringLiteral("doc.mustache")), context, dir.filePath(kmlFilename),
                               &zm_xmlEscape, error))
        return false;
    // The template is removed only after a successful rendering, since the result takes its place
    // in the export. The name test here and below keeps a result written under the same name from
    // being deleted again.
    if (kmlFilename != QLatin1String("doc.mustache"))
        QFile::remove(dir.filePath(QStringLiteral("doc.mustache")));
    if (kmlFilename != QLatin1String("Info.plist"))
        QFile::remove(dir.filePath(QStringLiteral("Info.plist")));
    return true;
}

void ZMImageKeyholeExportSheetViewController::registerErrorWithMessage(const QString &message, const QString &detail)
{
    // Joins the two bases: the export operations report through the delegate interface, and the
    // entry lands in the sheet's own error list. Those calls arrive on the operations' threads.
    ZMSheetExportViewController::registerErrorWithMessage(message, detail);
}

QString ZMImageKeyholeExportSheetViewController::imageIdentifierWithBasename(const QString &)
{
    // The basename plays no part. Eight characters out of 62 give about 2 * 10^14 strings, so the
    // loop rarely repeats, but it is what guarantees that no identifier occurs twice in a run.
    QString identifier;
    do
        identifier = randomStringOfLength(8);
    while (m_identifiers.contains(identifier));
    m_identifiers.insert(identifier);
    return identifier;
}

// A name with every letter and every character outside ASCII made '*': two names that differ
// only in case (case folding maps letters to letters and leaves ASCII digits and punctuation
// alone) have one sketch, and names differing in a digit do not.
static QString nameSketch(const QString &name)
{
    // For example, "IMG_0012" and "img_0012" both become "***_0012", while "IMG_0013" becomes
    // "***_0013" and is never compared with them.
    QString sketch = name;
    for (QChar &c : sketch)
        if (c.unicode() >= 0x80 || c.isLetter())
            c = QLatin1Char('*');
    return sketch;
}

QString ZMImageKeyholeExportSheetViewController::imageNameWithBasename(const QString &basename, const QString &)
{
    QString name = basename;
    // Names are compared without regard to case: the folder may live on a file system that does.
    // Names equal but for case have the same sketch (see nameSketch), so only those are compared.
    if (m_imageNameSketches.size() != m_imageNames.size()) { // names added through imageNames()
        // Names added here go into both containers, so their sizes differ only after an addition
        // from elsewhere; the index is then rebuilt in full.
        m_imageNameSketches.clear();
        for (const QString &used : std::as_const(m_imageNames))
            m_imageNameSketches.insert(nameSketch(used), used);
    }
    // A shared sketch is only a hint: "IMG_1" and "DSC_1" both give "***_1". The comparison
    // without case decides, and the sketch merely keeps the number of comparisons small.
    auto taken = [&](const QString &candidate) {
        const auto [first, last] = m_imageNameSketches.equal_range(nameSketch(candidate));
        for (auto it = first; it != last; ++it)
            if (it.value().compare(candidate, Qt::CaseInsensitive) == 0)
                return true;
        return false;
    };
    // The suffix is always added to the basename and not to the last attempt: with "IMG_1" in use,
    // "img_1" becomes "img_1-0" and the next one "img_1-1". The arg call with two strings replaces
    // both marks at once, so a "%2" inside a basename stays as it is.
    for (qint64 counter = 0; taken(name); ++counter)
        name = QStringLiteral("%1-%2").arg(basename, QString::number(counter));
    if (!m_imageNames.contains(name)) {
        // Both containers are updated together, or the size test above would rebuild the index at
        // the next call.
        m_imageNames.insert(name);
        m_imageNameSketches.insert(nameSketch(name), name);
    }
    return name;
}

std::shared_ptr<Operation> ZMImageKeyholeExportSheetViewController::initialUploadOperationWithDirectory(const QString &,
                                                                                                       std::function<void(bool)>)
{
    // Null means no such step: processExport then starts the upload chain with the first photo's
    // upload, if there is one.
    return nullptr;
}

std::shared_ptr<Operation> ZMImageKeyholeExportSheetViewController::uploadOperationWithPath(
    const QString &, const QString &, std::function<void(bool, const QString &)>)
{
    // Null means the file is not uploaded, and the entry keeps the relative paths that photoEntry
    // gave it.
    return nullptr;
}

std::shared_ptr<Operation> ZMImageKeyholeExportSheetViewController::copyOperationWith(const QString &)
{
    // Null makes queueExport hang the wrap-up directly on the KML step.
    return nullptr;
}

void ZMImageKeyholeExportSheetViewController::openInGoogleEarth(const QString &path)
{
    // Without an identifier the call ends with no alert from here; the error below is for a file
    // that could not be opened.
    if (ZMGoogleEarth::googleEarthBundleIdentifier(true, window()).isEmpty())
        return;
    if (!ZMGoogleEarth::shared()->openFile(path))
        ZMAppServices::presentError(Error(QStringLiteral("Zemlograf-Keyhole"), 0, zm_localizedString("Failed to launch Google Earth")),
                                    window());
}

QVariantMap ZMImageKeyholeExportSheetViewController::templateContext() const
{
    // A copy, so the lists inserted below never end up in m_root. The KML step calls this on the
    // main thread, after sizes, addresses and tracks have been merged, and renders from the result
    // on its worker.
    QVariantMap root = m_root;
    QVariantList entries;
    entries.reserve(m_entries.size());
    for (const QVariantMap &entry : m_entries)
        entries.append(entry);
    // One list under two keys, so a template can loop over either name; the implicitly shared list
    // is not copied for the second.
    root.insert(QStringLiteral("images"), entries);
    root.insert(QStringLiteral("photos"), entries);
    // "tracks" repeats a section for each track, while "tracks?" lets a template write something
    // once around them. Without the track log both keys are absent and such sections stay out.
    if (m_includeTrackLog) {
        root.insert(QStringLiteral("tracks"), m_tracks);
        root.insert(QStringLiteral("tracks?"), true);
    }
    return root;
}

void ZMImageKeyholeExportSheetViewController::applyToEntry(int index, const QVariantMap &values)
{
    // Steps hold an entry's index and not a reference, since the list may move its contents as it
    // grows. An index that no longer fits is ignored.
    if (index < 0 || index >= m_entries.size())
        return;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        m_entries[index].insert(it.key(), it.value());
}

// ---- The context of one photo ------------------------------------------------------------------

QVariantMap ZMImageKeyholeExportSheetViewController::photoEntry(Image *image, QString *scaledPath, QString *thumbnailPath,
                                                                bool *isImage)
{
    // Needs m_values, which processExport sets up before the first photo. Besides the entry it
    // hands back the two relative paths and the media kind that the photo's operations are built
    // from.
    QVariantMap entry;
    m_values->addPhotoValues(image, &entry);
    // A photo without a finite direction gets no iconHeading key at all, instead of a misleading
    // 0.
    if (const std::optional<double> direction = zm_finiteNumber(image->viewingDirection()))
        ZMPhotoTemplateValues::addMeasured(QStringLiteral("iconHeading"), iconHeading(*direction), nullptr, m_values->direction, &entry);

    // completeBaseName cuts only the last extension: "trip.day1.jpg" gives "trip.day1".
    const QFileInfo file(image->imagePath());
    const QString identifier = imageIdentifierWithBasename(file.completeBaseName());
    // One name serves both the main file and the thumbnail; they cannot collide because they go to
    // different folders.
    const QString name = imageNameWithBasename(file.completeBaseName(), identifier);
    entry.insert(QStringLiteral("identifier"), identifier);
    const qint64 mediaType = image->mediaType().toLongLong();
    QString scaledName;
    bool entryIsImage = false, entryIsVideo = false;
    *isImage = mediaType == ZMMediaTypeImage;
    if (mediaType == ZMMediaTypeImage) {
        scaledName = name + QStringLiteral(".jpg");
        entryIsImage = true;
    } else if (mediaType == ZMMediaTypeMovie) {
        // A still is a JPEG whatever the video's format was, so the name gets .jpg. A copied video
        // keeps its own extension, and a file without one gets no trailing dot.
        if (m_useStills) {
            scaledName = name + QStringLiteral(".jpg");
        } else {
            const QString extension = file.suffix();
            scaledName = extension.isEmpty() ? name : name + QLatin1Char('.') + extension;
            entryIsVideo = true;
        }
    } else {
        // Another kind of item: its own file is copied under its own extension.
        const QString extension = file.suffix();
        scaledName = extension.isEmpty() ? name : name + QLatin1Char('.') + extension;
    }
    // With stills on, the template is to treat every entry as a picture. The isImage output keeps
    // the real media kind, because the export operation still has to tell scaling a photo from
    // taking a still out of a video.
    if (m_useStills) {
        entryIsImage = true;
        entryIsVideo = false;
    }
    entry.insert(QStringLiteral("isImage"), entryIsImage);
    entry.insert(QStringLiteral("isVideo"), entryIsVideo);
    *scaledPath = ImagesFolder + QLatin1Char('/') + scaledName;
    const QString prefix = pathPrefix();
    // The Href value holds the plain path and the Src value the escaped one: "images/My trip.jpg"
    // against "images/My%20trip.jpg".
    entry.insert(QStringLiteral("scaledImageHref"), prefix + *scaledPath);
    entry.insert(QStringLiteral("scaledImageSrc"), prefix + vk_stringByEscapingURLPath(*scaledPath));
    if (m_useThumbnails) {
        *thumbnailPath = ThumbnailsFolder + QLatin1Char('/') + name + QStringLiteral(".jpg");
        entry.insert(QStringLiteral("thumbnailImageHref"), prefix + *thumbnailPath);
        entry.insert(QStringLiteral("thumbnailImageSrc"), prefix + vk_stringByEscapingURLPath(*thumbnailPath));
    } else {
        // An empty path is the sign for no thumbnail, both in the export operation and where
        // processExport creates the uploads.
        thumbnailPath->clear();
    }
    return entry;
}

// ---- The run ------------------------------------------------------------------------------------

void ZMImageKeyholeExportSheetViewController::processExport()
{
    ZMSheetExportViewController::processExport();
    // The page can run more than once. Later steps address entries by index, so the list has to
    // start empty, and names or identifiers left from an earlier run would cause needless
    // suffixes.
    m_identifiers.clear();
    m_imageNames.clear();
    m_imageNameSketches.clear();
    m_entries.clear();
    m_tracks.clear();
    m_root.clear();
    m_kmlWritten = false;

    const QList<Image *> photos = imagesToExport();
    qsizetype count = photos.size();
    VKTimeZone zone;
    // Without a project document or its window the time zone stays at its default.
    auto *document = qobject_cast<ZMDocument *>(masterDocument());
    if (ZMProjectWindow *windowController = ZMProjectWindow::of(document))
        zone = windowController->displayTimeZone();
    ManagedObjectContext *context = managedObjectContext();
    if (!context && !photos.isEmpty())
        context = photos.first()->managedObjectContext(); // a worker run without a sheet

    progressBar()->setRange(0, 0);
    progressBar()->setValue(0);
    progressBar()->setRange(0, 1); // determinate; the maximum grows below

    Error error;
    m_workingFolder = createTemporaryDirectoryWithTemplate(m_templatePath, m_useThumbnails, &error);
    if (m_workingFolder.isEmpty()) {
        ZMAppServices::presentError(error, window());
        QPointer<ZMImageKeyholeExportSheetViewController> self(this);
        // The zero timer ends the sheet only after processExport has returned, and the guarded
        // pointer covers a page closed in between.
        QTimer::singleShot(0, this, [self] {
            if (self)
                self->finishProcessing();
        });
        return;
    }
    const QString folder = m_workingFolder;

    // The root.
    UserDefaults *defaults = UserDefaults::standard();
    const QString site = defaults->stringForKey(QStringLiteral("geeProductWebSite"));
    // One trailing slash is cut so that the joined address does not contain two in a row.
    if (!site.isEmpty())
        m_root.insert(QStringLiteral("zemlografLogoSrc"),
                      (site.endsWith(QLatin1Char('/')) ? site.chopped(1) : site) + QStringLiteral("/assets/Zemlograf7-Icon-128x128.png"));
    // Only a null caption leaves the key out; an empty one is still passed on to the template.
    if (!m_rootCaption.isNull())
        m_root.insert(QStringLiteral("caption"), m_rootCaption);
    m_root.insert(QStringLiteral("altitudeMode"), m_altitudeMode.isEmpty() ? QStringLiteral("clampToGround") : m_altitudeMode);
    // Each row pairs a template key with the text to be localized; a further label needs just
    // another row.
    static const std::pair<const char *, const char *> labels[] = {
        {"localizedAltitudeLabel", "Altitude"}, {"localizedLatitudeLabel", "Latitude"}, {"localizedCityLabel", "City"},
        {"localizedLocationLabel", "Location"}, {"localizedCopyrightLabel", "Copyright"},
        {"localizedLongitudeLabel", "Longitude"}, {"localizedCountryLabel", "Country"}, {"localizedNameLabel", "Name"},
        {"localizedCreatorLabel", "Creator"}, {"localizedAmbientPressureLabel", "Pressure"},
        {"localizedTimestampLabel", "Date & Time"}, {"localizedProvinceLabel", "Province / State"},
        {"localizedDepthLabel", "Depth"}, {"localizedSpeedLabel", "Speed"}, {"localizedDescriptionLabel", "Description"},
        {"localizedAmbientTemperatureLabel", "Temperature"}, {"localizedHeadingLabel", "Heading"},
        {"localizedTitleLabel", "Title"}, {"localizedAmbientHumidityLabel", "Humidity"},
        {"localizedViewOffsetLabel", "View Offset"}, {"localizedCountryCodeLabel", "ISO Code"},
        {"localizedViewingDirectionLabel", "Viewing Direction"}, {"localizedKeywordsLabel", "Keywords"}};
    for (const auto &[key, word] : labels)
        m_root.insert(QLatin1String(key), zm_localizedString(word));
    const QString prefix = pathPrefix();
    if (!prefix.isNull())
        m_root.insert(QStringLiteral("pathPrefix"), prefix);

    // Has to exist before the first slice, as photoEntry uses it. It is a member because
    // queueExport and the segments step need it long after this method has returned.
    m_values = std::make_unique<ZMPhotoTemplateValues>(zone);
    m_values->coordinate = m_values->altitude = createPosixNumberFormatter();
    m_values->depth = m_values->direction = m_values->ambient = createPosixLimitedNumberFormatter();

    QPointer<ZMImageKeyholeExportSheetViewController> self(this);
    // What the photos' turns gather for the rest of the run.
    struct Plan
    {
        QList<std::shared_ptr<Operation>> list;
        // The tracks step's work, given once every photo is prepared (it needs their times).
        std::shared_ptr<std::function<void()>> tracksWork = std::make_shared<std::function<void()>>();
        // Created before its work is known, so that each photo's steps can be made its
        // dependencies during preparation. The block shares the function object that queueExport
        // fills before the step is queued.
        std::shared_ptr<Operation> tracksStep = Operation::blockOperation([work = tracksWork] {
            if (*work)
                (*work)();
        });
        std::shared_ptr<Operation> lastUpload;
        int maximum = 0;
        qsizetype count = 0;
        QDateTime earliest, latest;
    };
    // Shared by pointer because the slices run in later turns of the event loop, when the locals
    // of this method are gone.
    auto plan = std::make_shared<Plan>();
    plan->count = count;
    auto abortOnFailure = [self](bool ok) {
        if (!ok && self)
            self->abort();
    };

    // Forms the head of the upload chain: each later upload waits for lastUpload, so nothing is
    // sent before this step is done.
    if (std::shared_ptr<Operation> initial = initialUploadOperationWithDirectory(folder, abortOnFailure)) {
        ++plan->maximum;
        initial->setCompletionBlock(progressStep());
        plan->list.append(initial);
        plan->lastUpload = initial;
    }

    // Each photo's entry and operations are made on the main thread (they read the project), in
    // turns of the event loop: tens of thousands of photos would hold the window for seconds.
    runInSlices(photos.size(), [this, self, plan, photos, folder](qsizetype i) {
        Image *image = photos.at(i);
        // Taken out of the project while the earlier photos were prepared: not exported.
        if (!image->isInContext()) {
            // Keeps the count in step with the photos really exported, as queueExport shows it in
            // the title.
            --plan->count;
            return;
        }
        const QDateTime timestamp = image->timestamp();
        // Done before the location test, so a photo without coordinates still widens the time
        // range and with it the track window, although it gets no entry.
        if (timestamp.isValid()) {
            if (!plan->earliest.isValid() || timestamp < plan->earliest)
                plan->earliest = timestamp;
            if (!plan->latest.isValid() || timestamp > plan->latest)
                plan->latest = timestamp;
        }
        // A photo without both coordinates has no place on the map, and one without a file has
        // nothing to write. Zero is a finite number, so a photo on the equator passes.
        if (!zm_finiteNumber(image->latitude()) || !zm_finiteNumber(image->longitude()) || image->imagePath().isEmpty()) {
            --plan->count;
            return;
        }
        QString scaledPath, thumbnailPath;
        bool isImage = false;
        m_entries.append(photoEntry(image, &scaledPath, &thumbnailPath, &isImage));
        // Stays right for the whole run, since entries are only appended until the next run clears
        // them.
        const int index = int(m_entries.size() - 1);
        const QString photoName = image->name();

        // The page is passed as a bare delegate pointer; that holds because the destructor waits
        // for the operations to end.
        auto exportOperation = std::make_shared<ZMImageKeyholeExportOperation>(image, folder, isImage, m_useStills, scaledPath,
                                                                               thumbnailPath, m_imageSize, this);
        exportOperation->setName(zm_localizedString("Exporting photo %@").replace(QLatin1String("%@"), photoName));
        ++plan->maximum;
        exportOperation->setCompletionBlock(progressStep());

        // The measuring step: the written file's pixel size, applied on the main thread.
        const bool measureAsImage = isImage || m_useStills;
        // Runs on a worker after the export step. If that step failed there is no file, and the
        // entry simply lacks the four size keys.
        std::shared_ptr<Operation> measure = Operation::blockOperation([self, folder, scaledPath, measureAsImage, index] {
            const QString path = QDir(folder).filePath(scaledPath);
            if (!QFileInfo::exists(path))
                return;
            QSize size;
            if (measureAsImage) {
                // Asks the reader for the size alone, without decoding the picture.
                QImageReader reader(path);
                size = reader.size();
            } else {
                size = videoSize(path);
            }
            if (!size.isValid() || size.isEmpty())
                return;
            const NumberFormatter four = createPosixLimitedNumberFormatter();
            const QVariantMap values = {{QStringLiteral("scaledImageWidthValue"), size.width()},
                                        {QStringLiteral("scaledImageHeightValue"), size.height()},
                                        {QStringLiteral("scaledImageWidth"), four.stringFromNumber(size.width())},
                                        {QStringLiteral("scaledImageHeight"), four.stringFromNumber(size.height())}};
            // Waited for, so the sizes are in the entry before this step counts as finished and
            // the KML step can build its context.
            MainThread::run([self, index, values] { if (self) self->applyToEntry(index, values); }, true);
        });
        measure->addDependency(exportOperation);
        plan->tracksStep->addDependency(measure);
        plan->list.append(measure);

        // Called only within this turn, hence the capture by reference; what outlives the turn is
        // captured by value in the inner lambdas.
        auto upload = [&](const QString &relativePath, const char *nameFormat, const QString &srcKey, const QString &hrefKey) {
            std::shared_ptr<Operation> operation = uploadOperationWithPath(
                relativePath, folder, [self, index, srcKey, hrefKey](bool ok, const QString &address) {
                    if (!self)
                        return;
                    // A returned address replaces both the escaped and the plain relative path.
                    // Success without an address keeps them, and a failure aborts the whole
                    // export.
                    if (ok && !address.isEmpty())
                        self->applyToEntry(index, {{srcKey, address}, {hrefKey, address}});
                    else if (!ok)
                        self->abort();
                });
            if (!operation)
                return;
            operation->setName(zm_localizedString(nameFormat).replace(QLatin1String("%@"), photoName));
            ++plan->maximum;
            operation->setCompletionBlock([self] {
                MainThread::run([self] {
                    if (!self)
                        return;
                    self->detailProgressIndicator()->setVisible(false);
                    self->progressBar()->setValue(self->progressBar()->value() + 1);
                }, false);
            });
            // Chains the uploads so that they run one at a time. For photos A and B with
            // thumbnails the order is A's file, A's thumbnail, B's file, B's thumbnail, while the
            // export steps are not tied to each other.
            if (plan->lastUpload)
                operation->addDependency(plan->lastUpload);
            // The file has to be written before it can be sent.
            operation->addDependency(exportOperation);
            plan->tracksStep->addDependency(operation);
            plan->list.append(operation);
            plan->lastUpload = operation;
        };
        upload(scaledPath, "Uploading file %@", QStringLiteral("scaledImageSrc"), QStringLiteral("scaledImageHref"));
        if (!thumbnailPath.isEmpty())
            upload(thumbnailPath, "Uploading thumbnail file %@", QStringLiteral("thumbnailImageSrc"),
                   QStringLiteral("thumbnailImageHref"));
        plan->tracksStep->addDependency(exportOperation);
        plan->list.append(exportOperation);
    }, [this, plan, folder, context] {
        // Runs once the last slice is done, so the counts and the time range are final here.
        queueExport(std::move(plan->list), plan->tracksStep, plan->tracksWork, plan->lastUpload, plan->maximum, plan->count,
                    plan->earliest, plan->latest, folder, context);
    });
}

void ZMImageKeyholeExportSheetViewController::queueExport(QList<std::shared_ptr<Operation>> list,
                                                          std::shared_ptr<Operation> tracksStep,
                                                          std::shared_ptr<std::function<void()>> tracksWork,
                                                          std::shared_ptr<Operation> lastUpload, int maximum, qsizetype count,
                                                          const QDateTime &earliest, const QDateTime &latest,
                                                          const QString &folder, ManagedObjectContext *context)
{
    QPointer<ZMImageKeyholeExportSheetViewController> self(this);
    std::shared_ptr<Operation> segmentsStep;
    auto growBar = [&] { ++maximum; };
    if (m_useMeCard) {
        // Only the parts that are filled in become keys, so a template can test for each of them.
        if (const std::optional<VKPersonName> card = vk_currentUserCard()) {
            if (!card->firstName.isEmpty())
                m_root.insert(QStringLiteral("userFirstName"), card->firstName);
            if (!card->lastName.isEmpty())
                m_root.insert(QStringLiteral("userLastName"), card->lastName);
            const QString full = vk_fullName(*card);
            if (!full.isNull())
                m_root.insert(QStringLiteral("userFullName"), full);
        }
    }
    m_root.insert(QStringLiteral("zemlografVersion"),
                  QStringLiteral("%1 %2").arg(zm_localizedString("Zemlograf"), QCoreApplication::applicationVersion()));
    // For "Min" the key is "m" + "in" + "TimestampValue", that is "minTimestampValue", and
    // addTimeTexts adds the text forms under the same name. An invalid time adds no keys, as when
    // no photo has a timestamp.
    auto times = [&](const QString &name, const QDateTime &time) {
        if (!time.isValid())
            return;
        m_root.insert(name.left(1).toLower() + name.mid(1) + QStringLiteral("TimestampValue"), time);
        m_values->addTimeTexts(time, &m_root, name);
    };
    times(QStringLiteral("Min"), earliest);
    times(QStringLiteral("Max"), latest);
    times(QStringLiteral("Now"), QDateTime::currentDateTimeUtc());
    // The first entry supplies the starting view. For "Latitude" the keys latitudeValue,
    // localizedLatitude and latitude become initialLatitudeValue, initialLocalizedLatitude and
    // initialLatitude; what the photo lacks, such as an altitude, is left out.
    if (!m_entries.isEmpty()) {
        const QVariantMap &first = m_entries.first();
        for (const char *name : {"Latitude", "Longitude", "Altitude"}) {
            const QString lower = QString::fromLatin1(name).toLower();
            if (first.contains(lower + QStringLiteral("Value")))
                m_root.insert(QStringLiteral("initial") + QLatin1String(name) + QStringLiteral("Value"), first.value(lower + QStringLiteral("Value")));
            if (first.contains(QStringLiteral("localized") + QLatin1String(name)))
                m_root.insert(QStringLiteral("initialLocalized") + QLatin1String(name), first.value(QStringLiteral("localized") + QLatin1String(name)));
            if (first.contains(lower))
                m_root.insert(QStringLiteral("initial") + QLatin1String(name), first.value(lower));
        }
    }

    // The track window; without any photo time there is none (every point of every log).
    QDateTime windowStart, windowEnd;
    // Photos from 10:00 to 12:00 with a prefix of 15 and a suffix of 30 minutes give a window from
    // 09:45 to 12:30. The latest time is valid whenever the earliest is, as one photo sets both;
    // the casts make the multiplication 64 bits wide.
    if (earliest.isValid()) {
        windowStart = earliest.addSecs(-qint64(m_prefixMinutes) * 60);
        windowEnd = latest.addSecs(qint64(m_suffixMinutes) * 60);
    }

    // The tracks step finds the logs, the segments step builds their entries; both read the model
    // on the main thread.
    auto logs = std::make_shared<QList<TrackLog *>>();
    const bool withTracks = m_includeTrackLog;
    *tracksWork = [self, withTracks, context, windowStart, windowEnd, logs] {
        // The photo steps are over at this point, so the bar turns to its busy form. Nothing
        // depends on that, so the call does not wait.
        MainThread::run([self] {
            if (self)
                self->progressBar()->setRange(0, 0);
        }, false);
        // Even without track logs the step is queued, because it is the point where all the
        // photos' steps come together before the KML.
        if (!withTracks || !context)
            return;
        MainThread::run([&] { *logs = ZMKMLTrackEntries::trackLogsInWindow(context, windowStart, windowEnd); }, true);
    };
    if (withTracks)
        tracksStep->setName(zm_localizedString("Adding track logs"));
    list.append(tracksStep);
    segmentsStep = Operation::blockOperation([self, logs, windowStart, windowEnd] {
        // One log a turn of the main thread (they read the project there): the points of all the
        // logs at once would hold the window. The entries are plain values, sorted here.
        std::shared_ptr<const ZMDateFormatter> localized;
        // The formatter is fetched once and shared as const by all logs. If the page is gone it
        // stays null, and the loop below then adds nothing.
        MainThread::run([&] {
            if (self)
                localized = std::make_shared<const ZMDateFormatter>(self->m_values->localizedFormatter());
        }, true);
        QVariantList entries;
        for (TrackLog *log : std::as_const(*logs))
            MainThread::run([&] {
                if (self)
                    entries += ZMKMLTrackEntries::entriesForLog(log, windowStart, windowEnd, localized);
            }, true);
        ZMKMLTrackEntries::sortEntries(&entries);
        // The finished list is handed over in one go, before the KML step, which depends on this
        // one, reads it.
        MainThread::run([&] {
            if (self)
                self->m_tracks = std::move(entries);
        }, true);
    });
    segmentsStep->addDependency(tracksStep);
    list.append(segmentsStep);

    m_kmlFilename = kmlFilenameForCaption(m_rootCaption);
    // A local copy, so that the worker does not read the member.
    const QString kmlFilename = m_kmlFilename;
    std::shared_ptr<Operation> kmlStep = Operation::blockOperation([self, folder, kmlFilename] {
        // Only the collecting of values happens on the main thread; the slow rendering works on
        // this copy.
        QVariantMap context;
        MainThread::run([&] {
            if (self)
                context = self->templateContext();
        }, true);
        if (!self)
            return;
        QString message;
        if (renderKML(folder, context, kmlFilename, &message))
            self->m_kmlWritten = true;
        else
            self->registerErrorWithMessage(zm_localizedString("Failed to create KML file"), message);
    });
    kmlStep->setName(zm_localizedString("Generating KML"));
    kmlStep->addDependency(segmentsStep);
    list.append(kmlStep);

    titleField()->setText(zm_localizedCountString(count, "Exporting %1 photo", "Exporting %1 photos"));

    std::shared_ptr<Operation> wrapUpStep = makeWrapUpOperation();
    if (std::shared_ptr<Operation> destination = copyOperationWith(folder)) {
        growBar();
        destination->setCompletionBlock(progressStep());
        destination->addDependency(kmlStep);
        // The KML step already waits for the photos' uploads through the tracks step, but not for
        // the initial upload. In a run where no photo is uploaded, lastUpload is that initial step
        // and has to be waited for here.
        if (lastUpload)
            destination->addDependency(lastUpload);
        list.append(destination);
        wrapUpStep->addDependency(destination);
    } else {
        wrapUpStep->addDependency(kmlStep);
        if (lastUpload)
            wrapUpStep->addDependency(lastUpload);
    }
    list.append(wrapUpStep);
    // A range from 0 to 0 would show a busy bar, so a run without counted steps gets a maximum of
    // 1.
    progressBar()->setRange(0, std::max(maximum, 1));
    progressBar()->setValue(0);
    queueInSlices(std::move(list));
}

void ZMImageKeyholeExportSheetViewController::wrapUp()
{
    QPointer<ZMImageKeyholeExportSheetViewController> self(this);
    MainThread::run([self] {
        if (self)
            self->progressBar()->setRange(0, 0);
    }, false);
    // Tested against the shared temporary folder so that a working folder at any other place is
    // never deleted. A destination step has finished with the folder by now, since the wrap-up
    // step depends on it.
    if (!m_workingFolder.isEmpty() && m_workingFolder.startsWith(vk_sharedTemporaryFolder()))
        QDir(m_workingFolder).removeRecursively(); // our own private working folder
    // Waited for, so that it runs before finishProcessing ends the sheet.
    MainThread::run([self] {
        if (self)
            self->mainThreadWrapUp();
    }, true);
    ZMSheetExportViewController::wrapUp();
}

void ZMImageKeyholeExportSheetViewController::finishProcessing()
{
    // Also reached from processExport when the working folder could not be made, so the return
    // code 1 says that the page is done and not that the export succeeded.
    ZMSheetExportViewController::finishProcessing();
    dismissSheetWithReturnCode(1);
}
