/*
 * Shows the project's waypoints as a table and routes what the user does with them: remove, sort,
 * choose columns, make a place, drop files or photos. loadView() builds the menus and applies a
 * stored or the factory column layout; the menu getters load the view first, so they work at any
 * time. Menu items reach the actions by name, and the validate methods use the same names to
 * enable them. A drop is validated before it is accepted, because validateDrop() keeps the source
 * that acceptDrop() needs. The place handler and the factory layout are shared by all instances.
 */
#include "tracks/ZMWayPointsViewController.h"

#include "model/Image.h"
#include "model/WayPoint.h"
#include "model/ZMImagesDraggingSource.h"
#include "platform/UserDefaults.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/UndoManager.h"
#include "tracks/ZMTracksViewController.h"
#include "tracks/ZMWayPointTableView.h"
#include "ui/ZMProjectWindow.h"
#include "util/Formatter.h"
#include "util/ZMAltitudeFormatter.h"
#include "util/ZMDirectionFormatter.h"
#include "util/ZMFormatterFactory.h"
#include "util/ZMSpeedFormatter.h"

#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>

#include <algorithm>

namespace {

// One handler for the whole process, held in a function-local static so it exists at the first
// call, whatever the order in which other static objects are set up. While it is empty, New Place
// from Waypoint is disabled and does nothing.
ZMWayPointsViewController::PlaceFromWayPointHandler &placeFromWayPoint()
{
    static ZMWayPointsViewController::PlaceFromWayPointHandler handler;
    return handler;
}

qint64 unitDefault(const char *key)
{
    return UserDefaults::standard()->value(QString::fromLatin1(key)).toLongLong();
}

// Shown at first; the others are chosen from the column menus.
const QStringList &initiallyHiddenColumns()
{
    // These must be keys used in columns(); applyFactoryColumnLayout() compares them by text, so a
    // key changed in one place alone would leave its column shown.
    static const QStringList hidden{QStringLiteral("heading"), QStringLiteral("speed"), QStringLiteral("waterDepth")};
    return hidden;
}

QList<ZMWayPointsViewController::ColumnLayout> &factoryLayout()
{
    static QList<ZMWayPointsViewController::ColumnLayout> layout;
    return layout;
}

} // namespace

ZMWayPointsViewController::ZMWayPointsViewController(QWidget *parent) : ZMMasterViewContentController(parent)
{
    setEmptyOverlayString(zm_localizedString("Drop track log and waypoint files here"));
}

ZMWayPointsViewController::~ZMWayPointsViewController() = default;

void ZMWayPointsViewController::setPlaceFromWayPointHandler(PlaceFromWayPointHandler handler)
{
    placeFromWayPoint() = std::move(handler);
}

// The order here is the factory order. The unit is read inside the formatter lambdas, so a
// formatter asked for after a change of unit is made with the new one.
QList<ArrayControllerModel::Column> ZMWayPointsViewController::columns()
{
    return {
        textColumn(zm_localizedString("Name"), QStringLiteral("name")),
        dateColumn(zm_localizedString("Time"), QStringLiteral("timestamp")),
        latitudeColumn(zm_localizedString("Latitude"), QStringLiteral("latitude")),
        longitudeColumn(zm_localizedString("Longitude"), QStringLiteral("longitude")),
        altitudeColumn(zm_localizedString("Altitude"), QStringLiteral("altitude")),
        formattedColumn(zm_localizedString("Heading"), QStringLiteral("heading"), [] { return zm_directionFormatter(); }),
        formattedColumn(zm_localizedString("Speed"), QStringLiteral("speed"),
                        [] { return zm_speedFormatter(unitDefault("speedUnit")); }),
        formattedColumn(zm_localizedString("Water Depth"), QStringLiteral("waterDepth"),
                        [] { return zm_altitudeFormatter(unitDefault("distanceUnit")); }),
    };
}

ZMTableView *ZMWayPointsViewController::createTableView()
{
    auto *table = new ZMWayPointTableView;
    // The handler looks the rows up again at each call. One row without a waypoint empties the
    // whole result, and an empty result makes the table start no drag, so a drag carries the full
    // selection or nothing.
    table->setRowsWayPoints([this](const QList<int> &rows) {
        // Every row must hold a waypoint of the list as it is now.
        QList<WayPoint *> wayPoints;
        for (int row : rows) {
            WayPoint *wayPoint = wayPointAtRow(row);
            if (!wayPoint)
                return QList<WayPoint *>();
            wayPoints << wayPoint;
        }
        return wayPoints;
    });
    return table;
}

