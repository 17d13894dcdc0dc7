/*
 * Tries the action first; a release that nothing takes goes on to the label's own handling.
 */
#include "ui/ZMClickableTextField.h"

#include <QMouseEvent>

ZMClickableTextField::ZMClickableTextField(QWidget *parent) : QLabel(parent) {}

void ZMClickableTextField::mouseReleaseEvent(QMouseEvent *event)
{
    if (hasAction() && send(this, this)) {
        event->accept();
        return;
    }
    QLabel::mouseReleaseEvent(event);
}
