// The wheel never changes a value on its way: over a pop-up, spin box, date field or slider it
// scrolls the page or list around the control and leaves the value alone, whether the control
// has the focus or not. Before, the wheel turned to scroll a sheet changed whatever pop-up came
// under the pointer (Save to Files' "Time Zone" went from Europe/Zurich to GMT, and the next
// write stored the capture times in GMT), and the wheel itself gave such a control the focus.
// Then a control that had the focus still took the wheel: choosing GMT in "Time Zone" with the
// mouse and turning the wheel to scroll on made it Europe/Zurich, as a click gives the focus.
// An open pop-up's list still scrolls, and a slider marked as setting only a view (the thumbnail
// size) still moves.
// The kit installs the rule in any program with an application object: this test program makes
// none of the application's own, and the rule holds in it.
#include "TestSupport.h"
#include "WheelTurning.h"

#include "ui/ZMMinutesField.h"
#include "ui/ZMWheelPolicy.h"
#include "ui/ZMWorkaroundPopUpButton.h"
#include "ui/ZoomSlider.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <memory>

namespace {

using zmtest::turnWheel;

struct ControlKind
{
    const char *name;
    std::function<QWidget *()> make; // at a value from which the wheel can go both ways
};

QComboBox *fill(QComboBox *box)
{
    box->addItems({"Europe/Berlin", "Europe/Zurich", "GMT"});
    box->setCurrentIndex(1);
    return box;
}

const ControlKind kKinds[] = {
    {"pop-up", [] { return fill(new QComboBox); }},
    {"editable pop-up", [] { auto *box = fill(new QComboBox); box->setEditable(true); return box; }},
    {"kit pop-up", [] { return fill(new ZMWorkaroundPopUpButton); }},
    {"spin box", [] { auto *box = new QSpinBox; box->setRange(0, 100); box->setValue(50); return box; }},
    {"decimal spin box", [] { auto *box = new QDoubleSpinBox; box->setRange(0, 100); box->setValue(50); return box; }},
    {"minutes field", [] { auto *box = new ZMMinutesField; box->setRange(0, 100); box->setValue(50); return box; }},
    {"date field", [] { return new QDateTimeEdit(QDateTime(QDate(2024, 6, 1), QTime(9, 48, 54))); }},
    {"slider", [] { auto *slider = new QSlider(Qt::Horizontal); slider->setRange(0, 100); slider->setValue(50); return slider; }},
    {"zoom slider", [] { auto *slider = new ZoomSlider; slider->setRange(0, 100); slider->setValue(50); return slider; }},
};

// Where the control lies: the places a sheet puts one.
enum class Host { Page, ListCell, Bare };

struct Window
{
    QWidget window;
    QLineEdit *field = nullptr; // another field of the page, to hold the focus
    QAbstractScrollArea *area = nullptr;
    QWidget *control = nullptr;
};

// A window 320 x 240 holding a field and `control`: on a tall page in a scroll area, in the
// middle row of a long list, or straight in the window with nothing to scroll.
std::unique_ptr<Window> windowWith(QWidget *control, Host host)
{
    auto w = std::make_unique<Window>();
    w->control = control;
    auto *layout = new QVBoxLayout(&w->window);
    w->field = new QLineEdit(&w->window);
    layout->addWidget(w->field);
    if (host == Host::Page) {
        auto *scroll = new QScrollArea(&w->window);
        auto *page = new QWidget;
        auto *column = new QVBoxLayout(page);
        auto *above = new QLabel(QStringLiteral("Above"));
        above->setFixedHeight(400);
        column->addWidget(above);
        column->addWidget(control);
        auto *below = new QLabel(QStringLiteral("Title and Keywords"));
        below->setFixedHeight(800);
        column->addWidget(below);
        scroll->setWidget(page);
        scroll->setWidgetResizable(true);
        layout->addWidget(scroll);
        w->area = scroll;
    } else if (host == Host::ListCell) {
        auto *table = new QTableWidget(60, 1, &w->window);
        table->horizontalHeader()->setStretchLastSection(true);
        for (int row = 0; row < table->rowCount(); ++row)
            table->setItem(row, 0, new QTableWidgetItem(QStringLiteral("Property %1").arg(row)));
        table->setCellWidget(30, 0, control);
        layout->addWidget(table);
        w->area = table;
    } else {
        layout->addWidget(control);
        layout->addStretch();
    }
    w->window.resize(320, 240);
    w->window.show();
    QApplication::setActiveWindow(&w->window);
    w->window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&w->window));
    w->field->setFocus(Qt::MouseFocusReason);
    zmtest::scrollIntoView(control);
    return w;
}

