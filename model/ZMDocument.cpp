#include "model/ZMDocument.h"

#include "model/Camera.h"
#include "model/Configuration.h"
#include "model/Image.h"
#include "model/MetaAttribute.h"
#include "model/TrackSegment.h"
#include "model/ZMModel.h"
#include "model/ZMPersistentStoreCoordinator.h"
#include "platform/PropertyList.h"
#include "platform/RegularFile.h"
#include "platform/SystemError.h"
#include "platform/SaveFile.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/ManagedObjectModel.h"
#include "platform/store/PersistentStoreCoordinator.h"
#include "platform/store/SqliteDatabase.h"
#include "platform/store/UndoManager.h"
#include "util/VKTemporary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <future>
#include <mutex>

namespace {
const QString kPhotosLibraryPath = QStringLiteral("photosLibraryPath");

ZMDocument::WindowControllerFactory &windowFactory()
{
    static ZMDocument::WindowControllerFactory factory;
    return factory;
}

QVariantMap storeOptions()
{
    return {{PersistentStoreCoordinator::PragmasOption, QVariantMap{{QStringLiteral("journal_mode"), QStringLiteral("DELETE")}}}};
}

Error documentError(int code, const QString &message, const QString &path, const QString &suggestion = {})
{
    Error e(ZMDocument::ErrorDomain, code, message, suggestion);
    e.setUserInfoValue(QStringLiteral("NSFilePath"), path);
    return e;
}

// The innermost cause of a failure, as the user reads it: SQLite's own words without the step
// that reported them.
QString causeOf(const Error &error)
{
    const Error *e = &error;
    while (e->underlyingError())
        e = e->underlyingError();
    QString text = e->recoverySuggestion().isEmpty() || e->domain() == SqliteDatabase::ErrorDomain ? e->message() : e->recoverySuggestion();
    for (const QLatin1String prefix : {QLatin1String("step: "), QLatin1String("prepare: ")})
        if (text.startsWith(prefix))
            text = text.mid(prefix.size());
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text.isEmpty() ? QObject::tr("unknown damage") : text;
}

// A project that could not be opened: damaged, or (the system's error under `cause`) not read
// because the disk refused, which is no damage of the file.
Error damagedError(const QString &path, const Error &cause)
{
    const int number = zm_systemErrorNumber(cause);
    Error e = number ? documentError(ZMDocument::Unreadable,
                                     zm_failureMessage(ZMDocument::tr("The project \u201c%1\u201d could not be read").arg(QFileInfo(path).fileName()), number),
                                     path, ZMDocument::tr("Check the disk or the connection to it, then open the project again."))
                     : documentError(ZMDocument::Damaged, ZMDocument::tr("The file \u201c%1\u201d is damaged: %2.").arg(QFileInfo(path).fileName(), causeOf(cause)), path);
    if (cause)
        e.setUnderlyingError(cause);
    return e;
}

// The innermost error of SQLite's under `error`, or null.
const Error *sqliteCause(const Error &error)
{
    const Error *found = nullptr;
    for (const Error *e = &error; e; e = e->underlyingError())
        if (e->domain() == SqliteDatabase::ErrorDomain)
            found = e;
    return found;
}

// Whether `error` is a read of a file that failed (the disk refused it), not a write.
bool isReadFailure(const Error &error)
{
    const Error *sqlite = sqliteCause(error);
    return sqlite && (sqlite->code() == 266 /* SQLITE_IOERR_READ */ || sqlite->code() == 522 /* SQLITE_IOERR_SHORT_READ */);
}

// Whether SQLite found the file at fault (damaged, or no database) rather than the disk.
bool isDamage(const Error &error)
{
    const Error *sqlite = sqliteCause(error);
    const qint64 primary = sqlite ? (sqlite->code() & 0xff) : 0;
    return primary == 11 /* SQLITE_CORRUPT */ || primary == 26 /* SQLITE_NOTADB */;
}

// The error just above the system's own under `error` (the one that names what could not be
// done, and to which file), or null without a system error.
const Error *aboveSystemError(const Error &error)
{
    for (const Error *e = &error; e->underlyingError(); e = e->underlyingError())
        if (!e->underlyingError()->underlyingError() && zm_systemErrorNumber(*e->underlyingError()))
            return e;
    return nullptr;
}

// A failed save as the user reads it: "The file “…” could not be saved.", then in whole sentences
// what happened (what the disk shows, such as a folder that is gone, else the system's reason for
// what failed, naming the file), where the project's contents are (`kept`), and what the user can
// do; the store's error underneath.
Error saveError(const QString &target, const Error &cause, const QString &kept)
{
    const QString name = QFileInfo(target).fileName();
    const QString folderPath = QFileInfo(target).absolutePath();
    const QString folder = QDir::toNativeSeparators(folderPath);
    const QString again = ZMDocument::tr("Save the project again, or save it in another folder.");
    QString reason = zm_writeFailureReason(target);
    QString advice;
    const int number = zm_systemErrorNumber(cause);
    const Error *failed = aboveSystemError(cause);
    // The store's own words name the file and what failed ("The copy “…” written for the save
    // could not be moved into place: …"); SQLite's name a step ("step: disk I/O error").
    const QString storeWords = failed && failed->domain() != SqliteDatabase::ErrorDomain ? failed->message() : QString();
    if (cause.is(ZMDocument::ErrorDomain, ZMDocument::FileReplaced) || cause.is(ZMDocument::ErrorDomain, ZMDocument::Damaged)) {
        // What another program did to the project's file, and what can still be done.
        reason = cause.message();
        advice = cause.recoverySuggestion();
    } else if (!reason.isEmpty()) {
        advice = QFileInfo(folderPath).isDir() ? ZMDocument::tr("Save the project in a folder you may write to.")
                                               : ZMDocument::tr("Put the folder back, or save the project in another folder.");
    } else if (number == ENOSPC || number == EDQUOT) {
        reason = number == ENOSPC ? ZMDocument::tr("The disk that holds the folder \u201c%1\u201d is full.").arg(folder)
                                  : ZMDocument::tr("Your share of the disk that holds the folder \u201c%1\u201d is used up.").arg(folder);
        advice = ZMDocument::tr("Make room on that disk and save again, or save the project on another disk.");
    } else if (number == ESTALE) {
        reason = ZMDocument::tr("The folder \u201c%1\u201d could no longer be reached while \u201c%2\u201d was being saved: %3. It was "
                                "probably changed from another computer or program.")
                     .arg(folder, name, zm_systemReason(number));
        advice = ZMDocument::tr("Save the project again; should that fail too, save it in another folder.");
    } else if (number == EROFS || number == EACCES || number == EPERM) {
        reason = zm_writeRefusalReason(folderPath, true, number);
        advice = ZMDocument::tr("Save the project in a folder you may write to.");
    } else if ((number == ENOENT || number == ENOTDIR) && !storeWords.isEmpty()) {
        // A file of the save taken away meanwhile (the copy written for it, or the saved file).
        reason = storeWords;
        advice = ZMDocument::tr("Something else removed or moved it meanwhile: save the project again.");
    } else if (number == ENOENT || number == ENOTDIR) {
        // The project's own file taken away while it is open: it can't be written again there.
        reason = zm_failureMessage(ZMDocument::tr("The file \u201c%1\u201d could not be written").arg(name), number);
        advice = ZMDocument::tr("Save the project in another folder, or under another name.");
    } else if (number && isReadFailure(cause)) {
        // The disk refused to read the project's file (or the file copied by a Save As): nothing
        // of it is damaged, and the file was left as it was.
        const QString read = QFileInfo(sqliteCause(cause)->userInfo().value(Error::FilePathKey).toString()).fileName();
        reason = ZMDocument::tr("The file \u201c%1\u201d could not be read from the disk: %2.").arg(read.isEmpty() ? name : read, zm_systemReason(number));
        advice = ZMDocument::tr("Check the disk or the connection to it, then save the project again, or save it on another disk.");
    } else if (number) {
        reason = storeWords.isEmpty() ? ZMDocument::tr("The file \u201c%1\u201d could not be written: %2.").arg(name, zm_systemReason(number))
                                      : storeWords;
        advice = again;
    } else if (isDamage(cause)) {
        const QString damaged = QFileInfo(sqliteCause(cause)->userInfo().value(Error::FilePathKey).toString()).fileName();
        reason = ZMDocument::tr("The file \u201c%1\u201d is damaged: %2.").arg(damaged.isEmpty() || damaged.contains(QLatin1String(".zmtmp-")) ? name : damaged, causeOf(cause));
        advice = again;
    } else if (cause.underlyingError()) {
        const Error *innermost = &cause;
        while (innermost->underlyingError())
            innermost = innermost->underlyingError();
        if (innermost->domain() == SqliteDatabase::ErrorDomain) {
            reason = ZMDocument::tr("The file \u201c%1\u201d could not be written: %2.").arg(name, causeOf(cause));
        } else {
            reason = causeOf(cause);
            reason[0] = reason[0].toUpper();
            reason += QLatin1Char('.');
        }
        advice = again;
    }
    Error e = cause;
    QStringList sentences;
    if (!reason.isEmpty()) {
        e.setMessage(ZMDocument::tr("The file \u201c%1\u201d could not be saved.").arg(name));
        sentences << reason;
    } else if (!e.recoverySuggestion().isEmpty()) {
        sentences << e.recoverySuggestion(); // else the message says it all ("… could not be saved: the value of …")
    }
    sentences << kept;
    if (!advice.isEmpty())
        sentences << advice;
    e.setRecoverySuggestion(sentences.join(QLatin1Char(' ')));
    e.setUserInfoValue(Error::FilePathKey, target);
    return e;
}

// What the user is told of a project's file at `path` that another program replaced (`removed`:
// removed) while the project was open, or (`whileSaving`) while it was being saved.
Error takenAwayError(const QString &path, bool removed, bool whileSaving)
{
    const QString name = QFileInfo(path).fileName();
    if (removed)
        return documentError(ZMDocument::FileReplaced, ZMDocument::tr("Another program removed the file \u201c%1\u201d while it was being saved.").arg(name),
                             path, ZMDocument::tr("Save the project again to write its file anew, or save it under another name with Save As."));
    return documentError(ZMDocument::FileReplaced,
                         (whileSaving ? ZMDocument::tr("Another program replaced the file \u201c%1\u201d while it was being saved.")
                                      : ZMDocument::tr("Another program replaced the file \u201c%1\u201d while the project was open."))
                             .arg(name),
                         path, ZMDocument::tr("Use Save As to save the project under another name, or under the same name to replace that file."));
}

// True when the metadata read failed because the file is not one of our stores at all (not an
// SQLite file, or one without the store's metadata table), rather than a damaged one.
bool isForeignFile(const Error &error)
{
    const Error *e = &error;
    while (e->underlyingError())
        e = e->underlyingError();
    if (e->domain() != SqliteDatabase::ErrorDomain)
        return false;
    const int primary = int(e->code() & 0xff);
    return primary == 26 /* SQLITE_NOTADB */
           || (primary == 1 /* SQLITE_ERROR */ && e->message().contains(QLatin1String("no such table")));
}

// The model version a store was written with, from its metadata ("7"), or empty.
QString storeModelVersion(const QVariantMap &metadata)
{
    const QVariant ids = metadata.value(ManagedObjectModel::VersionIdentifiersKey);
    const QStringList list = ids.toStringList();
    return list.isEmpty() ? ids.toString() : list.first();
}

// Compares version identifiers numerically part by part ("7" < "10", "7.0" == "7").
int compareVersions(const QString &a, const QString &b)
{
    const QStringList pa = a.split(QLatin1Char('.')), pb = b.split(QLatin1Char('.'));
    for (qsizetype i = 0; i < qMax(pa.size(), pb.size()); ++i) {
        const int x = i < pa.size() ? pa.at(i).toInt() : 0, y = i < pb.size() ? pb.at(i).toInt() : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

// The decoded points of a project's segments by key, or the error that refuses the project.
struct DecodedPoints
{
    QHash<qint64, ZMTrackPoints> bySegment;
    Error error;
};

// The stored points are read and decoded on several threads, each reading through a connection
// of its own and decoding what it read (decoding takes several times as long as reading). They
// run while the opening thread makes the project window: on half the processors (at least two),
// as more of them would slow the window's making down more than they gain (they all compete for
// memory with it).
int pointsDecodingThreads() { return std::clamp(QThread::idealThreadCount() / 2, 2, 4); }

// Reads and decodes the stored points of every segment of `store` on those threads. The error is
// that of the lowest key that failed, as reading them one after the other in key order would
// report; after a failure no more are taken. Once `stop` turns true no more are taken either
// (the outcome is then of no use).
DecodedPoints decodeStoredPoints(const PersistentStore *store, const EntityDescription *segments, const std::atomic<bool> *stop)
{
    DecodedPoints decoded;
    std::mutex mutex;
    store->readLazyValues(
        segments, TrackSegmentAttributes::trackPointArray(),
        [&](qint64 key, const QByteArray &bytes, Error *error) {
            if (stop->load())
                return false;
            if (bytes.isEmpty())
                return true;
            std::optional<ZMTrackPoints> points = ZMTrackPoints::fromStoredData(bytes, error);
            if (!points)
                return false;
            std::lock_guard lock(mutex);
            decoded.bySegment.insert(key, std::move(*points));
            return true;
        },
        &decoded.error, pointsDecodingThreads());
    if (decoded.error)
        decoded.bySegment.clear();
    return decoded;
}
} // namespace

// An opening begun by beginReadingFromURL() and not yet finished.
struct ZMDocument::PendingRead
{
    QString path;             // the path asked for, named in errors
    QString storePath;        // the file opened
    QString previousFilePath; // the document's before, kept on failure
    Error imagesError;        // what the photos' stored sources showed
    std::atomic<bool> stop = false;
    std::future<DecodedPoints> decoding; // destroyed first: it waits for the threads that use `stop`
};

ZMDocument::ZMDocument(QObject *parent) : QObject(parent) { resetStack(); }

ZMDocument::~ZMDocument()
{
    dropPendingRead();
    m_context.reset();
    m_coordinator.reset();
    closeTemporaryStore();
}

ManagedObjectModel *ZMDocument::managedObjectModel() { return ZMModel::zemlografModel(); }

void ZMDocument::dropPendingRead()
{
    if (!m_pendingRead)
        return;
    m_pendingRead->stop = true;
    m_pendingRead.reset();
}

void ZMDocument::resetStack()
{
    // A save being written ends first (and says so).
    waitForSave();
    dropPendingRead();
    m_camera = nullptr;
    m_context.reset();
    m_coordinator = std::make_unique<ZMPersistentStoreCoordinator>(managedObjectModel());
    m_context = std::make_unique<ManagedObjectContext>();
    m_context->setPersistentStoreCoordinator(m_coordinator.get());
    connect(m_context.get(), &ManagedObjectContext::saveFinished, this, &ZMDocument::endSave);
}

void ZMDocument::closeTemporaryStore()
{
    if (m_temporaryPath.isEmpty())
        return;
    QFile::remove(m_temporaryPath);
    QDir().rmdir(QFileInfo(m_temporaryPath).absolutePath());
    m_temporaryPath.clear();
}

UndoManager *ZMDocument::undoManager() const { return m_context ? m_context->undoManager() : nullptr; }

bool ZMDocument::isDocumentEdited() const { return (m_context && m_context->hasChanges()) || m_changesOutsideFile; }

bool ZMDocument::openStore(const QString &path, Error *error)
{
    return m_coordinator->addPersistentStore(PersistentStoreCoordinator::SQLiteStoreType, {}, path, storeOptions(), error);
}

bool ZMDocument::startVerifyingStoredValues(Error *error)
{
    PersistentStore *store = m_coordinator->persistentStores().value(0);
    if (store)
        store->beginIntegrityCheck();
    Error e;
    if (m_context->countForFetchRequest(FetchRequest(Camera::entityName()), &e) < 0) {
        Error::set(error, e);
        return false;
    }
    // The points are decoded once, here, and kept for the features that draw or match them.
    if (store) {
        const EntityDescription *segments = managedObjectModel()->entity(TrackSegment::entityName());
        const std::atomic<bool> *stop = &m_pendingRead->stop;
        m_pendingRead->decoding = std::async(std::launch::async, [store, segments, stop] { return decodeStoredPoints(store, segments, stop); });
    }
    for (Image *image : m_context->fetch<Image>(FetchRequest(Image::entityName()), &e)) {
        const QByteArray source = image->sourceData();
        if (!source.isEmpty() && (PropertyList::rootType(source, &e), e))
            break;
    }
    m_pendingRead->imagesError = e;
    return true;
}

bool ZMDocument::endVerifyingStoredValues(Error *error)
{
    PersistentStore *store = m_coordinator->persistentStores().value(0);
    DecodedPoints decoded = m_pendingRead->decoding.valid() ? m_pendingRead->decoding.get() : DecodedPoints();
    Error e;
    if (store && !store->checkIntegrity(&e)) {
        Error::set(error, e);
        return false;
    }
    e = decoded.error;
    for (TrackSegment *segment : e ? QList<TrackSegment *>() : m_context->fetch<TrackSegment>(FetchRequest(TrackSegment::entityName()), &e)) {
        // A segment asked for its points meanwhile decoded them itself: the same points.
        if (segment->pointsCache() || segment->hasChanges())
            continue;
        const auto points = decoded.bySegment.constFind(segment->objectID().referenceNumber());
        if (points != decoded.bySegment.cend())
            segment->setPointsCache(points.value());
    }
    if (!e)
        e = m_pendingRead->imagesError;
    if (e) {
        Error::set(error, e);
        return false;
    }
    return true;
}

bool ZMDocument::initWithType(const QString &, Error *error)
{
    const QString path = vk_uniqueTemporaryFile(QStringLiteral("Untitled.zmproj"));
    if (!openStore(path, error))
        return false;
    m_temporaryPath = PersistentStoreCoordinator::storeFilePath(path); // as the store names it
    UndoManager *undo = m_context->undoManager();
    if (undo)
        undo->disableUndoRegistration();
    m_camera = Camera::cameraInContext(m_context.get(), error);
    Configuration *configuration = Configuration::configurationInContext(m_context.get(), error);
    if (undo)
        undo->enableUndoRegistration();
    return m_camera && configuration;
}

bool ZMDocument::beginReadingFromURL(const QString &path, const QString &, Error *error)
{
    dropPendingRead();
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable()) {
        const QString notRegular = RegularFile::whyNotRegular(path);
        Error::set(error, documentError(FileNotFound, notRegular.isEmpty()
                                            ? zm_openFailureMessage(tr("The project \u201c%1\u201d").arg(info.fileName()),
                                                                    info.isDir() ? EISDIR : zm_readErrorNumber(path))
                                            : tr("The project \u201c%1\u201d could not be opened: %2.").arg(info.fileName(), notRegular), path));
        return false;
    }
    // The project is the file that symbolic links lead to: its journal and the copies of its
    // saves lie beside that file.
    const QString storePath = PersistentStoreCoordinator::storeFilePath(path);
    // A save that was cut off (the program killed, the power gone) left a rollback journal: let
    // SQLite restore the state before it, which is what the file held when last saved.
    Error recoveryError;
    if (!PersistentStoreCoordinator::rollBackInterruptedSave(storePath, &recoveryError)) {
        Error::set(error, damagedError(path, recoveryError));
        return false;
    }
    // Look at the metadata read-only first, so that nothing is written into a file we refuse.
    Error metadataError;
    const QVariantMap metadata = PersistentStoreCoordinator::metadataForPersistentStore(PersistentStoreCoordinator::SQLiteStoreType, storePath, &metadataError);
    if (metadataError || metadata.isEmpty()) {
        if (isForeignFile(metadataError)) {
            Error e = documentError(NotAProject, tr("The file \u201c%1\u201d is not a Zemlograf project, or it is damaged.").arg(info.fileName()), path);
            if (metadataError)
                e.setUnderlyingError(metadataError);
            Error::set(error, e);
        } else {
            Error::set(error, damagedError(path, metadataError));
        }
        return false;
    }
    ManagedObjectModel *model = managedObjectModel();
    if (!model->isConfigurationCompatibleWithStoreMetadata(metadata)) {
        // Only metadata that names a model version tells an older or newer project from a
        // damaged one; the same version with other hashes is damage too.
        const QString version = storeModelVersion(metadata);
        const QString current = model->versionIdentifiers().value(0);
        const bool named = !version.isEmpty() && version.at(0).isDigit();
        if (named && compareVersions(version, current) > 0)
            Error::set(error, documentError(NewerVersion, tr("The project \u201c%1\u201d was made by a newer version of Zemlograf.").arg(info.fileName()), path,
                                            tr("Open it with the version of Zemlograf that made it.")));
        else if (named && compareVersions(version, current) < 0)
            Error::set(error, documentError(OlderVersion, tr("The project \u201c%1\u201d was made by an older version of Zemlograf and must be converted first.").arg(info.fileName()), path));
        else
            Error::set(error, damagedError(path, Error(ErrorDomain, Damaged, tr("its model description does not match any version of Zemlograf"))));
        return false;
    }
    resetStack();
    m_pendingRead = std::make_unique<PendingRead>();
    m_pendingRead->path = path;
    m_pendingRead->storePath = storePath;
    m_pendingRead->previousFilePath = m_filePath;
    Error openError;
    bool ok = openStore(storePath, &openError);
    // Every row is read now: a table that can't be read (or a value that can't be decoded) refuses
    // the whole file, so a project never opens with part of its objects missing.
    if (ok)
        ok = startVerifyingStoredValues(&openError);
    if (!ok) {
        Error::set(error, damagedError(path, openError));
        resetStack();
        return false;
    }
    // What the window made meanwhile may ask of the project.
    m_filePath = storePath;
    m_changesOutsideFile = false;
    // A file without a camera row gets one (outside undo), as every project has one.
    m_camera = Camera::cameraInContext(m_context.get());
    return true;
}

bool ZMDocument::finishReading(Error *error)
{
    if (!m_pendingRead) {
        Error::set(error, documentError(NoStore, tr("No project is being opened."), m_filePath));
        return false;
    }
    Error openError;
    const bool ok = endVerifyingStoredValues(&openError);
    const std::unique_ptr<PendingRead> read = std::move(m_pendingRead);
    if (!ok) {
        Error::set(error, damagedError(read->path, openError));
        resetStack();
        m_filePath = read->previousFilePath;
        return false;
    }
    closeTemporaryStore();
    // What saves cut off before left beside it is no one's.
    PersistentStoreCoordinator::removeLeftoverCopies(read->storePath);
    return true;
}

bool ZMDocument::readFromURL(const QString &path, const QString &typeName, Error *error)
{
    return beginReadingFromURL(path, typeName, error) && finishReading(error);
}

bool ZMDocument::saveToURL(const QString &path, const QString &, SaveOperation operation, Error *error)
{
    if (m_coordinator->persistentStores().isEmpty()) {
        Error::set(error, documentError(NoStore, tr("The project has no store to save."), path));
        return false;
    }
    // A save still being written ends first.
    m_context->waitForSave();
    // Whether the user has changes to save (before the window stores its own state).
    const bool edited = isDocumentEdited();
    prepareWindowForSave();

    const QString target = path.isEmpty() ? m_filePath : PersistentStoreCoordinator::storeFilePath(path);
    if (target.isEmpty()) {
        // An untitled project's autosave goes to its private store.
        return m_context->save(error);
    }
    PersistentStoreCoordinator::removeLeftoverCopies(target);
    Error failure;
    if (saveToFile(target, operation, &failure)) {
        m_changesOutsideFile = false;
        return true;
    }
    Error::set(error, failedSave(target, edited, failure));
    return false;
}

void ZMDocument::prepareWindowForSave()
{
    if (m_mainWindowController) {
        // What the window stores at save time (the map's area, the display time zone) is no
        // change of the user's: it leaves the undo and redo stacks as they are.
        UndoManager *undo = m_context->undoManager();
        if (undo)
            undo->disableUndoRegistration();
        m_mainWindowController->prepareForSave();
        m_mainWindowController->persistConfiguration(m_context.get());
        if (undo)
            undo->enableUndoRegistration();
    }
    m_context->processPendingChanges();
}

Error ZMDocument::failedSave(const QString &target, bool edited, const Error &failure)
{
    // Changes a failed save wrote into its store are still not in the file, and nothing is when
    // the project's file is gone.
    m_changesOutsideFile = edited || (!m_filePath.isEmpty() && !QFileInfo::exists(m_filePath));
    // Whatever failed, a file another program put in the project's place is what the user must
    // know of: saving there again can't work, nor can saving a file that is damaged now.
    Error cause = failure;
    const QString name = QFileInfo(m_filePath).fileName();
    const Error *sqlite = sqliteCause(failure);
    if (cause.is(ErrorDomain, FileReplaced)) {
        // Said already.
    } else if (target == m_filePath && isFileReplaced()) {
        cause = takenAwayError(m_filePath, false, false);
        cause.setUnderlyingError(failure);
    } else if (target == m_filePath && !m_filePath.isEmpty() && isDamage(failure) && sqlite
               && sqlite->userInfo().value(Error::FilePathKey).toString() == m_filePath) {
        cause = documentError(Damaged, tr("The file \u201c%1\u201d is damaged: %2. Another program may have changed it while the project was open.")
                                           .arg(name, causeOf(failure)),
                              m_filePath, tr("Save the project under another name with Save As."));
        cause.setUnderlyingError(failure);
    }
    QString kept = whereTheProjectIs();
    if (cause.is(ErrorDomain, FileReplaced) && QFileInfo::exists(m_filePath))
        kept = tr("Nothing was lost: the project and its changes are still open in its window.");
    else if (cause.is(ErrorDomain, Damaged))
        kept = tr("The project and its changes are still open in its window, but its file no longer holds it as it was last saved.");
    return saveError(target, cause, kept);
}

bool ZMDocument::isFileReplaced() const
{
    const PersistentStore *store = m_coordinator->persistentStores().value(0);
    return store && m_temporaryPath.isEmpty() && !m_filePath.isEmpty() && QFileInfo::exists(m_filePath) && !store->isAtItsPath();
}

bool ZMDocument::checkFileAfterWriting(Error *error) const
{
    // The save wrote into the file the project has open: it is the project's file only while the
    // project's path still names it.
    const PersistentStore *store = m_coordinator->persistentStores().value(0);
    if (!store || m_filePath.isEmpty() || store->isAtItsPath())
        return true;
    Error::set(error, takenAwayError(m_filePath, !QFileInfo::exists(m_filePath), true));
    return false;
}

bool ZMDocument::isLargeSave() const
{
    // Thousands of rows, or megabytes of large values written or freed (a deleted row's values
    // leave SQLite every page of them to walk and free), take SQLite a good part of a second.
    constexpr qsizetype LargeObjectCount = 1000;
    constexpr qint64 LargeByteCount = qint64(8) << 20;
    return m_context && (m_context->changedObjectCount() >= LargeObjectCount || m_context->changedBinaryBytes() >= LargeByteCount);
}

bool ZMDocument::savesInBackground() const
{
    // Only a save into the project's own file, where it is, goes to another thread: a first save,
    // Save As and a file taken away write a copy, and a store that lost what was saved writes
    // everything.
    const PersistentStore *store = m_coordinator->persistentStores().value(0);
    return store && m_temporaryPath.isEmpty() && !m_filePath.isEmpty() && QFileInfo::exists(m_filePath) && store->isAtItsPath()
        && !store->lostSavedChanges() && isLargeSave();
}

bool ZMDocument::beginSave(Error *error)
{
    if (!savesInBackground()) {
        const bool saved = saveToURL(m_filePath, TypeIdentifier, SaveOperation::Save, error);
        if (saved)
            QMetaObject::invokeMethod(this, [this] { emit saveFinished(true, Error()); }, Qt::QueuedConnection);
        return saved;
    }
    m_context->waitForSave();
    const bool edited = isDocumentEdited();
    prepareWindowForSave();
    PersistentStoreCoordinator::removeLeftoverCopies(m_filePath);
    Error failure;
    if (!m_context->beginSave(&failure)) {
        Error::set(error, failedSave(m_filePath, edited, failure));
        return false;
    }
    m_backgroundSave = BackgroundSave{true, edited};
    return true;
}

bool ZMDocument::isSaving() const { return m_context && m_context->isSaving(); }

void ZMDocument::waitForSave()
{
    if (m_context)
        m_context->waitForSave();
}

void ZMDocument::endSave(bool saved, const Error &failure)
{
    if (!m_backgroundSave.running)
        return;
    const bool edited = m_backgroundSave.edited;
    m_backgroundSave = {};
    Error failed = failure;
    if (saved && checkFileAfterWriting(&failed)) {
        m_changesOutsideFile = false;
        emit saveFinished(true, Error());
        return;
    }
    emit saveFinished(false, failedSave(m_filePath, edited, failed));
}

QString ZMDocument::whereTheProjectIs() const
{
    // The store went back to older contents than what the window holds (a copy taken away
    // whose contents its own file could not take back): the window holds what no file does.
    const PersistentStore *store = m_coordinator->persistentStores().value(0);
    if (store && store->lostSavedChanges())
        return tr("The project and its changes are now held only in its window: the program\u2019s own copy of them could not be "
                  "updated either. Keep the window open until the project is saved.");
    if (m_filePath.isEmpty())
        return tr("Nothing was lost: the project and its changes are still open in its window.");
    if (!QFileInfo::exists(m_filePath))
        return tr("The project and its changes are still open in its window, but its file \u201c%1\u201d is gone.").arg(QDir::toNativeSeparators(m_filePath));
    return tr("Nothing was lost: the changes are still open in the project\u2019s window, and \u201c%1\u201d in \u201c%2\u201d holds the project as it was "
              "last saved.")
        .arg(QFileInfo(m_filePath).fileName(), QDir::toNativeSeparators(QFileInfo(m_filePath).absolutePath()));
}

bool ZMDocument::saveToFile(const QString &target, SaveOperation operation, Error *error)
{
    PersistentStore *store = m_coordinator->persistentStores().first();
    const bool untitled = !m_temporaryPath.isEmpty();
    if (untitled) {
        // A copy of the private store beside the target takes the changes, then goes in place in
        // one rename: the changes are written once, and a failure leaves whatever was at the
        // target untouched. The private store is given up only once the new file is in place and
        // read back: a save that fails leaves the store on the private file, which then holds
        // what was written into the copy (or, should that file not take it, on the copy).
        if (!m_coordinator->migratePersistentStore(store, target, store->options(), PersistentStoreCoordinator::SQLiteStoreType, error,
                                                   [this](Error *e) { return m_context->save(e); }))
            return false;
        closeTemporaryStore();
        m_filePath = target;
        return true;
    }
    if (operation == SaveOperation::SaveAs && (target != m_filePath || isFileReplaced())) {
        // The unsaved changes go to the new file only; the old one keeps what it had. (Save As
        // under the project's own name, where another program put another file, replaces that
        // file.)
        if (!m_coordinator->migratePersistentStore(store, target, store->options(), PersistentStoreCoordinator::SQLiteStoreType, error))
            return false;
        m_filePath = target;
    } else if (!QFileInfo::exists(m_filePath)) {
        // The project's file was taken away while it is open (its folder removed, perhaps made
        // again): the project is written there anew, never only into the file that is gone.
        if (!m_coordinator->migratePersistentStore(store, target, store->options(), PersistentStoreCoordinator::SQLiteStoreType, error))
            return false;
    } else if (isFileReplaced()) {
        // Another program put another file in the project's place: it is not written over, nor
        // is the file the project has open taken for it.
        Error::set(error, takenAwayError(m_filePath, false, false));
        return false;
    }
    return m_context->save(error) && checkFileAfterWriting(error);
}

bool ZMDocument::revertToSaved(Error *error)
{
    waitForSave();
    if (m_filePath.isEmpty()) {
        Error::set(error, documentError(NoStore, tr("The project has never been saved."), {}));
        return false;
    }
    const QString path = m_filePath;
    return readFromURL(path, TypeIdentifier, error);
}

void ZMDocument::setWindowControllerFactory(WindowControllerFactory factory) { windowFactory() = std::move(factory); }

void ZMDocument::makeWindowControllers()
{
    if (!windowFactory())
        return;
    ZMDocumentWindow *controller = windowFactory()(this);
    m_mainWindowController = controller;
    if (controller)
        QTimer::singleShot(0, this, [this, controller] {
            if (m_mainWindowController == controller)
                controller->checkConfigurationIsSetup();
        });
}

QString ZMDocument::photosLibraryPath() const { return photosLibraryPath(m_context.get()); }

QString ZMDocument::photosLibraryPath(ManagedObjectContext *context)
{
    const MetaAttribute *row = MetaAttribute::metaAttributeWithKey(kPhotosLibraryPath, context, false);
    if (!row || row->attributeValue().isNull())
        return {};
    return QString::fromUtf8(row->attributeValue());
}

void ZMDocument::setPhotosLibraryPath(const QString &path)
{
    MetaAttribute *row = MetaAttribute::metaAttributeWithKey(kPhotosLibraryPath, m_context.get(), true);
    if (!row)
        return;
    const QByteArray stored = row->attributeValue();
    if (path.isNull()) {
        if (!stored.isNull())
            row->setAttributeValue(QByteArray());
        return;
    }
    const QByteArray bytes = path.toUtf8();
    if (stored.isNull() || stored != bytes)
        row->setAttributeValue(bytes);
}
