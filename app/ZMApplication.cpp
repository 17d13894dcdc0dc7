#include "app/ZMApplication.h"

#include "app/ZMApplicationDelegate.h"
#include "app/ZMDocumentController.h"
#include "places/ZMPlacesWindowController.h"
#include "ui/WindowPlacement.h"

#include <QDebug>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace {

// A window the user sees as one of the program's windows: not a menu, tooltip or tool palette, and
// not one that belongs to another window.
bool isPrimaryWindow(const QWidget *widget)
{
    if (!widget || !widget->isWindow() || widget->parentWidget() || !widget->testAttribute(Qt::WA_QuitOnClose))
        return false;
    switch (widget->windowType()) {
    case Qt::Popup:
    case Qt::ToolTip:
    case Qt::Tool:
    case Qt::SplashScreen:
    case Qt::Desktop:
        return false;
    default:
        return true;
    }
}

class LastWindowWatcher : public QObject
{
public:
    explicit LastWindowWatcher(QObject *parent) : QObject(parent)
    {
        m_check.setSingleShot(true);
        m_check.setInterval(0);
        connect(&m_check, &QTimer::timeout, this, &LastWindowWatcher::quitWhenNothingIsLeft);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if ((event->type() == QEvent::Hide || event->type() == QEvent::Close) && watched->isWidgetType()
            && isPrimaryWindow(static_cast<QWidget *>(watched)))
            m_check.start();
        return QObject::eventFilter(watched, event);
    }

private:
    void quitWhenNothingIsLeft()
    {
        const QWidgetList windows = QApplication::topLevelWidgets();
        if (std::any_of(windows.cbegin(), windows.cend(), [](const QWidget *w) { return w->isVisible() && isPrimaryWindow(w); }))
            return;
        ZMApplicationDelegate *delegate = ZMApplicationDelegate::sharedDelegate();
        if (delegate && !delegate->shouldOpenUntitledFile())
            return; // still launching: the first window is yet to come
        ZMDocumentController *documents = delegate ? delegate->documentController() : ZMDocumentController::sharedDocumentController();
        if (documents
            && (!documents->documents().isEmpty() || !documents->migrationDocuments().isEmpty() || documents->lastDropDocument()))
            return;
        QCoreApplication::quit();
    }

    QTimer m_check;
};

} // namespace

ZMApplication::ZMApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    // Every window opens on the screen.
    installEventFilter(new WindowPlacement(this));
    quitAfterLastWindowClosed(this);
}

QObject *ZMApplication::quitAfterLastWindowClosed(QApplication *app)
{
    auto *watcher = new LastWindowWatcher(app);
    app->installEventFilter(watcher);
    return watcher;
}

ZMApplication::~ZMApplication() = default;

bool ZMApplication::isGeocodingPanel(const QWidget *window)
{
    if (!window)
        return false;
    return window->inherits("ZMGeocodingPanel") || window->property(ZMAppServices::GeocodingPanelProperty).toBool();
}

bool ZMApplication::isTerminationBlocked() { return isGeocodingPanel(QApplication::activeWindow()); }

bool ZMApplication::terminate(QObject *)
{
    if (isTerminationBlocked())
        return false;
    ZMApplicationDelegate *delegate = ZMApplicationDelegate::sharedDelegate();
    if (delegate && !delegate->applicationShouldTerminate())
        return false;
    // A text the places editor refused would be lost with the program: the quit stops there
    // before any project window is closed.
    if (!ZMPlacesWindowController::sharedPlacesWindowController()->commitEditing())
        return false;
    ZMDocumentController *documents = delegate ? delegate->documentController() : ZMDocumentController::sharedDocumentController();
    if (!documents->closeAllDocuments())
        return false;
    QCoreApplication::quit();
    return true;
}

bool ZMApplication::event(QEvent *event)
{
    // A quit that reaches the application by another way (the session manager, the window system)
    // keeps the same rule as the Quit command.
    if (event->type() == QEvent::Quit && isTerminationBlocked()) {
        event->ignore();
        return true;
    }
    return QApplication::event(event);
}
