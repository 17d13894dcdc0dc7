#pragma once
// The photos tab of the master pane: one row per photo of the project (name, time, position,
// altitude) over the window's photo array controller, the header line "%1 photos" or
// "%1 photos selected", and drops of photo files and folders, which go to the master pane's photo
// import.

#include "shell/ZMMasterViewContentController.h"

class ZMImagesViewController : public ZMMasterViewContentController
{
    Q_OBJECT
public:
    explicit ZMImagesViewController(QWidget *parent = nullptr);
    ~ZMImagesViewController() override;

    ArrayController *arrayController() const override { return imagesArrayController(); }

protected:
    QList<ArrayControllerModel::Column> columns() override;
    QString headerFormat() const override;
    QString selectedHeaderFormat() const override;
    // Folders and photo files load as photos; track-log files alone switch to the track-log tab.
    bool validateFileDrop(const QStringList &paths) override;
    bool acceptFileDrop(const QStringList &paths) override;
};
