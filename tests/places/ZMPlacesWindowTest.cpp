// The places window on the offscreen platform: where new items go, reordering and moving by drag
// with undo, the refused drops, photos dropped on a place, naming a place by the geocoder, the
// editor's completion, units and pasting, and pictures of the window and a places menu.
#include "PlacesTestSupport.h"
#include "TestSupport.h"

#include "../model/ModelFixture.h"
#include "model/Geocoder.h"
#include "model/Image.h"
#include "model/ZMImagesDraggingSource.h"
#include "places/ZMPlacesDetailAutocompletionHelper.h"
#include "places/ZMPlacesDetailViewController.h"
#include "places/ZMPlacesListViewController.h"
#include "places/ZMPlacesMenuManager.h"
#include "places/ZMPlacesTreeController.h"
#include "places/ZMPlacesWindowController.h"
#include "platform/UserDefaults.h"
#include "platform/store/UndoManager.h"
#include "ui/ZMSplitViewController.h"
#include "util/VKTemporary.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCompleter>
#include <QClipboard>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include <limits>

#include <gtest/gtest.h>

using namespace placestest;

namespace {

class PhotoSource : public QObject, public ZMImagesDraggingSource
{
public:
    QList<Image *> images;
    QList<Image *> draggedImages() const override { return images; }
};

struct PlacesWindow
{
    ZMPlacesWindowController *controller = nullptr;
    ZMPlacesListViewController *list = nullptr;
    ZMPlacesTreeController *tree = nullptr;
    ManagedObjectContext *context = nullptr;

    PlacesWindow()
    {
        // The editor's map draws its offline base layer only: no tile requests from tests.
        UserDefaults::standard()->setValue(QStringLiteral("mapTileURLTemplate"), QString());
        controller = ZMPlacesWindowController::sharedPlacesWindowController();
        context = ZMPlacesManager::sharedPlacesManager()->managedObjectContext();
        for (PlaceItem *item : ZMPlacesManager::sharedPlacesManager()->topLevelPlaceItems())
            context->deleteObject(item);
        context->processPendingChanges();
        list = controller->listViewController();
        tree = list->treeController();
        controller->showWindow();
        tree->reload();
        spin();
        tree->vk_setSelectedObjects({});
        context->undoManager()->closeEventGroup();
        context->undoManager()->removeAllActions();
    }
    ~PlacesWindow()
    {
        Geocoder::setLookupForTesting({});
        controller->window()->hide();
    }
    void select(const QList<PlaceItem *> &items)
    {
        tree->reload();
        tree->vk_setSelectedObjects(items);
        spin(1);
    }
    QMimeData *dragOf(const QList<PlaceItem *> &items)
    {
        QModelIndexList indexes;
        for (PlaceItem *item : items)
            indexes << tree->indexForItem(item);
        list->setDraggedItems(items);
        list->setCurrentDropSource(list->outlineView());
        return tree->mimeData(indexes);
    }
};

QList<qint64> sortIndexes(const QList<PlaceItem *> &items)
{
    QList<qint64> list;
    for (const PlaceItem *item : items)
        list << item->placeSortIndexValue();
    return list;
}

PlaceItem *makePlace(ManagedObjectContext *context, const QList<PlaceItem *> &)
{
    return Place::insertInManagedObjectContext(context);
}

void saveScreenshot(QWidget *widget, const QString &name)
{
    EXPECT_TRUE(widget->grab().save(zmtest::screenshotPath(name)));
}

// The button inside `field` whose tool tip is `toolTip`.
QToolButton *fieldButton(QLineEdit *field, const QString &toolTip)
{
    for (QToolButton *button : field->findChildren<QToolButton *>())
        if (button->defaultAction() && button->defaultAction()->toolTip() == toolTip)
            return button;
    return nullptr;
}

} // namespace

