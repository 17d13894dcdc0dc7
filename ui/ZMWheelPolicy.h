#pragma once
// The mouse wheel scrolls; it never changes a value on its way.
//
// A wheel turned over a pop-up (QComboBox), a spin box or date field (QAbstractSpinBox) or a
// slider (QAbstractSlider other than a scroll bar) goes on to what encloses the control as if the
// control were not there, whether the control has the keyboard focus or not: the sheet, pane,
// list or inspector it lies in scrolls, or nothing happens when nothing around it can scroll; the
// value stays. A click gives such a control the focus, so a wheel turned right after choosing
// with the mouse must not reach it either. Values change by clicking, typing, the arrow keys and
// the little arrows. An open pop-up's list is a list, not the pop-up: it scrolls by the wheel.
//
// The one exception is a slider that only sets how something is shown (the thumbnail size of the
// photo grid): marked with letWheelAdjustView, it takes the wheel as Qt gives it.
//
// And the wheel never gives a value control the focus: a control that would take the focus by
// the wheel (Qt::WheelFocus, the default of pop-ups and spin boxes) takes it by click and Tab
// only (Qt::StrongFocus) from the moment it is first shown.
//
// One event filter on the application object does this for every window of the program. The
// kit installs it as the application object is made, in every program that links the kit: the
// application and each test program that builds windows without it alike.

#include <QObject>

class QAbstractSlider;
class QCoreApplication;
class QWheelEvent;
class QWidget;

class ZMWheelPolicy : public QObject
{
    Q_OBJECT
public:
    // Whether `widget` is a control whose value the wheel would change: a pop-up, spin box, date
    // field or slider that is neither a scroll bar nor marked with letWheelAdjustView.
    static bool isValueControl(const QWidget *widget);

    // Marks `slider` as one that only sets a view (a zoom, a thumbnail size), never a value that
    // is kept or written: the wheel over it moves it.
    static void letWheelAdjustView(QAbstractSlider *slider);
    // Whether `widget` is a slider marked with letWheelAdjustView.
    static bool wheelAdjustsView(const QWidget *widget);

    // The policy of `app`, installed on it now unless it already is.
    static ZMWheelPolicy *install(QCoreApplication *app);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit ZMWheelPolicy(QObject *parent);
    // Offers `event`, turned over `control`, to the widgets enclosing it, innermost first, until
    // one takes it.
    static void passToEnclosingWidgets(QWidget *control, const QWheelEvent *event);
};
