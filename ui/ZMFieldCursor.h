#pragma once
// The cursor and selection of a text field (line edit, spin box, editable combo box, text view),
// kept over a commit that takes the focus away and gives it back: a line edit drops its
// selection as it loses the focus, and committing must not move what the user was doing. Put
// back only where the text is still the same.

#include <QPointer>
#include <QString>
#include <QWidget>

class ZMFieldCursor
{
public:
    explicit ZMFieldCursor(QWidget *field);
    void restore() const;

private:
    QPointer<QWidget> m_field; // the line edit or text view itself
    QString m_text;
    int m_position = 0;
    int m_anchor = 0;
};
