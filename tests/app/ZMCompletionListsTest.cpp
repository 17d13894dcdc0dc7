// Every completion list of the program shows its names whole, however narrow the field or the
// column it opens under, and stays on the screen: the photo list's place-name cells, the
// inspector's place-name fields and keywords, and the saved-places editor's country fields.
#include "app/ZMMainViewController.h"
#include "app/ZMMainWindowController.h"
#include "model/Image.h"
#include "model/Place.h"
#include "model/ZMDocument.h"
#include "photos/ZMImagesViewController.h"
#include "photos/ZMInspectorAutocompletionHelper.h"
#include "photos/ZMInspectorViewController.h"
#include "places/ZMPlacesDetailAutocompletionHelper.h"
#include "places/ZMPlacesDetailViewController.h"
#include "places/ZMPlacesListViewController.h"
#include "places/ZMPlacesManager.h"
#include "places/ZMPlacesTreeController.h"
#include "places/ZMPlacesWindowController.h"
#include "platform/UserDefaults.h"
#include "platform/store/ArrayController.h"
#include "platform/store/ManagedObjectContext.h"
#include "tests/support/PlacesTestSupport.h"
#include "tests/support/ZMSheetTestSupport.h"
#include "ui/ZMTableView.h"
#include "ui/ZMTokenField.h"

#include "ProjectWindowFixture.h"
#include "TestSupport.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QLineEdit>
#include <QScreen>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

using namespace zmsheettest;

namespace {

// Both names begin with "Zer", the text typed at every site, so each completer has a match to
// offer, and both are much wider than the 50-pixel column the first case sets up.
const QString LongCity = QStringLiteral("Zermatt-Riffelalp Resort and Gornergrat Station");
const QString LongKeyword = QStringLiteral("Zermatt Gornergrat Railway Anniversary Excursion");

class CompletionListsTest : public ProjectWindowFixture
{
protected:
    // As a member of the derived fixture this is built after ProjectWindowFixture's constructor
    // but before SetUp, and it is destroyed before the base fixture is.
    DefaultsScope units{{{"coordinateUnit", 0}}};
};

// Where a list opens: the widget typed into (given focus and clicked as a person would) and the
// completer whose list shows.
struct Site
{
    // Either pointer stays null when a lookup fails. The test asserts both before it types, so the
    // failure message names the site.
    QWidget *field = nullptr;
    QCompleter *completer = nullptr;
};

} // namespace

