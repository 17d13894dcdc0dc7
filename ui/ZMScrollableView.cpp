/*
 * Hands out one header bar, made on demand and held through a QPointer, so that after a parent has
 * deleted the bar the pointer reads null and the next headerView call makes a new one.
 */
#include "ui/ZMScrollableView.h"

#include "ui/ZMHeaderView.h"

ZMScrollableView::ZMScrollableView(QWidget *parent) : QWidget(parent) {}

ZMScrollableView::~ZMScrollableView()
{
    releaseHeaderView();
}

void ZMScrollableView::releaseHeaderView()
{
    // A bar that was never put into a view is still ours.
    if (m_headerView && !m_headerView->parent())
        delete m_headerView.data();
    m_headerView = nullptr;
}

ZMHeaderView *ZMScrollableView::headerView()
{
    if (!m_headerView) {
        auto *header = new ZMHeaderView;
        header->setGeometry(0, 0, width(), 1);
        header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        header->setDrawsFill(false);
        header->setDrawsTopBorder(true);
        m_headerView = header;
    }
    return m_headerView;
}

void ZMScrollableView::setHeaderView(ZMHeaderView *headerView)
{
    // Without this check, setting the current bar again while it has no parent would delete it and
    // keep a dangling pointer.
    if (headerView == m_headerView)
        return;
    releaseHeaderView();
    m_headerView = headerView;
}
