/*
 * Reads the metadata of the chosen photos again from their files and overwrites the stored values
 * with it. Control runs from startProcessing through prepare, which settles the selection, to
 * process, which queues one read operation per photo that has a file path. The operations read the
 * file themselves but hand changes to the photos and error messages to the main thread. A wrap-up
 * operation depends on all of them and calls finishProcessing, which passes the photos collected
 * in m_images to a timestamp page.
 */
#include "import/ZMImageReloadSheetViewController.h"

#include "imaging/ZMImageUtilities.h"
#include "import/ZMImageImportSheetViewController.h"
#include "import/ZMImportOperations.h"
#include "import/ZMTimestampLoadingSheetViewController.h"
#include "model/Image.h"
#include "model/ZMDocument.h"
#include "model/ZMStoredPath.h"
#include "platform/MainThread.h"
#include "platform/OperationQueue.h"
#include "platform/store/ArrayController.h"
#include "ui/ZMNavigationSheetController.h"
#include "ui/ZMProjectWindow.h"
#include "util/Formatter.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>

ZMImageReloadSheetViewController::ZMImageReloadSheetViewController(QWidget *parent)
    : ZMSheetProgressViewController(parent), m_progress(std::make_unique<ZMCoalescedProgress>(this))
{
}

ZMImageReloadSheetViewController::~ZMImageReloadSheetViewController()
{
    // The work refers to this page: let it end first.
    operationQueue()->cancelAllOperations();
    operationQueue()->waitUntilAllOperationsAreFinished();
}

// Each name is used both to look up the value read from the file and to set it on the photo, so it
// must be valid on both sides. Adding a key here also means that a reload clears it when the file
// has no such value.
const QStringList &ZMImageReloadSheetViewController::reloadKeys()
{
    static const QStringList keys = {
        QStringLiteral("altitude"), QStringLiteral("ambientHumidity"), QStringLiteral("ambientPressure"),
        QStringLiteral("ambientTemperature"), QStringLiteral("artist"), QStringLiteral("city"),
        QStringLiteral("copyright"), QStringLiteral("country"), QStringLiteral("countryCode"),
        QStringLiteral("dateTime"), QStringLiteral("dateTimeString"), QStringLiteral("heading"),
        QStringLiteral("label"), QStringLiteral("latitude"), QStringLiteral("location"),
        QStringLiteral("longitude"), QStringLiteral("longLabel"), QStringLiteral("province"),
        QStringLiteral("speed"), QStringLiteral("waterDepth"), QStringLiteral("viewingDirectionOffset"),
        QStringLiteral("keywordStrings"),
    };
    return keys;
}

void ZMImageReloadSheetViewController::addToImages(Image *image)
{
    if (image)
        m_images.append(image);
}

ManagedObjectContext *ZMImageReloadSheetViewController::managedObjectContext() const
{
    if (ZMNavigationSheetController *sheet = navigationSheetController())
        return sheet->sheetContext().managedObjectContext;
    return nullptr;
}

void ZMImageReloadSheetViewController::viewDidLoad()
{
    ZMSheetProgressViewController::viewDidLoad();
    titleField()->setText(zm_localizedString("Reloading photos"));
}

void ZMImageReloadSheetViewController::startProcessing()
{
    // A range of 0 to 0 shows a busy bar until process knows the number of photos.
    progressBar()->setRange(0, 0);
    prepare();
}

void ZMImageReloadSheetViewController::prepare()
{
    if (ManagedObjectContext *context = managedObjectContext(); context && context->undoManager())
        context->undoManager()->setActionName(zm_localizedString("Reload Photos"));
    QList<Image *> selection = m_selectedImages;
    // The flag, not an empty list, decides on the fallback: a selection given explicitly but empty
    // stays empty, while without one the photos selected in the project window are taken.
    if (!m_hasSelection) {
        ZMNavigationSheetController *sheet = navigationSheetController();
        auto *document = sheet ? qobject_cast<ZMDocument *>(sheet->masterDocument()) : nullptr;
        if (ZMProjectWindow *window = ZMProjectWindow::of(document))
            for (ManagedObject *object : window->imagesArrayController()->selectedObjects())
                selection << static_cast<Image *>(object);
    }
    // The page may be gone by the time the inner block runs; the guarded pointer is then null and
    // nothing is started. A cancel before that point has the same effect.
    QPointer<ZMImageReloadSheetViewController> self(this);
    operationQueue()->addOperationWithBlock([self, selection] {
        MainThread::run([self, selection] {
            if (self && !self->isCancelled())
                self->process(selection);
        }, true);
    });
}