TEST(ZMPlacesWindowTest, NewItemsGoWhereTheSelectionSays)
{
    PlacesWindow w;
    Place *a = addPlace(w.context, QStringLiteral("A"), 0);
    PlaceGroup *g = addGroup(w.context, QStringLiteral("G"), 1);
    addPlace(w.context, QStringLiteral("G1"), 0, g);
    Place *b = addPlace(w.context, QStringLiteral("B"), 2);

    // Nothing selected: at the end of the top level, in name editing.
    w.select({});
    PlaceItem *end = w.list->addPlaceItemWithBlock(makePlace);
    ASSERT_TRUE(end);
    EXPECT_EQ(w.tree->topLevelItems().last(), end);
    EXPECT_EQ(w.list->selectedPlaceItems(), QList<PlaceItem *>{end});
    EXPECT_TRUE(w.list->outlineView()->isEditing());
    // A group selected: its first child.
    w.select({g});
    PlaceItem *first = w.list->addPlaceItemWithBlock(makePlace);
    EXPECT_EQ(g->children().first(), first);
    EXPECT_EQ(sortIndexes(g->children()), (QList<qint64>{0, 1}));
    // A place selected: right after it, in its group.
    w.select({a});
    PlaceItem *after = w.list->addPlaceItemWithBlock(makePlace);
    w.tree->reload();
    EXPECT_EQ(w.tree->topLevelItems().indexOf(after), 1);
    EXPECT_EQ(w.tree->topLevelItems().indexOf(b), 3);
    EXPECT_EQ(sortIndexes(w.tree->topLevelItems()), (QList<qint64>{0, 1, 2, 3, 4}));

    // Duplicate: only with exactly one place.
    w.select({a, b});
    EXPECT_FALSE(w.list->validateAction("duplicate"));
    w.select({g});
    EXPECT_FALSE(w.list->validateAction("duplicate"));
    w.select({a});
    EXPECT_TRUE(w.list->validateAction("duplicate"));
    // Every top-level item selected: not removable.
    w.select(w.tree->topLevelItems());
    EXPECT_FALSE(w.tree->canRemove());
}

TEST(ZMPlacesWindowTest, RemovingSelectsTheRowThatTakesTheirPlace)
{
    PlacesWindow w;
    QList<PlaceItem *> items;
    for (int i = 0; i < 5; ++i)
        items << addPlace(w.context, QStringLiteral("P%1").arg(i), i);
    w.select({items[3], items[4]});
    w.list->removePlaceItem();
    spin();
    ASSERT_EQ(w.list->selectedPlaceItems().size(), 1);
    EXPECT_EQ(w.list->selectedPlaceItems().first(), items[2]);
    EXPECT_EQ(w.tree->topLevelItems().size(), 3);
}

// Before: the places window's Undo and Redo were bare keys: the user could not see what they would
// take back. They are the window's context menu items, named after the step ("Undo Rename").
TEST(ZMPlacesWindowTest, UndoAndRedoNameTheStep)
{
    PlacesWindow w;
    Place *place = addPlace(w.context, QStringLiteral("Caf\u00e9 [1] & 50%"), 0);
    w.context->undoManager()->closeEventGroup();
    w.context->undoManager()->removeAllActions();
    QWidget *window = w.controller->window();
    auto *undo = window->findChild<QAction *>(QStringLiteral("placesUndoAction"));
    auto *redo = window->findChild<QAction *>(QStringLiteral("placesRedoAction"));
    ASSERT_TRUE(undo && redo);
    EXPECT_EQ(window->contextMenuPolicy(), Qt::ActionsContextMenu);
    EXPECT_TRUE(window->actions().contains(undo));
    EXPECT_FALSE(undo->isEnabled());

    UndoManager::performAsOneStep(w.context->undoManager(), QStringLiteral("Rename"), [&] { place->setPlaceName(QStringLiteral("Home")); });
    w.context->undoManager()->closeEventGroup();
    spin();
    EXPECT_TRUE(undo->isEnabled());
    EXPECT_EQ(undo->text(), QStringLiteral("Undo Rename"));
    undo->trigger();
    spin();
    EXPECT_EQ(place->placeName(), QStringLiteral("Caf\u00e9 [1] & 50%"));
    EXPECT_EQ(redo->text(), QStringLiteral("Redo Rename"));
    EXPECT_TRUE(redo->isEnabled());
}

