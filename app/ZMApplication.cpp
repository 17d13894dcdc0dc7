#include "app/ZMApplication.h"

#include "app/ZMApplicationDelegate.h"
#include "app/ZMDocumentController.h"
#include "ui/WindowPlacement.h"

#include <QDebug>
#include <QMessageBox>
#include <QPointer>

ZMApplication::ZMApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    // Every window opens on the screen.
    installEventFilter(new WindowPlacement(this));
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
