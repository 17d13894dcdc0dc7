#pragma once
// A spin box of whole minutes (or any count) where an emptied field means 0. A plain QSpinBox puts
// its old value back when the user empties it and leaves, before editingFinished could say
// otherwise; here the empty text is read as 0 as the field loses the focus or Return is pressed.
// A number pasted with the field's unit ("15 min", copied from such a field) takes the number.

#include <QSpinBox>

class ZMMinutesField : public QSpinBox
{
    Q_OBJECT
public:
    explicit ZMMinutesField(QWidget *parent = nullptr);

    void fixup(QString &input) const override;
    QValidator::State validate(QString &input, int &pos) const override;
};
