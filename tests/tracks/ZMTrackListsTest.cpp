// The track log and waypoint lists on a stand-in project window: sort menus, removing, scrolling the
// selection into view, column layouts and units, dragged waypoints, photos dropped on a waypoint
// and a new place from a waypoint.
#include "tests/support/ZMSheetTestSupport.h"

#include "model/Image.h"
#include "model/TrackLog.h"
#include "model/WayPoint.h"
#include "model/ZMDocument.h"
#include "model/ZMImagesDraggingSource.h"
#include "model/ZMWayPointsDraggingSource.h"
#include "platform/UserDefaults.h"
#include "platform/store/ArrayController.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/UndoManager.h"
#include "tests/model/ModelFixture.h"
#include "tests/tracks/TrackListsTestObjects.h"
#include "tracks/ZMTracksViewController.h"
#include "tracks/ZMWayPointTableView.h"
#include "tracks/ZMWayPointsViewController.h"
#include "ui/ZMMainWindowViewController.h"
#include "ui/ZMResponder.h"

#include "FakeProjectWindow.h"
#include "ShownColumns.h"
#include "TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace zmsheettest;

namespace {

// A photo view that drags the photos it is given.
class FakePhotoSource : public QObject, public ZMImagesDraggingSource
{
public:
    // Tests fill this list directly before a drag. The pointers are borrowed, and an empty list
    // stands for a drag that carries no photos.
    QList<Image *> images;
    QList<Image *> draggedImages() const override { return images; }
};

// A project's two lists in a window of their own, linked to a stand-in project window that hands
// them the lists' array controllers; a plain pane stands in for the master pane around them.
struct ListsProject
{
    // The member initializers have already run when this body starts, so `panes`, both panes and
    // the controllers exist by now. The body then goes from the data outward: the document gets
    // its type, the array controllers get its context, the project window gets the controllers,
    // and only then are the panes linked to it.
    ListsProject()
    {
        Error error;
        // A failure here is recorded but doesn't end the test, because gtest's fatal assertions
        // return from the function and can't be used in a constructor.
        EXPECT_TRUE(document.initWithType(ZMDocument::TypeIdentifier, &error)) << error.description().toStdString();
        for (ArrayController *list : {&images, &trackLogs, &wayPointList})
            list->setManagedObjectContext(document.managedObjectContext());
        projectWindow.setArrayControllers(&images, &trackLogs, &wayPointList);
        document.setMainWindowController(&projectWindow);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(panes);
        master.setMainWindowController(&projectWindow);
        // The element type is spelled out because the two panes are pointers to different classes,
        // from which a plain braced list could not deduce a common type.
        for (ZMMasterViewContentController *pane : std::initializer_list<ZMMasterViewContentController *>{tracksPane, wayPointsPane}) {
            pane->setMasterViewController(&master);
            pane->loadViewIfNeeded();
            // The stacked widget takes over the pane as its child, so the pane is deleted together
            // with `window` and must not be deleted by hand.
            panes->addWidget(pane);
            pane->setMainWindowController(&projectWindow);
        }
        window.resize(900, 600);
    }
    // The document is declared before the project window and so outlives it. Its pointer is
    // cleared here, while both still exist, so that it doesn't dangle once `projectWindow` is
    // gone.
    ~ListsProject() { document.setMainWindowController(nullptr); }
    ManagedObjectContext *context() const { return document.managedObjectContext(); }
    TrackLog *track(const QString &name, int hour) { return zmtrackliststest::track(context(), name, hour); }
    WayPoint *wayPoint(const QString &name, double latitude, double longitude)
    {
        return zmtrackliststest::wayPoint(context(), name, latitude, longitude);
    }
    Image *photo(const QString &name)
    {
        auto *image = context()->insert<Image>();
        image->setValue(QStringLiteral("name"), name);
        // A photo starts out as automatic so that the drop test can see the flag being turned off.
        image->setValue(QStringLiteral("automatic"), true);
        return image;
    }
    ZMTracksViewController *tracks() const { return tracksPane; }
    ZMWayPointsViewController *wayPoints() const { return wayPointsPane; }
    // Shows the window with `pane` in front.
    void showPane(QWidget *pane)
    {
        // The pane is chosen before the window is shown, so the geometry that is measured
        // afterwards belongs to this pane and not to the other one in the stack.
        panes->setCurrentWidget(pane);
        window.show();
        settle(20);
    }

