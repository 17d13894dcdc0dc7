/*
 * Holds the photo properties a user can switch on or off for an export, shows them as a table of
 * check boxes, and manages the time zone that goes with the capture time. The rows in m_properties
 * are the state: loadPropertyRows fills them, applyEnabledProperties lays a stored set over them,
 * and reloadTable draws them. User changes travel the other way, from the controls to the hooks
 * setPropertyEnabled and timeZonePicked, and it is up to the subclass to update the state there.
 * The offered zones and the chosen one are kept apart from the table, so they survive its
 * rebuilding.
 */
#include "export/ZMPropertiesExportSheetViewController.h"

#include "model/Camera.h"
#include "model/Image.h"
#include "model/MetaAttribute.h"
#include "model/ZMCameraClock.h"
#include "model/ZMDocument.h"
#include "platform/KeyedArchive.h"
#include "platform/UserDefaults.h"
#include "platform/store/ManagedObjectContext.h"
#include "ui/ZMNavigationSheetController.h"
#include "ui/ZMProjectWindow.h"
#include "util/Formatter.h"
#include "util/VKManagedObjectAdditions.h"
#include "ui/ZMTimeZoneMenus.h"

#include <QAction>
#include <QComboBox>
#include <QDebug>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QTableWidget>
#include <QToolButton>

namespace {

// propertyRows inserts a row under this key and reloadTable recognises it to build a pop-up
// instead of a check box, so both must use this constant.
const QString TimeZoneRowKey = QStringLiteral("timeZone");

} // namespace

// ---- Rows --------------------------------------------------------------------------------------

QList<ZMPropertiesExportSheetViewController::PropertyRow> ZMPropertiesExportSheetViewController::propertyRows() const
{
    // Works on a copy, so the inserted row does not get into m_properties. Stored rows "title",
    // "timestamp", "city" come out as "title", "timestamp", "timeZone", "city"; without a
    // "timestamp" row there is no zone row and hence no pop-up.
    QList<PropertyRow> rows;
    for (const PropertyRow &row : m_properties) {
        rows.append(row);
        if (row.key == QLatin1String("timestamp"))
            rows.append({TimeZoneRowKey, timeZoneRowEnabled(row), zm_localizedString("Time Zone")});
    }
    return rows;
}

// Without a "timestamp" row the answer is false. reloadTable asks this method, not the zone row's
// own enabled flag, when it enables the zone controls, so an override changes the controls but not
// what propertyRows reports.
bool ZMPropertiesExportSheetViewController::enableTimeZoneMenu() const
{
    for (const PropertyRow &row : m_properties)
        if (row.key == QLatin1String("timestamp"))
            return row.enabled;
    return false;
}

// Built from m_properties and not from propertyRows, so the inserted zone row does not end up
// among the exported or stored keys.
QSet<QString> ZMPropertiesExportSheetViewController::enabledPropertyKeys() const
{
    QSet<QString> keys;
    for (const PropertyRow &row : m_properties)
        if (row.enabled)
            keys.insert(row.key);
    return keys;
}

// Replaces the rows as a whole and keeps the order of the stored array, which is also the order in
// the table. `defaults` must not be null. An entry without a key is dropped, a missing "enabled"
// counts as off, and a key that `names` does not know is shown as the key itself. The table is not
// redrawn here; call reloadTable afterwards.
void ZMPropertiesExportSheetViewController::loadPropertyRows(UserDefaults *defaults, const QString &defaultsKey,
                                                            const QVariantMap &names)
{
    QList<PropertyRow> rows;
    for (const QVariant &item : defaults->arrayForKey(defaultsKey)) {
        const QVariantMap dictionary = item.toMap();
        const QString key = dictionary.value(QStringLiteral("key")).toString();
        if (key.isEmpty())
            continue;
        const QString name = names.value(key).toString();
        rows.append({key, dictionary.value(QStringLiteral("enabled")).toBool(),
                     name.isEmpty() ? key : zm_localizedString(name.toUtf8().constData())});
    }
    m_properties = rows;
}

// Rows missing from `keys` are switched off, not left alone: with "title" and "city" on and `keys`
// holding only "city", "title" goes off. The "coordinates" row keeps whatever state it had, even
// when `keys` names it.
void ZMPropertiesExportSheetViewController::applyEnabledProperties(const QSet<QString> &keys)
{
    for (PropertyRow &row : m_properties)
        if (row.key != QLatin1String("coordinates"))
            row.enabled = keys.contains(row.key);
}

