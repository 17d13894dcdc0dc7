#include "app/ZMDocumentController.h"

#include "app/ZMApplication.h"
#include "app/ZMApplicationDelegate.h"
#include "app/ZMMainMenu.h"
#include "app/ZMMainWindowController.h"
#include "app/ZMMasterViewController.h"
#include "app/ZMMigrationDocument.h"
#include "imaging/ZMImageFiles.h"
#include "model/TrackLog.h"
#include "model/ZMDocument.h"
#include "model/ZMModelVersions.h"
#include "platform/RegularFile.h"
#include "platform/SystemError.h"
#include "platform/UserDefaults.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/ManagedObjectModel.h"
#include "platform/store/PersistentStoreCoordinator.h"
#include "platform/store/UndoManager.h"
#include "tracks/ZMTrackConversionOperation.h"
#include "ui/DialogFolders.h"
#include "ui/ZMImportSheetFactory.h"
#include "ui/ZMNavigationSheetController.h"
#include "ui/ZMParentWindow.h"
#include "ui/ZMProgressWindow.h"
#include "ui/ZMSheetContext.h"
#include "ui/ZMSheetViewController.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QMimeDatabase>
#include <QStandardPaths>
#include <QTimer>

#include <cerrno>
#include <memory>
#include <utility>

namespace {
QString comparablePath(const QString &path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

QString projectFilter()
{
    return ZMDocumentController::tr("Zemlograf Projects (*.%1)").arg(ZMDocumentController::ProjectFileExtension);
}

// A project file: our extension, or a file the system knows as a project.
bool isProjectFile(const QString &path)
{
    const QFileInfo info(path);
    if (info.suffix().compare(ZMDocumentController::ProjectFileExtension, Qt::CaseInsensitive) == 0)
        return true;
    return info.isFile() && QMimeDatabase().mimeTypeForFile(info).inherits(QStringLiteral("application/x-zemlograf-project"));
}

// A track log to import: a readable file of a kind the track import reads.
bool isTrackLogFile(const QString &path)
{
    return TrackLog::isReadableFile(path) && !ZMTrackConversionOperation::formatFromFile(path).isNull();
}

// Why a file that is neither a project, a photo nor a track log is not opened, named for what it
// is; no error for a file of no kind we can name (a damaged project among them), which the
// document reads and refuses with its own error.
Error refusalOfOtherFile(const QString &path)
{
    const QFileInfo info(path);
    auto refusal = [&](ZMDocument::ErrorCode code, const QString &message, const QString &suggestion = {}) {
        Error error(ZMDocument::ErrorDomain, code, message, suggestion);
        error.setUserInfoValue(Error::FilePathKey, info.absoluteFilePath());
        return error;
    };
    if (const QString notRegular = info.isDir() ? QString() : RegularFile::whyNotRegular(path); !notRegular.isEmpty())
        return refusal(ZMDocument::FileNotFound,
                       ZMDocumentController::tr("The file \u201c%1\u201d could not be opened: %2.").arg(info.fileName(), notRegular));
    if (!info.isFile() || !info.isReadable())
        return refusal(ZMDocument::FileNotFound,
                       zm_openFailureMessage(ZMDocumentController::tr("The file \u201c%1\u201d").arg(info.fileName()),
                                             info.isDir() ? EISDIR : zm_readErrorNumber(path)));
    const QMimeType type = QMimeDatabase().mimeTypeForFile(info);
    if (!type.isValid() || type.isDefault() || type.inherits(QStringLiteral("application/vnd.sqlite3"))
        || type.inherits(QStringLiteral("application/x-sqlite3")) || type.comment().isEmpty())
        return {};
    return refusal(ZMDocument::NotAProject,
                   ZMDocumentController::tr("The file \u201c%1\u201d is a %2, which Zemlograf does not open.").arg(info.fileName(), type.comment()),
                   ZMDocumentController::tr("Zemlograf opens its projects and imports photos, videos and track logs."));
}

// The folder remembered for the project dialogs.
const QString ProjectsPathKey = QStringLiteral("projectsPath");

QString startFolder(const ZMDocument *document)
{
    if (document && !document->filePath().isEmpty())
        return QFileInfo(document->filePath()).absolutePath();
    return DialogFolders::startFolder(ProjectsPathKey);
}
} // namespace

ZMDocumentController *ZMDocumentController::sharedDocumentController()
{
    static QPointer<ZMDocumentController> shared;
    if (!shared)
        shared = new ZMDocumentController(QCoreApplication::instance());
    return shared;
}

ZMDocumentController::ZMDocumentController(QObject *parent) : QObject(parent)
{
    m_standardPanels.savePath = [this](ZMDocument *document, QWidget *window) {
        const QString name = displayName(document) + QLatin1Char('.') + ProjectFileExtension;
        return QFileDialog::getSaveFileName(window, tr("Save Project"), QDir(startFolder(document)).filePath(name), projectFilter());
    };
    m_standardPanels.openPaths = [](QWidget *window) {
        return QFileDialog::getOpenFileNames(window, tr("Open Project"), startFolder(nullptr),
                                             projectFilter() + QStringLiteral(";;") + tr("All Files (*)"));
    };
    m_standardPanels.saveChanges = [this](ZMDocument *document, QWidget *window) {
        QMessageBox box(QMessageBox::Warning, QApplication::applicationName(),
                        tr("Do you want to save the changes made to the project \u201c%1\u201d?").arg(displayName(document)),
                        QMessageBox::NoButton, window);
        box.setInformativeText(tr("Your changes will be lost if you don\u2019t save them."));
        QPushButton *save = box.addButton(QMessageBox::Save);
        QPushButton *discard = box.addButton(tr("Don\u2019t Save"), QMessageBox::DestructiveRole);
        QPushButton *cancel = box.addButton(QMessageBox::Cancel);
        box.setDefaultButton(save);
        box.setEscapeButton(cancel);
        box.setWindowModality(Qt::WindowModal);
        box.exec();
        if (box.clickedButton() == save)
            return SaveChangesAnswer::Save;
        if (box.clickedButton() == discard)
            return SaveChangesAnswer::DontSave;
        return SaveChangesAnswer::Cancel;
    };
    m_standardPanels.confirmRevert = [this](ZMDocument *document, QWidget *window) {
        QMessageBox box(QMessageBox::Warning, QApplication::applicationName(),
                        tr("Do you want to revert to the most recently saved version of \u201c%1\u201d?").arg(displayName(document)),
                        QMessageBox::NoButton, window);
        box.setInformativeText(tr("Your current changes will be lost."));
        QPushButton *revert = box.addButton(tr("Revert"), QMessageBox::DestructiveRole);
        QPushButton *cancel = box.addButton(QMessageBox::Cancel);
        box.setDefaultButton(cancel);
        box.setEscapeButton(cancel);
        box.setWindowModality(Qt::WindowModal);
        box.exec();
        return box.clickedButton() == revert;
    };
    m_panels = m_standardPanels;
    for (const QVariant &path : UserDefaults::standard()->arrayForKey(RecentDocumentsKey))
        if (!path.toString().isEmpty())
            m_recentDocumentPaths << path.toString();
    m_dropTimer = new QTimer(this);
    m_dropTimer->setSingleShot(true);
    // The pause after the last photo is kept to the millisecond (a coarse timer may end early).
    m_dropTimer->setTimerType(Qt::PreciseTimer);
    m_dropTimer->setInterval(DropCollectionDelay);
    connect(m_dropTimer, &QTimer::timeout, this, &ZMDocumentController::clearLastDropDocument);
}

ZMDocumentController::~ZMDocumentController()
{
    // Windows and documents go with the controller, without questions.
    const QList<Entry> entries = m_entries;
    m_entries.clear();
    for (const Entry &entry : entries) {
        if (entry.window)
            entry.window->removeEventFilter(this);
        delete entry.controller;
        delete entry.document;
    }
}

void ZMDocumentController::setPanels(const Panels &panels)
{
    m_panels.savePath = panels.savePath ? panels.savePath : m_standardPanels.savePath;
    m_panels.openPaths = panels.openPaths ? panels.openPaths : m_standardPanels.openPaths;
    m_panels.saveChanges = panels.saveChanges ? panels.saveChanges : m_standardPanels.saveChanges;
    m_panels.confirmRevert = panels.confirmRevert ? panels.confirmRevert : m_standardPanels.confirmRevert;
}

QList<ZMDocument *> ZMDocumentController::documents() const
{
    QList<ZMDocument *> list;
    for (const Entry &entry : m_entries)
        if (entry.document)
            list << entry.document;
    return list;
}

ZMDocumentController::Entry *ZMDocumentController::entryFor(const ZMDocument *document)
{
    for (Entry &entry : m_entries)
        if (document && entry.document == document)
            return &entry;
    return nullptr;
}

const ZMDocumentController::Entry *ZMDocumentController::entryFor(const ZMDocument *document) const
{
    return const_cast<ZMDocumentController *>(this)->entryFor(document);
}

ZMDocument *ZMDocumentController::currentDocument() const
{
    // With another application in front, the project window the user left stays the main one.
    if (QWidget *active = QApplication::activeWindow())
        return documentForWindow(active);
    return frontDocument();
}

ZMDocument *ZMDocumentController::frontDocument() const
{
    for (const QPointer<ZMDocument> &document : m_frontOrder) {
        const QWidget *window = document && entryFor(document) ? windowOf(document) : nullptr;
        if (window && window->isVisible() && !window->isMinimized())
            return document;
    }
    return nullptr;
}

void ZMDocumentController::bringToFront(ZMDocument *document)
{
    m_frontOrder.removeIf([document](const QPointer<ZMDocument> &d) { return !d || d == document; });
    m_frontOrder.prepend(document);
}

ZMDocument *ZMDocumentController::documentForWindow(const QWidget *window) const
{
    for (const QWidget *widget = window; widget; widget = widget->parentWidget())
        for (const Entry &entry : m_entries)
            if (entry.window && entry.window == widget)
                return entry.document;
    return nullptr;
}

ZMDocument *ZMDocumentController::documentForPath(const QString &path) const
{
    if (path.isEmpty())
        return nullptr;
    const QString wanted = comparablePath(path);
    for (const Entry &entry : m_entries)
        if (entry.document && !entry.document->filePath().isEmpty() && comparablePath(entry.document->filePath()) == wanted)
            return entry.document;
    return nullptr;
}

ZMMainWindowController *ZMDocumentController::windowControllerOf(const ZMDocument *document)
{
    return document ? dynamic_cast<ZMMainWindowController *>(document->mainWindowController()) : nullptr;
}

QWidget *ZMDocumentController::windowOf(const ZMDocument *document)
{
    ZMMainWindowController *controller = windowControllerOf(document);
    return controller ? controller->window() : nullptr;
}

bool ZMDocumentController::isDocumentEdited(const ZMDocument *document) const
{
    if (!document)
        return false;
    const Entry *entry = entryFor(document);
    if (entry && entry->holdsOnlyWindowState)
        return false;
    return document->isDocumentEdited() || (entry && entry->needsSave);
}

QString ZMDocumentController::displayName(const ZMDocument *document) const
{
    if (!document)
        return {};
    if (!document->filePath().isEmpty())
        return QFileInfo(document->filePath()).fileName();
    const Entry *entry = entryFor(document);
    const int number = entry ? entry->untitledNumber : 1;
    return number > 1 ? tr("Untitled %1").arg(number) : tr("Untitled");
}

void ZMDocumentController::showWindow(QWidget *window)
{
    if (!window)
        return;
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

ZMDocument *ZMDocumentController::openUntitledDocumentAndDisplay(bool display, Error *error)
{
    auto *document = new ZMDocument(this);
    // The project's own Camera and Configuration rows go into its private store at once, so that
    // a new project counts as unedited until the user changes something.
    if (!document->initWithType(ZMDocument::TypeIdentifier, error)
        || !document->saveToURL(QString(), ZMDocument::TypeIdentifier, ZMDocument::SaveOperation::Autosave, error)) {
        delete document;
        return nullptr;
    }
    addDocument(document, display);
    // A new project is a moment to offer the newsletter (the delegate decides whether to).
    QTimer::singleShot(0, this, [] {
        if (ZMApplicationDelegate *delegate = ZMApplicationDelegate::sharedDelegate())
            delegate->promptNewsletter();
    });
    return document;
}

void ZMDocumentController::openDocumentWithContentsOfURL(const QString &path, bool display, const OpenCompletion &completion)
{
    if (ZMDocument *open = documentForPath(path)) {
        if (display)
            showWindow(windowOf(open));
        if (completion)
            completion(open, true, Error());
        return;
    }
    if (migrationDocumentForPath(path)) {
        if (completion)
            completion(nullptr, true, Error());
        return;
    }
    if (isProjectFile(path))
        openProjectFile(path, display, completion);
    else if (QFileInfo(path).isDir())
        openPhotoFile(path, completion); // a folder of photos, imported as a folder dropped on the window is
    else if (vk_isReadableFile(path))
        openPhotoFile(path, completion);
    else if (isTrackLogFile(path))
        openPhotoFile(path, completion, true);
    else if (const Error refusal = refusalOfOtherFile(path); refusal && completion)
        completion(nullptr, false, refusal);
    else if (!refusal)
        openDocumentFile(path, display, completion);
}

void ZMDocumentController::openProjectFile(const QString &path, bool display, const OpenCompletion &completion)
{
    // The project is the file symbolic links lead to: its journal and backups lie beside it.
    const QString absolute = PersistentStoreCoordinator::storeFilePath(path);
    // A save cut off by a crash is rolled back first (what opening the project does anyway); the
    // metadata is then read without writing. A file whose metadata can't be read is left to the
    // document, which refuses it untouched.
    QVariantMap metadata;
    if (QFileInfo(absolute).isFile() && PersistentStoreCoordinator::rollBackInterruptedSave(absolute))
        metadata = PersistentStoreCoordinator::metadataForPersistentStore(PersistentStoreCoordinator::SQLiteStoreType, absolute);
    if (metadata.isEmpty()) {
        openDocumentFile(path, display, completion);
        return;
    }
    ManagedObjectModel *current = ZMDocument::managedObjectModel();
    QString backupPath;
    if (!metadata.contains(ManagedObjectModel::VersionHashesKey)) {
        // The oldest versions wrote no version hashes. The untouched file is copied to the backup
        // name before anything is written into it, and that copy is the migration's backup.
        QVariantMap merged = ZMModelVersions::legacyMetadata();
        for (auto it = metadata.cbegin(); it != metadata.cend(); ++it)
            merged.insert(it.key(), it.value());
        Error error;
        backupPath = ZMMigrationDocument::backupPathFor(absolute);
        if (!ZMMigrationDocument::copyNoReplace(absolute, backupPath, &error)) {
            if (completion)
                completion(nullptr, false, error);
            return;
        }
        if (!PersistentStoreCoordinator::setMetadataForPersistentStore(merged, PersistentStoreCoordinator::SQLiteStoreType, absolute, &error)) {
            QFile::remove(backupPath);
            if (completion)
                completion(nullptr, false, error);
            return;
        }
        metadata = merged;
    }
    // Current projects open; so do files of no version we know (newer or damaged), which the
    // document refuses with its own error.
    if (current->isConfigurationCompatibleWithStoreMetadata(metadata) || !ZMModelVersions::modelForStoreMetadata(metadata)) {
        openDocumentFile(path, display, completion);
        return;
    }
    auto *migration = new ZMMigrationDocument(this);
    Error error;
    if (!migration->initWithSourceURL(absolute, current, &error, backupPath)) {
        delete migration;
        if (completion)
            completion(nullptr, false, error);
        return;
    }
    addMigrationDocument(migration);
    if (completion)
        completion(nullptr, false, Error());
}

void ZMDocumentController::addMigrationDocument(ZMMigrationDocument *migration)
{
    m_migrations.append(migration);
    QPointer<ZMMigrationDocument> guard(migration);
    connect(migration, &ZMMigrationDocument::closed, this, [this, guard] {
        m_migrations.removeAll(guard);
        if (guard)
            guard->deleteLater();
    });
    const QString path = migration->filePath();
    connect(migration, &ZMMigrationDocument::finished, this, [this, path](bool success, const Error &) {
        if (!success)
            return;
        openDocumentWithContentsOfURL(path, true, [](ZMDocument *document, bool, const Error &error) {
            if (!document && error)
                ZMAppServices::presentError(error, nullptr);
        });
    });
}

QList<ZMMigrationDocument *> ZMDocumentController::migrationDocuments() const
{
    QList<ZMMigrationDocument *> list;
    for (const QPointer<ZMMigrationDocument> &migration : m_migrations)
        if (migration && !migration->isClosed())
            list << migration;
    return list;
}

ZMMigrationDocument *ZMDocumentController::migrationDocumentForPath(const QString &path) const
{
    if (path.isEmpty())
        return nullptr;
    const QString wanted = comparablePath(path);
    for (ZMMigrationDocument *migration : migrationDocuments())
        if (comparablePath(migration->filePath()) == wanted)
            return migration;
    return nullptr;
}

void ZMDocumentController::openPhotoFile(const QString &path, const OpenCompletion &completion, bool trackLog)
{
    // A target whose window has since shown a sheet is given up.
    if (m_lastDropDocument && ZMProjectWindow::attachedSheet(windowOf(m_lastDropDocument)))
        m_lastDropDocument = nullptr;
    if (!m_lastDropDocument) {
        ZMDocument *current = currentDocument();
        if (current && ZMProjectWindow::attachedSheet(windowOf(current)))
            current = nullptr;
        Error error;
        if (!current)
            current = openUntitledDocumentAndDisplay(true, &error);
        if (!current) {
            if (completion)
                completion(nullptr, false, error);
            return;
        }
        m_lastDropDocument = current;
    }
    (trackLog ? m_trackLogsToLoad : m_imagesToLoad).append(QFileInfo(path).absoluteFilePath());
    m_dropTimer->start();
    if (completion)
        completion(m_lastDropDocument, true, Error());
}

ZMDocument *ZMDocumentController::lastDropDocument() const { return m_lastDropDocument; }

void ZMDocumentController::setLastDropDocument(ZMDocument *document) { m_lastDropDocument = document; }

void ZMDocumentController::clearLastDropDocument()
{
    m_dropTimer->stop();
    const QStringList paths = m_imagesToLoad;
    const QStringList trackLogs = std::exchange(m_trackLogsToLoad, {});
    QPointer<ZMDocument> target = m_lastDropDocument;
    m_imagesToLoad.clear();
    m_lastDropDocument = nullptr;
    // Track logs are imported after the photos, on the same project.
    if (paths.isEmpty()) {
        importTrackLogs(target, trackLogs);
        return;
    }
    QWidget *window = windowOf(target);
    const bool windowFree = window && !ZMProjectWindow::attachedSheet(window);
    // Photos and folders alone take the way of a drop on the project's window, which reports the
    // files it does not take and offers the track logs found in the folders.
    if (trackLogs.isEmpty() && windowFree && ZMImportSheetFactory::hasImageImportSheetMaker()) {
        if (ZMMainWindowController *controller = windowControllerOf(target)) {
            controller->loadImagesFromPaths(paths);
            return;
        }
    }
    ZMSheetViewController *page = windowFree ? ZMImportSheetFactory::makeImageImportSheet() : nullptr;
    if (!page) {
        // Nothing is dropped without a word: the user learns how many photos stayed out.
        Error error(ErrorDomain, PhotosNotImported,
                    paths.size() == 1 ? tr("1 photo was not imported.") : tr("%1 photos were not imported.").arg(paths.size()),
                    window ? tr("The project window was busy. Drop the photos again once it is free.")
                           : tr("Photos cannot be imported here."));
        ZMAppServices::presentError(error, window);
        // The track logs that came with them are counted as well.
        importTrackLogs(target, trackLogs);
        return;
    }
    ZMImportSheetFactory::imageImportSheet(page)->setFileAndFolderPaths(paths);
    auto *sheet = new ZMNavigationSheetController(ZMSheetContext::forDocument(target, window), page);
    if (trackLogs.isEmpty()) {
        sheet->beginSheetWithCompletionHandler();
        return;
    }
    QPointer<ZMDocumentController> self(this);
    sheet->beginSheetWithCompletionHandler([self, target, trackLogs](ZMSheetController *, int) {
        // Once the photo sheet has left the window.
        QTimer::singleShot(0, self, [self, target, trackLogs] {
            if (self)
                self->importTrackLogs(target, trackLogs);
        });
    });
}

void ZMDocumentController::importTrackLogs(ZMDocument *target, const QStringList &paths)
{
    if (paths.isEmpty())
        return;
    QWidget *window = windowOf(target);
    ZMSheetViewController *page = window && !ZMProjectWindow::attachedSheet(window) ? ZMImportSheetFactory::makeTrackImportSheet() : nullptr;
    if (!page) {
        Error error(ErrorDomain, TrackLogsNotImported,
                    paths.size() == 1 ? tr("1 track log was not imported.") : tr("%1 track logs were not imported.").arg(paths.size()),
                    window ? tr("The project window was busy. Open the track logs again once it is free.")
                           : tr("Track logs cannot be imported here."));
        ZMAppServices::presentError(error, window);
        return;
    }
    ZMImportSheetFactory::trackImportSheet(page)->setFilePaths(paths);
    auto *sheet = new ZMNavigationSheetController(ZMSheetContext::forDocument(target, window), page);
    sheet->beginSheetWithCompletionHandler();
}

void ZMDocumentController::openDocumentFile(const QString &path, bool display, const OpenCompletion &completion)
{
    auto *document = new ZMDocument(this);
    Error error;
    // The project window is made while the file's last checks run on other threads; a project
    // they refuse goes with its window, which was never shown.
    bool read = document->beginReadingFromURL(QFileInfo(path).absoluteFilePath(), ZMDocument::TypeIdentifier, &error);
    if (read) {
        document->makeWindowControllers();
        read = document->finishReading(&error);
    }
    if (!read) {
        delete windowControllerOf(document);
        delete document;
        if (completion)
            completion(nullptr, false, error);
        return;
    }
    // An untitled project nobody has touched gives way to the project opened, as it only stood
    // in for one.
    QPointer<ZMDocument> untouched = display ? untouchedUntitledDocument() : nullptr;
    QWidget *untouchedWindow = untouched ? windowOf(untouched) : nullptr;
    addDocument(document, display, untouchedWindow && untouchedWindow->isVisible() ? untouchedWindow : nullptr);
    noteNewRecentDocumentPath(document->filePath());
    if (untouched) {
        if (Entry *entry = entryFor(untouched))
            entry->closing = true;
        if (untouchedWindow)
            untouchedWindow->close();
        if (untouched && entryFor(untouched))
            removeDocument(untouched);
    }
    if (completion)
        completion(document, false, Error());
}

ZMDocument *ZMDocumentController::untouchedUntitledDocument() const
{
    const QList<ZMDocument *> open = documents();
    if (open.size() != 1)
        return nullptr;
    ZMDocument *document = open.first();
    // Photos or track logs handed over wait for it: it is theirs.
    if (document == m_lastDropDocument && (!m_imagesToLoad.isEmpty() || !m_trackLogsToLoad.isEmpty()))
        return nullptr;
    const UndoManager *undo = document->undoManager();
    if (!document->filePath().isEmpty() || isDocumentEdited(document) || (undo && (undo->canUndo() || undo->canRedo())))
        return nullptr;
    return ZMProjectWindow::attachedSheet(windowOf(document)) ? nullptr : document;
}

QStringList ZMDocumentController::recentDocumentPaths() const { return m_recentDocumentPaths; }

void ZMDocumentController::noteNewRecentDocumentPath(const QString &path)
{
    if (path.isEmpty())
        return;
    const QString absolute = QFileInfo(path).absoluteFilePath();
    QStringList paths = m_recentDocumentPaths;
    paths.removeIf([&](const QString &known) { return comparablePath(known) == comparablePath(absolute); });
    paths.prepend(absolute);
    setRecentDocumentPaths(paths.mid(0, MaximumRecentDocuments));
}

void ZMDocumentController::clearRecentDocuments(QObject *)
{
    setRecentDocumentPaths({});
}

void ZMDocumentController::setRecentDocumentPaths(const QStringList &paths)
{
    if (paths == m_recentDocumentPaths)
        return;
    m_recentDocumentPaths = paths;
    UserDefaults::standard()->setValue(RecentDocumentsKey, QVariantList(paths.cbegin(), paths.cend()));
    emit recentDocumentsChanged();
}

int ZMDocumentController::openDocuments(const QStringList &paths, QWidget *window, QList<Error> *failures)
{
    int opened = 0;
    for (const QString &path : paths)
        openDocumentWithContentsOfURL(path, true, [&](ZMDocument *document, bool, const Error &error) {
            // An older project being updated counts as opened: it opens when ready.
            if (document || !error)
                ++opened;
            else if (failures)
                failures->append(error);
            else
                ZMAppServices::presentError(error, window);
        });
    return opened;
}

Error ZMDocumentController::combinedOpenError(const QList<Error> &failures)
{
    if (failures.size() <= 1)
        return failures.value(0);
    constexpr qsizetype Named = 5;
    QStringList lines;
    for (qsizetype i = 0; i < std::min(Named, failures.size()); ++i)
        lines << failures.at(i).message();
    if (failures.size() > Named)
        lines << tr("… and %n more.", nullptr, int(failures.size() - Named));
    Error error(ErrorDomain, ItemsNotOpened, tr("%n items could not be opened.", nullptr, int(failures.size())), lines.join(QLatin1Char('\n')));
    error.setUnderlyingError(failures.first());
    return error;
}

void ZMDocumentController::addDocument(ZMDocument *document, bool display, QWidget *geometryFrom)
{
    document->setParent(this);
    Entry entry;
    entry.document = document;
    if (document->filePath().isEmpty()) {
        int highest = 0;
        for (const Entry &other : std::as_const(m_entries))
            if (other.document && other.document->filePath().isEmpty())
                highest = qMax(highest, other.untitledNumber);
        entry.untitledNumber = highest + 1;
    }
    if (!document->mainWindowController())
        document->makeWindowControllers();
    ZMMainWindowController *controller = windowControllerOf(document);
    entry.controller = controller;
    ZMParentWindow *window = controller ? controller->window() : nullptr;
    entry.window = window;
    m_entries.append(entry);

    QPointer<ZMDocument> guard(document);
    if (window) {
        window->installEventFilter(this);
        connect(window, &ZMParentWindow::windowWillClose, this, [this, guard] {
            if (guard)
                removeDocument(guard);
        });
        connect(window, &QObject::destroyed, this, [this, guard] {
            if (guard)
                removeDocument(guard);
        });
        new ZMMainMenu(controller, this);
        if (geometryFrom)
            window->setGeometry(geometryFrom->geometry());
    }
    const auto update = [this, guard] {
        if (guard)
            updateWindowTitle(guard);
    };
    if (ManagedObjectContext *context = document->managedObjectContext()) {
        connect(context, &ManagedObjectContext::objectsDidChange, this, [this, guard] {
            if (!guard)
                return;
            // A change after a failed save is the user's: the project is edited again.
            if (Entry *entry = entryFor(guard))
                entry->holdsOnlyWindowState = false;
            updateWindowTitle(guard);
        });
        connect(context, &ManagedObjectContext::didSave, this, update);
    }
    // The undo manager tells every registration (one for each object a large deletion takes):
    // the window's state follows on the next turn of the event loop, once for all of them.
    if (UndoManager *undo = document->undoManager())
        connect(undo, &UndoManager::changed, this, [this, guard, scheduled = std::make_shared<bool>(false)] {
            if (std::exchange(*scheduled, true))
                return;
            QMetaObject::invokeMethod(this, [this, guard, scheduled] {
                *scheduled = false;
                if (guard)
                    updateWindowTitle(guard);
            }, Qt::QueuedConnection);
        });
    updateWindowTitle(document);
    if (display) {
        showWindow(window);
        bringToFront(document);
    }
    emit documentAdded(document);
}

void ZMDocumentController::removeDocument(ZMDocument *document)
{
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries.at(i).document != document)
            continue;
        const Entry entry = m_entries.takeAt(i);
        if (entry.window)
            entry.window->removeEventFilter(this);
        document->setMainWindowController(nullptr);
        if (entry.controller)
            entry.controller->deleteLater();
        document->deleteLater();
        emit documentRemoved(document);
        return;
    }
}

