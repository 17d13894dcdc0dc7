// The photo list on a stand-in project window: its array controller (steady order, direction flips
// that keep ties), the table (keys, flag clicks, red names, badges), columns (menus, hiding, the
// kept layout), sorting from the menus, the grid/table tabs with their settings, lift and stamp,
// the flag commands and dragged photos.
#include "imaging/ZMExifToolPool.h"
#include "library/PhotosApplication.h"
#include "model/Image.h"
#include "model/MetaAttribute.h"
#include "model/WayPoint.h"
#include "model/ZMDocument.h"
#include "model/ZMPasteboard.h"
#include "photos/ZMImagesArrayController.h"
#include "photos/ZMImagesTableView.h"
#include "photos/ZMImagesViewController.h"
#include "photos/ZMInspectorAutocompletionHelper.h"
#include "photos/ZMLiftAndStampWindowController.h"
#include "platform/OperationQueue.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/ObjectSorting.h"
#include "platform/store/UndoManager.h"
#include "tests/model/ModelFixture.h"
#include "tests/photos/ImagesListFixture.h"
#include "tests/photos/PhotoListWindow.h"
#include "tests/support/ShownColumns.h"
#include "tests/support/ZMSheetTestSupport.h"
#include "ui/ZMBadgedTextFieldCell.h"
#include "ui/ZMImportSheetFactory.h"
#include "ui/ZMNavigationSheetController.h"
#include "ui/ZMTableView.h"
#include "ui/ZoomSlider.h"
#include "util/Formatter.h"
#include "util/VKAutomation.h"
#include "util/ZMCoordinatesFormatter.h"
#include "util/ZMFormatterFactory.h"

#include "RecordingAutomationPeer.h"
#include "TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QCompleter>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QUrl>
#include <QHeaderView>
#include <QLineEdit>
#include <QScopeGuard>
#include <QMenu>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace zmsheettest;

namespace {

using zmimageslisttest::at;

// Reads the name through the generic key access, so it takes any managed object in the list. The
// lists are then compared as text and a failed check prints file names instead of pointers. An
// object without a name still adds an empty string, so positions stay aligned with the list.
QStringList names(const ManagedObjectList &objects)
{
    QStringList list;
    for (ManagedObject *object : objects)
        list << object->value(QStringLiteral("name")).toString();
    return list;
}

// The fixture is a template over the window type, and this class ties it to PhotoListWindow. The
// override of paneOf is what tells the shared fixture code where in that window the pane sits.
class ImagesListTest : public zmimageslisttest::ImagesListFixture<PhotoListWindow>
{
protected:
    ZMImagesViewController *paneOf(PhotoListWindow &window) const override { return window.pane; }
};

} // namespace

// All photos get the same time and the sort keys are cleared before the refetch, so the order of B
// and A can only come from the arrangement the list already had.
TEST_F(ImagesListTest, NewContentKeepsTheOrderOfThePhotosThatStay)
{
    Image *a = photo(QStringLiteral("A"), at(9, 0));
    Image *b = photo(QStringLiteral("B"), at(9, 0));
    Image *c = photo(QStringLiteral("C"), at(9, 0));
    context()->processPendingChanges();
    // Sorting by name downwards arranges C, B, A. Clearing the keys on the next line must leave
    // that arrangement alone: no keys means keep the order, not return to insertion order.
    list()->setSortDescriptors({{QStringLiteral("name"), false}});
    list()->setSortDescriptors({});
    ASSERT_EQ(names(list()->arrangedObjects()), (QStringList{"C", "B", "A"}));
    // One photo leaves and one arrives before a single fetch. From C, B, A the list has to drop C,
    // keep B before A and append D.
    context()->deleteObject(c);
    Image *d = photo(QStringLiteral("D"), at(9, 0));
    context()->processPendingChanges();
    ASSERT_TRUE(list()->fetch());
    // B and A keep their order; D comes after them.
    EXPECT_EQ(list()->arrangedObjects(), (ManagedObjectList{b, a, d}));
    // An empty project empties the list.
    context()->deleteObject(a);
    context()->deleteObject(b);
    context()->deleteObject(d);
    context()->processPendingChanges();
    ASSERT_TRUE(list()->fetch());
    EXPECT_TRUE(list()->arrangedObjects().isEmpty());
}

// Photos a, b and c share the earliest second. With time going down and name going up they move to
// the end but must still read a, b, c; simply reversing the ascending list would give c, b, a.
TEST_F(ImagesListTest, FlippingTheTimeKeepsSameSecondPhotosInNameOrder)
{
    twelvePhotos();
    list()->setSortDescriptors({{QStringLiteral("timestamp"), true}, {QStringLiteral("name"), true}});
    const QStringList ascending = names(list()->arrangedObjects());
    EXPECT_EQ(ascending.mid(0, 3), (QStringList{"a.jpg", "b.jpg", "c.jpg"}));

    list()->setSortDescriptors({{QStringLiteral("timestamp"), false}, {QStringLiteral("name"), true}});
    const QStringList descending = names(list()->arrangedObjects());
    // Twelve photos, so positions 9 to 11 are the last three: the group that stood at 0 to 2 in
    // the ascending list.
    EXPECT_EQ(descending.mid(9, 3), (QStringList{"a.jpg", "b.jpg", "c.jpg"}));
    EXPECT_EQ(descending.first(), QStringLiteral("l.jpg"));
    // The same as sorting afresh.
    std::vector<ManagedObject *> sorted(list()->arrangedObjects().cbegin(), list()->arrangedObjects().cend());
    // The list is turned round before the general sort, so that sort can't pass by leaving its
    // input as it was. It has to work out the whole order from the two keys, ending with a, b, c
    // although they enter as c, b, a.
    std::reverse(sorted.begin(), sorted.end());
    zmSortObjects(&sorted, list()->sortDescriptors());
    EXPECT_EQ(names(ManagedObjectList(sorted.cbegin(), sorted.cend())), descending);

    // Another key sorts.
    list()->setSortDescriptors({{QStringLiteral("name"), true}});
    EXPECT_EQ(names(list()->arrangedObjects()).first(), QStringLiteral("a.jpg"));
    EXPECT_EQ(names(list()->arrangedObjects()).last(), QStringLiteral("l.jpg"));
}

