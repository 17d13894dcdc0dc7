/*
 * Sets the base duration field's unit to 60 seconds, one minute.
 */
#include "ui/ZMMinutesField.h"

ZMMinutesField::ZMMinutesField(QWidget *parent) : ZMDurationField(60, parent) {}
