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

// The window's commands look for such fields all over the window, not only at the focused one
// (ZMFieldNote::refusingField): a refused text left with Tab stays in its field, beside its note,
// and a command that went on would drop it. The note the field's owner gave is kept with the mark
// (ZMFieldNote::showNote records it), so that the command can show it again.

inline void zm_setFieldRefusesInput(QWidget *field, bool refuses)
{
    if (!field)
        return;
    field->setProperty("zmRefusesInput", refuses);
    if (!refuses)
        field->setProperty("zmRefusalNote", QVariant());
}

inline bool zm_fieldRefusesInput(const QWidget *field)
{
    return field && field->property("zmRefusesInput").toBool();
}

// Why the field refuses its text, as its owner said it; empty when it said nothing yet.
inline void zm_setFieldRefusalNote(QWidget *field, const QString &note)
{
    if (field)
        field->setProperty("zmRefusalNote", note);
}

inline QString zm_fieldRefusalNote(const QWidget *field)
{
    return field ? field->property("zmRefusalNote").toString() : QString();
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
