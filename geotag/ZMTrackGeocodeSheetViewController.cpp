/*
 * Runs the settings page for geocoding photos from track data, from building its widgets to
 * starting the work on OK. When the page appears, the view is loaded first, then the project's
 * configuration is fetched, and the check boxes and value table are filled from it. The check
 * boxes write to the configuration as soon as they are toggled, while the table's choices stay in
 * the table until OK stores them. OK also copies the settings to the user defaults and then either
 * pushes a geocoding worker or closes the sheet. The trip to the advanced page returns to a copy
 * of this page, which carries the unsaved table rows along.
 */
#include "geotag/ZMTrackGeocodeSheetViewController.h"
#include "util/Formatter.h"

#include "geotag/ZMAdvancedTrackGeocodeSheetViewController.h"
#include "geotag/ZMGeotagSheetSupport.h"
#include "geotag/ZMImageGeocodingSheetViewController.h"
#include "model/Configuration.h"
#include "model/Image.h"
#include "platform/UserDefaults.h"
#include "ui/ZMNavigationSheetController.h"
#include "ui/ZMPropertyTable.h"
#include "ui/ZMUserDefaults.h"
#include "util/VKManagedObjectAdditions.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// This row is forced on wherever a set of enabled keys is built or stored here, so a match never
// runs without a position being asked for.
const QString kCoordinates = QStringLiteral("coordinates");
const QString kProperties = QStringLiteral("gcProperties7");
const QString kSelectedOnly = QStringLiteral("gcSelectedImagesOnly");
const QString kTrackLogGeocoding = QStringLiteral("trackLogGeocoding");
const QString kWaypointGeocoding = QStringLiteral("waypointGeocoding");
const QString kAutomaticGeocoding = QStringLiteral("automaticGeocoding");

} // namespace

const QStringList &ZMTrackGeocodeSheetViewController::propertyKeys()
{
    static const QStringList keys{kCoordinates,           QStringLiteral("altitude"),
                                  QStringLiteral("speed"), QStringLiteral("heading"),
                                  QStringLiteral("ambientTemperature"), QStringLiteral("waterDepth")};
    return keys;
}

ZMTrackGeocodeSheetViewController::ZMTrackGeocodeSheetViewController(QWidget *parent)
    : ZMImagesSheetViewController(parent)
{
    setObjectName(QStringLiteral("ZMTrackGeocodeSheetViewController"));
}

void ZMTrackGeocodeSheetViewController::setTrackValueKeys(const QSet<QString> &keys)
{
    // Giving any set, even an empty one, turns set-up mode on, because isSetUpMode() tests only
    // whether a value is present.
    m_trackValueKeys = keys;
}

void ZMTrackGeocodeSheetViewController::setSkipAutomaticGeocoding(bool skip)
{
    m_skipAutomaticGeocoding = skip;
}

