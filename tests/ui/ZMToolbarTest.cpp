// The project window's toolbar and window class: items by identifier and index, spaces, the
// selected item, validation through the responder chain, and the parent window's weak child
// window controllers told about left clicks before the window handles them.

#include "ui/ZMParentWindow.h"
#include "ui/ZMResponder.h"
#include "ui/ZMToolbar.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// The window's controller: takes "loadAction" (enabled while `allowLoad`), not "exportAction".
class Controller : public QObject
{
    Q_OBJECT
public:
    bool allowLoad = true;
    int loads = 0;
    QObject *lastSender = nullptr;

    Q_INVOKABLE void loadAction(QObject *sender)
    {
        ++loads;
        lastSender = sender;
    }
    // Answers true for everything but "load". If "export" ends up disabled, that is because nobody
    // takes its action, not because of this method.
    Q_INVOKABLE bool validateToolbarItem(QObject *item)
    {
        return ZMToolbar::identifierOfItem(qobject_cast<QAction *>(item)) != QStringLiteral("load") || allowLoad;
    }
};

// A new fixture is built for each test. The toolbar is a child of the window, which deletes it, so
// it needs no cleanup here.
struct ZMToolbarTest : ::testing::Test
{
    ZMParentWindow window;
    Controller controller;
    ZMToolbar *toolbar = new ZMToolbar(QStringLiteral("T"), &window);

    void SetUp() override
    {
        // Ties the controller to the window through a property. The explicit QObject * fixes the
        // type stored in the variant; a plain &controller would be stored as a Controller *.
        window.setProperty("zmWindowController", QVariant::fromValue<QObject *>(&controller));
        window.addToolBar(toolbar);
        // Definitions only describe what can be inserted; the toolbar stays empty until a test
        // inserts an identifier. The last number comes back as the action's "tag" property.
        toolbar->setItemDefinitions({{QStringLiteral("load"), QStringLiteral("Load"), {}, "loadAction", 1},
                                     {QStringLiteral("export"), QStringLiteral("Export"), {}, "exportAction", 3}});
    }
};

TEST_F(ZMToolbarTest, ItemsBySpacesAndIndexes)
{
    // Each insertion at 0 pushes the earlier items right: export, then flexible space and export,
    // then load, flexible space and export. The fixed space follows at index 3.
    toolbar->insertItemWithItemIdentifier(QStringLiteral("export"), 0);
    toolbar->insertItemWithItemIdentifier(ZMToolbar::FlexibleSpaceItemIdentifier, 0);
    toolbar->insertItemWithItemIdentifier(QStringLiteral("load"), 0);
    toolbar->insertItemWithItemIdentifier(ZMToolbar::SpaceItemIdentifier, 99); // past the end: appended
    EXPECT_EQ(toolbar->itemIdentifiers(), QStringList({"load", ZMToolbar::FlexibleSpaceItemIdentifier, "export", ZMToolbar::SpaceItemIdentifier}));
    // Both lists agree in content and order, so an index into one is good for the other.
    EXPECT_EQ(toolbar->actions(), toolbar->items());
    QAction *load = toolbar->itemWithIdentifier(QStringLiteral("load"));
    ASSERT_TRUE(load);
    EXPECT_EQ(load->text(), QStringLiteral("Load"));
    EXPECT_EQ(load->property("tag").toInt(), 1);
    auto *fixed = toolbar->widgetForAction(toolbar->items().at(3));
    ASSERT_TRUE(fixed);
    // Equal minimum and maximum widths keep the fixed space from stretching, whereas the flexible
    // one at index 1 takes up spare room through its Expanding policy.
    EXPECT_EQ(fixed->minimumWidth(), 12);
    EXPECT_EQ(fixed->maximumWidth(), 12);
    EXPECT_EQ(toolbar->widgetForAction(toolbar->items().at(1))->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);

    toolbar->removeItemAtIndex(1);
    // Three items are left at this point, so index 7 is out of range and must leave the list as it
    // is.
    toolbar->removeItemAtIndex(7); // nothing there
    EXPECT_EQ(toolbar->itemIdentifiers(), QStringList({"load", "export", ZMToolbar::SpaceItemIdentifier}));
    // The size is read again on each pass, so the indexes removed are 2, 1 and 0.
    while (!toolbar->items().isEmpty())
        toolbar->removeItemAtIndex(int(toolbar->items().size()) - 1);
    EXPECT_TRUE(toolbar->actions().isEmpty());
}

TEST_F(ZMToolbarTest, SelectedItemShowsChecked)
{
    toolbar->insertItemWithItemIdentifier(QStringLiteral("load"), 0);
    toolbar->insertItemWithItemIdentifier(QStringLiteral("export"), 1);
    toolbar->setSelectedItemIdentifier(QStringLiteral("export"));
    EXPECT_TRUE(toolbar->itemWithIdentifier(QStringLiteral("export"))->isChecked());
    EXPECT_FALSE(toolbar->itemWithIdentifier(QStringLiteral("load"))->isChecked());
    toolbar->setSelectedItemIdentifier(QStringLiteral("load"));
    EXPECT_FALSE(toolbar->itemWithIdentifier(QStringLiteral("export"))->isChecked());
    // An item inserted later under the selected identifier shows selected at once.
    toolbar->removeItemAtIndex(0);
    // The action that was checked has been removed, so the selection must be remembered as an
    // identifier, not as a pointer to an item.
    toolbar->insertItemWithItemIdentifier(QStringLiteral("load"), 0);
    EXPECT_TRUE(toolbar->itemWithIdentifier(QStringLiteral("load"))->isChecked());
}

