/*
 * Lets the user pick the values, the reference photo and the longest gap for filling in photos
 * from their neighbours in time, then starts the run. Choices come from the user defaults first,
 * and the project's own set of enabled values, when there is one, replaces the enabled flags just
 * before the sheet appears. The members hold the current choices and may be set before the widgets
 * exist; showValues copies them into the view once it is loaded. On OK the choices are written
 * back to both stores, and a progress sheet is pushed if there are photos to work on.
 */
#include "geotag/ZMGapFillGeocodeSheetViewController.h"
#include "util/Formatter.h"

#include "geotag/ZMGeotagSheetSupport.h"
#include "geotag/ZMImageGapFillGeocodingSheetViewController.h"
#include "model/MetaAttribute.h"
#include "platform/KeyedArchive.h"
#include "platform/UserDefaults.h"
#include "ui/ZMDurationValidator.h"
#include "ui/ZMNavigationSheetController.h"
#include "ui/ZMUserDefaults.h"

#include <QFormLayout>
#include <QLoggingCategory>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcGapFill, "zemlograf.geotag.gapfill")

namespace {

const QString kCoordinates = QStringLiteral("coordinates");
const QString kProperties = QStringLiteral("gfProperties7");
// Names an attribute of the project, not a user default; the other "gf" keys here are read from or
// written to the user defaults.
const QString kEnabledProperties = QStringLiteral("gfEnabledProperties");
const QString kMatchReference = QStringLiteral("gfMatchReference");
const QString kMaximumGap = QStringLiteral("gfMaximumGap");
const QString kSelectedOnly = QStringLiteral("gfSelectedImagesOnly");

// The rows of "gfProperties7" with their display names; the coordinates row is locked and on.
QVariantList rowsFromDefaults(const QVariantList &stored)
{
    static const QVariantMap names = ZMPropertyTable::displayNames(QStringLiteral("GapFillProperties"));
    QVariantList rows;
    for (const QVariant &row : stored) {
        QVariantMap values = row.toMap();
        const QString key = values.value(QStringLiteral("key")).toString();
        // A row without a key could be neither matched nor stored, so it is dropped.
        if (key.isEmpty())
            continue;
        const QVariant name = names.value(key);
        // A key with no display name is shown as the key itself.
        values.insert(QStringLiteral("name"), name.typeId() == QMetaType::QString ? name.toString() : key);
        // Overrides whatever was stored: a coordinates row saved with enabled = false still comes
        // back on and locked.
        if (key == kCoordinates) {
            values.insert(QStringLiteral("locked"), true);
            values.insert(QStringLiteral("enabled"), true);
        }
        rows.append(values);
    }
    return rows;
}

} // namespace

ZMGapFillGeocodeSheetViewController::ZMGapFillGeocodeSheetViewController(QWidget *parent)
    : ZMGeotagSettingsSheetViewController(kSelectedOnly, WithoutCoordinates, parent)
{
    setObjectName(QStringLiteral("ZMGapFillGeocodeSheetViewController"));
}

QStringList ZMGapFillGeocodeSheetViewController::valueKeysForPropertyKey(const QString &key)
{
    if (key == kCoordinates)
        return {QStringLiteral("latitude"), QStringLiteral("longitude")};
    return {key};
}

void ZMGapFillGeocodeSheetViewController::setAlgorithm(unsigned algorithm)
{
    m_algorithm = algorithm;
    if (m_algorithmPopUp) {
        // An algorithm that is not in the list gives index -1, which leaves the pop-up without a
        // selection while m_algorithm keeps the number.
        const int index = m_algorithmPopUp->findData(algorithm);
        m_algorithmPopUp->setCurrentIndex(index);
    }
}

void ZMGapFillGeocodeSheetViewController::setMaximumGap(double minutes)
{
    m_maximumGap = minutes;
    if (!m_maximumGapField)
        return;
    // Written as the field reads it: in the locale's numbers ("2,5" in German, which read "2.5" as
    // 25 before).
    const QString text = m_maximumGapReader->text(minutes);
    // Setting the same text again would needlessly move the cursor. A real change emits
    // textChanged, which reads the value back from the field unless it has the focus.
    if (m_maximumGapField->text() != text)
        m_maximumGapField->setText(text);
}

