/*
 * Decides whether the application may quit and shows errors to the user. Both the Quit command,
 * through terminate(), and quit events, through event(), consult isTerminationBlocked(), so an
 * active geocoding panel holds off either route. Errors pass through presentError(), which lets
 * the application delegate see them before the installed presenter or the default message box
 * shows them.
 */
#include "shell/ZMApplication.h"

#include "shell/ZMApplicationDelegate.h"
#include "shell/ZMDocumentController.h"

#include <QDebug>
#include <QMessageBox>
#include <QPointer>

namespace {
ZMApplication::ErrorPresenter &errorPresenter()
{
    // Built on first use, so it can be set or read during static initialisation of other files.
    // Empty means the default message box.
    static ZMApplication::ErrorPresenter presenter;
    return presenter;
}

void showErrorMessageBox(const Error &error, QWidget *window)
{
    auto *box = new QMessageBox(QMessageBox::Warning, QApplication::applicationName(), error.message(),
                                QMessageBox::Ok, window ? window->window() : nullptr);
    // The box outlives this function because open() returns at once; this attribute frees it when
    // the user closes it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    if (!error.recoverySuggestion().isEmpty())
        box->setInformativeText(error.recoverySuggestion());
    // Shown without a nested event loop: window-modal on a window, application-modal otherwise.
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    box->open();
}
} // namespace

ZMApplication::ZMApplication(int &argc, char **argv) : QApplication(argc, argv) {}

ZMApplication::~ZMApplication() = default;

bool ZMApplication::isGeocodingPanel(const QWidget *window)
{
    if (!window)
        return false;
    // inherits() also accepts subclasses and needs only the class name, not its header. The
    // property is read from the given widget alone, not from its parents.
    return window->inherits("ZMGeocodingPanel") || window->property(GeocodingPanelProperty).toBool();
}

bool ZMApplication::isTerminationBlocked() { return isGeocodingPanel(QApplication::activeWindow()); }

bool ZMApplication::terminate(QObject *)
{
    // The checks run from cheapest to most intrusive: the delegate can refuse before any document
    // is asked to close, and quit() is reached only after all have agreed.
    if (isTerminationBlocked())
        return false;
    ZMApplicationDelegate *delegate = ZMApplicationDelegate::sharedDelegate();
    if (delegate && !delegate->applicationShouldTerminate())
        return false;
    ZMDocumentController *documents = delegate ? delegate->documentController() : ZMDocumentController::sharedDocumentController();
    if (!documents->closeAllDocuments())
        return false;
    QCoreApplication::quit();
    return true;
}

void ZMApplication::presentError(const Error &error, QWidget *window)
{
    Error shown = error;
    // The delegate may return a different error, and that one is shown. Without a delegate the
    // original is logged here instead, so it still leaves a trace.
    if (ZMApplicationDelegate *delegate = ZMApplicationDelegate::sharedDelegate())
        shown = delegate->willPresentError(error);
    else
        qWarning().noquote() << QStringLiteral("Application will present error: %1").arg(error.description());
    if (errorPresenter())
        errorPresenter()(shown, window);
    else
        showErrorMessageBox(shown, window);
}

void ZMApplication::setErrorPresenter(ErrorPresenter presenter) { errorPresenter() = std::move(presenter); }

bool ZMApplication::event(QEvent *event)
{
    // A quit that reaches the application by another way (the session manager, the window system)
    // keeps the same rule as the Quit command.
    if (event->type() == QEvent::Quit && isTerminationBlocked()) {
        // Returning true ends handling here, so QApplication never sees the quit.
        event->ignore();
        return true;
    }
    return QApplication::event(event);
}
