/*
 * Sets up the track-log list and decides which of its actions and file drops are allowed. Menu
 * items and buttons carry their action as a name that travels up the responder chain to the
 * invokable methods here, and the validate methods look at the same name to enable or mark an
 * item. Menus and the sort button come into being in loadView(), so the accessors load the view
 * first. Sorting, removal and scrolling are passed on to the base class, and dropped paths to the
 * project window.
 */
#include "tracks/ZMTracksViewController.h"

#include "imaging/ZMImageFiles.h"
#include "model/TrackLog.h"
#include "ui/ZMImportSheetFactory.h"
#include "ui/ZMProjectWindow.h"
#include "ui/ZMResponder.h"
#include "util/Formatter.h"
#include "util/ZMFormatterFactory.h"
#include "util/ZMSecondsFormatter.h"

#include <QAction>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>

ZMTracksViewController::ZMTracksViewController(QWidget *parent) : ZMMasterViewContentController(parent)
{
    setEmptyOverlayString(zm_localizedString("Drop track log and waypoint files here"));
}

ZMTracksViewController::~ZMTracksViewController() = default;

QList<ArrayControllerModel::Column> ZMTracksViewController::columns()
{
    ArrayControllerModel::Column duration;
    duration.title = zm_localizedString("Duration");
    // The duration is worked out from the two dates whenever the cell is drawn, so it follows
    // changes to either. A begin and end 90,500 ms apart reach the formatter as 90.5 seconds; if
    // one date is missing the cell stays blank. Roles other than text and alignment get an empty
    // value, which leaves them to the view's defaults.
    duration.data = [](ManagedObject *object, int role) -> QVariant {
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
        if (role != Qt::DisplayRole)
            return {};
        const QDateTime begin = object->value(QStringLiteral("beginDate")).toDateTime();
        const QDateTime end = object->value(QStringLiteral("endDate")).toDateTime();
        if (!begin.isValid() || !end.isValid())
            return {};
        return zm_secondsFormatter()->stringForObjectValue(double(begin.msecsTo(end)) / 1000.0);
    };
    return {
        textColumn(zm_localizedString("Name"), QStringLiteral("name")),
        dateColumn(zm_localizedString("Begin"), QStringLiteral("beginDate")),
        dateColumn(zm_localizedString("End"), QStringLiteral("endDate")),
        duration,
    };
}

// Static, so that another pane can show the same bar. The bar is made without a parent, and the
// caller has to place it.
QWidget *ZMTracksViewController::makeTrackImportButtonBar(QWidget *pane)
{
    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("emptyOverlayButtonBar"));
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *load = new QPushButton(zm_localizedString("Load Track Logs\u2026"), bar);
    load->setObjectName(QStringLiteral("loadTrackLogsButton"));
    layout->addWidget(load);
    // The pane is the context of the connection, so the connection ends with it. It is also where
    // the search for a handler starts, whichever widget holds the button.
    QObject::connect(load, &QPushButton::clicked, pane, [pane, load] { ZMResponder::sendAction("trackImportAction", pane, load); });
    return bar;
}

void ZMTracksViewController::loadView()
{
    // The base class has to go first, as the table used below belongs to its view.
    ZMMasterViewContentController::loadView();
    ZMTableView *table = tableView();
    table->horizontalHeader()->setSectionsMovable(true);
    table->setRemoveAction("removeTracks");

    // The same sort menu is built twice: this one hangs under the Sort By item of the context
    // menu, the other one opens from the sort button.
    m_sortByMenu = buildSortMenu("sortTrackLogColumnAction", this);
    m_sortByMenu->setObjectName(QStringLiteral("tracksSortByMenu"));
    m_sortControlMenu = buildSortMenu("sortTrackLogColumnAction", this);
    m_sortControlMenu->setObjectName(QStringLiteral("tracksSortControlMenu"));

    m_sortControl = installSortAccessoryView(QStringLiteral("tracksAccessoryView"), m_sortControlMenu,
                                             zm_localizedString("Sort the track logs"));

    m_actionMenu = new QMenu(this);
    m_actionMenu->setObjectName(QStringLiteral("tracksActionMenu"));
    addActionItem(m_actionMenu, zm_localizedString("Sort By"), "sortTrackLogColumnDummyAction")->setMenu(m_sortByMenu);
    m_actionMenu->addSeparator();
    addActionItem(m_actionMenu, zm_localizedString("Remove Track Logs"), "removeTracks");
    // The selection may have changed since the menu was last open, so its items are validated each
    // time just before it shows.
    connect(m_actionMenu, &QMenu::aboutToShow, this, [this] { updateMenuStates(m_actionMenu); });
    table->setMenu(m_actionMenu);

    setEmptyOverlayButtonBar(makeTrackImportButtonBar(this));
    setTableAutosaveName(TableAutosaveName);
}