void ZMGapFillGeocodeSheetViewController::loadView()
{
    QVBoxLayout *layout = createLayoutWithHeader();
    layout->addWidget(new QLabel(tr("Values to take from the reference photo:"), this));
    m_tableView = new ZMPropertyTable(this);
    m_tableView->setObjectName(QStringLiteral("tableView"));
    m_tableView->setMinimumHeight(110);
    layout->addWidget(m_tableView);

    auto *form = new QFormLayout;
    m_algorithmPopUp = new QComboBox(this);
    m_algorithmPopUp->addItem(tr("The photo taken before"), 0u);
    m_algorithmPopUp->addItem(tr("The photo taken after"), 1u);
    m_algorithmPopUp->addItem(tr("The photo nearer in time"), 2u);
    // activated fires only when the user chooses an entry, so setCurrentIndex in setAlgorithm does
    // not write back into m_algorithm.
    connect(m_algorithmPopUp, &QComboBox::activated, this,
            [this](int index) { m_algorithm = m_algorithmPopUp->itemData(index).toUInt(); });
    form->addRow(tr("Reference photo:"), m_algorithmPopUp);
    m_maximumGapField = new QLineEdit(this);
    m_maximumGapField->setObjectName(QStringLiteral("maximumGapField"));
    // Minutes, read as a duration: "2,5" (German) or "2.5" (English), "90 s", "1:30:00", "1 h";
    // "1:30" is refused as in every field of minutes (it reads as 90 minutes or 1.5).
    m_maximumGapReader = new ZMDurationValidator(60, m_maximumGapField);
    m_maximumGapReader->setRange(0, 1e7);
    m_maximumGapReader->setAllowsFraction(true);
    m_maximumGapReader->attach(m_maximumGapField);
    // Typed text is read as the field is left, never a part typed so far ("12" of "12a"); text
    // set from outside is read at once.
    connect(m_maximumGapField, &QLineEdit::editingFinished, this, [this] { maximumGapFieldChanged(); });
    connect(m_maximumGapField, &QLineEdit::textChanged, this, [this] {
        if (!m_maximumGapField->hasFocus())
            maximumGapFieldChanged();
    });
    form->addRow(tr("Maximum gap (minutes):"), m_maximumGapField);
    layout->addLayout(form);
    addButtonRow(layout, 460);
}

void ZMGapFillGeocodeSheetViewController::maximumGapFieldChanged()
{
    if (!m_maximumGapField)
        return;
    // Text that can't be read leaves the last good value in place: after 5, an unreadable entry
    // still means 5.
    if (const std::optional<double> minutes = m_maximumGapReader->read(m_maximumGapField->text()))
        m_maximumGap = *minutes;
}

void ZMGapFillGeocodeSheetViewController::showValues()
{
    // Defaults may be loaded before the view is; the members then wait until sheetViewWillAppear
    // has created the widgets.
    if (!m_tableView)
        return;
    m_tableView->setRows(m_properties);
    setAlgorithm(m_algorithm);
    setMaximumGap(m_maximumGap);
}

void ZMGapFillGeocodeSheetViewController::loadDefaults(UserDefaults *defaults)
{
    ZMGeotagSettingsSheetViewController::loadDefaults(defaults);
    m_properties = rowsFromDefaults(defaults->arrayForKey(kProperties));
    // The number is cut to a whole one and kept from going below zero before the unsigned
    // conversion: 2.0 gives 2, 1.9 gives 1 and -1 gives 0.
    m_algorithm = unsigned(std::max<qint64>(0, qint64(defaults->doubleForKey(kMatchReference))));
    m_maximumGap = defaults->doubleForKey(kMaximumGap);
    showValues();
}