void ZMTrackGeocodeSheetViewController::loadView()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 14);
    layout->setSpacing(8);
    m_headerField = new QLabel(this);
    m_headerField->setObjectName(QStringLiteral("headerField"));
    QFont headerFont = m_headerField->font();
    headerFont.setBold(true);
    m_headerField->setFont(headerFont);
    layout->addWidget(m_headerField);

    m_trackLogCheckbox = new QCheckBox(tr("Use track logs"), this);
    m_wayPointCheckbox = new QCheckBox(tr("Use waypoints when no track log matches"), this);
    m_automaticCheckbox = new QCheckBox(tr("Geocode photos automatically after loading"), this);
    for (QCheckBox *box : {m_trackLogCheckbox.data(), m_wayPointCheckbox.data(), m_automaticCheckbox.data()})
        layout->addWidget(box);
    // The handlers compare before writing, so when updateSwitches() ticks a box to show the stored
    // value, the resulting signal does not write it back and mark the configuration as changed.
    // Until the configuration is fetched they do nothing.
    connect(m_trackLogCheckbox, &QCheckBox::toggled, this, [this](bool on) {
        if (m_configuration && m_configuration->trackLogGeocodingValue() != on)
            m_configuration->setTrackLogGeocodingValue(on);
    });
    connect(m_wayPointCheckbox, &QCheckBox::toggled, this, [this](bool on) {
        if (m_configuration && m_configuration->waypointGeocodingValue() != on)
            m_configuration->setWaypointGeocodingValue(on);
    });
    connect(m_automaticCheckbox, &QCheckBox::toggled, this, [this](bool on) {
        if (m_configuration && m_configuration->automaticGeocodingValue() != on)
            m_configuration->setAutomaticGeocodingValue(on);
    });

    layout->addSpacing(4);
    layout->addWidget(new QLabel(tr("Values to take from the track logs:"), this));
    m_tableView = new ZMPropertyTable(this);
    m_tableView->setObjectName(QStringLiteral("tableView"));
    m_tableView->setMinimumHeight(150);
    layout->addWidget(m_tableView);

    auto *advancedRow = new QHBoxLayout;
    m_advancedButton = new QPushButton(tr("Advanced…"), this);
    connect(m_advancedButton, &QPushButton::clicked, this, [this] { advancedAction(m_advancedButton); });
    m_resetButton = new QPushButton(tr("Restore Defaults"), this);
    connect(m_resetButton, &QPushButton::clicked, this, [this] { resetSettings(m_resetButton); });
    advancedRow->addWidget(m_advancedButton);
    advancedRow->addStretch(1);
    advancedRow->addWidget(m_resetButton);
    layout->addLayout(advancedRow);

    layout->addSpacing(6);
    QPushButton *filter = createItemFilterPopUpButton(this);
    setItemFilterPopUpButton(filter);
    // addButtonRow fills plain pointers, which the QPointer members cannot receive directly, hence
    // the two locals.
    QPushButton *cancelButton = nullptr;
    QPushButton *okButton = nullptr;
    ZMGeotagSheetSupport::addButtonRow(layout, this, filter, &cancelButton, &okButton);
    m_cancelButton = cancelButton;
    m_okButton = okButton;
    connect(cancelButton, &QPushButton::clicked, this, [this] { cancel(m_cancelButton); });
    connect(okButton, &QPushButton::clicked, this, [this] { okSheet(m_okButton); });
    setMinimumWidth(480);
}

void ZMTrackGeocodeSheetViewController::viewDidLoad()
{
    ZMImagesSheetViewController::viewDidLoad();
}

void ZMTrackGeocodeSheetViewController::fetchConfiguration()
{
    // A configuration handed over by makeReturnPage() is kept. Without a project context the
    // pointer stays null, and okSheet() then stores nothing.
    if (m_configuration)
        return;
    if (ManagedObjectContext *context = ZMGeotagSheetSupport::projectContext(this))
        m_configuration = Configuration::configurationInContext(context);
}

void ZMTrackGeocodeSheetViewController::buildTable()
{
    // This test must come before the restored rows are used: makeReturnPage() loads the defaults
    // on a page whose view does not exist yet, and the rows have to survive until it does.
    if (!m_tableView)
        return;
    // Rows carried over from the earlier page win over the configuration, which does not know them
    // before OK. They serve once; later calls, such as after a reset, build from the configuration
    // again.
    if (m_restoredRows) {
        m_tableView->setRows(*m_restoredRows);
        m_restoredRows.reset();
        return;
    }
    // Until the configuration has been set up, the keys given for set-up mode replace its own set.
    // For example, given keys of just "speed" produce a table with speed and coordinates ticked;
    // once OK has marked the configuration as set up, its stored set is used instead.
    QSet<QString> enabled = m_configuration ? m_configuration->trackLogGeocodingAttributeSet() : QSet<QString>();
    if (m_configuration && !m_configuration->isSetUpValue() && m_trackValueKeys)
        enabled = *m_trackValueKeys;
    enabled.insert(kCoordinates);
    static const QVariantMap names = ZMPropertyTable::displayNames(QStringLiteral("TrackGeocodingProperties"));
    m_tableView->setRows(ZMPropertyTable::makeRows(propertyKeys(), enabled, names, kCoordinates));
}