    // The order of these members matters: they are built from top to bottom and destroyed in
    // reverse. The document has to come first because the array controllers work on its context,
    // and `window` has to precede both `projectWindow` and `panes`, which take its address.
    ZMDocument document;
    ArrayController images{Image::entityName()};
    ArrayController trackLogs{TrackLog::entityName()};
    ArrayController wayPointList{WayPoint::entityName()};
    ZMMainWindowViewController master;
    QWidget window;
    FakeProjectWindow projectWindow{&document, &window};
    QStackedWidget *panes = new QStackedWidget(&window);
    // Neither pane has an owner until the constructor adds it to the stacked widget.
    ZMTracksViewController *tracksPane = new ZMTracksViewController;
    ZMWayPointsViewController *wayPointsPane = new ZMWayPointsViewController;
};

// A separator becomes "-", so one comparison covers the wording, the order and the grouping of a
// menu. Submenus are not entered; just the title of the item that opens one is listed.
QStringList titles(QMenu *menu)
{
    QStringList list;
    for (QAction *item : menu->actions())
        list << (item->isSeparator() ? QStringLiteral("-") : item->text());
    return list;
}

// Gives the first match, or null if there is none. Most callers use the result without checking
// it, so the title has to be one that the menu really carries.
QAction *itemTitled(QMenu *menu, const QString &title)
{
    for (QAction *item : menu->actions())
        if (item->text() == title)
            return item;
    return nullptr;
}

// Finds an item by the action name stored in its "action" property, so the lookup doesn't depend
// on the title. An item without that property yields an empty name and is passed over.
QAction *itemWithAction(QMenu *menu, const QByteArray &action)
{
    for (QAction *item : menu->actions())
        if (item->property("action").toByteArray() == action)
            return item;
    return nullptr;
}

// Looks the column up by its key in the model, not by its place in the header, so it also reads
// columns that are hidden or have been moved. The marker text for an unknown key keeps a missing
// column apart from an empty cell.
QString cell(ZMMasterViewContentController *pane, int row, const QString &key)
{
    const QList<ArrayControllerModel::Column> &columns = pane->tableModel()->columns();
    for (int column = 0; column < columns.size(); ++column)
        if (columns.at(column).key == key)
            return pane->tableModel()->data(pane->tableModel()->index(row, column)).toString();
    return QStringLiteral("<no column>");
}

QStringList visibleColumnKeys(ZMMasterViewContentController *pane)
{
    QHeaderView *header = pane->tableView()->horizontalHeader();
    QStringList keys;
    // Walks the header from left to right as shown and turns each visual place into the model's
    // column number. After endDate is dragged to the front, visual 0 is logical 2, and the keys
    // come out as endDate, name, beginDate.
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        if (!header->isSectionHidden(logical))
            keys << pane->tableModel()->columns().at(logical).key;
    }
    return keys;
}

class TrackListsTest : public zmtrackliststest::TrackListsFixture
{
};

} // namespace

