/*
 * Turns a left-button drag into vertical steps: the press stores a position, each move reports the
 * distance from it and replaces it, and the release ends the run.
 */
#include "ui/DragHandle.h"

#include <QMouseEvent>

DragHandle::DragHandle(QWidget *parent) : QWidget(parent)
{
    setCursor(Qt::SizeVerCursor);
}

void DragHandle::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_tracking = true;
    // Scene coordinates don't shift when the delegate moves the handle within its window; local
    // ones would.
    m_last = event->scenePosition();
}

void DragHandle::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_tracking) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    const QPointF now = event->scenePosition();
    // Window coordinates grow downwards; the delegate hears upward movement as positive.
    const double moved = m_last.y() - now.y();
    // Makes each report a step, not a total: y at 100, 90, 85 gives 10, then 5.
    m_last = now;
    if (m_delegate)
        m_delegate->dragHandle(this, moved);
}

void DragHandle::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_tracking) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_tracking = false;
}
