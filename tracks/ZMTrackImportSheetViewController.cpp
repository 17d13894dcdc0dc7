/*
 * Turns the chosen paths into a list of GPX files in stages that hand over to one another through
 * the main thread. prepare() scans the paths in an operation on the queue, process() queues one
 * conversion for each log that is not GPX, and wrapUp(), which depends on all of them, leads to
 * finishProcessing() and the next page. The result lists are filled only on the main thread, so
 * they need no lock. Blocks that may outlive the page hold a QPointer and check it, together with
 * the cancelled state, before they store or report a result.
 */
#include "tracks/ZMTrackImportSheetViewController.h"

#include "imaging/ZMImageFiles.h"
#include "model/TrackLog.h"
#include "platform/FileName.h"
#include "platform/OperationQueue.h"
#include "platform/RegularFile.h"
#include "platform/UserDefaults.h"
#include "platform/store/UndoManager.h"
#include "tracks/ZMGPXImportSheetViewController.h"
#include "ui/ZMNavigationSheetController.h"
#include "util/Formatter.h"
#include "util/VKBlockPerform.h"
#include "util/VKPathAdditions.h"

#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <atomic>

namespace {

// A negative value counts as no limit in levelLeftUnscanned().
const QString ScanDepthKey = QStringLiteral("folderScanDepth");

} // namespace

ZMTrackImportSheetViewController::ZMTrackImportSheetViewController(QWidget *parent) : ZMSheetProgressViewController(parent) {}

ZMTrackImportSheetViewController::~ZMTrackImportSheetViewController()
{
    // The conversions hold this page as a raw delegate pointer, so they have to be over while the
    // object is still whole. In a base class destructor the members they report to would already
    // be gone.
    finishOperationsBeforeDestruction();
}

void ZMTrackImportSheetViewController::installAsTrackImportSheet()
{
    ZMImportSheetFactory::setTrackImportSheetMaker([] { return new ZMTrackImportSheetViewController; });
}

void ZMTrackImportSheetViewController::viewDidLoad()
{
    ZMSheetProgressViewController::viewDidLoad();
    titleField()->setText(zm_localizedString("Importing track logs"));
}

// Progress inside one conversion is ignored: the bar counts finished files, not parts of them.
void ZMTrackImportSheetViewController::operationReportProgress(ZMTrackConversionOperation *, double) {}

void ZMTrackImportSheetViewController::startProcessing()
{
    ZMSheetProgressViewController::startProcessing();
    // A range of 0 to 0 makes Qt show a busy bar. The number of files is unknown until the scan is
    // over, when process() sets the real range.
    progressBar()->setRange(0, 0);
    prepare();
}

// Expects the depth that a scan of the same paths with the same limit reported. With limit 2 and
// depth 1 no folder reached the limit, so the answer is -1. With depth 2 a second scan goes down
// to 3: if it comes back with 3 there was something below, and 2 is returned.
int ZMTrackImportSheetViewController::levelLeftUnscanned(const QStringList &paths, int limit, int deepestLevelLookedAt)
{
    if (limit < 0 || deepestLevelLookedAt < limit)
        return -1;
    // Something at the limit's level was looked at: was it a folder with contents? One level
    // more tells (only the files' names are visited, none is opened).
    int deeper = limit + 1;
    // The depth goes in as the limit and comes out as the deepest level looked at. Refusing every
    // path is fine here, since only that number is used.
    vk_resolveFilePaths(paths, &deeper, [](const QString &) { return false; });
    return deeper > limit ? limit : -1;
}

