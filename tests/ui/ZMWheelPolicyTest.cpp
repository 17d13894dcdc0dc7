// The wheel never changes a value on its way: over a pop-up, spin box, date field or slider that
// lacks the focus it scrolls the page or list around the control and leaves the value alone; only
// a focused control takes it. Before, the wheel turned to scroll a sheet changed whatever pop-up
// came under the pointer (Save to Files' "Time Zone" went from Europe/Zurich to GMT, and the next
// write stored the capture times in GMT), and the wheel itself gave such a control the focus.
// The kit installs the rule in any program with an application object: this test program makes
// none of the application's own, and the rule holds in it.
#include "TestSupport.h"
#include "WheelTurning.h"

#include "ui/ZMMinutesField.h"
#include "ui/ZMWorkaroundPopUpButton.h"
#include "ui/ZoomSlider.h"

#include <gtest/gtest.h>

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

TEST(ZMWheelPolicy, OverAControlWithoutTheFocusTheWheelScrollsAndTheValueStays)
{
    for (const ControlKind &kind : kKinds) {
        for (Host host : {Host::Page, Host::ListCell, Host::Bare}) {
            SCOPED_TRACE(std::string(kind.name) + (host == Host::Page ? " on a page" : host == Host::ListCell ? " in a list" : " alone"));
            std::unique_ptr<Window> w = windowWith(kind.make(), host);
            QWidget *control = w->control;
            // The wheel cannot give it the focus it would need.
            EXPECT_NE(control->focusPolicy(), Qt::WheelFocus);
            const std::string value = zmtest::controlValue(control).toStdString();
            const QPoint point = zmtest::middleInWindow(control);
            ASSERT_TRUE(w->window.rect().contains(point));

            // Several notches down, then up, the pointer resting where the control was.
            const int start = scrollPosition(*w);
            turnWheel(&w->window, point, -3);
            EXPECT_EQ(zmtest::controlValue(control).toStdString(), value);
            EXPECT_FALSE(zmtest::hasFocusIn(control));
            if (w->area)
                EXPECT_GT(scrollPosition(*w), start) << "the page did not scroll down";
            const int down = scrollPosition(*w);
            turnWheel(&w->window, point, 3);
            EXPECT_EQ(zmtest::controlValue(control).toStdString(), value);
            EXPECT_FALSE(zmtest::hasFocusIn(control));
            if (w->area)
                EXPECT_LT(scrollPosition(*w), down) << "the page did not scroll up";

            // A wheel event the program sends to the control keeps the same rule.
            zmtest::scrollIntoView(control);
            const int before = scrollPosition(*w);
            QWheelEvent sent(QPointF(control->rect().center()), control->mapToGlobal(QPointF(control->rect().center())), QPoint(),
                             QPoint(0, -zmtest::kWheelNotch), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(control, &sent);
            EXPECT_EQ(zmtest::controlValue(control).toStdString(), value);
            if (w->area)
                EXPECT_GT(scrollPosition(*w), before) << "a sent wheel event did not scroll the page";

            // With the focus, the control takes the wheel and the page stays.
            zmtest::scrollIntoView(control);
            control->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(zmtest::hasFocusIn(control));
            const int focused = scrollPosition(*w);
            turnWheel(&w->window, zmtest::middleInWindow(control), -1);
            EXPECT_NE(zmtest::controlValue(control).toStdString(), value);
            EXPECT_EQ(scrollPosition(*w), focused);
        }
    }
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