std::optional<QSet<QString>> ZMPropertiesExportSheetViewController::storedEnabledProperties(const QString &attributeKey,
                                                                                           const QString &exportName) const
{
    ManagedObjectContext *moc = context();
    const QByteArray data = moc ? MetaAttribute::attributeDataForKey(attributeKey, moc) : QByteArray();
    // No stored data gives nullopt, while a readable archive of an empty set gives an empty set.
    // Callers can thus tell "nothing saved yet" from "the user switched everything off", and
    // should keep the defaults only in the first case.
    if (data.isEmpty())
        return std::nullopt;
    Error error;
    const QVariant value = KeyedArchive::unarchive(data, &error);
    // The type of the result is the real test: a failed read and a readable archive of some other
    // type both end here, and the second carries no error text, hence the "not a set" fallback.
    if (value.typeId() != qMetaTypeId<KeyedArchiveSet>()) {
        qWarning().noquote() << QStringLiteral("%1 export unarchiver error: %2")
                                    .arg(exportName, error ? error.description() : QStringLiteral("not a set"));
        return std::nullopt;
    }
    QSet<QString> keys;
    for (const QVariant &key : value.value<KeyedArchiveSet>().values)
        keys.insert(key.toString());
    return keys;
}

void ZMPropertiesExportSheetViewController::storeEnabledProperties(const QSet<QString> &keys, const QString &attributeKey) const
{
    ManagedObjectContext *moc = context();
    if (!moc)
        return;
    // The set type must match the one storedEnabledProperties checks for, otherwise the saved
    // choice would be refused when read back. The order of the values follows the hash set and
    // carries no meaning.
    KeyedArchiveSet set;
    for (const QString &key : keys)
        set.values.append(key);
    const QByteArray data = KeyedArchive::archive(QVariant::fromValue(set));
    // An empty archive means that archiving failed; skipping the write keeps the choice stored
    // earlier.
    if (!data.isEmpty())
        MetaAttribute::setAttributeData(data, attributeKey, moc);
}

// ---- The project -------------------------------------------------------------------------------

ManagedObjectContext *ZMPropertiesExportSheetViewController::context() const
{
    ZMNavigationSheetController *sheet = navigationSheetController();
    return sheet ? sheet->sheetContext().managedObjectContext.data() : nullptr;
}

Camera *ZMPropertiesExportSheetViewController::camera() const
{
    ManagedObjectContext *moc = context();
    return moc ? Camera::cameraInContext(moc) : nullptr;
}

// Every link of the chain from sheet to document to window may be missing, so callers must expect
// an invalid zone; defaultTimeZone and registerTimeZone both check for it.
VKTimeZone ZMPropertiesExportSheetViewController::displayTimeZone() const
{
    ZMNavigationSheetController *sheet = navigationSheetController();
    auto *document = sheet ? qobject_cast<ZMDocument *>(sheet->masterDocument()) : nullptr;
    ZMProjectWindow *window = ZMProjectWindow::of(document);
    return window ? window->displayTimeZone() : VKTimeZone();
}

// ---- Time zones --------------------------------------------------------------------------------

void ZMPropertiesExportSheetViewController::registerTimeZone(const VKTimeZone &zone)
{
    if (!zone.isValid())
        return;
    // Equality alone is not enough to count as a duplicate: two equal zones with different
    // preferred names are both offered, since the user knows them under different names.
    for (const VKTimeZone &known : std::as_const(m_timeZones))
        if (known == zone && known.zemlografPreferredName() == zone.zemlografPreferredName())
            return;
    m_timeZones.append(zone);
    reloadTimeZonePopUp();
}

// The order of the calls is the order in the pop-up, after zones registered earlier. Duplicates
// and invalid zones are dropped by registerTimeZone, so a system zone that is also the display
// zone appears once. The first three are registered even when `cam` is null.
void ZMPropertiesExportSheetViewController::registerStandardTimeZones(Camera *cam)
{
    registerTimeZone(VKTimeZone::systemTimeZone());
    registerTimeZone(vk_timeZoneWithNameOrAbbreviation(QStringLiteral("GMT")));
    registerTimeZone(displayTimeZone());
    if (cam) {
        if (!cam->photoTimeZoneName().isEmpty())
            registerTimeZone(vk_timeZoneWithNameOrAbbreviation(cam->photoTimeZoneName()));
        registerTimeZone(cam->cameraTimeZone());
    }
}

