// The view-controller base: one help popover at a time, to the right of its button, and actions
// forwarded to visible children.
#include "ui/ZMResponder.h"
#include "ui/ZMTextPopoverViewController.h"
#include "ui/ZMViewController.h"
#include "ui/ZMViewControllerHelpPopoverDelegate.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// Runs the event loop for at least the given time, since popovers are shown and closed by queued
// work. processEvents() may return early when nothing is pending, so it is called until the time
// is up.
void spin(int ms = 50)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// A child controller offering one action as a slot. Q_OBJECT makes the slot known to the
// meta-object system by name and is why the .moc file is included at the end; the counter shows
// that the call arrived.
class ListPane : public ZMViewController
{
    Q_OBJECT
public:
    int copies = 0;
public slots:
    void copyCoordinates(QObject *) { ++copies; }
};

} // namespace

TEST(ZMViewController, OneHelpPopoverAtATimeRightOfItsButton)
{
    ZMViewController controller;
    auto *layout = new QVBoxLayout(&controller);
    auto *first = new QPushButton(QStringLiteral("?"), &controller);
    auto *second = new QPushButton(QStringLiteral("?"), &controller);
    layout->addWidget(first);
    layout->addWidget(second);
    controller.show();

    controller.showHelpText(QStringLiteral("Photos whose time lies within this limit of a track point are matched."), first);
    // A QPointer turns null if the popover is deleted on closing, so the later checks never touch
    // a dangling pointer.
    QPointer<ZMTextPopoverViewController> one = controller.helpPopoverDelegate()->popover();
    ASSERT_TRUE(one);
    EXPECT_FALSE(one->isVisible()); // shown on the next pass of the event loop
    spin();
    EXPECT_TRUE(one->isVisible());
    // The point at x = width is the button's right edge, mapped to screen coordinates because a
    // top-level window's geometry() uses them.
    EXPECT_GE(one->geometry().left(), first->mapToGlobal(QPoint(first->width(), 0)).x());

    controller.showAttributedHelpText(QStringLiteral("<b>Second</b>"), second);
    spin();
    // Hidden or already deleted both count as closed.
    EXPECT_TRUE(one.isNull() || !one->isVisible());
    QPointer<ZMTextPopoverViewController> two = controller.helpPopoverDelegate()->popover();
    ASSERT_TRUE(two);
    EXPECT_NE(two, one);
    EXPECT_TRUE(two->isVisible());
    // Plain and attributed text exclude each other: setting the attributed one leaves the plain
    // one empty.
    EXPECT_EQ(two->text(), QString());
    EXPECT_EQ(two->attributedText(), QStringLiteral("<b>Second</b>"));

    // Closed by the user: forgotten.
    two->close();
    spin();
    EXPECT_EQ(controller.helpPopoverDelegate()->popover(), nullptr);
}

// A click on a second help button while a help popover is open closes the first and opens the
// second's help (before, the click only closed the first). Clicks go through the window, as the
// user's do, so the open popover sees them first.
TEST(ZMViewController, AnotherHelpButtonClickedWhileHelpIsOpenOpensItsOwnHelp)
{
    ZMViewController controller;
    auto *layout = new QVBoxLayout(&controller);
    auto *first = new QPushButton(QStringLiteral("?"), &controller);
    auto *second = new QPushButton(QStringLiteral("?"), &controller);
    layout->addWidget(first);
    layout->addSpacing(120);
    layout->addWidget(second);
    // The lambdas capture the button pointers by reference, so these local variables must outlive
    // every click delivered.
    QObject::connect(first, &QPushButton::clicked, &controller, [&] { controller.showHelpText(QStringLiteral("First & one"), first); });
    QObject::connect(second, &QPushButton::clicked, &controller, [&] { controller.showHelpText(QStringLiteral("Second [2]"), second); });
    controller.resize(200, 240);
    controller.show();
    spin();
    // The handle is null until the widget has a native window, which show() creates.
    QWindow *window = controller.windowHandle();
    ASSERT_TRUE(window);
    const auto click = [window, &controller](QPushButton *button) {
        // The event goes to the window, so the button's centre has to be given in the controller's
        // coordinates, not the button's own.
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, button->mapTo(&controller, button->rect().center()));
        spin();
    };

    click(first);
    QPointer<ZMTextPopoverViewController> one = controller.helpPopoverDelegate()->popover();
    // Fatal, because the popover is dereferenced right after.
    ASSERT_TRUE(one && one->isVisible());
    EXPECT_EQ(one->text(), QStringLiteral("First & one"));

    click(second);
    EXPECT_TRUE(one.isNull() || !one->isVisible());
    QPointer<ZMTextPopoverViewController> two = controller.helpPopoverDelegate()->popover();
    ASSERT_TRUE(two) << "the click only closed the first popover";
    EXPECT_TRUE(two->isVisible());
    EXPECT_EQ(two->text(), QStringLiteral("Second [2]"));

    // A click on nothing in particular only closes it.
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, QPoint(controller.width() - 2, controller.height() - 2));
    spin();
    EXPECT_TRUE(two.isNull() || !two->isVisible());
    EXPECT_EQ(controller.helpPopoverDelegate()->popover(), nullptr);
}

TEST(ZMViewController, TextSetLastWins)
{
    ZMTextPopoverViewController popover;
    popover.setAttributedText(QStringLiteral("<i>rich</i>"));
    // The order matters: the later plain text must replace the rich text in the label and also
    // clear the stored attributed text.
    popover.setText(QStringLiteral("plain"));
    EXPECT_EQ(popover.textField()->text(), QStringLiteral("plain"));
    EXPECT_TRUE(popover.attributedText().isEmpty());
}

TEST(ZMViewController, ActionsReachVisibleChildrenOnly)
{
    ZMViewController content;
    auto *layout = new QVBoxLayout(&content);
    auto *master = new ZMViewController(&content);
    // Created without a parent; adding it to the layout below makes it a child of master, so
    // content's destructor deletes both.
    auto *list = new ListPane;
    auto *masterLayout = new QVBoxLayout(master);
    masterLayout->addWidget(list);
    layout->addWidget(master);
    // The layouts only set the widget parents. The controller chain from content through master to
    // list is registered separately, and the action is looked up along it.
    content.addChildViewController(master);
    master->addChildViewController(list);
    // Until the top window is shown, isVisible() is false for the children too, and only visible
    // children can be targets.
    content.show();

    EXPECT_EQ(ZMResponder::targetForAction("copyCoordinates", &content, nullptr), list);
    EXPECT_TRUE(ZMResponder::sendAction("copyCoordinates", &content, nullptr));
    EXPECT_EQ(list->copies, 1);
    list->hide();
    // Content and master are still visible, yet neither stands in for the hidden list: the search
    // ends with no target.
    EXPECT_EQ(ZMResponder::targetForAction("copyCoordinates", &content, nullptr), nullptr);
}

#include "ZMViewControllerTest.moc"
