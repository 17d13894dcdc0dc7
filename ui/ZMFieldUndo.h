#pragma once
// Ctrl+Z and Ctrl+Shift+Z in the text fields of a window whose edits are undo steps (a project
// window, the places window): once a field's text is committed (Return, or the focus left) or the
// field shows its value again (after a command, an Undo), the keys undo and redo the window's
// steps, as its Edit menu names them, even with the focus in the field. A field's own text undo
// reaches only what was typed since then: the keys undo and redo that typing first, and once it is
// all undone they go on to the window's steps. An earlier text of the field never comes back by
// them, and so is never written again as a new step when the field is left.
//
// A field is a line edit (also a list cell's editor and the line edit of an editable pop-up) or a
// text view. Its text counts as committed while the field is not modified (its owner clears the
// flag as it writes or shows a value; QLineEdit::setText does too) and holds no text its owner
// refused (ZMFieldInput.h). Spin boxes and date pickers keep their own keys.
//
// One event filter on the application object does this for the windows marked with applyTo; it is
// installed as the application object is made, as ZMWheelPolicy is. Where the window's Undo or
// Redo command does not take the key (nothing to undo), the key does nothing in the field either.

#include <QObject>

class QCoreApplication;
class QWidget;

class ZMFieldUndo : public QObject
{
    Q_OBJECT
public:
    // The fields of `window`, made now or later, follow the rule above.
    static void applyTo(QWidget *window);
    // Whether the fields of the window of `widget` follow it.
    static bool appliesTo(const QWidget *widget);

    // The filter of `app`, installed on it now unless it already is.
    static ZMFieldUndo *install(QCoreApplication *app);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit ZMFieldUndo(QObject *parent);
};
