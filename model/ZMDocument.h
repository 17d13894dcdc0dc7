#pragma once
// ZMDocument: one project, a single-file SQLite store of the project model ("Zemlograf", type
// "com.varnok.zemlograf.project") with its main-thread object context.
//
// - A new project (initWithType) lives in a private temporary store until it is first saved and
//   holds exactly one Camera and one Configuration, made outside undo.
// - Saving asks the window side (ZMDocumentWindow) to store its per-project settings first, then
//   saves every change in one transaction. Save As copies the store to the new path (written
//   beside it and renamed into place) and goes on there. A failed save leaves the file on disk as
//   it was and returns why.
// - Opening first lets SQLite roll back a save that was cut off (a hot rollback journal), then
//   checks the file's store metadata read-only: a file that is not a project, is damaged, or was
//   made by another version is refused and left untouched. Then every row and stored value is
//   read: a damaged file ("The file “…” is damaged: <cause>") is refused as a whole, never opened
//   with part of its objects. A read the disk refuses is no damage: "The project “…” could not be
//   read: Input/output error." (Unreadable), and a save it fails says so too.

#include "platform/Error.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class Camera;
class ManagedObjectContext;
class ManagedObjectModel;
class PersistentStore;
class UndoManager;
class ZMDocument;
class ZMPersistentStoreCoordinator;

// What a document needs of its project window (the main window controller implements it).
class ZMDocumentWindow
{
public:
    virtual ~ZMDocumentWindow() = default;
    // Called before every save (autosaves included), in this order.
    virtual void prepareForSave() {}
    // The panes store their per-project settings as settings rows in `context`.
    virtual void persistConfiguration(ManagedObjectContext *context) = 0;
    // Asked on a later turn of the event loop once the window is up.
    virtual void checkConfigurationIsSetup() {}
};

class ZMDocument : public QObject
{
    Q_OBJECT
public:
    static inline const QString TypeIdentifier = QStringLiteral("com.varnok.zemlograf.project");
    static inline const QString ErrorDomain = QStringLiteral("ZMDocumentErrorDomain");
    // FileReplaced: another program removed the project's file, or put another in its place, while
    // the project was open (the project reads and writes only the file it opened).
    enum ErrorCode { FileNotFound = 1, NotAProject = 2, NewerVersion = 3, OlderVersion = 4, NoStore = 5, Damaged = 6, Unreadable = 7, FileReplaced = 8 };
    enum class SaveOperation { Save, SaveAs, Autosave };

    // Builds the coordinator and the context (no store yet).
    explicit ZMDocument(QObject *parent = nullptr);
    ~ZMDocument() override;

    // A new, empty project. False with the error when its store cannot be made.
    bool initWithType(const QString &typeName, Error *error = nullptr);
    // Opens the project file. On failure the document has no store and the file is untouched.
    bool readFromURL(const QString &path, const QString &typeName, Error *error = nullptr);
    // readFromURL() in two steps, so that the caller can go on with its own work (making the
    // project window) while the file's pages are checked and the track points decoded on other
    // threads: the first opens the file and reads every row, the second waits for those checks
    // and ends the opening. Each fails as readFromURL() would; until the second has answered,
    // the project holds every object but its segments' decoded points may still be missing (a
    // segment then decodes them itself when asked). A document dropped in between waits for the
    // threads first.
    bool beginReadingFromURL(const QString &path, const QString &typeName, Error *error = nullptr);
    bool finishReading(Error *error = nullptr);
    // Saves to `path` (Save and Autosave: the current file; SaveAs: a new file, where the store
    // then lives). The project is read from and written into only the file it opened: when
    // another program has put another file at its path, a Save fails and says so (a Save As there
    // replaces that file); one that removed it has the project written there anew. A save whose
    // file another program removed or replaced while it was written fails the same way, the
    // project edited. A failure names the file, and its recovery suggestion says in whole sentences
    // why ("The folder “…” does not exist."), where the project's contents are ("Nothing was lost"
    // only when they are on the disk too) and what the user can do; the project stays edited. The
    // store that holds the project is given up only once the new file is in place and read back;
    // when a failure leaves that store older than the window (see
    // PersistentStore::lostSavedChanges()), the next save writes everything the window holds.
    bool saveToURL(const QString &path, const QString &typeName, SaveOperation operation, Error *error = nullptr);
    // Save into the project's own file with the file written on another thread (see
    // ManagedObjectContext::beginSave()), for a save large enough to hold the window for long:
    // false with the error, worded as saveToURL()'s, when it fails at once; else saveFinished
    // tells the outcome (a failure worded as saveToURL()'s, the project edited). A save that
    // savesInBackground() does not take goes through saveToURL() at once (saveFinished then
    // follows on the next turn of the event loop). Until saveFinished, isSaving() holds; every
    // other save, and revertToSaved(), waits for it first.
    bool beginSave(Error *error = nullptr);
    bool savesInBackground() const;
    bool isSaving() const;
    // Waits for the file being written by beginSave() (saveFinished is sent).
    void waitForSave();
    // Drops unsaved changes and reads the file again.
    bool revertToSaved(Error *error = nullptr);