TEST(ZMPlacesWindowTest, DragReordersMovesAndUndoes)
{
    PlacesWindow w;
    Place *first = addPlace(w.context, QStringLiteral("first"), 0);
    Place *second = addPlace(w.context, QStringLiteral("second"), 1);
    Place *third = addPlace(w.context, QStringLiteral("third"), 2);
    w.tree->reload();
    w.context->undoManager()->closeEventGroup();
    w.context->undoManager()->removeAllActions();

    // The second of three to the end (drop position 3).
    std::unique_ptr<QMimeData> data(w.dragOf({second}));
    ASSERT_TRUE(w.list->handleDrop(data.get(), Qt::MoveAction, 3, QModelIndex(), false));
    ASSERT_TRUE(w.list->handleDrop(data.get(), Qt::MoveAction, 3, QModelIndex(), true));
    EXPECT_EQ(names(w.tree->topLevelItems()), (QStringList{QStringLiteral("first"), QStringLiteral("third"), QStringLiteral("second")}));
    EXPECT_EQ(sortIndexes(w.tree->topLevelItems()), (QList<qint64>{0, 1, 2}));
    EXPECT_EQ(w.list->selectedPlaceItems(), QList<PlaceItem *>{second});
    w.context->undoManager()->closeEventGroup();
    w.controller->undo();
    w.tree->reload();
    EXPECT_EQ(names(w.tree->topLevelItems()), (QStringList{QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")}));

    // Into a group, then a group into its own subgroup (refused), a drop onto a place (refused),
    // and a drag of places from elsewhere (refused).
    PlaceGroup *outer = addGroup(w.context, QStringLiteral("outer"), 3);
    PlaceGroup *inner = addGroup(w.context, QStringLiteral("inner"), 0, outer);
    w.tree->reload();
    data.reset(w.dragOf({third, first}));
    ASSERT_TRUE(w.list->handleDrop(data.get(), Qt::MoveAction, -1, w.tree->indexForItem(inner), true));
    EXPECT_EQ(names(inner->children()), (QStringList{QStringLiteral("third"), QStringLiteral("first")}));
    EXPECT_EQ(first->parent(), inner);
    data.reset(w.dragOf({outer}));
    EXPECT_FALSE(w.list->handleDrop(data.get(), Qt::MoveAction, 0, w.tree->indexForItem(inner), false));
    EXPECT_FALSE(w.list->handleDrop(data.get(), Qt::MoveAction, -1, w.tree->indexForItem(outer), false));
    data.reset(w.dragOf({second}));
    EXPECT_FALSE(w.list->handleDrop(data.get(), Qt::MoveAction, -1, w.tree->indexForItem(third), false));
    w.list->setCurrentDropSource(nullptr);
    EXPECT_FALSE(w.list->handleDrop(data.get(), Qt::MoveAction, 0, QModelIndex(), false));
    // A group dragged with one of its places moves as a whole.
    w.tree->reload();
    data.reset(w.dragOf({inner, third}));
    ASSERT_TRUE(w.list->handleDrop(data.get(), Qt::MoveAction, 0, QModelIndex(), true));
    EXPECT_EQ(w.tree->topLevelItems().first(), inner);
    EXPECT_EQ(third->parent(), inner);
    w.list->setDraggedItems({});
}

TEST(ZMPlacesWindowTest, PhotosDroppedOnAPlaceTakeItsValues)
{
    PlacesWindow w;
    Place *place = addPlace(w.context, QStringLiteral("Summit"), 0);
    place->setCity(QStringLiteral("Zermatt"));
    place->setCityEnabledValue(true);
    PlaceGroup *group = addGroup(w.context, QStringLiteral("G"), 1);
    w.tree->reload();
    ModelFixture project;
    Image *photo = Image::insertInManagedObjectContext(project.context.get());
    PhotoSource source;
    source.images = {photo};
    QMimeData data;
    data.setData(QStringLiteral("com.varnok.Zemlograf.Image.ID"), "x-coredata://photo");

    w.list->setCurrentDropSource(&source);
    EXPECT_FALSE(w.list->handleDrop(&data, Qt::CopyAction, -1, w.tree->indexForItem(group), false));
    EXPECT_FALSE(w.list->handleDrop(&data, Qt::CopyAction, 0, QModelIndex(), false));
    ASSERT_TRUE(w.list->handleDrop(&data, Qt::CopyAction, -1, w.tree->indexForItem(place), true));
    EXPECT_EQ(photo->city(), QStringLiteral("Zermatt"));
    // From another program: no source to ask.
    w.list->setCurrentDropSource(nullptr);
    EXPECT_FALSE(w.list->handleDrop(&data, Qt::CopyAction, -1, w.tree->indexForItem(place), false));
}

TEST(ZMPlacesWindowTest, NamingByTheGeocoder)
{
    PlacesWindow w;
    // The shipped city database names Paris.
    Place *paris = w.controller->createPlaceWithLatitude(48.8566, 2.3522);
    ASSERT_TRUE(paris);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.list->isNaming(); }, 10000));
    EXPECT_EQ(paris->city(), QStringLiteral("Paris"));
    EXPECT_EQ(paris->country(), QStringLiteral("France"));
    EXPECT_EQ(paris->countryCode(), QStringLiteral("FR"));

    // An answer after the place was deleted, or after its name was typed, changes nothing.
    QList<Geocoder::Completion> pending;
    Geocoder::setLookupForTesting([&](const LocationCoordinate2D &, Geocoder::Completion completion) { pending << completion; });
    Placemark answer;
    answer.locality = QStringLiteral("Somewhere");
    Place *gone = w.controller->createPlaceWithLatitude(10, 10);
    ASSERT_EQ(pending.size(), 1);
    w.context->deleteObject(gone);
    w.context->processPendingChanges();
    EXPECT_FALSE(w.list->isNaming());
    pending.takeFirst()({answer}, Error());
    spin();
    EXPECT_TRUE(gone->city().isNull());

    Place *typed = w.controller->createPlaceWithLatitude(20, 20);
    spin();
    ASSERT_EQ(pending.size(), 1);
    typed->setPlaceName(QStringLiteral("My name"));
    w.context->processPendingChanges();
    EXPECT_FALSE(w.list->isNaming());
    pending.takeFirst()({answer}, Error());
    EXPECT_TRUE(typed->city().isNull());
    EXPECT_EQ(typed->placeName(), QStringLiteral("My name"));

    // An invalid position asks nothing.
    Place *invalid = w.controller->createPlaceWithLatitude(91, 0);
    EXPECT_TRUE(invalid);
    EXPECT_TRUE(pending.isEmpty());
    EXPECT_FALSE(w.list->isNaming());
}

