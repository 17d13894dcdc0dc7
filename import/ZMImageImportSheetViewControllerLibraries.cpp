// The library item loaders of the import: the property dictionary of a photo-library asset and of
// a Lightroom Classic image offered by the media browser. Both choose the original files, build
// identifiers and names, merge the originals' metadata and add what the library holds.
#include "import/ZMImageImportSheetViewController.h"

#include "imaging/ZMImageFiles.h"
#include "imaging/ZMImageUtilities.h"
#include "import/ZMImportOperations.h"
#include "library/PhotoLibrary.h"
#include "library/PhotosApplication.h"
#include "model/Image.h"
#include "model/ZMDocument.h"
#include "model/ZMStoredPath.h"
#include "platform/MainThread.h"
#include "platform/OperationQueue.h"
#include "platform/UserDefaults.h"
#include "platform/mediabrowser/MediaBrowserObject.h"
#include "ui/ZMNavigationSheetController.h"
#include "util/Formatter.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocale>
#include <QMessageBox>
#include <QMutex>
#include <QPointer>
#include <QSet>
#include <QThread>

#include <atomic>

namespace {

// These keys are shared by the file metadata, the library positions and the Photos item metadata,
// so all three have to spell them alike for the position comparisons to work.
const QString kLatitude = QStringLiteral("latitude");
const QString kLongitude = QStringLiteral("longitude");
// Ends a full asset identifier. The import adds it before fetching assets and takes it off for the
// photo's stored "imageIdentifier", so both places must use this same text.
const QString kPhotosSuffix = QStringLiteral("/L0/001");
// How long a Lightroom object may take to load before its photo counts as not found.
constexpr qint64 kLightroomLoadTimeoutMs = 60000;

// A path as the project stores it; none for none.
QString storedPath(const QString &path)
{
    // Empty input is answered here, so a missing file stays an empty string in the property
    // dictionary.
    return path.isEmpty() ? QString() : ZMStoredPath::storedPath(path);
}

// Looks only at the last path component, so a dot in a folder name does not count.
// "a.b/IMG.edit.CR2" gives "CR2"; a name that only starts with a dot, such as ".hidden", has no
// extension.
QString extensionOf(const QString &path)
{
    const QString name = path.section(QLatin1Char('/'), -1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.mid(dot + 1) : QString();
}

// The counterpart of extensionOf with the same rule for dots: "a.b/IMG.edit.CR2" gives "IMG.edit",
// and ".hidden" comes back whole.
QString baseNameOf(const QString &path)
{
    const QString name = path.section(QLatin1Char('/'), -1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

// A QVariant holding text such as "48.2" converts to a double without complaint, so strings are
// ruled out by type. Positions kept as text therefore do not count as numbers here.
bool isNumber(const QVariant &value)
{
    bool ok = false;
    value.toDouble(&ok);
    return value.isValid() && !value.isNull() && ok && value.typeId() != QMetaType::QString;
}

// The outcome of choosing between two originals. An empty master means that no original was found,
// and the callers then put the preview in its place; an empty alternate means a single file.
struct Originals
{
    QString master;
    QString alternate;
    bool livePhoto = false;
};

// The photo library's choice among an asset's two originals (primary P, secondary S).
Originals choosePhotosOriginals(const QStringList &originals)
{
    // The order of the tests is the order of preference: a JPEG becomes the master first, then a
    // HEIC, then whatever stands first. ("IMG.CR2", "IMG.JPG") gives the JPG as master and the CR2
    // as alternate.
    if (originals.isEmpty())
        return {};
    if (originals.size() == 1)
        return {originals.at(0), {}, false};
    const QString &p = originals.at(0);
    const QString &s = originals.at(1);
    // Of two JPEG files only the first is kept; with any other second file the pair stays
    // together.
    if (vk_isJPEGFile(p))
        return {p, vk_isJPEGFile(s) ? QString() : s, false};
    if (vk_isJPEGFile(s))
        return {s, p, false};
    // No JPEG is left at this point. A HEIC keeps its partner only when that is a MOV, which makes
    // a Live Photo; any other partner is dropped, unlike in the Lightroom choice below.
    if (vk_isHEICFile(p))
        return vk_isMOVFile(s) ? Originals{p, s, true} : Originals{p, {}, false};
    if (vk_isHEICFile(s))
        return vk_isMOVFile(p) ? Originals{s, p, true} : Originals{s, {}, false};
    return {p, s, false};
}

// Lightroom's choice between "MasterPath" (M) and "AlternateMasterPath" (A).
Originals chooseLightroomOriginals(const QStringList &originals)
{
    // Differs from the Photos choice in never dropping the second file: two JPEGs stay master and
    // alternate, and a HEIC keeps an alternate of any kind, with only a MOV making it a Live
    // Photo.
    if (originals.isEmpty())
        return {};
    if (originals.size() == 1)
        return {originals.at(0), {}, false};
    const QString &m = originals.at(0);
    const QString &a = originals.at(1);
    if (vk_isJPEGFile(m))
        return {m, a, false};
    if (vk_isJPEGFile(a))
        return {a, m, false};
    if (vk_isHEICFile(m))
        return {m, a, vk_isMOVFile(a)};
    // A HEIC alternate beside a master of another kind becomes the master; the other file stays
    // its alternate.
    if (vk_isHEICFile(a))
        return {a, m, vk_isMOVFile(m)};
    return {m, a, false};
}

// The dictionary a library item starts from: its identifiers (source, image), media type, files
// (given absolute, put in as the project stores them; the alternate only when there is one),
// whether the preview stands in for a missing original, where it came from and its name.
QVariantMap libraryItemProperties(const std::pair<QString, QString> &identifiers, int mediaType, const QString &preview,
                                  const Originals &files, bool missingMaster, const QVariantMap &source,
                                  const QString &name)
{
    // "livePhoto" and "missingMaster" are written even when false. This is only the starting
    // point: the callers merge file metadata over it, and a key the reader also delivers replaces
    // the one set here.
    QVariantMap properties{
        {QStringLiteral("sourceIdentifier"), identifiers.first},
        {QStringLiteral("imageIdentifier"), identifiers.second},
        {QStringLiteral("mediaType"), qint64(mediaType)},
        {QStringLiteral("previewPath"), storedPath(preview)},
        {QStringLiteral("masterPath"), storedPath(files.master)},
        {QStringLiteral("livePhoto"), files.livePhoto},
        {QStringLiteral("missingMaster"), missingMaster},
        {QStringLiteral("sourceDictionary"), source},
        {QStringLiteral("name"), name},
    };
    // Without a second file the key is absent, which createLibraryPhoto later reads back as an
    // empty alternate path.
    if (!files.alternate.isEmpty())
        properties.insert(QStringLiteral("alternateMasterPath"), storedPath(files.alternate));
    return properties;
}

// The name with the two extensions appended: "IMG_0001" -> "IMG_0001.HEIC+MOV".
QString pairName(const QString &name, const QString &master, const QString &alternate)
{
    // An empty name stays empty instead of becoming ".HEIC+MOV", because the callers test for that
    // and fall back to the preview's base name. Without an alternate no extension is added at all.
    if (name.isEmpty() || alternate.isEmpty())
        return name;
    return name + QStringLiteral(".%1+%2").arg(extensionOf(master), extensionOf(alternate));
}

// Looks up the application's display name once and keeps it for the life of the process, so the
// first object that asks decides it for the later ones. The lock is needed because the Lightroom
// operations call this from worker threads.
QString lightroomApplicationName(const MediaBrowserObject &object)
{
    static QMutex lock;
    static QString name;
    QMutexLocker locker(&lock);
    if (name.isEmpty()) {
        // completeBaseName removes only the last extension, so a bundle called "Lightroom 7.1.app"
        // gives "Lightroom 7.1". The fallback name is kept in the same way as a found one.
        const QString path = object.lightroomApplicationPath();
        name = path.isEmpty() ? QString() : QFileInfo(path).completeBaseName();
        if (name.isEmpty())
            name = QStringLiteral("Lightroom");
    }
    return name;
}

} // namespace

// Merges what was read from the originals into `properties`. `read` is the master's metadata, or
// nothing when reading it failed; in that case the alternate's metadata stands in. An error is
// registered only when neither file gave anything and the master's reader left an error code other
// than 0.
void ZMImageImportSheetViewController::addFileMetadata(QVariantMap &properties, const QString &displayName,
                                                       const QString &alternate, std::optional<QVariantMap> read,
                                                       const QVariantMap &masterError, QVariantMap *cameraSetupInfo)
{
    if (!alternate.isEmpty()) {
        if (read) {
            // With the master read, the alternate is opened only to compare positions; the rest of
            // its metadata is dropped. A differing or one-sided position marks the photo, since
            // the two files then do not agree on where it was taken.
            const std::optional<QVariantMap> other = ZMImageUtilities::propertiesWithPath(alternate, nullptr, nullptr);
            if (other && latitude(read->value(kLatitude), read->value(kLongitude), other->value(kLatitude),
                                  other->value(kLongitude)))
                properties.insert(QStringLiteral("coordinatesNeedExport"), true);
        } else {
            // The alternate now also supplies the camera set-up info. Its own read error is not
            // asked for, so a failure of both files is reported with the master's error.
            read = ZMImageUtilities::propertiesWithPath(alternate, cameraSetupInfo, nullptr);
        }
    }
    if (read) {
        // File values replace those already in the dictionary under the same key. Values of the
        // library that should win over the file have to be inserted after this call.
        for (auto it = read->constBegin(); it != read->constEnd(); ++it)
            properties.insert(it.key(), it.value());
    } else if (masterError.value(QStringLiteral("error")).toLongLong() != 0) {
        // The two texts are structured bindings, which a C++17 lambda cannot capture by name,
        // hence the captures with initialisers in the next statement.
        const auto [message, detail] = readErrorTexts(displayName, masterError);
        MainThread::run([this, message = message, detail = detail] { registerErrorWithMessage(message, detail); }, true);
    }
}

void ZMImageImportSheetViewController::checkForCloudPhotos()
{
    // There is no iCloud Photos here: the check only notes that it ran.
    m_didCheckForCloudPhotos = true;
}

// Works in layers, and their order decides which value wins: identifiers, files and name first,
// then the metadata of the files, then what the library holds, and last the page's artist if
// nothing else named one. Runs on a worker and changes no project object; the photo itself is made
// later from the returned dictionary.
std::optional<QVariantMap> ZMImageImportSheetViewController::loadPropertiesFromPhotoAsset(
    const PhotoAsset &asset, const QString &itemName, const QVariantMap &metadata, const QString &libraryPath,
    QVariantMap *cameraSetupInfo)
{
    PhotoLibrary *library = PhotoLibrary::current();
    if (!library)
        return std::nullopt;
    const QString localIdentifier = asset.localIdentifier();
    const int mediaType = asset.mediaType();
    // The project stores the identifier without its suffix: "ABC/L0/001" becomes "ABC". The full
    // form survives in the source dictionary as "assetIdentifier" and "identifier".
    QString imageIdentifier = localIdentifier;
    if (imageIdentifier.endsWith(kPhotosSuffix))
        imageIdentifier.chop(kPhotosSuffix.size());
    // Media type and library path are part of this text, and the duplicate rule compares it, so
    // the same asset read from a library at another path counts as another photo. All three values
    // go in with one arg call, so a "%2" inside the path is not taken for a place marker.
    const QString sourceIdentifier = QStringLiteral("%1.%2:%3").arg(library->sourceIdentifierBase(),
                                                                     stringFromMediaType(mediaType), storedPath(libraryPath));
    const QString displayName = !itemName.isEmpty() ? itemName : asset.atelierCleanTitle();

    const QString preview = library->previewPathForPhotoAsset(asset);
    // choosePhotosOriginals looks at no more than two files, so the list is cut to the first two.
    const QStringList originals = library->masterPathsForPhotoAsset(asset).mid(0, 2);
    // One of the two is enough to go on: without originals the preview serves as master below.
    // Only an asset with neither ends here, and the caller then still counts its progress step.
    if (preview.isEmpty() && originals.isEmpty()) {
        registerErrorWithMessage(zm_localizedString("Could not find photo files for %1").arg(displayName),
                                 zm_localizedString("Photos with no underlying files cannot be opened"));
        return std::nullopt;
    }

    Originals chosen = choosePhotosOriginals(originals);
    bool missingMaster = false;
    if (chosen.master.isEmpty()) {
        chosen.master = preview;
        missingMaster = true;
        // checkForCloudPhotos sets the flag tested here, so assets that reach this test afterwards
        // get no warning of their own, although they are still marked as missing their master.
        if (UserDefaults::standard()->boolForKey(QStringLiteral("iiWarnMissingMaster")) && !m_didCheckForCloudPhotos) {
            const QString application = library->applicationName();
            MainThread::run([this] { checkForCloudPhotos(); }, true);
            MainThread::run([this, displayName, application] {
                registerErrorWithMessage(zm_localizedString("Could not find the original for “%1”").arg(displayName),
                                         zm_localizedString("Use the %1 application to find and reconnect the original file")
                                             .arg(application));
            }, true);
        }
    }
    const QString master = chosen.master;
    const QString alternate = chosen.alternate;

    // Name candidates in order: the library's original name, the master's base name, and, if both
    // are empty, the preview's base name. The pair extensions go on before the last fallback, so
    // that one never carries them.
    QString name = library->originalNameForPhotoAsset(asset);
    if (name.isEmpty())
        name = baseNameOf(master);
    name = pairName(name, master, alternate);
    if (name.isEmpty())
        name = baseNameOf(preview);

    // The metadata may hold URLs; the conversion turns them into text so that the source
    // dictionary can be stored as a property list.
    QVariantMap source = plistFromDictionary(metadata);
    if (!localIdentifier.isEmpty()) {
        // The asset's own identifier takes over the "identifier" key further down, so the value
        // the item came with is kept under a second key.
        if (metadata.contains(QStringLiteral("identifier")))
            source.insert(QStringLiteral("mediaObjectIdentifier"), metadata.value(QStringLiteral("identifier")));
        source.insert(QStringLiteral("assetIdentifier"), localIdentifier);
        source.insert(QStringLiteral("identifier"), localIdentifier);
    }
    QVariantMap properties = libraryItemProperties({sourceIdentifier, imageIdentifier}, mediaType, preview,
                                                   {master, alternate, chosen.livePhoto}, missingMaster, source, name);

    QVariantMap error;
    const std::optional<QVariantMap> masterRead =
        master.isEmpty() ? std::nullopt
                         : ZMImageUtilities::propertiesWithPath(master, cameraSetupInfo, &error);
    // The master's own position is put aside here, because the library's coordinates may replace
    // it in `properties` before the two are compared. If the master could not be read both stay
    // invalid, even when the alternate's metadata stood in.
    const QVariant fileLatitude = masterRead ? masterRead->value(kLatitude) : QVariant();
    const QVariant fileLongitude = masterRead ? masterRead->value(kLongitude) : QVariant();
    addFileMetadata(properties, displayName, alternate, masterRead, error, cameraSetupInfo);

    // The time the library keeps for the photo.
    const QDateTime created = asset.creationDate();
    // The preference decides what the library's time is used for. Accepted, it replaces the
    // "dateTime" read from the file. Otherwise the photo keeps the file's time, and the library's
    // time goes with the original time zone into the camera set-up info; if the zone is unknown,
    // it is not used at all.
    if (created.isValid()) {
        if (UserDefaults::standard()->boolForKey(QStringLiteral("iiAcceptPhotosAppAdjustedTimeAndTimeZone"))) {
            properties.insert(QStringLiteral("dateTime"), created);
        } else if (const std::optional<VKTimeZone> zone = asset.originalMetadataTimeZone(); zone && cameraSetupInfo) {
            QVariantMap info = *cameraSetupInfo;
            info.insert(QStringLiteral("dateTime"), created);
            info.insert(QStringLiteral("displayTimeZone"), QVariant::fromValue(*zone));
            *cameraSetupInfo = info;
        }
    }

    // What the library holds replaces the file's values.
    const QString title = asset.atelierCleanTitle();
    const QString caption = asset.assetCaption();
    // Absence counts too: an asset without a title or caption removes the one read from the file
    // instead of letting it show through.
    if (title.isEmpty())
        properties.remove(QStringLiteral("label"));
    else
        properties.insert(QStringLiteral("label"), title);
    if (caption.isEmpty())
        properties.remove(QStringLiteral("longLabel"));
    else
        properties.insert(QStringLiteral("longLabel"), caption);
    // No answer from the library leaves the file's keywords alone, whereas an empty list is an
    // answer and replaces them.
    if (const std::optional<QStringList> keywords = library->copyKeywords(asset))
        properties.insert(QStringLiteral("keywordStrings"), *keywords);
    if (const std::optional<QVariantMap> places = library->copyLocationNames(asset))
        for (auto it = places->constBegin(); it != places->constEnd(); ++it)
            properties.insert(it.key(), it.value());
    if (UserDefaults::standard()->boolForKey(QStringLiteral("iiImportPlacesCoordinates"))) {
        const std::optional<QVariantMap> position = library->copyLocationCoordinates(asset);
        // Latitude and longitude are taken together or not at all, and the altitude only along
        // with them, so a position is not mixed from library and file by halves.
        if (position && isNumber(position->value(kLatitude)) && isNumber(position->value(kLongitude))) {
            const QVariant lat = position->value(kLatitude), lon = position->value(kLongitude);
            properties.insert(kLatitude, lat);
            properties.insert(kLongitude, lon);
            // Marks the photo when the library's position is not the one in the master. With 48.2
            // and 16.37 in the library and no position in the file, at least one value is present
            // and the result is true; a file latitude of 48.2000005 differs by only 0.0000005
            // degrees and adds no mark.
            if (latitude(lat, lon, fileLatitude, fileLongitude))
                properties.insert(QStringLiteral("coordinatesNeedExport"), true);
            if (isNumber(position->value(QStringLiteral("altitude"))))
                properties.insert(QStringLiteral("altitude"), position->value(QStringLiteral("altitude")));
        }
    }

    // Comes last so that an artist from the file or the library has precedence; an empty page
    // artist adds no key.
    if (!properties.contains(QStringLiteral("artist")) && !m_artist.isEmpty())
        properties.insert(QStringLiteral("artist"), m_artist);
    return properties;
}

// Follows the same layers as the Photos loader, but takes the originals from the object's metadata
// and does not put library titles, keywords or positions over the file's values. It also has no
// failure result: with no file found, the dictionary simply has empty paths.
QVariantMap ZMImageImportSheetViewController::loadPropertiesFromLightroolObject(const MediaBrowserObject &object,
                                                                                QVariantMap *cameraSetupInfo)
{
    const QVariantMap metadata = object.varnokMetadata();
    const int mediaType = object.zemlografMediaType();
    const QString sourceIdentifier = QStringLiteral("com.lumera.mediora.Lightroom7.%1:%2")
                                         .arg(stringFromMediaType(mediaType), storedPath(object.libraryURL().toLocalFile()));

    // The first source that gives a path wins: the pyramid file, then the image location, then the
    // object's location. URLs that are not local files are passed over, so the preview can stay
    // empty.
    QString preview = object.absolutePyramidPath();
    if (preview.isEmpty()) {
        if (object.imageLocationURL().isLocalFile())
            preview = object.imageLocationURL().toLocalFile();
        else if (object.locationURL().isLocalFile())
            preview = object.locationURL().toLocalFile();
    }

    // Empty paths are left out, so a lone "AlternateMasterPath" moves to the first place and
    // becomes the master.
    QStringList originals;
    for (const char *key : {"MasterPath", "AlternateMasterPath"}) {
        const QString path = metadata.value(QLatin1String(key)).toString();
        if (!path.isEmpty())
            originals << path;
    }
    Originals chosen = chooseLightroomOriginals(originals);
    bool missingMaster = false;
    if (chosen.master.isEmpty()) {
        // Unlike the Photos loader, this warns for each photo whose original is missing, as long
        // as the preference is on.
        if (UserDefaults::standard()->boolForKey(QStringLiteral("iiWarnMissingMaster"))) {
            const QString name = object.zemlografName();
            const QString application = lightroomApplicationName(object);
            MainThread::run([this, name, application] {
                registerErrorWithMessage(zm_localizedString("Could not find the original for “%1”").arg(name),
                                         zm_localizedString("Use the %1 application to find and reconnect the original file")
                                             .arg(application));
            }, true);
        }
        chosen.master = preview;
        missingMaster = true;
    }
    const QString master = chosen.master;
    const QString alternate = chosen.alternate;

    // With an original the photo is named after its file; the object's own name is used only when
    // there is none. An empty result falls back to the preview as in the Photos loader.
    QString name = originals.isEmpty() ? object.zemlografName() : baseNameOf(master);
    name = pairName(name, master, alternate);
    if (name.isEmpty())
        name = baseNameOf(preview);

    QVariantMap source = plistFromDictionary(metadata);
    source.insert(QStringLiteral("origin"), QStringLiteral("LightroomClassicObject"));
    const QString version = object.databaseVersion();
    source.insert(QStringLiteral("databaseVersion"), version);
    // Text that is not a number converts to 0 and so counts as below the limit; "1303000" itself
    // is no longer below it.
    source.insert(QStringLiteral("usesLrprevPyramidFiles"), version.toLongLong() < 1303000);

    QVariantMap properties =
        libraryItemProperties({sourceIdentifier, object.persistentResourceIdentifier()}, mediaType, preview,
                              {master, alternate, chosen.livePhoto}, missingMaster, source, name);

    // The catalogue's XMP first, else the master file.
    std::optional<QVariantMap> masterRead;
    QVariantMap error;
    const QString xmp = object.xmpString();
    // This read hands back no error, so `error` is filled only when the file itself is read next.
    // If the XMP gives nothing, the file gets its turn; if it gives something, the master is not
    // read here.
    if (!xmp.isEmpty() && !master.isEmpty())
        masterRead = ZMImageUtilities::propertiesForPath(master, xmp, cameraSetupInfo);
    if (!masterRead && !master.isEmpty())
        masterRead = ZMImageUtilities::propertiesWithPath(master, cameraSetupInfo, &error);
    addFileMetadata(properties, object.zemlografName(), alternate, masterRead, error, cameraSetupInfo);

    if (!properties.contains(QStringLiteral("artist")) && !m_artist.isEmpty())
        properties.insert(QStringLiteral("artist"), m_artist);
    return properties;
}

// ---- Library inputs of the sheet ---------------------------------------------------------------

// What process() sorted out of the library inputs.
struct ZMImageImportSheetViewController::LibraryInputs
{
    // One asset to import, whichever of the three inputs named it. Fields that are not known yet
    // stay empty until processPhotosItems fills in its own copy.
    struct PhotosItem
    {
        QString localIdentifier;
        QString name;
        QVariantMap metadata;
        bool addSuffix = false; // media items and pasteboard references get "/L0/001" before the fetch
        // A media item of the Photos application (its specifier): identifier, name and metadata
        // are read from it by the Photos operation, each read an event to the application.
        QString mediaItem;
    };
    // Media items of the Photos application, media-browser Photos objects, then pasteboard references.
    QList<PhotosItem> photosItems;
    // Browser objects belong to others and may be destroyed while their operation waits in the
    // queue. QPointer then turns null, which has to be checked again after every wait.
    QList<QPointer<MediaBrowserObject>> lightroomObjects;
    QString libraryPath; // the library in use, taken at the first Photos item of any kind

    // Counts one progress step per item. Each path an item can take, found, failed or unusable,
    // has to advance the bar by one; only cancelled work leaves steps open.
    int count() const { return int(photosItems.size() + lightroomObjects.size()); }
};

namespace {

// Blocks until the user closes the box, so it may be called only on the main thread, and the
// sorting stands still meanwhile.
void showLibraryAlert(QWidget *window, const QString &message, const QString &informative)
{
    QMessageBox alert(QMessageBox::Warning, message, message, QMessageBox::Ok, window);
    alert.setInformativeText(informative);
    alert.exec();
}

// Images and movies only; type 3, audio, and 0, unknown, are left out.
bool isImportedMediaType(qint64 type)
{
    return type == 1 || type == 2;
}

// The specifier of a media item of the Photos application ("IPmi id <id>"); empty for anything else.
QString photosMediaItemSpecifier(const QVariant &value)
{
    if (value.typeId() != QMetaType::QString)
        return {};
    const QString specifier = value.toString();
    // The first word is the class code and is looked up in the application's own table. Text of
    // another class, or a plain path, finds no match and gives an empty result, which the caller
    // skips.
    const QString classCode = specifier.section(QLatin1Char(' '), 0, 0);
    return PhotosApplication::classNamesForCodes().value(classCode) == QLatin1String("PhotosMediaItem") ? specifier
                                                                                                      : QString();
}

// The identifier a media item's specifier names: what follows "id ", without the quotes the
// application may put around it ("IPmi id \"A/L0/001\" of application" gives "A/L0/001").
QString identifierInSpecifier(const QString &specifier)
{
    static const QString marker = QStringLiteral(" id ");
    const qsizetype at = specifier.indexOf(marker);
    if (at < 0)
        return {};
    const QString rest = specifier.mid(at + marker.size());
    // An unquoted identifier ends at the next space, so "IPmi id 42 of application" gives "42".
    if (!rest.startsWith(QLatin1Char('"')))
        return rest.section(QLatin1Char(' '), 0, 0);
    // The search starts at 1 to pass the opening quote and looks for a quote followed by a space.
    // In "\"A/L0/001\" of application" that is at 9, and the 8 characters from 1 on are the
    // identifier.
    qsizetype end = rest.indexOf(QStringLiteral("\" "), 1);
    // Covers a specifier that ends with the closing quote. The size test keeps a single quote from
    // being both the opening and the closing one.
    if (end < 0 && rest.size() > 1 && rest.endsWith(QLatin1Char('"')))
        end = rest.size() - 1;
    // An end of 1 means empty quotes and -1 an unclosed one; both give an empty identifier.
    return end > 1 ? rest.mid(1, end - 1) : QString();
}

// Reads a media item of the Photos application: its identifier (its `id`, else the one its
// specifier names; empty when neither gives one), display name and metadata dictionary. Values the
// item does not have leave their keys out.
void readPhotosMediaItem(const QString &specifier, QString *identifier, QString *name, QVariantMap *metadata)
{
    const PhotosMediaItem item(PhotosApplication::BundleIdentifier, specifier);
    *identifier = item.value(QStringLiteral("id")).toString();
    if (identifier->isEmpty())
        *identifier = identifierInSpecifier(specifier);
    const QVariant itemName = item.value(QStringLiteral("name"));
    *name = itemName.toString();
    // Values are passed through even when invalid and dropped here, so a missing property leaves
    // no key behind.
    auto insert = [metadata](const QString &key, const QVariant &value) {
        if (value.isValid() && !value.isNull())
            metadata->insert(key, value);
    };
    // An invalid variant would convert to false, which looks like a real answer. Testing validity
    // before converting keeps "not known" apart from "not a favourite"; the keywords and sizes
    // below are guarded in the same way against an empty list and 0.
    const QVariant favorite = item.value(QStringLiteral("favorite"));
    insert(QStringLiteral("Favorite"), favorite.isValid() ? QVariant(favorite.toBool()) : QVariant());
    insert(QStringLiteral("Name"), itemName);
    const QVariant keywords = item.value(QStringLiteral("keywords"));
    insert(QStringLiteral("MedioraKeywords"), keywords.isValid() ? QVariant(keywords.toStringList()) : QVariant());
    insert(QStringLiteral("comment"), item.value(QStringLiteral("objectDescription")));
    insert(QStringLiteral("filename"), item.value(QStringLiteral("filename")));
    for (const QString &key : {QStringLiteral("height"), QStringLiteral("width")}) {
        const QVariant size = item.value(key);
        insert(key, size.isValid() ? QVariant(size.toLongLong()) : QVariant());
    }
    metadata->insert(QStringLiteral("origin"), QStringLiteral("PhotosMediaItem"));
    if (const std::optional<std::pair<double, double>> location = item.location()) {
        // The shortest text that reads back as the same double, so no precision is lost. These
        // entries describe the source only; the photo's own position comes from the library in
        // loadPropertiesFromPhotoAsset.
        metadata->insert(kLatitude, QString::number(location->first, 'g', QLocale::FloatingPointShortest));
        metadata->insert(kLongitude, QString::number(location->second, 'g', QLocale::FloatingPointShortest));
    }
    metadata->insert(QStringLiteral("mediaSourceIdentifier"), PhotosApplication::BundleIdentifier);
}

} // namespace

// Sorts the three library inputs into Photos items, Lightroom objects and, for plain files in the
// media browser, additions to `filePaths`. Needs the main thread because it may show alerts. An
// alert drops only Photos items; files and Lightroom objects still go on.
std::shared_ptr<ZMImageImportSheetViewController::LibraryInputs> ZMImageImportSheetViewController::sortLibraryInputs(
    QStringList *filePaths)
{
    auto inputs = std::make_shared<LibraryInputs>();
    bool tookLibrary = false;
    // The alerts name the library the program reads (its application's name), not another one.
    QString libraryName = QStringLiteral("Photos");
    // Runs its body once, at the first Photos item. An import without any such item never sets
    // `tookLibrary` and so skips the check against the project's library at the end. Without a
    // library in use the path stays empty.
    auto takeLibrary = [&] {
        if (tookLibrary)
            return;
        tookLibrary = true;
        if (PhotoLibrary *library = PhotoLibrary::current()) {
            inputs->libraryPath = library->photoLibraryURL().toLocalFile();
            if (!library->applicationName().isEmpty())
                libraryName = library->applicationName();
        }
    };
    QWidget *window = navigationSheetController() ? navigationSheetController()->sheetContext().window.data() : nullptr;

    // Media items of the Photos application; other objects are ignored.
    QSet<QString> mediaItems;
    for (const QVariant &value : std::as_const(m_photosMediaItems)) {
        const QString specifier = photosMediaItemSpecifier(value);
        // The same item given twice is taken once, which also saves a second round of events to
        // the application.
        if (specifier.isEmpty() || mediaItems.contains(specifier))
            continue;
        takeLibrary();
        mediaItems.insert(specifier);
        // Only the specifier is filled in here. Identifier, name and metadata follow on the
        // worker, so the main thread does not wait for the application's answers.
        inputs->photosItems.append({QString(), QString(), {}, true, specifier});
    }

    // Asset references from a pasteboard.
    QList<LibraryInputs::PhotosItem> references;
    // References are collected in a list of their own, so a mismatch can discard them without
    // touching the media items already taken.
    for (const QVariant &value : std::as_const(m_photosPasteboardObjects)) {
        const QVariantMap reference = value.toMap();
        const QString identifier = reference.value(QStringLiteral("localIdentifier")).toString();
        const QString url = reference.value(QStringLiteral("libraryURL")).toString();
        if (identifier.isEmpty() || url.isEmpty())
            continue;
        takeLibrary();
        if (reference.value(QStringLiteral("sourceType")).toLongLong() == 1
            && isImportedMediaType(reference.value(QStringLiteral("mediaType")).toLongLong())) {
            QVariantMap metadata = reference;
            metadata.insert(QStringLiteral("mediaSourceIdentifier"), QStringLiteral("com.apple.Photos"));
            metadata.insert(QStringLiteral("origin"), QStringLiteral("com.apple.photos.object-reference.asset"));
            references.append({identifier, QString(), metadata, true, QString()});
        }
        // A single reference from another library discards all references, those accepted before
        // it included, and ends the loop, so the alert appears once and not for each reference.
        if (QUrl(url).path() != inputs->libraryPath) {
            showLibraryAlert(window, zm_localizedString("Zemlograf and %1 are not connected to the same %1 library").arg(libraryName),
                             zm_localizedString("Please quit and relaunch Zemlograf so it can load the same library "
                                                "currently used by %1.")
                                 .arg(libraryName));
            references.clear();
            break;
        }
    }

    // Media-browser objects.
    for (const QVariant &value : std::as_const(m_mediaBrowserObjects)) {
        auto *object = qobject_cast<MediaBrowserObject *>(value.value<QObject *>());
        if (!object)
            continue;
        switch (object->kind()) {
        case MediaBrowserObject::Kind::PhotosAsset: {
            takeLibrary();
            const std::shared_ptr<PhotoAsset> asset = object->zemlografAsset();
            // The identifier is needed later as the key of the fetch, so an asset without one is
            // passed over together with foreign types and sources.
            if (asset && asset->sourceType() == 1 && isImportedMediaType(asset->mediaType())
                && !asset->localIdentifier().isEmpty()) {
                QVariantMap metadata = object->varnokMetadata();
                metadata.insert(QStringLiteral("origin"), QStringLiteral("PhotosObject"));
                // The asset gives its own full identifier, so no suffix is asked for, unlike for
                // the other two kinds of item.
                inputs->photosItems.append({asset->localIdentifier(), object->zemlografName(), metadata, false, QString()});
            }
            break;
        }
        case MediaBrowserObject::Kind::LightroomImage:
            inputs->lightroomObjects.append(object);
            break;
        case MediaBrowserObject::Kind::File:
            // Plain files leave the library path here and are imported with the caller's other
            // files.
            if (object->zemlografURL().isLocalFile())
                filePaths->append(object->zemlografURL().toLocalFile());
            break;
        case MediaBrowserObject::Kind::Other:
            break;
        }
    }
    // The references go last, which matters when an asset arrives twice: in processPhotosItems the
    // later metadata replaces the earlier, while a reference, having no name, leaves the earlier
    // name in place.
    inputs->photosItems += references;

    // One project, one library.
    if (tookLibrary) {
        ManagedObjectContext *context = managedObjectContext();
        auto *document = navigationSheetController() ? qobject_cast<ZMDocument *>(navigationSheetController()->masterDocument())
                                                     : nullptr;
        // The open document is asked first; the path stored in the context serves when there is no
        // document to ask.
        const QString projectLibrary = document ? document->photosLibraryPath() : ZMDocument::photosLibraryPath(context);
        // A project that already names a library accepts Photos items from that one only. A
        // project without one is tied to the library in use here, so that later imports are
        // checked against it.
        if (!projectLibrary.isEmpty() && projectLibrary != inputs->libraryPath) {
            showLibraryAlert(window, zm_localizedString("This project already contains items from another %1 library").arg(libraryName),
                             zm_localizedString("Zemlograf cannot import items from %1. This project contains items from %2.")
                                 .arg(inputs->libraryPath, projectLibrary));
            inputs->photosItems.clear();
        } else if (projectLibrary.isEmpty() && document && !inputs->libraryPath.isEmpty()) {
            document->setPhotosLibraryPath(inputs->libraryPath);
        }
    }
    return inputs;
}

// Builds one operation for all Photos items together and one for each Lightroom object whose
// preview file exists. The operations are returned and not queued here, and `m_wrapUp` must exist
// already, since each of them becomes a dependency of it.
QList<std::shared_ptr<Operation>> ZMImageImportSheetViewController::libraryOperations(const std::shared_ptr<LibraryInputs> &inputs)
{
    QList<std::shared_ptr<Operation>> work;
    if (!inputs->photosItems.isEmpty()) {
        // The lambda holds a share of `inputs`, which keeps the lists alive for as long as the
        // operation refers to them.
        std::shared_ptr<Operation> photos = zmSelfAwareOperation([this, inputs](Operation &operation) {
            processPhotosItems(*inputs, operation);
        });
        m_wrapUp->addDependency(photos);
        work << photos;
    }
    for (const QPointer<MediaBrowserObject> &object : std::as_const(inputs->lightroomObjects)) {
        const QUrl preview = object ? object->zemlografPreviewURL() : QUrl();
        // An object that is gone, or whose preview is not an existing local file, gets no
        // operation. It is reported at once and its progress step is counted here, as nothing else
        // will do so.
        if (object && preview.isLocalFile() && QFileInfo::exists(preview.toLocalFile())) {
            std::shared_ptr<Operation> load = zmSelfAwareOperation([this, object](Operation &operation) {
                processLightroomObject(object, operation);
            });
            m_wrapUp->addDependency(load);
            work << load;
            continue;
        }
        // Names the most exact place known for the message: the local path, else the preview's
        // URL, else the path of the object's location.
        const QString where = preview.isLocalFile() ? preview.toLocalFile()
                            : !preview.isEmpty() ? preview.toString()
                            : object ? object->locationURL().path() : QString();
        registerErrorWithMessage(zm_localizedString("Could not find the photo file for %1").arg(object ? object->zemlografName() : QString()),
                                 zm_localizedString("The file may have been deleted, moved, or renamed (%1)").arg(where));
        m_progress->advance(1);
    }
    return work;
}

// Works in three steps: complete the identifiers, fetch all assets with one call, and queue
// further operations that read them in runs. This operation itself creates no photos.
void ZMImageImportSheetViewController::processPhotosItems(const LibraryInputs &inputs, Operation &operation)
{
    QStringList identifiers;
    QHash<QString, QString> names;
    QHash<QString, QVariantMap> metadata;
    // Each item is copied because the shared inputs are const and readPhotosMediaItem writes into
    // the item.
    for (LibraryInputs::PhotosItem item : inputs.photosItems) {
        if (operation.isCancelled())
            return;
        if (!item.mediaItem.isEmpty())
            readPhotosMediaItem(item.mediaItem, &item.localIdentifier, &item.name, &item.metadata);
        QString identifier = item.localIdentifier;
        if (identifier.isEmpty())
            continue;
        // "ABC" becomes "ABC/L0/001", and an identifier that already ends so is left alone. Names
        // and metadata are stored under this full form, since they are looked up again by the
        // fetched asset's own identifier.
        if (item.addSuffix && !identifier.endsWith(kPhotosSuffix))
            identifier += kPhotosSuffix;
        // An asset named by several items is fetched once. Its surplus items are counted as done
        // with the unusable ones below: 5 items and 3 kept assets advance the bar by 2, and the
        // runs add the other 3.
        if (!identifiers.contains(identifier))
            identifiers << identifier;
        if (!item.name.isEmpty())
            names.insert(identifier, item.name);
        metadata.insert(identifier, item.metadata);
    }
    PhotoLibrary *library = PhotoLibrary::current();
    QList<std::shared_ptr<PhotoAsset>> kept;
    // Without a library nothing is kept, so every item is counted as done below and no runs
    // follow.
    if (library) {
        for (const std::shared_ptr<PhotoAsset> &asset : library->fetchAssetsWithLocalIdentifiers(identifiers))
            if (asset && !asset->localIdentifier().isEmpty() && asset->sourceType() == 1
                && isImportedMediaType(asset->mediaType()))
                kept << asset;
    }
    if (operation.isCancelled())
        return;
    // Each item counted one step: those without a usable asset (or without an identifier) end here.
    if (inputs.photosItems.size() > kept.size())
        m_progress->advance(int(inputs.photosItems.size() - kept.size()));

    // The assets in runs, as the file groups: the photos of a run reach the main thread together.
    const QString libraryPath = inputs.libraryPath;
    // The runs outlive this function, so they share ownership of the list; it is const because
    // several workers read it at the same time.
    const auto assets = std::make_shared<const QList<std::shared_ptr<PhotoAsset>>>(std::move(kept));
    // runOperations makes each run a dependency of the wrap-up. That is still in time, because the
    // wrap-up also waits for this operation, which has not ended yet.
    const QList<std::shared_ptr<Operation>> runs = runOperations(
        assets->size(), [this, assets, names, metadata, libraryPath](qsizetype i, Operation &operation, PhotoSteps *steps) {
            const PhotoAsset &asset = *assets->at(i);
            const QString identifier = asset.localIdentifier();
            QVariantMap info;
            const std::optional<QVariantMap> properties =
                loadPropertiesFromPhotoAsset(asset, names.value(identifier), metadata.value(identifier), libraryPath, &info);
            if (operation.isCancelled())
                return;
            // An asset whose loading failed has registered its error already; it still needs a
            // step so that the progress bar reaches its end.
            if (properties)
                createLibraryPhoto(*properties, info, asset.mediaType(), steps);
            else
                steps->append([this] { m_progress->advance(1); });
        });
    for (const std::shared_ptr<Operation> &run : runs)
        operationQueue()->addOperation(run);
}

// Starts the object's loading on the main thread, waits for it on the worker, reads the properties
// and then creates the photo. Missing or late objects are reported and counted; a cancelled
// operation leaves without either.
void ZMImageImportSheetViewController::processLightroomObject(const QPointer<MediaBrowserObject> &object, Operation &operation)
{
    // The object loads its values; a load that does not end within a minute counts as a missing file.
    auto done = std::make_shared<std::atomic<bool>>(false);
    QString name;
    QUrl preview;
    // The object is used on the main thread here. The lambda may capture the local variables by
    // reference only because this call waits for it to finish.
    MainThread::run([&] {
        if (!object)
            return;
        name = object->zemlografName();
        preview = object->zemlografPreviewURL();
        object->zemlografLoad([done] {
            done->store(true);
            MainThread::wake();
        });
    }, true);
    QElapsedTimer clock;
    clock.start();
    // Waits in short sleeps instead of one long one, so that a cancellation is noticed within
    // about 20 ms.
    while (!done->load() && !operation.isCancelled() && clock.elapsed() < kLightroomLoadTimeoutMs)
        QThread::msleep(20);
    if (operation.isCancelled())
        return;
    // The object is tested again because it may have been destroyed during the wait. The name and
    // preview URL taken before it are what the message can still show.
    if (!done->load() || !object) {
        MainThread::run([this, name, preview] {
            registerErrorWithMessage(zm_localizedString("Could not find the photo file for %1").arg(name),
                                     zm_localizedString("The file may have been deleted, moved, or renamed (%1)")
                                         .arg(preview.isLocalFile() ? preview.toLocalFile() : preview.toString()));
        }, true);
        m_progress->advance(1);
        return;
    }
    QVariantMap info;
    const QVariantMap properties = loadPropertiesFromLightroolObject(*object, &info);
    if (operation.isCancelled())
        return;
    // One photo forms a run of its own, so it goes through the same steps as the Photos assets do
    // in larger runs.
    PhotoSteps steps;
    createLibraryPhoto(properties, info, object->zemlografMediaType(), &steps);
    runPhotoSteps(steps);
}

// Creates nothing itself: it appends one step that captures copies of everything it needs and runs
// later on the main thread with the rest of its run.
void ZMImageImportSheetViewController::createLibraryPhoto(const QVariantMap &properties, const QVariantMap &cameraSetupInfo,
                                                          int mediaType, PhotoSteps *steps)
{
    const QString master = properties.value(QStringLiteral("masterPath")).toString();
    const QString alternate = properties.value(QStringLiteral("alternateMasterPath")).toString();
    // The dictionary holds stored paths, so they are turned back into file paths before their kind
    // is tested. Both halves must fit: a MOV beside a JPEG is an alternate but not a Live Photo.
    const bool livePhoto = !alternate.isEmpty() && vk_isMOVFile(ZMStoredPath::filePath(alternate))
                        && vk_isHEICFile(ZMStoredPath::filePath(master));
    steps->append([this, properties, cameraSetupInfo, mediaType, master, alternate, livePhoto] {
        // Empty camera set-up info is passed on as none, so that nothing is noted for a photo
        // whose files gave none.
        if (Image *image = createImageWithProperties(properties, cameraSetupInfo.isEmpty()
                                                                     ? std::nullopt
                                                                     : std::optional<QVariantMap>(cameraSetupInfo))) {
            // Also on a photo that was imported before: the library may have moved its files.
            image->setPreviewPath(properties.value(QStringLiteral("previewPath")).toString());
            image->setMasterPath(master);
            // An empty path is set as well, so a photo whose second file has gone from the library
            // loses its old alternate.
            image->setAlternateMasterPath(alternate);
            // Only ever switched on here; a photo already marked as a Live Photo is not changed
            // back by an import.
            if (livePhoto)
                image->setLivePhotoValue(true);
            // Type 0 stands for unknown, so a type that the photo already has is kept.
            if (image->mediaTypeValue() == 0)
                image->setMediaTypeValue(mediaType);
        }
        // Stands outside the test for the photo, so a failed creation is counted too and the bar
        // still reaches its end.
        m_progress->advance(1, properties.value(QStringLiteral("name")).toString());
    });
}

int ZMImageImportSheetViewController::libraryItemCount(const std::shared_ptr<LibraryInputs> &inputs)
{
    // Accepts a missing inputs object, which counts as no items.
    return inputs ? inputs->count() : 0;
}
