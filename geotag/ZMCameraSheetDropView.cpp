/*
 * Accepts photo files dragged onto it and shows a frame while it would take them. dragEnterEvent()
 * decides once, and m_highlighted carries that decision to the later moves and to the painting.
 * dropEvent() checks the files again and hands the full list to the delegate, whose answer helps
 * decide whether the drop is accepted.
 */
#include "geotag/ZMCameraSheetDropView.h"

#include "imaging/ZMImageFiles.h"
#include "platform/FileName.h"
#include "ui/ZMMasterViewContentController.h"

#include <QDragEnterEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QPainter>
#include <QUrl>

ZMCameraSheetDropView::ZMCameraSheetDropView(QWidget *parent) : QWidget(parent)
{
    setAcceptDrops(true);
}

void ZMCameraSheetDropView::setHighlighted(bool highlighted)
{
    if (m_highlighted == highlighted)
        return;
    m_highlighted = highlighted;
    update();
}

QStringList ZMCameraSheetDropView::acceptablePaths(const QMimeData *data, bool firstOnly)
{
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QString &path : FileName::localPaths(data->urls())) {
        const QFileInfo info(path);
        if (!info.exists() || info.isDir() || !vk_isReadableFile(path))
            continue;
        paths.append(path);
        // While a drag enters, one acceptable file is enough, so the remaining files are not
        // looked at.
        if (firstOnly)
            break;
    }
    return paths;
}

void ZMCameraSheetDropView::dragEnterEvent(QDragEnterEvent *event)
{
    if (acceptablePaths(event->mimeData(), true).isEmpty() && !ZMMasterViewContentController::refuseUnnamableFiles(event->mimeData())) {
        setHighlighted(false);
        event->ignore();
        return;
    }
    setHighlighted(true);
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void ZMCameraSheetDropView::dragMoveEvent(QDragMoveEvent *event)
{
    // The files are not checked again on each move; the highlight set on entry is the answer.
    if (!m_highlighted) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void ZMCameraSheetDropView::dragLeaveEvent(QDragLeaveEvent *event)
{
    setHighlighted(false);
    QWidget::dragLeaveEvent(event);
}

void ZMCameraSheetDropView::dropEvent(QDropEvent *event)
{
    setHighlighted(false);
    // A photo whose name is not valid UTF-8 is refused by name: its text would read another file.
    const bool refused = ZMMasterViewContentController::refuseUnnamableFiles(event->mimeData(), window());
    const QStringList paths = acceptablePaths(event->mimeData());
    const bool taken = (!paths.isEmpty() && m_delegate && m_delegate->cameraSheetDropView(this, paths)) || refused;
    if (!taken) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void ZMCameraSheetDropView::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    if (!m_highlighted)
        return;
    QPainter painter(this);
    QPen pen(palette().color(QPalette::Highlight), 3);
    painter.setPen(pen);
    // The 3 pixel pen reaches one pixel to either side of its path. In a view of 100 by 50 the
    // rectangle starts at (1, 1) and measures 97 by 47, so the frame touches the edges without
    // being cut off.
    painter.drawRect(rect().adjusted(1, 1, -2, -2));
}
