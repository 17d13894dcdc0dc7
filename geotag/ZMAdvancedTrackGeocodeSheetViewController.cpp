/*
 * Edits five geocoding limits held by a Configuration. loadView builds the fields and connects
 * them so that an edit goes into the configuration at once, and showLimits copies the other way
 * with m_showing set, so that filling the fields is not taken for an edit. When another page is
 * queued, sheetViewWillAppear opens a nested undo group, and dismissWithReturnCode closes it,
 * undoes it on cancel and pushes the queued page. OK also stores the limits in UserDefaults, while
 * a reset changes the configuration alone.
 */
#include "geotag/ZMAdvancedTrackGeocodeSheetViewController.h"

#include "geotag/ZMGeotagSheetSupport.h"
#include "model/Configuration.h"
#include "platform/UserDefaults.h"
#include "platform/store/UndoManager.h"
#include "ui/ZMDurationField.h"
#include "ui/ZMNavigationSheetController.h"
#include "ui/ZMNumberField.h"
#include "ui/ZMUserDefaults.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace {

// Each text is the object name of its field, the UserDefaults key and the key in the factory
// defaults, so changing one cuts the link to values already stored.
const char *const kExtension = "extensionLimitSeconds";
const char *const kMerging = "mergingLimitSeconds";
const char *const kMatching = "matchingLimitSeconds";
const char *const kMagneticSeconds = "magneticLimitSeconds";
const char *const kMagneticRatio = "magneticLimitRatio";

constexpr int kLargestSeconds = std::numeric_limits<int>::max();

} // namespace

// The default named in the help is plain text, not read from ZMUserDefaults::factoryDefaults(); a
// change there needs a change in these help texts too.
QString ZMAdvancedTrackGeocodeSheetViewController::extensionLimitHelpText()
{
    return tr("Zemlograf can match a photo to a track if it falls within the time covered by the track or within the "
              "specified number of seconds from the beginning or end of that time span.")
        + QStringLiteral("\n\n") + tr("This defaults to 5 minutes.");
}

QString ZMAdvancedTrackGeocodeSheetViewController::mergingLimitHelpText()
{
    return tr("When GPS devices are turned on or after losing the GPS signal, they may start new tracks. Zemlograf, "
              "for the purpose of geocoding, can merge two tracks if one starts within the specified number of "
              "seconds after the other one's end.")
        + QStringLiteral("\n\n") + tr("This defaults to 30 minutes.");
}

QString ZMAdvancedTrackGeocodeSheetViewController::matchingLimitHelpText()
{
    return tr("In Zemlograf, the location where a photo was taken is determined by matching it with two track points: "
              "one preceding and one following the time the photo was taken. If too much time has elapsed between "
              "the photo and the nearest point, the match is discarded.")
        + QStringLiteral("\n\n") + tr("By default, this check is disabled with a value of 0.");
}

QString ZMAdvancedTrackGeocodeSheetViewController::intervalLimitHelpText()
{
    return tr("In Zemlograf, the location where a photo was taken is determined by matching it with two track points: "
              "one preceding and one following the time the photo was taken. Automatic geocoding will then "
              "interpolate the location between those two points. If a significant amount of time has passed "
              "between the two recorded points, Zemlograf will attempt to place the photo at the nearest point in "
              "time to the photo.")
        + QStringLiteral("\n\n") + tr("By default, this time interval is set to 30 minutes. Setting the value to 0 "
                                      "disables this check.");
}

ZMAdvancedTrackGeocodeSheetViewController::ZMAdvancedTrackGeocodeSheetViewController(Configuration *configuration,
                                                                                     QWidget *parent)
    : ZMSheetViewController(parent), m_configuration(configuration)
{
    setObjectName(QStringLiteral("ZMAdvancedTrackGeocodeSheetViewController"));
}

ZMAdvancedTrackGeocodeSheetViewController::~ZMAdvancedTrackGeocodeSheetViewController()
{
    // A queued page that was never shown again belongs to this page.
    if (m_queued && !m_queued->navigationSheetController())
        delete m_queued.data();
}

