/*
 * Links the window to its child window controllers and handles its toolbars, first focus and
 * closing. Show and handle-change events lead to watchWindowHandle(), which puts the event filter
 * on the current native handle; left presses seen there go to the registered controllers and still
 * travel on to the widgets. Controllers are held by weak pointers, so code that walks the list has
 * to cope with entries that have become null.
 */
#include "ui/ZMParentWindow.h"

#include "ui/ZMToolbar.h"

#include <QCloseEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QWindow>

ZMParentWindow::ZMParentWindow(QWidget *parent) : QMainWindow(parent) {}

ZMParentWindow::~ZMParentWindow() = default;

void ZMParentWindow::vkAddChildWindowController(ZMChildWindowController *controller)
{
    // The weak list needs a QObject, so the cast crosses from the interface to that base; a null
    // controller fails here too.
    auto *object = dynamic_cast<QObject *>(controller);
    if (!object) {
        qWarning("ZMParentWindow: a child window controller must be a QObject");
        return;
    }
    // Above this window: the child's window is transient for it.
    if (QWidget *child = controller->childWindow(); child && child->isWindow()) {
        // winId() forces the native handles into being; before that windowHandle() can be null and
        // no transient parent could be set.
        winId();
        child->winId();
        if (child->windowHandle() && windowHandle())
            child->windowHandle()->setTransientParent(windowHandle());
    }
    // A controller added again gets its transient parent renewed above but no second entry, so one
    // click tells it once.
    for (const QPointer<QObject> &c : std::as_const(m_childControllers))
        if (c == object)
            return;
    m_childControllers.removeIf([](const QPointer<QObject> &c) { return c.isNull(); });
    m_childControllers.append(object);
    watchWindowHandle();
}

void ZMParentWindow::vkRemoveChildWindowController(ZMChildWindowController *controller)
{
    auto *object = dynamic_cast<QObject *>(controller);
    // The link is cut only while it still points at this window, so a child since attached
    // elsewhere keeps its new parent.
    if (QWidget *child = controller ? controller->childWindow() : nullptr;
        child && child->windowHandle() && child->windowHandle()->transientParent() == windowHandle())
        child->windowHandle()->setTransientParent(nullptr);
    m_childControllers.removeIf([object](const QPointer<QObject> &c) { return c.isNull() || c == object; });
}

QList<ZMChildWindowController *> ZMParentWindow::vkChildWindowControllers() const
{
    QList<ZMChildWindowController *> list;
    for (const QPointer<QObject> &c : m_childControllers)
        if (auto *controller = dynamic_cast<ZMChildWindowController *>(c.data()))
            list.append(controller);
    return list;
}

void ZMParentWindow::toggleToolbarShown(QObject *)
{
    // The window's toolbar (other bars, such as the time-zone pop-up's, stay).
    const QList<ZMToolbar *> toolBars = findChildren<ZMToolbar *>(Qt::FindDirectChildrenOnly);
    if (toolBars.isEmpty())
        return;
    // The first bar decides for all: if it is hidden and a second is shown, both end up shown.
    const bool show = toolBars.first()->isHidden();
    for (ZMToolbar *bar : toolBars)
        bar->setVisible(show);
    // Lay the content out again for the new height.
    if (QLayout *l = layout())
        l->activate();
    if (QWidget *content = centralWidget())
        content->updateGeometry();
}

void ZMParentWindow::watchWindowHandle()
{
    QWindow *handle = windowHandle();
    // The weak pointer turns null when the handle is destroyed, so a recreated handle passes this
    // test and gets the filter.
    if (!handle || handle == m_watchedHandle)
        return;
    if (m_watchedHandle)
        m_watchedHandle->removeEventFilter(this);
    m_watchedHandle = handle;
    handle->installEventFilter(this);
}

bool ZMParentWindow::event(QEvent *event)
{
    if (event->type() == QEvent::WinIdChange || event->type() == QEvent::Show)
        watchWindowHandle();
    // Shown with nothing focused: the initial first responder takes the focus, not the first
    // field of the tab chain that the window would give it to.
    if (event->type() == QEvent::Show && !event->spontaneous() && !focusWidget() && m_initialFirstResponder
        && m_initialFirstResponder->isVisible() && m_initialFirstResponder->isEnabled())
        m_initialFirstResponder->setFocus(Qt::OtherFocusReason);
    return QMainWindow::event(event);
}

bool ZMParentWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Every mouse press of this window passes its window handle before any widget sees it.
    if (watched == m_watchedHandle && event->type() == QEvent::MouseButtonPress) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton)
            notifyChildControllersOfClick(mouse);
    }
    return QMainWindow::eventFilter(watched, event);
}

void ZMParentWindow::notifyChildControllersOfClick(QMouseEvent *event)
{
    if (m_childControllers.isEmpty())
        return;
    // A snapshot: a controller may remove itself (or others) while told.
    const QList<ZMChildWindowController *> controllers = vkChildWindowControllers();
    // The snapshot holds raw pointers; these weak ones show which controllers an earlier callback
    // destroyed, so they are skipped.
    QList<QPointer<QObject>> alive;
    for (ZMChildWindowController *c : controllers)
        alive.append(dynamic_cast<QObject *>(c));
    for (int i = 0; i < controllers.size(); ++i)
        if (alive.at(i))
            controllers.at(i)->vkParentWindowReceivedClickEvent(this, event);
}

void ZMParentWindow::closeEvent(QCloseEvent *event)
{
    // A refusal returns before the signal, so windowWillClose() is emitted only once the handler
    // has agreed or when none is set.
    if (m_closeHandler && !m_closeHandler()) {
        event->ignore();
        return;
    }
    emit windowWillClose();
    QMainWindow::closeEvent(event);
}
