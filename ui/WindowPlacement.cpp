#include "ui/WindowPlacement.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace {
// Set on a window once it has been placed at its first show.
const char *const kPlacedProperty = "zmWindowPlaced";

bool isManagedWindow(const QWidget *widget)
{
    if (!widget || !widget->isWindow() || qobject_cast<const QDialog *>(widget))
        return false;
    switch (widget->windowType()) {
    case Qt::Window:
    case Qt::Tool:
        return !widget->testAttribute(Qt::WA_DontShowOnScreen);
    default:
        return false;
    }
}
} // namespace

WindowPlacement::WindowPlacement(QObject *parent) : QObject(parent) {}

QRect WindowPlacement::placedFrame(const QRect &frame, const QRect &available, const QRect &anchor, bool centre)
{
    QRect result = frame;
    if (centre && anchor.isValid())
        result.moveCenter(anchor.center());
    if (!available.isValid())
        return result;
    // Right and bottom first, then left and top, so a window larger than the area keeps its
    // title bar and left edge in sight.
    if (result.right() > available.right())
        result.moveRight(available.right());
    if (result.bottom() > available.bottom())
        result.moveBottom(available.bottom());
    if (result.left() < available.left())
        result.moveLeft(available.left());
    if (result.top() < available.top())
        result.moveTop(available.top());
    return result;
}

void WindowPlacement::place(QWidget *window, bool firstShow)
{
    if (!window)
        return;
    QWidget *anchorWindow = window->parentWidget() ? window->parentWidget()->window() : QApplication::activeWindow();
    if (anchorWindow == window || (anchorWindow && !anchorWindow->isVisible()))
        anchorWindow = nullptr;
    const bool centre = firstShow && !window->testAttribute(Qt::WA_Moved) && anchorWindow;
    QScreen *screen = centre ? anchorWindow->screen() : window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The frame includes the window manager's decoration once the window has been mapped.
    const QRect frame = window->frameGeometry();
    const QRect placed = placedFrame(frame, screen->availableGeometry(), centre ? anchorWindow->frameGeometry() : QRect(), centre);
    if (placed.topLeft() != frame.topLeft())
        window->move(placed.topLeft());
}

bool WindowPlacement::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if ((type == QEvent::Show || type == QEvent::Resize) && watched->isWidgetType()) {
        auto *widget = static_cast<QWidget *>(watched);
        // A window whose size its content fixes (the preferences) grows when its content does.
        const bool fixedSize = widget->minimumSize() == widget->maximumSize();
        if (isManagedWindow(widget) && (type == QEvent::Show || (fixedSize && widget->isVisible()))) {
            const bool first = !widget->property(kPlacedProperty).toBool();
            if (type == QEvent::Show)
                widget->setProperty(kPlacedProperty, true);
            place(widget, first && type == QEvent::Show);
        }
    }
    return QObject::eventFilter(watched, event);
}
