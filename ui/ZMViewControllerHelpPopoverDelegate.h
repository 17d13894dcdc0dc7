#pragma once
// Remembers the help popover a view controller has open (at most one) and forgets it when it
// closes. Going away closes the remembered popover.

#include <QObject>
#include <QPointer>

class ZMTextPopoverViewController;

class ZMViewControllerHelpPopoverDelegate : public QObject
{
    Q_OBJECT
public:
    explicit ZMViewControllerHelpPopoverDelegate(QObject *parent = nullptr);
    ~ZMViewControllerHelpPopoverDelegate() override;

    ZMTextPopoverViewController *popover() const { return m_popover; }
    // Remembers `popover` and watches for its closing.
    void setPopover(ZMTextPopoverViewController *popover);

    void popoverDidClose(ZMTextPopoverViewController *popover);

private:
    QPointer<ZMTextPopoverViewController> m_popover;
};
