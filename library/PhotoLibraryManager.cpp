/*
 * Opens the photo library on first use, shares that one instance with the whole program, and
 * answers questions about assets through it. Opening reads digiKam's settings and ends either in a
 * digiKam library or in a NoPhotoLibrary that carries the reason, so callers get a library object
 * in both cases. A library already set as current, as tests do, takes precedence and nothing is
 * opened. The second class is a thin layer over the first that also tidies values and turns
 * optional results into out-parameters.
 */
#include "library/PhotoLibraryManager.h"

#include "library/DigikamPhotoLibrary.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMetaMethod>
#include <QMutex>

#include <cstdio>

namespace {

QString tr(const char *text) { return QCoreApplication::translate("PhotoLibraryManager", text); }

// Held during the whole opening, so that only one thread opens a library.
QMutex g_openLock;
std::unique_ptr<PhotoLibrary> g_opened; // the library this manager opened (kept for the run)
// Separate from g_openLock because an alert can be raised while that one is held.
QMutex g_presenterLock;
PhotoLibraryManager::AlertPresenter g_presenter;

void presentAlert(const QString &message, const QString &informative)
{
    PhotoLibraryManager::AlertPresenter presenter;
    {
        QMutexLocker lock(&g_presenterLock);
        // Copied so that the call below runs without the lock; a presenter may then call
        // setAlertPresenter() itself.
        presenter = g_presenter;
    }
    if (presenter) {
        presenter(message, informative);
        return;
    }
    // No window to show it in (the application sets the presenter at start-up).
    qWarning().noquote() << message << informative;
}

// Called with g_openLock held. The first failing test sets the reason, and an empty reason
// afterwards means an SQLite database with a folder name, which is the condition for trying to
// open it.
std::unique_ptr<PhotoLibrary> openLibrary()
{
    const DigikamSettings settings = DigikamPhotoLibrary::readSettings(DigikamPhotoLibrary::settingsPath());
    QString reason;
    if (settings.status == DigikamSettings::Status::Missing)
        reason = QStringLiteral("digiKam's settings were not found at %1").arg(settings.path);
    else if (settings.status == DigikamSettings::Status::Unreadable)
        reason = QStringLiteral("digiKam's settings at %1 could not be read").arg(settings.path);
    else if (settings.databaseType != QLatin1String("QSQLITE"))
        reason = QStringLiteral("digiKam uses a database server (%1), which Zemlograf does not read")
                     .arg(settings.databaseType.isEmpty() ? QStringLiteral("no type") : settings.databaseType);
    else if (settings.databaseName.isEmpty())
        reason = QStringLiteral("digiKam's settings name no database folder");
    // Called for its alert only; it reads the settings again and takes no g_openLock, so it can't
    // deadlock here. The presenter does run under that lock, so it must not call photoLibrary().
    if (settings.status == DigikamSettings::Status::Unreadable)
        PhotoLibraryManager::photoLibraryURL(); // reports it
    if (reason.isEmpty()) {
        Error error;
        if (std::unique_ptr<DigikamPhotoLibrary> library = DigikamPhotoLibrary::open(settings.databaseName, &error)) {
            std::printf("** %s\n", qPrintable(library->description()));
            std::fflush(stdout);
            return library;
        }
        reason = error.message();
    }
    return std::make_unique<NoPhotoLibrary>(reason);
}

} // namespace

PhotoLibrary *PhotoLibraryManager::photoLibrary()
{
    // The usual path after the first call, without a lock.
    if (PhotoLibrary *library = PhotoLibrary::current())
        return library;
    QMutexLocker lock(&g_openLock);
    // Checked again because another thread may have opened the library while this one waited;
    // without this, the second thread would replace g_opened and destroy the library the first had
    // just returned.
    if (PhotoLibrary *library = PhotoLibrary::current())
        return library;
    // Stored before it is published, so other threads see only a library that is fully opened and
    // owned.
    g_opened = openLibrary();
    PhotoLibrary::setCurrent(g_opened.get());
    return g_opened.get();
}

// Answers from the settings as they are now, not from the library in use. A URL therefore doesn't
// prove that the database could be opened, and each call with unreadable settings raises the alert
// again.
QUrl PhotoLibraryManager::photoLibraryURL()
{
    const DigikamSettings settings = DigikamPhotoLibrary::readSettings(DigikamPhotoLibrary::settingsPath());
    if (settings.status == DigikamSettings::Status::Unreadable) {
        presentAlert(tr("Failed to Read digiKam Settings"),
                     tr("Zemlograf was not allowed to read digiKam's settings. Zemlograf will work without a photo library."));
        return {};
    }
    if (settings.status != DigikamSettings::Status::Found || settings.databaseType != QLatin1String("QSQLITE")
        || settings.databaseName.isEmpty())
        return {};
    // Cleaning drops a trailing slash and resolves "..": "/data/../photos/" becomes "/photos".
    return QUrl::fromLocalFile(QDir::cleanPath(settings.databaseName));
}

FetchOptions PhotoLibraryManager::createFetchOptions()
{
    FetchOptions options;
    // Opens the library if none is in use yet.
    options.photoLibrary = photoLibrary();
    options.fetchPropertySets = {QStringLiteral("PHAssetDescriptionProperties"), QStringLiteral("PHAssetGridMetadataProperties")};
    return options;
}

// An empty presenter sends later alerts to the log.
void PhotoLibraryManager::setAlertPresenter(AlertPresenter presenter)
{
    QMutexLocker lock(&g_presenterLock);
    g_presenter = std::move(presenter);
}

