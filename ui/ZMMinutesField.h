#pragma once
// A spin box of whole minutes (or any count) where an emptied field means 0. A plain QSpinBox puts
// its old value back when the user empties it and leaves, before editingFinished could say
// otherwise; here the empty text is read as 0 as the field loses the focus or Return is pressed.

#include <QSpinBox>

class ZMMinutesField : public QSpinBox
{
    Q_OBJECT
public:
    explicit ZMMinutesField(QWidget *parent = nullptr);

    void fixup(QString &input) const override;
};
