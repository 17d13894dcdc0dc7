/*
 * Supplies the static helpers and empty life cycle of the otherwise abstract project window
 * interface.
 */
#include "ui/ZMProjectWindow.h"

#include "model/ZMDocument.h"

#include <QDialog>
#include <QFileIconProvider>
#include <QWidget>

ZMProjectWindow::ZMProjectWindow(QObject *parent) : QObject(parent) {}

ZMProjectWindow::~ZMProjectWindow() = default;

ZMProjectWindow *ZMProjectWindow::of(const ZMDocument *document)
{
    // A controller of another type gives nullptr, like a missing one.
    return document ? dynamic_cast<ZMProjectWindow *>(document->mainWindowController()) : nullptr;
}

QWidget *ZMProjectWindow::attachedSheet(QWidget *window)
{
    if (!window)
        return nullptr;
    // Only direct children count, so a dialog opened on the sheet itself is not returned in its
    // place.
    const QList<QDialog *> dialogs = window->findChildren<QDialog *>(Qt::FindDirectChildrenOnly);
    for (QDialog *dialog : dialogs)
        if (dialog->isVisible() && dialog->windowModality() != Qt::NonModal)
            return dialog;
    return nullptr;
}

QImage ZMProjectWindow::dragImagePlaceholder()
{
    return QFileIconProvider().icon(QFileIconProvider::File).pixmap(128, 128).toImage();
}