void ZMDocumentController::updateWindowTitle(ZMDocument *document)
{
    const Entry *entry = entryFor(document);
    if (!entry)
        return;
    if (entry->window) {
        // Told at every change and every undo step (thousands for one large deletion): each
        // setting of the modified mark goes to the window system, even when it stays as it is.
        entry->window->setWindowTitle(displayName(document) + QStringLiteral("[*]"));
        const bool edited = isDocumentEdited(document);
        if (entry->window->isWindowModified() != edited)
            entry->window->setWindowModified(edited);
    }
    emit documentStateChanged(document);
}

void ZMDocumentController::newDocument(QObject *)
{
    Error error;
    if (!openUntitledDocumentAndDisplay(true, &error))
        ZMAppServices::presentError(error, QApplication::activeWindow());
}

void ZMDocumentController::openDocument(QObject *)
{
    QWidget *window = QApplication::activeWindow();
    const QStringList paths = m_panels.openPaths(window);
    if (!paths.isEmpty())
        DialogFolders::remember(ProjectsPathKey, paths.first());
    openDocuments(paths, window);
}

QString ZMDocumentController::askForSavePath(ZMDocument *document)
{
    QString path = m_panels.savePath(document, windowOf(document));
    if (path.isEmpty())
        return {};
    if (QFileInfo(path).suffix().isEmpty())
        path += QLatin1Char('.') + ProjectFileExtension;
    DialogFolders::remember(ProjectsPathKey, path);
    return path;
}