TEST(ZMPlacesWindowTest, EditorCompletionUnitsAndPasting)
{
    PlacesWindow w;
    Place *one = addPlace(w.context, QStringLiteral("One"), 0);
    one->setCountry(QStringLiteral("Gerolstein Republic"), false);
    Place *two = addPlace(w.context, QStringLiteral("Two"), 1);
    two->setAltitude(1000.0);
    two->setWaterDepth(10.0);
    PlaceGroup *hidden = addGroup(w.context, QStringLiteral("Hidden"), 2);
    Place *three = addPlace(w.context, QStringLiteral("Three"), 0, hidden);
    three->setCountry(QStringLiteral("Gerolstein Republic"), false);
    hidden->setDisabledValue(true);
    ZMPlacesDetailViewController *editor = w.controller->detailViewController();

    // "ger": country names and the countries of saved places (disabled ones too), once, sorted.
    ZMPlacesDetailAutocompletionHelper *countries = editor->autocompletionHelpers().first();
    const QStringList completions = countries->completionsForText(QStringLiteral("ger"));
    EXPECT_TRUE(completions.contains(QStringLiteral("Germany")));
    EXPECT_EQ(completions.count(QStringLiteral("Gerolstein Republic")), 1);
    QStringList sorted = completions;
    std::sort(sorted.begin(), sorted.end(), [](const QString &a, const QString &b) { return QString::localeAwareCompare(a, b) < 0; });
    EXPECT_EQ(completions, sorted);
    EXPECT_TRUE(countries->completionsForText(QString()).isEmpty());
    EXPECT_EQ(ZMPlacesDetailAutocompletionHelper::preselectedIndex({QStringLiteral("Germany")}, QStringLiteral("Ger")), 0);
    EXPECT_EQ(ZMPlacesDetailAutocompletionHelper::preselectedIndex({QStringLiteral("Germany")}, QStringLiteral("ger")), -1);

    // Tabs.
    w.select({hidden});
    EXPECT_EQ(editor->selectedTab(), QStringLiteral("group"));
    w.select({hidden, two});
    EXPECT_EQ(editor->selectedTab(), QStringLiteral("place"));
    EXPECT_EQ(editor->places(), QList<Place *>{two});

    // A change of the distance unit reformats altitude and water depth.
    UserDefaults *defaults = UserDefaults::standard();
    const QVariant unit = defaults->value(QStringLiteral("distanceUnit"));
    defaults->setValue(QStringLiteral("distanceUnit"), 0);
    spin();
    const QString metres = editor->fieldForKey(PlaceAttributes::altitude())->text();
    const QString metresDepth = editor->fieldForKey(PlaceAttributes::waterDepth())->text();
    defaults->setValue(QStringLiteral("distanceUnit"), 1);
    spin();
    EXPECT_NE(editor->fieldForKey(PlaceAttributes::altitude())->text(), metres);
    EXPECT_NE(editor->fieldForKey(PlaceAttributes::waterDepth())->text(), metresDepth);
    defaults->setValue(QStringLiteral("distanceUnit"), unit);

    // Pasting text that is no coordinates changes nothing; coordinates go to every selected place.
    w.select({one, two});
    QGuiApplication::clipboard()->setText(QStringLiteral("not a position"));
    editor->pasteCoordinates();
    EXPECT_FALSE(one->latitude().isValid());
    EXPECT_DOUBLE_EQ(two->altitude().toDouble(), 1000.0);
    QGuiApplication::clipboard()->setText(QStringLiteral("47.5\t8.25"));
    editor->pasteCoordinates();
    EXPECT_DOUBLE_EQ(one->latitude().toDouble(), 47.5);
    EXPECT_DOUBLE_EQ(two->longitude().toDouble(), 8.25);
    EXPECT_FALSE(two->altitude().isValid());
    // Text the rules refuse changes nothing: "N47.5 8.5" used to set a latitude of 47.6417 (8.5 as
    // minutes) and clear the longitude.
    QGuiApplication::clipboard()->setText(QStringLiteral("N47.5 8.5"));
    editor->pasteCoordinates();
    EXPECT_DOUBLE_EQ(one->latitude().toDouble(), 47.5);
    EXPECT_DOUBLE_EQ(one->longitude().toDouble(), 8.25);
    // A latitude typed with its decimal point first is half a degree, not 5 degrees.
    w.select({one});
    QLineEdit *latitude = editor->fieldForKey(PlaceAttributes::latitude());
    QTest::mouseClick(latitude, Qt::LeftButton); // also switches the pasted position's flag on
    latitude->selectAll();
    QTest::keyClicks(latitude, QStringLiteral(".5"));
    QTest::keyClick(latitude, Qt::Key_Return);
    EXPECT_DOUBLE_EQ(one->latitude().toDouble(), 0.5);
    w.select({one, two});
    // Two places, different countries: nothing to derive.
    EXPECT_TRUE(editor->derivedCountryCode().isEmpty());
}

