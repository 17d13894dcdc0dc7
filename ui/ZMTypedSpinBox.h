#pragma once
// What the spin boxes that read typed text whole (ZMDurationField, ZMNumberField) share. Such a
// field never drops a keystroke: text that does not read stays as typed. Leaving the field or
// pressing Return then reads it; text that does not read is kept, refused with a note that shows
// a form that reads, and stops the window's OK (commitFields()). A plain spin box instead put its
// old value back without a word, or (typing along) kept the digits typed before a letter.

class QAbstractSpinBox;
class QFocusEvent;
class QKeyEvent;
class QLineEdit;
class QString;
class QWidget;

namespace ZMTypedSpinBox {

// Marks `box` as a field that reads its text whole; its class has a Q_INVOKABLE
// `QString refusalNote() const` that is empty while the text reads.
void install(QAbstractSpinBox *box);

// From keyPressEvent: Return or Enter on text that does not read shows the note and is taken
// (no default button is pressed). True when the event was handled.
bool keyPress(QAbstractSpinBox *box, QKeyEvent *event, const QString &note);
// From focusOutEvent: text that does not read is kept and refused with the note; true when the
// event was handled (the caller skips the spin box's own handling, which would put the old value
// back).
bool focusOut(QAbstractSpinBox *box, QLineEdit *edit, QFocusEvent *event, const QString &note);

// The note of a field installed above (empty when its text reads, or for any other widget).
QString refusalNote(const QWidget *field);
// The installed fields of `page` read their text: false when one refuses it (it gets the focus
// and shows its note).
bool commitFields(QWidget *page);

} // namespace ZMTypedSpinBox
