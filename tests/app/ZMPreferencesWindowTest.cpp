// The preferences window: panes from the registry, finding a pane by its path, the toolbar's on
// state and the window's height, and the General, Advanced and Toolbar panes against the settings.
#include "ZMSheetTestSupport.h"
#include "app/ZMAdvancedPreferencesViewController.h"
#include "app/ZMApplicationDelegate.h"
#include "app/ZMDocumentController.h"
#include "app/ZMFeatureWiring.h"
#include "app/ZMGeneralPreferencesViewController.h"
#include "app/ZMMainMenu.h"
#include "app/ZMMainViewController.h"
#include "app/ZMMainWindowController.h"
#include "app/ZMPreferencesTabViewController.h"
#include "app/ZMPreferencesWindow.h"
#include "app/ZMPreferencesWindowController.h"
#include "app/ZMToolbarPreferencesViewController.h"
#include "model/ZMDocument.h"
#include "platform/UserDefaults.h"
#include "ui/ZMParentWindow.h"
#include "ui/ZMPreferencesPaneRegistry.h"
#include "ui/ZMPreferencesViewController.h"
#include "ui/ZMToolbar.h"
#include "ui/ZMUserDefaults.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTableWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// These settings live in the standard store, which the tests share. Values left behind by one test
// would change what the next one reads, so a test that writes a further key should add it here
// too.
const QStringList TouchedKeys = {ZMMainViewController::ToolbarItemsKey, ZMAdvancedPreferencesViewController::DateHandlingKey,
                                 ZMAdvancedPreferencesViewController::CopyToSidecarKey,
                                 ZMGeneralPreferencesViewController::ShowHelpOnLaunchKey};

// Makes three passes, so that work posted while one pass runs is picked up by a later one. The
// tests call it between an action (a settings write, a click, a window being shown) and reading
// the widgets that should have followed.
void processEvents()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// Removes the settings these tests touch, and registers the shell's panes, for each test.
class PreferencesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Clears before the test as well as after it, so values already in the store when the
        // program starts do not reach the first test.
        clear();
        // This runs again before each test in the same process, while the tests that look at the
        // tabs expect general, toolbar and advanced once each. Registering them repeatedly must
        // therefore not add duplicates.
        ZMFeatureWiring::addApplicationPreferencePanes();
    }
    void TearDown() override
    {
        // Tests that add "test-pane" leave its removal to this line, which also runs when an
        // ASSERT has returned early from the test body. It runs for tests that never added the
        // pane as well, so removing an unknown path must be harmless.
        ZMPreferencesPaneRegistry::remove(QStringLiteral("test-pane"));
        clear();
    }
    static void clear()
    {
        // Removes only what was set for the key. A later read gives the registered default if
        // there is one.
        for (const QString &key : TouchedKeys)
            UserDefaults::standard()->removeObjectForKey(key);
    }
};

// A pane of another feature, as one would register it.
class TestPane : public ZMViewController, public ZMPreferencesViewController
{
public:
    // The label's fixed height sets a lower bound on the pane's height, so a test can choose how
    // tall the window has to become. The layout and the label are children of the pane and are
    // deleted with it.
    explicit TestPane(int height)
    {
        auto *layout = new QVBoxLayout(this);
        auto *label = new QLabel(QStringLiteral("Test pane"), this);
        label->setFixedHeight(height);
        layout->addWidget(label);
    }
    // Matches the path the tests register the pane under; the lookup test compares the two.
    QString panelPath() const override { return QStringLiteral("test-pane"); }
};

// Looks the button up by object name, which has to equal the pane's path exactly. The result is
// null when the toolbar has no such button.
QToolButton *buttonFor(ZMPreferencesWindowController &controller, const QString &path)
{
    return controller.contentViewController()->toolbar()->findChild<QToolButton *>(path);
}

// Returns the paths of the checked tabs in tab order. Comparing the result with a list of one path
// therefore proves two things at once: that button is on and the others are off.
QStringList checkedButtons(ZMPreferencesWindowController &controller)
{
    QStringList checked;
    // A tab item may come without a button; it is passed over rather than dereferenced.
    for (const auto &item : controller.contentViewController()->tabItems())
        if (item.button && item.button->isChecked())
            checked << item.identifier;
    return checked;
}

} // namespace