// The editor's fields write only what the user typed. Leaving a field that was only clicked into
// used to store its shown text, rounded (47.123456789 became 47.12346, 432.1234 m 432.12 m); a
// field's own button (paste coordinates, update country) set the place but the field kept its
// old text, which leaving it then wrote back (10/8.25 after pasting 47.5 8.25; "Frankreich").
TEST(ZMPlacesWindowTest, EditorFieldsWriteOnlyWhatWasTyped)
{
    PlacesWindow w;
    Place *place = addPlace(w.context, QStringLiteral("Exact"), 0);
    place->setValue(PlaceAttributes::latitude(), 47.123456789);
    place->setValue(PlaceAttributes::longitude(), 8.987654321);
    place->setValue(PlaceAttributes::altitude(), 432.1234);
    for (const char *flag : {"coordinatesEnabled", "altitudeEnabled", "countryEnabled"})
        place->setValue(QLatin1String(flag), true);
    ZMPlacesDetailViewController *editor = w.controller->detailViewController();
    w.select({place});
    QApplication::setActiveWindow(editor->window());

    // Clicked into and left with Tab: nothing changes.
    for (const QString &key : {PlaceAttributes::latitude(), PlaceAttributes::longitude(), PlaceAttributes::altitude()}) {
        QLineEdit *field = editor->fieldForKey(key);
        QTest::mouseClick(field, Qt::LeftButton);
        QTest::keyClick(field, Qt::Key_Tab);
    }
    spin();
    EXPECT_EQ(place->value(PlaceAttributes::latitude()).toDouble(), 47.123456789);
    EXPECT_EQ(place->value(PlaceAttributes::longitude()).toDouble(), 8.987654321);
    EXPECT_EQ(place->value(PlaceAttributes::altitude()).toDouble(), 432.1234);

    // The paste button inside Latitude, clicked while the field is being edited.
    place->setValue(PlaceAttributes::latitude(), 10.0);
    place->setValue(PlaceAttributes::longitude(), 20.0);
    spin();
    QLineEdit *latitude = editor->fieldForKey(PlaceAttributes::latitude());
    QTest::mouseClick(latitude, Qt::LeftButton);
    ASSERT_TRUE(latitude->hasFocus());
    const QString ten = latitude->text();
    QGuiApplication::clipboard()->setText(QStringLiteral("47.5 8.25"));
    spin();
    QToolButton *paste = fieldButton(latitude, QStringLiteral("Paste Coordinates"));
    ASSERT_TRUE(paste);
    ASSERT_TRUE(paste->isEnabled());
    QTest::mouseClick(paste, Qt::LeftButton);
    spin();
    EXPECT_DOUBLE_EQ(place->value(PlaceAttributes::latitude()).toDouble(), 47.5);
    EXPECT_NE(latitude->text(), ten);
    EXPECT_TRUE(latitude->text().contains(QStringLiteral("47"))) << latitude->text().toStdString();
    QTest::keyClick(latitude, Qt::Key_Tab);
    spin();
    EXPECT_DOUBLE_EQ(place->value(PlaceAttributes::latitude()).toDouble(), 47.5);
    EXPECT_DOUBLE_EQ(place->value(PlaceAttributes::longitude()).toDouble(), 8.25);

    // Update Country inside the Country field.
    place->setCountry(QStringLiteral("Frankreich"), false);
    place->setCountryCode(QStringLiteral("CH"), false);
    spin();
    QLineEdit *country = editor->fieldForKey(PlaceAttributes::country());
    QTest::mouseClick(country, Qt::LeftButton);
    ASSERT_TRUE(country->hasFocus());
    QToolButton *update = fieldButton(country, QStringLiteral("Update Country"));
    ASSERT_TRUE(update);
    ASSERT_TRUE(update->isEnabled());
    QTest::mouseClick(update, Qt::LeftButton);
    spin();
    EXPECT_EQ(place->country(), QStringLiteral("Switzerland"));
    EXPECT_EQ(country->text(), QStringLiteral("Switzerland"));
    QTest::keyClick(country, Qt::Key_Tab);
    spin();
    EXPECT_EQ(place->country(), QStringLiteral("Switzerland"));

    // What is typed is still written, with Tab as with Return.
    QTest::mouseClick(latitude, Qt::LeftButton);
    latitude->selectAll();
    QTest::keyClicks(latitude, QStringLiteral("12.25"));
    QTest::keyClick(latitude, Qt::Key_Tab);
    spin();
    EXPECT_DOUBLE_EQ(place->value(PlaceAttributes::latitude()).toDouble(), 12.25);
}

