#pragma once
// The track-logs tab of the master pane: one row per track log of the project (name, begin, end,
// duration) over the window's track-log array controller, the header line "%1 track logs" or
// "%1 track logs selected", and drops of log files and folders, which go to the master pane's
// track import.

#include "shell/ZMMasterViewContentController.h"

class ZMTracksViewController : public ZMMasterViewContentController
{
    Q_OBJECT
public:
    explicit ZMTracksViewController(QWidget *parent = nullptr);
    ~ZMTracksViewController() override;

    ArrayController *arrayController() const override { return tracksArrayController(); }

    // The drop rules of the track-log and waypoint lists: folders and track-log files load as
    // track logs; photo files alone switch the master pane to the photo tab.
    static bool validateTrackLogFileDrop(ZMMasterViewController *master, const QStringList &paths);

protected:
    QList<ArrayControllerModel::Column> columns() override;
    QString headerFormat() const override;
    QString selectedHeaderFormat() const override;
    bool validateFileDrop(const QStringList &paths) override;
    bool acceptFileDrop(const QStringList &paths) override;
};
