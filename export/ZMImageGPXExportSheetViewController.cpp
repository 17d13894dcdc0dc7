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

bool ZMImageGPXExportSheetViewController::writeDocument(const VKXMLDocument &document, const QString &path, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !document.writeToDevice(&file, true)) {
        *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    return zm_commitSaveFile(file, error);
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
    std::shared_ptr<Operation> write = Operation::blockOperation([self, build, target] {
        const std::shared_ptr<VKXMLDocument> document = build->gpxDocument();
        if (!document)
            return; // building failed and was reported
        QString error;
        if (!writeDocument(*document, target, &error) && self)
            self->registerErrorWithMessage(zm_localizedString("Failed to write GPX file"), error);
    });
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
