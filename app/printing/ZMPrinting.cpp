/*
 * Fills a local printer's settings from a modal dialog, then prints the document with them.
 */
#include "app/printing/ZMPrinting.h"

#include <QPrintDialog>
#include <QPrinter>
#include <QTextDocument>
#include <QWidget>

bool zm_printDocumentWithDialog(QTextDocument *document, QWidget *parent, const QString &title)
{
    if (!document)
        return false;
    QPrinter printer;
    // The dialog keeps the pointer to `printer`, so `printer` must outlive it.
    QPrintDialog dialog(&printer, parent ? parent->window() : nullptr);
    dialog.setWindowTitle(title);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    document->print(&printer);
    return true;
}