ZMWayPointTableView *ZMWayPointsViewController::wayPointsTableView()
{
    return static_cast<ZMWayPointTableView *>(tableView());
}

WayPoint *ZMWayPointsViewController::wayPointAtRow(int row) const
{
    ArrayController *controller = arrayController();
    // Rows arrive from drops and from the table's selection, so both bounds are checked: with 3
    // waypoints, rows 0 to 2 are looked up and -1 or 3 gives null.
    if (!controller || row < 0 || row >= controller->count())
        return nullptr;
    return dynamic_cast<WayPoint *>(controller->objectAt(row));
}

void ZMWayPointsViewController::loadView()
{
    ZMMasterViewContentController::loadView();
    ZMTableView *table = tableView();
    QHeaderView *header = table->horizontalHeader();
    header->setSectionsMovable(true);
    table->setRemoveAction("removeWayPoints");
    table->setDragEnabled(true);
    table->setDragDropMode(QAbstractItemView::DragDrop);
    table->setDefaultDropAction(Qt::LinkAction);

    m_columnsMenu = buildColumnsMenu(QStringLiteral("wayPointsColumnsMenu"), "resetWayPointColumns",
                                     "toggleWayPointColumnAction");
    m_tableHeaderColumnsMenu = buildTableHeaderColumnsMenu(m_columnsMenu, QStringLiteral("wayPointsTableHeaderColumnsMenu"));

    // Two menus with the same sort commands: this one becomes the Sort By submenu of the context
    // menu, the other opens from the sort button.
    m_sortByMenu = buildSortMenu("sortWayPointColumnAction", this);
    m_sortByMenu->setObjectName(QStringLiteral("wayPointsSortByMenu"));
    m_sortControlMenu = buildSortMenu("sortWayPointColumnAction", this);
    m_sortControlMenu->setObjectName(QStringLiteral("wayPointsSortControlMenu"));

    m_sortControl = installSortAccessoryView(QStringLiteral("wayPointsAccessoryView"), m_sortControlMenu,
                                             zm_localizedString("Sort the waypoints"));

    m_actionMenu = new QMenu(this);
    m_actionMenu->setObjectName(QStringLiteral("wayPointsActionMenu"));
    addActionItem(m_actionMenu, zm_localizedString("New Place from Waypoint"), "createPlaceFromSelectedWayPoint");
    m_actionMenu->addSeparator();
    addActionItem(m_actionMenu, zm_localizedString("Columns"), "toggleWayPointColumnDummyAction")->setMenu(m_columnsMenu);
    addActionItem(m_actionMenu, zm_localizedString("Sort By"), "sortWayPointColumnDummyAction")->setMenu(m_sortByMenu);
    m_actionMenu->addSeparator();
    addActionItem(m_actionMenu, zm_localizedString("Remove Waypoints"), "removeWayPoints");
    // The items' states depend on the selection and on the columns shown, so they are worked out
    // anew each time the menu opens.
    connect(m_actionMenu, &QMenu::aboutToShow, this, [this] { updateMenuStates(m_actionMenu); });
    table->setMenu(m_actionMenu);

    setEmptyOverlayButtonBar(ZMTracksViewController::makeTrackImportButtonBar(this));
    setTableAutosaveName(TableAutosaveName);
    // Asked after the autosave name is set, since the stored layout is kept under that name;
    // without one the factory layout hides heading, speed and water depth.
    if (!restoredTableLayout())
        applyFactoryColumnLayout();
}

void ZMWayPointsViewController::tableModelDidChange()
{
    // A new model shows every column: the factory layout again, unless a stored one was restored.
    if (!restoredTableLayout() && isViewLoaded())
        applyFactoryColumnLayout();
}

const QList<ZMWayPointsViewController::ColumnLayout> &ZMWayPointsViewController::factoryColumnLayout()
{
    return factoryLayout();
}