// Ctrl+Z and Ctrl+Shift+Z in an editor field whose text is committed undo and redo the places'
// steps, also the one that wrote the field; the field then shows the value again and writes
// nothing as it is left. Before, the keys did nothing there (the field took them for its own
// text, whose history its Return had cleared).
TEST(ZMPlacesWindowTest, CtrlZInACommittedEditorFieldUndoesThePlacesSteps)
{
    PlacesWindow w;
    Place *place = addPlace(w.context, QStringLiteral("Harbour"), 0);
    place->setValue(PlaceAttributes::city(), QStringLiteral("Brest"));
    UndoManager *undo = w.context->undoManager();
    undo->closeEventGroup();
    undo->removeAllActions();
    ZMPlacesDetailViewController *editor = w.controller->detailViewController();
    w.select({place});
    QApplication::setActiveWindow(editor->window());
    const auto press = [](Qt::KeyboardModifiers modifiers) {
        ASSERT_TRUE(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Z, modifiers);
        spin();
    };

    // Typed and committed with Return; then another step. The focus stays in the field.
    QLineEdit *city = editor->fieldForKey(PlaceAttributes::city());
    QTest::mouseClick(city, Qt::LeftButton);
    city->selectAll();
    QTest::keyClicks(city, QStringLiteral("Morlaix"));
    QTest::keyClick(city, Qt::Key_Return);
    undo->closeEventGroup();
    ASSERT_EQ(place->value(PlaceAttributes::city()).toString(), QStringLiteral("Morlaix"));
    UndoManager::performAsOneStep(undo, QStringLiteral("Rename"), [&] { place->setPlaceName(QStringLiteral("Quay")); });
    undo->closeEventGroup();
    spin();
    ASSERT_EQ(QApplication::focusWidget(), city);

    press(Qt::ControlModifier);
    EXPECT_EQ(place->placeName(), QStringLiteral("Harbour")) << "the rename is undone";
    press(Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(place->placeName(), QStringLiteral("Quay")) << "and redone";
    press(Qt::ControlModifier);
    press(Qt::ControlModifier);
    EXPECT_EQ(place->value(PlaceAttributes::city()).toString(), QStringLiteral("Brest")) << "the typed city is undone too";
    EXPECT_EQ(city->text(), QStringLiteral("Brest"));
    QTest::keyClick(city, Qt::Key_Tab);
    spin();
    EXPECT_EQ(place->value(PlaceAttributes::city()).toString(), QStringLiteral("Brest"));
    EXPECT_TRUE(undo->canRedo()) << "nothing was written as the field was left";
}

// Backspace closes the country completion and offers nothing until the next character, also
// while the list is open (its keys go to the list, which used to open itself again).
TEST(ZMPlacesWindowTest, BackspaceClosesTheCountryCompletion)
{
    PlacesWindow w;
    Place *place = addPlace(w.context, QStringLiteral("Somewhere"), 0);
    place->setValue(QStringLiteral("countryEnabled"), true);
    ZMPlacesDetailViewController *editor = w.controller->detailViewController();
    w.select({place});
    QLineEdit *country = editor->fieldForKey(PlaceAttributes::country());
    QApplication::setActiveWindow(editor->window());
    ZMPlacesDetailAutocompletionHelper *helper = editor->autocompletionHelpers().first();
    ASSERT_EQ(helper->textField(), country);
    QWidget *list = helper->completer()->popup();
    QTest::mouseClick(country, Qt::LeftButton);
    QTest::keyClicks(country, QStringLiteral("Fra"));
    ASSERT_TRUE(list->isVisible());
    // The key as the application delivers it while the list is open.
    QWidget *receiver = QApplication::activePopupWidget() ? QApplication::activePopupWidget() : list;
    if (receiver->windowHandle())
        QTest::keyClick(receiver->windowHandle(), Qt::Key_Backspace);
    else
        QTest::keyClick(receiver, Qt::Key_Backspace);
    spin();
    EXPECT_EQ(country->text(), QStringLiteral("Fr"));
    EXPECT_FALSE(list->isVisible());
    QTest::keyClick(country, Qt::Key_A);
    EXPECT_EQ(country->text(), QStringLiteral("Fra"));
    EXPECT_TRUE(list->isVisible());
    QTest::keyClick(list->isVisible() ? list : country, Qt::Key_Escape);
}

TEST(ZMPlacesWindowTest, Screenshots)
{
    PlacesWindow w;
    PlaceGroup *trips = addGroup(w.context, QStringLiteral("Trips"), 0);
    Place *paris = addPlace(w.context, QStringLiteral("Eiffel Tower"), 0, trips);
    paris->setLatitude(48.8584);
    paris->setLongitude(2.2945);
    paris->setCoordinatesEnabledValue(true);
    paris->setCity(QStringLiteral("Paris"));
    paris->setCityEnabledValue(true);
    paris->setCountry(QStringLiteral("France"), false);
    paris->setCountryEnabledValue(true);
    addPlace(w.context, QStringLiteral("Louvre"), 1, trips);
    PlaceGroup *old = addGroup(w.context, QStringLiteral("Old trips"), 1);
    addPlace(w.context, QStringLiteral("Gone camping"), 0, old);
    old->setDisabledValue(true);
    addPlace(w.context, QStringLiteral("Home"), 2);
    w.controller->window()->resize(900, 620);
    w.select({paris});
    spin();
    saveScreenshot(w.controller->window(), QStringLiteral("places-window.png"));
    w.select({trips});
    spin();
    saveScreenshot(w.controller->window(), QStringLiteral("places-window-group.png"));

    ZMPlacesMenuManager menus;
    QMenu menu;
    menu.addSeparator();
    menu.addAction(QStringLiteral("Show Places"));
    menus.registerMenu(&menu);
    menu.adjustSize();
    saveScreenshot(&menu, QStringLiteral("places-menu.png"));
}

TEST(ZMPlacesWindowTest, EditorMapSettingsMarkersAndReverseGeocoding)
{
    // Stored map type 2 reads as 3; choosing 1 writes 1.
    UserDefaults *defaults = UserDefaults::standard();
    defaults->setValue(ZMPlacesDetailViewController::MapTypeKey, 2);
    {
        ZMPlacesDetailViewController editor;
        EXPECT_EQ(editor.mapType(), 3u);
        QObject item;
        item.setProperty("tag", 1);
        editor.mapTypeAction(&item);
        EXPECT_EQ(defaults->value(ZMPlacesDetailViewController::MapTypeKey).toInt(), 1);
    }
    // The stored area is used only when it is four finite numbers with latitudes within ±90.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case { QVariant value; bool valid; };
    const Case bounds[] = {
        {QVariantList{46.0, 6.0, 47.0, 7.0}, true},
        {QVariantList{46.0, 6.0, 47.0}, false},
        {QVariantList{46.0, 6.0, 47.0, 7.0, 8.0}, false},
        {QVariantList{46.0, nan, 47.0, 7.0}, false},
        {QVariantList{-91.0, 6.0, 47.0, 7.0}, false},
        {QVariantList{46.0, 6.0, QStringLiteral("north"), 7.0}, false},
        {QStringLiteral("46,6,47,7"), false},
        {QVariant(), false},
    };
    for (const Case &c : bounds)
        EXPECT_EQ(ZMPlacesDetailViewController::validMapBounds(c.value).has_value(), c.valid) << c.value.toString().toStdString();

    PlacesWindow w;
    ZMPlacesDetailViewController *editor = w.controller->detailViewController();
    Place *marker = addPlace(w.context, QStringLiteral("Marker"), 0);
    marker->setLatitude(46.5);
    marker->setLongitude(6.5);
    marker->setPlaceRadius(100.0);
    ASSERT_TRUE(ZMPlacesManager::sharedPlacesManager()->save());
    // A marker moved by less than the threshold: nothing changes, but the store is saved.
    Place *other = addPlace(w.context, QStringLiteral("Other"), 1);
    editor->didUpdateLocationForPlace(nullptr, LocationCoordinate2D{46.5 + 1.0e-8, 6.5}, marker);
    EXPECT_DOUBLE_EQ(marker->latitude().toDouble(), 46.5);
    EXPECT_DOUBLE_EQ(marker->placeRadius().toDouble(), 100.0);
    EXPECT_FALSE(w.context->hasChanges());
    editor->didUpdateLocationForPlace(nullptr, LocationCoordinate2D{46.6, 6.5}, marker);
    EXPECT_DOUBLE_EQ(marker->latitude().toDouble(), 46.6);
    EXPECT_FALSE(marker->placeRadius().isValid());
    EXPECT_TRUE(marker->coordinatesEnabledValue());

    // Three places, the second without a result: the first filled, 1000 shown, the third untouched.
    Place *second = addPlace(w.context, QStringLiteral("Second"), 2);
    second->setLatitude(10.0);
    second->setLongitude(10.0);
    Place *third = addPlace(w.context, QStringLiteral("Third"), 3);
    third->setLatitude(20.0);
    third->setLongitude(20.0);
    int asked = 0;
    Geocoder::setLookupForTesting([&](const LocationCoordinate2D &coordinate, Geocoder::Completion completion) {
        ++asked;
        if (coordinate.latitude == 10.0) {
            completion({}, Error(Geocoder::ErrorDomain, Geocoder::NoResult));
            return;
        }
        Placemark found;
        found.locality = QStringLiteral("Found");
        found.location = coordinate;
        completion({found}, Error());
    });
    PresentedErrors presented;
    w.select({marker, second, third});
    ASSERT_EQ(editor->places().size(), 3);
    editor->reverseGeocodePlaceAction();
    EXPECT_TRUE(editor->isReverseGeocoding());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !editor->isReverseGeocoding(); }, zmtest::kEventWaitMs));
    spin();
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(marker->city(), QStringLiteral("Found"));
    EXPECT_TRUE(presented.contains(QStringLiteral("VKReverseGeocode"), 1000));
    // Before: the 1000 error had no message, and showed as a blank box.
    for (const Error &error : presented.errors)
        EXPECT_FALSE(error.message().isEmpty()) << error.description().toStdString();
    EXPECT_TRUE(third->city().isNull());
    EXPECT_EQ(marker->placeName(), QStringLiteral("Marker"));
    // With one place selected and a position, the command is enabled again.
    w.select({marker});
    QObject command;
    command.setProperty("action", QByteArray("reverseGeocodePlaceAction"));
    EXPECT_TRUE(editor->validateUserInterfaceItem(&command));
    w.select({other});
    EXPECT_FALSE(editor->validateUserInterfaceItem(&command));
}

