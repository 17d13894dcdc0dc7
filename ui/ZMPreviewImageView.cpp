/*
 * Shows a centred picture and, when an action is set, turns a mouse release into it and accepts
 * the event.
 */
#include "ui/ZMPreviewImageView.h"

#include <QMouseEvent>

ZMPreviewImageView::ZMPreviewImageView(QWidget *parent) : QLabel(parent)
{
    setAlignment(Qt::AlignCenter);
}

void ZMPreviewImageView::mouseReleaseEvent(QMouseEvent *event)
{
    if (hasAction()) {
        send(this, this);
        event->accept();
        return;
    }
    QLabel::mouseReleaseEvent(event);
}