// Checks the controller's result for several time orders against zmSortObjects run on the same
// input. Names are compared position by position, so ties that land in a different order fail too.
TEST_F(ImagesListTest, TimeOrdersGiveTheSameListAsTheGeneralSort)
{
    twelvePhotos();
    // Two photos without a time: they come before all others.
    for (const QString &name : {QStringLiteral("x.jpg"), QStringLiteral("m.jpg")})
        photo(name, at(9, 0))->setValue(QStringLiteral("timestamp"), QVariant());
    // The times were removed after the photos had been created, so the changes are processed
    // before the list is sorted by them.
    context()->processPendingChanges();
    const SortDescriptor timeUp{QStringLiteral("timestamp"), true};
    const SortDescriptor timeDown{QStringLiteral("timestamp"), false};
    // The third order names the time twice. Its second key can never decide, because photos that
    // tie on the first key tie on it too, so those ties keep their earlier order. The fourth order
    // settles ties by name downwards.
    const QList<SortDescriptors> orders{{timeUp}, {timeDown}, {timeDown, timeUp}, {timeUp, {QStringLiteral("name"), false}}};
    for (const SortDescriptors &order : orders) {
        // Clearing the keys leaves the list as the previous turn arranged it. That arrangement is
        // saved in before and feeds both sorts; from different inputs, tied photos could differ
        // without either sort being wrong.
        list()->setSortDescriptors({});
        const ManagedObjectList before = list()->arrangedObjects();
        list()->setSortDescriptors(order);
        std::vector<ManagedObject *> expected(before.cbegin(), before.cend());
        zmSortObjects(&expected, order);
        EXPECT_EQ(names(list()->arrangedObjects()), names(ManagedObjectList(expected.cbegin(), expected.cend())))
            << order.size() << " keys, first ascending " << order.first().ascending;
    }
    // The last order in the loop ended with the name going down, which put x before m. Time alone
    // ties the two photos without a time, so they keep that order. Seeing m first would mean that
    // ties had been reordered by name.
    list()->setSortDescriptors({timeUp});
    EXPECT_EQ(names(list()->arrangedObjects()).mid(0, 2), (QStringList{"x.jpg", "m.jpg"}));
}

// ---- Table -------------------------------------------------------------------------------------

TEST_F(ImagesListTest, AClickOnTheFlagTogglesItAsOneUndoStep)
{
    const QList<Image *> photos = twelvePhotos();
    // The window gets a size and is shown before any rectangle is asked for, because the click
    // positions below come from the table's laid-out geometry.
    controller->window()->resize(900, 500);
    controller->showWindow();
    settle();
    // Empties the undo stack after the photos were made, so the single undo further down can only
    // take back the click.
    context()->undoManager()->removeAllActions();
    ZMImagesTableView *table = images->imagesTableView();
    Image *first = static_cast<Image *>(list()->objectAt(0));
    const bool flagged = first->coordinatesNeedExportValue();
    // Column 0 holds both the flag button and the name. The button's rectangle is worked out from
    // the cell's rectangle, so the same cell can be clicked in two places with different results.
    const QRect cellRect = table->visualRect(images->tableModel()->index(0, 0));
    const QRect button = ZMImagesTableViewNameTextFieldCell::buttonRectForBounds(cellRect);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, button.center());
    EXPECT_EQ(first->coordinatesNeedExportValue(), !flagged);
    // The click on the button must be used up by the flag. If it also went on to the table's
    // normal handling, the row would become selected.
    EXPECT_FALSE(list()->selectedObjects().contains(first));
    context()->undoManager()->undo();
    EXPECT_EQ(first->coordinatesNeedExportValue(), flagged);

    // A click on the name selects the row and leaves the flag.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(cellRect.right() - 5, cellRect.center().y()));
    EXPECT_EQ(first->coordinatesNeedExportValue(), flagged);
    EXPECT_EQ(list()->selectedObjects(), ManagedObjectList{first});
}

// ---- Columns ------------------------------------------------------------------------------------

