#pragma once
// Turning the mouse wheel as a person does, and what a turn may change: the pointer rests on a
// point of a window, and each notch is delivered as Qt delivers one from the window system, to
// the widget under that point as a spontaneous event. So Qt gives the focus by the wheel where a
// widget's policy asks for it, and walks the event up the parents of a widget that ignores it,
// as it does for the real wheel. The widget under the point is found anew for every notch: the
// page under the pointer may have scrolled.
//
// The wheel-taking controls of a window (pop-ups, spin boxes and date fields, sliders other than
// scroll bars), their values as text, and the scroll positions of the areas around a control.

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QList>
#include <QScrollBar>
#include <QSpontaneKeyEvent>
#include <QString>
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

// Whether `control`, or a field inside it, has the keyboard focus.
inline bool hasFocusIn(const QWidget *control)
{
    const QWidget *focus = QApplication::focusWidget();
    return focus && (focus == control || control->isAncestorOf(focus));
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
