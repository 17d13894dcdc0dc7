/*
 * Migrates a project file step by step on a background thread while a QObject on the main thread
 * handles the timer, progress window and signals. initWithSourceURL queues migrate, which hands
 * progressivelyMigrateURL copies of everything it needs plus a shared State. The worker re-reads
 * the file's metadata before each step, writes the result into a temporary folder and renames it
 * over the project. It reaches the document only through calls posted to the main thread, the last
 * of which runs finish. Cancelling goes the other way, through State, whose mutex covers the
 * pointer to the running manager.
 */
#include "app/ZMMigrationDocument.h"
#include "platform/ParallelChunks.h"
#include "platform/SystemError.h"

#include "app/ZMApplication.h"
#include "model/ZMModelVersions.h"
#include "platform/store/ManagedObjectModel.h"
#include "platform/store/MappingModel.h"
#include "platform/store/MigrationManager.h"
#include "platform/store/PersistentStoreCoordinator.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMutex>
#include <QMutexLocker>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// Held by shared_ptr in both the document and the worker, so it outlives whichever of them ends
// first.
struct ZMMigrationDocument::State
{
    std::atomic<bool> cancelled{false};
    QMutex mutex;
    // Points to a local of the worker's loop and is set only while that object exists. Read or
    // write it with the mutex held, otherwise a cancel could call into a manager that is being
    // destroyed.
    MigrationManager *manager = nullptr;
};

namespace {
const QString SQLite = PersistentStoreCoordinator::SQLiteStoreType;

// Guards both hooks below, which are set from outside and read on the worker. Callers copy the
// hook under the lock and call it after unlocking, so a slow copy or a blocking observer does not
// hold up other users.
QMutex g_hooksMutex;
ZMMigrationDocument::FileOperations &fileOperations()
{
    static ZMMigrationDocument::FileOperations operations = ZMMigrationDocument::standardFileOperations();
    return operations;
}
std::function<void(int)> &stepObserver()
{
    static std::function<void(int)> observer;
    return observer;
}

// Builds an error that carries the path and, for a nonzero errno, the POSIX error underneath.
// EEXIST gives code 516 and everything else 512, so ENOENT yields 512 with the POSIX error inside,
// while 0 yields 512 with nothing inside.
Error fileError(const QString &message, const QString &path, int errorNumber = 0)
{
    Error e(QStringLiteral("NSCocoaErrorDomain"), errorNumber == EEXIST ? 516 : 512, message);
    e.setUserInfoValue(Error::FilePathKey, path);
    if (errorNumber)
        e.setUnderlyingError(Error(QStringLiteral("NSPOSIXErrorDomain"), errorNumber, zm_systemReason(errorNumber)));
    return e;
}

// Moves `from` to `to` unless `to` exists (atomically where the file system can).
bool moveNoReplace(const QString &from, const QString &to, int *errorNumber)
{
    const QByteArray f = QFile::encodeName(from), t = QFile::encodeName(to);
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // These three codes mean the flag is not supported here, so the hard link below is tried. Any
    // other failure, EEXIST included, is final.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        *errorNumber = errno;
        return false;
    }
#endif
    // File systems without that rename: a hard link fails on an existing name too.
    if (::link(f.constData(), t.constData()) == 0) {
        ::unlink(f.constData());
        return true;
    }
    // Again only "hard links are not supported" falls through to the last way.
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) {
        *errorNumber = errno;
        return false;
    }
    // A plain rename would silently replace an existing file, so the name has to be looked up
    // first.
    if (QFileInfo::exists(to)) {
        *errorNumber = EEXIST;
        return false;
    }
    if (::rename(f.constData(), t.constData()) != 0) {
        *errorNumber = errno;
        return false;
    }
    return true;
}

