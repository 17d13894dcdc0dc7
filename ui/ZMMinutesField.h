#pragma once
// A duration field of whole minutes (ZMDurationField): "15" is 15 minutes, "1 h" or "1:30:00"
// converts, "90 s" is refused as no whole number of minutes, and "1:30" as text that reads two
// ways (1 h 30 min or 1 min 30 s; ZMDurationValidator). An emptied field means 0; a number pasted
// with the field's unit ("15 min", copied from such a field) takes the number.

#include "ui/ZMDurationField.h"

class ZMMinutesField : public ZMDurationField
{
    Q_OBJECT
public:
    explicit ZMMinutesField(QWidget *parent = nullptr);
};