TEST_F(PreferencesTest, RegisteredPanesAppearInOrderAndAreFoundByPathIgnoringCase)
{
    // The last argument decides the position. The pane is registered after the application's own,
    // yet 50 places it behind general and before toolbar.
    ZMPreferencesPaneRegistry::add(QStringLiteral("test-pane"), QStringLiteral("Test"), QStringLiteral(":/preferences/general.svg"),
                                   [] { return new TestPane(400); }, 50);
    ZMPreferencesWindowController controller;
    QStringList identifiers;
    for (const auto &item : controller.contentViewController()->tabItems())
        identifiers << item.identifier;
    EXPECT_EQ(identifiers, (QStringList{"general", "test-pane", "toolbar", "advanced"}));
    // Nothing has been asked for yet, so this is the initial selection: the first pane in order.
    EXPECT_EQ(controller.contentViewController()->selectedIdentifier(), QStringLiteral("general"));

    // The rows run in sequence on one controller, so each starts from the selection the row before
    // it left.
    const struct
    {
        QString path;
        QString selected; // empty: nothing returned
    } cases[] = {
        {"ADVANCED", "advanced"}, {"Test-Pane", "test-pane"}, {"toolbar", "toolbar"}, {"nowhere", ""}, {"", ""},
    };
    // Holds the last path that was found. After "toolbar" is shown, "nowhere" and the empty path
    // must return null and still leave toolbar selected, with its button on.
    QString current = QStringLiteral("general");
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.path.toStdString());
        QWidget *pane = controller.showPanelWithPath(entry.path);
        if (entry.selected.isEmpty()) {
            EXPECT_EQ(pane, nullptr);
        } else {
            ASSERT_NE(pane, nullptr);
            // The controller hands back a plain widget, so the preferences interface has to be
            // fetched from it before its path can be read.
            EXPECT_EQ(ZMPreferencesViewController::from(pane)->panelPath(), entry.selected);
            current = entry.selected;
        }
        EXPECT_EQ(controller.contentViewController()->selectedIdentifier(), current);
        EXPECT_EQ(checkedButtons(controller), QStringList{current});
    }
}

TEST_F(PreferencesTest, ADelegateShowsTheWindowOnAPaneAndKeepsIt)
{
    ZMPreferencesPaneRegistry::add(QStringLiteral("test-pane"), QStringLiteral("Test"), QStringLiteral(":/preferences/general.svg"),
                                   [] { return new TestPane(120); }, 50);
    ZMApplicationDelegate delegate(ZMDocumentController::sharedDocumentController(), UserDefaults::standard());
    QWidget *pane = delegate.showPreferencesPanelWithPath(QStringLiteral("test-pane"));
    ASSERT_NE(pane, nullptr);
    // TestPane has no Q_OBJECT macro, so qobject_cast could not tell it from its base class;
    // dynamic_cast can.
    EXPECT_NE(dynamic_cast<TestPane *>(pane), nullptr);
    ZMPreferencesWindowController *controller = delegate.preferencesWindowController();
    EXPECT_TRUE(controller->window()->isVisible());
    // A failed lookup must not disturb the window: the pane shown before stays selected, and the
    // delegate still holds the same controller.
    EXPECT_EQ(delegate.showPreferencesPanelWithPath(QStringLiteral("missing")), nullptr);
    EXPECT_EQ(controller->contentViewController()->selectedViewController(), pane);
    EXPECT_EQ(delegate.preferencesWindowController(), controller);
    controller->window()->close();
}

TEST_F(PreferencesTest, AMakerThatGivesNoPaneIsLeftOut)
{
    // The maker returns a real widget, but one without the preferences interface. The controller
    // must drop it without failing, so the path finds nothing and just the application's three
    // tabs remain.
    ZMPreferencesPaneRegistry::add(QStringLiteral("test-pane"), QStringLiteral("Test"), QString(),
                                   [] { return new QLabel(QStringLiteral("not a pane")); }, 50);
    ZMPreferencesWindowController controller;
    EXPECT_EQ(controller.showPanelWithPath(QStringLiteral("test-pane")), nullptr);
    EXPECT_EQ(controller.contentViewController()->tabItems().size(), 3);
}

