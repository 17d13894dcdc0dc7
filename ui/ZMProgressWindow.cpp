#include "ui/ZMProgressWindow.h"

#include <QCloseEvent>

ZMProgressWindow::ZMProgressWindow(const QString &label, QWidget *parent) : QProgressDialog(label, QString(), 0, 0, parent)
{
    setWindowModality(Qt::WindowModal);
    setMinimumDuration(0);
    setAutoClose(false);
    setAutoReset(false);
    show();
}

void ZMProgressWindow::closeEvent(QCloseEvent *event)
{
    // Not QProgressDialog's, which tells a cancel that nobody can ask for.
    event->ignore();
}
