/*
 * Keeps what the user typed apart from what the field shows, so that a proposed completion can be
 * taken back. Two signal handlers maintain the typed text, and the key handler compares it with
 * the shown text to decide whether the Right key restores it or moves the caret as usual.
 */
#include "ui/ZMAutoCompletingTextFieldEditor.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QKeyEvent>

ZMAutoCompletingTextFieldEditor::ZMAutoCompletingTextFieldEditor(QWidget *parent) : QLineEdit(parent)
{
    connect(this, &QLineEdit::textEdited, this, [this](const QString &text) { m_typedText = text; });
    connect(this, &QLineEdit::textChanged, this, [this](const QString &text) {
        // Text set from outside (not a completion of what was typed) is the new typed text.
        if (!text.startsWith(m_typedText, Qt::CaseInsensitive) || !completer())
            m_typedText = text;
    });
}

QPair<qsizetype, qsizetype> ZMAutoCompletingTextFieldEditor::rangeForUserCompletion(qsizetype location, qsizetype length)
{
    // A standard range at 6 of length 3 becomes 0 to 9.
    return {0, location + length};
}

bool ZMAutoCompletingTextFieldEditor::hasProposedCompletion() const
{
    const QString current = text();
    // With "Ber" typed and "Berlin" shown, the inline form is a selection from 3 to 6; equal
    // lengths mean nothing was added.
    if (!completer() || current.size() <= m_typedText.size() || !current.startsWith(m_typedText, Qt::CaseInsensitive))
        return false;
    // Shown inline (the completed part selected) or highlighted in the open list.
    const bool inlineProposal = hasSelectedText() && selectionStart() == m_typedText.size() && selectionEnd() == current.size();
    const bool listProposal = completer()->popup() && completer()->popup()->isVisible();
    return inlineProposal || listProposal;
}

void ZMAutoCompletingTextFieldEditor::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Right && event->modifiers() == Qt::NoModifier && hasProposedCompletion()) {
        if (completer()->popup())
            completer()->popup()->hide();
        const QString typed = m_typedText;
        // This emits textChanged, but the text starts with the typed text, so the handler leaves
        // that as it was.
        setText(typed);
        setCursorPosition(typed.size());
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}
