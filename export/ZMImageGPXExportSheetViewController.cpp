/*
 * Writes a GPX file in three queued operations: one gathers the document, the next writes it, and
 * the last wraps up. Dependencies keep them in this order, and the write picks up the document
 * from the gathering operation. writeDocument() does the file work and tells a stop from a failure
 * by leaving the error text empty.
 */
#include "export/ZMImageGPXExportSheetViewController.h"

#include "export/ZMExportSavePanel.h"

#include "model/Image.h"
#include "ui/ZMNavigationSheetController.h"
#include "util/Formatter.h"

#include <QPointer>
#include <QProgressBar>
#include <QSaveFile>

ZMImageGPXExportSheetViewController::ZMImageGPXExportSheetViewController(QWidget *parent)
    : ZMSheetExportViewController(parent)
{
}

void ZMImageGPXExportSheetViewController::viewDidLoad()
{
    ZMSheetExportViewController::viewDidLoad();
    titleField()->setText(zm_localizedString("Exporting to GPX"));
}

bool ZMImageGPXExportSheetViewController::writeDocument(const ZMGPXExportDocument &document, const QString &path,
                                                        QString *error, const std::function<bool()> &stopped)
{
    QSaveFile file(path);
    // A stop and a failure both end up here. Asking stopped() again separates them: a stop gives
    // an empty error, anything else a message with the path.
    if (!file.open(QIODevice::WriteOnly) || !document.write(&file, stopped)) {
        *error = stopped && stopped() ? QString() : zm_fileWriteError(path, file.errorString());
        // Discards the temporary file, so the target is left as it was.
        file.cancelWriting();
        return false;
    }
    // Only the commit puts the new content in place of the target. If it fails, its reason is
    // wrapped in a message that names the path.
    if (zm_commitSaveFile(file, error))
        return true;
    *error = zm_fileWriteError(path, *error);
    return false;
}

void ZMImageGPXExportSheetViewController::processExport()
{
    ZMSheetExportViewController::processExport();
    // The photos exactly as the settings page gave them: no list is no photo.
    const QList<Image *> photos = images().value_or(QList<Image *>());
    progressBar()->setRange(0, 0);
    titleField()->setText(zm_localizedCountString(photos.size(), "Exporting %1 photo", "Exporting %1 photos"));

    auto build = std::make_shared<ZMGPXExportOperation>(photos, m_settings, managedObjectContext());
    QPointer<ZMImageGPXExportSheetViewController> self(this);
    const QString target = m_targetPath;
    // The write asks its own operation whether the export was stopped.
    auto writing = std::make_shared<std::weak_ptr<Operation>>();
    // The block reaches its own operation through a weak pointer that is filled in after the
    // operation exists. A strong one would make the operation hold itself through its block, and
    // it would never be freed.
    std::shared_ptr<Operation> write = Operation::blockOperation([self, build, target, writing] {
        const std::shared_ptr<const ZMGPXExportDocument> document = build->gpxDocument();
        if (!document)
            return; // gathering failed and was reported
        // An operation that is already gone counts as not stopped.
        auto stopped = [writing] {
            const std::shared_ptr<Operation> operation = writing->lock();
            return operation && operation->isCancelled();
        };
        QString error;
        // An empty error means the user stopped the write, which is not listed as a failure.
        if (!writeDocument(*document, target, &error, stopped) && !error.isEmpty() && self)
            self->registerErrorWithMessage(zm_localizedString("Failed to write GPX file"), error);
    });
    *writing = write;
    // Both dependencies are set before the operations are queued, so none can start too early.
    write->addDependency(build);
    std::shared_ptr<Operation> wrapUp = makeWrapUpOperation();
    wrapUp->addDependency(write);
    operationQueue()->addOperation(build);
    operationQueue()->addOperation(write);
    operationQueue()->addOperation(wrapUp);
}

void ZMImageGPXExportSheetViewController::finishProcessing()
{
    ZMSheetExportViewController::finishProcessing();
    dismissSheetWithReturnCode(1);
}
