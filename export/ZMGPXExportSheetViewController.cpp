#include "export/ZMGPXExportSheetViewController.h"

#include "export/ZMExportSavePanel.h"
#include "export/ZMImageGPXExportSheetViewController.h"
#include "platform/UserDefaults.h"
#include "shell/ZMNavigationSheetController.h"
#include "util/Formatter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

ZMGPXExportSheetViewController::ZMGPXExportSheetViewController(QWidget *parent) : ZMImagesSheetViewController(parent) {}

bool ZMGPXExportSheetViewController::initialSelectedOnlyValue(UserDefaults *defaults)
{
    return defaults->boolForKey(QStringLiteral("gpxeSelectedImagesOnly"));
}

int ZMGPXExportSheetViewController::initialImagesFilterValue(UserDefaults *defaults)
{
    return int(defaults->integerForKey(QStringLiteral("gpxeImagesFilter")));
}

void ZMGPXExportSheetViewController::loadDefaults(UserDefaults *defaults)
{
    ZMImagesSheetViewController::loadDefaults(defaults);
    ZMGPXExportSettings s;
    s.waypointNameAttribute = int(defaults->integerForKey(QStringLiteral("gpxeWaypointNameAttribute")));
    s.generateTrackLog = defaults->boolForKey(QStringLiteral("gpxeGenerateTrackLog"));
    s.generateWaypoints = defaults->boolForKey(QStringLiteral("gpxeGenerateWaypoints"));
    s.includeTrackLog = defaults->boolForKey(QStringLiteral("gpxeIncludeTrackLog"));
    s.includeWaypoints = defaults->boolForKey(QStringLiteral("gpxeIncludeWaypoints"));
    s.prefixMinutes = int(defaults->integerForKey(QStringLiteral("gpxePrefixMinutes")));
    s.suffixMinutes = int(defaults->integerForKey(QStringLiteral("gpxeSuffixMinutes")));
    setSettings(s);
}

void ZMGPXExportSheetViewController::setSettings(const ZMGPXExportSettings &settings)
{
    m_settings = settings;
    syncControls();
}

QString ZMGPXExportSheetViewController::headerMessageForCount(qsizetype count)
{
    if (count == 1)
        return zm_localizedString("Export 1 geocoded photo to GPX");
    if (count > 1)
        return zm_localizedString("Export %lu geocoded photos to GPX").replace(QLatin1String("%lu"), QString::number(count));
    return zm_localizedString("No geocoded photos to export");
}

void ZMGPXExportSheetViewController::updateImagesCountDisplay()
{
    ZMImagesSheetViewController::updateImagesCountDisplay();
    m_headerMessage = headerMessageForCount(images().size());
    if (m_headerLabel)
        m_headerLabel->setText(m_headerMessage);
}

void ZMGPXExportSheetViewController::okSheet(QObject *)
{
    ZMNavigationSheetController *sheet = navigationSheetController();
    if (!sheet)
        return;
    UserDefaults *defaults = UserDefaults::standard();
    defaults->setValue(QStringLiteral("gpxeSelectedImagesOnly"), selectedOnly());
    defaults->setValue(QStringLiteral("gpxeImagesFilter"), imagesFilter());
    defaults->setValue(QStringLiteral("gpxeWaypointNameAttribute"), m_settings.waypointNameAttribute);
    defaults->setValue(QStringLiteral("gpxeGenerateTrackLog"), m_settings.generateTrackLog);
    defaults->setValue(QStringLiteral("gpxeGenerateWaypoints"), m_settings.generateWaypoints);
    defaults->setValue(QStringLiteral("gpxeIncludeTrackLog"), m_settings.includeTrackLog);
    defaults->setValue(QStringLiteral("gpxeIncludeWaypoints"), m_settings.includeWaypoints);
    defaults->setValue(QStringLiteral("gpxePrefixMinutes"), m_settings.prefixMinutes);
    defaults->setValue(QStringLiteral("gpxeSuffixMinutes"), m_settings.suffixMinutes);
    const QList<Image *> photos = images();
    if (photos.isEmpty()) {
        dismissSheetWithReturnCode(1);
        return;
    }
    QPointer<ZMGPXExportSheetViewController> self(this);
    const ZMGPXExportSettings settings = m_settings;
    ZMExportSavePanel::run(window(), {zm_localizedString("GPX files (*.gpx)")}, QStringLiteral("gpx"),
                           [self, photos, settings](const QString &path) {
                               if (!self || path.isEmpty() || !self->navigationSheetController())
                                   return; // cancelled: the settings stay on screen
                               auto *worker = new ZMImageGPXExportSheetViewController;
                               worker->setImages(photos);
                               worker->setSettings(settings);
                               worker->setTargetPath(path);
                               self->navigationSheetController()->pushSheetViewController(worker);
                           });
}

