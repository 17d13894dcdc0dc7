/*
 * Builds the places window when it is first needed and ties its list, its editor, the undo steps
 * and the saving together. A selection change in the list hands the selected items to the editor
 * and starts a timer that saves the store once control is back in the event loop. Closing first
 * asks commitEditing, and only when that agrees is a reverse geocode cancelled and the store
 * saved. The view controller pointers are null until buildWindow has run, so methods that use them
 * go through window() or showWindow() first, or test them.
 */
#include "places/ZMPlacesWindowController.h"

#include "places/ZMPlacesDetailViewController.h"
#include "places/ZMPlacesListViewController.h"
#include "places/ZMPlacesManager.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/UndoManager.h"
#include "ui/ZMFieldNote.h"
#include "ui/ZMFieldUndo.h"
#include "ui/ZMSplitViewController.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QSplitter>
#include <QVBoxLayout>

namespace {

// The places window: asks its controller before closing and saves when it loses focus.
class ZMPlacesWindow : public QWidget
{
public:
    explicit ZMPlacesWindow(ZMPlacesWindowController *controller) : m_controller(controller)
    {
        setObjectName(QStringLiteral("placesWindow"));
        setWindowTitle(QCoreApplication::translate("ZMPlacesWindowController", "Places"));
        // Closing only hides the window, so the next showWindow brings back the same widgets. Were
        // it deleted, m_window would turn null and buildWindow would run again.
        setAttribute(Qt::WA_DeleteOnClose, false);
    }

protected:
    void closeEvent(QCloseEvent *event) override
    {
        // A refused close stops here: nothing is saved and a running reverse geocode goes on.
        if (m_controller && !m_controller->windowShouldClose()) {
            event->ignore();
            return;
        }
        if (m_controller && m_controller->listViewController())
            m_controller->listViewController()->cancelReverseGeocode();
        // Saved directly rather than through scheduleSave, whose timer needs another turn of the
        // event loop that a closing program may not give it.
        ZMPlacesManager::sharedPlacesManager()->save();
        QWidget::closeEvent(event);
    }
    void changeEvent(QEvent *event) override
    {
        // ActivationChange arrives when the window gains activation as well as when it loses it;
        // the second test leaves only the loss.
        if (event->type() == QEvent::ActivationChange && !isActiveWindow())
            ZMPlacesManager::sharedPlacesManager()->save();
        QWidget::changeEvent(event);
    }

private:
    QPointer<ZMPlacesWindowController> m_controller;
};

} // namespace

ZMPlacesWindowController *ZMPlacesWindowController::sharedPlacesWindowController()
{
    // Kept for the whole run and never torn down with the application object: by then the
    // widget machinery its window needs is gone.
    static ZMPlacesWindowController *shared = new ZMPlacesWindowController;
    return shared;
}

ZMPlacesWindowController::ZMPlacesWindowController(QObject *parent) : QObject(parent)
{
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(0);
    connect(&m_saveTimer, &QTimer::timeout, this, [] { ZMPlacesManager::sharedPlacesManager()->save(); });
}

ZMPlacesWindowController::~ZMPlacesWindowController()
{
    // The map goes first, while the window it is shown in is still whole.
    if (m_detailViewController)
        m_detailViewController->unloadMapProviderViewController();
    // The window has no parent widget that would delete it. If it was never built, m_window is
    // null and the delete does nothing.
    delete m_window;
}

QWidget *ZMPlacesWindowController::window()
{
    if (!m_window)
        buildWindow();
    return m_window;
}

void ZMPlacesWindowController::buildWindow()
{
    auto *window = new ZMPlacesWindow(this);
    // Stored before the rest is built, so any call that comes back through window() meanwhile
    // finds this window and does not start a second build.
    m_window = window;
    // Lets code that holds only the widget reach this controller; the property holds a plain
    // QObject pointer, which the reader has to cast.
    window->setProperty("zmWindowController", QVariant::fromValue<QObject *>(this));
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    m_splitViewController = new ZMSplitViewController(window);
    m_splitViewController->setVertical(true);
    layout->addWidget(m_splitViewController);
    m_listViewController = new ZMPlacesListViewController;
    m_detailViewController = new ZMPlacesDetailViewController;
    m_splitViewController->addSplitViewItem(m_listViewController, 290);
    m_splitViewController->addSplitViewItem(m_detailViewController, 280);
    // The sizes follow the order in which the items were added, 240 for the list and 560 for the
    // editor, and add up to the 800 of the resize below.
    m_splitViewController->setDefaultSizes({240, 560});
    m_splitViewController->setAutosaveName(SplitAutosaveName);
    window->resize(800, 560);

    connect(m_listViewController, &ZMPlacesListViewController::selectedPlaceItemsChanged, this, &ZMPlacesWindowController::selectionChanged);
    // The signal reports later changes only, so the editor gets the initial selection by this
    // direct call.
    selectionChanged();

    // Undo and Redo name what they take back ("Undo Rename"), in the window's context menu, with
    // their keys.
    auto *undoAction = new QAction(window);
    undoAction->setObjectName(QStringLiteral("placesUndoAction"));
    undoAction->setShortcut(QKeySequence::Undo);
    connect(undoAction, &QAction::triggered, this, [this] { undo(); });
    auto *redoAction = new QAction(window);
    redoAction->setObjectName(QStringLiteral("placesRedoAction"));
    redoAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    connect(redoAction, &QAction::triggered, this, [this] { redo(); });
    // Adding the actions to the window makes their keys work while it is active and, with the
    // ActionsContextMenu policy below, also fills its context menu.
    window->addActions({undoAction, redoAction});
    // Also in a field whose text is committed, the keys undo and redo the places' steps.
    ZMFieldUndo::applyTo(window);
    window->setContextMenuPolicy(Qt::ActionsContextMenu);
    // Holds copies of the pointers because it outlives this method as a slot. Without an undo
    // manager both names are empty, so the plain titles appear and both actions are disabled.
    const auto update = [this, undoAction, redoAction] {
        const UndoManager *manager = undoManager();
        const QString undoName = manager ? manager->undoActionName() : QString();
        const QString redoName = manager ? manager->redoActionName() : QString();
        undoAction->setText(undoName.isEmpty() ? tr("Undo") : tr("Undo %1").arg(undoName));
        redoAction->setText(redoName.isEmpty() ? tr("Redo") : tr("Redo %1").arg(redoName));
        undoAction->setEnabled(manager && manager->canUndo());
        redoAction->setEnabled(manager && manager->canRedo());
    };
    update();
    // With undoAction as the context, the connections end when that action is deleted along with
    // the window, so a later signal cannot reach it.
    if (UndoManager *manager = undoManager())
        for (auto signal : {&UndoManager::changed, &UndoManager::didUndo, &UndoManager::didRedo, &UndoManager::didCloseUndoGroup})
            connect(manager, signal, undoAction, update);
}

