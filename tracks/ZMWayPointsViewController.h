#pragma once
// The waypoints tab of the master pane: one row per waypoint of the project over the window's
// waypoint array controller. Name, time, position, altitude, heading, speed and water depth (the
// last three hidden at first), in the user's units and re-shown when a unit changes; the header
// line "%1 waypoints" or "%1 waypoints selected"; a sort button below the list; a context menu
// (New Place, Columns, Sort By, Remove) and the column chooser on the header ("Reset Columns"
// and one item per column); the layout kept under "WayPointsTableView7"; the track import's bar
// over the empty list. Rows are dragged out as waypoints (ZMWayPointTableView); log files and
// folders dropped on the list go to the master pane's track import; photos of this project
// dragged onto a row are linked to its waypoint.

#include "ui/ZMMasterViewContentController.h"

#include <functional>

class QMenu;
class QToolButton;
class WayPoint;
class ZMWayPointTableView;

class ZMWayPointsViewController : public ZMMasterViewContentController
{
    Q_OBJECT
public:
    static inline const QString TableAutosaveName = QStringLiteral("WayPointsTableView7");

    explicit ZMWayPointsViewController(QWidget *parent = nullptr);
    ~ZMWayPointsViewController() override;

    ArrayController *arrayController() const override { return wayPointsArrayController(); }

    ZMWayPointTableView *wayPointsTableView();
    QToolButton *sortControl();
    QMenu *sortControlMenu();
    QMenu *sortByMenu();
    QMenu *columnsMenu();
    QMenu *tableHeaderColumnsMenu();
    QMenu *actionMenu();

    // ---- Columns (identified by their keys; "name" stays shown) ----
    // The layout the list starts with (recorded once, the first time a list is made).
    static const QList<ColumnLayout> &factoryColumnLayout();
    // Restores the factory order, visibility and widths (columns that no longer exist skipped).
    void resetColumns();

    // ---- Seams to features that may not be there (their commands are disabled) ----
    // Adds a saved place from a waypoint (the places window).
    using PlaceFromWayPointHandler = std::function<void(WayPoint *wayPoint)>;
    static void setPlaceFromWayPointHandler(PlaceFromWayPointHandler handler);

    // ---- Actions (sender: a menu item, the table) ----
    Q_INVOKABLE void removeWayPoints(QObject *sender);
    Q_INVOKABLE void scrollWayPointSelectionToVisible(QObject *sender);
    Q_INVOKABLE void createPlaceFromSelectedWayPoint(QObject *sender);
    Q_INVOKABLE void toggleWayPointColumnAction(QObject *sender);
    Q_INVOKABLE void resetWayPointColumns(QObject *sender);
    Q_INVOKABLE void autosizeWayPointColumns(QObject *sender);
    Q_INVOKABLE void sortWayPointColumnAction(QObject *sender);
    Q_INVOKABLE void toggleWayPointColumnDummyAction(QObject *sender);
    Q_INVOKABLE void sortWayPointColumnDummyAction(QObject *sender);
    // Delete and Remove need a selection, New Place exactly one (and the places window).
    Q_INVOKABLE bool validateUserInterfaceItem(QObject *item);
    // Column items: checked while shown, "name" disabled; sort items checked while their key
    // sorts first; the Columns and Sort By items get their menus.
    Q_INVOKABLE bool validateMenuItem(QObject *item) override;

    // ---- Drops ----
    // Log files and folders (as the track-log list), or photos dragged from a photo view of this
    // project onto a row.
    bool validateDrop(const QMimeData *data, QObject *source) override;
    bool acceptDrop(const QMimeData *data) override;
    // The photo drop on the waypoint at `row` from `source` (a ZMImagesDraggingSource): every
    // dragged photo takes the waypoint (Image::setWayPoint) as one undo step. Refused (false,
    // nothing changed) without a waypoint at the row, without photos, or when any photo belongs
    // to another project.
    bool validateImagesDrop(const QMimeData *data, QObject *source, int row);
    bool acceptImagesDrop(const QMimeData *data, QObject *source, int row);

protected:
    ZMTableView *createTableView() override;
    void loadView() override;
    void tableModelDidChange() override;
    QList<ArrayControllerModel::Column> columns() override;
    QString headerText(qint64 count) const override;
    QString selectedHeaderText(qint64 count) const override;
    bool validateFileDrop(const QStringList &paths) override;
    bool acceptFileDrop(const QStringList &paths) override;

private:
    void applyFactoryColumnLayout();
    WayPoint *wayPointAtRow(int row) const;

    QToolButton *m_sortControl = nullptr;
    QMenu *m_sortControlMenu = nullptr;
    QMenu *m_sortByMenu = nullptr;
    QMenu *m_columnsMenu = nullptr;
    QMenu *m_tableHeaderColumnsMenu = nullptr;
    QMenu *m_actionMenu = nullptr;
    QPointer<QObject> m_dropSource;
};
