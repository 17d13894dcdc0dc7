#pragma once
// ZMGPXImportSheetViewController: the progress page that brings GPX files into the project. Each
// file is read on the page's queue (several at once); its waypoints, track logs (with their
// segments) and a GPXFile record holding the whole file, compressed, are made on the main thread.
// A file without tracks has its routes turned into tracks by GPSBabel. When every file is in, it
// warns once about track logs without times (naming them when other logs have times), picks the
// geotagging sheet that follows and closes.
//
// It is pushed by the track import page onto the same sheet, so the whole import is one undo
// group; Cancel takes every record of it away again. The files are read from the moment the page
// is pushed, while the push still fades it in: the sheet may end before the page was ever shown
// whole.

#include "ui/ZMSheetProgressViewController.h"

#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <functional>
#include <memory>

class ZMNavigationSheetController;

class ZMGPXImportSheetViewController : public ZMSheetProgressViewController
{
    Q_OBJECT
public:
    explicit ZMGPXImportSheetViewController(QWidget *parent = nullptr);
    ~ZMGPXImportSheetViewController() override;

    QStringList gpxPaths() const { return m_gpxPaths; }
    void setGpxPaths(const QStringList &paths) { m_gpxPaths = paths; }
    // The file the user chose for each converted GPX file (GPX path -> the log's path): messages
    // name the user's file, never our temporary one. GPX files not listed are the user's own.
    void setSourcePaths(const QHash<QString, QString> &sourceForGpxPath) { m_sourcePaths = sourceForGpxPath; }
    QString sourcePath(const QString &gpxPath) const { return m_sourcePaths.value(gpxPath, gpxPath); }
    // What the converter said about each converted log (by its GPX path): told with a file that
    // holds nothing.
    void setConverterReports(const QHash<QString, QString> &reportForGpxPath) { m_converterReports = reportForGpxPath; }
    // Temporary files (converted logs) deleted once loading is over.
    QStringList disposablePaths() const;
    void setDisposablePaths(const QStringList &paths);

    // The union of the value keys of the files loaded (main thread).
    QSet<QString> valueKeys() const { return m_valueKeys; }
    bool hasTrackLogWithoutTimestamps() const { return m_hasTrackLogWithoutTimestamps; }
    // Whether a track log with a begin and an end time was loaded: without one there is nothing to
    // set up the track geocoding with.
    bool hasTrackLogWithTimestamps() const { return m_hasTrackLogWithTimestamps; }

    // Loads one file into the project (on a worker thread; main-thread work is handed over).
    void loadGPXFile(const QString &path);

    // The name of the alert about track logs without times (for finding it).
    static const QString missingTimesAlertName;

    // Runs with each file's path once it was read, before its copy is made (tests: another program
    // changing the file then). Empty: none.
    static void setFileReadHookForTesting(std::function<void(const QString &path)> hook);

protected:
    void viewDidLoad() override;
    void startProcessing() override;
    void finishProcessing() override;
    bool startsProcessingWhenChosen() const override { return true; }

public:
    void cancel() override;
    using ZMSheetProgressViewController::cancel;

private:
    void wrapUp();
    // Shows the alert about track logs without times over the sheet, then calls `then`.
    void showMissingTimesWarning(std::function<void()> then);
    // Sets up the follow-up sheet and ends the sheet.
    void endWithFollowup();
    // GPSBabel's tracks made of the routes of the file at `path`, with their value keys; false
    // when the conversion failed.
    bool convertRoutes(const QString &path, QVariantList *tracks, QSet<QString> *valueKeys);
    void addDisposablePath(const QString &path);
    // Where the user is told that a file changed after it was read, so that no copy of it is kept
    // (main thread; the copies are made after the files were read, and may end after the sheet).
    struct ChangeReport
    {
        QPointer<ZMNavigationSheetController> sheet; // while it runs: its errors are shown when it ends
        QPointer<QWidget> window;                    // the project's, after it
        bool cancelled = false;                      // then nothing the import made is kept
    };
    static void reportChangedFile(const ChangeReport &report, const QString &userPath);

    QStringList m_gpxPaths;
    QHash<QString, QString> m_sourcePaths;
    QHash<QString, QString> m_converterReports;
    mutable QMutex m_disposableLock;
    QStringList m_disposablePaths;
    QSet<QString> m_valueKeys;
    bool m_hasTrackLogWithoutTimestamps = false;
    bool m_hasTrackLogWithTimestamps = false;
    // The names of the track logs without times, in the order they were made (main thread).
    QStringList m_untimedLogNames;
    std::shared_ptr<ChangeReport> m_changeReport = std::make_shared<ChangeReport>();
};