TEST_F(PreferencesTest, ButtonsMoveTheOnStateAndTheWindowTakesThePanesHeight)
{
    ZMPreferencesPaneRegistry::add(QStringLiteral("test-pane"), QStringLiteral("Test"), QStringLiteral(":/preferences/general.svg"),
                                   [] { return new TestPane(500); }, 50);
    ZMPreferencesWindowController controller;
    controller.showWindow();
    processEvents();
    // Measured after the events have run, when the layout has settled. It is the baseline for both
    // height checks below.
    const int generalHeight = controller.window()->height();

    QToolButton *test = buttonFor(controller, QStringLiteral("test-pane"));
    ASSERT_TRUE(test);
    EXPECT_EQ(test->iconSize(), QSize(32, 32));
    test->click();
    processEvents();
    EXPECT_EQ(checkedButtons(controller), QStringList{"test-pane"});
    // The pane holds a label 500 pixels high. The exact growth depends on the general pane's own
    // height and on the style's margins, so the check asks only for clearly more than 300 pixels.
    EXPECT_GT(controller.window()->height(), generalHeight + 300);

    // A click on the selected button keeps it on.
    test->click();
    EXPECT_EQ(checkedButtons(controller), QStringList{"test-pane"});

    buttonFor(controller, QStringLiteral("general"))->click();
    processEvents();
    EXPECT_EQ(checkedButtons(controller), QStringList{"general"});
    // Going back must give the exact starting height. A window that grew for a tall pane but did
    // not shrink again would fail here.
    EXPECT_EQ(controller.window()->height(), generalHeight);
    controller.window()->close();
}

TEST_F(PreferencesTest, TheToolbarCannotBeHidden)
{
    ZMPreferencesWindowController controller;
    ZMPreferencesWindow *window = controller.window();
    // One action that must be refused and one that must be accepted, so a validator that gives the
    // same answer to everything fails.
    QAction toggle(QStringLiteral("Hide Toolbar"));
    toggle.setObjectName(QStringLiteral("toggleToolbar"));
    QAction other(QStringLiteral("Copy"));
    other.setObjectName(QStringLiteral("copy"));
    EXPECT_FALSE(window->validateMenuItem(&toggle));
    EXPECT_TRUE(window->validateMenuItem(&other));
    // QMainWindow shows the menu from this method on a right click, by default with entries that
    // hide toolbars. Null means no menu appears.
    EXPECT_EQ(window->createPopupMenu(), nullptr);
    QToolBar *toolbar = controller.contentViewController()->toolbar();
    EXPECT_FALSE(toolbar->isMovable());
    // Qt gives a toolbar its own show and hide action. Keeping that action invisible stops it from
    // turning up in a menu it is added to.
    EXPECT_FALSE(toolbar->toggleViewAction()->isVisible());
}

TEST_F(PreferencesTest, GeneralPaneCheckBoxesFollowAndStoreTheirSettings)
{
    ZMGeneralPreferencesViewController pane;
    EXPECT_EQ(pane.panelPath(), QStringLiteral("general"));
    QCheckBox *help = pane.checkBoxForKey(ZMGeneralPreferencesViewController::ShowHelpOnLaunchKey);
    ASSERT_TRUE(help);
    // SetUp has removed the key, so this is the value of a setting nobody has stored.
    EXPECT_FALSE(help->isChecked());
    help->click();
    EXPECT_TRUE(UserDefaults::standard()->boolForKey(ZMGeneralPreferencesViewController::ShowHelpOnLaunchKey));
    // The click above tested box to setting; this tests the other direction. The write bypasses
    // the pane, which has to notice the change by itself.
    UserDefaults::standard()->setValue(ZMGeneralPreferencesViewController::ShowHelpOnLaunchKey, false);
    processEvents();
    EXPECT_FALSE(help->isChecked());
    // For these two, only the presence of a box is checked. Their keys are not among those cleared
    // between tests, so clicking the boxes would leave changed values in the store.
    EXPECT_TRUE(pane.checkBoxForKey(ZMGeneralPreferencesViewController::AutomaticallyChecksForUpdatesKey));
    EXPECT_TRUE(pane.checkBoxForKey(ZMGeneralPreferencesViewController::SendCrashReportsKey));
}