void ZMGPXExportSheetViewController::loadView()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 14);
    m_headerLabel = addHeaderWithItemFilter(layout);

    auto *form = new QFormLayout;
    m_namePopUp = new QComboBox(this);
    m_namePopUp->addItems({zm_localizedString("Title"), zm_localizedString("File Name"), zm_localizedString("Preview Path"),
                           zm_localizedString("Master Path"), zm_localizedString("Alternate Path")});
    connect(m_namePopUp, &QComboBox::activated, this, [this](int index) { m_settings.waypointNameAttribute = index; });
    form->addRow(zm_localizedString("Waypoint names:"), m_namePopUp);
    layout->addLayout(form);

    auto box = [this, layout](const char *title, bool ZMGPXExportSettings::*field) {
        auto *check = new QCheckBox(zm_localizedString(title), this);
        connect(check, &QCheckBox::toggled, this, [this, field](bool on) {
            if (!m_syncing)
                m_settings.*field = on;
        });
        layout->addWidget(check);
        return check;
    };
    m_generateWaypoints = box("Write a waypoint for every photo", &ZMGPXExportSettings::generateWaypoints);
    m_generateTrackLog = box("Write a track through the photos", &ZMGPXExportSettings::generateTrackLog);
    m_includeTrackLog = box("Include the track logs of the photos' time span", &ZMGPXExportSettings::includeTrackLog);
    m_includeWaypoints = box("Include the waypoints of the photos' time span", &ZMGPXExportSettings::includeWaypoints);

    auto *span = new QFormLayout;
    auto minutes = [this](int ZMGPXExportSettings::*field) {
        auto *spin = new QSpinBox(this);
        spin->setRange(0, 100000);
        spin->setSuffix(zm_localizedString(" min"));
        connect(spin, &QSpinBox::valueChanged, this, [this, field](int value) {
            if (!m_syncing)
                m_settings.*field = value;
        });
        // An emptied field counts as 0.
        connect(spin, &QSpinBox::editingFinished, this, [spin] {
            if (spin->cleanText().isEmpty())
                spin->setValue(0);
        });
        return spin;
    };
    m_prefix = minutes(&ZMGPXExportSettings::prefixMinutes);
    m_suffix = minutes(&ZMGPXExportSettings::suffixMinutes);
    span->addRow(zm_localizedString("Minutes before the first photo:"), m_prefix);
    span->addRow(zm_localizedString("Minutes after the last photo:"), m_suffix);
    layout->addLayout(span);

    auto *buttons = new QHBoxLayout;
    auto *reset = new QPushButton(zm_localizedString("Reset"), this);
    connect(reset, &QPushButton::clicked, this, [this, reset] { resetDefaults(reset); });
    buttons->addWidget(reset);
    buttons->addStretch(1);
    auto *cancelButton = new QPushButton(zm_localizedString("Cancel"), this);
    connect(cancelButton, &QPushButton::clicked, this, [this, cancelButton] { cancel(cancelButton); });
    buttons->addWidget(cancelButton);
    auto *ok = new QPushButton(zm_localizedString("OK"), this);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, [this, ok] { okSheet(ok); });
    buttons->addWidget(ok);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    setMinimumWidth(480);
}

void ZMGPXExportSheetViewController::viewDidLoad()
{
    ZMImagesSheetViewController::viewDidLoad();
    syncControls();
    updateImagesCountDisplay();
}

void ZMGPXExportSheetViewController::syncControls()
{
    if (!m_namePopUp)
        return;
    m_syncing = true;
    m_namePopUp->setCurrentIndex(m_settings.waypointNameAttribute >= 0 && m_settings.waypointNameAttribute <= 4
                                     ? m_settings.waypointNameAttribute
                                     : 0);
    m_generateTrackLog->setChecked(m_settings.generateTrackLog);
    m_generateWaypoints->setChecked(m_settings.generateWaypoints);
    m_includeTrackLog->setChecked(m_settings.includeTrackLog);
    m_includeWaypoints->setChecked(m_settings.includeWaypoints);
    m_prefix->setValue(m_settings.prefixMinutes);
    m_suffix->setValue(m_settings.suffixMinutes);
    m_syncing = false;
}