bool ZMDocumentController::commitEditing(ZMDocument *document)
{
    ZMMainWindowController *controller = windowControllerOf(document);
    return !controller || controller->commitEditing();
}

bool ZMDocumentController::saveDocument(ZMDocument *document)
{
    if (!document || !commitEditing(document))
        return false;
    if (document->filePath().isEmpty())
        return saveDocumentAs(document);
    return saveDocumentToPath(document, document->filePath());
}

void ZMDocumentController::saveDocumentWhenRead(ZMDocument *document)
{
    ManagedObjectContext *context = document ? document->managedObjectContext() : nullptr;
    if (!context || (!context->isReadingDeletedValues() && !document->savesInBackground())) {
        saveDocument(document);
        return;
    }
    // The progress goes with the window: a window closed meanwhile asks about its changes itself.
    // It has no Cancel, so it stays until the save is over; Quit, Close and the window's close box
    // asked meanwhile are carried out then (canCloseDocument() waits for the save), asking only
    // about what is left unsaved.
    auto *progress = new ZMProgressWindow(tr("Saving \u201c%1\u201d\u2026").arg(displayName(document)), windowOf(document));
    if (ZMMainWindowController *controller = windowControllerOf(document))
        for (const QString &name : {QStringLiteral("quit"), QStringLiteral("close")})
            if (QAction *action = controller->action(name))
                progress->addAction(action);
    QPointer<ZMDocument> guard(document);
    const auto saveOnceRead = [this, guard, progress, context] {
        if (context->isReadingDeletedValues())
            return;
        QObject::disconnect(context, &ManagedObjectContext::deletedValuesRead, progress, nullptr);
        if (guard && guard->savesInBackground()) {
            saveInBackground(guard, progress);
            return;
        }
        progress->deleteLater();
        if (guard)
            saveDocument(guard);
    };
    if (context->isReadingDeletedValues())
        connect(context, &ManagedObjectContext::deletedValuesRead, progress, saveOnceRead);
    else
        saveOnceRead();
}

