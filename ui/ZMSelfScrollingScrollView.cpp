#include "ui/ZMSelfScrollingScrollView.h"

#include <QApplication>

ZMSelfScrollingScrollView::ZMSelfScrollingScrollView(QWidget *parent) : QScrollArea(parent)
{
    connect(qApp, &QApplication::focusChanged, this, &ZMSelfScrollingScrollView::focusChanged);
}

ZMSelfScrollingScrollView::~ZMSelfScrollingScrollView()
{
    // The contents lose the focus while the base classes are torn down.
    disconnect(qApp, nullptr, this, nullptr);
}

void ZMSelfScrollingScrollView::focusChanged(QWidget *old, QWidget *now)
{
    if (old == now || !now || !widget() || !widget()->isAncestorOf(now))
        return;
    ensureWidgetVisible(now, 5, 5);
}
