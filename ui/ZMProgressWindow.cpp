/*
 * Shows a busy dialog at once and ignores close events, so it stays until hidden or deleted by
 * code.
 */
#include "ui/ZMProgressWindow.h"

#include "ui/ZMWindowCloseRequests.h"

#include <QCloseEvent>

ZMProgressWindow::ZMProgressWindow(const QString &label, QWidget *parent) : QProgressDialog(label, QString(), 0, 0, parent)
{
    setWindowModality(Qt::WindowModal);
    setMinimumDuration(0);
    setAutoClose(false);
    setAutoReset(false);
    const ZMWindowCloseRequests::Atoms atoms = ZMWindowCloseRequests::x11Atoms();
    // Close requests are watched only with a parent and a non-zero delete-window atom; otherwise
    // the pointer stays null.
    if (parent && atoms.deleteWindow)
        m_closeRequests = std::make_unique<ZMWindowCloseRequests>(parent->window(), atoms);
    show();
}

ZMProgressWindow::~ZMProgressWindow() = default;

void ZMProgressWindow::closeEvent(QCloseEvent *event)
{
    // Not QProgressDialog's, which tells a cancel that nobody can ask for.
    event->ignore();
}