TEST(ZMPlacesWindowTest, ANewItemIsNamedByWhatIsTypedOverItsDefaultName)
{
    // Before, "+" then "Home" and Return stored "Unnamed PlaceHome" (a group "Unnamed GroupHarbour"):
    // the default name arrived after the editor opened and left the cursor behind it.
    PlacesWindow w;
    QWidget *window = w.controller->window();
    QApplication::setActiveWindow(window);
    const struct
    {
        const char *button;
        const char *typed;
    } cases[] = {{"addPlace", "Home"}, {"addPlaceGroup", "Harbour"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.button);
        auto *button = window->findChild<QToolButton *>(QString::fromLatin1(c.button));
        ASSERT_TRUE(button);
        QTest::mouseClick(button, Qt::LeftButton);
        spin();
        auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
        ASSERT_TRUE(editor);
        EXPECT_EQ(editor->selectedText(), editor->text());
        QTest::keyClicks(editor, QString::fromLatin1(c.typed));
        QTest::keyClick(editor, Qt::Key_Return);
        spin();
    }
    ASSERT_TRUE(ZMPlacesManager::sharedPlacesManager()->save());
    ZMPlacesManager reopened(zemlografSupportFolder());
    EXPECT_EQ(names(reopened.topLevelPlaceItems()), (QStringList{QStringLiteral("Home"), QStringLiteral("Harbour")}));
}
