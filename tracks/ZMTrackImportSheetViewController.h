#pragma once
// ZMTrackImportSheetViewController: the first page of every track-log import. It expands the
// chosen files and folders (down to the "folderScanDepth" setting), keeps the track-log files,
// passes GPX files on as they are, converts every other log to a temporary GPX file (one
// ZMTrackConversionOperation each, several at once) and then pushes the GPX import page with the
// GPX files and the temporary files to delete. Photo files met on the way are noted for the
// master pane, which offers to load them afterwards.

#include "tracks/ZMTrackConversionOperation.h"
#include "ui/ZMImportSheetFactory.h"
#include "ui/ZMSheetProgressViewController.h"

#include <QHash>
#include <QStringList>

class ZMTrackImportSheetViewController : public ZMSheetProgressViewController,
                                         public ZMTrackImportSheet,
                                         public ZMTrackConversionOperationDelegate
{
    Q_OBJECT
public:
    explicit ZMTrackImportSheetViewController(QWidget *parent = nullptr);
    ~ZMTrackImportSheetViewController() override;

    // Installs this page as the master pane's track import (program start-up).
    static void installAsTrackImportSheet();

    QStringList filePaths() const { return m_filePaths; }
    void setFilePaths(const QStringList &paths) override { m_filePaths = paths; }
    bool foundImageFiles() const override { return m_foundImageFiles; }
    void setReportsFilesNotTaken(bool reports) override { m_reportsFilesNotTaken = reports; }
    QStringList gpxPaths() const { return m_gpxPaths; }
    QStringList disposablePaths() const { return m_disposablePaths; }

    // The deepest folder level whose contents the scan left out because of `limit`, or -1 when it
    // left none out (no limit, or no folder that deep).
    static int levelLeftUnscanned(const QStringList &paths, int limit, int deepestLevelLookedAt);

    void operationReportProgress(ZMTrackConversionOperation *operation, double progress) override;

protected:
    void viewDidLoad() override;
    void startProcessing() override;
    void finishProcessing() override;

private:
    void prepare();
    void process(const QStringList &files);
    void wrapUp();

    QStringList m_filePaths;
    QStringList m_gpxPaths;
    QStringList m_disposablePaths;
    QHash<QString, QString> m_sourcePaths; // converted GPX -> the log it came from
    QHash<QString, QString> m_converterReports; // converted GPX -> what the converter said
    bool m_foundImageFiles = false;
    bool m_reportsFilesNotTaken = true;
};