int scrollPosition(const Window &w)
{
    return w.area ? w.area->verticalScrollBar()->value() : 0;
}

std::string hostName(Host host)
{
    return host == Host::Page ? " on a page" : host == Host::ListCell ? " in a list" : " alone";
}

// Several notches down, then up, the pointer resting where the control was: the value stays,
// the page around scrolls down and up again, and the focus stays where it was.
void turnWheelOverControl(Window &w)
{
    QWidget *control = w.control;
    const std::string value = zmtest::controlValue(control).toStdString();
    const bool focused = zmtest::hasFocusIn(control);
    const QPoint point = zmtest::middleInWindow(control);
    ASSERT_TRUE(w.window.rect().contains(point));

    const int start = scrollPosition(w);
    turnWheel(&w.window, point, -3);
    EXPECT_EQ(zmtest::controlValue(control).toStdString(), value);
    EXPECT_EQ(zmtest::hasFocusIn(control), focused);
    if (w.area)
        EXPECT_GT(scrollPosition(w), start) << "the page did not scroll down";
    const int down = scrollPosition(w);
    turnWheel(&w.window, point, 3);
    EXPECT_EQ(zmtest::controlValue(control).toStdString(), value);
    EXPECT_EQ(zmtest::hasFocusIn(control), focused);
    if (w.area)
        EXPECT_LT(scrollPosition(w), down) << "the page did not scroll up";

    // A wheel event the program sends to the control keeps the same rule.
    zmtest::scrollIntoView(control);
    const int before = scrollPosition(w);
    QWheelEvent sent(QPointF(control->rect().center()), control->mapToGlobal(QPointF(control->rect().center())), QPoint(),
                     QPoint(0, -zmtest::kWheelNotch), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(control, &sent);
    EXPECT_EQ(zmtest::controlValue(control).toStdString(), value);
    if (w.area)
        EXPECT_GT(scrollPosition(w), before) << "a sent wheel event did not scroll the page";
}

TEST(ZMWheelPolicy, OverAControlWithoutTheFocusTheWheelScrollsAndTheValueStays)
{
    for (const ControlKind &kind : kKinds) {
        for (Host host : {Host::Page, Host::ListCell, Host::Bare}) {
            SCOPED_TRACE(kind.name + hostName(host));
            std::unique_ptr<Window> w = windowWith(kind.make(), host);
            // The wheel cannot give it the focus.
            EXPECT_NE(w->control->focusPolicy(), Qt::WheelFocus);
            ASSERT_FALSE(zmtest::hasFocusIn(w->control));
            turnWheelOverControl(*w);
        }
    }
}

// Before, a control with the focus took the wheel, and a click gives the focus: a pop-up just
// chosen with the mouse, or a spin box clicked into to type, changed its value as the wheel
// turned on to scroll the page. Focused by a click, each keeps its value and the page scrolls.
TEST(ZMWheelPolicy, AfterAClickIntoTheControlTheWheelStillScrollsAndTheValueStays)
{
    for (const ControlKind &kind : kKinds) {
        for (Host host : {Host::Page, Host::ListCell, Host::Bare}) {
            SCOPED_TRACE(kind.name + hostName(host));
            std::unique_ptr<Window> w = windowWith(kind.make(), host);
            const QString value = zmtest::controlValue(w->control);
            ASSERT_TRUE(zmtest::clickToFocus(w->control)) << "the click gave it no focus";
            ASSERT_EQ(zmtest::controlValue(w->control), value) << "the click itself changed the value";
            turnWheelOverControl(*w);
        }
    }
}

// Choosing another item of a pop-up with the mouse, the way "GMT" is chosen in a time-zone
// pop-up: the wheel turned right after it scrolls the page and leaves the choice.
TEST(ZMWheelPolicy, AnItemJustChosenWithTheMouseStaysAsTheWheelScrollsOn)
{
    for (Host host : {Host::Page, Host::ListCell}) {
        SCOPED_TRACE(hostName(host));
        std::unique_ptr<Window> w = windowWith(fill(new QComboBox), host);
        auto *box = static_cast<QComboBox *>(w->control);
        ASSERT_TRUE(zmtest::chooseWithMouse(box, 2));
        ASSERT_EQ(box->currentText(), QStringLiteral("GMT"));
        ASSERT_TRUE(zmtest::hasFocusIn(box));
        turnWheelOverControl(*w);
        EXPECT_EQ(box->currentText(), QStringLiteral("GMT"));
    }
}

// The list of an open pop-up is no value control: the wheel scrolls it, and the pop-up's value
// changes only when an item is chosen from it.
TEST(ZMWheelPolicy, TheListOfAnOpenPopUpScrollsByTheWheel)
{
    auto *box = new QComboBox;
    for (int i = 0; i < 60; ++i)
        box->addItem(QStringLiteral("Zone %1").arg(i));
    box->setMaxVisibleItems(8);
    std::unique_ptr<Window> w = windowWith(box, Host::Page);
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, box->rect().center());
    QAbstractItemView *list = box->view();
    ASSERT_TRUE(list->isVisible());
    QScrollBar *bar = list->verticalScrollBar();
    ASSERT_LT(bar->minimum(), bar->maximum()) << "the list is too short to scroll";
    const int page = scrollPosition(*w);
    const int start = bar->value();
    turnWheel(list->window(), zmtest::middleInWindow(list->viewport()), -3);
    EXPECT_GT(bar->value(), start) << "the open list did not scroll";
    const int down = bar->value();
    turnWheel(list->window(), zmtest::middleInWindow(list->viewport()), 1);
    EXPECT_LT(bar->value(), down);
    EXPECT_TRUE(list->isVisible());
    EXPECT_EQ(box->currentIndex(), 0);
    EXPECT_EQ(scrollPosition(*w), page);
    box->hidePopup();
    EXPECT_EQ(box->currentIndex(), 0);
}

