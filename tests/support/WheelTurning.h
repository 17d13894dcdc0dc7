#pragma once
// Turning the mouse wheel as a person does, and what a turn may change: the pointer rests on a
// point of a window, and each notch is delivered as Qt delivers one from the window system, to
// the widget under that point as a spontaneous event. So Qt gives the focus by the wheel where a
// widget's policy asks for it, and walks the event up the parents of a widget that ignores it,
// as it does for the real wheel. The widget under the point is found anew for every notch: the
// page under the pointer may have scrolled.
//
// Clicking a control as a person does to choose or type in it (which gives it the focus), the
// wheel-taking controls of a window (pop-ups, spin boxes and date fields, sliders other than
// scroll bars), their values as text, and the scroll positions of the areas around a control.

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QAbstractItemView>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QList>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSlider>
#include <QSpontaneKeyEvent>
#include <QString>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QWheelEvent>
#include <QWidget>

#include <cstdlib>

namespace zmtest {

// One notch of a common mouse wheel (eighths of a degree).
inline constexpr int kWheelNotch = 120;

// Turns the wheel by `notches` with the pointer at `point` of `window` (window coordinates):
// negative notches turn it towards the user (the page goes down), positive ones away.
inline void turnWheel(QWidget *window, QPoint point, int notches)
{
    for (int i = 0; i < std::abs(notches); ++i) {
        QWidget *receiver = window->childAt(point);
        if (!receiver)
            receiver = window;
        QWheelEvent event(receiver->mapFrom(window, QPointF(point)), window->mapToGlobal(QPointF(point)), QPoint(),
                          QPoint(0, notches > 0 ? kWheelNotch : -kWheelNotch), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                          false);
        QSpontaneKeyEvent::setSpontaneous(&event);
        QApplication::instance()->notify(receiver, &event);
    }
}

// Whether `control`, or a field inside it, has the keyboard focus.
inline bool hasFocusIn(const QWidget *control)
{
    const QWidget *focus = QApplication::focusWidget();
    return focus && (focus == control || control->isAncestorOf(focus));
}

// Moves the pointer, without a button held, to `point` of `widget`, as the window system
// reports a move.
inline void movePointer(QWidget *widget, QPoint point)
{
    QMouseEvent event(QEvent::MouseMove, QPointF(point), widget->mapToGlobal(QPointF(point)), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
    QSpontaneKeyEvent::setSpontaneous(&event);
    QApplication::instance()->notify(widget, &event);
}

// Chooses item `index` of the pop-up `box` with the mouse: a click on the pop-up opens its list
// (and gives the pop-up the focus), the pointer goes to the item and a click there chooses it and
// closes the list. Whether the list opened and closed again with the item chosen (a list left
// open is closed).
inline bool chooseWithMouse(QComboBox *box, int index)
{
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, box->rect().center());
    QAbstractItemView *list = box->view();
    if (!list || !list->isVisible())
        return false;
    QWidget *viewport = list->viewport();
    const QModelIndex item = box->model()->index(index, box->modelColumn(), box->rootModelIndex());
    list->scrollTo(item);
    const QPoint target = list->visualRect(item).center();
    // A click that opened the list holds off a release for a moment unless the pointer moved
    // away from it since: along the item's row from either end (a move over another item would
    // make that one current, and the list scroll to it), then to the item's middle.
    movePointer(viewport, QPoint(2, target.y()));
    movePointer(viewport, QPoint(viewport->width() - 3, target.y()));
    movePointer(viewport, target);
    QElapsedTimer waited;
    waited.start();
    while (list->isVisible() && waited.elapsed() < 2 * QApplication::doubleClickInterval()) {
        QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, target);
        if (list->isVisible())
            QTest::qWait(50);
    }
    if (list->isVisible()) {
        box->hidePopup();
        return false;
    }
    return box->currentIndex() == index;
}

