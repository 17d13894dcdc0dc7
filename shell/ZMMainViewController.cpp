/*
 * Holds the window's interface state and is the way to the panes' controllers. The photo, track
 * and waypoint lists belong to the master view controller, which viewDidLoad creates, so their
 * accessors forward to it. The pane and toolbar members are QPointers, which turn null when their
 * object is destroyed; callers have to expect null.
 */
#include "shell/ZMMainViewController.h"

#include "map/ZMMapViewController.h"
#include "photos/ZMInspectorViewController.h"
#include "shell/ZMMasterViewController.h"

ZMMainViewController::ZMMainViewController(QWidget *parent) : ZMViewController(parent) {}
ZMMainViewController::~ZMMainViewController() = default;

ZMImagesViewController *ZMMainViewController::imagesViewController() const
{
    // Null before viewDidLoad has run and after the master view controller is gone; the two
    // accessors below follow the same rule.
    return m_masterViewController ? m_masterViewController->imagesViewController() : nullptr;
}
ZMTracksViewController *ZMMainViewController::tracksViewController() const
{
    return m_masterViewController ? m_masterViewController->tracksViewController() : nullptr;
}
ZMWayPointsViewController *ZMMainViewController::wayPointsViewController() const
{
    return m_masterViewController ? m_masterViewController->wayPointsViewController() : nullptr;
}
void ZMMainViewController::setInterfaceState(qint64 state)
{
    const qint64 old = m_interfaceState;
    // Stored before the signal goes out, so a slot that calls interfaceState() already sees the
    // new value.
    m_interfaceState = state;
    // Setting the same state again is silent, which keeps two objects that mirror each other's
    // state from looping. Going from Load to Process emits (2, 1), and a second Process emits
    // nothing.
    if (old != state)
        emit interfaceStateChanged(state, old);
}
void ZMMainViewController::persistConfiguration(ManagedObjectContext *) {}
void ZMMainViewController::discardEditing() {}
void ZMMainViewController::objectDidBeginEditing(QObject *) {}
void ZMMainViewController::objectDidEndEditing(QObject *) {}
void ZMMainViewController::selectInterfaceStateAction(QObject *) {}
void ZMMainViewController::applyInterfaceState(bool) {}
void ZMMainViewController::updateToolbarItems() {}
void ZMMainViewController::applyToolbarState() {}
QStringList ZMMainViewController::toolbarSelectableItemIdentifiers(ZMToolbar *) { return {}; }
QStringList ZMMainViewController::toolbarAllowedItemIdentifiers(ZMToolbar *) { return {}; }
QStringList ZMMainViewController::toolbarDefaultItemIdentifiers(ZMToolbar *) { return {}; }
void ZMMainViewController::loadView() {}
void ZMMainViewController::viewDidLoad()
{
    // The accessors for the three lists start to return controllers from here on.
    m_masterViewController = new ZMMasterViewController(this);
}
void ZMMainViewController::showEvent(QShowEvent *event) { ZMViewController::showEvent(event); }

ZMMasterViewController *ZMMainViewController::masterViewController() const
{
    return m_masterViewController;
}

ZMMapViewController *ZMMainViewController::mapViewController() const
{
    return m_mapViewController;
}

ZMInspectorViewController *ZMMainViewController::inspectorViewController() const
{
    return m_inspectorViewController;
}

ZMToolbar *ZMMainViewController::toolbar() const
{
    // The main window controller hands the toolbar in through setToolbar; this class keeps a
    // reference that does not own it.
    return m_toolbar;
}