// One step's private working folder beside the project (same file system, so the result is put
// in place with one rename).
std::unique_ptr<QTemporaryDir> makeWorkingFolder(const QString &storePath, Error *error)
{
    const QFileInfo info(storePath);
    // For "Trip.zmproj" the folder is ".Trip.zmproj-update-" plus six random characters. The
    // caller owns it, and the folder with all it still holds is deleted when the pointer goes.
    auto folder = std::make_unique<QTemporaryDir>(info.absoluteDir().filePath(QStringLiteral(".%1-update-XXXXXX").arg(info.fileName())));
    if (!folder->isValid()) {
        Error::set(error, fileError(QObject::tr("The project \u201c%1\u201d could not be updated because its folder is not writable.").arg(info.fileName()),
                                    storePath, errno));
        return nullptr;
    }
    return folder;
}
} // namespace

ZMMigrationDocument::ZMMigrationDocument(QObject *parent) : QObject(parent), m_state(std::make_shared<State>())
{
    m_windowTimer = new QTimer(this);
    m_windowTimer->setSingleShot(true);
    m_windowTimer->setInterval(ProgressWindowDelay);
    connect(m_windowTimer, &QTimer::timeout, this, &ZMMigrationDocument::showProgressWindow);
}

// Does not wait for the worker. That thread keeps its own reference to State, and its posted calls
// find the guard null and do nothing.
ZMMigrationDocument::~ZMMigrationDocument()
{
    // A step still running stops and never reaches the document.
    stopWorker();
    // The window has no parent widget, so nothing else would delete it; its progress bar and
    // buttons go with it.
    delete m_window;
}

ZMMigrationDocument::FileOperations ZMMigrationDocument::standardFileOperations()
{
    FileOperations operations;
    operations.copyNoReplace = [](const QString &from, const QString &to, Error *error) {
        const QFileInfo target(to);
        // The copy is written under a hidden temporary name and then given the backup name, so
        // a backup is either complete or absent.
        QTemporaryFile temporary(target.absoluteDir().filePath(QStringLiteral(".%1-XXXXXX").arg(target.fileName())));
        QFile source(from);
        if (!source.open(QIODevice::ReadOnly) || !temporary.open()) {
            Error::set(error, fileError(tr("The backup \u201c%1\u201d could not be written.").arg(target.fileName()), to, errno));
            return false;
        }
        // Copies in 64 KiB blocks. read returns 0 at the end of the file and a negative number on
        // failure, which is why n is tested again after the loop.
        char buffer[1 << 16];
        qint64 n = 0;
        while ((n = source.read(buffer, sizeof buffer)) > 0)
            if (temporary.write(buffer, n) != n) {
                Error::set(error, fileError(tr("The backup \u201c%1\u201d could not be written.").arg(target.fileName()), to, errno));
                return false;
            }
        // flush hands Qt's buffer to the descriptor and fsync then forces it to disk. Both come
        // before the move, so the backup name is not given to data that is still waiting to be
        // written.
        if (n < 0 || !temporary.flush() || ::fsync(temporary.handle()) != 0) {
            Error::set(error, fileError(tr("The backup \u201c%1\u201d could not be written.").arg(target.fileName()), to, errno));
            return false;
        }
        // A temporary file is created readable by its owner only, so the backup takes over the
        // permissions of the source.
        temporary.setPermissions(source.permissions());
        int errorNumber = 0;
        if (!moveNoReplace(temporary.fileName(), to, &errorNumber)) {
            Error::set(error, fileError(tr("The backup \u201c%1\u201d could not be written.").arg(target.fileName()), to, errorNumber));
            return false;
        }
        // On each earlier return the destructor deletes the hidden file. After the move that name
        // no longer belongs to this object, so removal is switched off.
        temporary.setAutoRemove(false);
        return true;
    };
    operations.replace = [](const QString &from, const QString &to, Error *error) {
        if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
            // The project is as it was (the rename changed nothing): the system says why.
            const int code = errno;
            Error::set(error, fileError(zm_failureMessage(tr("The updated project could not replace \u201c%1\u201d").arg(QFileInfo(to).fileName()), code),
                                        to, code));
            return false;
        }
        return true;
    };
    return operations;
}

