#pragma once
// ZMFieldNote: a short note below a field saying why the value typed there was not taken. Unlike a
// tool tip, which goes with the next focus change, key or click, it is seen however the field was
// left (Tab, a click elsewhere, Return). It goes when the field is typed into again, when the next
// note is shown in the same window, or after a few seconds.

#include <QString>

class QLabel;
class QWidget;

namespace ZMFieldNote {

// Object name of the note (a label on the field's window).
inline constexpr const char *ObjectName = "zmFieldNote";
// How long a note stays (milliseconds).
inline constexpr int ShownMs = 6000;

void show(QWidget *field, const QString &text);
// The note shown on `window` now, nullptr when there is none.
QLabel *shownNote(const QWidget *window);

} // namespace ZMFieldNote
