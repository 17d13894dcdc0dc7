/*
 * Lets the user pick photos and a template, then starts the CSV export. The template choice is the
 * shared state: the constructor fills it from the stored path, changes to it lead to reloadPopUp,
 * and okSheet reads it. okSheet saves the settings, asks for a target file and hands copies of the
 * photos and the template folder to a new worker page.
 */
#include "export/ZMCSVExportSheetViewController.h"

#include "export/ZMImageCSVExportSheetViewController.h"
#include "platform/UserDefaults.h"
#include "ui/ZMAppServices.h"
#include "ui/ZMNavigationSheetController.h"
#include "util/Formatter.h"

#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Stands in for ":/" in stored settings: ":/csv/basic" is saved as "$APP_BUNDLE/csv/basic" and
// turned back when read. Other paths pass through both conversions unchanged.
const QString BundlePrefix = QStringLiteral("$APP_BUNDLE/");
}

ZMCSVExportSheetViewController::ZMCSVExportSheetViewController(QWidget *parent)
    : ZMExportSettingsSheetViewController(QStringLiteral("csve"), parent),
      m_templateChoice(ZMCSVTemplateManager::sharedTemplateManager(),
                       resolvedTemplatePath(UserDefaults::standard()->stringForKey(QStringLiteral("csveTemplatePath"))), this,
                       [this] { reloadPopUp(); })
{
}

ZMCSVExportSheetViewController::~ZMCSVExportSheetViewController() = default;

QString ZMCSVExportSheetViewController::storedTemplatePath(const QString &path)
{
    if (path.startsWith(QLatin1String(":/")))
        return BundlePrefix + path.mid(2);
    return path;
}

QString ZMCSVExportSheetViewController::resolvedTemplatePath(const QString &stored)
{
    // cleanPath settles doubled slashes and dot parts in the stored text, so "$APP_BUNDLE/a/../b"
    // becomes ":/b".
    if (stored.startsWith(BundlePrefix))
        return QDir::cleanPath(QStringLiteral(":/") + stored.mid(BundlePrefix.size()));
    return stored;
}

void ZMCSVExportSheetViewController::setSelectedTemplate(const ZMTemplateItemPtr &item)
{
    m_templateChoice.setSelected(item);
    reloadPopUp();
}

void ZMCSVExportSheetViewController::updateImagesCountDisplay()
{
    // The base class goes first so that the header set here is the one that remains.
    ZMExportSettingsSheetViewController::updateImagesCountDisplay();
    setHeaderMessage(zm_localizedCountString(images().size(), "Export %1 photo to CSV", "Export %1 photos to CSV"));
}

void ZMCSVExportSheetViewController::manageTemplates(QObject *)
{
    if (ZMAppServices *app = ZMAppServices::instance())
        app->showPreferencesPane(QStringLiteral("csv-templates"));
}

// Without a sheet or a template nothing is stored and the page stays as it is.
void ZMCSVExportSheetViewController::okSheet(QObject *)
{
    ZMNavigationSheetController *sheet = navigationSheetController();
    const ZMTemplateItemPtr chosen = selectedTemplate();
    if (!sheet || !chosen)
        return;
    UserDefaults *defaults = UserDefaults::standard();
    // Stored before the file is asked for, so the choices are kept even if the user cancels the
    // save dialog.
    storeImagesChoice(defaults);
    defaults->setValue(QStringLiteral("csveTemplatePath"), storedTemplatePath(chosen->filePath()));
    const QList<Image *> photos = images();
    // With no photos there is nothing to write, so the sheet closes without asking for a file.
    if (photos.isEmpty()) {
        dismissSheetWithReturnCode(1);
        return;
    }
    // Copied, like the photos, because the function below runs later, once a path is known; it
    // then does not depend on what this page has selected by that time.
    const QString folder = chosen->filePath();
    pushWorkerForChosenPath({zm_localizedString("Comma-separated text (*.csv)"), zm_localizedString("Plain text (*.txt)"),
                             zm_localizedString("Tab-separated text (*.tsv *.tab)"), zm_localizedString("All files (*)")},
                            QStringLiteral("csv"), [photos, folder](const QString &path) {
                                auto *worker = new ZMImageCSVExportSheetViewController;
                                worker->setImages(photos);
                                worker->setTargetPath(path);
                                worker->setTemplatePath(folder);
                                return worker;
                            });
}

void ZMCSVExportSheetViewController::loadView()
{
    QVBoxLayout *layout = createPageLayout();

    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(zm_localizedString("Template:"), this));
    // A pick in the pop-up takes the same route as a selection made from code, so the OK button
    // follows in both cases.
    m_templatePopUp = m_templateChoice.addPopUp(
        row, this, [this](const ZMTemplateItemPtr &item) { setSelectedTemplate(item); },
        [this](QObject *sender) { manageTemplates(sender); });
    layout->addLayout(row);

    m_okButton = addButtonRow(layout, [this](QObject *sender) { okSheet(sender); }, 8);
    setMinimumWidth(480);
}

void ZMCSVExportSheetViewController::viewDidLoad()
{
    ZMExportSettingsSheetViewController::viewDidLoad();
    reloadPopUp();
    updateImagesCountDisplay();
}

// Can be called before loadView has made the widgets, for instance by the constructor's callback,
// hence the two null checks. viewDidLoad calls it again to bring the finished page up to date.
void ZMCSVExportSheetViewController::reloadPopUp()
{
    if (m_okButton)
        m_okButton->setEnabled(selectedTemplate() != nullptr);
    if (m_templatePopUp)
        m_templateChoice.fillPopUp(m_templatePopUp);
}
