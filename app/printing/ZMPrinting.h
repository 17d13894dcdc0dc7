#pragma once
// Printing of text documents through the system's print dialog. Kept in a small library of its own
// so that only this file builds against the print support module.

class QTextDocument;
class QWidget;
class QString;

// Shows the print dialog over `parent`'s window and prints `document` when the user confirms.
// Returns whether it printed.
bool zm_printDocumentWithDialog(QTextDocument *document, QWidget *parent, const QString &title);
