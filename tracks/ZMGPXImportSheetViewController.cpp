/*
 * Loads the chosen GPX files as parallel queue operations and ends the sheet once the last one is
 * done. A load parses its file and starts compressing a copy in the background. It then makes
 * three blocking trips to the main thread, for waypoints, tracks and the GPXFile record, so the
 * managed objects and the result flags are touched there alone. The wrap-up operation depends on
 * the loads, deletes the temporary files and posts finishProcessing, which may put up a warning
 * before endWithFollowup picks the next sheet. The change report is shared with the compression
 * jobs, because they can outlive the page.
 */
#include "tracks/ZMGPXImportSheetViewController.h"

#include "model/Configuration.h"
#include "model/GPXFile.h"
#include "model/TrackLog.h"
#include "model/WayPoint.h"
#include "platform/OperationQueue.h"
#include "platform/UserDefaults.h"
#include "tracks/ZMGPXParser.h"
#include "ui/ZMAlertQueue.h"
#include "ui/ZMAppServices.h"
#include "ui/ZMGeotagSheetFactory.h"
#include "ui/ZMNavigationSheetController.h"
#include "util/Formatter.h"
#include "util/VKBlockPerform.h"
#include "util/VKByteSum.h"
#include "util/VKDataAdditions.h"
#include "util/VKTemporary.h"
#include "util/ZMFileDescriptor.h"
#include "util/ZMQuotedNames.h"
#include "util/ZMToolRunner.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <memory>

#include <fcntl.h>

namespace {

// The stored value reads the other way round from the key's name: true means the alert is no
// longer shown. showMissingTimesWarning writes it and finishProcessing tests it.
const QString WarnKey = QStringLiteral("gpxiiWarnForTrackLogWithoutTimestamps");

// Gives out a reference, so the setter and the loads use the same function object. No lock guards
// it: set the hook before loads start, since they read it on worker threads.
std::function<void(const QString &)> &fileReadHook()
{
    static std::function<void(const QString &)> hook;
    return hook;
}

// Null when the page is on no sheet or the sheet's context has none. The import steps ask again on
// every trip to the main thread, because either can change while a file is being read.
ManagedObjectContext *contextOf(ZMSheetViewController *page)
{
    ZMNavigationSheetController *sheet = page->navigationSheetController();
    return sheet ? sheet->sheetContext().managedObjectContext.data() : nullptr;
}

// Deletes a temporary file and the private folder it was made in, when that is left empty.
void removeTemporaryFile(const QString &path)
{
    // The file has to go first, as rmdir removes nothing but an empty folder. The prefix test
    // keeps folders outside the shared temporary folder from being removed.
    QFile::remove(path);
    const QString folder = QFileInfo(path).absolutePath();
    if (folder.startsWith(vk_sharedTemporaryFolder()))
        QDir().rmdir(folder);
}

} // namespace

const QString ZMGPXImportSheetViewController::missingTimesAlertName = QStringLiteral("trackLogsMissingTimesAlert");

ZMGPXImportSheetViewController::ZMGPXImportSheetViewController(QWidget *parent) : ZMSheetProgressViewController(parent) {}

ZMGPXImportSheetViewController::~ZMGPXImportSheetViewController()
{
    // The queued blocks hold a bare `this` and use this class's members. Waiting here, and not in
    // a base destructor, means those members still exist while the last blocks run.
    finishOperationsBeforeDestruction();
}

QStringList ZMGPXImportSheetViewController::disposablePaths() const
{
    // Loads on several worker threads can append to the list while others read or empty it, so
    // each access takes the lock and callers get a copy.
    QMutexLocker lock(&m_disposableLock);
    return m_disposablePaths;
}

void ZMGPXImportSheetViewController::setDisposablePaths(const QStringList &paths)
{
    QMutexLocker lock(&m_disposableLock);
    m_disposablePaths = paths;
}

void ZMGPXImportSheetViewController::addDisposablePath(const QString &path)
{
    QMutexLocker lock(&m_disposableLock);
    m_disposablePaths.append(path);
}

void ZMGPXImportSheetViewController::viewDidLoad()
{
    ZMSheetProgressViewController::viewDidLoad();
    titleField()->setText(zm_localizedString("Loading track logs"));
}

