#include "export/ZMCSVExportSheetViewController.h"

#include "export/ZMExportSavePanel.h"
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

ZMCSVExportSheetViewController::ZMCSVExportSheetViewController(QWidget *parent) : ZMImagesSheetViewController(parent)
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

bool ZMCSVExportSheetViewController::initialSelectedOnlyValue(UserDefaults *defaults)
{
    return defaults->boolForKey(QStringLiteral("csveSelectedImagesOnly"));
}

int ZMCSVExportSheetViewController::initialImagesFilterValue(UserDefaults *defaults)
{
    return int(defaults->integerForKey(QStringLiteral("csveImagesFilter")));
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
    ZMImagesSheetViewController::updateImagesCountDisplay();
    m_headerMessage = zm_localizedString("Export %lu photos to CSV").replace(QLatin1String("%lu"), QString::number(images().size()));
    if (m_headerLabel)
        m_headerLabel->setText(m_headerMessage);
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
    defaults->setValue(QStringLiteral("csveSelectedImagesOnly"), selectedOnly());
    defaults->setValue(QStringLiteral("csveImagesFilter"), imagesFilter());
    defaults->setValue(QStringLiteral("csveTemplatePath"), storedTemplatePath(m_selectedTemplate->filePath()));
    const QList<Image *> photos = images();
    if (photos.isEmpty()) {
        dismissSheetWithReturnCode(1);
        return;
    }
    QPointer<ZMCSVExportSheetViewController> self(this);
    const QString folder = m_selectedTemplate->filePath();
    ZMExportSavePanel::run(window(),
                           {zm_localizedString("Comma-separated text (*.csv)"), zm_localizedString("Plain text (*.txt)"),
                            zm_localizedString("Tab-separated text (*.tsv *.tab)"), zm_localizedString("All files (*)")},
                           QStringLiteral("csv"), [self, photos, folder](const QString &path) {
                               if (!self || path.isEmpty() || !self->navigationSheetController())
                                   return;
                               auto *worker = new ZMImageCSVExportSheetViewController;
                               worker->setImages(photos);
                               worker->setTargetPath(path);
                               worker->setTemplatePath(folder);
                               self->navigationSheetController()->pushSheetViewController(worker);
                           });
}

void ZMCSVExportSheetViewController::loadView()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 14);
    m_headerLabel = addHeaderWithItemFilter(layout);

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

    auto *buttons = new QHBoxLayout;
    auto *reset = new QPushButton(zm_localizedString("Reset"), this);
    connect(reset, &QPushButton::clicked, this, [this, reset] { resetDefaults(reset); });
    buttons->addWidget(reset);
    buttons->addStretch(1);
    auto *cancelButton = new QPushButton(zm_localizedString("Cancel"), this);
    connect(cancelButton, &QPushButton::clicked, this, [this, cancelButton] { cancel(cancelButton); });
    buttons->addWidget(cancelButton);
    m_okButton = new QPushButton(zm_localizedString("OK"), this);
    m_okButton->setObjectName(QStringLiteral("okButton"));
    m_okButton->setDefault(true);
    connect(m_okButton, &QPushButton::clicked, this, [this] { okSheet(m_okButton); });
    buttons->addWidget(m_okButton);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    setMinimumWidth(480);
}

void ZMCSVExportSheetViewController::viewDidLoad()
{
    ZMImagesSheetViewController::viewDidLoad();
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