TEST_F(ImagesListTest, ColumnMenusAndHiddenColumnsSurviveANewWindow)
{
    // Changes the columns in one window, then opens a second project's window and expects the same
    // layout there. The layout therefore belongs to the user's settings and not to one project.
    twelvePhotos();
    QMenu *menu = images->columnsMenu();
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("Reset Columns"));
    QAction *nameItem = nullptr;
    QAction *headingItem = nullptr;
    // Items are found by the column identifier kept in their data, not by title. The first item,
    // Reset Columns, is a command and not a column.
    for (QAction *item : menu->actions()) {
        if (item->data().toString() == QLatin1String("name"))
            nameItem = item;
        if (item->data().toString() == QLatin1String("heading"))
            headingItem = item;
    }
    ASSERT_TRUE(nameItem && headingItem);
    // The name column is ticked but its item is disabled, because that column can't be hidden. The
    // direct call to setColumnHidden below is refused as well, so the rule does not rest on the
    // menu alone.
    EXPECT_FALSE(images->validateMenuItem(nameItem));
    EXPECT_TRUE(nameItem->isChecked());
    EXPECT_TRUE(images->validateMenuItem(headingItem));
    EXPECT_FALSE(headingItem->isChecked());
    EXPECT_EQ(images->tableHeaderColumnsMenu()->actions().size(), menu->actions().size());

    // Triggering an unticked item shows its column. One column is switched on here and altitude is
    // switched off below, so the second window has to restore changes in both directions.
    headingItem->trigger();
    EXPECT_FALSE(images->isColumnHidden(QStringLiteral("heading")));
    images->setColumnHidden(QStringLiteral("altitude"), true);
    images->setColumnHidden(QStringLiteral("name"), true); // refused
    EXPECT_FALSE(images->isColumnHidden(QStringLiteral("name")));
    settle();

    ZMDocument second;
    std::unique_ptr<PhotoListWindow> secondController;
    open(second, secondController);
    ZMImagesViewController *other = secondController->pane;
    // Heading is hidden and altitude shown in the factory layout, so finding both the other way
    // round proves that the stored layout was read. The untouched -values column must stay hidden.
    EXPECT_FALSE(other->isColumnHidden(QStringLiteral("heading")));
    EXPECT_TRUE(other->isColumnHidden(QStringLiteral("altitude")));
    EXPECT_TRUE(other->isColumnHidden(QStringLiteral("-values")));

    // Reset Columns brings back the factory layout.
    other->resetImagesColumns(nullptr);
    EXPECT_TRUE(other->isColumnHidden(QStringLiteral("heading")));
    EXPECT_FALSE(other->isColumnHidden(QStringLiteral("altitude")));
}

// A column switched on from the menu used to be drawn beyond the header's end (the hidden columns
// kept their widths in the header's length), so the menu showed it checked and the table did not.
TEST_F(ImagesListTest, AColumnSwitchedOnFromTheMenuIsDrawnInTheTable)
{
    twelvePhotos();
    // Looks up a menu item by column identifier and gives nullptr when there is none. The menu is
    // passed in because both the columns menu and the table header's menu are used below.
    const auto itemFor = [](QMenu *menu, const QString &identifier) -> QAction * {
        for (QAction *item : menu->actions())
            if (item->data().toString() == identifier)
                return item;
        return nullptr;
    };
    controller->showWindow();
    settle();
    // The qualified call picks the base class's tableView directly, whatever the pane's own class
    // declares under that name.
    ZMTableView *table = images->ZMMasterViewContentController::tableView();
    // Checks the geometry before anything is switched on, so a later failure can be blamed on the
    // column just added and not on the starting layout.
    expectShownColumnsInView(table, QStringLiteral("factory layout"));
    // The columns are added one at a time and the table is measured after each. An error that
    // shows only once several columns have been added is then reported with the identifier that
    // brought it out.
    for (const QString &identifier : {QStringLiteral("city"), QStringLiteral("country"), QStringLiteral("heading")}) {
        QAction *item = itemFor(images->columnsMenu(), identifier);
        ASSERT_TRUE(item) << identifier.toStdString();
        item->trigger();
        EXPECT_FALSE(images->isColumnHidden(identifier));
        expectShownColumnsInView(table, QStringLiteral("switched on: ") + identifier);
    }
    settle();

    // The next window restores the layout: the columns are there and in the view.
    ZMDocument second;
    std::unique_ptr<PhotoListWindow> secondController;
    open(second, secondController);
    // The second project starts without photos, so it gets three, two of whose values fill the
    // name and city columns under test.
    for (int i = 0; i < 3; ++i) {
        auto *image = second.managedObjectContext()->insert<Image>();
        image->setValue(QStringLiteral("name"), QStringLiteral("p%1.jpg").arg(i));
        image->setValue(QStringLiteral("city"), QStringLiteral("Bern"));
    }
    second.managedObjectContext()->processPendingChanges();
    secondController->showWindow();
    settle();
    ZMImagesViewController *other = secondController->pane;
    ZMTableView *otherTable = other->ZMMasterViewContentController::tableView();
    EXPECT_FALSE(other->isColumnHidden(QStringLiteral("city")));
    expectShownColumnsInView(otherTable, QStringLiteral("restored"));

    // Reset Columns, then City again.
    other->resetImagesColumns(nullptr);
    EXPECT_TRUE(other->isColumnHidden(QStringLiteral("city")));
    expectShownColumnsInView(otherTable, QStringLiteral("reset"));
    // This time the column is switched on from the header's menu, so both menus are covered, and
    // it happens after a reset, when the widths have just been set anew.
    itemFor(other->tableHeaderColumnsMenu(), QStringLiteral("city"))->trigger();
    EXPECT_FALSE(other->isColumnHidden(QStringLiteral("city")));
    expectShownColumnsInView(otherTable, QStringLiteral("switched on after the reset"));
}

// Tries bytes that are no layout, a string and a number. Each must be passed over in favour of the
// factory layout, recognised by altitude being shown and heading hidden.
TEST_F(ImagesListTest, AStoredLayoutThatDoesNotFitGivesTheFactoryLayout)
{
    for (const QVariant &stored : {QVariant(QByteArray("garbage")), QVariant(QStringLiteral("text")), QVariant(qint64(3))}) {
        // The bad value is stored before the window is opened, because the layout is restored
        // while a new window is being set up. Each turn therefore needs a fresh document and
        // window.
        UserDefaults::standard()->setValue(ZMImagesViewController::TableAutosaveName, stored);
        ZMDocument doc;
        std::unique_ptr<PhotoListWindow> windowController;
        open(doc, windowController);
        ZMImagesViewController *pane = windowController->pane;
        EXPECT_FALSE(pane->isColumnHidden(QStringLiteral("altitude")));
        EXPECT_TRUE(pane->isColumnHidden(QStringLiteral("heading")));
    }
}