TEST_F(PreferencesTest, AdvancedPaneReadsTheDateHandlingTable)
{
    // Stored value, box ticked, box locked, and the value found in the store afterwards. 2 and 3
    // tick the box, 0 and 3 lock it. Values outside 0 to 3 are replaced: 7 is read, the store then
    // holds 1, and the box is unticked and enabled.
    const struct
    {
        QVariant stored;
        bool preserve;
        bool locked;
        qint64 afterwards;
    } cases[] = {
        {qint64(0), false, true, 0}, {qint64(1), false, false, 1}, {qint64(2), true, false, 2},
        {qint64(3), true, true, 3},  {qint64(7), false, false, 1}, {qint64(-1), false, false, 1},
    };
    // One pane serves all the rows, so the changes between states are tested too, such as the box
    // being enabled again when 0 is followed by 1.
    ZMAdvancedPreferencesViewController pane;
    QCheckBox *box = pane.preserveModificationDateCheckBox();
    ASSERT_TRUE(box);
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.stored.toString().toStdString());
        UserDefaults::standard()->setValue(ZMAdvancedPreferencesViewController::DateHandlingKey, entry.stored);
        processEvents();
        EXPECT_EQ(pane.preserveModificationDate(), entry.preserve);
        EXPECT_EQ(pane.imageHandlingOptionLocked(), entry.locked);
        EXPECT_EQ(box->isChecked(), entry.preserve);
        EXPECT_EQ(box->isEnabled(), !entry.locked);
        EXPECT_EQ(UserDefaults::standard()->integerForKey(ZMAdvancedPreferencesViewController::DateHandlingKey), entry.afterwards);
    }
}

TEST_F(PreferencesTest, AdvancedPaneStoresTheCheckBoxAndRestoresFactoryValues)
{
    UserDefaults *defaults = UserDefaults::standard();
    // 1 leaves the box unticked and unlocked. From 0 or 3 it would be disabled, and click() does
    // nothing on a disabled box.
    defaults->setValue(ZMAdvancedPreferencesViewController::DateHandlingKey, qint64(1));
    ZMAdvancedPreferencesViewController pane;
    QCheckBox *box = pane.preserveModificationDateCheckBox();
    ASSERT_TRUE(box && box->isEnabled());
    // Ticking turns 1 into 2 and unticking turns it back into 1, so the box moves only between the
    // two unlocked values.
    box->click();
    EXPECT_EQ(defaults->integerForKey(ZMAdvancedPreferencesViewController::DateHandlingKey), 2);
    box->click();
    EXPECT_EQ(defaults->integerForKey(ZMAdvancedPreferencesViewController::DateHandlingKey), 1);

    // Moves both settings away from their factory values before the reset: 3 locks the box, and
    // the sidecar copy is turned on.
    defaults->setValue(ZMAdvancedPreferencesViewController::DateHandlingKey, qint64(3));
    defaults->setValue(ZMAdvancedPreferencesViewController::CopyToSidecarKey, true);
    processEvents();
    EXPECT_TRUE(pane.copyToSidecarCheckBox()->isChecked());
    pane.resetButton()->click();
    processEvents();
    const QVariantMap factory = ZMUserDefaults::factoryDefaults();
    EXPECT_EQ(defaults->integerForKey(ZMAdvancedPreferencesViewController::DateHandlingKey),
              factory.value(ZMAdvancedPreferencesViewController::DateHandlingKey).toLongLong());
    EXPECT_EQ(defaults->boolForKey(ZMAdvancedPreferencesViewController::CopyToSidecarKey),
              factory.value(ZMAdvancedPreferencesViewController::CopyToSidecarKey).toBool());
    // Stored in the user's layer, not only read from the factory one.
    EXPECT_TRUE(defaults->contains(ZMAdvancedPreferencesViewController::DateHandlingKey));
    // These two checks also pin the factory values themselves: sidecar copy off, and a date
    // handling that does not lock the box, which rules out 0 and 3.
    EXPECT_FALSE(pane.copyToSidecarCheckBox()->isChecked());
    EXPECT_TRUE(box->isEnabled());
}