void ZMDocumentController::saveInBackground(ZMDocument *document, QProgressDialog *progress)
{
    if (!commitEditing(document)) {
        progress->deleteLater();
        return;
    }
    // The window shows the progress, window-modal, until the file is written: no edit comes in
    // meanwhile, and closing the project or quitting waits for the save (canCloseDocument()).
    const bool wasEdited = isDocumentEdited(document);
    QPointer<ZMDocument> guard(document);
    connect(document, &ZMDocument::saveFinished, progress, [this, guard, progress, wasEdited](bool saved, const Error &error) {
        progress->deleteLater();
        if (guard)
            noteSaveOutcome(guard, saved, wasEdited, error);
    }, Qt::SingleShotConnection);
    Error error;
    if (!document->beginSave(&error)) {
        QObject::disconnect(document, &ZMDocument::saveFinished, progress, nullptr);
        progress->deleteLater();
        noteSaveOutcome(document, false, wasEdited, error);
    }
}

bool ZMDocumentController::saveDocumentAs(ZMDocument *document)
{
    if (!document || !commitEditing(document))
        return false;
    const QString path = askForSavePath(document);
    if (path.isEmpty())
        return false;
    return saveDocumentToPath(document, path);
}

bool ZMDocumentController::saveDocumentToPath(ZMDocument *document, const QString &path)
{
    QWidget *window = windowOf(document);
    ZMDocument *other = documentForPath(path);
    if (other && other != document) {
        // Writing over the file of another open project would pull it from under that window.
        Error error(ErrorDomain, FileInUse,
                    tr("The project \u201c%1\u201d is open in another window.").arg(QFileInfo(path).fileName()),
                    tr("Close that window first, or save under another name."));
        error.setUserInfoValue(Error::FilePathKey, path);
        ZMAppServices::presentError(error, window);
        return false;
    }
    const bool samePath = !document->filePath().isEmpty() && comparablePath(document->filePath()) == comparablePath(path);
    const ZMDocument::SaveOperation operation = samePath ? ZMDocument::SaveOperation::Save : ZMDocument::SaveOperation::SaveAs;
    Error error;
    const bool wasEdited = isDocumentEdited(document);
    const bool saved = document->saveToURL(samePath ? document->filePath() : path, ZMDocument::TypeIdentifier, operation, &error);
    return noteSaveOutcome(document, saved, wasEdited, error);
}

