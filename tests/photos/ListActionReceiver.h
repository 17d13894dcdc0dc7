#pragma once
// Receives the photo list's and the grid's actions (Quick Look, Remove), counting them.

#include <QObject>
#include <QWidget>

class ListActionReceiver : public QWidget
{
    Q_OBJECT
public:
    int quickLooks = 0;
    int removes = 0;
    Q_INVOKABLE void quickLookImages(QObject *) { ++quickLooks; }
    Q_INVOKABLE void removeImages(QObject *) { ++removes; }
};
