#pragma once
// A text field whose owner reads the typed text only when its editing ends (through a formatter,
// say) marks the text it could not read. The window's commands that first write the value being
// typed (saving, closing, acting on the selection) stop at such a field and say why, as they do at
// a field whose validator refuses its text, instead of going on without the typed value.

#include <QWidget>

inline void zm_setFieldRefusesInput(QWidget *field, bool refuses)
{
    if (field)
        field->setProperty("zmRefusesInput", refuses);
}

inline bool zm_fieldRefusesInput(const QWidget *field)
{
    return field && field->property("zmRefusesInput").toBool();
}
