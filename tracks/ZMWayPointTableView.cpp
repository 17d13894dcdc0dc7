/*
 * Carries the waypoint list's Delete command and its drags out of the list. Delete is passed on:
 * the action and the question whether it is enabled both go to whichever object answers
 * removeWayPoints. A drag turns the selected rows into waypoints through the m_rowsWayPoints
 * handler, which must be set or no drag starts, writes their IDs to the mime data and paints their
 * names as the picture. m_draggedWayPoints is filled just while the drag runs.
 */
#include "tracks/ZMWayPointTableView.h"

#include "model/WayPoint.h"
#include "model/ZMPasteboard.h"
#include "ui/ZMResponder.h"
#include "util/Formatter.h"

#include <QApplication>
#include <QDrag>
#include <QFontDatabase>
#include <QMimeData>
#include <QPainter>
#include <QStyle>

#include <algorithm>

ZMWayPointTableView::ZMWayPointTableView(QWidget *parent) : ZMTableView(parent) {}

void ZMWayPointTableView::delete_(QObject *)
{
    ZMResponder::sendAction("removeWayPoints", this, this);
}

bool ZMWayPointTableView::validateUserInterfaceItem(QObject *item)
{
    QObject *pane = ZMResponder::targetForAction("removeWayPoints", this, item);
    return pane && ZMResponder::validateItem(pane, item, {"validateUserInterfaceItem"});
}

QString ZMWayPointTableView::dragLabelText(const QString &name)
{
    if (name.isEmpty())
        return zm_localizedString("Unnamed Waypoint");
    // The cut starts above 55 but leaves 50 plus the ellipsis, so a name of 55 stays whole while
    // one of 56 becomes 51 characters.
    if (name.size() > 55)
        return name.left(50) + QChar(0x2026);
    return name;
}

QPixmap ZMWayPointTableView::dragPixmap(const QList<WayPoint *> &wayPoints)
{
    if (wayPoints.isEmpty())
        return {};
    QFont font = QApplication::font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    const QFontMetrics metrics(font);
    QStringList labels;
    int width = 5;
    for (WayPoint *wayPoint : wayPoints) {
        labels << dragLabelText(wayPoint->value(QStringLiteral("name")).toString());
        width = std::max(width, metrics.horizontalAdvance(labels.last()) + 1);
    }
    const int lineHeight = std::max(5, metrics.height());
    // A long drag shows its first labels; the rest would only cover the screen.
    const int shown = int(std::min<qsizetype>(labels.size(), 12));
    QPixmap pixmap(width, lineHeight * shown);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setFont(font);
    painter.setPen(QApplication::palette().color(QPalette::Text));
    for (int i = 0; i < shown; ++i)
        painter.drawText(QRect(0, i * lineHeight, width, lineHeight), Qt::AlignLeft | Qt::AlignVCenter, labels.at(i));
    return pixmap;
}

void ZMWayPointTableView::startDrag(Qt::DropActions)
{
    if (!m_rowsWayPoints || !selectionModel())
        return;
    QList<int> rows;
    for (const QModelIndex &index : selectionModel()->selectedRows())
        rows.append(index.row());
    // selectedRows() gives no promised order; sorting makes the IDs and the labels follow the list
    // from top to bottom.
    std::sort(rows.begin(), rows.end());
    if (rows.isEmpty())
        return;
    const QList<WayPoint *> wayPoints = m_rowsWayPoints(rows);
    if (wayPoints.isEmpty())
        return;
    auto *data = new QMimeData;
    QList<const ManagedObject *> objects;
    for (WayPoint *wayPoint : wayPoints)
        objects << wayPoint;
    zm_writeObjectIDs(data, WayPoint::PasteboardType, objects);
    auto *drag = new QDrag(this);
    drag->setMimeData(data);
    const QPixmap pixmap = dragPixmap(wayPoints);
    if (!pixmap.isNull()) {
        drag->setPixmap(pixmap);
        drag->setHotSpot(QPoint(pixmap.width() / 2, 0));
    }
    m_draggedWayPoints = wayPoints;
    // exec() returns when the drag has ended, so drop targets can ask for the waypoints during it
    // and the list is emptied right after.
    drag->exec(Qt::LinkAction, Qt::LinkAction);
    m_draggedWayPoints.clear();
}