// Must be set before the page appears: sheetViewWillAppear opens the nested undo group if a page
// is queued by then.
void ZMAdvancedTrackGeocodeSheetViewController::setQueuedSheetViewController(ZMSheetViewController *page)
{
    m_queued = page;
}

void ZMAdvancedTrackGeocodeSheetViewController::loadView()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 14);
    auto *header = new QLabel(tr("Advanced GPS data geocoding settings"), this);
    QFont font = header->font();
    font.setBold(true);
    header->setFont(font);
    layout->addWidget(header);

    auto *form = new QFormLayout;
    auto secondsBox = [this](const char *name) {
        auto *box = new ZMDurationField(1, this);
        box->setObjectName(QLatin1String(name));
        box->setRange(0, kLargestSeconds);
        box->setSuffix(tr(" s"));
        return box;
    };
    m_extension = secondsBox(kExtension);
    m_merging = secondsBox(kMerging);
    m_matching = secondsBox(kMatching);
    m_magneticSeconds = secondsBox(kMagneticSeconds);
    m_magneticRatio = new ZMNumberField(this);
    m_magneticRatio->setObjectName(QLatin1String(kMagneticRatio));
    m_magneticRatio->setRange(0, 1);
    m_magneticRatio->setDecimals(3);
    m_magneticRatio->setSingleStep(0.01);

    // `rows`, `helpActions` and m_helpButtons are matched by index, so a new or moved row must be
    // changed in all three and in the loop count.
    const std::pair<QString, QWidget *> rows[] = {
        {tr("Extend tracks by:"), m_extension},
        {tr("Merge tracks closer than:"), m_merging},
        {tr("Discard matches farther than:"), m_matching},
        {tr("Take the nearest point when points are this far apart:"), m_magneticSeconds},
    };
    // The actions read m_helpButtons when clicked, not now; the buttons are made in the loop
    // below.
    const std::function<void()> helpActions[] = {
        [this] { extensionLimitHelpAction(m_helpButtons[0]); },
        [this] { mergingLimitHelpAction(m_helpButtons[1]); },
        [this] { matchingLimitHelpAction(m_helpButtons[2]); },
        [this] { intervalLimitHelpAction(m_helpButtons[3]); },
    };
    for (int i = 0; i < 4; ++i) {
        auto *row = new QHBoxLayout;
        row->addWidget(rows[i].second, 1);
        m_helpButtons[i] = new QPushButton(QStringLiteral("?"), this);
        m_helpButtons[i]->setFixedWidth(28);
        // A copy for the connection: helpActions is a local array and is gone once loadView
        // returns.
        const std::function<void()> action = helpActions[i];
        connect(m_helpButtons[i], &QPushButton::clicked, this, [action] { action(); });
        row->addWidget(m_helpButtons[i]);
        form->addRow(rows[i].first, row);
    }
    form->addRow(tr("Take the nearest point within this fraction of the interval:"), m_magneticRatio);
    layout->addLayout(form);

    auto *reset = new QPushButton(tr("Restore Defaults"), this);
    connect(reset, &QPushButton::clicked, this, [this, reset] { resetDefaults(reset); });
    QPushButton *cancelButton = nullptr;
    QPushButton *okButton = nullptr;
    ZMGeotagSheetSupport::addButtonRow(layout, this, reset, &cancelButton, &okButton);
    connect(cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
    connect(okButton, &QPushButton::clicked, this, [this, okButton] { okSheet(okButton); });

    // Edits go straight into the configuration (inside the sheet's undo groups).
    connect(m_extension, &QSpinBox::valueChanged, this, [this](int v) {
        // Nothing is written while showLimits fills the fields or when the configuration already
        // has the value, so it is set for real edits alone. The four handlers below follow the
        // same rule.
        if (m_configuration && !m_showing && m_configuration->extensionLimitSecondsValue() != v)
            m_configuration->setExtensionLimitSecondsValue(v);
    });
    connect(m_merging, &QSpinBox::valueChanged, this, [this](int v) {
        if (m_configuration && !m_showing && m_configuration->mergingLimitSecondsValue() != v)
            m_configuration->setMergingLimitSecondsValue(v);
    });
    connect(m_matching, &QSpinBox::valueChanged, this, [this](int v) {
        if (m_configuration && !m_showing && m_configuration->matchingLimitSecondsValue() != v)
            m_configuration->setMatchingLimitSecondsValue(v);
    });
    connect(m_magneticSeconds, &QSpinBox::valueChanged, this, [this](int v) {
        if (m_configuration && !m_showing && m_configuration->magneticLimitSecondsValue() != v)
            m_configuration->setMagneticLimitSecondsValue(v);
    });
    connect(m_magneticRatio, &QDoubleSpinBox::valueChanged, this, [this](double v) {
        if (m_configuration && !m_showing && m_configuration->magneticLimitRatioValue() != v)
            m_configuration->setMagneticLimitRatioValue(v);
    });
}