TEST_F(TrackListsTest, SortMenusChooseFlipAndKeepEarlierKeys)
{
    // Names and hours run in opposite directions here: by name the order is a, b, c, by hour it is
    // c, b, a. The first row therefore tells which key and direction are in force.
    ListsProject project;
    project.track(QStringLiteral("b"), 8);
    project.track(QStringLiteral("a"), 10);
    project.track(QStringLiteral("c"), 6);
    project.context()->processPendingChanges();
    ZMTracksViewController *pane = project.tracks();
    ArrayController *list = &project.trackLogs;

    // The sort button below the list and the context menu's Sort By carry the same items.
    ASSERT_TRUE(pane->sortControl());
    EXPECT_EQ(pane->accessoryView(), pane->sortControl()->parentWidget());
    EXPECT_EQ(pane->sortControl()->menu(), pane->sortControlMenu());
    EXPECT_EQ(titles(pane->sortControlMenu()), (QStringList{"Name", "Begin", "End"}));
    EXPECT_EQ(titles(pane->sortByMenu()), titles(pane->sortControlMenu()));
    EXPECT_EQ(titles(pane->actionMenu()), (QStringList{"Sort By", "-", "Remove Track Logs"}));
    QAction *sortBy = itemWithAction(pane->actionMenu(), "sortTrackLogColumnDummyAction");
    // The submenu is taken off first, so the next two checks show that validating the item is what
    // attaches it.
    sortBy->setMenu(nullptr);
    EXPECT_TRUE(pane->validateMenuItem(sortBy));
    EXPECT_EQ(sortBy->menu(), pane->sortByMenu());

    // Starting from a different key shows that a choice goes to the front and leaves the earlier
    // key behind it as the tie-breaker.
    list->setSortDescriptors({{QStringLiteral("beginDate"), true}});
    itemTitled(pane->sortControlMenu(), QStringLiteral("Name"))->trigger();
    EXPECT_EQ(list->sortDescriptors(), (SortDescriptors{{"name", true}, {"beginDate", true}}));
    EXPECT_EQ(cell(pane, 0, QStringLiteral("name")), QStringLiteral("a"));
    // The same column again turns its direction round.
    itemTitled(pane->sortByMenu(), QStringLiteral("Name"))->trigger();
    EXPECT_EQ(list->sortDescriptors(), (SortDescriptors{{"name", false}, {"beginDate", true}}));
    EXPECT_EQ(cell(pane, 0, QStringLiteral("name")), QStringLiteral("c"));

    // The check mark follows the first key.
    QMenu *menu = pane->sortControlMenu();
    // The check marks are set by validation, so each item is validated before its state is read.
    for (QAction *item : menu->actions())
        pane->validateMenuItem(item);
    EXPECT_TRUE(itemTitled(menu, QStringLiteral("Name"))->isChecked());
    EXPECT_FALSE(itemTitled(menu, QStringLiteral("Begin"))->isChecked());

    // At most five descriptors: the chosen one and the first four others.
    struct Case
    {
        SortDescriptor chosen;
        SortDescriptors current, expected;
    };
    const SortDescriptors five{{"a", true}, {"b", true}, {"c", false}, {"d", true}, {"e", true}};
    // Traced with the list a, b, c, d, e: a new x goes in front of a, b, c, d, and e drops out.
    // Choosing c gives c, a, b, d, so e doesn't move up to fill the gap and four descriptors
    // remain. Choosing a, which already leads in the same direction, turns it to descending. An
    // empty list yields just the chosen key.
    const QList<Case> cases{
        {{"x", true}, five, {{"x", true}, {"a", true}, {"b", true}, {"c", false}, {"d", true}}},
        {{"c", true}, five, {{"c", true}, {"a", true}, {"b", true}, {"d", true}}},
        {{"a", true}, five, {{"a", false}, {"b", true}, {"c", false}, {"d", true}}},
        {{"a", true}, {}, {{"a", true}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ZMMasterViewContentController::sortDescriptorsForChoice(c.chosen, c.current), c.expected);
}

TEST_F(TrackListsTest, RemoveNeedsASelectionAndIsOneUndoStep)
{
    ListsProject project;
    TrackLog *a = project.track(QStringLiteral("a"), 6);
    TrackLog *b = project.track(QStringLiteral("b"), 7);
    project.track(QStringLiteral("c"), 8);
    project.context()->processPendingChanges();
    // Inserting the tracks may be undone too, so the stack is emptied to leave the removal as the
    // one thing that `undo` can take back.
    project.context()->undoManager()->removeAllActions();
    ZMTracksViewController *pane = project.tracks();
    ArrayController *list = &project.trackLogs;
    QAction remove;
    // Validation is driven by this property, so a bare action without a menu or a title is enough
    // to ask about a command.
    remove.setProperty("action", QByteArrayLiteral("removeTracks"));
    QAction deleteItem;
    deleteItem.setProperty("action", QByteArrayLiteral("delete_"));

    list->setSelectedObjects({});
    EXPECT_FALSE(pane->validateUserInterfaceItem(&remove));
    EXPECT_FALSE(pane->validateMenuItem(&deleteItem));
    // Edit > Delete reaches the table only while it has the focus, and asks the pane.
    EXPECT_EQ(ZMResponder::targetForAction("delete_", pane->tableView(), &deleteItem), pane->tableView());
    // The pane itself doesn't answer to `delete_`; the table does, and with nothing selected the
    // table turns the item down.
    EXPECT_FALSE(ZMResponder::respondsToAction(pane, "delete_"));
    EXPECT_FALSE(ZMResponder::validateItem(pane->tableView(), &deleteItem, {"validateUserInterfaceItem"}));
    // Calling the command directly, past the disabled menu item, must still leave all three tracks
    // in place.
    pane->removeTracks(nullptr);
    EXPECT_EQ(list->count(), 3);

    list->setSelectedObjects({a, b});
    EXPECT_TRUE(pane->validateUserInterfaceItem(&remove));
    EXPECT_TRUE(pane->validateMenuItem(&deleteItem));
    // The delete key on the table removes through the pane.
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    // The event goes straight to the table and is handled before the call returns, so the table
    // needs no focus and the event can live on the stack.
    QApplication::sendEvent(pane->tableView(), &key);
    project.context()->processPendingChanges();
    EXPECT_EQ(list->count(), 1);
    EXPECT_EQ(project.context()->undoManager()->undoActionName(), QStringLiteral("Remove Track Logs"));
    // Two tracks went in one removal, so the count runs 3, 1 and after a single undo 3 again.
    project.context()->undoManager()->undo();
    project.context()->processPendingChanges();
    EXPECT_EQ(list->count(), 3);

    // Edit > Delete on the table removes the same way.
    list->setSelectedObjects({a});
    EXPECT_TRUE(ZMResponder::validateItem(pane->tableView(), &deleteItem, {"validateUserInterfaceItem"}));
    // The search for a target starts at the table, as it would if the table had the focus. One
    // selected track goes, which takes the count from 3 to 2.
    EXPECT_TRUE(ZMResponder::sendAction("delete_", pane->tableView(), &deleteItem));
    project.context()->processPendingChanges();
    EXPECT_EQ(list->count(), 2);
}

TEST_F(TrackListsTest, ScrollingTheSelectionIntoView)
{
    ListsProject project;
    QList<TrackLog *> logs;
    // Eighty rows are meant to be more than the window can show at once. The number is padded to
    // two digits so that sorting by name keeps the order of creation: "log 07" comes before "log
    // 10", and `logs.at(75)` sits in row 75. The remainder keeps the hour between 0 and 23.
    for (int i = 0; i < 80; ++i)
        logs << project.track(QStringLiteral("log %1").arg(i, 2, 10, QLatin1Char('0')), i % 24);
    project.context()->processPendingChanges();
    project.trackLogs.setSortDescriptors({{QStringLiteral("name"), true}});
    project.showPane(project.tracks());
    ZMTracksViewController *pane = project.tracks();
    QScrollBar *bar = pane->tableView()->verticalScrollBar();
    bar->setValue(0);

    // No selection: nothing moves.
    project.trackLogs.setSelectedObjects({});
    pane->tableView()->scrollToTop();
    ZMResponder::sendAction("scrollTrackSelectionToVisible", pane->tableView(), nullptr);
    EXPECT_EQ(bar->value(), 0);

    project.trackLogs.setSelectedObjects({logs.at(75)});
    // Goes back to the top after the selection is made, so any movement seen below comes from the
    // command and not from selecting the row.
    pane->tableView()->scrollToTop();
    ZMResponder::sendAction("scrollTrackSelectionToVisible", pane->tableView(), nullptr);
    // This rectangle is in viewport coordinates, so it can be compared with the viewport's own
    // rectangle. Touching it is enough; the row needn't be fully visible.
    const QRect row = pane->tableView()->visualRect(pane->tableModel()->index(75, 0));
    EXPECT_TRUE(pane->tableView()->viewport()->rect().intersects(row));
    EXPECT_GT(bar->value(), 0);
}

TEST_F(TrackListsTest, ColumnLayoutsAreKeptUnderTheirNames)
{
    {
        // The inner scope destroys this project before the next one is built, so the second can
        // know the layout only from the user defaults.
        ListsProject project;
        ZMTracksViewController *tracks = project.tracks();
        tracks->loadViewIfNeeded();
        EXPECT_EQ(tracks->tableAutosaveName(), QStringLiteral("TracksTableView7"));
        // Moves the third column, endDate, to the front; name and beginDate each shift one place
        // to the right.
        tracks->tableView()->horizontalHeader()->moveSection(2, 0);
        ZMWayPointsViewController *points = project.wayPoints();
        // Speed is hidden in the factory layout, so seeing it in the second project proves that
        // visibility is kept as well as order.
        points->setColumnHidden(QStringLiteral("speed"), false);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(UserDefaults::standard()->value(ZMTracksViewController::TableAutosaveName).metaType(), QMetaType::fromType<QByteArray>());
    {
        // A second window restores both.
        ListsProject project;
        // The empty key at the end belongs to a track column that has no key of its own. It stays
        // visible and last.
        EXPECT_EQ(visibleColumnKeys(project.tracks()), (QStringList{"endDate", "name", "beginDate", ""}));
        EXPECT_EQ(visibleColumnKeys(project.wayPoints()),
                  (QStringList{"name", "timestamp", "latitude", "longitude", "altitude", "speed"}));
    }
    // A damaged value gives the factory layout.
    UserDefaults::standard()->setValue(ZMTracksViewController::TableAutosaveName, QByteArray("not a layout"));
    // The two panes get different kinds of damage: bytes that hold no layout for the tracks, and a
    // value of the wrong type for the waypoints. Both are stored before the project below is
    // built, because its constructor loads the panes.
    UserDefaults::standard()->setValue(ZMWayPointsViewController::TableAutosaveName, QStringLiteral("text"));
    ListsProject project;
    EXPECT_EQ(visibleColumnKeys(project.tracks()), (QStringList{"name", "beginDate", "endDate", ""}));
    EXPECT_EQ(visibleColumnKeys(project.wayPoints()), (QStringList{"name", "timestamp", "latitude", "longitude", "altitude"}));
}

TEST_F(TrackListsTest, WayPointColumnChooserAndReset)
{
    ListsProject project;
    ZMWayPointsViewController *pane = project.wayPoints();
    const QStringList expected{"Reset Columns", "-", "Name", "Time", "Latitude", "Longitude", "Altitude", "Heading", "Speed", "Water Depth"};
    EXPECT_EQ(titles(pane->columnsMenu()), expected);
    EXPECT_EQ(titles(pane->tableHeaderColumnsMenu()), expected);
    EXPECT_EQ(pane->tableView()->horizontalHeader()->contextMenuPolicy(), Qt::CustomContextMenu);
    EXPECT_EQ(titles(pane->actionMenu()),
              (QStringList{"New Place from Waypoint", "-", "Columns", "Sort By", "-", "Remove Waypoints"}));
    EXPECT_EQ(titles(pane->sortByMenu()), (QStringList{"Name", "Time", "Latitude", "Longitude", "Altitude", "Heading", "Speed", "Water Depth"}));

    // "name" can't be hidden; the others show a check mark while shown.
    QMenu *menu = pane->tableHeaderColumnsMenu();
    // Does by hand what happens when a menu opens: the result of validation becomes the enabled
    // state, and the check mark is set along the way.
    for (QAction *item : menu->actions())
        if (!item->isSeparator())
            item->setEnabled(pane->validateMenuItem(item));
    EXPECT_FALSE(itemTitled(menu, QStringLiteral("Name"))->isEnabled());
    EXPECT_TRUE(itemTitled(menu, QStringLiteral("Name"))->isChecked());
    EXPECT_TRUE(itemTitled(menu, QStringLiteral("Altitude"))->isChecked());
    EXPECT_FALSE(itemTitled(menu, QStringLiteral("Heading"))->isChecked());
    EXPECT_TRUE(itemTitled(menu, QStringLiteral("Heading"))->isEnabled());

    // The header's copy toggles the column.
    itemTitled(menu, QStringLiteral("Heading"))->trigger();
    EXPECT_FALSE(pane->isColumnHidden(QStringLiteral("heading")));
    expectShownColumnsInView(pane->tableView(), QStringLiteral("heading switched on"));
    itemTitled(menu, QStringLiteral("Latitude"))->trigger();
    EXPECT_TRUE(pane->isColumnHidden(QStringLiteral("latitude")));
    // The rule holds for direct calls too, not just for the menu: the request to hide "name" is
    // ignored.
    pane->setColumnHidden(QStringLiteral("name"), true);
    EXPECT_FALSE(pane->isColumnHidden(QStringLiteral("name")));
    // Hidden columns keep their visual place, so altitude is still at 4 although latitude, at 2,
    // has just been hidden.
    pane->tableView()->horizontalHeader()->moveSection(4, 0);
    EXPECT_EQ(visibleColumnKeys(pane).first(), QStringLiteral("altitude"));

    itemTitled(pane->columnsMenu(), QStringLiteral("Reset Columns"))->trigger();
    EXPECT_EQ(visibleColumnKeys(pane), (QStringList{"name", "timestamp", "latitude", "longitude", "altitude"}));
    expectShownColumnsInView(pane->tableView(), QStringLiteral("reset"));
    // A hidden section reports a size of 0 in Qt, so this comparison also needs latitude to be
    // showing again. Latitude is entry 2 of the factory layout, after name and timestamp.
    const int width = pane->tableView()->horizontalHeader()->sectionSize(pane->columnForIdentifier(QStringLiteral("latitude")));
    EXPECT_EQ(width, ZMWayPointsViewController::factoryColumnLayout().at(2).width);
}

TEST_F(TrackListsTest, WayPointColumnsFollowTheUnits)
{
    ListsProject project;
    WayPoint *point = project.wayPoint(QStringLiteral("Hut"), 46.5, 7.25);
    point->setValue(QStringLiteral("altitude"), 1000.0);
    point->setValue(QStringLiteral("heading"), 90.0);
    point->setValue(QStringLiteral("speed"), 10.0);
    point->setValue(QStringLiteral("waterDepth"), 12.0);
    project.context()->processPendingChanges();
    ZMWayPointsViewController *pane = project.wayPoints();
    pane->loadViewIfNeeded();

    const QString heading = cell(pane, 0, QStringLiteral("heading"));
    EXPECT_FALSE(heading.isEmpty());
    // The heading must be formatted in some way and not shown as the bare number.
    EXPECT_NE(heading, QStringLiteral("90"));
    struct Case
    {
        const char *unitKey;
        const char *columnKey;
    };
    for (const Case c : {Case{"speedUnit", "speed"}, Case{"distanceUnit", "altitude"}, Case{"distanceUnit", "waterDepth"},
                         Case{"coordinateUnit", "latitude"}}) {
        // Each round starts with the unit at 0 and then switches it to 1, so the text taken before
        // the switch has a known setting behind it.
        DefaultsScope unit{{{c.unitKey, 0}}};
        const QString before = cell(pane, 0, QString::fromLatin1(c.columnKey));
        EXPECT_FALSE(before.isEmpty()) << c.columnKey;
        UserDefaults::standard()->setValue(QString::fromLatin1(c.unitKey), 1);
        // The cell is read again right after the setting changes, with no reload in between. The
        // point is the same, so a different text can come only from the unit.
        EXPECT_NE(cell(pane, 0, QString::fromLatin1(c.columnKey)), before) << c.columnKey;
    }
    // Heading has no unit setting among those switched above, so its text must be the same as at
    // the start.
    EXPECT_EQ(cell(pane, 0, QStringLiteral("heading")), heading);
}

TEST_F(TrackListsTest, DraggedWayPointLabels)
{
    const QString fifty(50, QLatin1Char('x'));
    struct Case
    {
        QString name, label;
    };
    // The limit for showing a name whole is 55 characters, not 50. With 50 + 5 it stays as it is;
    // with 50 + 6 it is cut to the first 50 and an ellipsis, 51 in all.
    const QList<Case> cases{
        {QString(), QStringLiteral("Unnamed Waypoint")},
        {QStringLiteral("Summit"), QStringLiteral("Summit")},
        {fifty + QStringLiteral("12345"), fifty + QStringLiteral("12345")},
        {fifty + QStringLiteral("123456"), fifty + QChar(0x2026)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ZMWayPointTableView::dragLabelText(c.name), c.label) << c.name.toStdString();

    ListsProject project;
    WayPoint *point = project.wayPoint(QString(), 1, 2);
    // The waypoint has an empty name, so this also covers drawing a label that falls back to the
    // placeholder text.
    const QPixmap pixmap = ZMWayPointTableView::dragPixmap({point});
    EXPECT_GE(pixmap.width(), 5);
    EXPECT_GE(pixmap.height(), 5);
    // No drag is under way, so the table has nothing to report, yet it must still be recognised as
    // a source of waypoints.
    EXPECT_TRUE(project.wayPoints()->wayPointsTableView()->draggedWayPoints().isEmpty());
    EXPECT_TRUE(ZMWayPointsDraggingSource::from(project.wayPoints()->wayPointsTableView()));
}

TEST_F(TrackListsTest, PhotosDroppedOnAWayPointTakeItsValues)
{
    ListsProject project;
    WayPoint *point = project.wayPoint(QStringLiteral("Reef"), -16.5, 145.75);
    // Every value differs from the others, and some are negative or fractional, so a mixed-up
    // field, a lost sign or rounding would show in the checks after the drop.
    point->setValue(QStringLiteral("altitude"), -3.0);
    point->setValue(QStringLiteral("heading"), 270.0);
    point->setValue(QStringLiteral("speed"), 0.5);
    point->setValue(QStringLiteral("waterDepth"), 18.0);
    Image *a = project.photo(QStringLiteral("a.jpg"));
    Image *b = project.photo(QStringLiteral("b.jpg"));
    project.context()->processPendingChanges();
    project.context()->undoManager()->removeAllActions();
    ZMWayPointsViewController *pane = project.wayPoints();
    pane->loadViewIfNeeded();

    FakePhotoSource source;
    source.images = {a, b};
    QMimeData data;
    // The bytes only mark the drag as one of photos. Which photos are meant comes from the source
    // object, as the drop below works although "ids" names none.
    data.setData(Image::PasteboardType, QByteArray("ids"));
    QMimeData text;
    text.setText(QStringLiteral("a.jpg"));

    // Below the last row, without photos, without the photo type: nothing.
    EXPECT_FALSE(pane->validateImagesDrop(&data, &source, -1));
    // The list has a single waypoint in row 0, so row 1 is already past the end.
    EXPECT_FALSE(pane->acceptImagesDrop(&data, &source, 1));
    EXPECT_FALSE(pane->validateImagesDrop(&text, &source, 0));
    FakePhotoSource empty;
    EXPECT_FALSE(pane->validateImagesDrop(&data, &empty, 0));
    EXPECT_FALSE(pane->validateImagesDrop(&data, nullptr, 0));
    EXPECT_FALSE(a->value(QStringLiteral("latitude")).isValid());

    // Photos of another project are refused, even beside photos of this one.
    ListsProject other;
    Image *foreign = other.photo(QStringLiteral("elsewhere.jpg"));
    FakePhotoSource mixed;
    // The photo of this project comes first on purpose. If photos were checked and changed one at
    // a time, `a` would already be linked when the foreign one is met; the checks below require
    // that neither is touched.
    mixed.images = {a, foreign};
    EXPECT_FALSE(pane->validateImagesDrop(&data, &mixed, 0));
    EXPECT_FALSE(pane->acceptImagesDrop(&data, &mixed, 0));
    EXPECT_FALSE(a->wayPoint());
    EXPECT_FALSE(foreign->wayPoint());

    ASSERT_TRUE(pane->validateImagesDrop(&data, &source, 0));
    ASSERT_TRUE(pane->acceptImagesDrop(&data, &source, 0));
    for (Image *image : {a, b}) {
        EXPECT_EQ(image->wayPoint(), point);
        EXPECT_EQ(image->value(QStringLiteral("latitude")).toDouble(), -16.5);
        EXPECT_EQ(image->value(QStringLiteral("longitude")).toDouble(), 145.75);
        EXPECT_EQ(image->value(QStringLiteral("altitude")).toDouble(), -3.0);
        EXPECT_EQ(image->value(QStringLiteral("heading")).toDouble(), 270.0);
        EXPECT_EQ(image->value(QStringLiteral("speed")).toDouble(), 0.5);
        EXPECT_EQ(image->value(QStringLiteral("waterDepth")).toDouble(), 18.0);
        // Taking values from a waypoint also ends the automatic state that `photo` set at the
        // start.
        EXPECT_FALSE(image->value(QStringLiteral("automatic")).toBool());
    }
    // One undo step takes it all back.
    project.context()->processPendingChanges();
    // The stack was emptied before the drop, so this single undo has to take back the link and the
    // copied values of both photos.
    project.context()->undoManager()->undo();
    EXPECT_FALSE(a->wayPoint());
    EXPECT_FALSE(b->value(QStringLiteral("latitude")).isValid());

    // Dropped through the list's drop rules at a row.
    EXPECT_FALSE(pane->validateDrop(&data, pane->tableView()));
}

TEST_F(TrackListsTest, NewPlaceFromOneSelectedWayPoint)
{
    ListsProject project;
    WayPoint *a = project.wayPoint(QStringLiteral("a"), 1, 2);
    WayPoint *b = project.wayPoint(QStringLiteral("b"), 3, 4);
    project.context()->processPendingChanges();
    ZMWayPointsViewController *pane = project.wayPoints();
    ArrayController *list = &project.wayPointList;
    QAction *create = itemWithAction(pane->actionMenu(), "createPlaceFromSelectedWayPoint");
    // Fatal, because the item is dereferenced further down.
    ASSERT_TRUE(create);

    // Without the places window the command is off.
    ZMWayPointsViewController::setPlaceFromWayPointHandler({});
    // One waypoint is selected, so the missing handler is the sole reason for the command to be
    // off.
    list->setSelectedObjects({a});
    EXPECT_FALSE(pane->validateUserInterfaceItem(create));

    QList<WayPoint *> made;
    // The handler is static and so shared by all waypoint panes. It holds a reference to the local
    // `made`, so it has to be cleared before this test returns.
    ZMWayPointsViewController::setPlaceFromWayPointHandler([&made](WayPoint *point) { made << point; });
    EXPECT_TRUE(pane->validateUserInterfaceItem(create));
    create->trigger();
    EXPECT_EQ(made, QList<WayPoint *>{a});

    list->setSelectedObjects({a, b});
    EXPECT_FALSE(pane->validateUserInterfaceItem(create));
    // The direct call with two waypoints selected must not reach the handler either, so `made`
    // keeps its single entry.
    pane->createPlaceFromSelectedWayPoint(nullptr);
    EXPECT_EQ(made.size(), 1);
    EXPECT_EQ(pane->headerString(), QStringLiteral("2 waypoints selected"));
    // Drops the reference to `made` and leaves no handler behind for tests that run later in the
    // same process.
    ZMWayPointsViewController::setPlaceFromWayPointHandler({});

    project.showPane(pane);
    saveScreenshot(&project.window, QStringLiteral("waypoint-list"));
}
