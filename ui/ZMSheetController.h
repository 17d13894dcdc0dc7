#pragma once
// A window-modal sheet on a project window. Everything that happens while it is up is one undo
// group on the project's undo manager: ending with 0 (cancel) rolls it back, 1 (OK) keeps it,
// any other code keeps it and goes straight to the caller. Per-item failures are collected in
// an error list (from any thread) and shown once after an OK end, before an optional follow-up
// sheet; the caller's handler runs exactly once, at the end of that chain.
//
// Ownership: a begun sheet owns itself until its completion handling has run, then deletes
// itself (later); a sheet that is never begun belongs to whoever made it. A follow-up belongs to
// the sheet until it is begun.

#include "ui/ZMSheetContext.h"
#include "ui/ZMSheetError.h"

#include <QDialog>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>

#include <functional>

#include <QProgressBar>

class ZMSheetController : public QObject
{
    Q_OBJECT
public:
    using CompletionHandler = std::function<void(ZMSheetController *sheet, int returnCode)>;
    enum ReturnCode { Cancel = 0, OK = 1 };

    explicit ZMSheetController(const ZMSheetContext &context, QObject *parent = nullptr);
    ~ZMSheetController() override;

    const ZMSheetContext &sheetContext() const { return m_context; }
    // The project document, when the sheet runs on one.
    QObject *masterDocument() const { return m_context.document; }

    // The sheet window, made on first use.
    QDialog *window();
    bool isWindowLoaded() const { return m_window != nullptr; }
    // A progress bar in the sheet window (none in the base window).
    QProgressBar *progressBar() const { return m_progressBar; }

    // Begun when this sheet ends with OK; the sheet takes it over (deleting a former one that was
    // never begun).
    ZMSheetController *followupSheetController() const { return m_followup; }
    void setFollowupSheetController(ZMSheetController *followup);

    // Appends one error; any thread.
    void registerErrorWithMessage(const QString &message, const QString &detail = {});
    bool hasErrors() const;
    QList<ZMSheetError> errors() const;

    bool isUndoGroupNested() const { return m_undoGroupNested; }
    // The command running now (a menu item's or toolbar item's title) names the undo step of a
    // sheet it begins, so Edit > Undo says what it undoes ("Undo Fill Gaps"); a page may name it
    // again. The name holds while the scope lives; scopes nest.
    class CommandNameScope
    {
    public:
        explicit CommandNameScope(const QString &title);
        ~CommandNameScope();
        CommandNameScope(const CommandNameScope &) = delete;
        CommandNameScope &operator=(const CommandNameScope &) = delete;

    private:
        QString m_previous;
    };
    // The sheet controller whose window `window` is, or nullptr.
    static ZMSheetController *controllerForWindow(const QWidget *window);
    bool isBegun() const { return m_begun; }

    // Shows the sheet on the project window; `handler` (may be empty) runs once at the end.
    virtual void beginSheetWithCompletionHandler(CompletionHandler handler = {});
    // Closes the undo group (undoing it for 0) and ends the sheet with `code`.
    virtual void dismissSheetWithReturnCode(int code);

    // Shows the error sheet for `errors`, then goes on with the follow-up or `handler`.
    void presentErrors(const QList<ZMSheetError> &errors, CompletionHandler handler);

    // What Escape, the sheet window's close button and the window manager's close do (every road
    // to QDialog::reject of the sheet window comes here). The base sheet, the error list, has no
    // Cancel and no change of its own to lose: it ends with 0, which goes on as after its OK.
    virtual void cancelFromWindow();

public slots:
    void cancel(QObject *sender = nullptr);

signals:
    // After the completion handling of the sheet has run.
    void sheetEnded(int returnCode);

protected:
    // Makes the sheet window; subclasses lay out their own, in a window made by newSheetWindow.
    virtual QDialog *createWindow();
    // An empty sheet window on the project window whose Escape and close button go to
    // cancelFromWindow rather than ending the sheet on their own.
    QDialog *newSheetWindow() const;
    // Runs once after the window was made.
    virtual void windowDidLoad() {}
    void setProgressBar(QProgressBar *bar) { m_progressBar = bar; }

private:
    void runCompletion(int code);
    void finishChain(const CompletionHandler &handler, int code);

    ZMSheetContext m_context;
    QPointer<QDialog> m_window;
    QPointer<QProgressBar> m_progressBar;
    QPointer<ZMSheetController> m_followup;
    QPointer<QWidget> m_sheetParent;
    // Where the focus was in the project window when the sheet began; it goes back there.
    QPointer<QWidget> m_formerFocus;
    mutable QMutex m_errorsLock;
    QList<ZMSheetError> m_errors;
    CompletionHandler m_handler;
    bool m_undoGroupNested = false;
    bool m_begun = false;
    bool m_completionScheduled = false;
};