// Editing a place-name cell (location, city, province, country) drops down the values of the same
// attribute among the project's photos and up to 10 saved places, distinct and sorted; Backspace
// offers nothing until the next character. The cells used to offer no completion at all.
TEST_F(ImagesListTest, EditingAPlaceNameCellOffersTheProjectsAndTheSavedPlacesValues)
{
    const QList<Image *> photos = twelvePhotos();
    // Bern is given to two photos and comes from the saved places too, yet it may be offered only
    // once.
    photos.at(0)->setValue(QStringLiteral("city"), QStringLiteral("Bern"));
    photos.at(1)->setValue(QStringLiteral("city"), QStringLiteral("Basel"));
    photos.at(2)->setValue(QStringLiteral("city"), QStringLiteral("Bern"));
    // Brackets, an ampersand and a percent sign must pass through matching, the list and the
    // stored value unchanged; none of them may be taken as a pattern or a shortcut mark.
    photos.at(3)->setValue(QStringLiteral("city"), QStringLiteral("Z\u00fcrich [alt] & 100%"));
    photos.at(4)->setValue(QStringLiteral("country"), QStringLiteral("Schweiz"));
    context()->processPendingChanges();
    QStringList askedFor;
    // Stands in for the saved places and notes each request as attribute:prefix:limit, so typing b
    // in the city cell leaves the entry city:b:10. It answers for the city only and returns Biel
    // before Bern, so the sorting has to happen on the caller's side.
    ZMInspectorAutocompletionHelper::setPlaceValuesProvider([&askedFor](const QString &prefix, const QString &attribute, int maxCount) {
        askedFor << attribute + QLatin1Char(':') + prefix + QLatin1Char(':') + QString::number(maxCount);
        QStringList values;
        for (const QString &place : {QStringLiteral("Biel"), QStringLiteral("Bern")})
            if (attribute == QLatin1String("city") && ZMInspectorAutocompletionHelper::beginsWithFolded(place, prefix))
                values << place;
        return values;
    });
    // The provider is shared by the whole program and holds a reference to the local askedFor. The
    // guard removes it even when a failed ASSERT leaves the test early, and being declared after
    // askedFor it runs before that list is destroyed.
    const auto noPlaces = qScopeGuard([] { ZMInspectorAutocompletionHelper::setPlaceValuesProvider({}); });
    // City and country are switched on first, because the cells are opened through the visible
    // table with the keyboard.
    images->setColumnHidden(QStringLiteral("city"), false);
    images->setColumnHidden(QStringLiteral("country"), false);
    controller->showWindow();
    settle();

    ZMTableView *table = images->ZMMasterViewContentController::tableView();
    // This photo is none of the five that were given a place name above, so the values offered to
    // it come from other photos or from the saved places.
    Image *edited = photos.at(5);
    const int row = int(list()->indexOf(edited));
    // Opens a cell as a user would: scroll to it, make it current, focus the table and press F2.
    // The editor is a child of the viewport; the result is nullptr if no editor opened, so callers
    // check it before typing.
    const auto startEditing = [&](const QString &identifier) -> QLineEdit * {
        const QModelIndex index = images->tableModel()->index(row, images->columnForIdentifier(identifier));
        table->scrollTo(index);
        table->setCurrentIndex(index);
        table->setFocus();
        QTest::keyClick(table, Qt::Key_F2);
        return table->viewport()->findChild<QLineEdit *>();
    };
    // Returns the entries the popup shows, top to bottom. A missing editor, a missing helper and a
    // hidden popup all give an empty list, which is why the helper itself is checked separately
    // further down.
    const auto offered = [](QLineEdit *editor) -> QStringList {
        auto *helper = editor ? editor->findChild<ZMInspectorAutocompletionHelper *>() : nullptr;
        if (!helper || !helper->completer()->popup()->isVisible())
            return {};
        QStringList list;
        QAbstractItemModel *model = helper->completer()->popup()->model();
        for (int i = 0; i < model->rowCount(); ++i)
            list << model->index(i, 0).data().toString();
        return list;
    };

    QLineEdit *editor = startEditing(QStringLiteral("city"));
    ASSERT_TRUE(editor);
    QTest::keyClicks(editor, QStringLiteral("b"));
    // Basel and Bern come from the photos, Bern and Biel from the provider. Merged, without the
    // duplicate and sorted, they make three entries. The lower-case b matches the capital B.
    EXPECT_EQ(offered(editor), (QStringList{"Basel", "Bern", "Biel"}));
    EXPECT_TRUE(askedFor.contains(QStringLiteral("city:b:10"))) << askedFor.join(QLatin1Char(' ')).toStdString();
    QTest::keyClicks(editor, QStringLiteral("e"));
    EXPECT_EQ(offered(editor), (QStringList{"Bern"}));
    // Deleting a character brings the text back to b, which offered three entries a moment ago.
    // Now it must offer none, so the popup depends on how the text changed and not only on what it
    // is.
    QTest::keyClick(editor, Qt::Key_Backspace);
    EXPECT_EQ(editor->text(), QStringLiteral("b"));
    EXPECT_TRUE(offered(editor).isEmpty()) << "Backspace offers nothing";
    // This Backspace empties the field, so the z that follows is the whole prefix. It is also the
    // next typed character, which turns the offers on again.
    QTest::keyClick(editor, Qt::Key_Backspace);
    QTest::keyClicks(editor, QStringLiteral("z"));
    EXPECT_EQ(offered(editor), (QStringList{QStringLiteral("Z\u00fcrich [alt] & 100%")}));
    // Return in the list takes the entry; Return in the cell keeps it.
    auto *helper = editor->findChild<ZMInspectorAutocompletionHelper *>();
    ASSERT_TRUE(helper) << "the cell offers no completion";
    // The key goes to the popup and only fills the editor. The second Return goes to the editor
    // itself and is what writes the value to the photo.
    QTest::keyClick(helper->completer()->popup(), Qt::Key_Return);
    EXPECT_EQ(editor->text(), QStringLiteral("Z\u00fcrich [alt] & 100%"));
    QTest::keyClick(editor, Qt::Key_Return);
    settle();
    EXPECT_EQ(edited->city(), QStringLiteral("Z\u00fcrich [alt] & 100%"));

    // The country cell offers the photos' countries (the saved places have none here).
    editor = startEditing(QStringLiteral("country"));
    ASSERT_TRUE(editor);
    // The typed capitals must find Schweiz. The provider returns nothing for the country, so this
    // entry can come only from the project's photos.
    QTest::keyClicks(editor, QStringLiteral("SCH"));
    EXPECT_EQ(offered(editor), (QStringList{"Schweiz"}));
    QTest::keyClick(editor, Qt::Key_Escape);
}

