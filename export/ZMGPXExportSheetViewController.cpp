/*
 * Collects the choices for a GPX export and hands them to the page that writes the file.
 * m_settings holds the choices: loadDefaults() and setSettings() fill it, the controls built in
 * loadView() write user input into it, and syncControls() copies it back to the controls.
 * okSheet() first reads minutes still being typed, then stores m_settings and gives the worker
 * page a copy. Settings may arrive before the controls exist; viewDidLoad() shows them later.
 */
#include "export/ZMGPXExportSheetViewController.h"

#include "export/ZMImageGPXExportSheetViewController.h"
#include "platform/UserDefaults.h"
#include "ui/ZMMinutesField.h"
#include "ui/ZMTypedSpinBox.h"
#include "util/Formatter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QSpinBox>
#include <QVBoxLayout>

ZMGPXExportSheetViewController::ZMGPXExportSheetViewController(QWidget *parent)
    : ZMExportSettingsSheetViewController(QStringLiteral("gpxe"), parent)
{
}

void ZMGPXExportSheetViewController::loadDefaults(UserDefaults *defaults)
{
    ZMExportSettingsSheetViewController::loadDefaults(defaults);
    ZMGPXExportSettings s;
    // The keys here and in okSheet() must stay the same on both sides, or a stored choice would no
    // longer be found at the next start.
    s.waypointNameAttribute = int(defaults->integerForKey(QStringLiteral("gpxeWaypointNameAttribute")));
    s.generateTrackLog = defaults->boolForKey(QStringLiteral("gpxeGenerateTrackLog"));
    s.generateWaypoints = defaults->boolForKey(QStringLiteral("gpxeGenerateWaypoints"));
    s.includeTrackLog = defaults->boolForKey(QStringLiteral("gpxeIncludeTrackLog"));
    s.includeWaypoints = defaults->boolForKey(QStringLiteral("gpxeIncludeWaypoints"));
    s.prefixMinutes = int(defaults->integerForKey(QStringLiteral("gpxePrefixMinutes")));
    s.suffixMinutes = int(defaults->integerForKey(QStringLiteral("gpxeSuffixMinutes")));
    // Goes through setSettings() so that controls already on screen follow the loaded values.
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
    // The number replaces "%lu" after translation, so a translated text can place it where its
    // grammar needs it. A count of 12 gives "Export 12 geocoded photos to GPX" in English.
    if (count > 1)
        return zm_localizedString("Export %lu geocoded photos to GPX").replace(QLatin1String("%lu"), QString::number(count));
    return zm_localizedString("No geocoded photos to export");
}

void ZMGPXExportSheetViewController::updateImagesCountDisplay()
{
    ZMExportSettingsSheetViewController::updateImagesCountDisplay();
    setHeaderMessage(headerMessageForCount(images().size()));
}

void ZMGPXExportSheetViewController::okSheet(QObject *)
{
    // Without a navigation controller the worker page could not be shown, so nothing is stored
    // either.
    ZMNavigationSheetController *sheet = navigationSheetController();
    if (!sheet)
        return;
    // A number of minutes typed but not read (the field was not left) is read now; one that does
    // not read stops here with its note.
    if (!ZMTypedSpinBox::commitFields(this))
        return;
    UserDefaults *defaults = UserDefaults::standard();
    // Storing comes before the test for an empty photo list, so the user's choices are kept even
    // when there is nothing to export.
    storeImagesChoice(defaults);
    defaults->setValue(QStringLiteral("gpxeWaypointNameAttribute"), m_settings.waypointNameAttribute);
    defaults->setValue(QStringLiteral("gpxeGenerateTrackLog"), m_settings.generateTrackLog);
    defaults->setValue(QStringLiteral("gpxeGenerateWaypoints"), m_settings.generateWaypoints);
    defaults->setValue(QStringLiteral("gpxeIncludeTrackLog"), m_settings.includeTrackLog);
    defaults->setValue(QStringLiteral("gpxeIncludeWaypoints"), m_settings.includeWaypoints);
    defaults->setValue(QStringLiteral("gpxePrefixMinutes"), m_settings.prefixMinutes);
    defaults->setValue(QStringLiteral("gpxeSuffixMinutes"), m_settings.suffixMinutes);
    const QList<Image *> photos = images();
    // With no photos the sheet ends with 1, the code the worker page also uses at its end, and no
    // file is asked for.
    if (photos.isEmpty()) {
        dismissSheetWithReturnCode(1);
        return;
    }
    // The block below captures copies of the photos and settings, so what happens on this page
    // while the user picks a file cannot change the export.
    const ZMGPXExportSettings settings = m_settings;
    pushWorkerForChosenPath({zm_localizedString("GPX files (*.gpx)")}, QStringLiteral("gpx"), [photos, settings](const QString &path) {
        auto *worker = new ZMImageGPXExportSheetViewController;
        worker->setImages(photos);
        worker->setSettings(settings);
        worker->setTargetPath(path);
        return worker;
    });
}

