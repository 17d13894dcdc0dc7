/*
 * Tells a drag from a click by keeping a copy of the left press until the pointer has moved far
 * enough, then offering that copy to the delegate. A release before that drops the copy. A double
 * click only sets a flag, which the release after it turns into the action.
 */
#include "ui/ZMDragSourceImageView.h"

#include <QApplication>
#include <QMouseEvent>

ZMDragSourceImageView::ZMDragSourceImageView(QWidget *parent) : QLabel(parent)
{
    setAlignment(Qt::AlignCenter);
}

ZMDragSourceImageView::~ZMDragSourceImageView() = default;

void ZMDragSourceImageView::mousePressEvent(QMouseEvent *event)
{
    m_pressEvent.reset();
    m_doubleClick = false;
    if (event->button() != Qt::LeftButton) {
        event->ignore(); // the parent's
        return;
    }
    // Wait for the release or the drag.
    m_pressEvent.reset(static_cast<QMouseEvent *>(event->clone()));
    event->accept();
}

void ZMDragSourceImageView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressEvent || !(event->buttons() & Qt::LeftButton)) {
        QLabel::mouseMoveEvent(event);
        return;
    }
    // The distance is across plus down: with a start distance of 10, 6 across and 4 down is
    // enough.
    if ((event->position() - m_pressEvent->position()).manhattanLength() < QApplication::startDragDistance())
        return;
    // Moving the press out leaves the member null, so later moves of the same press don't ask the
    // delegate again.
    std::unique_ptr<QMouseEvent> press = std::move(m_pressEvent);
    if (!m_delegate || !m_delegate->dragSourceImageView(this, press.get()))
        QLabel::mousePressEvent(press.get());
}

void ZMDragSourceImageView::mouseReleaseEvent(QMouseEvent *event)
{
    m_pressEvent.reset();
    if (m_doubleClick && event->button() == Qt::LeftButton) {
        m_doubleClick = false;
        if (hasAction()) {
            send(this, this);
            event->accept();
            return;
        }
    }
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept(); // a single click does nothing
}

void ZMDragSourceImageView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // The release of the second click acts.
    m_pressEvent.reset();
    m_doubleClick = true;
    event->accept();
}