void ZMGPXImportSheetViewController::setFileReadHookForTesting(std::function<void(const QString &path)> hook)
{
    fileReadHook() = std::move(hook);
}

void ZMGPXImportSheetViewController::startProcessing()
{
    ZMSheetProgressViewController::startProcessing();
    if (ZMNavigationSheetController *sheet = navigationSheetController()) {
        // Filled in before any load is queued, so a compression job that finds a changed file
        // already has somewhere to report it.
        m_changeReport->sheet = sheet;
        m_changeReport->window = sheet->sheetContext().window;
    }
    progressBar()->setRange(0, 0);
    progressBar()->setRange(0, int(m_gpxPaths.size()));
    progressBar()->setValue(0);
    m_valueKeys.clear();
    m_hasTrackLogWithTimestamps = false;
    m_untimedLogNames.clear();

    // For work posted to the main thread without waiting: it may run after the page is gone, and
    // then has to do nothing.
    QPointer<ZMGPXImportSheetViewController> self(this);
    // Waits for the loads through the dependencies added below. With no paths it has none and can
    // run at once, so an empty import still closes the sheet.
    std::shared_ptr<Operation> wrapUp = Operation::blockOperation([this] { this->wrapUp(); });
    wrapUp->setName(zm_localizedString("Finishing"));
    QList<std::shared_ptr<Operation>> operations;
    for (const QString &path : std::as_const(m_gpxPaths)) {
        std::shared_ptr<Operation> load = Operation::blockOperation([this, path] { loadGPXFile(path); });
        load->setName(QFileInfo(sourcePath(path)).fileName());
        load->setCompletionBlock([self] {
            // The value is read and raised on the main thread, so loads that end together do not
            // lose a step.
            performOnMainThreadWait(false, [self] {
                if (self)
                    self->progressBar()->setValue(self->progressBar()->value() + 1);
            });
        });
        wrapUp->addDependency(load);
        operations << load;
    }
    operations << wrapUp;
    titleField()->setText(zm_localizedCountString(m_gpxPaths.size(), "Loading %1 track log", "Loading %1 track logs"));
    // Queued after all dependencies are set: otherwise the wrap-up could start, and delete
    // converted files, while loads still need them.
    for (const std::shared_ptr<Operation> &operation : std::as_const(operations))
        operationQueue()->addOperation(operation);
}

// Lets GPSBabel write a temporary GPX file and parses that. The results are stored after the last
// check has passed, so on false the caller's lists are untouched.
bool ZMGPXImportSheetViewController::convertRoutes(const QString &path, QVariantList *tracks, QSet<QString> *valueKeys)
{
    const QString output = vk_uniqueTemporaryFile(QFileInfo(path).fileName() + QStringLiteral(".gpx"));
    if (output.isEmpty())
        return false;
    // Listed before GPSBabel runs, so wrapUp deletes the file even when the conversion fails
    // halfway.
    addDisposablePath(output);
    // Filters run in the order given: transform turns routes into tracks and drops the routes,
    // then nuketypes removes waypoints and any routes left. Waypoints must go, since loadGPXFile
    // has already taken them from the source file. The empty preferences file keeps the user's own
    // GPSBabel settings out.
    const QStringList arguments{QStringLiteral("-p"), QStringLiteral("/dev/null"), QStringLiteral("-i"), QStringLiteral("gpx"),
                                QStringLiteral("-f"), zm_safePathArgument(path), QStringLiteral("-x"),
                                QStringLiteral("transform,trk=rte,del"), QStringLiteral("-x"),
                                QStringLiteral("nuketypes,waypoints,routes"), QStringLiteral("-o"), QStringLiteral("gpx"),
                                QStringLiteral("-F"), output};
    QByteArray standardOutput, errorOutput;
    const int status = runGpsBabel(arguments, &standardOutput, &errorOutput);
    // An exit status of 0 is not enough: an error text or an unreadable output file counts as
    // failure too.
    if (status != 0 || errorOutput.startsWith("Error:") || !QFileInfo(output).isReadable())
        return false;
    ZMGPXParser parser(QUrl::fromLocalFile(output));
    if (!parser.parseGPXFile())
        return false;
    *tracks = parser.takeTrackPropertiesForStore();
    *valueKeys = parser.trackValueKeys();
    return true;
}

