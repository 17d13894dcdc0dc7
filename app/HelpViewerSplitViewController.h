#pragma once
// HelpViewerSplitViewController: the help window's content, the table of contents on the left and
// the page on the right. Actions reach the visible one that takes them.

#include "ui/ZMSplitViewController.h"

class HelpSourceViewController;
class HelpWebViewController;

class HelpViewerSplitViewController : public ZMSplitViewController
{
    Q_OBJECT
public:
    explicit HelpViewerSplitViewController(QWidget *parent = nullptr);
    ~HelpViewerSplitViewController() override;

    HelpSourceViewController *sourceViewController() const { return m_source; }
    HelpWebViewController *webViewController() const { return m_web; }

private:
    HelpSourceViewController *m_source = nullptr;
    HelpWebViewController *m_web = nullptr;
};