void ZMAdvancedTrackGeocodeSheetViewController::viewDidLoad()
{
    ZMSheetViewController::viewDidLoad();
}

void ZMAdvancedTrackGeocodeSheetViewController::showLimits()
{
    if (!m_configuration || !m_extension)
        return;
    // The fields hold less than the configuration may: seconds are whole and the ratio has three
    // decimals. With m_showing set, a ratio of 0.3333 is shown as 0.333 but stays 0.3333 in the
    // configuration until the user edits it.
    m_showing = true;
    // Clamped as a 64-bit number before the cast: 3000000000 shows as 2147483647 instead of
    // overflowing the int, and -5 shows as 0.
    auto clampSeconds = [](qint64 v) { return int(std::clamp<qint64>(v, 0, kLargestSeconds)); };
    m_extension->setValue(clampSeconds(m_configuration->extensionLimitSecondsValue()));
    m_merging->setValue(clampSeconds(m_configuration->mergingLimitSecondsValue()));
    m_matching->setValue(clampSeconds(m_configuration->matchingLimitSecondsValue()));
    const double magnetic = std::round(m_configuration->magneticLimitSecondsValue());
    // Clamping a NaN leaves a NaN, and casting that to int is undefined, so values that are not
    // finite show as 0. A value of 90.6 was rounded above and shows as 91.
    m_magneticSeconds->setValue(std::isfinite(magnetic) ? int(std::clamp(magnetic, 0.0, double(kLargestSeconds))) : 0);
    m_magneticRatio->setValue(m_configuration->magneticLimitRatioValue());
    m_showing = false;
}

void ZMAdvancedTrackGeocodeSheetViewController::sheetViewWillAppear(bool animated)
{
    ZMSheetViewController::sheetViewWillAppear(animated);
    loadViewIfNeeded();
    // A page that has no configuration by now takes the one of the project's context; if there is
    // none either, showLimits leaves the fields as they are.
    if (!m_configuration)
        if (ManagedObjectContext *context = ZMGeotagSheetSupport::projectContext(this))
            m_configuration = Configuration::configurationInContext(context);
    ZMNavigationSheetController *sheet = navigationSheetController();
    UndoManager *undo = sheet ? sheet->sheetContext().undoManager.data() : nullptr;
    // The group is opened when another page follows this one: the sheet then stays open, and
    // cancelling here must take back this page's edits alone. The flag keeps the begin and end
    // calls paired if the page appears again before it is dismissed.
    if (m_queued && undo && !m_undoGroupNested) {
        undo->beginUndoGrouping();
        m_undoGroupNested = true;
    }
    showLimits();
}

void ZMAdvancedTrackGeocodeSheetViewController::cancel()
{
    dismissWithReturnCode(0);
}