void ZMGapFillGeocodeSheetViewController::sheetViewWillAppear(bool animated)
{
    loadViewIfNeeded();
    ManagedObjectContext *context = ZMGeotagSheetSupport::projectContext(this);
    MetaAttribute *setting = context ? MetaAttribute::metaAttributeWithKey(kEnabledProperties, context, false) : nullptr;
    // The project's set decides over the flags from the defaults. With rows coordinates, a and b
    // and a set holding only b, a goes off, b goes on and coordinates stays on.
    if (setting) {
        Error error;
        const QVariant set = KeyedArchive::unarchive(setting->attributeValue(), &error);
        if (!error && set.canConvert<KeyedArchiveSet>()) {
            QSet<QString> enabled;
            for (const QVariant &key : set.value<KeyedArchiveSet>().values)
                enabled.insert(key.toString());
            for (QVariant &row : m_properties) {
                QVariantMap values = row.toMap();
                const QString key = values.value(QStringLiteral("key")).toString();
                // Coordinates keeps its flag even if the set lacks it, since that row is locked
                // on.
                if (key != kCoordinates)
                    values.insert(QStringLiteral("enabled"), enabled.contains(key));
                row = values;
            }
            showValues();
        } else {
            // An unreadable set is only logged; the rows keep the flags they had from the
            // defaults.
            qCWarning(lcGapFill).noquote() << QStringLiteral("Gap fill unarchiver error: %1")
                                                  .arg(error ? error.description() : QStringLiteral("not a set"));
        }
    }
    ZMGeotagSettingsSheetViewController::sheetViewWillAppear(animated);
    // The bound at 0 matters for a very narrow table: a viewport of 300 gives 288, one of 10 gives
    // 0 instead of -2.
    if (m_tableView)
        m_tableView->setColumnWidth(0, std::max(0, m_tableView->viewport()->width() - 12));
}

QString ZMGapFillGeocodeSheetViewController::headerMessageForCount(qsizetype count) const
{
    return zm_localizedCountString(count, "Geocode %1 photo using nearby photos", "Geocode %1 photos using nearby photos");
}

void ZMGapFillGeocodeSheetViewController::okSheet(QObject *)
{
    ZMNavigationSheetController *sheet = sheetAfterCommittingEdits();
    if (!sheet)
        return;
    // Reads the field once more, because text typed while it has the focus is otherwise taken only
    // when editing finishes.
    maximumGapFieldChanged();
    UserDefaults *defaults = UserDefaults::standard();
    storeSelectedOnly(defaults);
    defaults->setValue(kMatchReference, double(m_algorithm));
    defaults->setValue(kMaximumGap, m_maximumGap);
    const QSet<QString> enabled = m_tableView->enabledKeys();
    // Starts from the factory rows rather than m_properties, whose rows also carry the display
    // names and lock flags added for the table.
    const QVariantList factoryRows = ZMUserDefaults::factoryDefaults().value(kProperties).toList();
    defaults->setValue(kProperties, ZMPropertyTable::rowsWithEnabledFlags(factoryRows, m_tableView->enabledByKey()));
    if (ManagedObjectContext *context = ZMGeotagSheetSupport::projectContext(this)) {
        KeyedArchiveSet set;
        // A QSet has no fixed order; sorting makes the same choice produce the same sequence in
        // the archive.
        QStringList sorted(enabled.cbegin(), enabled.cend());
        sorted.sort();
        for (const QString &key : sorted)
            set.values.append(key);
        MetaAttribute::setAttributeData(KeyedArchive::archive(QVariant::fromValue(set)), kEnabledProperties, context);
    }
    // Tested after the choices are stored, so OK keeps them even when there is no photo to
    // process.
    if (images().isEmpty()) {
        dismissSheetWithReturnCode(1);
        return;
    }
    // One enabled row can stand for several values: coordinates becomes latitude and longitude. A
    // value reached twice is listed once.
    QStringList valueKeys;
    for (const QString &key : enabled)
        for (const QString &valueKey : valueKeysForPropertyKey(key))
            if (!valueKeys.contains(valueKey))
                valueKeys.append(valueKey);
    auto *progress = new ZMImageGapFillGeocodingSheetViewController;
    progress->setImages(images());
    progress->setAlgorithm(m_algorithm);
    progress->setMaximumGap(m_maximumGap);
    progress->setValueKeys(valueKeys);
    sheet->pushSheetViewController(progress);
}
