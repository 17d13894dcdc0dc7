#include "ui/ZMSheetController.h"

#include "ui/ZMParentWindow.h"
#include "ui/ZMSheetErrorsController.h"

#include <QDebug>
#include <QMutexLocker>
#include <QTimer>
#include <QVBoxLayout>

namespace {
const char *const ControllerProperty = "zmWindowController";

// QDialog ends itself with reject() on Escape and on a close request (its closeEvent rejects and
// keeps the window when it is still shown afterwards); a sheet window asks its controller instead.
class SheetWindow : public QDialog
{
public:
    using QDialog::QDialog;
    void reject() override
    {
        if (ZMSheetController *controller = ZMSheetController::controllerForWindow(this))
            controller->cancelFromWindow();
    }
};
} // namespace

namespace {
// The title of the command running now, without its mnemonic marker and ellipsis.
QString &runningCommandName()
{
    static QString name;
    return name;
}
} // namespace

ZMSheetController::CommandNameScope::CommandNameScope(const QString &title) : m_previous(runningCommandName())
{
    QString name = title;
    name.remove(QLatin1Char('&'));
    if (name.endsWith(QChar(0x2026)))
        name.chop(1);
    else if (name.endsWith(QLatin1String("...")))
        name.chop(3);
    runningCommandName() = name.trimmed();
}

ZMSheetController::CommandNameScope::~CommandNameScope() { runningCommandName() = m_previous; }

ZMSheetController::ZMSheetController(const ZMSheetContext &context, QObject *parent)
    : QObject(parent), m_context(context)
{
}

ZMSheetController::~ZMSheetController()
{
    // A sheet that goes away while it is up must not leave its undo group open: every later
    // change of the project would land in it. It never was confirmed, so it is rolled back.
    if (m_undoGroupNested && m_context.undoManager) {
        m_context.undoManager->endUndoGrouping();
        m_context.undoManager->undoNestedGroup();
    }
    m_undoGroupNested = false;
    if (m_followup && !m_followup->isBegun())
        delete m_followup.data();
    if (m_window) {
        m_window->setProperty(ControllerProperty, QVariant());
        delete m_window.data();
    }
}

ZMSheetController *ZMSheetController::controllerForWindow(const QWidget *window)
{
    if (!window)
        return nullptr;
    return qobject_cast<ZMSheetController *>(window->property(ControllerProperty).value<QObject *>());
}

QDialog *ZMSheetController::window()
{
    if (!m_window) {
        m_window = createWindow();
        m_window->setProperty(ControllerProperty, QVariant::fromValue(static_cast<QObject *>(this)));
        m_window->setWindowModality(Qt::WindowModal);
        windowDidLoad();
    }
    return m_window;
}

QDialog *ZMSheetController::newSheetWindow() const
{
    return new SheetWindow(m_context.window, Qt::Sheet);
}

void ZMSheetController::cancelFromWindow()
{
    if (m_undoGroupNested || (m_begun && !m_completionScheduled))
        dismissSheetWithReturnCode(Cancel);
}

QDialog *ZMSheetController::createWindow()
{
    QDialog *dialog = newSheetWindow();
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(new QWidget(dialog));
    return dialog;
}

void ZMSheetController::setFollowupSheetController(ZMSheetController *followup)
{
    if (followup == m_followup)
        return;
    if (m_followup && !m_followup->isBegun())
        delete m_followup.data();
    m_followup = followup;
}

void ZMSheetController::registerErrorWithMessage(const QString &message, const QString &detail)
{
    QMutexLocker locker(&m_errorsLock);
    m_errors.append(ZMSheetError::errorWithMessage(message, detail));
}

bool ZMSheetController::hasErrors() const
{
    QMutexLocker locker(&m_errorsLock);
    return !m_errors.isEmpty();
}

QList<ZMSheetError> ZMSheetController::errors() const
{
    QMutexLocker locker(&m_errorsLock);
    return m_errors;
}