void ZMTrackGeocodeSheetViewController::updateSwitches()
{
    // The boxes are used below without a null check, so with a configuration present the view must
    // already be loaded.
    if (!m_configuration)
        return;
    m_trackLogCheckbox->setChecked(m_configuration->trackLogGeocodingValue());
    m_wayPointCheckbox->setChecked(m_configuration->waypointGeocodingValue());
    m_automaticCheckbox->setChecked(m_configuration->automaticGeocodingValue());
}

void ZMTrackGeocodeSheetViewController::sheetViewWillAppear(bool animated)
{
    // The order matters: the widgets must exist before updateSwitches() touches them, and the
    // configuration must be there before the switches and table are filled from it.
    loadViewIfNeeded();
    fetchConfiguration();
    if (isSetUpMode()) {
        // Opened because track logs arrived: the photo choice and Cancel are not offered.
        if (QPushButton *filter = itemFilterPopUpButton())
            filter->setEnabled(false);
        if (m_cancelButton) {
            m_cancelButton->setEnabled(false);
            m_cancelButton->hide();
        }
    }
    updateSwitches();
    buildTable();
    ZMImagesSheetViewController::sheetViewWillAppear(animated);
    // Leaves 12 pixels of the viewport free beside the column: a width of 440 gives 428, and
    // anything under 12 gives 0 rather than a negative width.
    if (m_tableView)
        m_tableView->setColumnWidth(0, std::max(0, m_tableView->viewport()->width() - 12));
}

void ZMTrackGeocodeSheetViewController::loadDefaults(UserDefaults *defaults)
{
    ZMImagesSheetViewController::loadDefaults(defaults);
    // Before the configuration is fetched there is nothing to show; sheetViewWillAppear() builds
    // the table later.
    if (m_configuration)
        buildTable();
}

bool ZMTrackGeocodeSheetViewController::initialSelectedOnlyValue(UserDefaults *defaults)
{
    return defaults->boolForKey(kSelectedOnly);
}

void ZMTrackGeocodeSheetViewController::updateImagesCountDisplay()
{
    ZMImagesSheetViewController::updateImagesCountDisplay();
    if (isSetUpMode()) {
        m_headerMessage = tr("GPS data geocoding settings");
        m_okButtonEnabled = true;
    } else {
        m_headerMessage = zm_localizedCountString(images().size(), "Geocode %1 photo using GPS data", "Geocode %1 photos using GPS data");
        m_okButtonEnabled = !images().isEmpty();
    }
    // The message and the enabled flag are kept in members as well, since this can run before the
    // view exists and okSheet() reads the flag.
    if (m_headerField)
        m_headerField->setText(m_headerMessage);
    if (m_okButton)
        m_okButton->setEnabled(m_okButtonEnabled);
}