void ZMWayPointsViewController::applyFactoryColumnLayout()
{
    QList<ColumnLayout> &layout = factoryLayout();
    // Recorded by the first list that gets here and reused by later ones. The speed column, for
    // example, is stored as hidden, with the width factoryColumnWidth() gives for its key.
    if (layout.isEmpty()) {
        for (const ArrayControllerModel::Column &column : columns())
            layout << ColumnLayout{column.key, initiallyHiddenColumns().contains(column.key), factoryColumnWidth(column.key)};
    }
    applyColumnLayout(layout);
}

void ZMWayPointsViewController::resetColumns()
{
    // Applied first, because this call also fills the recorded layout that the next line reads.
    applyFactoryColumnLayout();
    resetColumnLayout(factoryColumnLayout());
}

// ---- Views ------------------------------------------------------------------------------------

QToolButton *ZMWayPointsViewController::sortControl()
{
    loadViewIfNeeded();
    return m_sortControl;
}

QMenu *ZMWayPointsViewController::sortControlMenu()
{
    loadViewIfNeeded();
    return m_sortControlMenu;
}

QMenu *ZMWayPointsViewController::sortByMenu()
{
    loadViewIfNeeded();
    return m_sortByMenu;
}

QMenu *ZMWayPointsViewController::columnsMenu()
{
    loadViewIfNeeded();
    return m_columnsMenu;
}

QMenu *ZMWayPointsViewController::tableHeaderColumnsMenu()
{
    loadViewIfNeeded();
    return m_tableHeaderColumnsMenu;
}

QMenu *ZMWayPointsViewController::actionMenu()
{
    loadViewIfNeeded();
    return m_actionMenu;
}

// ---- Actions ----------------------------------------------------------------------------------

void ZMWayPointsViewController::removeWayPoints(QObject *)
{
    removeSelectedObjects(zm_localizedString("Remove Waypoints"));
}

void ZMWayPointsViewController::scrollWayPointSelectionToVisible(QObject *)
{
    scrollSelectionToVisible();
}

void ZMWayPointsViewController::createPlaceFromSelectedWayPoint(QObject *)
{
    ArrayController *controller = arrayController();
    if (!controller || !placeFromWayPoint())
        return;
    const ManagedObjectList selected = controller->selectedObjects();
    // Checked here as well as in validateUserInterfaceItem(), since the action can be called
    // without going through a menu item.
    if (selected.size() != 1)
        return;
    if (auto *wayPoint = dynamic_cast<WayPoint *>(selected.first()))
        placeFromWayPoint()(wayPoint);
}

void ZMWayPointsViewController::toggleWayPointColumnAction(QObject *sender)
{
    toggleColumnAction(sender);
}

void ZMWayPointsViewController::resetWayPointColumns(QObject *)
{
    resetColumns();
}

void ZMWayPointsViewController::autosizeWayPointColumns(QObject *)
{
    autosizeColumns();
}

void ZMWayPointsViewController::sortWayPointColumnAction(QObject *sender)
{
    sortColumnAction(sender);
}

// The item only opens a submenu. Its action name is what validateMenuItem() recognises in order to
// attach that submenu.
void ZMWayPointsViewController::toggleWayPointColumnDummyAction(QObject *) {}

void ZMWayPointsViewController::sortWayPointColumnDummyAction(QObject *) {}

bool ZMWayPointsViewController::validateUserInterfaceItem(QObject *item)
{
    const QByteArray action = item ? item->property("action").toByteArray() : QByteArray();
    ArrayController *controller = arrayController();
    const qsizetype selected = controller ? controller->selectionIndexes().size() : 0;
    if (action == "delete_" || action == "removeWayPoints")
        return selected > 0;
    if (action == "createPlaceFromSelectedWayPoint")
        return selected == 1 && bool(placeFromWayPoint());
    return true;
}

