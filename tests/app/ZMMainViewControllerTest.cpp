// The project window's content view: the toolbar it builds for each stage and toolbar choice,
// the stage selection with its commit of pending edits, the two split views with their saved
// sizes, the order in which the panes store their settings.
#include "app/ZMDocumentToolbar.h"
#include "app/ZMMainViewController.h"
#include "app/ZMMainWindowController.h"
#include "app/ZMMasterViewController.h"
#include "map/ZMMapViewController.h"
#include "model/Image.h"
#include "model/ZMDocument.h"
#include "photos/ZMInspectorViewController.h"
#include "platform/UserDefaults.h"
#include "platform/store/ArrayController.h"
#include "platform/store/ManagedObjectContext.h"
#include "ui/ZMParentWindow.h"
#include "ui/ZMResponder.h"
#include "ui/ZMSplitViewController.h"
#include "ui/ZMToolbar.h"

#include <QAction>
#include <QApplication>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QSplitter>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The fixed space is told apart from the stage items by this identifier. The tests skip it when
// they check labels, and skip the flexible space too where whole toolbars are walked.
const QString Flex = ZMToolbar::FlexibleSpaceItemIdentifier;
const QString Space = ZMToolbar::SpaceItemIdentifier;
// The clean-up covers exactly these keys. A test that stores another setting has to add its key
// here or remove it itself, otherwise the value stays behind for the tests that follow.
const QStringList TouchedKeys = {ZMMainViewController::ToolbarItemsKey,
                                 ZMMainViewController::VerticalSplitViewAutosaveName,
                                 ZMMainViewController::HorizontalSplitViewAutosaveName};

// Gives posted show, layout and focus events a chance to be handled. It makes a fixed number of
// passes and does not wait for a condition, so it is no substitute for a wait on something that
// takes time.
void processEvents()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// Removes the settings these tests touch, before and after each test.
class CleanDefaults
{
public:
    // Clearing on construction removes what an aborted earlier run may have left. Clearing on
    // destruction also happens when an ASSERT returns early from the test, because the object is a
    // local or a member of one.
    CleanDefaults() { clear(); }
    ~CleanDefaults() { clear(); }
    static void clear()
    {
        for (const QString &key : TouchedKeys)
            UserDefaults::standard()->removeObjectForKey(key);
    }
};

// A stage sender the way toolbar items and menu items carry their tag.
std::unique_ptr<QAction> stageItem(qint64 tag)
{
    // The tag goes in as a number under the dynamic property "tag". The caller owns the action: in
    // a call such as selectInterfaceStateAction(stageItem(2).get()) the temporary lives until the
    // call has returned, so the pointer is good for that long and no longer.
    auto item = std::make_unique<QAction>();
    item->setProperty("tag", tag);
    return item;
}

// The expected toolbar without grouping: the items of all three stages in order, with one flexible
// space after the load items and one after the process items. It is assembled from the
// controller's own lists, so the comparisons check order and separation, not what each list
// contains.
QStringList plainToolbar()
{
    return ZMMainViewController::loadItemIdentifiers() + QStringList{Flex} + ZMMainViewController::processItemIdentifiers()
           + QStringList{Flex} + ZMMainViewController::outputItemIdentifiers();
}

// The expected toolbar with grouping: the three stage items, one flexible space, then the items of
// the chosen stage alone.
QStringList groupedToolbar(const QStringList &stageItems)
{
    return ZMMainViewController::groupItemIdentifiers() + QStringList{Flex} + stageItems;
}

// Works on a copy, so the list passed in keeps its items. Only the named identifier goes; spaces
// next to it stay, which is what the toolbar is expected to do when an item is hidden.
QStringList without(QStringList list, const QString &identifier)
{
    list.removeAll(identifier);
    return list;
}

// A content view with its toolbar, as the window controller sets it up.
struct ContentFixture
{
    // The member order matters. The settings are cleared before the controller exists and once
    // more after it is gone, and the controller is destroyed before the toolbar, so it can still
    // detach itself as the toolbar's delegate.
    CleanDefaults clean;
    ZMToolbar toolbar{QStringLiteral("MainToolbar")};
    ZMMainViewController controller;

    ContentFixture()
    {
        // Neither call chooses a stage. The toolbar stays empty until a test calls
        // setInterfaceState or sends a stage action, which lets a test store its toolbar choice
        // first.
        controller.setToolbar(&toolbar);
        controller.loadViewIfNeeded();
    }
};

// A window with the content view (and a toolbar, when asked), as the window controller builds it.
struct ContentWindow
{
    // The window owns the other two: the toolbar through its parent argument, the controller
    // through setCentralWidget. The raw pointers below are therefore good for as long as this
    // object lives. Settings are not cleared here, so each test declares its own CleanDefaults
    // ahead of the window.
    QMainWindow window;
    ZMToolbar *toolbar = nullptr;
    ZMMainViewController *controller = nullptr;

    explicit ContentWindow(bool withToolbar)
    {
        controller = new ZMMainViewController;
        if (withToolbar) {
            toolbar = new ZMToolbar(QStringLiteral("MainToolbar"), &window);
            window.addToolBar(toolbar);
            controller->setToolbar(toolbar);
        }
        controller->loadViewIfNeeded();
        window.setCentralWidget(controller);
        // A start size that the growth test can enlarge to 1400 by 900 and that leaves room for an
        // inspector of about 280 pixels beside the lists.
        window.resize(1100, 720);
    }

    // Kept apart from the constructor because showing is what opens the window at the load stage.
    // Tests that choose the stage themselves leave it out.
    void show()
    {
        window.show();
        processEvents();
    }
};

} // namespace

// ---- Toolbar ----------------------------------------------------------------------------------

