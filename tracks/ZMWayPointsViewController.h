#pragma once
// The waypoints tab of the master pane: one row per waypoint of the project (name, time,
// position, altitude) over the window's waypoint array controller, the header line
// "%1 waypoints" or "%1 waypoints selected", and drops of log files and folders, which go to the
// master pane's track import.

#include "shell/ZMMasterViewContentController.h"

class ZMWayPointsViewController : public ZMMasterViewContentController
{
    Q_OBJECT
public:
    explicit ZMWayPointsViewController(QWidget *parent = nullptr);
    ~ZMWayPointsViewController() override;

    ArrayController *arrayController() const override { return wayPointsArrayController(); }

protected:
    QList<ArrayControllerModel::Column> columns() override;
    QString headerFormat() const override;
    QString selectedHeaderFormat() const override;
    bool validateFileDrop(const QStringList &paths) override;
    bool acceptFileDrop(const QStringList &paths) override;
};