void PhotoLibraryManager::resetForTesting()
{
    QMutexLocker lock(&g_openLock);
    // A library that a test set itself stays current. The pointer is cleared before the object
    // goes, and pointers to the opened library must not be used afterwards.
    if (PhotoLibrary::current() == g_opened.get())
        PhotoLibrary::setCurrent(nullptr);
    g_opened.reset();
}

void ZMPhotosLibraryManager::load()
{
    // At start-up this call is what opens the library, unless one is already set.
    PhotoLibrary *library = currentPhotosLibrary();
    const QString path = library->photoLibraryURL().toLocalFile();
    if (!path.isEmpty()) {
        qInfo().noquote() << QStringLiteral("Current Photos Library: %1").arg(QDir::toNativeSeparators(path));
        return;
    }
    // Without one, why: Zemlograf then works without a photo library.
    const auto *none = dynamic_cast<const NoPhotoLibrary *>(library);
    const QString reason = none ? none->reason() : QString();
    qInfo().noquote() << (reason.isEmpty() ? QStringLiteral("Current Photos Library: none")
                                           : QStringLiteral("Current Photos Library: none (%1)").arg(reason));
}

PhotoLibrary *ZMPhotosLibraryManager::currentPhotosLibrary() { return PhotoLibraryManager::photoLibrary(); }

QUrl ZMPhotosLibraryManager::currentPhotosLibraryURL() { return PhotoLibraryManager::photoLibraryURL(); }

PhotoLibrary *ZMPhotosLibraryManager::systemPhotosLibrary() { return PhotoLibraryManager::photoLibrary(); }

// Asks the library in use, unlike currentPhotosLibraryURL(), which reads the settings; the two
// differ when the database could not be opened.
QUrl ZMPhotosLibraryManager::systemPhotosLibraryURL() { return PhotoLibraryManager::photoLibrary()->photoLibraryURL(); }

bool ZMPhotosLibraryManager::copyLocationCoordinates(QVariantMap *coordinates, const PhotoAsset &asset)
{
    const std::optional<PhotoAssetLocation> location = asset.location();
    // An accuracy of 0 counts as valid. With the defaults, 0 horizontal and -1 vertical, the
    // result has latitude and longitude but no altitude. On false, the caller's map is left as it
    // was.
    if (!location || location->horizontalAccuracy < 0)
        return false;
    QVariantMap values{{QStringLiteral("latitude"), location->latitude}, {QStringLiteral("longitude"), location->longitude}};
    if (location->verticalAccuracy >= 0)
        values.insert(QStringLiteral("altitude"), location->altitude);
    if (coordinates)
        *coordinates = values;
    return true;
}

bool ZMPhotosLibraryManager::copyKeywords(QStringList *keywords, const PhotoAsset &asset)
{
    const std::optional<QStringList> found = PhotoLibraryManager::photoLibrary()->copyKeywords(asset);
    // The caller's list is written only when the library has one, so it should start out empty.
    if (found && keywords)
        *keywords = *found;
    return true;
}

bool ZMPhotosLibraryManager::copyLocationNames(QVariantMap *names, const PhotoAsset &asset)
{
    const std::optional<QVariantMap> found = PhotoLibraryManager::photoLibrary()->copyLocationNames(asset);
    // An empty map counts as found; only nullopt gives false.
    if (!found)
        return false;
    if (names)
        *names = *found;
    return true;
}

QString ZMPhotosLibraryManager::previewPathForPhotoAsset(const PhotoAsset &asset)
{
    return PhotoLibraryManager::photoLibrary()->previewPathForPhotoAsset(asset);
}

QStringList ZMPhotosLibraryManager::masterPathsForPhotoAsset(const PhotoAsset &asset)
{
    QStringList paths;
    // Keeps the order, primary file first, and drops blanks and exact repeats: "a.heic", "",
    // "a.heic", "a.mov" gives "a.heic", "a.mov".
    for (const QString &path : PhotoLibraryManager::photoLibrary()->masterPathsForPhotoAsset(asset))
        if (!path.isEmpty() && !paths.contains(path))
            paths.append(path);
    return paths;
}

QString ZMPhotosLibraryManager::originalNameForPhotoAsset(const PhotoAsset &asset)
{
    // The name held by the asset comes first, which spares a library call. Only the last extension
    // is cut: "IMG_1.edit.jpg" gives "IMG_1.edit".
    QString name = asset.originalFilename();
    if (name.isEmpty())
        name = PhotoLibraryManager::photoLibrary()->originalNameForPhotoAsset(asset);
    return name.isEmpty() ? QString() : QFileInfo(name).completeBaseName();
}

QString ZMPhotosLibraryManager::assetIdentifierForPhotoAsset(const PhotoAsset &asset) { return asset.localIdentifier(); }

bool PhotoLibraryTask::respondsToSelector(const QByteArray &member) const
{
    std::printf("PhotoLibraryTask responds %s\n", member.constData());
    std::fflush(stdout);
    const QMetaObject *meta = metaObject();
    // Properties are tried first, then methods, both including inherited ones, so "objectName" is
    // found. Methods compare by bare name, "deleteLater" and not "deleteLater()", and only those
    // known to the meta-object system (signals, slots, invokables) count.
    if (meta->indexOfProperty(member.constData()) >= 0)
        return true;
    for (int i = 0; i < meta->methodCount(); ++i)
        if (meta->method(i).name() == member)
            return true;
    return false;
}
