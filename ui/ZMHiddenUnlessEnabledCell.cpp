/*
 * Leaves out the painting while disabled; Qt repaints when the enabled state changes.
 */
#include "ui/ZMHiddenUnlessEnabledCell.h"

ZMHiddenUnlessEnabledCell::ZMHiddenUnlessEnabledCell(QWidget *parent) : QPushButton(parent) {}

void ZMHiddenUnlessEnabledCell::paintEvent(QPaintEvent *event)
{
    if (isEnabled())
        QPushButton::paintEvent(event);
}
