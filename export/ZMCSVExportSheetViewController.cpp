#include "export/ZMCSVExportSheetViewController.h"

#include "export/ZMImageCSVExportSheetViewController.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "shell/ZMApplicationDelegate.h"
#include "shell/ZMDocumentController.h"
#include "shell/ZMNavigationSheetController.h"
#include "util/Formatter.h"

#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
const QString BundlePrefix = QStringLiteral("$APP_BUNDLE/");
}

ZMCSVExportSheetViewController::ZMCSVExportSheetViewController(QWidget *parent)
    : ZMExportSettingsSheetViewController(QStringLiteral("csve"), parent)
{
    ZMCSVTemplateManager *store = ZMCSVTemplateManager::sharedTemplateManager();
    m_templates = store->templates().value_or(QList<ZMTemplateItemPtr>());
    const QString stored = resolvedTemplatePath(UserDefaults::standard()->stringForKey(QStringLiteral("csveTemplatePath")));
    for (const ZMTemplateItemPtr &item : std::as_const(m_templates))
        if (item->filePath() == stored) {
            m_selectedTemplate = item;
            break;
        }
    if (!m_selectedTemplate && !m_templates.isEmpty())
        m_selectedTemplate = m_templates.first();
    QPointer<ZMCSVExportSheetViewController> self(this);
    m_observer = NotificationCenter::defaultCenter()->addObserver(store->notificationName(), nullptr, [self](const Notification &) {
        if (self)
            QMetaObject::invokeMethod(self, [self] { if (self) self->templatesUpdated(); }, Qt::QueuedConnection);
    });
}

ZMCSVExportSheetViewController::~ZMCSVExportSheetViewController()
{
    NotificationCenter::defaultCenter()->removeObserver(m_observer);
}

QString ZMCSVExportSheetViewController::storedTemplatePath(const QString &path)
{
    if (path.startsWith(QLatin1String(":/")))
        return BundlePrefix + path.mid(2);
    return path;
}

QString ZMCSVExportSheetViewController::resolvedTemplatePath(const QString &stored)
{
    if (stored.startsWith(BundlePrefix))
        return QDir::cleanPath(QStringLiteral(":/") + stored.mid(BundlePrefix.size()));
    return stored;
}

void ZMCSVExportSheetViewController::setSelectedTemplate(const ZMTemplateItemPtr &item)
{
    m_selectedTemplate = item;
    reloadPopUp();
}

void ZMCSVExportSheetViewController::templatesUpdated()
{
    const ZMTemplateItemPtr previous = m_selectedTemplate;
    m_templates = ZMCSVTemplateManager::sharedTemplateManager()->templates().value_or(QList<ZMTemplateItemPtr>());
    m_selectedTemplate = nullptr;
    for (const ZMTemplateItemPtr &item : std::as_const(m_templates))
        if (previous && item->isEqual(*previous)) {
            m_selectedTemplate = item;
            break;
        }
    if (!m_selectedTemplate && !m_templates.isEmpty())
        m_selectedTemplate = m_templates.first();
    reloadPopUp();
}

void ZMCSVExportSheetViewController::updateImagesCountDisplay()
{
    ZMExportSettingsSheetViewController::updateImagesCountDisplay();
    setHeaderMessage(zm_localizedString("Export %lu photos to CSV").replace(QLatin1String("%lu"), QString::number(images().size())));
}

void ZMCSVExportSheetViewController::manageTemplates(QObject *)
{
    if (ZMApplicationDelegate *delegate = ZMApplicationDelegate::sharedDelegate())
        delegate->showPreferencesPanelWithPath(QStringLiteral("csv-templates"));
}

void ZMCSVExportSheetViewController::okSheet(QObject *)
{
    ZMNavigationSheetController *sheet = navigationSheetController();
    if (!sheet || !m_selectedTemplate)
        return;
    UserDefaults *defaults = UserDefaults::standard();
    storeImagesChoice(defaults);
    defaults->setValue(QStringLiteral("csveTemplatePath"), storedTemplatePath(m_selectedTemplate->filePath()));
    const QList<Image *> photos = images();
    if (photos.isEmpty()) {
        dismissSheetWithReturnCode(1);
        return;
    }
    const QString folder = m_selectedTemplate->filePath();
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
    m_templatePopUp = new QComboBox(this);
    m_templatePopUp->setObjectName(QStringLiteral("templatePopUpButton"));
    connect(m_templatePopUp, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < m_templates.size())
            setSelectedTemplate(m_templates.at(index));
    });
    row->addWidget(m_templatePopUp, 1);
    auto *manage = new QPushButton(zm_localizedString("Manage Templates…"), this);
    connect(manage, &QPushButton::clicked, this, [this, manage] { manageTemplates(manage); });
    row->addWidget(manage);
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

void ZMCSVExportSheetViewController::reloadPopUp()
{
    if (m_okButton)
        m_okButton->setEnabled(m_selectedTemplate != nullptr);
    if (!m_templatePopUp)
        return;
    const QSignalBlocker blocker(m_templatePopUp);
    m_templatePopUp->clear();
    for (int i = 0; i < m_templates.size(); ++i) {
        m_templatePopUp->addItem(m_templates[i]->name());
        if (m_selectedTemplate && m_templates[i]->isEqual(*m_selectedTemplate))
            m_templatePopUp->setCurrentIndex(i);
    }
}