void ZMTrackImportSheetViewController::prepare()
{
    if (ZMNavigationSheetController *sheet = navigationSheetController())
        if (UndoManager *undo = sheet->sheetContext().undoManager)
            undo->setActionName(zm_localizedString("Import Track Logs"));

    // The settings are copied on the main thread, so the scan does not read the page's members
    // from its worker.
    const QStringList paths = m_filePaths;
    const int limit = int(UserDefaults::standard()->integerForKey(ScanDepthKey));
    const bool reportsFilesNotTaken = m_reportsFilesNotTaken;
    QPointer<ZMTrackImportSheetViewController> self(this);
    std::shared_ptr<Operation> scan = Operation::blockOperation([self, paths, limit, reportsFilesNotTaken] {
        std::atomic<bool> foundPhoto = false;
        int depth = limit;
        QStringList refused; // named pipes and devices with a log's name, and names that are not UTF-8: never opened
        QList<QByteArray> unnamable;
        // Only track logs are kept. The filter also gathers, as side results of the same walk, the
        // refused names and whether a photo was met.
        const QStringList files = vk_resolveFilePaths(paths, &depth, [&foundPhoto, &refused](const QString &path) {
            if (TrackLog::isTrackLogFile(path))
                return true;
            if (TrackLog::hasTrackLogExtension(path))
                if (const QString why = RegularFile::whyNotRegular(path); !why.isEmpty()) {
                    refused << why;
                    return false;
                }
            // Once one photo is found the test is skipped for the remaining files, as only a yes
            // or no is needed.
            if (!foundPhoto.load() && vk_isPhotoFile(path))
                foundPhoto = true;
            return false;
        }, nullptr, &unnamable);
        // These names reach us as raw bytes. Only folders and names with a log's extension are
        // reported; other undecodable names are passed over.
        for (const QByteArray &path : std::as_const(unnamable))
            if (FileName::isFolder(path) || TrackLog::hasTrackLogExtension(QFile::decodeName(path)))
                refused << FileName::refusal(path);
        const int leftOut = levelLeftUnscanned(paths, limit, depth);
        const QStringList notTaken = reportsFilesNotTaken ? ZMImportSheetFactory::filesNotTaken(paths) : QStringList();
        // A chosen folder without a log (even one named "trip.gpx") is named, unless photos in it
        // are offered instead or the scan stopped short of its depth.
        const QStringList emptyFolders = leftOut < 0 && !foundPhoto.load()
                                             ? ZMImportSheetFactory::foldersWithNothingTaken(paths, files) : QStringList();
        // The wait is required: the block refers to foundPhoto, which lives on the stack of the
        // scan.
        performOnMainThreadWait(true, [self, files, leftOut, notTaken, emptyFolders, refused, &foundPhoto] {
            // The page may have been closed or cancelled during the scan; then nothing is reported
            // and no conversion starts.
            if (!self || self->isCancelled())
                return;
            self->m_foundImageFiles = foundPhoto.load();
            ZMImportSheetFactory::registerFilesNotTaken(self->navigationSheetController(), notTaken);
            ZMImportSheetFactory::registerFoldersWithNothingTaken(self->navigationSheetController(), emptyFolders, true);
            if (ZMNavigationSheetController *sheet = self->navigationSheetController())
                for (const QString &why : refused)
                    sheet->registerErrorWithMessage(zm_localizedString("Failed to load track log"), why);
            if (leftOut >= 0)
                if (ZMNavigationSheetController *sheet = self->navigationSheetController())
                    sheet->registerErrorWithMessage(zm_localizedString("Zemlograf scanned folders %1 levels deep").arg(leftOut),
                                                    zm_localizedString("Track logs nested in folders further down were not loaded"));
            self->process(files);
        });
    });
    scan->setName(zm_localizedString("Looking for track logs"));
    operationQueue()->addOperation(scan);
}

