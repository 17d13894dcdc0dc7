#pragma once
// Base of the program's own view controllers. The controller is its view: a widget whose
// contents are built on first need (`loadView`, then `viewDidLoad`). It adds a help popover next
// to a help button (one per controller at a time) and forwards actions to its visible child
// view controllers.

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QWidget>

class QAbstractButton;
class ZMViewControllerHelpPopoverDelegate;

class ZMViewController : public QWidget
{
    Q_OBJECT
public:
    explicit ZMViewController(QWidget *parent = nullptr);
    ~ZMViewController() override;

    // Builds the view's contents once.
    void loadViewIfNeeded();
    bool isViewLoaded() const { return m_viewLoaded; }

    // Child view controllers, asked in this order for actions.
    void addChildViewController(ZMViewController *child);
    void removeChildViewController(ZMViewController *child);
    QList<ZMViewController *> childViewControllers() const;

    // Shows `text` (plain) or `richText` in a transient popover to the right of `button`, on the
    // next pass of the event loop; a popover this controller has open is closed first.
    void showHelpText(const QString &text, QWidget *button);
    void showAttributedHelpText(const QString &richText, QWidget *button);

    ZMViewControllerHelpPopoverDelegate *helpPopoverDelegate();
    void setHelpPopoverDelegate(ZMViewControllerHelpPopoverDelegate *delegate);

    // The first visible child that takes `action` (itself or through its own children).
    Q_INVOKABLE virtual QObject *supplementalTargetForAction(const QByteArray &action, QObject *sender);

protected:
    virtual void loadView() {}
    virtual void viewDidLoad() {}

private:
    void showHelp(const QString &text, bool rich, QWidget *button);

    bool m_viewLoaded = false;
    QList<QPointer<ZMViewController>> m_children;
    ZMViewControllerHelpPopoverDelegate *m_helpPopoverDelegate = nullptr;
};