TEST(ZMMainViewControllerToolbar, ItemsFollowStageAndChoice)
{
    // One row of the table: a stored choice and a stage go in, and the exact item order comes out,
    // with the selected stage item where grouping is on.
    struct Case
    {
        const char *name;
        QVariant choice; // the "toolbarItems7" value; invalid: not set
        qint64 state;
        QStringList expected;
        QString selected; // empty: selection left alone
    };
    const QStringList &load = ZMMainViewController::loadItemIdentifiers();
    const QStringList &process = ZMMainViewController::processItemIdentifiers();
    const QString gpxImport = QStringLiteral("toolbar.gpx-import");
    // The choice is one dictionary that holds both the "toolbar.groups" switch and a shown or
    // hidden entry per item. In these rows false and the number 0 hide an item, while the text
    // "NO" does not. The row that tries to hide the load group runs at stage 2, so it shows that
    // all three group items remain and that process is the one selected.
    const QList<Case> cases = {
        {"no choice stored: every stage, flexible spaces between", QVariant(), 1, plainToolbar(), {}},
        {"no choice stored, other stage: the same plain toolbar", QVariant(), 3, plainToolbar(), {}},
        {"grouped, process stage", QVariantMap{{"toolbar.groups", true}}, 2, groupedToolbar(process),
         QStringLiteral("toolbar.group.process")},
        {"grouped, load stage", QVariantMap{{"toolbar.groups", true}}, 1, groupedToolbar(load),
         QStringLiteral("toolbar.group.load")},
        {"groups switched off explicitly", QVariantMap{{"toolbar.groups", false}}, 2, plainToolbar(), {}},
        {"hidden item, plain: missing, the space stays", QVariantMap{{gpxImport, false}}, 1, without(plainToolbar(), gpxImport), {}},
        {"hidden item, grouped: missing, the space stays", QVariantMap{{"toolbar.groups", true}, {gpxImport, false}}, 1,
         without(groupedToolbar(load), gpxImport), QStringLiteral("toolbar.group.load")},
        {"hidden as the number 0", QVariantMap{{gpxImport, qint64(0)}}, 1, without(plainToolbar(), gpxImport), {}},
        {"a text entry counts as shown", QVariantMap{{gpxImport, QStringLiteral("NO")}}, 1, plainToolbar(), {}},
        {"shown explicitly", QVariantMap{{gpxImport, true}}, 1, plainToolbar(), {}},
        {"group items cannot be hidden", QVariantMap{{"toolbar.groups", true}, {"toolbar.group.load", false}}, 2,
         groupedToolbar(process), QStringLiteral("toolbar.group.process")},
        {"a choice that is not a dictionary: the plain toolbar", QVariant(QStringLiteral("grouped")), 2, plainToolbar(), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each row clears the settings, so a choice stored by one row cannot
        // reach the next.
        ContentFixture f;
        // The choice is stored before the stage is set, so the very first build of the toolbar
        // already has to respect it. Rows with an invalid QVariant leave the key absent, which is
        // a different case from an empty dictionary.
        if (c.choice.isValid())
            UserDefaults::standard()->setValue(ZMMainViewController::ToolbarItemsKey, c.choice);
        f.controller.setInterfaceState(c.state);
        EXPECT_EQ(f.toolbar.itemIdentifiers(), c.expected);
        if (!c.selected.isEmpty()) {
            EXPECT_EQ(f.toolbar.selectedItemIdentifier(), c.selected);
        }
    }
}

TEST(ZMMainViewControllerToolbar, ChangingTheChoiceRebuildsAnOpenWindowAtOnce)
{
    ContentFixture f;
    f.controller.setInterfaceState(ZMMainViewController::Output);
    ASSERT_EQ(f.toolbar.itemIdentifiers(), plainToolbar());

    // No events are processed between storing the value and the check, so the controller has to
    // react to the change of the setting within the setValue call itself.
    UserDefaults::standard()->setValue(ZMMainViewController::ToolbarItemsKey, QVariantMap{{"toolbar.groups", true}});
    EXPECT_EQ(f.toolbar.itemIdentifiers(), groupedToolbar(ZMMainViewController::outputItemIdentifiers()));
    EXPECT_EQ(f.toolbar.selectedItemIdentifier(), QStringLiteral("toolbar.group.output"));
    // The rebuild must keep the stage: it changes what the toolbar shows, not where the user is.
    EXPECT_EQ(f.controller.interfaceState(), ZMMainViewController::Output);

    // Storing replaces the whole dictionary. "toolbar.groups" has to be repeated here, or the
    // toolbar would go back to the plain form along with hiding the export item.
    UserDefaults::standard()->setValue(ZMMainViewController::ToolbarItemsKey,
                                       QVariantMap{{"toolbar.groups", true}, {"toolbar.csv-export", false}});
    EXPECT_EQ(f.toolbar.itemIdentifiers(),
              without(groupedToolbar(ZMMainViewController::outputItemIdentifiers()), QStringLiteral("toolbar.csv-export")));
}

TEST(ZMMainViewControllerToolbar, NothingIsBuiltBeforeAStageIsChosen)
{
    ContentFixture f;
    EXPECT_EQ(f.controller.interfaceState(), ZMMainViewController::NotChosen);
    // The change of the setting arrives while the stage is still NotChosen. There are no stage
    // items to pick from yet, so the toolbar has to stay empty.
    UserDefaults::standard()->setValue(ZMMainViewController::ToolbarItemsKey, QVariantMap{{"toolbar.groups", true}});
    EXPECT_TRUE(f.toolbar.itemIdentifiers().isEmpty());
}

TEST(ZMMainViewControllerToolbar, ShowingTheWindowOpensAtTheLoadStage)
{
    CleanDefaults clean;
    // Stored before the window is built, so the toolbar that appears on showing is grouped from
    // the start and not rebuilt into that form later.
    UserDefaults::standard()->setValue(ZMMainViewController::ToolbarItemsKey, QVariantMap{{"toolbar.groups", true}});
    ContentWindow w(true);
    w.show();

    EXPECT_EQ(w.controller->interfaceState(), ZMMainViewController::Load);
    EXPECT_EQ(w.toolbar->itemIdentifiers(), groupedToolbar(ZMMainViewController::loadItemIdentifiers()));
    EXPECT_EQ(w.toolbar->selectedItemIdentifier(), QStringLiteral("toolbar.group.load"));
}

TEST(ZMMainViewControllerToolbar, DefinitionsCoverEveryItemWithLabelIconAndAction)
{
    // Declared ahead of the controller so that it outlives it. The controller clears the delegate
    // pointer in the toolbar when it is destroyed.
    ZMToolbar toolbar(QStringLiteral("MainToolbar"));
    ZMMainViewController controller;
    controller.setToolbar(&toolbar);
    // setToolbar makes the controller the delegate, and that alone is enough to get item
    // definitions. Neither a loaded view nor a chosen stage is needed for the lookups below.
    EXPECT_EQ(toolbar.delegate(), &controller);

    const QStringList all = ZMMainViewController::groupItemIdentifiers() + ZMMainViewController::loadItemIdentifiers()
                            + ZMMainViewController::processItemIdentifiers() + ZMMainViewController::outputItemIdentifiers();
    for (const QString &identifier : all) {
        // A fixed space can stand among the stage items. It is pure spacing, with no label, icon
        // or action to check.
        if (identifier == Space)
            continue;
        SCOPED_TRACE(identifier.toStdString());
        const ZMToolbar::ItemDefinition definition = toolbar.itemDefinition(identifier);
        EXPECT_EQ(definition.identifier, identifier);
        // The label lookup returns the identifier itself when the table has no entry, so a label
        // equal to the identifier means that the entry is missing.
        EXPECT_NE(definition.label, identifier) << "label missing from the ToolbarItems table";
        EXPECT_FALSE(definition.label.isEmpty());
        EXPECT_FALSE(definition.icon.isNull()) << "icon resource missing";
        EXPECT_FALSE(definition.action.isEmpty());
    }
    // The stage items pick the stage by their tag.
    for (int i = 0; i < 3; ++i) {
        // The group list runs load, process, output, and the tag of an item is the number of its
        // stage: index 0 carries tag 1, index 2 carries tag 3. Reordering the list without the
        // tags would send the user to the wrong stage.
        const ZMToolbar::ItemDefinition definition = toolbar.itemDefinition(ZMMainViewController::groupItemIdentifiers().at(i));
        EXPECT_EQ(definition.action, QByteArray("selectInterfaceStateAction"));
        EXPECT_EQ(definition.tag, i + 1);
    }
    // The loaders of the master pane.
    EXPECT_EQ(toolbar.itemDefinition(QStringLiteral("toolbar.folder-import")).action, QByteArray("imageImportAction"));
    EXPECT_EQ(toolbar.itemDefinition(QStringLiteral("toolbar.gpx-import")).action, QByteArray("trackImportAction"));
}

TEST(ZMMainViewControllerToolbar, LabelsComeFromTheToolbarItemsTable)
{
    // The table also names the rows of the toolbar preferences.
    const QStringList rows = {"toolbar.group.groups", "toolbar.groups", "toolbar.group.load", "toolbar.group.process",
                              "toolbar.group.output"};
    for (const QString &identifier : rows)
        EXPECT_NE(ZMMainViewController::localizedToolbarItemLabel(identifier), identifier) << identifier.toStdString();
    EXPECT_EQ(ZMMainViewController::localizedToolbarItemLabel(QStringLiteral("toolbar.group.process")), QStringLiteral("Process"));
    // An identifier the table does not know comes back unchanged. The other label checks depend on
    // this to notice a missing entry.
    EXPECT_EQ(ZMMainViewController::localizedToolbarItemLabel(QStringLiteral("toolbar.unknown")), QStringLiteral("toolbar.unknown"));
}

TEST(ZMMainViewControllerToolbar, UpdateToolbarItemsLabelsEveryItemFromTheTable)
{
    ContentFixture f;
    f.controller.setInterfaceState(ZMMainViewController::Load);
    QAction *tracks = f.toolbar.itemWithIdentifier(QStringLiteral("toolbar.gpx-import"));
    ASSERT_TRUE(tracks);
    // A wrong text is put on the item on purpose. Without it the checks below would also pass if
    // updateToolbarItems did nothing, since the item was given its proper label when it was built.
    f.toolbar.setItemLabel(tracks, QStringLiteral("Something Else"), QStringLiteral("Something Else"));
    // The update relabels the items in place: the same pointer is read afterwards, so the item
    // must not have been replaced.
    f.controller.updateToolbarItems();
    EXPECT_EQ(tracks->iconText(), QStringLiteral("Load Tracks"));
    EXPECT_EQ(tracks->toolTip(), QStringLiteral("Load Tracks"));
    for (QAction *item : f.toolbar.items()) {
        const QString identifier = ZMToolbar::identifierOfItem(item);
        // The spaces are built into the toolbar and have no label in the table.
        if (identifier != Space && identifier != Flex) {
            EXPECT_EQ(item->toolTip(), ZMMainViewController::localizedToolbarItemLabel(identifier));
        }
    }
}

TEST(ZMMainViewControllerToolbar, DelegateLists)
{
    ZMMainViewController controller;
    // The three delegate lists are the same and name only the stage items. The items of the single
    // stages are put in by the controller according to stage and choice, and do not appear here. A
    // null toolbar is accepted because the lists do not depend on it.
    const QStringList groups = {"toolbar.group.load", "toolbar.group.process", "toolbar.group.output"};
    EXPECT_EQ(controller.toolbarSelectableItemIdentifiers(nullptr), groups);
    EXPECT_EQ(controller.toolbarAllowedItemIdentifiers(nullptr), groups);
    EXPECT_EQ(controller.toolbarDefaultItemIdentifiers(nullptr), groups);
    // Counts each entry of the list, so adding or removing a process item means changing this
    // number as well.
    EXPECT_EQ(ZMMainViewController::processItemIdentifiers().size(), 10);
}

TEST(ZMMainViewControllerToolbar, DestroyedControllerLeavesTheToolbarWithoutDelegate)
{
    ZMToolbar toolbar(QStringLiteral("MainToolbar"));
    {
        // The inner block ends the controller's life while the toolbar goes on. If the destructor
        // did not clear the delegate, the toolbar would keep a pointer to a destroyed object and
        // use it at its next lookup.
        ZMMainViewController controller;
        controller.setToolbar(&toolbar);
        ASSERT_EQ(toolbar.delegate(), &controller);
    }
    EXPECT_EQ(toolbar.delegate(), nullptr);
}

// ---- Stage selection ----------------------------------------------------------------------------

TEST(ZMMainViewControllerToolbar, EachProjectWindowHasAToolbarOfItsOwn)
{
    // Two windows never share a toolbar identifier, so one window's toolbar never follows the other's.
    CleanDefaults clean;
    ZMDocument first, second;
    ASSERT_TRUE(first.initWithType(ZMDocument::TypeIdentifier));
    ASSERT_TRUE(second.initWithType(ZMDocument::TypeIdentifier));
    // The window controllers are declared after the documents they are given, so they are
    // destroyed first and never outlive them.
    ZMMainWindowController one(&first), two(&second);
    auto *toolbarOne = qobject_cast<ZMDocumentToolbar *>(one.toolbar());
    auto *toolbarTwo = qobject_cast<ZMDocumentToolbar *>(two.toolbar());
    ASSERT_TRUE(toolbarOne && toolbarTwo);
    EXPECT_FALSE(toolbarOne->identifier().isEmpty());
    EXPECT_NE(toolbarOne->identifier(), toolbarTwo->identifier());
}

TEST(ZMMainViewControllerStage, SelectingAStageRebuildsTheToolbarAndChecksItsMenuItem)
{
    ContentFixture f;
    UserDefaults::standard()->setValue(ZMMainViewController::ToolbarItemsKey, QVariantMap{{"toolbar.groups", true}});
    // A first stage has to be set so that the action below is a real change from one stage to
    // another, with a toolbar already in place.
    f.controller.setInterfaceState(ZMMainViewController::Load);

    f.controller.selectInterfaceStateAction(stageItem(2).get());
    EXPECT_EQ(f.controller.interfaceState(), ZMMainViewController::Process);
    EXPECT_EQ(f.toolbar.itemIdentifiers(), groupedToolbar(ZMMainViewController::processItemIdentifiers()));
    EXPECT_EQ(f.toolbar.selectedItemIdentifier(), QStringLiteral("toolbar.group.process"));
    // All three are checked to show that the marks exclude each other: the chosen stage is marked
    // and the one left behind is not.
    EXPECT_FALSE(f.controller.isInterfaceStateChecked(1));
    EXPECT_TRUE(f.controller.isInterfaceStateChecked(2));
    EXPECT_FALSE(f.controller.isInterfaceStateChecked(3));

    // A menu item carries its tag as data; the action reaches the controller through dispatch.
    QAction menuItem;
    // The sender's stage is read from two places: the "tag" property that toolbar items carry, and
    // QAction::data for menu items. The call then goes through ZMResponder by the action's name,
    // the way a menu sends it, and true means that a target took it.
    menuItem.setData(3);
    EXPECT_TRUE(ZMResponder::sendAction("selectInterfaceStateAction", &f.controller, &menuItem));
    EXPECT_EQ(f.controller.interfaceState(), ZMMainViewController::Output);
}

TEST(ZMMainViewControllerStage, SendersWithoutAStageChangeNothing)
{
    ContentFixture f;
    // The middle stage is the starting point, so a wrong fallback to the first or to the last
    // stage would both show up as a change.
    f.controller.setInterfaceState(ZMMainViewController::Process);
    QAction untagged;
    QAction textTag;
    // A text "3" is not converted into stage 3; a tag has to be a number.
    textTag.setProperty("tag", QStringLiteral("3"));
    // Just below, just above and far from the valid stages 1 to 3. They are held in locals because
    // the loop stores raw pointers, which would dangle if the items were temporaries.
    const auto zero = stageItem(0), beyond = stageItem(4), negative = stageItem(-1);
    for (QObject *sender : {static_cast<QObject *>(nullptr), static_cast<QObject *>(&untagged),
                            static_cast<QObject *>(&textTag), static_cast<QObject *>(zero.get()),
                            static_cast<QObject *>(beyond.get()), static_cast<QObject *>(negative.get())}) {
        f.controller.selectInterfaceStateAction(sender);
        EXPECT_EQ(f.controller.interfaceState(), ZMMainViewController::Process);
    }
}

TEST(ZMMainViewControllerStage, SameStageRebuildsNothing)
{
    ContentFixture f;
    f.controller.setInterfaceState(ZMMainViewController::Process);
    // The item pointers are kept, not the identifiers. A rebuild would produce the same
    // identifiers again and go unnoticed.
    const QList<QAction *> before = f.toolbar.items();
    ASSERT_FALSE(before.isEmpty());
    f.controller.selectInterfaceStateAction(stageItem(2).get());
    EXPECT_EQ(f.toolbar.items(), before); // the very same items: nothing removed or inserted
}

TEST(ZMMainViewControllerStage, ClickingTheCurrentStageItemKeepsItSelected)
{
    // A click toggles a checkable item before it sends its action: the current stage's item went
    // unchecked although its stage stayed selected.
    CleanDefaults clean;
    UserDefaults::standard()->setValue(ZMMainViewController::ToolbarItemsKey, QVariantMap{{"toolbar.groups", true}});
    ContentWindow w(true);
    ZMToolbar *toolbar = w.toolbar;
    ZMMainViewController *controller = w.controller;
    controller->setInterfaceState(ZMMainViewController::Process);
    QAction *process = toolbar->itemWithIdentifier(QStringLiteral("toolbar.group.process"));
    ASSERT_TRUE(process && process->isChecked());
    // Triggering unchecks the item first and then selects process, the stage already chosen. The
    // early way out for an unchanged stage must still put the check mark back.
    process->trigger();
    EXPECT_EQ(controller->interfaceState(), ZMMainViewController::Process);
    // The same pointer shows that the mark was restored on the existing item and not by rebuilding
    // the toolbar under the click.
    EXPECT_EQ(toolbar->itemWithIdentifier(QStringLiteral("toolbar.group.process")), process);
    EXPECT_TRUE(process->isChecked());

    // The same when a field refuses to let go: the selection stays where it was.
    QLineEdit field;
    // The range is 0 to 100, so "abc" is not acceptable input. Setting it from code leaves it in
    // the field even so, which gives an editor that cannot be committed.
    field.setValidator(new QIntValidator(0, 100, &field));
    field.setText(QStringLiteral("abc"));
    // Registers the field as the editor in progress by hand, since it is neither in the window nor
    // focused. From here on a change of stage has to commit it first.
    controller->objectDidBeginEditing(&field);
    // The click has already checked the output item when the commit is refused, so the refusal has
    // to undo that mark and restore the one on process. The second click then repeats the case of
    // the current stage with the bad editor still registered.
    toolbar->itemWithIdentifier(QStringLiteral("toolbar.group.output"))->trigger();
    process->trigger();
    EXPECT_EQ(controller->interfaceState(), ZMMainViewController::Process);
    EXPECT_TRUE(toolbar->itemWithIdentifier(QStringLiteral("toolbar.group.process"))->isChecked());
    EXPECT_FALSE(toolbar->itemWithIdentifier(QStringLiteral("toolbar.group.output"))->isChecked());

    // A click on another stage item moves the selection there.
    field.setText(QStringLiteral("7"));
    // The item is looked up again by identifier for each step, because a change of stage may
    // rebuild the toolbar and replace its items.
    toolbar->itemWithIdentifier(QStringLiteral("toolbar.group.output"))->trigger();
    EXPECT_EQ(controller->interfaceState(), ZMMainViewController::Output);
    EXPECT_TRUE(toolbar->itemWithIdentifier(QStringLiteral("toolbar.group.output"))->isChecked());
    EXPECT_FALSE(toolbar->itemWithIdentifier(QStringLiteral("toolbar.group.process"))->isChecked());
}

TEST(ZMMainViewControllerStage, RefusedCommitLeavesStateAndToolbar)
{
    ContentFixture f;
    UserDefaults::standard()->setValue(ZMMainViewController::ToolbarItemsKey, QVariantMap{{"toolbar.groups", true}});
    f.controller.setInterfaceState(ZMMainViewController::Process);
    // Kept to show that a refusal touches neither the stage nor the items. A toolbar rebuilt ahead
    // of the commit would differ from this list.
    const QStringList before = f.toolbar.itemIdentifiers();

    QLineEdit field;
    field.setValidator(new QIntValidator(0, 100, &field));
    field.setText(QStringLiteral("abc"));
    f.controller.objectDidBeginEditing(&field);

    f.controller.selectInterfaceStateAction(stageItem(3).get());
    EXPECT_EQ(f.controller.interfaceState(), ZMMainViewController::Process);
    EXPECT_EQ(f.toolbar.itemIdentifiers(), before);
    EXPECT_EQ(f.toolbar.selectedItemIdentifier(), QStringLiteral("toolbar.group.process"));

    // Once the field holds an acceptable value, the stage changes.
    field.setText(QStringLiteral("42"));
    // 42 lies within 0 to 100, so the same action that was refused above now commits the field and
    // moves on to output.
    f.controller.selectInterfaceStateAction(stageItem(3).get());
    EXPECT_EQ(f.controller.interfaceState(), ZMMainViewController::Output);

    // Discarding forgets the editor: its value no longer stops anything.
    field.setText(QStringLiteral("abc"));
    // The field still holds "abc", so the step to the load stage can only succeed if the
    // controller no longer asks that editor to commit.
    f.controller.discardEditing();
    f.controller.selectInterfaceStateAction(stageItem(1).get());
    EXPECT_EQ(f.controller.interfaceState(), ZMMainViewController::Load);
}

TEST(ZMMainViewControllerStage, WithoutToolbarOnlyTheStateChanges)
{
    CleanDefaults clean;
    ZMMainViewController controller;
    controller.loadViewIfNeeded();
    // There is no window around this controller either, so none can be found through it. The
    // getter reports null and the code that uses it has to cope.
    EXPECT_EQ(controller.toolbar(), nullptr);
    controller.selectInterfaceStateAction(stageItem(2).get());
    EXPECT_EQ(controller.interfaceState(), ZMMainViewController::Process);
    UserDefaults::standard()->setValue(ZMMainViewController::ToolbarItemsKey, QVariantMap{{"toolbar.groups", true}});
    // Rebuilding without a toolbar has nothing to fill and must leave the stage alone. The stored
    // choice above also reaches the controller while it has no toolbar.
    controller.applyToolbarState();
    EXPECT_EQ(controller.interfaceState(), ZMMainViewController::Process);
}

TEST(ZMMainViewControllerStage, TheWindowsToolbarIsFoundWithoutBeingSet)
{
    CleanDefaults clean;
    QMainWindow window;
    auto *toolbar = new ZMToolbar(QStringLiteral("MainToolbar"), &window);
    window.addToolBar(toolbar);
    auto *controller = new ZMMainViewController;
    // The controller enters the window before its view loads and setToolbar is never called, so
    // the toolbar has to be found through the surrounding window.
    window.setCentralWidget(controller);
    controller->loadViewIfNeeded();
    EXPECT_EQ(controller->toolbar(), toolbar);
}

TEST(ZMMainViewControllerStage, InTheProjectWindowAFieldHoldingABadValueStopsTheStageItem)
{
    CleanDefaults clean;
    UserDefaults::standard()->setValue(ZMMainViewController::ToolbarItemsKey, QVariantMap{{"toolbar.groups", true}});
    ZMDocument document;
    ASSERT_TRUE(document.initWithType(ZMDocument::TypeIdentifier));
    ZMMainWindowController windowController(&document);
    ZMMainViewController *content = windowController.mainViewController();
    ASSERT_TRUE(content && content->mapViewController());
    // The field is a child of the map pane, so the content view lies above it. It is never
    // registered by hand here: the controller has to learn of it through the focus. It is added
    // before the window is shown, so it becomes visible together with its parent.
    auto *field = new QLineEdit(content->mapViewController());
    field->setValidator(new QIntValidator(0, 100, field));
    field->setText(QStringLiteral("abc"));
    windowController.showWindow();
    processEvents();
    // Focus needs a visible window, which is why showing and a round of events come first. The
    // second round lets the focus change arrive before the stage item is clicked.
    field->setFocus();
    processEvents();
    ASSERT_EQ(content->interfaceState(), ZMMainViewController::Load);

    // The stage item of the toolbar, as a click sends it.
    QAction *output = windowController.toolbar()->itemWithIdentifier(QStringLiteral("toolbar.group.output"));
    ASSERT_TRUE(output);
    windowController.toolbar()->validateVisibleItems(); // from the focused field
    // A disabled action ignores trigger(). Without this check the stage would also stay at load if
    // the item were merely disabled, and the test would say nothing about the refused commit.
    ASSERT_TRUE(output->isEnabled());
    output->trigger();
    EXPECT_EQ(content->interfaceState(), ZMMainViewController::Load);
    EXPECT_EQ(windowController.toolbar()->selectedItemIdentifier(), QStringLiteral("toolbar.group.load"));

    field->setText(QStringLiteral("42"));
    windowController.toolbar()->itemWithIdentifier(QStringLiteral("toolbar.group.output"))->trigger();
    EXPECT_EQ(content->interfaceState(), ZMMainViewController::Output);
    EXPECT_EQ(windowController.toolbar()->itemIdentifiers(), groupedToolbar(ZMMainViewController::outputItemIdentifiers()));
    EXPECT_EQ(windowController.toolbar()->selectedItemIdentifier(), QStringLiteral("toolbar.group.output"));
}

// ---- Panes and splits ---------------------------------------------------------------------------

namespace {

// Shared by the recording panes below in call order. The test empties it after the view has
// loaded, so only calls made through persistConfiguration are counted.
QStringList persistLog;

// A pane that notes its class when asked to store its settings.
template <class Pane> class Recording : public Pane
{
public:
    // Notes the call and then passes it on to the real pane, so the settings are still stored as
    // usual.
    void persistConfiguration(ManagedObjectContext *context) override
    {
        // The name is taken from the pane's own meta object, which gives for example
        // "ZMMapViewController". The template declares no meta object of its own, as moc does not
        // support class templates.
        persistLog << QString::fromLatin1(Pane::staticMetaObject.className());
        Pane::persistConfiguration(context);
    }
};

// Replaces the three loading hooks so that the content view is put together from recording panes.
// Each hook has to hand its pane to the matching setter, as that is how the controller learns of
// it.
class RecordingContent : public ZMMainViewController
{
protected:
    void loadMapViewController() override { setMapViewController(new Recording<ZMMapViewController>); }
    void loadMasterViewController() override { setMasterViewController(new Recording<ZMMasterViewController>); }
    void loadInspectorViewController() override { setInspectorViewController(new Recording<ZMInspectorViewController>); }
};

} // namespace

TEST(ZMMainViewControllerPanes, PersistConfigurationGoesToMasterMapInspectorInOrder)
{
    RecordingContent controller;
    controller.loadViewIfNeeded();
    persistLog.clear();
    controller.persistConfiguration(nullptr);
    // Master comes before map here, although the map stands above the master pane in the layout.
    // The order of storing is a rule of its own and does not follow the order of the split items.
    EXPECT_EQ(persistLog, (QStringList{"ZMMasterViewController", "ZMMapViewController", "ZMInspectorViewController"}));
}

TEST(ZMMainViewControllerPanes, SplitLayout)
{
    ContentFixture f;
    ZMSplitViewController *vertical = f.controller.verticalSplitViewController();
    ZMSplitViewController *horizontal = f.controller.horizontalSplitViewController();
    ASSERT_TRUE(vertical && horizontal);

    // Side by side: the lists column, then the inspector; in it the map above the master pane.
    EXPECT_TRUE(vertical->isVertical());
    EXPECT_EQ(vertical->splitView()->orientation(), Qt::Horizontal);
    // The position in this list is the index that the holding priorities and the saved sizes use,
    // so swapping two panes would also swap their meaning.
    EXPECT_EQ(vertical->splitViewItems(),
              (QList<ZMViewController *>{horizontal, f.controller.inspectorViewController()}));
    EXPECT_FALSE(horizontal->isVertical());
    EXPECT_EQ(horizontal->splitView()->orientation(), Qt::Vertical);
    EXPECT_EQ(horizontal->splitViewItems(),
              (QList<ZMViewController *>{f.controller.mapViewController(), f.controller.masterViewController()}));
    EXPECT_EQ(vertical->parentWidget(), &f.controller);
    EXPECT_TRUE(f.controller.childViewControllers().contains(vertical));

    // The pane with the lower number gives way first when the window grows. The master pane (270)
    // grows under the map (290), and the lists column (280) grows beside the inspector (285).
    EXPECT_EQ(horizontal->holdingPriorityForItemAtIndex(0), 290);
    EXPECT_EQ(horizontal->holdingPriorityForItemAtIndex(1), 270);
    EXPECT_EQ(vertical->holdingPriorityForItemAtIndex(0), 280);
    EXPECT_EQ(vertical->holdingPriorityForItemAtIndex(1), 285);
    for (ZMSplitViewController *split : {vertical, horizontal}) {
        EXPECT_EQ(split->splitView()->handleWidth(), ZMSplitViewController::ThinDividerWidth);
        EXPECT_FALSE(split->splitView()->childrenCollapsible());
        EXPECT_TRUE(split->canToggleSidebar());
    }
    // These names are the keys under which the divider positions are stored. They are written out
    // here so that a changed constant fails the test, since with another key the sizes users have
    // saved would no longer be found.
    EXPECT_EQ(vertical->autosaveName(), QStringLiteral("MainVerticalSplitView7"));
    EXPECT_EQ(horizontal->autosaveName(), QStringLiteral("MainHorizontalSplitView7"));
}

TEST(ZMMainViewControllerPanes, GrowingTheWindowGrowsTheLowestPriorityPanes)
{
    CleanDefaults clean;
    // The splits do not need a toolbar, so the window goes without one.
    ContentWindow w(false);
    w.show();

    QSplitter *columns = w.controller->verticalSplitViewController()->splitView();
    QSplitter *stack = w.controller->horizontalSplitViewController()->splitView();
    const int inspectorWidth = columns->sizes().at(1);
    const int mapHeight = stack->sizes().at(0);
    // The default inspector width may lie anywhere from 240 to 320 pixels, which leaves room for
    // the differences between styles.
    EXPECT_NEAR(inspectorWidth, 280, 40);
    // The map starts with about half of the height, give or take a sixth: in a column 600 pixels
    // high, anything from 200 to 400 passes.
    EXPECT_NEAR(mapHeight, stack->height() / 2, stack->height() / 6);

    // The window gains 300 pixels in width and 180 in height. All of that has to go to the lists
    // column and to the master pane, so the two sizes measured above stay exact.
    w.window.resize(1400, 900);
    processEvents();
    EXPECT_EQ(columns->sizes().at(1), inspectorWidth); // the inspector keeps its width
    EXPECT_EQ(stack->sizes().at(0), mapHeight);        // the map keeps its height
    EXPECT_GT(stack->sizes().at(1), 0);
}

TEST(ZMMainViewControllerPanes, MovedDividersAreSavedAndRestored)
{
    CleanDefaults clean;
    QList<int> saved;
    {
        // The first window lives only in this block. The second one can therefore get its sizes
        // from nowhere but the stored setting.
        ContentWindow w(false);
        w.show();
        ZMSplitViewController *columns = w.controller->verticalSplitViewController();
        // The splitter fits the requested sizes to the width it really has, so the sizes are read
        // back below instead of expecting 400.
        columns->splitView()->setSizes({700, 400});
        // QSplitter::setSizes does not emit splitterMoved, so setting the sizes from code has to
        // be followed by an explicit save.
        columns->saveSplitState(); // what a drag of the divider does
        saved = columns->splitView()->sizes();
    }
    const QVariantList stored = UserDefaults::standard()->value(QStringLiteral("MainVerticalSplitView7")).toList();
    // One number per pane is stored, and index 1 is the inspector. The count is asserted because
    // the next line reads that index.
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored.at(1).toInt(), saved.at(1));

    ContentWindow w(false);
    w.show();
    EXPECT_EQ(w.controller->verticalSplitViewController()->splitView()->sizes().at(1), saved.at(1));
}

