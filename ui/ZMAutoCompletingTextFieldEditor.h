#pragma once
// A line editor whose completions cover the whole text typed so far, not only its last word
// (QLineEdit's completer already takes the whole text as its prefix). Choosing a proposed
// completion with the Right arrow key does not insert it: the text goes back to what was typed
// and the caret to its end. Other ways of accepting a completion (Return, a click in the list)
// insert it as usual.

#include <QLineEdit>

class ZMAutoCompletingTextFieldEditor : public QLineEdit
{
    Q_OBJECT
public:
    explicit ZMAutoCompletingTextFieldEditor(QWidget *parent = nullptr);

    // The range completions are offered for, given the standard (last word) range: it starts at
    // the beginning of the text and ends where the standard one ends.
    static QPair<qsizetype, qsizetype> rangeForUserCompletion(qsizetype location, qsizetype length);

    // The text as the user typed it, without a proposed completion.
    QString typedText() const { return m_typedText; }
    // Whether the text now carries a proposed completion after the typed text.
    bool hasProposedCompletion() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    QString m_typedText;
};