// Clicks into `control` as a person does to choose or type: a pop-up's current item is chosen
// again from its list (a pop-up without one is opened and closed), an editable pop-up, spin box or date field is clicked in its text, a
// slider on its knob. That changes no value and gives the control the focus, which it then has.
// Whether it has.
inline bool clickToFocus(QWidget *control)
{
    if (!control->isEnabled())
        return false;
    auto *box = qobject_cast<QComboBox *>(control);
    if (box && !box->isEditable()) {
        const QModelIndex current = box->model()->index(box->currentIndex(), box->modelColumn(), box->rootModelIndex());
        const Qt::ItemFlags choosable = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        if (current.isValid() && (current.flags() & choosable) == choosable) {
            if (!chooseWithMouse(box, box->currentIndex()))
                return false;
        } else {
            // Nothing to choose again (an empty pop-up, a title shown in place of a value): the
            // list opens and is closed without a choice.
            QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, box->rect().center());
            box->hidePopup();
        }
    } else if (auto *slider = qobject_cast<QAbstractSlider *>(control)) {
        QStyleOptionSlider knob;
        knob.initFrom(slider);
        knob.subControls = QStyle::SC_All;
        knob.orientation = slider->orientation();
        knob.minimum = slider->minimum();
        knob.maximum = slider->maximum();
        knob.sliderPosition = slider->sliderPosition();
        knob.sliderValue = slider->value();
        knob.singleStep = slider->singleStep();
        knob.pageStep = slider->pageStep();
        knob.upsideDown = slider->orientation() == Qt::Horizontal ? slider->invertedAppearance() != (knob.direction == Qt::RightToLeft)
                                                                  : !slider->invertedAppearance();
        if (auto *ticked = qobject_cast<QSlider *>(slider)) {
            knob.tickPosition = ticked->tickPosition();
            knob.tickInterval = ticked->tickInterval();
        }
        const QRect handle = slider->style()->subControlRect(QStyle::CC_Slider, &knob, QStyle::SC_SliderHandle, slider);
        QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, handle.center());
    } else {
        // The text of a spin box, date field or editable pop-up, away from its arrows.
        auto *text = control->findChild<QLineEdit *>();
        QWidget *target = text && text->isVisible() ? text : control;
        QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, target->rect().center());
    }
    return hasFocusIn(control);
}

// The point of `widget`'s window at the middle of `widget`.
inline QPoint middleInWindow(const QWidget *widget)
{
    return widget->mapTo(widget->window(), widget->rect().center());
}

// The controls of `root` the wheel could change, shown ones only.
inline QList<QWidget *> wheelControls(const QWidget *root)
{
    QList<QWidget *> controls;
    for (QWidget *widget : root->findChildren<QWidget *>()) {
        const bool control = qobject_cast<QComboBox *>(widget) || qobject_cast<QAbstractSpinBox *>(widget)
                             || (qobject_cast<QAbstractSlider *>(widget) && !qobject_cast<QScrollBar *>(widget));
        if (control && widget->isVisible())
            controls.append(widget);
    }
    return controls;
}

// The value a control shows, as text.
inline QString controlValue(const QWidget *control)
{
    if (auto *combo = qobject_cast<const QComboBox *>(control))
        return QString::number(combo->currentIndex()) + QLatin1Char(' ') + combo->currentText();
    if (auto *dateTime = qobject_cast<const QDateTimeEdit *>(control))
        return dateTime->dateTime().toString(Qt::ISODateWithMs) + QLatin1Char(' ') + dateTime->text();
    if (auto *spin = qobject_cast<const QAbstractSpinBox *>(control))
        return spin->text();
    if (auto *slider = qobject_cast<const QAbstractSlider *>(control))
        return QString::number(slider->value());
    return {};
}

// A name for messages: the object name, else the class.
inline QString controlName(const QWidget *control)
{
    return control->objectName().isEmpty() ? QString::fromLatin1(control->metaObject()->className()) : control->objectName();
}

// The scroll areas `widget` lies in (in their viewports), innermost first.
inline QList<QAbstractScrollArea *> enclosingScrollAreas(const QWidget *widget)
{
    QList<QAbstractScrollArea *> areas;
    for (QWidget *parent = widget->parentWidget(); parent; parent = parent->parentWidget())
        if (auto *area = qobject_cast<QAbstractScrollArea *>(parent); area && area->viewport()->isAncestorOf(widget))
            areas.append(area);
    return areas;
}

// The vertical scroll positions of `areas`.
inline QList<int> scrollPositions(const QList<QAbstractScrollArea *> &areas)
{
    QList<int> positions;
    for (const QAbstractScrollArea *area : areas)
        positions.append(area->verticalScrollBar()->value());
    return positions;
}

// Scrolls the areas around `widget` until all of it is in view (as far as they can).
inline void scrollIntoView(QWidget *widget)
{
    for (QAbstractScrollArea *area : enclosingScrollAreas(widget)) {
        QScrollBar *bar = area->verticalScrollBar();
        for (int step = 0; step < 10000; ++step) {
            const QRect inViewport(widget->mapTo(area->viewport(), QPoint(0, 0)), widget->size());
            const int before = bar->value();
            if (inViewport.top() < 0)
                bar->setValue(before - 1);
            else if (inViewport.bottom() > area->viewport()->height() && inViewport.top() > 0)
                bar->setValue(before + 1);
            if (bar->value() == before)
                break;
        }
    }
}

} // namespace zmtest
