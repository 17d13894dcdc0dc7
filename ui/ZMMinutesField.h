#pragma once
// A duration field of whole minutes (ZMDurationField): "15" is 15 minutes, "1 h" or "1:30:00"
// converts, "90 s" is refused as no whole number of minutes. An emptied field means 0; a number
// pasted with the field's unit ("15 min", copied from such a field) takes the number.

#include "ui/ZMDurationField.h"

class ZMMinutesField : public ZMDurationField
{
    Q_OBJECT
public:
    explicit ZMMinutesField(QWidget *parent = nullptr);
};