// With an empty list wrapUp has nothing to wait for, so the next page still comes, with empty
// lists.
void ZMTrackImportSheetViewController::process(const QStringList &files)
{
    progressBar()->setRange(0, int(files.size()));
    progressBar()->setValue(0);
    QPointer<ZMTrackImportSheetViewController> self(this);
    std::shared_ptr<Operation> wrapUp = Operation::blockOperation([self] {
        if (self)
            self->wrapUp();
    });
    auto advance = [](ZMTrackImportSheetViewController *page) {
        page->progressBar()->setValue(page->progressBar()->value() + 1);
    };

    QList<std::shared_ptr<Operation>> conversions;
    for (const QString &file : files) {
        // The case of the suffix does not matter, so "Trip.GPX" is passed on unconverted. Such a
        // file is never put among the disposable paths, which keeps the user's own file from being
        // deleted.
        if (QFileInfo(file).suffix().toLower() == QLatin1String("gpx")) {
            m_gpxPaths.append(file);
            advance(this);
            continue;
        }
        auto conversion = std::make_shared<ZMTrackConversionOperation>(file, this);
        // The operation stores this block, so a shared pointer captured in it would keep the
        // operation alive for good.
        std::weak_ptr<ZMTrackConversionOperation> weak = conversion;
        conversion->setCompletionBlock([self, weak, advance] {
            std::shared_ptr<ZMTrackConversionOperation> operation = weak.lock();
            if (!operation || operation->isCancelled())
                return;
            performOnMainThreadWait(true, [self, operation, advance] {
                if (!self || self->isCancelled())
                    return;
                const QString gpx = operation->gpxFilePath();
                // An empty path means the conversion failed. A warning, in contrast, comes with a
                // usable GPX file, which is imported all the same.
                if (!gpx.isEmpty()) {
                    self->m_gpxPaths.append(gpx);
                    self->m_sourcePaths.insert(gpx, operation->inputFilePath());
                    if (!operation->converterReport().isEmpty())
                        self->m_converterReports.insert(gpx, operation->converterReport());
                    if (operation->gpxIsDisposable())
                        self->m_disposablePaths.append(gpx);
                    if (!operation->warningMessage().isEmpty())
                        if (ZMNavigationSheetController *sheet = self->navigationSheetController())
                            sheet->registerErrorWithMessage(
                                zm_localizedString("The times of %1 are unreliable").arg(QFileInfo(operation->inputFilePath()).fileName()),
                                operation->warningMessage());
                } else if (ZMNavigationSheetController *sheet = self->navigationSheetController()) {
                    sheet->registerErrorWithMessage(
                        zm_localizedString("Failed to understand file: %1").arg(QFileInfo(operation->inputFilePath()).fileName()),
                        operation->errorMessage());
                }
                // Failed files count too, so that the bar can reach its end.
                advance(self);
            });
        });
        wrapUp->addDependency(conversion);
        conversions << conversion;
    }
    titleField()->setText(zm_localizedCountString(files.size(), "Converting %1 track log", "Converting %1 track logs"));
    // Conversions are queued only after the loop, when wrapUp already depends on every one of
    // them.
    for (const std::shared_ptr<Operation> &conversion : std::as_const(conversions))
        operationQueue()->addOperation(conversion);
    operationQueue()->addOperation(wrapUp);
}

void ZMTrackImportSheetViewController::wrapUp()
{
    QPointer<ZMTrackImportSheetViewController> self(this);
    performOnMainThreadWait(false, [self] {
        if (!self)
            return;
        self->progressBar()->setRange(0, 0);
        // The zero timer moves the finish to a later turn of the event loop, behind events already
        // waiting. The page can be closed or cancelled in between, hence the second check.
        QTimer::singleShot(0, self, [self] {
            if (self && !self->isCancelled())
                self->finishProcessing();
        });
    });
}

void ZMTrackImportSheetViewController::finishProcessing()
{
    ZMNavigationSheetController *sheet = navigationSheetController();
    if (sheet) {
        auto *next = new ZMGPXImportSheetViewController;
        // The lists are handed over before the push, so the page has its input when the sheet
        // takes it.
        next->setGpxPaths(m_gpxPaths);
        next->setDisposablePaths(m_disposablePaths);
        next->setSourcePaths(m_sourcePaths);
        next->setConverterReports(m_converterReports);
        sheet->pushSheetViewController(next);
    }
    ZMSheetProgressViewController::finishProcessing();
}
