#pragma once
// A text field whose owner reads the typed text only when its editing ends (through a formatter,
// say) marks the text it could not read. The window's commands that first write the value being
// typed (saving, closing, acting on the selection) stop at such a field and say why, as they do at
// a field whose validator refuses its text, instead of going on without the typed value.
//
// Such a field also remembers the text it was given to show. Leaving a field whose text is still
// that text writes nothing: the text may be a rounded form of the value (47.12346 for
// 47.123456789), or empty for "Multiple Values", and writing it back would change what the user
// never touched.

#include <QString>
#include <QVariant>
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

// Records `text` as the text the field shows for its value.
inline void zm_setFieldShownText(QWidget *field, const QString &text)
{
    if (field)
        field->setProperty("zmShownText", text);
}

// Whether `text` (the field's text now) differs from the text the field was given to show.
inline bool zm_fieldTextChanged(const QWidget *field, const QString &text)
{
    return !field || field->property("zmShownText").toString() != text;
}