// A slider marked as setting only a view (the photo grid's thumbnail size) moves by the wheel,
// focused or not, and the page around it stays; the same slider unmarked does not move.
TEST(ZMWheelPolicy, ASliderThatSetsOnlyAViewTakesTheWheel)
{
    for (bool clicked : {false, true}) {
        SCOPED_TRACE(clicked ? "clicked into" : "without the focus");
        auto *slider = new ZoomSlider;
        slider->setRange(0, 100);
        slider->setValue(50);
        ZMWheelPolicy::letWheelAdjustView(slider);
        EXPECT_FALSE(ZMWheelPolicy::isValueControl(slider));
        std::unique_ptr<Window> w = windowWith(slider, Host::Page);
        if (clicked)
            ASSERT_TRUE(zmtest::clickToFocus(slider));
        const int page = scrollPosition(*w);
        turnWheel(&w->window, zmtest::middleInWindow(slider), -2);
        EXPECT_LT(slider->value(), 50);
        const int down = slider->value();
        turnWheel(&w->window, zmtest::middleInWindow(slider), 1);
        EXPECT_GT(slider->value(), down);
        EXPECT_EQ(scrollPosition(*w), page) << "the page scrolled under a slider that took the wheel";
    }
    QSlider plain;
    EXPECT_TRUE(ZMWheelPolicy::isValueControl(&plain));
    EXPECT_FALSE(ZMWheelPolicy::wheelAdjustsView(&plain));
}

// The scroll bars themselves still take the wheel, focus or none.
TEST(ZMWheelPolicy, TheWheelOverAScrollBarScrolls)
{
    std::unique_ptr<Window> w = windowWith(fill(new QComboBox), Host::ListCell);
    QScrollBar *bar = w->area->verticalScrollBar();
    const int start = bar->value();
    turnWheel(&w->window, zmtest::middleInWindow(bar), -2);
    EXPECT_GT(bar->value(), start);
}

} // namespace