bool ZMDocumentController::noteSaveOutcome(ZMDocument *document, bool saved, bool wasEdited, const Error &error)
{
    if (Entry *entry = entryFor(document)) {
        // An untitled project whose save failed half-way may hold its changes in its private
        // store only: it stays edited, so closing it still asks. One without changes has none
        // to lose and stays as it was.
        entry->needsSave = !saved && wasEdited;
        entry->holdsOnlyWindowState = !saved && !wasEdited;
        if (saved)
            entry->untitledNumber = 0;
    }
    updateWindowTitle(document);
    if (!saved) {
        ZMAppServices::presentError(error, windowOf(document));
        return false;
    }
    noteNewRecentDocumentPath(document->filePath());
    return true;
}

bool ZMDocumentController::revertDocumentToSaved(ZMDocument *document)
{
    if (!document || document->filePath().isEmpty() || !commitEditing(document))
        return false;
    document->waitForSave();
    QWidget *window = windowOf(document);
    if (isDocumentEdited(document) && !m_panels.confirmRevert(document, window))
        return false;
    // The saved file is read into a new project first, so a file that can no longer be read
    // leaves the open project and its changes as they are.
    auto *fresh = new ZMDocument(this);
    Error error;
    if (!fresh->readFromURL(document->filePath(), ZMDocument::TypeIdentifier, &error)) {
        delete fresh;
        ZMAppServices::presentError(error, window);
        return false;
    }
    qsizetype index = -1;
    for (qsizetype i = 0; i < m_entries.size(); ++i)
        if (m_entries.at(i).document == document)
            index = i;
    if (index < 0) {
        delete fresh;
        return false;
    }
    m_entries[index].closing = true;
    addDocument(fresh, window && window->isVisible(), window);
    m_entries.move(m_entries.size() - 1, index);
    if (window)
        window->close();
    removeDocument(document);
    return true;
}

