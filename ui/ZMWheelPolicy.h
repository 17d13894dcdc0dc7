#pragma once
// The mouse wheel scrolls; it never changes a value on its way.
//
// A wheel turned over a pop-up (QComboBox), a spin box or date field (QAbstractSpinBox) or a
// slider (QAbstractSlider other than a scroll bar) changes that control's value only while the
// control has the keyboard focus. Otherwise the wheel goes on to what encloses the control as if
// the control were not there: the sheet, pane, list or inspector it lies in scrolls, or nothing
// happens when nothing around it can scroll; the value stays. And the wheel never gives such a
// control the focus: a control that would take the focus by the wheel (Qt::WheelFocus, the
// default of pop-ups and spin boxes) takes it by click and Tab only (Qt::StrongFocus) from the
// moment it is first shown; a control that takes no focus at all never takes the wheel.
//
// One event filter on the application object does this for every window of the program. The
// kit installs it as the application object is made, in every program that links the kit: the
// application and each test program that builds windows without it alike.

#include <QObject>

class QCoreApplication;
class QWheelEvent;
class QWidget;

class ZMWheelPolicy : public QObject
{
    Q_OBJECT
public:
    // Whether the wheel over `widget` would change its value: a pop-up, spin box, date field or
    // slider that is not a scroll bar.
    static bool isValueControl(const QWidget *widget);
    // Whether `control` has the keyboard focus (itself, its focus proxy or a field inside it), so
    // that the wheel over it changes its value.
    static bool hasKeyboardFocus(const QWidget *control);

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