// An operation left empty falls back to the standard one, so passing a default-constructed
// FileOperations restores both.
void ZMMigrationDocument::setFileOperations(const FileOperations &operations)
{
    const FileOperations standard = standardFileOperations();
    QMutexLocker lock(&g_hooksMutex);
    fileOperations().copyNoReplace = operations.copyNoReplace ? operations.copyNoReplace : standard.copyNoReplace;
    fileOperations().replace = operations.replace ? operations.replace : standard.replace;
}

bool ZMMigrationDocument::copyNoReplace(const QString &from, const QString &to, Error *error)
{
    FileOperations operations;
    {
        QMutexLocker lock(&g_hooksMutex);
        operations = fileOperations();
    }
    return operations.copyNoReplace(from, to, error);
}

void ZMMigrationDocument::setStepObserver(std::function<void(int)> observer)
{
    QMutexLocker lock(&g_hooksMutex);
    stepObserver() = std::move(observer);
}

QString ZMMigrationDocument::backupPathFor(const QString &storePath)
{
    const QFileInfo info(storePath);
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    const QString base = info.absoluteDir().filePath(info.suffix().isEmpty() ? info.fileName() : info.completeBaseName());
    QString path = base + QStringLiteral("-bak") + suffix;
    // Tests for a symbolic link as well, because exists follows links and reports false for a
    // dangling one. "Trip.v2.zmproj" gives "Trip.v2-bak.zmproj", then "Trip.v2-bak1.zmproj"; a
    // name without a suffix, "Trip", gives "Trip-bak". The name is only known to be free at this
    // moment, so the copy itself must still refuse an existing file.
    for (qint64 n = 1; QFileInfo::exists(path) || QFileInfo(path).isSymLink(); ++n)
        path = base + QStringLiteral("-bak%1").arg(n) + suffix;
    return path;
}

QStringList ZMMigrationDocument::modelURLs()
{
    QStringList names;
    for (const ManagedObjectModel *model : ZMModelVersions::models())
        names << ZMModelVersions::modelName(model);
    return names;
}

// The order of models() decides which mapping wins when a source has several. The outputs are
// written only on success, and modelName may be null.
bool ZMMigrationDocument::getDestinationModel(ManagedObjectModel **destination, MappingModel **mapping, QString *modelName,
                                              const ManagedObjectModel *source, Error *error)
{
    const QList<ManagedObjectModel *> models = ZMModelVersions::models();
    if (models.isEmpty()) {
        Error::set(error, Error(MigrationManager::ErrorDomain, MigrationManager::MigrationError, tr("No models found!")));
        return false;
    }
    for (ManagedObjectModel *model : models) {
        if (model == source)
            continue;
        if (MappingModel *found = ZMModelVersions::mappingModel(source, model)) {
            *destination = model;
            *mapping = found;
            if (modelName)
                *modelName = ZMModelVersions::modelName(model);
            return true;
        }
    }
    Error::set(error, Error(MigrationManager::ErrorDomain, MigrationManager::MigrationMissingMappingModelError,
                            tr("No mapping model was found for the project's version.")));
    return false;
}

// Only records the request and reports a missing file at once; later failures arrive through
// finished. finalModel is kept as a plain pointer that the worker goes on using even after the
// document is destroyed, so it must outlive the run.
bool ZMMigrationDocument::initWithSourceURL(const QString &path, ManagedObjectModel *finalModel, Error *error, const QString &backupPath)
{
    const QFileInfo info(path);
    if (!info.isFile()) {
        Error::set(error, fileError(tr("The project \u201c%1\u201d could not be opened because it does not exist.").arg(info.fileName()), path, ENOENT));
        return false;
    }
    m_filePath = info.absoluteFilePath();
    m_finalModel = finalModel;
    m_backupPath = backupPath;
    // Waiting for the event loop lets the caller connect to the signals after this returns. With
    // this as context, the call is dropped if the document is destroyed first.
    QTimer::singleShot(0, this, &ZMMigrationDocument::migrate);
    return true;
}