TEST_F(ImagesListTest, UnitChangesReformatAtOnce)
{
    const QList<Image *> photos = twelvePhotos();
    photos.at(0)->setValue(QStringLiteral("altitude"), 1000.0);
    photos.at(0)->setValue(QStringLiteral("waterDepth"), 10.0);
    const int row = int(list()->indexOf(photos.at(0)));
    const QString metres = cell(row, QStringLiteral("altitude"));
    const QString depth = cell(row, QStringLiteral("waterDepth"));
    {
        // The other distance unit applies only inside this block. The cells are read again without
        // refetching or touching the photo, so the text has to be formatted from the current
        // setting. After the block the altitude must read exactly as it did at first.
        DefaultsScope feet{{{"distanceUnit", 1}}};
        EXPECT_NE(cell(row, QStringLiteral("altitude")), metres);
        EXPECT_NE(cell(row, QStringLiteral("waterDepth")), depth);
    }
    EXPECT_EQ(cell(row, QStringLiteral("altitude")), metres);
}

// Writes through the table model directly, without an editor. The altitude text 12 m becomes the
// number 12, while a latitude of north can't be parsed, so setData returns false. The city is
// plain text and is stored as typed.
TEST_F(ImagesListTest, EditingACellWritesThroughTheFormatter)
{
    const QList<Image *> photos = twelvePhotos();
    const int row = int(list()->indexOf(photos.at(0)));
    QAbstractItemModel *model = images->tableModel();
    EXPECT_TRUE(model->setData(model->index(row, images->columnForIdentifier("altitude")), QStringLiteral("12 m")));
    EXPECT_DOUBLE_EQ(photos.at(0)->value(QStringLiteral("altitude")).toDouble(), 12.0);
    EXPECT_FALSE(model->setData(model->index(row, images->columnForIdentifier("latitude")), QStringLiteral("north")));
    EXPECT_TRUE(model->setData(model->index(row, images->columnForIdentifier("city")), QStringLiteral("Bern")));
    EXPECT_EQ(photos.at(0)->city(), QStringLiteral("Bern"));
}

// A cell opened for editing and left as it was shown writes nothing: the shown, rounded text used
// to be stored (47.123456789 became 47.12346, 432.1234 m 432.12 m).
TEST_F(ImagesListTest, ACellLeftAsItWasShownWritesNothing)
{
    const QList<Image *> photos = twelvePhotos();
    // Both values have more digits than the cell shows, so storing the shown text again would
    // change them visibly.
    photos.at(0)->setValue(QStringLiteral("latitude"), 47.123456789);
    photos.at(0)->setValue(QStringLiteral("altitude"), 432.1234);
    context()->processPendingChanges();
    // Setting up the values leaves undo steps behind. They are cleared so that canUndo at the end
    // speaks only for the two edits.
    context()->undoManager()->removeAllActions();
    ZMTableView *table = images->tableView();
    ASSERT_TRUE(table);
    // The editor is found below through the application's focus widget, so the window has to be
    // shown and active first.
    controller->window()->show();
    QApplication::setActiveWindow(controller->window());
    const int row = int(list()->indexOf(photos.at(0)));
    for (const char *key : {"latitude", "altitude"}) {
        const QModelIndex index = images->tableModel()->index(row, images->columnForIdentifier(QLatin1String(key)));
        ASSERT_TRUE(index.isValid()) << key;
        table->setFocus();
        table->setCurrentIndex(index);
        QTest::keyClick(table, Qt::Key_F2);
        auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
        ASSERT_TRUE(editor) << key;
        // Return commits the editor without a key having been typed. Unlike Escape it goes through
        // the normal commit, which is the path that must notice that the text did not change.
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::processEvents();
    }
    context()->processPendingChanges();
    // The numbers must be exactly equal, since nothing may have been written. The undo check below
    // goes further: even a write that kept the value would have no business leaving a step to
    // undo.
    EXPECT_EQ(photos.at(0)->value(QStringLiteral("latitude")).toDouble(), 47.123456789);
    EXPECT_EQ(photos.at(0)->value(QStringLiteral("altitude")).toDouble(), 432.1234);
    EXPECT_FALSE(context()->undoManager()->canUndo());
}

// ---- Sorting -----------------------------------------------------------------------------------

