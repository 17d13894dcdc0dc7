#pragma once
// A note under a field that refused what was typed or pasted into it. A tool tip would go away
// as the focus moves on or the next key is released, so the note is a label on the field's
// window, below the field, that stays while the user goes on to other fields; it goes away after
// a while, when the field is typed in again, with Escape (which then ends nothing else: not the
// sheet or dialog the window is), or with the field. One note per window: a new one
// replaces it. The note shown is kept with the field (ZMFieldInput.h) until the field reads
// its text again, so that a command that stops at the field can show it again.

#include <QLabel>
#include <QPointer>
#include <QTimer>

class ZMFieldNote : public QLabel
{
    Q_OBJECT
public:
    static constexpr int kShownMilliseconds = 10000;

    // Shows `text` under `field` (nothing when the field has no window shown).
    static void showNote(QWidget *field, const QString &text);
    // The note shown on `widget`'s window now; empty when none.
    static QString shownNote(const QWidget *widget);
    // A field of `window` (not of a window within it) that holds a text it refused (see
    // ZMFieldInput.h) and can be brought into view, other than `except`; the focused one first.
    static QWidget *refusingField(const QWidget *window, const QWidget *except = nullptr);
    // Takes the user back to `field`, which holds a text it refused, with a beep: its window to
    // the front, the tab or page it is on shown, scrolled to, the focus in it and its note shown
    // again (the one its owner gave, or a general one).
    static void returnToRefusingField(QWidget *field);

    // Gives `field`'s notes `room`: an empty widget in the layout under the field, hidden until a
    // note is shown, which then makes the note's height of room there (moving the rows below
    // down) and holds the note, so that it covers no other field and stays within the field's
    // column.
    static void setRoom(QWidget *field, QWidget *room);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    explicit ZMFieldNote(QWidget *window);
    static ZMFieldNote *noteOfWindow(const QWidget *window);
    void place();

    QPointer<QWidget> m_field;
    QPointer<QWidget> m_room; // the room the note takes now, if any
    QTimer m_timer;
};
