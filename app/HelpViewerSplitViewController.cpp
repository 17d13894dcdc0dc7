#include "app/HelpViewerSplitViewController.h"

#include "app/HelpSourceViewController.h"
#include "app/HelpWebViewController.h"

HelpViewerSplitViewController::HelpViewerSplitViewController(QWidget *parent) : ZMSplitViewController(parent)
{
    setVertical(true);
    m_source = new HelpSourceViewController;
    m_web = new HelpWebViewController;
    // The outline keeps its width; the page takes what the window gains.
    addSplitViewItem(m_source, 260);
    addSplitViewItem(m_web, 250);
    setDefaultSizes({220, 620});
}

HelpViewerSplitViewController::~HelpViewerSplitViewController() = default;