TEST_F(ZMToolbarTest, ValidationAndTriggeringGoThroughTheWindowsController)
{
    toolbar->insertItemWithItemIdentifier(QStringLiteral("load"), 0);
    toolbar->insertItemWithItemIdentifier(QStringLiteral("export"), 1);
    // This identifier has no definition. It still yields an item, which validation then disables.
    toolbar->insertItemWithItemIdentifier(QStringLiteral("undefined"), 2);
    toolbar->validateVisibleItems();
    QAction *load = toolbar->itemWithIdentifier(QStringLiteral("load"));
    EXPECT_TRUE(load->isEnabled());
    EXPECT_FALSE(toolbar->itemWithIdentifier(QStringLiteral("export"))->isEnabled()); // nobody takes it
    EXPECT_FALSE(toolbar->itemWithIdentifier(QStringLiteral("undefined"))->isEnabled());
    controller.allowLoad = false;
    // The controller does not announce that its answer changed, so the test has the toolbar ask
    // again.
    toolbar->validateVisibleItems();
    EXPECT_FALSE(load->isEnabled());

    controller.allowLoad = true;
    // Has to run before the trigger, because a disabled QAction ignores trigger().
    toolbar->validateVisibleItems();
    load->trigger();
    EXPECT_EQ(controller.loads, 1);
    // The receiver gets the action itself as the sender, not the toolbar.
    EXPECT_EQ(controller.lastSender, load);
}

TEST_F(ZMToolbarTest, ToggleShowsAndHidesOnlyTheWindowsToolbar)
{
    auto *other = window.addToolBar(QStringLiteral("Time Zone"));
    // The first toggle goes by name through the responder chain and reports that somebody took it;
    // the second calls the window directly. Both must act on the same toolbar.
    EXPECT_TRUE(ZMResponder::sendAction("toggleToolbarShown", &window, nullptr));
    // The window is never shown in this test, so isVisible() would be false for both toolbars.
    // isHidden() tells whether a toolbar was hidden explicitly.
    EXPECT_TRUE(toolbar->isHidden());
    EXPECT_FALSE(other->isHidden());
    window.toggleToolbarShown();
    EXPECT_FALSE(toolbar->isHidden());
}

// A child window controller that records the clicks it is told about.
class ChildController : public QObject, public ZMChildWindowController
{
public:
    QWidget popup;
    int clicks = 0;
    // The method is const, which makes `popup` const inside it, while the interface asks for a
    // mutable pointer; hence the cast.
    QWidget *childWindow() const override { return const_cast<QWidget *>(&popup); }
    void vkParentWindowReceivedClickEvent(ZMParentWindow *, QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton)
            ++clicks;
    }
};

TEST(ZMParentWindowTest, ChildControllersHearLeftClicksAndAreHeldWeakly)
{
    ZMParentWindow window;
    auto *content = new QWidget;
    window.setCentralWidget(content);
    window.resize(300, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Clicks arrive as the system delivers them: at the window, then its widgets.
    int widgetPresses = 0;
    struct PressCounter : QObject
    {
        int *count;
        explicit PressCounter(int *c) : count(c) {}
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::MouseButtonPress)
                ++*count;
            // Returning false lets the press go on to the widget, so counting does not change how
            // it is handled.
            return false;
        }
    } counter(&widgetPresses);
    content->installEventFilter(&counter);

    ChildController kept;
    // On the heap, so that it can be deleted while the window still lists it.
    auto *dropped = new ChildController;
    window.vkAddChildWindowController(&kept);
    window.vkAddChildWindowController(&kept); // once only
    window.vkAddChildWindowController(dropped);
    EXPECT_EQ(window.vkChildWindowControllers().size(), 2);
    // The popup is never shown here, so it has a window handle only because adding its controller
    // created one.
    EXPECT_EQ(kept.popup.windowHandle()->transientParent(), window.windowHandle());

    // Sent to the QWindow, not to a widget, so that the press passes through the parent window
    // first. The point (10, 10) lies over `content`, whose filter counts it.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseClick(window.windowHandle(), Qt::RightButton, {}, QPoint(10, 10));
    EXPECT_EQ(kept.clicks, 1);
    EXPECT_EQ(dropped->clicks, 1);
    // One left and one right press, 1 + 1 = 2: telling the controllers must not use up the event.
    EXPECT_EQ(widgetPresses, 2); // the window still handles every click as usual

    // A controller that is gone is simply missing.
    delete dropped;
    EXPECT_EQ(window.vkChildWindowControllers().size(), 1);
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(kept.clicks, 2);

    window.vkRemoveChildWindowController(&kept);
    EXPECT_TRUE(window.vkChildWindowControllers().isEmpty());
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(10, 10));
    // Still 2, as before the removal: a controller that was taken off the list hears nothing more,
    // though it is alive.
    EXPECT_EQ(kept.clicks, 2);
}

TEST(ZMParentWindowTest, CloseHandlerCanKeepTheWindowOpen)
{
    ZMParentWindow window;
    int willClose = 0;
    QObject::connect(&window, &ZMParentWindow::windowWillClose, &window, [&willClose] { ++willClose; });
    bool allow = false;
    // Captures `allow` by reference, so changing the variable below changes the answer without
    // setting a new handler.
    window.setCloseHandler([&allow] { return allow; });
    window.show();
    EXPECT_FALSE(window.close());
    // The handler is asked before windowWillClose is emitted, so a refused close sends no signal.
    // Listeners may take the signal to mean that the close was allowed.
    EXPECT_EQ(willClose, 0);
    allow = true;
    EXPECT_TRUE(window.close());
    EXPECT_EQ(willClose, 1);
}

} // namespace

#include "ZMToolbarTest.moc"