void ZMImageReloadSheetViewController::process(const QList<Image *> &images)
{
    const int count = int(images.size());
    progressBar()->setRange(0, count);
    progressBar()->setValue(0);

    // Created before the loop because each read operation is added to it as a dependency, which
    // keeps finishProcessing from running ahead of the reads.
    std::shared_ptr<Operation> wrapUp = zmWrapUpOperation(this, [this] { finishProcessing(); });

    QList<std::shared_ptr<Operation>> work;
    for (Image *image : images) {
        // The master file is preferred; the preview serves only when there is no master path.
        QString path = ZMStoredPath::masterFilePath(image);
        if (path.isEmpty())
            path = ZMStoredPath::previewFilePath(image);
        QString name = image->name();
        if (name.isEmpty())
            name = QFileInfo(path).completeBaseName();
        if (path.isEmpty()) {
            // A photo without any path gets no operation, so its step is counted here. With 5
            // photos and one lacking a path, this one step and the 4 operations together fill the
            // range of 5.
            m_progress->advance(1);
            continue;
        }
        std::shared_ptr<Operation> operation = zmSelfAwareOperation([this, image, path, name](Operation &operation) {
            QVariantMap error;
            ZMImageReadReport report;
            const std::optional<QVariantMap> result = ZMImageUtilities::propertiesWithPath(path, nullptr, &error, &report);
            // Values are replaced only after a complete read of a photo or video. In the other
            // branches the photo keeps its values and is not added to m_images, so the timestamp
            // page does not get it either.
            if (result && !report.incomplete && !report.notPhotoOrVideo) {
                if (!operation.isCancelled()) {
                    // The block holds result by reference, so this call must not return before the
                    // block has run.
                    MainThread::run([this, image, &result] {
                        // The photo can leave its context while its file is being read, so this is
                        // checked right before writing.
                        if (!image->isInContext())
                            return;
                        // A key the file lacks clears the value: the file is the reference.
                        for (const QString &key : reloadKeys())
                            image->setValue(key, result->value(key));
                        addToImages(image);
                    }, true);
                }
            } else if (result) {
                // Only part of the metadata could be read: replacing the photo's values with it
                // would lose keywords, place names or a position the file does hold.
                MainThread::run([this, name] {
                    if (ZMNavigationSheetController *sheet = navigationSheetController())
                        sheet->registerErrorWithMessage(zm_localizedString("Could not read metadata for %1").arg(name));
                }, true);
            } else if (error.value(QStringLiteral("error")).toLongLong() != 0) {
                const auto [message, detail] = ZMImageImportSheetViewController::readErrorTexts(name, error);
                // The init captures copy the two texts into the block; structured bindings can't
                // be captured by plain name before C++20.
                MainThread::run([this, message = message, detail = detail] {
                    if (ZMNavigationSheetController *sheet = navigationSheetController())
                        sheet->registerErrorWithMessage(message, detail);
                }, true);
            }
            // Failed reads advance the bar too, as they are also finished work; cancelled ones
            // don't.
            if (!operation.isCancelled())
                m_progress->advance(1, name);
        });
        wrapUp->addDependency(operation);
        work << operation;
    }

    zmQueueWork(this, zm_localizedCountString(count, "Reloading %1 photo", "Reloading %1 photos"), work, wrapUp);
}

// The timestamp page is pushed before the base class finishes this one. Without a navigation sheet
// neither step happens.
void ZMImageReloadSheetViewController::finishProcessing()
{
    ZMNavigationSheetController *sheet = navigationSheetController();
    if (!sheet)
        return;
    auto *timestamps = new ZMTimestampLoadingSheetViewController;
    timestamps->setImages(m_images);
    timestamps->setGeocode(false);
    sheet->pushSheetViewController(timestamps);
    ZMSheetProgressViewController::finishProcessing();
}
