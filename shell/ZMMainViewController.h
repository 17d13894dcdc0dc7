#pragma once
// The project window's content: the map pane above the master pane (photo, track-log and
// waypoint lists), the inspector to their right, and the window's interface state (which of the
// three workflow stages, load, process or output, the toolbar shows). It rebuilds the toolbar
// whenever the stage or the user's toolbar choice ("toolbarItems7") changes.

#include "shell/ZMToolbar.h"
#include "shell/ZMViewController.h"

#include <QPointer>

class ManagedObjectContext;
class ZMInspectorViewController;
class ZMMapViewController;
class ZMMasterViewController;
class ZMSplitViewController;
class ZMImagesViewController;
class ZMTracksViewController;
class ZMWayPointsViewController;

class ZMMainViewController : public ZMViewController, public ZMToolbarDelegate
{
    Q_OBJECT
    Q_PROPERTY(qint64 interfaceState READ interfaceState WRITE setInterfaceState NOTIFY interfaceStateChanged)
public:
    enum InterfaceState : qint64 { NotChosen = 0, Load = 1, Process = 2, Output = 3 };

    explicit ZMMainViewController(QWidget *parent = nullptr);
    ~ZMMainViewController() override;

    ZMMasterViewController *masterViewController() const;
    ZMMapViewController *mapViewController() const;
    ZMInspectorViewController *inspectorViewController() const;
    ZMImagesViewController *imagesViewController() const;
    ZMTracksViewController *tracksViewController() const;
    ZMWayPointsViewController *wayPointsViewController() const;

    // The window's toolbar (set by the main window controller before the view loads).
    ZMToolbar *toolbar() const;
    void setToolbar(ZMToolbar *toolbar) { m_toolbar = toolbar; }

    qint64 interfaceState() const { return m_interfaceState; }
    void setInterfaceState(qint64 state);

    // Passes the context to the master pane, the map pane and the inspector, in that order.
    void persistConfiguration(ManagedObjectContext *context);
    // Drops the edits of a field being edited (the window is closing).
    void discardEditing();
    void objectDidBeginEditing(QObject *editor);
    void objectDidEndEditing(QObject *editor);

    // The sender's "tag" property (or a QAction's data) is the new state.
    Q_INVOKABLE void selectInterfaceStateAction(QObject *sender);
    void applyInterfaceState(bool flag);
    void updateToolbarItems();
    void applyToolbarState();

    // ZMToolbarDelegate
    QStringList toolbarSelectableItemIdentifiers(ZMToolbar *toolbar) override;
    QStringList toolbarAllowedItemIdentifiers(ZMToolbar *toolbar) override;
    QStringList toolbarDefaultItemIdentifiers(ZMToolbar *toolbar) override;

signals:
    void interfaceStateChanged(qint64 newState, qint64 oldState);

protected:
    void loadView() override;
    void viewDidLoad() override;
    void showEvent(QShowEvent *event) override;

private:
    QPointer<ZMToolbar> m_toolbar;
    QPointer<ZMMasterViewController> m_masterViewController;
    QPointer<ZMMapViewController> m_mapViewController;
    QPointer<ZMInspectorViewController> m_inspectorViewController;
    QPointer<ZMSplitViewController> m_verticalSplitViewController;
    QPointer<ZMSplitViewController> m_horizontalSplitViewController;
    qint64 m_interfaceState = NotChosen;
};