TEST(ZMMainViewControllerPanes, DamagedSavedSizesFallBackToTheDefaults)
{
    // Five ways a stored value can be unusable: text instead of a list, one entry for two panes, a
    // negative size, numbers stored as text, and 1e12, which is far beyond the 2147483647 that a
    // 32-bit int holds. Each has to be rejected as a whole, because keeping the valid 700 would
    // push the inspector away from its default.
    const QList<QVariant> damaged = {QVariant(QStringLiteral("700,400")), QVariant(QVariantList{700}),
                                     QVariant(QVariantList{700, -5}), QVariant(QVariantList{"700", "400"}),
                                     QVariant(QVariantList{700, 1e12})};
    for (const QVariant &value : damaged) {
        SCOPED_TRACE(value.toString().toStdString());
        // Declared inside the loop and ahead of the window, so each row starts without stored
        // sizes, and whatever its window leaves behind is cleared once that window is gone.
        CleanDefaults clean;
        UserDefaults::standard()->setValue(QStringLiteral("MainVerticalSplitView7"), value);
        ContentWindow w(false);
        w.show();
        EXPECT_NEAR(w.controller->verticalSplitViewController()->splitView()->sizes().at(1), 280, 40);
    }
}

namespace {

// A pane that offers one action as a slot. Actions are looked up by name through the meta object,
// so the class needs Q_OBJECT, and with it the moc include at the end.
class ActionPane : public ZMViewController
{
    Q_OBJECT
public:
    int calls = 0;
public slots:
    void gpxExportAction(QObject *) { ++calls; }
};

} // namespace