bool ZMWayPointsViewController::validateMenuItem(QObject *item)
{
    const QByteArray action = item ? item->property("action").toByteArray() : QByteArray();
    auto *menuItem = qobject_cast<QAction *>(item);
    if (action == "toggleWayPointColumnDummyAction") {
        // An item from another menu may arrive without the submenu, so it is attached while the
        // item is validated; columnsMenu() loads the view if that has not happened yet. The
        // comparison avoids setting the same menu again.
        if (menuItem && menuItem->menu() != columnsMenu())
            menuItem->setMenu(columnsMenu());
        return true;
    }
    if (action == "sortWayPointColumnDummyAction") {
        if (menuItem && menuItem->menu() != sortByMenu())
            menuItem->setMenu(sortByMenu());
        return true;
    }
    if (action == "toggleWayPointColumnAction")
        return validateColumnItem(item);
    if (action == "sortWayPointColumnAction") {
        validateSortItem(item);
        return true;
    }
    return validateUserInterfaceItem(item);
}

// ---- Header and drops ---------------------------------------------------------------------------

QString ZMWayPointsViewController::headerText(qint64 count) const
{
    return zm_localizedCountString(count, "%1 waypoint", "%1 waypoints");
}

QString ZMWayPointsViewController::selectedHeaderText(qint64 count) const
{
    return zm_localizedCountString(count, "%1 waypoint selected", "%1 waypoints selected");
}

bool ZMWayPointsViewController::validateFileDrop(const QStringList &paths)
{
    return ZMTracksViewController::validateTrackLogFileDrop(this, paths);
}

bool ZMWayPointsViewController::acceptFileDrop(const QStringList &paths)
{
    if (ZMProjectWindow *window = mainWindowController())
        window->loadTrackLogsFromPaths(paths);
    return true;
}

bool ZMWayPointsViewController::validateDrop(const QMimeData *data, QObject *source)
{
    // Stored before any return: acceptDrop() is given only the data and takes the source from
    // here. The QPointer turns null if that object is destroyed in between.
    m_dropSource = source;
    if (ZMMasterViewContentController::validateDrop(data, source))
        return true;
    if (!masterViewController() || ZMProjectWindow::attachedSheet(window()))
        return false;
    ZMTableView *table = tableView();
    // Rows dragged from this same list are turned away; a drag can name either the table or its
    // viewport as its source.
    if (source && (source == table || source == table->viewport()))
        return false;
    return validateImagesDrop(data, source, dropRow());
}

bool ZMWayPointsViewController::acceptDrop(const QMimeData *data)
{
    // Files come first; photos are tried when there are no file paths or the base class declines
    // them.
    if (!filePathsFromMimeData(data).isEmpty() && ZMMasterViewContentController::acceptDrop(data))
        return true;
    return acceptImagesDrop(data, m_dropSource, dropRow());
}

bool ZMWayPointsViewController::validateImagesDrop(const QMimeData *data, QObject *source, int row)
{
    if (!data || row < 0 || !data->hasFormat(Image::PasteboardType))
        return false;
    ZMImagesDraggingSource *images = ZMImagesDraggingSource::from(source);
    WayPoint *wayPoint = wayPointAtRow(row);
    if (!images || !wayPoint)
        return false;
    // The check for an empty list matters because std::all_of is true for one, which would accept
    // a drop with nothing in it.
    const QList<Image *> dragged = images->draggedImages();
    // A photo of another project would be linked to this project's waypoint across two stores.
    return !dragged.isEmpty() && std::all_of(dragged.cbegin(), dragged.cend(), [wayPoint](Image *image) {
        return image && image->managedObjectContext() == wayPoint->managedObjectContext();
    });
}

bool ZMWayPointsViewController::acceptImagesDrop(const QMimeData *data, QObject *source, int row)
{
    // Validated again with the same arguments, so that the waypoint, the source and its photos are
    // known to exist below, and a refused drop changes nothing.
    if (!validateImagesDrop(data, source, row))
        return false;
    WayPoint *wayPoint = wayPointAtRow(row);
    const QList<Image *> images = ZMImagesDraggingSource::from(source)->draggedImages();
    ManagedObjectContext *context = wayPoint->managedObjectContext();
    UndoManager *undo = context ? context->undoManager() : nullptr;
    // The group is opened before the first change and closed after the last, so five photos
    // dropped together are undone in one step, named Set Waypoint. Without an undo manager the
    // photos are still linked.
    if (undo)
        undo->beginUndoGrouping();
    for (Image *image : images)
        image->setWayPoint(wayPoint);
    if (undo) {
        undo->setActionName(zm_localizedString("Set Waypoint"));
        undo->endUndoGrouping();
    }
    return true;
}