QString ZMMigrationDocument::backupPath() const
{
    return m_backupPath;
}

bool ZMMigrationDocument::isCancelled() const { return m_state->cancelled.load(); }

void ZMMigrationDocument::migrate()
{
    // A second call does nothing, and neither does the queued one if the document was closed
    // before the event loop reached it.
    if (m_started || m_closed)
        return;
    m_started = true;
    // From here to the run call, all that the worker needs is copied into locals, because the
    // lambda must not capture this.
    const std::shared_ptr<State> state = m_state;
    const QString path = m_filePath;
    ManagedObjectModel *target = m_finalModel;
    // An empty path means nobody has saved the untouched file yet, so the first step has to.
    const bool backup = m_backupPath.isEmpty();
    QPointer<ZMMigrationDocument> guard(this);
    QObject *mainContext = QCoreApplication::instance();
    // Queues a call on the application object, which lives on the main thread, rather than on the
    // document, which may be gone. The guard is tested there, on the thread that owns the
    // document, so it cannot vanish between the test and the call. Calls run in the order they
    // were posted, so finish comes after the progress reports.
    auto post = [guard, mainContext](std::function<void(ZMMigrationDocument *)> call) {
        QMetaObject::invokeMethod(mainContext, [guard, call = std::move(call)] {
            if (guard)
                call(guard.data());
        }, Qt::QueuedConnection);
    };
    (void)QtConcurrent::run(Parallel::backgroundPool(), [state, path, target, backup, post] {
        Error error;
        QString madeBackup;
        const bool ok = progressivelyMigrateURL(path, target, backup, *state, post, &madeBackup, &error);
        post([ok, error, madeBackup](ZMMigrationDocument *document) {
            if (!madeBackup.isEmpty())
                document->m_backupPath = madeBackup;
            document->finish(ok, error);
        });
    });
}