// Tries the candidates in order and returns the first valid one, so a name that cannot be resolved
// falls through to the next. For a camera that is set up, the photo zone goes before the clock
// zone. For one that is not, `useCameraZone` has no effect and only `preferPhoto` leads to a look
// at the photos. Nothing is registered or chosen here; pass the result to setChosenTimeZone for
// that.
VKTimeZone ZMPropertiesExportSheetViewController::defaultTimeZone(bool preferPhoto, bool useCameraZone) const
{
    Camera *cam = camera();
    if (cam && cam->isSetUpValue()) {
        if (preferPhoto && !cam->photoTimeZoneName().isEmpty()) {
            const VKTimeZone zone = vk_timeZoneWithNameOrAbbreviation(cam->photoTimeZoneName());
            if (zone.isValid())
                return zone;
        }
        if (useCameraZone) {
            const VKTimeZone zone = cam->cameraTimeZone();
            if (zone.isValid())
                return zone;
        }
    } else if (cam && preferPhoto) {
        // The zone the earliest photo's own recorded time implies.
        Image *first = nullptr;
        // Only photos with both a valid time and its recorded text qualify, because the zone is
        // worked out from the two together. The comparison is strict, so of several photos with
        // the same earliest timestamp the first one fetched is used.
        for (Image *image : vk_fetchAllInManagedObjectContext<Image>(context())) {
            if (!image->dateTime().isValid() || image->dateTimeString().isEmpty())
                continue;
            if (!first || image->timestamp() < first->timestamp())
                first = image;
        }
        if (first) {
            const VKTimeZone zone = ZMCameraClock::cameraTimeZoneFromDateTimeString(first->dateTimeString(), first->dateTime());
            if (zone.isValid())
                return zone;
        }
    }
    const VKTimeZone display = displayTimeZone();
    return display.isValid() ? display : VKTimeZone::systemTimeZone();
}

QString ZMPropertiesExportSheetViewController::storedTimeZoneName(const VKTimeZone &zone)
{
    if (!zone.isValid())
        return {};
    const QString name = zone.name();
    return name.isEmpty() ? zone.abbreviation() : name;
}

void ZMPropertiesExportSheetViewController::setChosenTimeZone(const VKTimeZone &zone)
{
    // Registering comes first so that the zone has an entry to select. The reload there still runs
    // with the old choice, and does not run at all for a known zone, so the pop-up is reloaded
    // again once the new choice is set.
    registerTimeZone(zone);
    m_chosenTimeZone = zone;
    reloadTimeZonePopUp();
}

void ZMPropertiesExportSheetViewController::switchTimeZoneAction(QObject *menuItem)
{
    auto *action = qobject_cast<QAction *>(menuItem);
    if (!action)
        return;
    // Both kinds of menu data are turned into a zone here, and from then on the choice takes the
    // same way as one from the pop-up. A name that yields no valid zone is ignored.
    const QVariant data = action->data();
    const VKTimeZone zone = data.typeId() == qMetaTypeId<VKTimeZone>() ? data.value<VKTimeZone>()
                                                                      : vk_timeZoneWithNameOrAbbreviation(data.toString());
    if (zone.isValid())
        timeZonePicked(zone);
}

// ---- The table ---------------------------------------------------------------------------------

void ZMPropertiesExportSheetViewController::addPropertiesTable(QBoxLayout *layout, int minimumHeight)
{
    m_table = new QTableWidget(0, 1, this);
    m_table->setObjectName(QStringLiteral("propertiesTable"));
    m_table->horizontalHeader()->hide();
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setMinimumHeight(minimumHeight);
    // Fires for changes made by code as well as by the user; m_syncing tells them apart. Without
    // that test, filling the table would report each row back to setPropertyEnabled as if the user
    // had clicked it.
    connect(m_table, &QTableWidget::itemChanged, this, [this](QTableWidgetItem *item) {
        if (!m_syncing)
            setPropertyEnabled(item->data(Qt::UserRole).toString(), item->checkState() == Qt::Checked);
    });
    layout->addWidget(m_table, 1);
}

