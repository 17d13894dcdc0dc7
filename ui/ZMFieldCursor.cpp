/*
 * Takes a snapshot of text, cursor and anchor on construction and puts the selection back on
 * restore(). Combo and spin boxes are reduced to their inner line edit first. Without a usable
 * text field, or once it has been destroyed, m_field is null and restore() does nothing.
 */
#include "ui/ZMFieldCursor.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

namespace {

QTextDocument *textDocument(QWidget *field)
{
    if (auto *text = qobject_cast<QPlainTextEdit *>(field))
        return text->document();
    if (auto *rich = qobject_cast<QTextEdit *>(field))
        return rich->document();
    return nullptr;
}

} // namespace

ZMFieldCursor::ZMFieldCursor(QWidget *field)
{
    // A combo box that is not editable has no line edit; the null then fails each cast below.
    if (auto *combo = qobject_cast<QComboBox *>(field))
        field = combo->lineEdit();
    else if (auto *spin = qobject_cast<QAbstractSpinBox *>(field))
        field = spin->findChild<QLineEdit *>();
    if (auto *edit = qobject_cast<QLineEdit *>(field)) {
        m_field = edit;
        m_text = edit->text();
        m_position = edit->cursorPosition();
        // QLineEdit does not report its anchor, so it is taken as the end of the selection where
        // the cursor is not: with 2 to 5 selected and the cursor at 2, the anchor is 5.
        m_anchor = !edit->hasSelectedText() ? m_position
                   : edit->selectionStart() == m_position ? edit->selectionEnd()
                                                          : edit->selectionStart();
    } else if (auto *text = qobject_cast<QPlainTextEdit *>(field)) {
        m_field = text;
        m_text = text->toPlainText();
        m_position = text->textCursor().position();
        m_anchor = text->textCursor().anchor();
    } else if (auto *rich = qobject_cast<QTextEdit *>(field)) {
        m_field = rich;
        m_text = rich->toPlainText();
        m_position = rich->textCursor().position();
        m_anchor = rich->textCursor().anchor();
    }
}

void ZMFieldCursor::restore() const
{
    if (auto *edit = qobject_cast<QLineEdit *>(m_field.data())) {
        // A negative length selects backwards: anchor 5 and position 2 give -3, which leaves the
        // cursor at 2 again. Length 0 just places the cursor.
        if (edit->text() == m_text)
            edit->setSelection(m_anchor, m_position - m_anchor);
        return;
    }
    QTextDocument *document = textDocument(m_field.data());
    if (!document || document->toPlainText() != m_text)
        return;
    QTextCursor cursor(document);
    // The anchor must be set first, as a plain setPosition moves both ends; the second call then
    // moves the cursor alone.
    cursor.setPosition(m_anchor);
    cursor.setPosition(m_position, QTextCursor::KeepAnchor);
    if (auto *text = qobject_cast<QPlainTextEdit *>(m_field.data()))
        text->setTextCursor(cursor);
    else if (auto *rich = qobject_cast<QTextEdit *>(m_field.data()))
        rich->setTextCursor(cursor);
}
