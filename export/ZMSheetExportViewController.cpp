/*
 * Runs an export as queued operations behind a progress page and brings the results back to the
 * main thread. startProcessing hands over to the subclass's processExport, whose operations report
 * through progressStep and registerErrorWithMessage, and whose last operation calls wrapUp to lead
 * to finishProcessing. Code that may run on the queue's threads only posts blocks to the main
 * queue, and those blocks check that the page still exists before touching it. The end of the run
 * goes through dismissSheetWithReturnCode, which also counts the day of use.
 */
#include "export/ZMSheetExportViewController.h"

#include "model/Image.h"
#include "platform/OperationQueue.h"
#include "platform/UserDefaults.h"
#include "ui/ZMNavigationSheetController.h"
#include "ui/ZMUserDefaults.h"
#include "util/Formatter.h"
#include "util/VKManagedObjectAdditions.h"
#include "util/ZMVariantNumber.h"

#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

namespace {

// Set once an export of this run counted the day (main thread only).
bool g_activeDayCounted = false;

} // namespace

ZMSheetExportViewController::ZMSheetExportViewController(QWidget *parent) : ZMSheetProgressViewController(parent) {}

// A stored 8 gives 8, 3.9 is cut to 3, and 5000 is capped at 1024. A stored 0.5 is cut to 0 and,
// like 0, a negative number or no value, gives `baseWidth`.
int ZMSheetExportViewController::exportQueueWidth(int baseWidth, UserDefaults *defaults)
{
    if (!defaults)
        defaults = UserDefaults::standard();
    const QVariant stored = defaults ? defaults->value(QStringLiteral("maxConcurrentExportOperations")) : QVariant();
    // Numbers only: a text "3" or a boolean does not count.
    if (stored.typeId() == QMetaType::Bool || stored.typeId() == QMetaType::QString)
        return baseWidth;
    if (const std::optional<double> number = zm_finiteNumber(stored); number && qint64(*number) > 0)
        return int(qMin<qint64>(qint64(*number), 1024));
    return baseWidth;
}

OperationQueue *ZMSheetExportViewController::createOperationQueue()
{
    OperationQueue *queue = ZMSheetProgressViewController::createOperationQueue();
    // The width the base class has just set serves as the fallback, so the base queue must be
    // created first.
    queue->setMaxConcurrentOperationCount(exportQueueWidth(queue->maxConcurrentOperationCount()));
    return queue;
}

void ZMSheetExportViewController::viewDidLoad()
{
    ZMSheetProgressViewController::viewDidLoad();
    // The progress page's button stops the export: what was written stays written.
    cancelButton()->setText(zm_localizedString("Stop"));
}

void ZMSheetExportViewController::startProcessing()
{
    // The base goes first, so its own start-up is done before the subclass queues any work.
    ZMSheetProgressViewController::startProcessing();
    processExport();
}

void ZMSheetExportViewController::stop(QObject *)
{
    cancel();
}

bool ZMSheetExportViewController::countActiveDay(int code, bool hasErrors, UserDefaults *defaults, const QDateTime &now)
{
    // A cancelled or faulty export returns before the flag is set, so a later good one in the same
    // run can still count.
    if (code != 1 || hasErrors || g_activeDayCounted)
        return false;
    if (!defaults)
        defaults = UserDefaults::standard();
    // Set before the date is compared, so once a good export has got this far, later ones in the
    // run skip the defaults altogether, even if this one did not count.
    g_activeDayCounted = true;
    if (!defaults)
        return false;
    const QDateTime last = defaults->dateForKey(QStringLiteral("dateLastActive7"));
    // Days are compared in local time although the date is stored in UTC. A last use at 23:50 and
    // an export at 00:10 local time are two days, so a count of 6 becomes 7; two uses on one local
    // day count once.
    if (last.isValid() && last.toLocalTime().date() == now.toLocalTime().date())
        return false;
    ZMUserDefaults::setDaysActivelyUsed(ZMUserDefaults::daysActivelyUsed(defaults) + 1, defaults);
    defaults->setValue(QStringLiteral("dateLastActive7"), now.toUTC());
    return true;
}

void ZMSheetExportViewController::resetActiveDayForTesting()
{
    g_activeDayCounted = false;
}

void ZMSheetExportViewController::dismissSheetWithReturnCode(int code)
{
    ZMNavigationSheetController *sheet = navigationSheetController();
    // Counted before the base ends the sheet, while the sheet's error list can still be asked.
    // Without a sheet the export counts as free of errors.
    countActiveDay(code, sheet && sheet->hasErrors());
    ZMSheetProgressViewController::dismissSheetWithReturnCode(code);
}

void ZMSheetExportViewController::registerErrorWithMessage(const QString &message, const QString &detail)
{
    // Operations call this on their threads; the sheet outlives its queue.
    if (ZMNavigationSheetController *sheet = navigationSheetController())
        sheet->registerErrorWithMessage(message, detail);
}

void ZMSheetExportViewController::imageOperationDidComplete(ZMImageExportOperation *, const QVariantMap &) {}

void ZMSheetExportViewController::wrapUp()
{
    QPointer<ZMSheetExportViewController> self(this);
    OperationQueue::mainQueue()->addOperationWithBlock([self] {
        if (self)
            self->progressBar()->setRange(0, 0);
    });
    // The zero timer returns to the event loop once more before finishProcessing, which gives the
    // busy bar a chance to be painted first. The page may go away in between, hence the check at
    // every stage.
    OperationQueue::mainQueue()->addOperationWithBlock([self] {
        if (self)
            QTimer::singleShot(0, self, [self] {
                if (self)
                    self->finishProcessing();
            });
    });
}

// Calls wrapUp virtually, so a subclass's override is used. The dependencies on the work
// operations are not set here; the caller must add them, or the run could wrap up while photos are
// still being written.
std::shared_ptr<Operation> ZMSheetExportViewController::makeWrapUpOperation()
{
    QPointer<ZMSheetExportViewController> self(this);
    std::shared_ptr<Operation> operation = Operation::blockOperation([self] {
        if (self)
            self->wrapUp();
    });
    operation->setName(zm_localizedString("Wrapping up"));
    return operation;
}

std::function<void()> ZMSheetExportViewController::progressStep()
{
    QPointer<ZMSheetExportViewController> self(this);
    return [self] {
        // The value is read and raised inside one main-thread block, so two operations that finish
        // together move the bar from 41 to 43 and no step is lost.
        OperationQueue::mainQueue()->addOperationWithBlock([self] {
            if (self)
                self->progressBar()->setValue(self->progressBar()->value() + 1);
        });
    };
}

ManagedObjectContext *ZMSheetExportViewController::managedObjectContext() const
{
    ZMNavigationSheetController *sheet = navigationSheetController();
    return sheet ? sheet->sheetContext().managedObjectContext.data() : nullptr;
}

QObject *ZMSheetExportViewController::masterDocument() const
{
    ZMNavigationSheetController *sheet = navigationSheetController();
    return sheet ? sheet->masterDocument() : nullptr;
}

QList<Image *> ZMSheetExportViewController::imagesToExport() const
{
    // A list that was set but is empty exports nothing; only an unset one stands for the whole
    // project.
    if (m_images)
        return *m_images;
    ManagedObjectContext *context = managedObjectContext();
    return context ? vk_fetchAllInManagedObjectContext<Image>(context) : QList<Image *>();
}