void ZMPlacesWindowController::showWindow(QObject *)
{
    QWidget *w = window();
    w->show();
    w->raise();
    w->activateWindow();
}

ZMSplitViewController *ZMPlacesWindowController::splitViewController()
{
    // Called for its side effect: the member is null until the window has been built. The two
    // accessors below rely on the same step.
    window();
    return m_splitViewController;
}

ZMPlacesListViewController *ZMPlacesWindowController::listViewController()
{
    window();
    return m_listViewController;
}

ZMPlacesDetailViewController *ZMPlacesWindowController::detailViewController()
{
    window();
    return m_detailViewController;
}

// Null while the places manager has no context, so callers test the result before using it.
UndoManager *ZMPlacesWindowController::undoManager() const
{
    ManagedObjectContext *context = ZMPlacesManager::sharedPlacesManager()->managedObjectContext();
    return context ? context->undoManager() : nullptr;
}

void ZMPlacesWindowController::selectionChanged()
{
    m_detailViewController->setRepresentedObject(m_listViewController->selectedPlaceItems());
    // The save waits for the timer, so further changes made in this same turn are included in it.
    scheduleSave();
}

// Starting a running timer restarts it: three calls within one turn give one timeout and one save.
void ZMPlacesWindowController::scheduleSave() { m_saveTimer.start(); }

bool ZMPlacesWindowController::windowShouldClose() { return commitEditing(); }

bool ZMPlacesWindowController::commitEditing()
{
    // Without a window there is no edit to end, and asking must not build one.
    if (!m_window)
        return true;
    // Ends the edit of a field or an outline row: its value is taken first.
    QWidget *focus = QApplication::focusWidget();
    // The focused widget is remembered before the focus moves. If it still has the focus
    // afterwards, it has refused to let go; a focused widget outside this window does not count.
    m_window->setFocus();
    if (focus && focus != m_window && m_window->isAncestorOf(focus) && QApplication::focusWidget() == focus)
        return false;
    // A text a field refused stays in it, beside its note, until it reads or Escape gives it up:
    // closing the window or quitting would lose it.
    if (QWidget *refusing = ZMFieldNote::refusingField(m_window)) {
        if (!m_window->isVisible())
            showWindow();
        ZMFieldNote::returnToRefusingField(refusing);
        return false;
    }
    return true;
}

void ZMPlacesWindowController::undo(QObject *)
{
    if (UndoManager *manager = undoManager(); manager && manager->canUndo()) {
        // Closes the group still collecting the current event's changes, so that undo has a
        // finished step to take back.
        manager->closeEventGroup();
        manager->undo();
    }
}

void ZMPlacesWindowController::redo(QObject *)
{
    if (UndoManager *manager = undoManager(); manager && manager->canRedo())
        manager->redo();
}

QObject *ZMPlacesWindowController::supplementalTargetForAction(const QByteArray &action, QObject *sender)
{
    // Reads the member directly, so looking for a target does not build the window.
    return m_splitViewController ? m_splitViewController->supplementalTargetForAction(action, sender) : nullptr;
}

Place *ZMPlacesWindowController::createPlaceWithLatitude(double latitude, double longitude)
{
    // Has to come first, since it builds the window and thereby sets m_listViewController. The
    // other create methods depend on the same order.
    showWindow();
    return m_listViewController->createPlaceWithLatitude(latitude, longitude);
}

Place *ZMPlacesWindowController::createPlaceFromPlacemark(const Placemark &placemark)
{
    showWindow();
    return m_listViewController->createPlaceFromPlacemark(placemark);
}

Place *ZMPlacesWindowController::createPlaceFromPlacemark(const WayPoint *wayPoint)
{
    showWindow();
    return m_listViewController->createPlaceFromPlacemark(wayPoint);
}

Place *ZMPlacesWindowController::createPlaceFromPlacemark(const Place *place)
{
    showWindow();
    return m_listViewController->createPlaceFromPlacemark(place);
}

Place *ZMPlacesWindowController::createPlaceFromImage(const Image *image)
{
    showWindow();
    return m_listViewController->createPlaceFromImage(image);
}
