#pragma once
// HelpSearchField: the search field of the help window's toolbar (a line edit with a clear
// button). Return, or clearing it, starts the search.

#include <QLineEdit>

class HelpSearchField : public QLineEdit
{
    Q_OBJECT
public:
    explicit HelpSearchField(QWidget *parent = nullptr);

signals:
    // The user asked to search for the field's text (empty: clear the search).
    void searchRequested(const QString &text);
};