    // The project model, shared by all documents.
    static ManagedObjectModel *managedObjectModel();
    ManagedObjectContext *managedObjectContext() const { return m_context.get(); }
    UndoManager *undoManager() const;
    // The saved file's path; empty for a project never saved.
    QString filePath() const { return m_filePath; }
    bool isDocumentEdited() const;

    Camera *camera() const { return m_camera; }
    void setCamera(Camera *camera) { m_camera = camera; }

    // The project window (not owned; the window clears it when it goes).
    ZMDocumentWindow *mainWindowController() const { return m_mainWindowController; }
    void setMainWindowController(ZMDocumentWindow *controller) { m_mainWindowController = controller; }
    // Makes the project window through the installed factory (the shell installs it) and asks it
    // to check the configuration on a later turn of the event loop.
    using WindowControllerFactory = std::function<ZMDocumentWindow *(ZMDocument *document)>;
    static void setWindowControllerFactory(WindowControllerFactory factory);
    void makeWindowControllers();

    // The Photos library the project's photos came from: the settings row "photosLibraryPath".
    QString photosLibraryPath() const;
    static QString photosLibraryPath(ManagedObjectContext *context);
    // Creates the row when absent (also for a null path); writes only a changed value.
    void setPhotosLibraryPath(const QString &path);

signals:
    void saveFinished(bool saved, const Error &error);

private:
    void resetStack();
    // The window stores what it keeps in the project (before every save).
    void prepareWindowForSave();
    // The error of a failed save to `target` as the user reads it; the project stays edited.
    Error failedSave(const QString &target, bool edited, const Error &failure);
    // Whether the changes to save are many rows or many bytes.
    bool isLargeSave() const;
    void endSave(bool saved, const Error &failure);
    // saveToURL's work for a file (`target` absolute).
    bool saveToFile(const QString &target, SaveOperation operation, Error *error);
    bool openStore(const QString &path, Error *error);
    // Reads every row and decodes the stored values that are read on demand (track points, photo
    // sources), so that a damaged one refuses the file at open instead of vanishing later: the
    // file's pages are checked on another thread while the rows are read, and the track points
    // are decoded on several once the rows are in (so that they don't hold the reading of the
    // rows up). The first starts this, the second waits for it and tells the outcome.
    bool startVerifyingStoredValues(Error *error);
    bool endVerifyingStoredValues(Error *error);
    // Drops an opening begun and not finished, waiting for its threads.
    void dropPendingRead();
    void closeTemporaryStore();
    // Where the project's contents are after a failed save, as the user reads it.
    QString whereTheProjectIs() const;
    // Whether the project's path names a file that is not the one its store has open (another
    // program put it there); false for a project without a file or whose file is gone.
    bool isFileReplaced() const;
    // The failure of a save whose file another program took away while it was written: false
    // with that error, else true.
    bool checkFileAfterWriting(Error *error) const;

    struct PendingRead;
    std::unique_ptr<PendingRead> m_pendingRead;

    std::unique_ptr<ZMPersistentStoreCoordinator> m_coordinator;
    std::unique_ptr<ManagedObjectContext> m_context;
    QString m_filePath;
    QString m_temporaryPath;
    // A save failed after the changes were written into the project's store (not the file).
    bool m_changesOutsideFile = false;
    // The save begun by beginSave() (`edited`: the project had changes of the user's).
    struct BackgroundSave
    {
        bool running = false;
        bool edited = false;
    };
    BackgroundSave m_backgroundSave;
    Camera *m_camera = nullptr;
    ZMDocumentWindow *m_mainWindowController = nullptr;
};