TEST_F(ImagesListTest, SortMenuItems)
{
    twelvePhotos();
    // Starts from another key, so the first trigger of Name picks a new key, upwards, and the
    // second finds Name already in use and turns it round.
    list()->setSortDescriptors({{QStringLiteral("timestamp"), true}});
    QMenu *menu = images->sortByMenu();
    // As shown: an "&" in a title is no shortcut mark ("Date _Time" before).
    QStringList titles;
    // Qt derives iconText from the text by dropping a single ampersand and turning a doubled one
    // into one. A title set as Date && Time reads Date & Time here, while an undoubled ampersand
    // would vanish.
    for (QAction *item : menu->actions())
        if (!item->isSeparator())
            titles << item->iconText();
    ASSERT_GE(titles.size(), 4);
    EXPECT_EQ(titles.mid(0, 4), (QStringList{"Flagged", "Name", "Date & Time", "Time Zone"}));
    for (QMenu *columns : {images->columnsMenu(), images->tableHeaderColumnsMenu()}) {
        QStringList shown;
        for (QAction *item : columns->actions())
            shown << item->iconText();
        EXPECT_TRUE(shown.contains(QStringLiteral("Date & Time"))) << shown.join(QLatin1Char('|')).toStdString();
    }
    EXPECT_EQ(images->sortControl()->menu(), images->sortControlMenu());

    QAction *nameItem = menu->actions().at(1);
    nameItem->trigger();
    EXPECT_EQ(list()->sortDescriptors().first(), (SortDescriptor{QStringLiteral("name"), true}));
    // Validation is what brings the tick up to date, so it runs before isChecked is read. The item
    // stays ticked in both directions.
    images->validateMenuItem(nameItem);
    EXPECT_TRUE(nameItem->isChecked());
    nameItem->trigger();
    EXPECT_EQ(list()->sortDescriptors().first(), (SortDescriptor{QStringLiteral("name"), false}));
    EXPECT_EQ(names(list()->arrangedObjects()).first(), QStringLiteral("l.jpg"));
    images->validateMenuItem(nameItem);
    EXPECT_TRUE(nameItem->isChecked());
    menu->actions().at(0)->trigger();
    EXPECT_EQ(list()->sortDescriptors().first().key, QStringLiteral("coordinatesNeedExport"));
    // The flag is sorted upwards, and false comes before true, so the flagged g.jpg ends up last.
    EXPECT_EQ(names(list()->arrangedObjects()).last(), QStringLiteral("g.jpg"));
}

// ---- Tabs --------------------------------------------------------------------------------------

TEST_F(ImagesListTest, TabsFollowTheDefaultAndTheProject)
{
    EXPECT_EQ(images->selectedTabIndex(), int(ZMImagesViewController::TableTab));
    EXPECT_TRUE(images->gridZoomSlider()->isHidden());
    // One click changes three things: the shown tab with its zoom slider, the user default, and
    // the setting kept in the project. The slider belongs to the grid and is hidden with the
    // table.
    images->viewSegment(0)->click();
    EXPECT_EQ(images->selectedTabIndex(), int(ZMImagesViewController::GridTab));
    EXPECT_FALSE(images->gridZoomSlider()->isHidden());
    EXPECT_EQ(UserDefaults::standard()->integerForKey(QStringLiteral("imagesViewMode")), 0);
    EXPECT_EQ(MetaAttribute::attributeDataForKey(QStringLiteral("imagesViewMode"), context()),
              ZMImagesViewController::projectSettingForTabIndex(0));

    // The project's setting wins over the user default when the pane is shown again.
    UserDefaults::standard()->setValue(QStringLiteral("imagesViewMode"), qint64(7));
    // The view mode is read again whenever the pane is about to appear. The user default now holds
    // 7, yet the grid stays because the project's own setting is asked first.
    images->viewWillAppear();
    EXPECT_EQ(images->selectedTabIndex(), int(ZMImagesViewController::GridTab));
    // A setting of 3 bytes is ignored.
    MetaAttribute::setAttributeData(QByteArray(3, '\1'), QStringLiteral("imagesViewMode"), context());
    images->selectTabAtIndex(1);
    // Changing the tab stores a project setting, as the click above showed. The three bytes are
    // therefore put back after the switch to the table; otherwise viewWillAppear could find a
    // valid setting in their place.
    MetaAttribute::setAttributeData(QByteArray(3, '\1'), QStringLiteral("imagesViewMode"), context());
    images->viewWillAppear();
    EXPECT_EQ(images->selectedTabIndex(), int(ZMImagesViewController::TableTab));
    // There is no tab 5. The request is ignored and the current tab stays, with no jump to the
    // nearest valid one.
    images->selectTabAtIndex(5);
    EXPECT_EQ(images->selectedTabIndex(), int(ZMImagesViewController::TableTab));
}

// ---- Lift and stamp -------------------------------------------------------------------------------