bool ZMDocumentController::canCloseDocument(ZMDocument *document)
{
    if (!document)
        return true;
    // A save being written ends first: the question below is about what it left unsaved.
    QPointer<ZMDocument> guard(document);
    document->waitForSave();
    if (!guard)
        return true;
    // What is typed in a field counts as a change: it is written first, and a value the field
    // refuses keeps the window open.
    if (!commitEditing(document))
        return false;
    if (!isDocumentEdited(document))
        return true;
    switch (m_panels.saveChanges(document, windowOf(document))) {
    case SaveChangesAnswer::Save:
        return saveDocument(document);
    case SaveChangesAnswer::DontSave:
        return true;
    case SaveChangesAnswer::Cancel:
        break;
    }
    return false;
}

bool ZMDocumentController::closeDocument(ZMDocument *document)
{
    const Entry *entry = entryFor(document);
    if (!entry)
        return false;
    if (entry->window) {
        QPointer<ZMDocument> guard(document);
        if (!entry->window->close())
            return false;
        // A window whose close went through without its close notice still takes its project.
        if (guard && entryFor(guard))
            removeDocument(guard);
        return true;
    }
    if (!canCloseDocument(document))
        return false;
    removeDocument(document);
    return true;
}

bool ZMDocumentController::closeAllDocuments()
{
    const QList<ZMDocument *> open = documents();
    for (ZMDocument *document : open)
        if (entryFor(document) && !closeDocument(document))
            return false;
    return true;
}

bool ZMDocumentController::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::WindowActivate)
        if (ZMDocument *document = documentForWindow(qobject_cast<QWidget *>(watched)))
            bringToFront(document);
    if (event->type() == QEvent::Close) {
        QPointer<ZMDocument> document;
        for (const Entry &entry : std::as_const(m_entries))
            if (entry.window == watched && !entry.closing)
                document = entry.document;
        // The question may run an event loop: only the document is kept across it.
        if (document && !canCloseDocument(document)) {
            event->ignore();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}