void ZMGPXExportSheetViewController::loadView()
{
    QVBoxLayout *layout = createPageLayout();

    auto *form = new QFormLayout;
    m_namePopUp = new QComboBox(this);
    // The position in this list is the stored waypointNameAttribute: 0 is Title and 4 is Alternate
    // Path. Reordering the entries would give stored settings another meaning, and a sixth entry
    // needs the upper limit in syncControls() raised too.
    m_namePopUp->addItems({zm_localizedString("Title"), zm_localizedString("File Name"), zm_localizedString("Preview Path"),
                           zm_localizedString("Master Path"), zm_localizedString("Alternate Path")});
    // activated comes only from the user, not from setCurrentIndex(), so this handler needs no
    // m_syncing test.
    connect(m_namePopUp, &QComboBox::activated, this, [this](int index) { m_settings.waypointNameAttribute = index; });
    form->addRow(zm_localizedString("Waypoint names:"), m_namePopUp);
    layout->addLayout(form);

    // The pointer to member ties each box to its own flag in m_settings, so one lambda serves the
    // four boxes. toggled is also emitted when setChecked() changes the state, hence the m_syncing
    // test.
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
        // An emptied field counts as 0.
        QSpinBox *spin = new ZMMinutesField(this);
        spin->setRange(0, 100000);
        spin->setSuffix(zm_localizedString(" min"));
        // valueChanged also follows setValue(), so changes made by syncControls() are kept out of
        // m_settings here.
        connect(spin, &QSpinBox::valueChanged, this, [this, field](int value) {
            if (!m_syncing)
                m_settings.*field = value;
        });
        return spin;
    };
    m_prefix = minutes(&ZMGPXExportSettings::prefixMinutes);
    m_suffix = minutes(&ZMGPXExportSettings::suffixMinutes);
    span->addRow(zm_localizedString("Minutes before the first photo:"), m_prefix);
    span->addRow(zm_localizedString("Minutes after the last photo:"), m_suffix);
    layout->addLayout(span);

    addButtonRow(layout, [this](QObject *sender) { okSheet(sender); }, 8);
    setMinimumWidth(480);
}

void ZMGPXExportSheetViewController::viewDidLoad()
{
    ZMExportSettingsSheetViewController::viewDidLoad();
    // Settings given before loadView() found no controls to fill; they are shown here.
    syncControls();
    updateImagesCountDisplay();
}

void ZMGPXExportSheetViewController::syncControls()
{
    // setSettings() may run before loadView(). Testing one pointer is enough because loadView()
    // creates all the controls together.
    if (!m_namePopUp)
        return;
    // While this is set, the handlers leave m_settings alone. Showing the settings therefore does
    // not change them, even where a control cannot display a value, such as minutes above its
    // limit of 100000.
    m_syncing = true;
    // A stored index outside the five entries, such as 7, is shown as entry 0, because
    // setCurrentIndex() would otherwise leave the box without a valid choice.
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
