/*
 * Lifting turns one photo's values into a list of records and stamping writes the ticked records
 * into other photos. A lift builds the records anew, ticks them by the remembered choices and
 * refills the panel. A click in the panel and a call of setRecordActive both change the record
 * first and then go through recordsActiveChanged, which brings the two key sets in line with the
 * records. Stamping reads the records and not the panel, so it uses the values as they were at the
 * lift; before the first lift there are no records and it does nothing.
 */
#include "photos/ZMLiftAndStampWindowController.h"

#include "model/Image.h"
#include "photos/ZMImagesViewController.h"
#include "platform/UserDefaults.h"
#include "util/Formatter.h"
#include "util/ZMCoordinatesFormatter.h"
#include "util/ZMFormatterFactory.h"
#include "util/ZMMultivalueFormatter.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

#include <memory>

ZMLiftAndStampWindowController::ZMLiftAndStampWindowController() = default;

ZMLiftAndStampWindowController *ZMLiftAndStampWindowController::sharedLiftAndStampWindowController()
{
    // Made once (a function-local static is safe against concurrent first calls), kept for the run.
    static ZMLiftAndStampWindowController *shared = new ZMLiftAndStampWindowController;
    return shared;
}

const QStringList &ZMLiftAndStampWindowController::attributeKeys()
{
    // The order here is the order of the rows in the panel, since a lift walks this list. A key
    // added here also needs a title in titleForAttribute, or the raw key is shown, and it starts
    // ticked unless defaultAttributeKeys removes it.
    static const QStringList keys{
        QStringLiteral("coordinates"), QStringLiteral("altitude"), QStringLiteral("heading"), QStringLiteral("viewingDirectionOffset"),
        QStringLiteral("speed"), QStringLiteral("waterDepth"), QStringLiteral("location"), QStringLiteral("city"),
        QStringLiteral("province"), QStringLiteral("country"), QStringLiteral("countryCode"), QStringLiteral("label"),
        QStringLiteral("longLabel"), QStringLiteral("keywordStrings"), QStringLiteral("ambientTemperature"),
        QStringLiteral("ambientHumidity"), QStringLiteral("ambientPressure"), QStringLiteral("artist"), QStringLiteral("copyright")};
    return keys;
}

const QSet<QString> &ZMLiftAndStampWindowController::defaultAttributeKeys()
{
    static const QSet<QString> keys = [] {
        QSet<QString> set(attributeKeys().cbegin(), attributeKeys().cend());
        set.remove(QStringLiteral("label"));
        set.remove(QStringLiteral("longLabel"));
        set.remove(QStringLiteral("keywordStrings"));
        return set;
    }();
    return keys;
}

QString ZMLiftAndStampWindowController::titleForAttribute(const QString &attribute)
{
    static const QHash<QString, const char *> titles{
        {QStringLiteral("coordinates"), "Coordinates"}, {QStringLiteral("altitude"), "Altitude"},
        {QStringLiteral("heading"), "Direction"}, {QStringLiteral("viewingDirectionOffset"), "View Offset"},
        {QStringLiteral("speed"), "Speed"}, {QStringLiteral("waterDepth"), "Water Depth"},
        {QStringLiteral("location"), "Location"}, {QStringLiteral("city"), "City"},
        {QStringLiteral("province"), "Province/State"}, {QStringLiteral("country"), "Country"},
        {QStringLiteral("countryCode"), "Country Code"}, {QStringLiteral("label"), "Title"},
        {QStringLiteral("longLabel"), "Description"}, {QStringLiteral("keywordStrings"), "Keywords"},
        {QStringLiteral("ambientTemperature"), "Temperature"}, {QStringLiteral("ambientHumidity"), "Humidity"},
        {QStringLiteral("ambientPressure"), "Pressure"}, {QStringLiteral("artist"), "Creator"},
        {QStringLiteral("copyright"), "Copyright"}};
    // A key without an entry gives a null pointer, and the key itself then serves as the title.
    // The table holds the untranslated words, which are translated at each call.
    const char *title = titles.value(attribute);
    return title ? zm_localizedString(title) : attribute;
}

