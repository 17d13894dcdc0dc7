#pragma once
// ZMDocumentController: the open projects of the application and the File menu's work.
//
// - Every project is a ZMDocument with one project window (made through the document window
//   factory). The controller owns the documents: closing a project window deletes its controller
//   and its document.
// - Opening a file that is already open only brings its window to the front. A project of an
//   older version is handed to a ZMMigrationDocument, which updates it in place (keeping a
//   backup) and then opens it; one whose store metadata lacks version hashes is first copied to
//   the backup name, then given the oldest model's metadata. Photos and videos are not opened:
//   they are collected and imported, 0.3 seconds after the last one, into the project in front
//   (or a new untitled one); so are track logs, by the track import after the photos. Any other
//   file is refused and left untouched: a missing or unreadable file as such, a file of another
//   kind by the name of its kind, a damaged project or one made by a newer version with the
//   document's own error.
// - Closing a window with unsaved changes asks Save / Don't Save / Cancel; Cancel (or a save that
//   failed or was cancelled) keeps the window open. An untitled project's first save asks for a
//   path. A failed save is shown and the project stays edited.
// - The window title is the project's file name (or "Untitled") with the edited marker.
// - Opening a project while the only window shows an untitled project nobody has touched (no
//   change, nothing to undo or redo, no sheet) replaces that project; the new window takes its place.
// - The projects opened or saved last are kept for File > Open Recent, newest first.
//
// The questions and file dialogs go through replaceable panels, so tests answer them.

#include "platform/Error.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class QProgressDialog;
class QTimer;
class QWidget;
class ZMDocument;
class ZMMigrationDocument;
class ZMMainWindowController;

class ZMDocumentController : public QObject
{
    Q_OBJECT
public:
    static inline const QString ProjectFileExtension = QStringLiteral("zmproj");
    static inline const QString ErrorDomain = QStringLiteral("ZMDocumentControllerErrorDomain");
    // Saving over the file of another open project; dropped photos that found no free project.
    // Several items handed over at once that could not be opened.
    // Track logs handed over that found no free project.
    enum ErrorCode { FileInUse = 1, PhotosNotImported = 2, ItemsNotOpened = 3, TrackLogsNotImported = 4 };

    enum class SaveChangesAnswer { Save, DontSave, Cancel };
    struct Panels
    {
        // A path to save `document` to; empty when the user cancelled.
        std::function<QString(ZMDocument *document, QWidget *window)> savePath;
        // Files to open; empty when the user cancelled.
        std::function<QStringList(QWidget *window)> openPaths;
        // The question before a project with unsaved changes is closed.
        std::function<SaveChangesAnswer(ZMDocument *document, QWidget *window)> saveChanges;
        // Whether to drop the unsaved changes and read the saved file again.
        std::function<bool(ZMDocument *document, QWidget *window)> confirmRevert;
    };

    // The application's document controller.
    static ZMDocumentController *sharedDocumentController();

    explicit ZMDocumentController(QObject *parent = nullptr);
    ~ZMDocumentController() override;

    // Open documents, in the order they were opened.
    QList<ZMDocument *> documents() const;
    // The project whose window (or a sheet or dialog of it) is the active window; while another
    // application has the focus, the project in front (frontDocument); nullptr while a window of
    // the application that is no project's is active, or with no project open.
    ZMDocument *currentDocument() const;
    // The project the user worked in last: the one whose window was activated or shown last and is
    // still on screen (not minimised), or nullptr.
    ZMDocument *frontDocument() const;
    // The project shown in `window` (or the window `window` belongs to), or nullptr.
    ZMDocument *documentForWindow(const QWidget *window) const;
    // The open project saved at `path`, or nullptr.
    ZMDocument *documentForPath(const QString &path) const;
    static ZMMainWindowController *windowControllerOf(const ZMDocument *document);
    static QWidget *windowOf(const ZMDocument *document);
    // Whether the project has changes that are not in its file (a save that failed counts).
    bool isDocumentEdited(const ZMDocument *document) const;
    // "Untitled", "Untitled 2", ... for projects never saved, else the file's name.
    QString displayName(const ZMDocument *document) const;

    // A new, empty project; with `display` its window is shown. Nullptr and the error on failure.
    ZMDocument *openUntitledDocumentAndDisplay(bool display, Error *error = nullptr);

    // Opens the file at `path`. `completion` gets the document (or nullptr), whether it was open
    // already, and the error when it was refused; it is called before this returns. An older
    // project being updated gives no document and no error (already open: a second request for
    // it); a photo gives the project it will be imported into, as already open.
    using OpenCompletion = std::function<void(ZMDocument *document, bool documentWasAlreadyOpen, const Error &error)>;
    void openDocumentWithContentsOfURL(const QString &path, bool display, const OpenCompletion &completion);
    // Projects of older versions being updated.
    QList<ZMMigrationDocument *> migrationDocuments() const;
    ZMMigrationDocument *migrationDocumentForPath(const QString &path) const;

    // Dropped photos waiting for import and the project that receives them.
    static constexpr int DropCollectionDelay = 300; // milliseconds after the last photo
    QStringList imagesToLoad() const { return m_imagesToLoad; }
    void setImagesToLoad(const QStringList &paths) { m_imagesToLoad = paths; }
    ZMDocument *lastDropDocument() const;
    void setLastDropDocument(ZMDocument *document);
    // Starts the import of the waiting photos (when the project window is free) and forgets them.
    void clearLastDropDocument();

