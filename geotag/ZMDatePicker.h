#pragma once
// A date and time field that commits on Return or Enter: the typed value is taken, the picker's
// action is sent and the focus moves on to the next field. A typed value the field refuses keeps
// the focus and sends nothing.

#include "ui/ZMDateTimeField.h"

class ZMDatePicker : public ZMDateTimeField
{
    Q_OBJECT
public:
    explicit ZMDatePicker(QWidget *parent = nullptr);

signals:
    // The user committed a value with Return or Enter.
    void action();

protected:
    void keyPressEvent(QKeyEvent *event) override;
};