TEST_F(PreferencesTest, ToolbarPaneRowsFollowTheStoredChoice)
{
    // Covers a stored false, a stored text and a stored true. Items without an entry in the
    // dictionary must show as on.
    UserDefaults::standard()->setValue(ZMMainViewController::ToolbarItemsKey,
                                       QVariantMap{{"toolbar.csv-export", false}, {"toolbar.gpx-export", QStringLiteral("NO")},
                                                   {"toolbar.groups", true}});
    ZMToolbarPreferencesViewController pane;
    QTableWidget *table = pane.tableView();
    ASSERT_TRUE(table);
    // Both counts are asserted, not merely expected, because the loop below dereferences the
    // table's items row by row.
    ASSERT_EQ(pane.numberOfRows(), 22);
    ASSERT_EQ(table->rowCount(), 22);
    EXPECT_EQ(table->selectionMode(), QAbstractItemView::NoSelection);
    QStringList groups;
    for (int row = 0; row < pane.numberOfRows(); ++row) {
        const QVariantMap item = pane.itemAtRow(row);
        const QString identifier = item.value("identifier").toString();
        SCOPED_TRACE(identifier.toStdString());
        EXPECT_EQ(item.value("title").toString(), ZMMainViewController::localizedToolbarItemLabel(identifier));
        EXPECT_NE(item.value("title").toString(), identifier); // the table names every row
        if (item.value("group").toBool()) {
            groups << identifier;
            // Rows that head a group offer no check box and are set in bold. They have no on
            // state, so the loop goes on before comparing one.
            EXPECT_FALSE(table->item(row, 0)->flags() & Qt::ItemIsUserCheckable);
            EXPECT_TRUE(table->item(row, 0)->font().bold());
            continue;
        }
        // A stored text is no number: the row counts as shown.
        const bool shown = identifier != QLatin1String("toolbar.csv-export");
        EXPECT_EQ(item.value("enabled").toBool(), shown);
        EXPECT_EQ(table->item(row, 0)->checkState(), shown ? Qt::Checked : Qt::Unchecked);
    }
    EXPECT_EQ(groups, (QStringList{"toolbar.group.groups", "toolbar.group.load", "toolbar.group.process", "toolbar.group.output"}));
    // Valid rows are 0 to 21. One past the end and a negative row both give an empty map.
    EXPECT_TRUE(pane.itemAtRow(22).isEmpty());
    EXPECT_TRUE(pane.itemAtRow(-1).isEmpty());
}

TEST_F(PreferencesTest, ToolbarRowChangesTheToolbarOfAnOpenProjectWindow)
{
    // Starts with exactly two entries, so the checks below can tell whether a change keeps the
    // others and adds just one of its own.
    UserDefaults::standard()->setValue(ZMMainViewController::ToolbarItemsKey,
                                       QVariantMap{{"toolbar.csv-export", false}, {"toolbar.groups", false}});
    // Declared before the window controller, which holds its address, so that it is destroyed
    // after it.
    ZMDocument document;
    ASSERT_TRUE(document.initWithType(ZMDocument::TypeIdentifier));
    ZMMainWindowController windowController(&document);
    windowController.showWindow();
    processEvents();
    // The item must be missing at first; otherwise finding it later would not prove that the tick
    // brought it in.
    ASSERT_FALSE(windowController.toolbar()->itemIdentifiers().contains(QStringLiteral("toolbar.csv-export")));

    ZMToolbarPreferencesViewController pane;
    pane.show();
    // The identifiers are listed in the order of the table's rows, so an index into the list is
    // also the row number.
    const int row = int(ZMToolbarPreferencesViewController::toolbarItemIdentifiers().indexOf(QStringLiteral("toolbar.csv-export")));
    // Changing the item's state makes the table report a change, as a user's tick would. From
    // there the pane writes the dictionary and the open window updates its toolbar from the
    // setting.
    pane.tableView()->item(row, 0)->setCheckState(Qt::Checked);
    processEvents();
    // The whole dictionary is compared: csv-export has turned true, and the entry for groups has
    // survived the write.
    EXPECT_EQ(UserDefaults::standard()->dictionaryForKey(ZMMainViewController::ToolbarItemsKey),
              (QVariantMap{{"toolbar.csv-export", true}, {"toolbar.groups", false}}));
    EXPECT_TRUE(windowController.toolbar()->itemIdentifiers().contains(QStringLiteral("toolbar.csv-export")));

    // This item has no stored entry yet and is shown by default. Unticking it must add one, which
    // takes the dictionary from two entries to three.
    const int mediaRow = int(ZMToolbarPreferencesViewController::toolbarItemIdentifiers().indexOf(QStringLiteral("toolbar.media-browser")));
    pane.tableView()->item(mediaRow, 0)->setCheckState(Qt::Unchecked);
    processEvents();
    EXPECT_FALSE(windowController.toolbar()->itemIdentifiers().contains(QStringLiteral("toolbar.media-browser")));
    EXPECT_EQ(UserDefaults::standard()->dictionaryForKey(ZMMainViewController::ToolbarItemsKey).size(), 3);
}