// Each pass does one step and then starts again from the file on disk. A project two mappings
// behind takes three passes: two migrate, and the third finds the target compatible and returns
// true. A failure in a later step leaves the result of the earlier ones in place, with madeBackup
// already set.
bool ZMMigrationDocument::progressivelyMigrateURL(const QString &path, ManagedObjectModel *target, bool backup, State &state,
                                                  const Poster &post, QString *madeBackup, Error *error)
{
    const auto progress = [post](float value) { post([value](ZMMigrationDocument *document) { document->setProgress(value); }); };
    // One step per mapping; never more steps than there are versions.
    for (int steps = 0; steps <= ZMModelVersions::CurrentVersion; ++steps) {
        Error e;
        // Read anew in each pass, since the previous one replaced the file at this path.
        const QVariantMap metadata = PersistentStoreCoordinator::metadataForPersistentStore(SQLite, path, &e);
        if (e) {
            Error::set(error, e);
            return false;
        }
        if (target->isConfigurationCompatibleWithStoreMetadata(metadata)) {
            Error::set(error, Error());
            return true;
        }
        ManagedObjectModel *source = ZMModelVersions::modelForStoreMetadata(metadata);
        if (!source) {
            Error::set(error, Error(MigrationManager::ErrorDomain, MigrationManager::MigrationMissingSourceModelError,
                                    ZMMigrationDocument::tr("No model of this version of Zemlograf matches the project.")));
            return false;
        }
        ManagedObjectModel *destination = nullptr;
        MappingModel *mapping = nullptr;
        if (!ZMMigrationDocument::getDestinationModel(&destination, &mapping, nullptr, source, error))
            return false;

        // The timer belongs to the main thread and must be started and stopped there, hence the
        // posts.
        post([](ZMMigrationDocument *document) { document->scheduleProgressWindow(true); });
        {
            std::function<void(int)> observer;
            {
                QMutexLocker lock(&g_hooksMutex);
                observer = stepObserver();
            }
            if (observer)
                observer(ZMModelVersions::versionOf(source));
        }
        MigrationManager manager(source, destination);
        // Direct, so the report is posted from the emitting thread at once and the worker needs no
        // event loop.
        QObject::connect(&manager, &MigrationManager::migrationProgressChanged, &manager, progress, Qt::DirectConnection);
        {
            QMutexLocker lock(&state.mutex);
            // The test and the registration share one lock with stopWorker. A cancel therefore
            // either comes first and is seen here, or comes later and finds the manager to stop;
            // it cannot fall between the two.
            if (state.cancelled.load()) {
                Error::set(error, Error());
                return false;
            }
            state.manager = &manager;
        }
        // Destroyed at the end of the pass or on any return, which also deletes a partial result.
        // On success the migrated file has been renamed out of it by then.
        std::unique_ptr<QTemporaryDir> folder = makeWorkingFolder(path, &e);
        bool ok = folder != nullptr;
        const QString migrated = ok ? folder->filePath(QFileInfo(path).fileName()) : QString();
        if (ok)
            ok = manager.migrateStore(path, SQLite, {}, mapping, migrated, SQLite, {}, &e);
        {
            // Must happen before the manager goes out of scope. A cancel in progress holds the
            // mutex, so this waits until that call is done.
            QMutexLocker lock(&state.mutex);
            state.manager = nullptr;
        }
        post([](ZMMigrationDocument *document) { document->scheduleProgressWindow(false); });
        // Tested before ok, so that an error caused by the cancel is reported as a cancel, with an
        // empty error.
        if (state.cancelled.load()) {
            Error::set(error, Error());
            return false;
        }
        if (!ok) {
            if (folder) {
                qWarning().noquote() << QStringLiteral("migration error: %1").arg(e.description());
                qWarning().noquote() << QStringLiteral("user Info: %1").arg(QVariant(e.userInfo()).toString());
            }
            Error::set(error, e);
            return false;
        }
        FileOperations operations;
        {
            QMutexLocker lock(&g_hooksMutex);
            operations = fileOperations();
        }
        if (backup) {
            // The untouched file is copied to the backup name first, then the result takes the
            // project's place in one rename.
            const QString backupPath = ZMMigrationDocument::backupPathFor(path);
            if (!operations.copyNoReplace(path, backupPath, error))
                return false;
            if (!operations.replace(migrated, path, error)) {
                // The project is still the untouched file, so the fresh copy is of no use. It is
                // certain to be this step's own, as the copy fails on an existing name.
                QFile::remove(backupPath);
                return false;
            }
            *madeBackup = backupPath;
        } else if (!operations.replace(migrated, path, error)) {
            return false;
        }
        // Only the file as it was before the first step is kept; results between two versions get
        // no backup.
        backup = false;
    }
    // Reached when the passes run out before the target model fits, which keeps a circle of
    // mappings from looping forever.
    Error::set(error, Error(MigrationManager::ErrorDomain, MigrationManager::MigrationError,
                            ZMMigrationDocument::tr("The project could not be brought up to date.")));
    return false;
}

// Each step starts the delay afresh, so two steps of 300 ms each do not bring up the window
// although together they exceed 400 ms. Stopping only prevents a window not yet shown; one already
// open stays until close.
void ZMMigrationDocument::scheduleProgressWindow(bool start)
{
    if (start && !m_closed)
        m_windowTimer->start();
    else
        m_windowTimer->stop();
}