TEST(ZMSplitViewController, ForwardsActionsToVisibleChildren)
{
    ZMSplitViewController split;
    auto *hidden = new ActionPane;
    auto *shown = new ActionPane;
    auto *plain = new ZMViewController;
    // The pane that must be passed over because it is hidden and the one that lacks the slot both
    // come before the right one, so a search that stopped at the first child would fail.
    split.addSplitViewItem(hidden, 250);
    split.addSplitViewItem(plain, 260);
    split.addSplitViewItem(shown, 270);
    split.show();
    // Hidden after the split has been shown, so this pane alone is invisible while its siblings
    // stay visible.
    hidden->hide();

    EXPECT_EQ(split.supplementalTargetForAction("gpxExportAction", nullptr), shown);
    EXPECT_EQ(split.supplementalTargetForAction("csvExportAction", nullptr), nullptr);
    // The split has no gpxExportAction of its own. The dispatch reaches the pane through
    // supplementalTargetForAction, and the counters show that the action ran once and only there.
    EXPECT_TRUE(ZMResponder::sendAction("gpxExportAction", &split, nullptr));
    EXPECT_EQ(shown->calls, 1);
    EXPECT_EQ(hidden->calls, 0);

    // Nested splits pass it on as well.
    ZMSplitViewController outer;
    auto *inner = new ZMSplitViewController;
    auto *deep = new ActionPane;
    inner->addSplitViewItem(deep, 250);
    outer.addSplitViewItem(inner, 250);
    outer.show();
    // The outer split finds only another split among its children, so it has to ask that one in
    // turn. The answer is the pane itself, not the inner split.
    EXPECT_EQ(outer.supplementalTargetForAction("gpxExportAction", nullptr), deep);
}