// On a fresh install the pane's "Group Toolbar Items by Stage" shows what the window does: it
// showed ticked while the window read the missing value as "not grouped".
TEST_F(PreferencesTest, AFreshInstallsToolbarPaneShowsWhetherTheWindowGroupsItsItems)
{
    UserDefaults::standard()->removeObjectForKey(ZMMainViewController::ToolbarItemsKey);
    // Puts the factory value in the defaults layer only. Window and pane both read it from there,
    // as when the user has never chosen anything.
    UserDefaults::standard()->registerDefaults(
        {{ZMMainViewController::ToolbarItemsKey, ZMUserDefaults::factoryDefaults().value(ZMMainViewController::ToolbarItemsKey)}});
    ZMDocument document;
    ASSERT_TRUE(document.initWithType(ZMDocument::TypeIdentifier));
    ZMMainWindowController windowController(&document);
    windowController.showWindow();
    processEvents();
    // The item for the load group is in the toolbar only while items are grouped, so its presence
    // tells which arrangement the window uses.
    const bool grouped = windowController.toolbar()->itemIdentifiers().contains(QStringLiteral("toolbar.group.load"));
    EXPECT_FALSE(grouped) << "a fresh install shows every stage's items";

    ZMToolbarPreferencesViewController pane;
    pane.show();
    const int row = int(ZMToolbarPreferencesViewController::toolbarItemIdentifiers().indexOf(QStringLiteral("toolbar.groups")));
    // Compared with what the window did, not with a fixed false, so the pane and the window cannot
    // drift apart unnoticed.
    EXPECT_EQ(pane.itemAtRow(row).value("enabled").toBool(), grouped);
    EXPECT_EQ(pane.tableView()->item(row, 0)->checkState(), grouped ? Qt::Checked : Qt::Unchecked);
    // Ticking it groups the window's items.
    pane.tableView()->item(row, 0)->setCheckState(Qt::Checked);
    processEvents();
    EXPECT_TRUE(windowController.toolbar()->itemIdentifiers().contains(QStringLiteral("toolbar.group.load")));
}

TEST_F(PreferencesTest, EditMenuOpensPreferences)
{
    ZMApplicationDelegate delegate(ZMDocumentController::sharedDocumentController(), UserDefaults::standard());
    ZMDocument document;
    ASSERT_TRUE(document.initWithType(ZMDocument::TypeIdentifier));
    ZMMainWindowController windowController(&document);
    auto *menu = new ZMMainMenu(&windowController, nullptr); // the window owns it
    ASSERT_TRUE(menu);
    QAction *preferences = menu->action(QStringLiteral("preferences"));
    ASSERT_TRUE(preferences);
    EXPECT_EQ(preferences->shortcut(), QKeySequence(QKeySequence::Preferences));
    // The menu's command reaches the shared delegate, while the checks below look at this local
    // one. If another delegate is shared, its window would open instead. The checks on the action
    // and its shortcut have already run by then.
    if (ZMApplicationDelegate::sharedDelegate() != &delegate)
        GTEST_SKIP() << "another delegate is the shared one";
    preferences->trigger();
    EXPECT_TRUE(delegate.preferencesWindowController()->window()->isVisible());
    delegate.preferencesWindowController()->window()->close();
}

TEST_F(PreferencesTest, PicturesOfEveryPane)
{
    ZMPreferencesWindowController controller;
    controller.showWindow();
    for (const QString &path : {QStringLiteral("general"), QStringLiteral("advanced"), QStringLiteral("toolbar")}) {
        ASSERT_TRUE(controller.showPanelWithPath(path));
        // Lets the change of pane and of window height finish before the picture is taken.
        processEvents();
        const QImage picture = QImage(zmsheettest::saveScreenshot(controller.window(), QStringLiteral("preferences-") + path));
        // Shows only that a picture was produced; its content is not compared with anything.
        EXPECT_FALSE(picture.isNull());
    }
    controller.window()->close();
}