QString ZMLiftAndStampWindowController::displayValue(const QString &attribute, const QVariant &value)
{
    if (attribute == QLatin1String("coordinates")) {
        // The value is a pair, latitude first and longitude second, matched by position to the two
        // formatters below. A list of any other length shows as empty text.
        const QVariantList pair = value.toList();
        if (pair.size() != 2)
            return {};
        const qint64 unit = UserDefaults::standard()->integerForKey(QStringLiteral("coordinateUnit"));
        // The thread's cached formatters, held here without being owned.
        const auto cached = [](const Formatter *formatter) {
            return std::shared_ptr<const Formatter>(std::shared_ptr<const Formatter>(), formatter);
        };
        const ZMMultivalueFormatter formatter({cached(zm_latitudeFormatter(unit)), cached(zm_longitudeFormatter(unit))});
        return formatter.stringForObjectValue(pair);
    }
    if (attribute == QLatin1String("keywordStrings"))
        return ZMMultivalueFormatter().stringForObjectValue(value);
    if (const Formatter *formatter = zm_imagesUnitFormatter(attribute))
        return formatter->stringForObjectValue(value);
    return value.toString();
}

void ZMLiftAndStampWindowController::liftMetadataFromImage(Image *image)
{
    if (!image)
        return;
    // The defaults are taken once. The flag, not an empty set, tells whether choices exist, so a
    // user who unticks everything finds it still unticked at the next lift.
    if (!m_hasActiveAttributeKeys) {
        m_activeAttributeKeys = defaultAttributeKeys();
        m_hasActiveAttributeKeys = true;
    }
    QList<Record> records;
    for (const QString &attribute : attributeKeys()) {
        const QVariant value = image->value(attribute);
        if (!value.isValid() || value.isNull())
            continue;
        // Empty text and empty lists count as no value. They get no row, so a stamp does not blank
        // an attribute in other photos because the lifted one lacks it.
        if (value.metaType() == QMetaType::fromType<QString>() && value.toString().isEmpty())
            continue;
        if ((value.metaType() == QMetaType::fromType<QVariantList>() || value.metaType() == QMetaType::fromType<QStringList>())
            && value.toList().isEmpty())
            continue;
        Record record;
        record.attribute = attribute;
        record.active = m_activeAttributeKeys.contains(attribute);
        record.title = titleForAttribute(attribute);
        record.value = value;
        record.displayValue = displayValue(attribute, value);
        records << record;
    }
    m_records = records;
    // Holds the ticked keys for which this photo has a value, whereas m_activeAttributeKeys may
    // hold others too.
    m_availableAttributeKeys.clear();
    for (const Record &record : std::as_const(m_records))
        if (record.active)
            m_availableAttributeKeys.insert(record.attribute);
    // The panel has to exist before the list is filled, as reloadList returns at once without one.
    loadWindow();
    reloadList();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

bool ZMLiftAndStampWindowController::canStampMetadata() const
{
    return !m_records.isEmpty() && !m_availableAttributeKeys.isEmpty();
}

void ZMLiftAndStampWindowController::setRecordActive(const QString &attribute, bool active)
{
    for (Record &record : m_records)
        if (record.attribute == attribute)
            record.active = active;
    recordsActiveChanged();
    reloadList();
}

void ZMLiftAndStampWindowController::recordsActiveChanged()
{
    // Starts from the old choices rather than from an empty set, so that keys the lifted photo
    // lacks keep theirs. If speed was ticked and this photo has no speed, no record touches the
    // key, and it is still ticked at the next lift that finds one.
    QSet<QString> active = m_activeAttributeKeys;
    QSet<QString> available;
    for (const Record &record : std::as_const(m_records)) {
        if (record.active) {
            active.insert(record.attribute);
            available.insert(record.attribute);
        } else {
            active.remove(record.attribute);
        }
    }
    m_activeAttributeKeys = active;
    m_hasActiveAttributeKeys = true;
    m_availableAttributeKeys = available;
}

void ZMLiftAndStampWindowController::stampMetadataOnImages(const QList<Image *> &images)
{
    QVariantMap properties;
    for (const Record &record : std::as_const(m_records))
        if (record.active)
            properties.insert(record.attribute, record.value);
    if (properties.isEmpty())
        return;
    const bool position = properties.contains(QStringLiteral("coordinates"));
    for (Image *image : images) {
        if (!image)
            continue;
        // Read before the load, because the comparison after it needs the old position. Stamping a
        // photo with the position it already has leaves its export flag as it was.
        const QVariant latitude = image->value(QStringLiteral("latitude"));
        const QVariant longitude = image->value(QStringLiteral("longitude"));
        image->loadImageProperties(properties);
        // A new position has to be written into the photo's file like any edited one.
        if (position && (image->value(QStringLiteral("latitude")) != latitude || image->value(QStringLiteral("longitude")) != longitude))
            image->setCoordinatesNeedExportValue(true);
    }
}

void ZMLiftAndStampWindowController::loadWindow()
{
    // The panel is made once and kept; closing it only hides it, since delete-on-close is off.
    if (m_window)
        return;
    auto *panel = new QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint);
    panel->setObjectName(QStringLiteral("liftAndStampPanel"));
    panel->setWindowTitle(zm_localizedString("Lift & Stamp"));
    panel->setAttribute(Qt::WA_DeleteOnClose, false);
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(8, 8, 8, 8);
    auto *hint = new QLabel(zm_localizedString("Ticked values are stamped into the selected photos."), panel);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    m_list = new QListWidget(panel);
    m_list->setObjectName(QStringLiteral("liftAndStampList"));
    m_list->setAlternatingRowColors(true);
    layout->addWidget(m_list, 1);
    // Follows the user's clicks on the check boxes. It does not call reloadList, which would
    // delete the very item whose change is being reported.
    QObject::connect(m_list, &QListWidget::itemChanged, this, [this](QListWidgetItem *item) {
        if (m_reloading)
            return;
        const QString attribute = item->data(Qt::UserRole).toString();
        const bool active = item->checkState() == Qt::Checked;
        for (Record &record : m_records)
            if (record.attribute == attribute)
                record.active = active;
        recordsActiveChanged();
    });
    panel->resize(320, 420);
    m_window = panel;
}

void ZMLiftAndStampWindowController::reloadList()
{
    if (!m_list)
        return;
    // Filling the list emits itemChanged as well. Without the flag, setData below would report a
    // row whose check state is not set yet, which reads as unticked, and the handler would untick
    // the record before setCheckState looks at it.
    m_reloading = true;
    m_list->clear();
    for (const Record &record : std::as_const(m_records)) {
        // Both parts go in with a single arg call, so a title that itself holds "%2" is not taken
        // for a place marker. Passing m_list appends the item and gives the list its ownership.
        auto *item = new QListWidgetItem(QStringLiteral("%1: %2").arg(record.title, record.displayValue), m_list);
        item->setData(Qt::UserRole, record.attribute);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(record.active ? Qt::Checked : Qt::Unchecked);
        item->setToolTip(record.displayValue);
    }
    m_reloading = false;
}

void ZMLiftAndStampWindowController::reset()
{
    m_records.clear();
    m_activeAttributeKeys.clear();
    // Makes the next lift start from the defaults again. The panel is only emptied and hidden, not
    // destroyed.
    m_hasActiveAttributeKeys = false;
    m_availableAttributeKeys.clear();
    reloadList();
    if (m_window)
        m_window->hide();
}
