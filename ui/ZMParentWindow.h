#pragma once
// The project window. It keeps child window controllers (the map search's result list) weakly and
// tells them about left clicks before handling them, and lays its content out again after the
// toolbar is shown or hidden. Its property "zmWindowController" names its controller for action
// dispatch (ZMResponder).

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QWindow>

#include <functional>

class QMouseEvent;
class ZMParentWindow;

// A controller of a window attached to a parent window.
class ZMChildWindowController
{
public:
    virtual ~ZMChildWindowController() = default;
    virtual QWidget *childWindow() const = 0;
    virtual void vkParentWindowReceivedClickEvent(ZMParentWindow *window, QMouseEvent *event) = 0;
};

class ZMParentWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit ZMParentWindow(QWidget *parent = nullptr);
    ~ZMParentWindow() override;

    // Attaches the controller's window above this one and registers the controller (weakly: a
    // controller must be a QObject; it drops out of the table when destroyed).
    void vkAddChildWindowController(ZMChildWindowController *controller);
    void vkRemoveChildWindowController(ZMChildWindowController *controller);
    QList<ZMChildWindowController *> vkChildWindowControllers() const;

    // Shows or hides the window's toolbars and lays the content out again.
    Q_INVOKABLE void toggleToolbarShown(QObject *sender = nullptr);

    // The widget that takes the focus when the window has none to give: when it is shown with
    // nothing focused, and after a sheet that began while nothing in it had the focus. Without
    // one, the window gives the focus to the first widget of its tab chain.
    void setInitialFirstResponder(QWidget *widget) { m_initialFirstResponder = widget; }
    QWidget *initialFirstResponder() const { return m_initialFirstResponder; }

    // Asked before the window closes: false keeps it open. Then windowWillClose() is emitted.
    void setCloseHandler(std::function<bool()> handler) { m_closeHandler = std::move(handler); }

    // Tells the child window controllers (a snapshot of the live ones) about a left mouse press;
    // the window's handle passes every press here before the widgets see it.
    void notifyChildControllersOfClick(QMouseEvent *event);

signals:
    void windowWillClose();

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void watchWindowHandle();

    QList<QPointer<QObject>> m_childControllers;
    QPointer<QWindow> m_watchedHandle;
    QPointer<QWidget> m_initialFirstResponder;
    std::function<bool()> m_closeHandler;
};