// Like the menu accessors below, this may be called before the pane was ever shown; the pointer is
// null until loadView() has run.
QToolButton *ZMTracksViewController::sortControl()
{
    loadViewIfNeeded();
    return m_sortControl;
}

QMenu *ZMTracksViewController::sortControlMenu()
{
    loadViewIfNeeded();
    return m_sortControlMenu;
}

QMenu *ZMTracksViewController::sortByMenu()
{
    loadViewIfNeeded();
    return m_sortByMenu;
}

QMenu *ZMTracksViewController::actionMenu()
{
    loadViewIfNeeded();
    return m_actionMenu;
}

void ZMTracksViewController::removeTracks(QObject *)
{
    removeSelectedObjects(zm_localizedString("Remove Track Logs"));
}

void ZMTracksTableView::delete_(QObject *)
{
    // The table does not remove rows itself. The action starts at the table and climbs to the
    // pane, whose removeTracks() knows the selection.
    ZMResponder::sendAction("removeTracks", this, this);
}

bool ZMTracksTableView::validateUserInterfaceItem(QObject *item)
{
    // Asks the object that would really receive removeTracks, so Delete and the removal cannot
    // disagree. Without such an object Delete is disabled.
    QObject *pane = ZMResponder::targetForAction("removeTracks", this, item);
    return pane && ZMResponder::validateItem(pane, item, {"validateUserInterfaceItem"});
}

ZMTableView *ZMTracksViewController::createTableView()
{
    // The subclass is needed for Edit > Delete to reach this pane while the table has the focus.
    return new ZMTracksTableView;
}

void ZMTracksViewController::scrollTrackSelectionToVisible(QObject *)
{
    scrollSelectionToVisible();
}

void ZMTracksViewController::sortTrackLogColumnAction(QObject *sender)
{
    sortColumnAction(sender);
}

// Does nothing when sent; validateMenuItem() recognises the Sort By item by this name and gives it
// the submenu.
void ZMTracksViewController::sortTrackLogColumnDummyAction(QObject *) {}

bool ZMTracksViewController::validateUserInterfaceItem(QObject *item)
{
    const QByteArray action = item ? item->property("action").toByteArray() : QByteArray();
    // Both names are tested because the Edit menu's item arrives here with "delete_" through the
    // table, while the context menu uses "removeTracks".
    if (action == "delete_" || action == "removeTracks") {
        ArrayController *controller = arrayController();
        return controller && !controller->selectionIndexes().isEmpty();
    }
    return true;
}

bool ZMTracksViewController::validateMenuItem(QObject *item)
{
    const QByteArray action = item ? item->property("action").toByteArray() : QByteArray();
    if (action == "sortTrackLogColumnDummyAction") {
        // The menu is set only if it differs, so repeated validation leaves an item alone that
        // already has it.
        if (auto *menuItem = qobject_cast<QAction *>(item); menuItem && menuItem->menu() != sortByMenu())
            menuItem->setMenu(sortByMenu());
        return true;
    }
    if (action == "sortTrackLogColumnAction") {
        // Sort items stay enabled even with an empty list; the call only brings their mark up to
        // date.
        validateSortItem(item);
        return true;
    }
    return validateUserInterfaceItem(item);
}

QString ZMTracksViewController::headerText(qint64 count) const
{
    return zm_localizedCountString(count, "%1 track log", "%1 track logs");
}

QString ZMTracksViewController::selectedHeaderText(qint64 count) const
{
    return zm_localizedCountString(count, "%1 track log selected", "%1 track logs selected");
}

// An empty list of paths is refused, as neither test below finds anything.
bool ZMTracksViewController::validateTrackLogFileDrop(ZMMasterViewContentController *pane, const QStringList &paths)
{
    if (!pane || !pane->masterViewController() || !ZMImportSheetFactory::hasTrackImportSheetMaker())
        return false;
    // One folder or readable log is enough: a log dropped together with a photo is accepted here
    // and the tab does not change.
    if (std::any_of(paths.begin(), paths.end(), [](const QString &path) {
            return QFileInfo(path).isDir() || TrackLog::isReadableFile(path);
        }))
        return true;
    // Reached only when no path is a folder or a log. Saying yes to a photo has a side effect: the
    // window changes to its first list, the photo tab.
    if (std::any_of(paths.begin(), paths.end(), [](const QString &path) { return vk_isReadableFile(path); })) {
        if (ZMProjectWindow *window = pane->mainWindowController())
            window->showList(0);
        return true;
    }
    return false;
}

bool ZMTracksViewController::validateFileDrop(const QStringList &paths)
{
    return validateTrackLogFileDrop(this, paths);
}

bool ZMTracksViewController::acceptFileDrop(const QStringList &paths)
{
    // The paths go on unfiltered, photos included.
    if (ZMProjectWindow *window = mainWindowController())
        window->loadTrackLogsFromPaths(paths);
    return true;
}