// Runs on a worker thread and blocks during its main-thread steps. A file that cannot be read or
// parsed registers an error on the sheet and ends its own load, while the other files go on.
void ZMGPXImportSheetViewController::loadGPXFile(const QString &path)
{
    if (isCancelled())
        return;
    const QFileInfo info(path);
    // What the user chose: the log itself when this file is its conversion.
    const QString userPath = sourcePath(path);
    if (!info.isFile() || !info.isReadable()) {
        if (ZMNavigationSheetController *sheet = navigationSheetController())
            sheet->registerErrorWithMessage(zm_localizedString("Failed to load track log"),
                                            zm_localizedString("Could not read %1").arg(userPath));
        return;
    }
    QVariantList wayPointProperties;
    QVariantList trackProperties;
    QSet<QString> fileValueKeys;
    // The parser's sum of the bytes it read, compared later with the sum of the compressed copy.
    VKByteSum read;
    {
        // The inner block ends the parser's life before the compression and the main-thread steps
        // begin.
        ZMGPXParser parser(QUrl::fromLocalFile(info.absoluteFilePath()));
        if (!parser.parseGPXFile()) {
            ZMNavigationSheetController *sheet = navigationSheetController();
            // A GPX file cut short or broken says where; only a file that is no GPX at all is
            // of an unknown format.
            if (sheet && parser.isGPXDocument())
                sheet->registerErrorWithMessage(zm_localizedString("Damaged GPX file"),
                                                zm_localizedString("%1 is damaged: %2")
                                                    .arg(userPath, parser.parseError().message()));
            else if (sheet)
                sheet->registerErrorWithMessage(zm_localizedString("Unknown file format"),
                                                zm_localizedString("Could not understand %1").arg(userPath));
            return;
        }
        wayPointProperties = parser.waypointProperties();
        // The points go into the records decoded, in stored order, built here off the main
        // thread; their stored form is made only when the project is saved.
        trackProperties = parser.takeTrackPropertiesForStore();
        fileValueKeys = parser.trackValueKeys();
        read = parser.fileSum();
    }
    // Sits between parsing and opening the file for the copy, so a change made here reaches the
    // copy but not the tracks.
    if (fileReadHook())
        fileReadHook()(info.absoluteFilePath());
    const QString fileName = QFileInfo(userPath).fileName();
    // Taken from the GPX file, not from the user's log. For "ride.fit.gpx" it is "ride.fit": the
    // first unnamed track becomes "ride.fit #1" and the record is called "ride.fit.gpx".
    const QString baseName = info.completeBaseName();

    // The file itself, compressed for the project's copy on a thread of its own once it was read
    // (after the tracks), on processors nothing else wants, so that the map draws the tracks
    // first: reading the copy or saving waits for it, and hurries it to normal priority. It is
    // dropped when no GPXFile takes it. The file is opened here: a converted log's file is removed
    // when the sheet's last load ends. What was compressed must be the bytes that were read (the
    // zlib stream ends with their check): a file another program changed in between is not kept,
    // and the user is told.
    auto descriptor = std::make_shared<ZMFileDescriptor>(::open(QFile::encodeName(info.absoluteFilePath()).constData(),
                                                               O_RDONLY | O_CLOEXEC));
    const PendingValue zipData = PendingValue::startInBackground([descriptor, read, report = m_changeReport,
                                                                   userPath](const std::atomic<bool> &stop, const std::atomic<bool> &awaited) {
        QFile file;
        // The descriptor belongs to the shared ZMFileDescriptor that this job holds, so QFile must
        // not close it as well. If the open failed, the job yields an empty value and no copy.
        if (descriptor->fd < 0 || !file.open(descriptor->fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
            return QVariant();
        const QByteArray copy = vk_zlibDeflateDeviceInBackground(&file, [&stop] { return stop.load(); }, [&awaited] { return awaited.load(); });
        if (copy.isNull())
            return QVariant();
        // After compression file.pos() is the number of bytes read. If the file grew from 1000 to
        // 1200 bytes since it was parsed, the position is 1200 and the sum no longer describes the
        // parsed bytes.
        if (vk_zlibStreamSum(copy, file.pos()) != read) {
            // Posted to the application object, not the page, because the page may be gone by now.
            // The captured shared pointer keeps the report alive, and its fields are used on the
            // main thread.
            QMetaObject::invokeMethod(QCoreApplication::instance(), [report, userPath] { reportChangedFile(*report, userPath); },
                                      Qt::QueuedConnection);
            return QVariant();
        }
        return QVariant(copy);
    });

    // Waypoints.
    QSet<WayPoint *> wayPoints;
    // The block captures local variables by reference, so this thread has to wait until it has
    // run.
    performOnMainThreadWait(true, [&] {
        ManagedObjectContext *context = contextOf(this);
        if (!context || isCancelled())
            return;
        qint64 unnamed = 0;
        for (const QVariant &value : wayPointProperties) {
            QVariantMap properties = value.toMap();
            // The counter is per file and counts nameless waypoints alone: for "A", none, "B",
            // none the nameless ones become #1 and #2. A name that is present but empty is kept.
            if (!properties.contains(QStringLiteral("name")))
                properties.insert(QStringLiteral("name"), zm_localizedString("Waypoint #%1").arg(++unnamed));
            if (WayPoint *wayPoint = WayPoint::wayPointFromProperties(properties, context))
                wayPoints.insert(wayPoint);
        }
    });

    // A file of routes only: GPSBabel makes tracks of them.
    if (trackProperties.isEmpty() && !isCancelled()) {
        QVariantList routeTracks;
        QSet<QString> routeValueKeys;
        // Tried for files that hold nothing but waypoints as well. A failure is not reported by
        // itself: the tracks stay empty, and the user hears of it if there are no waypoints
        // either.
        if (convertRoutes(info.absoluteFilePath(), &routeTracks, &routeValueKeys)) {
            trackProperties = routeTracks;
            fileValueKeys = routeValueKeys;
        }
    }

    // Track logs, with their points decoded: the map draws them as they are.
    QSet<TrackLog *> trackLogs;
    performOnMainThreadWait(true, [&] {
        ManagedObjectContext *context = contextOf(this);
        if (!context || isCancelled())
            return;
        // Registers the error but does not leave: the loop below has nothing to do, and the step
        // after it still makes a GPXFile record for the file.
        if (trackProperties.isEmpty() && wayPointProperties.isEmpty()) {
            // A converted log says why it came out empty in GPSBabel's words ("No date found
            // within track (all points dropped)!").
            QString detail = zm_localizedString("Found no usable data in file “%1”").arg(fileName);
            // Looked up by the GPX path, the key the reports are stored under, and not by the
            // user's path shown in messages.
            if (const QString report = m_converterReports.value(path); !report.isEmpty())
                detail = zm_localizedString("%1. GPSBabel says: %2").arg(detail, report);
            if (ZMNavigationSheetController *sheet = navigationSheetController())
                sheet->registerErrorWithMessage(zm_localizedString("File contains neither track logs nor waypoints"), detail);
        }
        const QStringList valueKeyList(fileValueKeys.cbegin(), fileValueKeys.cend());
        qint64 unnamed = 0;
        for (const QVariant &value : std::as_const(trackProperties)) {
            QVariantMap properties = value.toMap();
            if (!properties.contains(QStringLiteral("name")))
                properties.insert(QStringLiteral("name"), QStringLiteral("%1 #%2").arg(baseName, QString::number(++unnamed)));
            // The keys were gathered for the whole file, so each of its tracks gets the same list,
            // even for values that the track itself lacks.
            properties.insert(QStringLiteral("valueKeys"), valueKeyList);
            TrackLog *log = TrackLog::trackLogFromProperties(properties, context);
            if (!log)
                continue;
            trackLogs.insert(log);
            // Both ends must be valid: a log with a begin date but no end date counts as untimed.
            const bool timed = log->beginDate().isValid() && log->endDate().isValid();
            // Stays true once set, so a later log with times does not hide an earlier one without.
            // Both flags can therefore be true after a mixed import.
            if (!m_hasTrackLogWithoutTimestamps)
                m_hasTrackLogWithoutTimestamps = !timed;
            if (!timed)
                m_untimedLogNames << log->name();
            m_hasTrackLogWithTimestamps = m_hasTrackLogWithTimestamps || timed;
        }
        // Done on the main thread, where loads running side by side take turns, so the union needs
        // no lock.
        m_valueKeys.unite(fileValueKeys);
    });
    trackProperties.clear();

    // A step of its own with its own cancel check: if the user cancels after the tracks were made,
    // no record is added.
    performOnMainThreadWait(true, [&] {
        ManagedObjectContext *context = contextOf(this);
        if (!context || isCancelled())
            return;
        GPXFile *record = GPXFile::insertInManagedObjectContext(context);
        if (!record)
            return;
        record->setFileName(baseName + QStringLiteral(".gpx"));
        // The compression may still be running here. The record takes the pending value, so the
        // import does not wait for it.
        record->setPendingZipData(zipData);
        record->addWayPoints(wayPoints);
        record->addTrackLogs(trackLogs);
    });
}

// Stays silent after a cancel, uses the sheet while the report still points to one, and otherwise
// shows the error on the project window.
void ZMGPXImportSheetViewController::reportChangedFile(const ChangeReport &report, const QString &userPath)
{
    if (report.cancelled)
        return;
    const QString message = zm_localizedString("Track log changed during the import");
    const QString detail = zm_localizedString("%1 was changed by another program while it was imported. Its tracks and "
                                              "waypoints are in the project as they were read, but no copy of the file is "
                                              "kept with them. Import it again to keep one.")
                               .arg(userPath);
    if (report.sheet) {
        report.sheet->registerErrorWithMessage(message, detail);
        return;
    }
    ZMAppServices::presentError(Error(QStringLiteral("ZMGPXImport"), 1, message, detail), report.window);
}

void ZMGPXImportSheetViewController::cancel()
{
    // Set before the base class cancels, so a report already waiting in the event queue finds the
    // flag and says nothing.
    m_changeReport->cancelled = true;
    ZMSheetProgressViewController::cancel();
}

void ZMGPXImportSheetViewController::wrapUp()
{
    QPointer<ZMGPXImportSheetViewController> self(this);
    performOnMainThreadWait(false, [self] {
        if (self)
            self->progressBar()->setRange(0, 0);
    });
    QStringList paths;
    {
        // The list is swapped out under the lock and the files are deleted after it is released,
        // so nobody waits on the disk for it.
        QMutexLocker lock(&m_disposableLock);
        paths.swap(m_disposablePaths);
    }
    for (const QString &path : std::as_const(paths))
        removeTemporaryFile(path);
    performOnMainThreadWait(false, [self] {
        if (!self)
            return;
        // Puts the finish off to a later turn of the event loop and checks for cancel again then.
        // With the page as its context, the timer does not fire once the page is destroyed.
        QTimer::singleShot(0, self, [self] {
            if (self && !self->isCancelled())
                self->finishProcessing();
        });
    });
}

void ZMGPXImportSheetViewController::showMissingTimesWarning(std::function<void()> then)
{
    // Over the sheet, and answered before the sheet ends: a follow-up sheet opens only once the
    // alert is closed, so it never hides the alert.
    auto *alert = new QMessageBox(window());
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setObjectName(missingTimesAlertName);
    alert->setIcon(QMessageBox::Warning);
    alert->setWindowModality(Qt::WindowModal);
    // Names are given when the import is mixed. With three logs, two of them untimed, the text
    // counts 2 and lists those names; when all three are untimed, the general text below is used.
    if (m_hasTrackLogWithTimestamps && !m_untimedLogNames.isEmpty()) {
        // Some logs have times: the import is usable, and the user learns which logs are not.
        const qsizetype untimed = m_untimedLogNames.size();
        alert->setText(zm_localizedCountString(untimed, "%1 track log is missing time information",
                                               "%1 track logs are missing time information"));
        const QString why = untimed == 1
            ? zm_localizedString("The track log %1 has no timestamps, which are required for automatic geocoding and camera "
                                 "clock setup. The other imported logs have times and can be used for geocoding.")
            : zm_localizedString("The track logs %1 have no timestamps, which are required for automatic geocoding and "
                                 "camera clock setup. The other imported logs have times and can be used for geocoding.");
        constexpr qsizetype NamesShown = 10;
        alert->setInformativeText(why.arg(zm_quotedNames(m_untimedLogNames, NamesShown)));
    } else {
        alert->setText(zm_localizedString("Track logs are missing time information"));
        alert->setInformativeText(
            zm_localizedString("Imported logs lack timestamps, which are required for automatic geocoding and camera clock setup."));
    }
    alert->addButton(zm_localizedString("OK"), QMessageBox::AcceptRole);
    auto *suppress = new QCheckBox(zm_localizedString("Do not show this message again"), alert);
    alert->setCheckBox(suppress);
    // finished is emitted however the alert is closed, so Escape continues the import just as OK
    // does, and a ticked box is stored either way. With `this` as context, nothing runs if the
    // page is destroyed first.
    connect(alert, &QDialog::finished, this, [suppress, then = std::move(then)] {
        if (suppress->isChecked())
            UserDefaults::standard()->setValue(WarnKey, true);
        then();
    });
    ZMAlertQueue::open(alert, window());
}

void ZMGPXImportSheetViewController::finishProcessing()
{
    m_changeReport->sheet = nullptr; // its errors are shown as it ends: later ones on the window
    ZMSheetProgressViewController::finishProcessing();
    if (!navigationSheetController())
        return;
    // The warning returns at once and the sheet stays open: endWithFollowup then runs from the
    // alert's callback, hence the early return.
    if (m_hasTrackLogWithoutTimestamps && !UserDefaults::standard()->boolForKey(WarnKey)) {
        QPointer<ZMGPXImportSheetViewController> self(this);
        showMissingTimesWarning([self] {
            if (self)
                self->endWithFollowup();
        });
        return;
    }
    endWithFollowup();
}

// Runs once the loads are over and any warning is answered. Picks at most one follow-up sheet,
// then closes this one with OK.
void ZMGPXImportSheetViewController::endWithFollowup()
{
    ZMNavigationSheetController *sheet = navigationSheetController();
    if (!sheet)
        return;
    // A camera set-up running on the project window takes the keys and goes on by itself. The
    // track-geocoding settings follow only a log with times: for nothing, or logs without times,
    // they would offer no values, and confirming them would set up the project with none.
    bool cameraSetupRunning = false;
    if (QWidget *window = sheet->sheetContext().window) {
        // Looks at dialogs directly under the project window, so alerts parented to a sheet are
        // passed over. This page's own sheet is skipped below.
        const QList<QDialog *> dialogs = window->findChildren<QDialog *>(Qt::FindDirectChildrenOnly);
        for (QDialog *dialog : dialogs) {
            auto *other = qobject_cast<ZMNavigationSheetController *>(ZMSheetController::controllerForWindow(dialog));
            if (!other || other == sheet)
                continue;
            if (ZMCameraSetupSheet *camera = ZMGeotagSheetFactory::cameraSetupSheet(other->topSheetViewController())) {
                // Without a timed log the camera sheet gets no keys, but it still counts as
                // running and no other sheet is queued.
                if (m_hasTrackLogWithTimestamps)
                    camera->setFollowupTrackValueKeys(m_valueKeys);
                cameraSetupRunning = true;
                break;
            }
        }
    }
    if (!cameraSetupRunning) {
        ManagedObjectContext *context = sheet->sheetContext().managedObjectContext;
        Configuration *configuration = context ? Configuration::configurationInContext(context) : nullptr;
        ZMSheetViewController *next = nullptr;
        // A project not yet set up gets the track-geocoding settings, given a timed log. One that
        // is set up goes straight to image geocoding if automatic geocoding is on. In other cases,
        // or without a configuration, nothing follows.
        if (configuration && !configuration->isSetUpValue()) {
            if (m_hasTrackLogWithTimestamps)
                next = ZMGeotagSheetFactory::makeTrackGeocodeSheet();
            if (next)
                ZMGeotagSheetFactory::trackGeocodeSheet(next)->setTrackValueKeys(m_valueKeys);
        } else if (configuration && configuration->automaticGeocodingValue()) {
            next = ZMGeotagSheetFactory::makeImageGeocodingSheet();
        }
        if (next)
            sheet->setFollowupSheetController(new ZMNavigationSheetController(sheet->sheetContext(), next));
    }
    // Comes last, so the follow-up is already attached when the sheet closes.
    dismissSheetWithReturnCode(ZMSheetController::OK);
}