// Toggling "Group Toolbar Items by Stage" rebuilds the toolbar: its new items start as their
// commands say. Before, every rebuilt item came up enabled, so an empty project offered Track
// Log … Export GPX, and Save to Files opened a sheet for 0 photos.
TEST_F(PreferencesTest, RebuiltToolbarItemsKeepTheirCommandsValidation)
{
    // Grouping starts off, so the first toggle below turns it on and the second turns it off
    // again.
    UserDefaults::standard()->setValue(ZMMainViewController::ToolbarItemsKey, QVariantMap{{"toolbar.groups", false}});
    ZMDocument document;
    ASSERT_TRUE(document.initWithType(ZMDocument::TypeIdentifier));
    ZMMainWindowController windowController(&document);
    windowController.showWindow();
    processEvents();
    ZMToolbar *toolbar = windowController.toolbar();
    // Commands that work on photos. The document stays empty throughout, so they must be disabled
    // at each moment checked.
    const QStringList needPhotos = {"toolbar.gpx-geocode",    "toolbar.gap-geocode",   "toolbar.great-circle-geocode",
                                    "toolbar.earth-geocode",  "toolbar.scuba-enhance", "toolbar.weather-enhance",
                                    "toolbar.reverse-geocode", "toolbar.altitude-lookup", "toolbar.exif-export",
                                    "toolbar.library-export", "toolbar.earth-export",  "toolbar.csv-export",
                                    "toolbar.gpx-export"};
    // Asks the toolbar for its items afresh on each call, since a rebuild replaces them and kept
    // pointers would go stale. Counting the matches makes a toolbar with none of these commands
    // fail instead of passing with nothing checked.
    auto expectDisabled = [&](const char *moment) {
        SCOPED_TRACE(moment);
        int seen = 0;
        for (QAction *item : toolbar->items()) {
            const QString identifier = ZMToolbar::identifierOfItem(item);
            if (!needPhotos.contains(identifier))
                continue;
            ++seen;
            EXPECT_FALSE(item->isEnabled()) << identifier.toStdString();
        }
        EXPECT_GT(seen, 0);
    };
    expectDisabled("first shown");

    ZMToolbarPreferencesViewController pane;
    pane.show();
    QTableWidget *table = pane.tableView();
    const int row = int(ZMToolbarPreferencesViewController::toolbarItemIdentifiers().indexOf(QStringLiteral("toolbar.groups")));
    // Toggles the row through the keyboard, as a user would. Space acts on the current cell, so
    // that is set first; the table allows no selection, but it still has a current cell.
    auto toggleGroups = [&] {
        table->setCurrentCell(row, 0);
        QTest::keyClick(table->viewport(), Qt::Key_Space);
        processEvents();
    };
    toggleGroups();
    ASSERT_TRUE(toolbar->itemIdentifiers().contains(QStringLiteral("toolbar.group.load")));
    for (const char *group : {"toolbar.group.process", "toolbar.group.output"}) {
        // Looked up inside the loop, after the previous group's click, because that click may have
        // changed the toolbar's items.
        QAction *groupItem = toolbar->itemWithIdentifier(QString::fromLatin1(group));
        ASSERT_TRUE(groupItem);
        // A QAction cannot take a mouse click, so the test fetches the button the toolbar made for
        // it.
        auto *button = qobject_cast<QToolButton *>(toolbar->widgetForAction(groupItem));
        ASSERT_TRUE(button);
        QTest::mouseClick(button, Qt::LeftButton);
        processEvents();
        // Opening the group must bring up at least one of the photo commands, and those shown must
        // already be disabled.
        expectDisabled(group);
    }
    // Rebuilds the toolbar a second time, now back to single items, which must come up disabled
    // just as they did at the start.
    toggleGroups();
    ASSERT_FALSE(toolbar->itemIdentifiers().contains(QStringLiteral("toolbar.group.load")));
    expectDisabled("grouped and ungrouped again");

}