TEST(ZMLiftAndStampWindowControllerTest, ListsReadAsTheirElementsJoined)
{
    // Coordinates: latitude and longitude each in the coordinate unit; keywords as they stand.
    const qint64 unit = UserDefaults::standard()->integerForKey(QStringLiteral("coordinateUnit"));
    const QString coordinates = zm_latitudeFormatter(unit)->stringForObjectValue(46.5) + QStringLiteral(", ")
                                + zm_longitudeFormatter(unit)->stringForObjectValue(-8.25);
    struct Case
    {
        const char *attribute;
        QVariant value;
        QString shown;
    };
    // A full pair gives the latitude text, a comma and the longitude text. One coordinate alone
    // gives an empty string, not half a position. Keywords are joined in their order, and a single
    // one gets no comma.
    const Case cases[] = {
        {"coordinates", QVariantList{46.5, -8.25}, coordinates},
        {"coordinates", QVariantList{46.5}, QString()},
        {"keywordStrings", QStringList{QStringLiteral("Alps"), QStringLiteral("Lake")}, QStringLiteral("Alps, Lake")},
        {"keywordStrings", QStringList{QStringLiteral("Alps")}, QStringLiteral("Alps")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ZMLiftAndStampWindowController::displayValue(QString::fromLatin1(c.attribute), c.value), c.shown)
            << c.attribute << " " << c.value.toStringList().join(QLatin1Char(' ')).toStdString();
}

TEST_F(ImagesListTest, LiftAndStamp)
{
    ZMLiftAndStampWindowController *lift = ZMLiftAndStampWindowController::sharedLiftAndStampWindowController();
    // The controller is one shared object that remembers lifted values and ticks between lifts.
    // Without this reset, ticks left by earlier use would decide the defaults checked below.
    lift->reset();
    const QList<Image *> photos = twelvePhotos();
    Image *source = photos.at(3);
    source->setValue(QStringLiteral("label"), QStringLiteral("Harbour"));
    // Zero is a real altitude and must be listed, while the empty city set on the next line counts
    // as nothing to lift. The check is for a missing value, not for one that converts to false.
    source->setValue(QStringLiteral("altitude"), 0.0);
    source->setValue(QStringLiteral("city"), QString());
    source->setKeywordStrings({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    lift->liftMetadataFromImage(source);

    // First lift of the run: title and keywords listed but not ticked; altitude 0 lifted; the
    // empty city not listed.
    QHash<QString, ZMLiftAndStampWindowController::Record> records;
    // Collected by attribute so the checks don't depend on the order of the panel. For an
    // attribute that isn't listed, value() gives a default record, which is why city is expected
    // to be inactive as well.
    for (const auto &record : lift->metadataRecords())
        records.insert(record.attribute, record);
    struct Case
    {
        const char *attribute;
        bool listed, active;
    };
    for (const Case &c : {Case{"coordinates", true, true}, Case{"altitude", true, true}, Case{"label", true, false},
                          Case{"keywordStrings", true, false}, Case{"city", false, false}}) {
        EXPECT_EQ(records.contains(c.attribute), c.listed) << c.attribute;
        EXPECT_EQ(records.value(c.attribute).active, c.active) << c.attribute;
    }
    EXPECT_EQ(records.value("keywordStrings").displayValue, QStringLiteral("a, b, c"));
    EXPECT_TRUE(lift->canStampMetadata());
    ASSERT_TRUE(lift->listView());
    EXPECT_EQ(lift->listView()->count(), lift->metadataRecords().size());
    saveScreenshot(lift->window(), QStringLiteral("lift-and-stamp-panel"));

    // Keywords ticked replace; a new position drops the waypoint link and flags the photo.
    lift->setRecordActive(QStringLiteral("keywordStrings"), true);
    Image *target = photos.at(4);
    // The target starts out with the opposite of each expected result: linked to a waypoint
    // elsewhere, not flagged, and with a keyword of its own. Each check after stamping therefore
    // sees a real change.
    auto *wayPoint = context()->insert<WayPoint>();
    wayPoint->setValue(QStringLiteral("name"), QStringLiteral("WP"));
    wayPoint->setValue(QStringLiteral("latitude"), 10.0);
    wayPoint->setValue(QStringLiteral("longitude"), 10.0);
    target->setWayPoint(wayPoint);
    target->setCoordinatesNeedExportValue(false);
    target->setKeywordStrings({QStringLiteral("x")});
    lift->stampMetadataOnImages({target});
    // The target's own keyword x is gone: stamping replaces the list and does not merge the two.
    EXPECT_EQ(target->keywordStrings(), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(target->coordinates(), source->coordinates());
    EXPECT_EQ(target->wayPoint(), nullptr);
    EXPECT_TRUE(target->coordinatesNeedExportValue());
    EXPECT_DOUBLE_EQ(target->value(QStringLiteral("altitude")).toDouble(), 0.0);

    // A photo without a position: no coordinates record, the choice kept for the next lift.
    lift->setRecordActive(QStringLiteral("coordinates"), false);
    // The photo at index 2 has no position, so this lift has no coordinates record that could
    // carry the tick. When the source is lifted again the record returns unticked, so choices are
    // remembered by attribute, apart from the records.
    lift->liftMetadataFromImage(photos.at(2));
    EXPECT_FALSE(lift->activeAttributeKeys().contains(QStringLiteral("coordinates")));
    lift->liftMetadataFromImage(source);
    for (const auto &record : lift->metadataRecords()) {
        if (record.attribute == QLatin1String("coordinates")) {
            EXPECT_FALSE(record.active);
        }
    }

    // Into another project.
    ZMDocument second;
    std::unique_ptr<PhotoListWindow> secondController;
    open(second, secondController);
    auto *other = second.managedObjectContext()->insert<Image>();
    // Lifted values are not bound to the project they came from: the photo belongs to another
    // context and still gets the keywords. Its label stays empty because that record was never
    // ticked.
    lift->stampMetadataOnImages({other});
    EXPECT_EQ(other->keywordStrings(), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(other->label(), QString());

    // Nothing ticked: nothing to stamp.
    for (const auto &record : lift->metadataRecords())
        lift->setRecordActive(record.attribute, false);
    EXPECT_FALSE(lift->canStampMetadata());
    // Leaves the shared controller empty, so the lifted values and the cleared ticks don't reach
    // whatever uses it next.
    lift->reset();
}

// ---- Commands ------------------------------------------------------------------------------------------

TEST_F(ImagesListTest, FlagCommandsAndTheirTitles)
{
    const QList<Image *> photos = twelvePhotos();
    Image *flagged = photos.at(6);
    list()->setSelectedObjects({flagged, photos.at(0)});
    QAction toggle;
    // Validation recognises a command by the name in its action property, so a bare QAction is
    // enough to stand for a menu item.
    toggle.setProperty("action", QByteArrayLiteral("toggleImageFlags"));
    EXPECT_TRUE(images->validateUserInterfaceItem(&toggle));
    // The first selected photo decides both title and direction. If it has no flag, the title is
    // Flag Photos and the whole selection ends up flagged, including photos that already were; the
    // photos are not toggled one by one.
    const bool firstFlagged = static_cast<Image *>(list()->selectedObjects().first())->coordinatesNeedExportValue();
    EXPECT_EQ(toggle.text(), firstFlagged ? QStringLiteral("Clear Flags") : QStringLiteral("Flag Photos"));
    context()->undoManager()->removeAllActions();
    images->toggleImageFlags(&toggle);
    EXPECT_EQ(flagged->coordinatesNeedExportValue(), !firstFlagged);
    EXPECT_EQ(photos.at(0)->coordinatesNeedExportValue(), !firstFlagged);
    context()->undoManager()->undo();
    EXPECT_TRUE(flagged->coordinatesNeedExportValue());

    EXPECT_EQ(ZMImagesViewController::toggleFlagsTitle(1, false), QStringLiteral("Flag Photo"));
    EXPECT_EQ(ZMImagesViewController::toggleFlagsTitle(1, true), QStringLiteral("Clear Flag"));

    // Find nearby needs one photo with a position.
    QAction nearby;
    nearby.setProperty("action", QByteArrayLiteral("findNearbyCDFinderAction"));
    // The photo at index 2 has no position, so there is nothing to search around and the command
    // is off. The one at index 0 has one.
    list()->setSelectedObjects({photos.at(2)});
    EXPECT_FALSE(images->validateUserInterfaceItem(&nearby));
    list()->setSelectedObjects({photos.at(0)});
    EXPECT_TRUE(images->validateUserInterfaceItem(&nearby));
    QList<QUrl> opened;
    // The lookup pretends that a program handles the scheme, and the opener records the address
    // instead of launching anything. The command can then run on a machine without that program.
    ZMImagesViewController::setSchemeHandlerLookup([](const QString &) { return QStringLiteral("neofinder.desktop"); });
    ZMImagesViewController::setUrlOpener([&](const QUrl &url) { opened << url; return true; });
    images->findNearbyCDFinderAction(&nearby);
    // Both hooks are static, and the opener refers to the local list opened, so they are removed
    // as soon as the command has run and before any ASSERT can leave the test.
    ZMImagesViewController::setSchemeHandlerLookup(nullptr);
    ZMImagesViewController::setUrlOpener(nullptr);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().scheme(), QStringLiteral("cdfinder"));
    // The pattern accepts 47 as well as 47.0 or 47.000, since the number of decimals does not
    // matter. The order of the fields and the distance of 100 are fixed.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^cdfinder://find/gps/&lat=47(\\.0*)?&long=8(\\.0*)?&distance=100$"))
                    .match(opened.first().toString())
                    .hasMatch())
        << opened.first().toString().toStdString();

    // Before: "Import Photos Selection" was on and did nothing where no Photos application can be
    // asked (no automation peer here): it is off.
    QAction photosSelection;
    photosSelection.setProperty("action", QByteArrayLiteral("photosAppSelectionImportAction"));
    // The peer is shared by the whole program. It is kept here and set again after the check, so
    // later code finds the one it had.
    const std::shared_ptr<VKAutomationPeer> peer = VKAutomation::peer();
    VKAutomation::setPeer(nullptr);
    EXPECT_FALSE(images->validateUserInterfaceItem(&photosSelection));
    VKAutomation::setPeer(peer);

    // Without their features the time-zone commands are off; the delete key removes at once.
    QAction ignore;
    ignore.setProperty("action", QByteArrayLiteral("ignoreTimezoneAction"));
    EXPECT_FALSE(images->validateUserInterfaceItem(&ignore));
    images->imagesTableView()->setFocus();
    // Only the photo at index 0 is still selected, so one key press takes the twelve photos down
    // to eleven. No question is asked first; the pending changes are processed before counting.
    QTest::keyClick(images->imagesTableView(), Qt::Key_Delete);
    context()->processPendingChanges();
    EXPECT_EQ(list()->count(), 11);
}

// ---- Drops ----------------------------------------------------------------------------------------------


TEST_F(ImagesListTest, DraggedPhotosCarryTheirIDsAndAPile)
{
    const QList<Image *> photos = twelvePhotos();
    list()->setSelectedObjects({photos.at(0), photos.at(1), photos.at(2)});
    const QList<Image *> selected = images->selectedImages();
    // The caller owns the returned data, so it is held in a unique_ptr. With nothing to drag the
    // function returns nullptr, as the last check shows.
    std::unique_ptr<QMimeData> data(images->dragMimeData(selected));
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->hasFormat(Image::PasteboardType));
    // Reads the IDs back through the context, which proves that the written data can be turned
    // into the three photos again and not just that the format is present.
    EXPECT_EQ(zm_readObjectIDs(data.get(), Image::PasteboardType, context()).size(), 3);
    const QPixmap pile = images->dragPixmap(selected);
    EXPECT_FALSE(pile.isNull());
    // Three photos make a wider picture than one, so the pile spreads out with the selection. The
    // table reports no dragged images, because building the data and the picture does not start a
    // drag.
    EXPECT_GT(pile.width(), images->dragPixmap({selected.first()}).width());
    EXPECT_TRUE(images->imagesTableView()->draggedImages().isEmpty());
    EXPECT_EQ(images->dragMimeData({}), nullptr);
}
