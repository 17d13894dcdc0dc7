#pragma once
// ZMMigrationDocument: brings a project file of an older model up to the current one, in place,
// one model version at a time, then opens it as a project.
//
// - The steps run on a worker thread; each migrates the file into a private working folder beside
//   the project (removed in every outcome). The first step copies the untouched file to the
//   backup name ("Trip-bak.zmproj", else "Trip-bak1.zmproj", "Trip-bak2.zmproj" ...; never
//   replacing a file) before the result is renamed over the original, so the project never
//   leaves its path and is, at any moment, either the old file or a complete newer one. When the
//   document controller already made the backup (a file without version hashes), no second one
//   is made.
// - A small window with a progress bar and Cancel appears only when a step runs longer than
//   0.4 seconds. Cancel stops the step under way; the running step never touches the document
//   after that, and a file whose first step had not finished stays as it was.
// - Errors: no model: 134110 "No models found!"; a file of no known model: 8001 "Failed to update
//   project file" (the object store's 134130 underneath); no mapping: 134140; the migration's own
//   error, or the file operation's. The error is shown, then the document closes.

#include "platform/Error.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class ManagedObjectModel;
class MappingModel;
class MigrationManager;
class QProgressBar;
class QTimer;

class ZMMigrationDocument : public QObject
{
    Q_OBJECT
public:
    static inline const QString ErrorDomain = QStringLiteral("Zemlograf");
    enum ErrorCode { FailedToUpdateProjectFile = 8001 };
    // How long a step runs before the progress window shows (milliseconds).
    static constexpr int ProgressWindowDelay = 400;

    explicit ZMMigrationDocument(QObject *parent = nullptr);
    ~ZMMigrationDocument() override;

    // Takes the file to migrate and the model to migrate it to; the migration starts on the next
    // turn of the event loop. A `backupPath`: the untouched file is already there (no second
    // backup is made).
    bool initWithSourceURL(const QString &path, ManagedObjectModel *finalModel, Error *error = nullptr,
                           const QString &backupPath = {});

    QString filePath() const { return m_filePath; }
    QString backupPath() const;
    ManagedObjectModel *finalModel() const { return m_finalModel; }
    bool isCancelled() const;
    bool isClosed() const { return m_closed; }
    // The progress window (nullptr until it has been made) and its bar (0..1000; busy until the
    // first report).
    QWidget *window() const { return m_window; }
    QProgressBar *progressBar() const { return m_progressBar; }

    // Runs the whole migration (on a worker); normally started by initWithSourceURL.
    void migrate();
    void showProgressWindow();
    // Stops the migration without an error and closes the document.
    void cancel();
    // Closes the document (window and all); `closed` is emitted once.
    void close();

    // The file operations of a step, replaceable by tests (to inject failures).
    struct FileOperations
    {
        // Copies `from` to a new file `to`; fails when `to` exists.
        std::function<bool(const QString &from, const QString &to, Error *error)> copyNoReplace;
        // Renames `from` over `to` (one atomic rename in the same folder tree).
        std::function<bool(const QString &from, const QString &to, Error *error)> replace;
    };
    static void setFileOperations(const FileOperations &operations);
    static FileOperations standardFileOperations();
    // The copy operation in use (the document controller makes its backups with it too).
    static bool copyNoReplace(const QString &from, const QString &to, Error *error);
    // Called on the worker at the start of every step (tests hold a step there).
    static void setStepObserver(std::function<void(int sourceVersion)> observer);

    // The backup name for a store file: "<name>-bak.<ext>", else "-bak1", "-bak2" ...
    static QString backupPathFor(const QString &storePath);
    // Names of the model versions in the order they are tried ("Zemlograf 2" ...).
    static QStringList modelURLs();
    // The next step from `source`: the first model with a mapping from it.
    static bool getDestinationModel(ManagedObjectModel **destination, MappingModel **mapping, QString *modelName,
                                    const ManagedObjectModel *source, Error *error);

signals:
    void closed();
    // The migration ended (on the main thread): success, or the error (null when cancelled).
    void finished(bool success, const Error &error);

public:
    // What the worker and the document share (the worker never touches the document itself).
    struct State;

private:
    using Poster = std::function<void(std::function<void(ZMMigrationDocument *)>)>;
    // The whole chain, on the worker; `post` runs a call on the main thread with the document
    // when it still exists. False without an error when cancelled.
    static bool progressivelyMigrateURL(const QString &path, ManagedObjectModel *target, bool backup, State &state,
                                        const Poster &post, QString *madeBackup, Error *error);
    void stopWorker();
    void scheduleProgressWindow(bool start);
    void setProgress(float progress);
    void finish(bool success, const Error &error);

    QString m_filePath;
    QString m_backupPath;
    ManagedObjectModel *m_finalModel = nullptr;
    std::shared_ptr<State> m_state;
    QPointer<QWidget> m_window;
    QProgressBar *m_progressBar = nullptr;
    QTimer *m_windowTimer = nullptr;
    bool m_started = false;
    bool m_closed = false;
};