void ZMTrackGeocodeSheetViewController::okSheet(QObject *)
{
    // Pending edits are committed before anything is read from the table; if that fails, the sheet
    // stays open with nothing stored.
    if (!ZMGeotagSheetSupport::commitEditing(this))
        return;
    ZMNavigationSheetController *sheet = navigationSheetController();
    // The flag is checked here too because the slot can be called without the button.
    if (!sheet || !m_configuration || !m_okButtonEnabled)
        return;
    QSet<QString> enabled = m_tableView->enabledKeys();
    enabled.insert(kCoordinates);
    m_configuration->setTrackLogGeocodingAttributes(QVariant::fromValue(enabled));
    m_configuration->setIsSetUpValue(true);

    UserDefaults *defaults = UserDefaults::standard();
    // The stored rows start from the factory rows and take only their enabled flags from the
    // table.
    const QVariantList factoryRows = ZMUserDefaults::factoryDefaults().value(kProperties).toList();
    defaults->setValue(kProperties, ZMPropertyTable::rowsWithEnabledFlags(factoryRows, m_tableView->enabledByKey()));
    defaults->setValue(kSelectedOnly, selectedOnly());
    defaults->setValue(kTrackLogGeocoding, m_configuration->trackLogGeocodingValue());
    defaults->setValue(kWaypointGeocoding, m_configuration->waypointGeocodingValue());
    defaults->setValue(kAutomaticGeocoding, m_configuration->automaticGeocodingValue());

    // Outside set-up mode the chosen photos are geocoded whatever the automatic switch says. In
    // set-up mode a worker without an explicit photo list starts only if the switch is on,
    // skipping was not requested and the project has a photo; otherwise the sheet closes with code
    // 1.
    if (!isSetUpMode() && !images().isEmpty()) {
        auto *worker = new ZMImageGeocodingSheetViewController;
        worker->setImages(images());
        worker->setForceGeocoding(true);
        sheet->pushSheetViewController(worker);
    } else if (!m_configuration->automaticGeocodingValue() || m_skipAutomaticGeocoding
               || !vk_hasAnyInManagedObjectContext<Image>(m_configuration->managedObjectContext())) {
        // A project without photos (a new one after its first track import) has none to geocode:
        // the sheet ends now, not after fading in a worker that would end at once.
        dismissSheetWithReturnCode(1);
    } else {
        sheet->pushSheetViewController(new ZMImageGeocodingSheetViewController);
    }
}

ZMTrackGeocodeSheetViewController *ZMTrackGeocodeSheetViewController::makeReturnPage() const
{
    auto *page = new ZMTrackGeocodeSheetViewController;
    page->m_trackValueKeys = m_trackValueKeys;
    page->m_skipAutomaticGeocoding = m_skipAutomaticGeocoding;
    // Sharing the configuration is enough to carry the three switches over, as they are written on
    // each toggle. The table's ticks are not, so its rows are copied separately.
    page->m_configuration = m_configuration;
    if (m_tableView)
        page->m_restoredRows = m_tableView->rows();
    page->setImagesProvider(imagesProvider());
    // The defaults are loaded before the photo choice is copied, so that the stored "selected
    // only" value does not replace the one made on this page.
    page->loadDefaults();
    page->setSelectedOnly(selectedOnly());
    page->setImagesFilter(imagesFilter());
    return page;
}

void ZMTrackGeocodeSheetViewController::advancedAction(QObject *)
{
    ZMNavigationSheetController *sheet = navigationSheetController();
    // Leaving before the pages are created avoids building two that nothing would show.
    if (!sheet)
        return;
    auto *advanced = new ZMAdvancedTrackGeocodeSheetViewController(m_configuration);
    // The sheet lets go of this page once the advanced page is shown: it returns to a copy.
    advanced->setQueuedSheetViewController(makeReturnPage());
    sheet->pushSheetViewController(advanced);
}

void ZMTrackGeocodeSheetViewController::resetSettings(QObject *sender)
{
    UserDefaults factory{QString()};
    factory.registerDefaults(ZMUserDefaults::factoryDefaults());
    // The configuration gets its factory values before the boxes are refreshed and before the
    // base's reset, because both the boxes and buildTable() read from it.
    if (m_configuration) {
        m_configuration->setTrackLogGeocodingValue(factory.boolForKey(kTrackLogGeocoding));
        m_configuration->setWaypointGeocodingValue(factory.boolForKey(kWaypointGeocoding));
        m_configuration->setAutomaticGeocodingValue(factory.boolForKey(kAutomaticGeocoding));
        m_configuration->loadProperties(&factory);
        updateSwitches();
    }
    ZMImagesSheetViewController::resetDefaults(sender);
}