TEST(ZMSplitViewController, SidebarToggleFollowsCanToggleSidebar)
{
    ZMSplitViewController split;
    EXPECT_TRUE(split.canToggleSidebar());
    EXPECT_TRUE(split.validateUserInterfaceItem("toggleSidebar"));
    split.setCanToggleSidebar(false);
    EXPECT_FALSE(split.validateUserInterfaceItem("toggleSidebar"));
    // The switch rules the sidebar action alone; other actions stay enabled while it is off.
    EXPECT_TRUE(split.validateUserInterfaceItem("gpxExportAction"));
}

// ---- Placeholder panes -----------------------------------------------------------------------

TEST(ZMInspectorViewController, ShowsTheFileNameOfTheOneSelectedPhoto)
{
    ZMDocument document;
    ASSERT_TRUE(document.initWithType(ZMDocument::TypeIdentifier));
    auto windowController = std::make_unique<ZMMainWindowController>(&document);
    ArrayController *images = windowController->imagesArrayController();
    // Supplies the document's context only if the list does not have one yet, so a context that
    // was set while the window controller was built is kept.
    if (!images->managedObjectContext())
        images->setManagedObjectContext(document.managedObjectContext());

    auto *first = document.managedObjectContext()->insert<Image>();
    first->setMasterPath(QStringLiteral("/photos/IMG_0001.JPG"));
    auto *second = document.managedObjectContext()->insert<Image>();
    second->setMasterPath(QStringLiteral("/photos/IMG_0002.JPG"));
    // Brings the two inserts to the lists that follow the context, before either photo is
    // selected.
    document.managedObjectContext()->processPendingChanges();

    ZMInspectorViewController inspector;
    EXPECT_EQ(inspector.selectionLabel()->text(), QStringLiteral("No Selection"));
    // Until this link is made the inspector has no list to follow and shows its empty text, as
    // checked above.
    inspector.setMainWindowController(windowController.get());

    images->setSelectedObjects({first});
    // Only the last part of the master path is shown, without the folder.
    EXPECT_EQ(inspector.selectionLabel()->text(), QStringLiteral("IMG_0001.JPG"));
    images->setSelectedObjects({first, second});
    EXPECT_EQ(inspector.selectionLabel()->text(), QStringLiteral("2 photos selected"));
    images->setSelectedObjects({second});
    EXPECT_EQ(inspector.selectionLabel()->text(), QStringLiteral("IMG_0002.JPG"));
    // The selection stays the same here, so the label can only change if the inspector also
    // follows changes to the selected photo itself.
    second->setMasterPath(QStringLiteral("/photos/Renamed.JPG"));
    document.managedObjectContext()->processPendingChanges();
    processEvents();
    EXPECT_EQ(inspector.selectionLabel()->text(), QStringLiteral("Renamed.JPG"));
    images->clearSelection();
    EXPECT_EQ(inspector.selectionLabel()->text(), QStringLiteral("No Selection"));

    // Unlinked (the window closes): no longer follows the list.
    inspector.setMainWindowController(nullptr);
    images->setSelectedObjects({first});
    EXPECT_EQ(inspector.selectionLabel()->text(), QStringLiteral("No Selection"));
}

#include "ZMMainViewControllerTest.moc"