void ZMAdvancedTrackGeocodeSheetViewController::dismissWithReturnCode(int code)
{
    ZMNavigationSheetController *sheet = navigationSheetController();
    if (m_undoGroupNested) {
        m_undoGroupNested = false;
        if (UndoManager *undo = sheet ? sheet->sheetContext().undoManager.data() : nullptr) {
            // The group is closed for either code; code 0 then undoes it, taking back what was
            // edited since it was opened.
            undo->endUndoGrouping();
            if (code == 0)
                undo->undoNestedGroup();
        }
    }
    // With a queued page the sheet is not dismissed: OK and cancel alike move on to that page, and
    // the code goes no further.
    if (m_queued && sheet) {
        ZMSheetViewController *queued = m_queued;
        // Cleared before the push, so that a later dismissal of this page closes the sheet and the
        // destructor leaves the pushed page alone.
        m_queued = nullptr;
        sheet->pushSheetViewController(queued);
        return;
    }
    dismissSheetWithReturnCode(code);
}

void ZMAdvancedTrackGeocodeSheetViewController::okSheet(QObject *)
{
    // If commitEditing returns false, nothing is stored and the sheet stays open.
    if (!ZMGeotagSheetSupport::commitEditing(this))
        return;
    if (m_configuration) {
        // The values are read from the configuration, which the field handlers keep up to date,
        // and not from the fields, so digits the fields cannot show are stored too.
        storeLimit(kExtension, double(m_configuration->extensionLimitSecondsValue()));
        storeLimit(kMerging, double(m_configuration->mergingLimitSecondsValue()));
        storeLimit(kMatching, double(m_configuration->matchingLimitSecondsValue()));
        // Stored as the configuration gives it, without storeLimit, whose cast to qint64 would
        // drop a fraction: 90.5 would become 90.
        UserDefaults::standard()->setValue(QLatin1String(kMagneticSeconds), m_configuration->magneticLimitSecondsValue());
        UserDefaults::standard()->setValue(QLatin1String(kMagneticRatio), m_configuration->magneticLimitRatioValue());
    }
    dismissWithReturnCode(1);
}

void ZMAdvancedTrackGeocodeSheetViewController::storeLimit(const char *key, double value)
{
    UserDefaults::standard()->setValue(QLatin1String(key), qint64(value));
}

void ZMAdvancedTrackGeocodeSheetViewController::resetDefaults(QObject *)
{
    if (!m_configuration)
        return;
    // Reads a separate UserDefaults object with the factory defaults registered in it, not
    // standard(), where okSheet stores the user's own limits. Those stay as they are until OK.
    UserDefaults factory{QString()};
    factory.registerDefaults(ZMUserDefaults::factoryDefaults());
    m_configuration->setExtensionLimitSecondsValue(factory.integerForKey(QLatin1String(kExtension)));
    m_configuration->setMatchingLimitSecondsValue(factory.integerForKey(QLatin1String(kMatching)));
    m_configuration->setMergingLimitSecondsValue(factory.integerForKey(QLatin1String(kMerging)));
    m_configuration->setMagneticLimitSecondsValue(factory.doubleForKey(QLatin1String(kMagneticSeconds)));
    m_configuration->setMagneticLimitRatioValue(factory.doubleForKey(QLatin1String(kMagneticRatio)));
    // The fields follow the configuration through showLimits alone, so the new values would not be
    // seen without this call.
    showLimits();
}

// The sender is passed on as the widget for the help; the cast gives null when there is no sender
// or it is not a widget. The three actions below work alike.
void ZMAdvancedTrackGeocodeSheetViewController::extensionLimitHelpAction(QObject *sender)
{
    showHelpText(extensionLimitHelpText(), qobject_cast<QWidget *>(sender));
}

void ZMAdvancedTrackGeocodeSheetViewController::mergingLimitHelpAction(QObject *sender)
{
    showHelpText(mergingLimitHelpText(), qobject_cast<QWidget *>(sender));
}

void ZMAdvancedTrackGeocodeSheetViewController::matchingLimitHelpAction(QObject *sender)
{
    showHelpText(matchingLimitHelpText(), qobject_cast<QWidget *>(sender));
}

// Serves the fourth row, whose field is named by kMagneticSeconds; the ratio row has no help
// button.
void ZMAdvancedTrackGeocodeSheetViewController::intervalLimitHelpAction(QObject *sender)
{
    showHelpText(intervalLimitHelpText(), qobject_cast<QWidget *>(sender));
}