    // Opens each path and presents every refusal on `window`, or, with `failures`, adds the
    // refusals there for the caller to present. Returns how many are open now.
    int openDocuments(const QStringList &paths, QWidget *window = nullptr, QList<Error> *failures = nullptr);
    // The refusals of one hand-over as one error: a single one as it is, several as one error that
    // counts them and names the first few.
    static Error combinedOpenError(const QList<Error> &failures);

    // The projects opened or saved last, newest first (absolute paths; at most
    // MaximumRecentDocuments), kept in the user defaults under RecentDocumentsKey.
    static constexpr int MaximumRecentDocuments = 10;
    static inline const QString RecentDocumentsKey = QStringLiteral("recentProjects");
    QStringList recentDocumentPaths() const;
    void noteNewRecentDocumentPath(const QString &path);
    Q_INVOKABLE void clearRecentDocuments(QObject *sender = nullptr);

    // File menu. The document commands take the project to act on. Each first has the project
    // window write the value being typed in its fields (see commitEditing), and does nothing when
    // a field refuses its value.
    Q_INVOKABLE void newDocument(QObject *sender = nullptr);
    Q_INVOKABLE void openDocument(QObject *sender = nullptr);
    bool saveDocument(ZMDocument *document);
    // Save as the menu gives it: while what deleted items held in the file is still being read
    // for Undo (the save would wait for it), the window says it is saving and takes no input
    // until it is read, then saves; the window is never held meanwhile. A large save into the
    // project's own file (ZMDocument::savesInBackground()) is written on another thread behind
    // the same progress; closing the project or quitting meanwhile waits for it. The progress
    // has no Cancel: Escape leaves it up, and Close and Quit asked with their keys or the window's
    // close box while it shows are carried out once the save is over. Otherwise saveDocument().
    void saveDocumentWhenRead(ZMDocument *document);
    bool saveDocumentAs(ZMDocument *document);
    // Reads the saved file again (after confirmation when there are unsaved changes); the project
    // keeps its unsaved state when the file cannot be read.
    bool revertDocumentToSaved(ZMDocument *document);
    // Closes the project's window, asking about unsaved changes. False when it stays open.
    bool closeDocument(ZMDocument *document);
    // Closes every project (quit); false when one of them stays open.
    bool closeAllDocuments();
    // Asks about unsaved changes and saves when told to; true when the project may be closed.
    bool canCloseDocument(ZMDocument *document);

    Panels panels() const { return m_panels; }
    // Replaces the panels; members left empty keep the standard dialog.
    void setPanels(const Panels &panels);

signals:
    void documentAdded(ZMDocument *document);
    void documentRemoved(ZMDocument *document);
    // The edited state or name of a document changed (the window title was updated).
    void documentStateChanged(ZMDocument *document);
    void recentDocumentsChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Entry
    {
        QPointer<ZMDocument> document;
        QPointer<ZMMainWindowController> controller;
        QPointer<QWidget> window;
        int untitledNumber = 0;
        bool closing = false;
        // The last save failed: the project counts as edited until a save succeeds.
        bool needsSave = false;
        // The last save of a project without changes failed: what it holds unsaved is only what the
        // window wrote for that save (the map's area, the display zone), no change of the user's,
        // so it counts as unedited until the next change.
        bool holdsOnlyWindowState = false;
    };
    Entry *entryFor(const ZMDocument *document);
    const Entry *entryFor(const ZMDocument *document) const;
    void addDocument(ZMDocument *document, bool display, QWidget *geometryFrom = nullptr);
    void removeDocument(ZMDocument *document);
    void bringToFront(ZMDocument *document);
    void updateWindowTitle(ZMDocument *document);
    bool saveDocumentToPath(ZMDocument *document, const QString &path);
    // A large save of the project into its own file, written on another thread while `progress`
    // (window-modal) shows; `progress` goes when it is over.
    void saveInBackground(ZMDocument *document, QProgressDialog *progress);
    // The window and the project's entry after a save: edited or not, the error shown.
    bool noteSaveOutcome(ZMDocument *document, bool saved, bool wasEdited, const Error &error);
    // The project window's commitEditing; true without a window.
    static bool commitEditing(ZMDocument *document);
    QString askForSavePath(ZMDocument *document);
    static void showWindow(QWidget *window);
    // The only open project when it is untitled and untouched (and no photos or track logs handed
    // over wait for it), else nullptr.
    ZMDocument *untouchedUntitledDocument() const;
    void setRecentDocumentPaths(const QStringList &paths);

    // The open paths by kind of file.
    void openProjectFile(const QString &path, bool display, const OpenCompletion &completion);
    // Photos, and with `trackLog` track logs, wait for their import on the project in front.
    void openPhotoFile(const QString &path, const OpenCompletion &completion, bool trackLog = false);
    void importTrackLogs(ZMDocument *target, const QStringList &paths);
    void openDocumentFile(const QString &path, bool display, const OpenCompletion &completion);
    void addMigrationDocument(ZMMigrationDocument *migration);

    QList<Entry> m_entries;
    QList<QPointer<ZMMigrationDocument>> m_migrations;
    QStringList m_imagesToLoad;
    QStringList m_trackLogsToLoad;
    QPointer<ZMDocument> m_lastDropDocument;
    // The projects by the time their window was last activated or shown, the latest first.
    QList<QPointer<ZMDocument>> m_frontOrder;
    QTimer *m_dropTimer = nullptr;
    Panels m_panels;
    Panels m_standardPanels;
    QStringList m_recentDocumentPaths;
};
