/*
 * Gives a widget contents that are built on demand, a list of child controllers and one help
 * popover at a time. Help goes through showHelp(), which makes the popover, has the delegate let
 * go of the old one, and shows the new one from a timer. The delegate is a QObject child of the
 * controller, while the popover belongs to the window. Action lookup walks the children in the
 * order they were added.
 */
#include "ui/ZMViewController.h"

#include "ui/ZMResponder.h"
#include "ui/ZMTextPopoverViewController.h"
#include "ui/ZMViewControllerHelpPopoverDelegate.h"

#include <QTimer>

ZMViewController::ZMViewController(QWidget *parent) : QWidget(parent) {}

ZMViewController::~ZMViewController()
{
    // The popover outlives nothing of ours: stop hearing from it.
    if (m_helpPopoverDelegate && m_helpPopoverDelegate->popover())
        disconnect(m_helpPopoverDelegate->popover(), nullptr, m_helpPopoverDelegate, nullptr);
}

void ZMViewController::loadViewIfNeeded()
{
    if (m_viewLoaded)
        return;
    // Set before building, so a call made from within loadView() or viewDidLoad() returns at once
    // instead of building again.
    m_viewLoaded = true;
    loadView();
    viewDidLoad();
}

void ZMViewController::addChildViewController(ZMViewController *child)
{
    // Null and repeated children are ignored. The list only refers to the child; it neither owns
    // nor reparents it.
    if (child && !m_children.contains(child))
        m_children.append(child);
}

void ZMViewController::removeChildViewController(ZMViewController *child)
{
    m_children.removeAll(child);
}

QList<ZMViewController *> ZMViewController::childViewControllers() const
{
    QList<ZMViewController *> result;
    // Children destroyed without being removed leave null pointers here, which are skipped.
    for (const QPointer<ZMViewController> &child : m_children)
        if (child)
            result.append(child);
    return result;
}

ZMViewControllerHelpPopoverDelegate *ZMViewController::helpPopoverDelegate()
{
    if (!m_helpPopoverDelegate)
        m_helpPopoverDelegate = new ZMViewControllerHelpPopoverDelegate(this);
    return m_helpPopoverDelegate;
}

void ZMViewController::setHelpPopoverDelegate(ZMViewControllerHelpPopoverDelegate *delegate)
{
    if (delegate == m_helpPopoverDelegate)
        return;
    // Deleting the old delegate also closes the popover it remembers. After a null delegate,
    // helpPopoverDelegate() makes a new one when next asked.
    delete m_helpPopoverDelegate;
    m_helpPopoverDelegate = delegate;
    if (delegate)
        delegate->setParent(this);
}

void ZMViewController::showHelpText(const QString &text, QWidget *button)
{
    showHelp(text, false, button);
}

void ZMViewController::showAttributedHelpText(const QString &richText, QWidget *button)
{
    showHelp(richText, true, button);
}

void ZMViewController::showHelp(const QString &text, bool rich, QWidget *button)
{
    auto *popover = new ZMTextPopoverViewController(button ? button->window() : window());
    if (rich)
        popover->setAttributedText(text);
    else
        popover->setText(text);

    ZMViewControllerHelpPopoverDelegate *delegate = helpPopoverDelegate();
    if (ZMTextPopoverViewController *old = delegate->popover()) {
        // Let go of first, so that the closing of the old popover no longer reaches the delegate.
        delegate->popoverDidClose(old);
        old->close();
    }
    delegate->setPopover(popover);

    QPointer<ZMTextPopoverViewController> guard(popover);
    QPointer<QWidget> anchor(button);
    // With the popover as context, the timer's call is dropped if the popover is destroyed first;
    // a button destroyed meanwhile gives a null anchor.
    QTimer::singleShot(0, popover, [guard, anchor] {
        if (guard)
            guard->showRelativeToWidget(anchor);
    });
}

QObject *ZMViewController::supplementalTargetForAction(const QByteArray &action, QObject *sender)
{
    for (ZMViewController *child : childViewControllers()) {
        if (!child->isVisible())
            continue;
        QObject *target = ZMResponder::respondsToAction(child, action) ? child
                                                                       : ZMResponder::supplementalTarget(child, action, sender);
        // A target found deeper down counts only if it takes the action itself; otherwise the next
        // child is asked.
        if (target && ZMResponder::respondsToAction(target, action))
            return target;
    }
    return nullptr;
}
