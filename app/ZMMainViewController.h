#pragma once
// The project window's content: the map pane above the master pane (photo, track-log and
// waypoint lists), the inspector to their right, and the window's interface state (which of the
// three workflow stages, load, process or output, the toolbar shows). It rebuilds the toolbar
// whenever the stage or the user's toolbar choice ("toolbarItems7") changes.
//
// The toolbar choice is a dictionary of item identifier -> boolean (shown) plus "toolbar.groups"
// (boolean): with groups on, the toolbar shows the three stage items, a flexible space and the
// items of the current stage; otherwise it shows the items of all three stages, separated by
// flexible spaces. An item without an entry, or whose entry is not a number, is shown.

#include "ui/ZMToolbar.h"
#include "ui/ZMViewController.h"

#include <QPointer>
#include <QVariantMap>

#include <functional>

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

    static inline const QString ToolbarItemsKey = QStringLiteral("toolbarItems7");
    static inline const QString ToolbarGroupsKey = QStringLiteral("toolbar.groups");
    static inline const QString VerticalSplitViewAutosaveName = QStringLiteral("MainVerticalSplitView7");
    static inline const QString HorizontalSplitViewAutosaveName = QStringLiteral("MainHorizontalSplitView7");
    // Holding priorities of the panes: the lower one grows first when the window resizes.
    static constexpr int MapHoldingPriority = 290;
    static constexpr int MasterHoldingPriority = 270;
    static constexpr int ListsHoldingPriority = 280;
    static constexpr int InspectorHoldingPriority = 285;

    explicit ZMMainViewController(QWidget *parent = nullptr);
    ~ZMMainViewController() override;

    ZMMasterViewController *masterViewController() const;
    ZMMapViewController *mapViewController() const;
    ZMInspectorViewController *inspectorViewController() const;
    ZMImagesViewController *imagesViewController() const;
    ZMTracksViewController *tracksViewController() const;
    ZMWayPointsViewController *wayPointsViewController() const;
    // Panes side by side (the lists column | the inspector), and map above master pane.
    ZMSplitViewController *verticalSplitViewController() const;
    ZMSplitViewController *horizontalSplitViewController() const;

    // The window's toolbar (set by the main window controller before the view loads). Setting it
    // registers the definitions of every item the toolbar can show. Without one set, the
    // ZMToolbar of the view's window, if any.
    ZMToolbar *toolbar() const;
    void setToolbar(ZMToolbar *toolbar);

    qint64 interfaceState() const { return m_interfaceState; }
    void setInterfaceState(qint64 state);

    // Passes the context to the master pane, the map pane and the inspector, in that order.
    void persistConfiguration(ManagedObjectContext *context);
    // Drops the edits of a field being edited (the window is closing).
    void discardEditing();
    // Editor registration: an editor is a QLineEdit or spin box (committing needs acceptable
    // input), or any object with invokable `bool commitEditing()` / `void discardEditing()`.
    void objectDidBeginEditing(QObject *editor);
    void objectDidEndEditing(QObject *editor);
    // Commits every registered editor; false when one refuses (its value is not acceptable), or
    // when a field of the window holds a text it refused (the user is taken back to it).
    bool commitEditing();

    // The sender's "tag" property (or a QAction's data) is the new state. Pending edits are
    // committed first; when that is refused, nothing changes.
    Q_INVOKABLE void selectInterfaceStateAction(QObject *sender);
    // The commit callback of selectInterfaceStateAction: sets the state only after a commit.
    void didCommitForSelectInterfaceStateAction(bool didCommit, qint64 state);
    // Check mark of a stage menu item (sending selectInterfaceStateAction) with this tag.
    bool isInterfaceStateChecked(int tag) const { return tag == m_interfaceState; }
    // The flag is accepted and not used.
    void applyInterfaceState(bool flag);
    // Palette labels and tool tips of the toolbar's items from the "ToolbarItems" table.
    void updateToolbarItems();
    // Rebuilds the toolbar for the current state and toolbar choice.
    void applyToolbarState();
    // Inserts the identifiers of `identifiers` that `choice` does not switch off, from `*index` on,
    // advancing `*index` past each inserted item.
    void insertToolbarIdentifiers(const QStringList &identifiers, const QVariantMap &choice, int *index);

    // The toolbar's identifier lists, shared by every window.
    static const QStringList &groupItemIdentifiers();
    static const QVariantMap &groupItemDefaults();
    static const QStringList &loadItemIdentifiers();
    static const QStringList &processItemIdentifiers();
    static const QStringList &outputItemIdentifiers();
    // The action each feature item (not a stage item) sends, by identifier, in toolbar order.
    static const QList<std::pair<QString, QByteArray>> &toolbarItemActions();
    // The item definitions (label, icon, action, tag) of every identifier of the lists.
    static QList<ZMToolbar::ItemDefinition> toolbarItemDefinitions();
    // The label of a toolbar item from the "ToolbarItems" string table; the identifier itself
    // when the table has none.
    static QString localizedToolbarItemLabel(const QString &identifier);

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

    // Each creates its pane with a plain constructor and stores it (viewDidLoad runs them).
    virtual void loadMapViewController();
    virtual void loadMasterViewController();
    virtual void loadInspectorViewController();
    void setMapViewController(ZMMapViewController *controller);
    void setMasterViewController(ZMMasterViewController *controller);
    void setInspectorViewController(ZMInspectorViewController *controller);

private:
    void interfaceStateDidChange(qint64 newState, qint64 oldState);
    // Commits pending edits (through the window controller when one is reachable) and runs
    // `block` with the result.
    void commitEditingAndThen(const std::function<void(bool didCommit)> &block);

    QPointer<ZMToolbar> m_toolbar;
    QPointer<ZMMasterViewController> m_masterViewController;
    QPointer<ZMMapViewController> m_mapViewController;
    QPointer<ZMInspectorViewController> m_inspectorViewController;
    QPointer<ZMSplitViewController> m_verticalSplitViewController;
    QPointer<ZMSplitViewController> m_horizontalSplitViewController;
    QList<QPointer<QObject>> m_editors;
    qint64 m_interfaceState = NotChosen;
};