TEST_F(CompletionListsTest, EveryListShowsItsNamesWholeOnTheScreen)
{
    // This image supplies the names to complete. The second one has no city and no keywords, so
    // its fields start empty and the typed "Zer" is the whole prefix.
    Image *named = Image::insertInManagedObjectContext(document.managedObjectContext());
    named->setName(QStringLiteral("IMG_1.jpg"));
    named->setValue(QStringLiteral("city"), LongCity);
    named->setKeywordStrings({LongKeyword});
    Image *edited = Image::insertInManagedObjectContext(document.managedObjectContext());
    edited->setName(QStringLiteral("IMG_2.jpg"));
    document.managedObjectContext()->processPendingChanges();

    // The saved places: one with a long country name (the editor completes countries), one being
    // edited.
    UserDefaults::standard()->setValue(QStringLiteral("mapTileURLTemplate"), QString());
    // The window controller and the places context are shared objects that outlive this test,
    // which is why the records added below are taken out again.
    ZMPlacesWindowController *places = ZMPlacesWindowController::sharedPlacesWindowController();
    ManagedObjectContext *placesContext = ZMPlacesManager::sharedPlacesManager()->managedObjectContext();
    Place *known = placestest::addPlace(placesContext, QStringLiteral("Known"), 0);
    known->setValue(QStringLiteral("country"), LongCity);
    known->setValue(QStringLiteral("countryEnabled"), true);
    Place *place = placestest::addPlace(placesContext, QStringLiteral("Edited"), 1);
    place->setValue(QStringLiteral("countryEnabled"), true);
    placesContext->processPendingChanges();
    // A failed ASSERT returns from the test body, so the cleanup hangs on scope exit rather than
    // standing at the end. It captures by reference and is declared after the locals it uses, so
    // they still exist when it runs.
    const auto forget = qScopeGuard([&] {
        placesContext->deleteObject(known);
        placesContext->deleteObject(place);
        placesContext->processPendingChanges();
        places->window()->hide();
    });

    ZMImagesViewController *images = controller->mainViewController()->imagesViewController();
    ASSERT_TRUE(images);
    images->setColumnHidden(QStringLiteral("city"), false);

    struct Case
    {
        const char *name;
        // Each site is opened only when its turn comes, after the previous list is closed. The
        // lambdas capture the test's locals by reference and must run inside this body.
        std::function<Site()> open; // brings the field up, its window active
        const char *typed;
    };
    const Case cases[] = {
        {"photo list's City cell (a narrow column)",
         [&]() -> Site {
             controller->imagesArrayController()->setSelectedObjects(ManagedObjectList{edited});
             settle(20);
             ZMTableView *table = images->ZMMasterViewContentController::tableView();
             const int column = images->columnForIdentifier(QStringLiteral("city"));
             // A list that merely copied the cell's 50 pixels would cut the long city name, which
             // is the situation the case needs.
             table->setColumnWidth(column, 50);
             // The row follows the arranged order, not the order of insertion, so it is looked up
             // after the selection has settled.
             const int row = int(controller->imagesArrayController()->arrangedObjects().indexOf(edited));
             const QModelIndex index = images->tableModel()->index(row, column);
             table->scrollTo(index);
             table->setCurrentIndex(index);
             table->setFocus();
             QTest::keyClick(table, Qt::Key_F2);
             // An item view parents its cell editor to the viewport, so the line edit opened by F2
             // is searched for there and not under the table itself.
             auto *editor = table->viewport()->findChild<QLineEdit *>();
             auto *helper = editor ? editor->findChild<ZMInspectorAutocompletionHelper *>() : nullptr;
             return {editor, helper ? helper->completer() : nullptr};
         },
         "Zer"},
        {"inspector's City field",
         [&]() -> Site {
             controller->imagesArrayController()->setSelectedObjects(ManagedObjectList{edited});
             settle(20);
             QLineEdit *field = inspector->fieldForKey(QStringLiteral("city"));
             // A tab widget switches only to one of its own pages, so this relies on the field
             // being a direct child of its page. The page has to be in front before the field can
             // be clicked.
             inspector->tabView()->setCurrentWidget(field->parentWidget());
             QTest::mouseClick(field, Qt::LeftButton);
             ZMInspectorAutocompletionHelper *helper = inspector->autocompletionHelper(QStringLiteral("city"));
             return {field, helper ? helper->completer() : nullptr};
         },
         "Zer"},
        {"inspector's Keywords",
         [&]() -> Site {
             controller->imagesArrayController()->setSelectedObjects(ManagedObjectList{edited});
             settle(20);
             ZMTokenField *field = inspector->keywordsField();
             inspector->tabView()->setCurrentWidget(field->parentWidget());
             field->setFocus();
             return {field, field->completer()};
         },
         "Zer"},
        {"saved place's Country field",
         [&]() -> Site {
             places->showWindow();
             ZMPlacesTreeController *tree = places->listViewController()->treeController();
             // The tree is reloaded so that the places just added are in it before one of them is
             // selected. The spin after the selection gives the editor time to take the place up.
             tree->reload();
             tree->vk_setSelectedObjects({place});
             placestest::spin();
             ZMPlacesDetailViewController *editor = places->detailViewController();
             // The loop has activated the project window, but this field lives in another one,
             // which has to be active for the field to get the keyboard.
             QApplication::setActiveWindow(editor->window());
             QLineEdit *field = editor->fieldForKey(QStringLiteral("country"));
             // The helper is recognised by the very field it serves. If none matches, the null
             // completer returned below stops the test at its ASSERT.
             for (ZMPlacesDetailAutocompletionHelper *helper : editor->autocompletionHelpers())
                 if (helper->textField() == field) {
                     QTest::mouseClick(field, Qt::LeftButton);
                     return {field, helper->completer()};
                 }
             return {field, nullptr};
         },
         "Zer"},
    };
    for (const Case &c : cases) {
        QApplication::setActiveWindow(controller->window());
        const Site site = c.open();
        ASSERT_TRUE(site.field && site.completer) << c.name;
        // Typed keys are needed here: a line edit opens its completer on text the user edits, not
        // on text set from code.
        QTest::keyClicks(site.field, QLatin1String(c.typed));
        QAbstractItemView *list = site.completer->popup();
        ASSERT_TRUE(QTest::qWaitFor([&] { return list->isVisible(); }, 2000)) << c.name << ": no list";
        // Every name shown fits the list's inside.
        int widest = 0;
        QStringList shown;
        for (int row = 0; row < list->model()->rowCount(); ++row) {
            // The popup's model holds just the rows that match the prefix, and the completion
            // column is the one whose text is offered.
            shown << list->model()->index(row, site.completer->completionColumn()).data().toString();
            widest = std::max(widest, list->fontMetrics().horizontalAdvance(shown.last()));
        }
        // Without this a list of short, unrelated names would pass the width check and prove
        // nothing.
        EXPECT_TRUE(shown.contains(LongCity) || shown.contains(LongKeyword)) << c.name << ": " << shown.join(", ").toStdString();
        // The viewport is measured because the frame and a scroll bar take their share of the
        // list's full width.
        EXPECT_GE(list->viewport()->width(), widest) << c.name << ": the list is " << list->width() << " wide";
        // The popup is a window of its own, so its geometry is in global coordinates, like the
        // screen's.
        const QRect screen = list->screen()->availableGeometry();
        EXPECT_TRUE(screen.contains(list->geometry())) << c.name << ": the list leaves the screen";
        list->hide();
        // The list is hidden first, so Escape reaches a field with no list open, and the next site
        // starts after the events have settled.
        QTest::keyClick(site.field, Qt::Key_Escape);
        settle(5);
    }
}