QTableWidget *ZMPropertiesExportSheetViewController::propertiesTable() const
{
    return m_table;
}

QComboBox *ZMPropertiesExportSheetViewController::timeZonePopUpButton() const
{
    return m_timeZonePopUp;
}

// Rebuilds the whole table from the current state and does nothing before addPropertiesTable has
// run. m_syncing is cleared at the end whatever it was before, so a caller that needs it set for
// longer must set it again after this call.
void ZMPropertiesExportSheetViewController::reloadTable()
{
    if (!m_table)
        return;
    m_syncing = true;
    const QList<PropertyRow> rows = propertyRows();
    for (int i = 0; i < m_table->rowCount(); ++i) {
        if (QWidget *old = m_table->cellWidget(i, 0))
            old->hide(); // it goes later; it must not show meanwhile
        m_table->removeCellWidget(i, 0);
    }
    // The old pop-up may still exist until its deferred deletion, so the pointer is cleared by
    // hand; if the new rows have no zone row, it stays null.
    m_timeZonePopUp = nullptr;
    m_table->clearContents();
    m_table->setRowCount(int(rows.size()));
    const bool zoneEnabled = enableTimeZoneMenu();
    for (int i = 0; i < rows.size(); ++i) {
        const PropertyRow &row = rows[i];
        if (row.key != TimeZoneRowKey) {
            auto *item = new QTableWidgetItem(row.name);
            // The key travels with the item because the visible text is localized; the itemChanged
            // handler reads it back to name the property.
            item->setData(Qt::UserRole, row.key);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
            item->setCheckState(row.enabled ? Qt::Checked : Qt::Unchecked);
            m_table->setItem(i, 0, item);
            continue;
        }
        auto *cell = new QWidget(m_table);
        auto *cellLayout = new QHBoxLayout(cell);
        cellLayout->setContentsMargins(24, 0, 4, 0);
        auto *label = new QLabel(row.name, cell);
        label->setEnabled(zoneEnabled);
        cellLayout->addWidget(label);
        m_timeZonePopUp = new QComboBox(cell);
        m_timeZonePopUp->setObjectName(QStringLiteral("timeZonePopUpButton"));
        m_timeZonePopUp->setEnabled(zoneEnabled);
        connect(m_timeZonePopUp, &QComboBox::activated, this, [this](int index) {
            const VKTimeZone zone = m_timeZonePopUp->itemData(index).value<VKTimeZone>();
            if (zone.isValid())
                timeZonePicked(zone);
        });
        cellLayout->addWidget(m_timeZonePopUp, 1);
        // A combo box holds no submenus: the time-zone submenus open from a button beside it.
        auto *other = new QToolButton(cell);
        other->setText(zm_localizedString("Other"));
        other->setPopupMode(QToolButton::InstantPopup);
        other->setEnabled(zoneEnabled);
        auto *menu = new QMenu(other);
        // The submenus are built when the menu is first opened, and the empty test keeps a second
        // opening from adding them twice. The menu belongs to the cell, so each rebuilt table
        // starts with an unfilled one.
        connect(menu, &QMenu::aboutToShow, this, [this, menu] {
            if (menu->isEmpty())
                zm_addTimeZoneSubMenus(menu, this, [this](QAction *item) { switchTimeZoneAction(item); });
        });
        other->setMenu(menu);
        cellLayout->addWidget(other);
        m_table->setCellWidget(i, 0, cell);
        // Needs m_timeZonePopUp to point at the new combo box already; it fills in the zones and
        // selects the chosen one.
        reloadTimeZonePopUp();
    }
    m_syncing = false;
}

void ZMPropertiesExportSheetViewController::reloadTimeZonePopUp()
{
    if (!m_timeZonePopUp)
        return;
    const QSignalBlocker blocker(m_timeZonePopUp);
    m_timeZonePopUp->clear();
    for (const VKTimeZone &zone : std::as_const(m_timeZones))
        m_timeZonePopUp->addItem(zone.zemlografDisplayName(), QVariant::fromValue(zone));
    // Entries have the same order as m_timeZones, so the list index is also the pop-up index. If
    // the chosen zone is not in the list, the box stays on its first entry.
    for (int i = 0; i < m_timeZones.size(); ++i)
        if (m_timeZones[i] == m_chosenTimeZone)
            m_timeZonePopUp->setCurrentIndex(i);
}