void ZMMigrationDocument::showProgressWindow()
{
    if (m_closed)
        return;
    // Built on first use and kept for the later steps, which only show and raise it again.
    if (!m_window) {
        auto *window = new QWidget(nullptr, Qt::Dialog);
        window->setObjectName(QStringLiteral("ZMMigrationDocument"));
        window->setWindowTitle(QFileInfo(m_filePath).fileName());
        auto *layout = new QVBoxLayout(window);
        auto *label = new QLabel(tr("Updating the project \u201c%1\u201d for this version of Zemlograf\u2026").arg(QFileInfo(m_filePath).fileName()), window);
        label->setWordWrap(true);
        layout->addWidget(label);
        m_progressBar = new QProgressBar(window);
        m_progressBar->setObjectName(QStringLiteral("progressBar"));
        m_progressBar->setTextVisible(false);
        // Busy until the first report.
        m_progressBar->setRange(0, 0);
        layout->addWidget(m_progressBar);
        auto *buttons = new QHBoxLayout;
        buttons->addStretch();
        auto *cancelButton = new QPushButton(tr("Cancel"), window);
        cancelButton->setObjectName(QStringLiteral("cancel"));
        connect(cancelButton, &QPushButton::clicked, this, &ZMMigrationDocument::cancel);
        buttons->addWidget(cancelButton);
        layout->addLayout(buttons);
        window->setMinimumWidth(380);
        m_window = window;
    }
    m_window->show();
    m_window->raise();
}

// Reports that arrive before the window is built are dropped. The first one after that ends the
// busy display by giving the bar a real range: 0.25 becomes 250, and 1.2 is held to 1000.
void ZMMigrationDocument::setProgress(float progress)
{
    if (!m_progressBar)
        return;
    m_progressBar->setRange(0, 1000);
    m_progressBar->setValue(int(qBound(0.0f, progress, 1.0f) * 1000));
}

// Sets the flag and stops the running manager under one lock, which also keeps that manager alive
// during the call. With no step registered, the flag alone is enough: the worker sees it when it
// next tests it.
void ZMMigrationDocument::stopWorker()
{
    QMutexLocker lock(&m_state->mutex);
    m_state->cancelled.store(true);
    if (m_state->manager)
        m_state->manager->cancelMigrationWithError(Error(MigrationManager::ErrorDomain, MigrationManager::MigrationCancelledError,
                                                         tr("The update of the project was cancelled.")));
}

// Closes at once without waiting for the worker. If the document still exists when the worker
// ends, finish runs later and emits finished(false) with an empty error.
void ZMMigrationDocument::cancel()
{
    stopWorker();
    close();
}

void ZMMigrationDocument::close()
{
    if (m_closed)
        return;
    // Set before the signal, so a slot that calls close again returns at once. Closing by itself
    // does not stop the worker; cancel and the destructor do that.
    m_closed = true;
    m_windowTimer->stop();
    if (m_window)
        m_window->hide();
    emit closed();
}

// Runs on the main thread as the worker's last call. closed goes out before finished, so a slot on
// closed must not delete the document directly; deleteLater is the way to do it.
void ZMMigrationDocument::finish(bool success, const Error &error)
{
    m_windowTimer->stop();
    if (success) {
        close();
        emit finished(true, Error());
        return;
    }
    // The user asked for the stop, so nothing is shown, even if the worker came back with some
    // other error.
    if (isCancelled() || error.is(MigrationManager::ErrorDomain, MigrationManager::MigrationCancelledError) || !error) {
        close();
        emit finished(false, Error());
        return;
    }
    Error shown = error;
    if (error.is(MigrationManager::ErrorDomain, MigrationManager::MigrationMissingSourceModelError)) {
        shown = Error(ErrorDomain, FailedToUpdateProjectFile, tr("Failed to update project file"),
                      tr("The document may have been created by a newer version of Zemlograf"));
        shown.setUnderlyingError(error);
        shown.setUserInfoValue(Error::FilePathKey, m_filePath);
    }
    ZMAppServices::presentError(shown, nullptr);
    close();
    emit finished(false, shown);
}