void ZMSheetController::beginSheetWithCompletionHandler(CompletionHandler handler)
{
    if (m_begun) {
        qWarning().noquote() << "## ERROR: Sheet begun twice";
        return;
    }
    QWidget *parent = m_context.window;
    // Commit a field being edited in the project window before the sheet starts.
    if (parent) {
        if (QWidget *focus = parent->focusWidget()) {
            m_formerFocus = focus;
            focus->clearFocus();
        }
    }
    QDialog *sheet = window();
    if (m_context.undoManager) {
        m_context.undoManager->beginUndoGrouping();
        m_undoGroupNested = true;
        if (!runningCommandName().isEmpty())
            m_context.undoManager->setActionName(runningCommandName());
    }
    if (m_context.willBeginSheet)
        m_context.willBeginSheet();

    m_handler = std::move(handler);
    m_begun = true;
    m_sheetParent = parent;

    if (sheet->layout())
        sheet->adjustSize();
    if (parent) {
        // Attached to the top of the project window, centred horizontally.
        const QRect frame = parent->geometry();
        sheet->setGeometry(QRect(QPoint(frame.x() + (frame.width() - sheet->width()) / 2, frame.y()), sheet->size()));
    }
    sheet->show();
    sheet->raise();
    sheet->activateWindow();
}

void ZMSheetController::dismissSheetWithReturnCode(int code)
{
    if (m_undoGroupNested) {
        if (UndoManager *undo = m_context.undoManager) {
            undo->endUndoGrouping();
            if (code == Cancel)
                undo->undoNestedGroup();
        }
    }
    m_undoGroupNested = false;

    const bool attached = m_begun && !m_completionScheduled && m_sheetParent;
    m_sheetParent = nullptr;
    if (!attached) {
        qWarning().noquote() << "## ERROR: Sheet has no parent";
        // No completion handling will run; a begun sheet must not stay behind for ever.
        if (m_begun && !m_completionScheduled) {
            m_completionScheduled = true;
            deleteLater();
        }
    } else {
        m_completionScheduled = true;
        // The completion handling runs once the sheet is off screen, so that an error sheet or a
        // follow-up takes its place rather than stacking on it.
        QTimer::singleShot(0, this, [this, code] { runCompletion(code); });
    }
    if (m_window)
        m_window->hide();
    // The project window gets its focus back where the user left it (a follow-up sheet takes it
    // from there again); with nothing to give back, its initial first responder takes it, not
    // whatever field comes first in the window.
    QWidget *focus = m_formerFocus;
    if (!focus || !focus->isVisible() || !focus->isEnabled())
        if (auto *window = qobject_cast<ZMParentWindow *>(m_context.window.data()))
            focus = window->initialFirstResponder();
    if (focus && focus->isVisible() && focus->isEnabled())
        focus->setFocus(Qt::OtherFocusReason);
    m_formerFocus = nullptr;
    if (m_context.didEndSheet)
        m_context.didEndSheet();
}

void ZMSheetController::cancel(QObject *)
{
    dismissSheetWithReturnCode(Cancel);
}

void ZMSheetController::runCompletion(int code)
{
    CompletionHandler handler = std::move(m_handler);
    m_handler = nullptr;
    if (code == OK) {
        const QList<ZMSheetError> list = errors();
        if (!list.isEmpty()) {
            presentErrors(list, handler);
            return;
        }
    }
    finishChain(handler, code);
}

void ZMSheetController::presentErrors(const QList<ZMSheetError> &list, CompletionHandler handler)
{
    auto *errorSheet = new ZMSheetErrorsController(m_context, list);
    QPointer<ZMSheetController> self(this);
    errorSheet->beginSheetWithCompletionHandler([self, handler](ZMSheetController *, int) {
        // Whatever the error sheet's own code, the chain goes on as after an OK end.
        if (self)
            self->finishChain(handler, OK);
        else if (handler)
            handler(nullptr, OK);
    });
}

void ZMSheetController::finishChain(const CompletionHandler &handler, int code)
{
    if (code == OK && m_followup) {
        ZMSheetController *followup = m_followup;
        followup->beginSheetWithCompletionHandler(handler);
    } else if (handler) {
        handler(this, code);
    }
    emit sheetEnded(code);
    if (m_begun)
        deleteLater();
}
