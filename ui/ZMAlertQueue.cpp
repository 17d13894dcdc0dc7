#include "ui/ZMAlertQueue.h"

#include <QDialog>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

namespace {

// The alerts are watched as objects: an alert's `destroyed` comes from ~QWidget, when it is no
// dialog any more, and a guarded dialog pointer would then cast it to one.
struct Turns
{
    QPointer<QWidget> window;
    QList<QPointer<QObject>> alerts; // the first is the one open
};

// By window; the alerts of their own under nullptr. A window that has gone leaves a stale key
// whose alerts went with it; it is dropped when next seen empty.
QHash<QWidget *, Turns> &turns()
{
    static QHash<QWidget *, Turns> all;
    return all;
}

void openNext(QWidget *key)
{
    auto found = turns().find(key);
    if (found == turns().end())
        return;
    QList<QPointer<QObject>> &alerts = found->alerts;
    // An alert on its way out (no dialog any more) counts as gone.
    QDialog *alert = nullptr;
    while (!alerts.isEmpty() && !(alert = qobject_cast<QDialog *>(alerts.first().data())))
        alerts.removeFirst();
    if (alerts.isEmpty()) {
        turns().erase(found);
        return;
    }
    if (alert->isVisible())
        return;
    QObject::connect(alert, &QDialog::finished, alert, [key, alert] {
        auto turn = turns().find(key);
        if (turn != turns().end())
            turn->alerts.removeAll(QPointer<QObject>(alert));
        openNext(key);
    });
    // Gone without being answered (deleted while open): the next one opens all the same. The
    // alert is half destroyed by now, so it is told apart by its address only.
    QObject::connect(alert, &QObject::destroyed, [key](QObject *gone) {
        auto turn = turns().find(key);
        if (turn != turns().end())
            turn->alerts.removeIf([gone](const QPointer<QObject> &waiting) { return !waiting || waiting.data() == gone; });
        openNext(key);
    });
    alert->open();
}

} // namespace

void ZMAlertQueue::open(QDialog *alert, QWidget *window)
{
    if (!alert)
        return;
    QWidget *key = window ? window->window() : nullptr;
    Turns &turn = turns()[key];
    if (key && turn.window != key) {
        // A new window at the address of one that went: its alerts went with it.
        turn.window = key;
        turn.alerts.clear();
    }
    turn.alerts.append(alert);
    openNext(key);
}

int ZMAlertQueue::count(QWidget *window)
{
    QWidget *key = window ? window->window() : nullptr;
    const auto found = turns().constFind(key);
    if (found == turns().cend() || (key && found->window != key))
        return 0;
    int live = 0;
    for (const QPointer<QObject> &alert : found->alerts)
        live += alert ? 1 : 0;
    return live;
}
