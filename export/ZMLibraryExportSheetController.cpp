#include "export/ZMLibraryExportSheetController.h"

#include "export/ZMImageLibraryExportSheetViewController.h"
#include "geotag/ZMCameraClock.h"
#include "model/Camera.h"
#include "model/Image.h"
#include "model/MetaAttribute.h"
#include "model/ZMDocument.h"
#include "platform/KeyedArchive.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "platform/store/ManagedObjectContext.h"
#include "shell/ZMMainWindowController.h"
#include "shell/ZMNavigationSheetController.h"
#include "util/Formatter.h"
#include "util/VKManagedObjectAdditions.h"

#include <QAction>
#include <QComboBox>
#include <QDebug>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString TimeZoneRowKey = QStringLiteral("timeZone");

} // namespace

ZMLibraryExportSheetController::ZMLibraryExportSheetController(std::optional<QList<Image *>> presetImages,
                                                               std::optional<QSet<QString>> presetEnabledProperties,
                                                               const VKTimeZone &presetTimeZone, QWidget *parent)
    : ZMExportSettingsSheetViewController(QStringLiteral("lbe"), parent), m_presetImages(std::move(presetImages)),
      m_presetEnabledProperties(std::move(presetEnabledProperties)), m_presetTimeZone(presetTimeZone)
{
}

QVariantMap ZMLibraryExportSheetController::libraryPropertyNames()
{
    static const QVariantMap names = [] {
        QFile file(QStringLiteral(":/LibraryProperties.plist"));
        return file.open(QIODevice::ReadOnly) ? PropertyList::read(file.readAll()).toMap() : QVariantMap();
    }();
    return names;
}

// ---- Rows --------------------------------------------------------------------------------------

QList<ZMLibraryExportSheetController::PropertyRow> ZMLibraryExportSheetController::propertyRows() const
{
    QList<PropertyRow> rows;
    for (const PropertyRow &row : m_properties) {
        rows.append(row);
        if (row.key == QLatin1String("timestamp"))
            rows.append({TimeZoneRowKey, false, zm_localizedString("Time Zone")});
    }
    return rows;
}

void ZMLibraryExportSheetController::setPropertyEnabled(const QString &key, bool enabled)
{
    for (PropertyRow &row : m_properties)
        if (row.key == key)
            row.enabled = enabled;
    if (key == QLatin1String("timestamp"))
        reloadTable(); // the time-zone row follows
}

bool ZMLibraryExportSheetController::enableTimeZoneMenu() const
{
    if (!ZMImageLibraryExportSheetViewController::canUsePrivateAPI() || !ZMImageLibraryExportSheetViewController::canUsePrivateTimeZoneAPI())
        return false;
    for (const PropertyRow &row : m_properties)
        if (row.key == QLatin1String("timestamp"))
            return row.enabled;
    return false;
}

void ZMLibraryExportSheetController::applyEnabledProperties(const QSet<QString> &keys)
{
    for (PropertyRow &row : m_properties)
        if (row.key != QLatin1String("coordinates"))
            row.enabled = keys.contains(row.key);
}

// ---- Loading -----------------------------------------------------------------------------------

void ZMLibraryExportSheetController::loadDefaults(UserDefaults *defaults)
{
    ZMExportSettingsSheetViewController::loadDefaults(defaults);
    const QVariantMap names = libraryPropertyNames();
    QList<PropertyRow> rows;
    for (const QVariant &item : defaults->arrayForKey(QStringLiteral("lbeProperties7"))) {
        const QVariantMap dictionary = item.toMap();
        const QString key = dictionary.value(QStringLiteral("key")).toString();
        if (key.isEmpty())
            continue;
        const QString name = names.value(key).toString();
        rows.append({key, dictionary.value(QStringLiteral("enabled")).toBool(),
                     name.isEmpty() ? key : zm_localizedString(name.toUtf8().constData())});
    }
    m_properties = rows;
    loadLibraryTimeZone();
    reloadTable();
}

void ZMLibraryExportSheetController::sheetViewWillAppear(bool animated)
{
    if (m_presetEnabledProperties) {
        applyEnabledProperties(*m_presetEnabledProperties);
    } else if (ManagedObjectContext *moc = context()) {
        const QByteArray data = MetaAttribute::attributeDataForKey(QStringLiteral("lbeEnabledProperties"), moc);
        if (!data.isEmpty()) {
            Error error;
            const QVariant value = KeyedArchive::unarchive(data, &error);
            if (value.typeId() != qMetaTypeId<KeyedArchiveSet>()) {
                qWarning().noquote() << QStringLiteral("Library export unarchiver error: %1")
                                            .arg(error ? error.description() : QStringLiteral("not a set"));
            } else {
                QSet<QString> keys;
                for (const QVariant &key : value.value<KeyedArchiveSet>().values)
                    keys.insert(key.toString());
                applyEnabledProperties(keys);
            }
        }
    }
    registerTimeZones();
    if (m_presetTimeZone.isValid())
        setLibraryTimeZone(m_presetTimeZone);
    else
        loadLibraryTimeZone();
    ZMExportSettingsSheetViewController::sheetViewWillAppear(animated);
    if (itemFilterPopUpButton())
        itemFilterPopUpButton()->setEnabled(!m_presetImages);
    reloadTable();
}

ManagedObjectContext *ZMLibraryExportSheetController::context() const
{
    ZMNavigationSheetController *sheet = navigationSheetController();
    return sheet ? sheet->sheetContext().managedObjectContext.data() : nullptr;
}

Camera *ZMLibraryExportSheetController::camera() const
{
    ManagedObjectContext *moc = context();
    return moc ? Camera::cameraInContext(moc) : nullptr;
}

VKTimeZone ZMLibraryExportSheetController::displayTimeZone() const
{
    ZMNavigationSheetController *sheet = navigationSheetController();
    auto *document = sheet ? qobject_cast<ZMDocument *>(sheet->masterDocument()) : nullptr;
    auto *window = document ? dynamic_cast<ZMMainWindowController *>(document->mainWindowController()) : nullptr;
    return window ? window->displayTimeZone() : VKTimeZone();
}

// ---- Photos ------------------------------------------------------------------------------------

QList<Image *> ZMLibraryExportSheetController::filterImages(const QList<Image *> &images)
{
    QList<Image *> kept;
    for (Image *image : m_presetImages && !m_presetImages->isEmpty() ? *m_presetImages : images)
        if (ZMImageLibraryExportSheetViewController::isPhotosImage(image))
            kept.append(image);
    return kept;
}

QString ZMLibraryExportSheetController::itemFilterPopUpButtonTitle() const
{
    if (m_presetImages && !m_presetImages->isEmpty())
        return zm_localizedString("Previously Selected Photos");
    return ZMExportSettingsSheetViewController::itemFilterPopUpButtonTitle();
}

void ZMLibraryExportSheetController::updateImagesCountDisplay()
{
    ZMExportSettingsSheetViewController::updateImagesCountDisplay();
    setHeaderMessage(zm_localizedString("Notify Photos library for %lu photos").replace(QLatin1String("%lu"), QString::number(images().size())));
}

// ---- Time zones --------------------------------------------------------------------------------

void ZMLibraryExportSheetController::registerTimeZone(const VKTimeZone &zone)
{
    if (!zone.isValid())
        return;
    for (const VKTimeZone &known : std::as_const(m_timeZones))
        if (known == zone && known.zemlografPreferredName() == zone.zemlografPreferredName())
            return;
    m_timeZones.append(zone);
    reloadTimeZonePopUp();
}

void ZMLibraryExportSheetController::registerTimeZones()
{
    registerTimeZone(VKTimeZone::systemTimeZone());
    registerTimeZone(vk_timeZoneWithNameOrAbbreviation(QStringLiteral("GMT")));
    registerTimeZone(displayTimeZone());
    if (Camera *cam = camera(); cam && cam->isSetUpValue()) {
        if (!cam->photoTimeZoneName().isEmpty())
            registerTimeZone(vk_timeZoneWithNameOrAbbreviation(cam->photoTimeZoneName()));
        registerTimeZone(cam->cameraTimeZone());
    }
}

void ZMLibraryExportSheetController::setLibraryTimeZone(const VKTimeZone &zone)
{
    registerTimeZone(zone);
    m_libraryTimeZone = zone;
    reloadTimeZonePopUp();
    emit libraryTimeZoneChanged();
}

VKTimeZone ZMLibraryExportSheetController::storedLibraryTimeZone()
{
    Camera *cam = camera();
    if (!cam || cam->libraryTimeZoneName().isEmpty())
        return {};
    return vk_timeZoneWithNameOrAbbreviation(cam->libraryTimeZoneName());
}

VKTimeZone ZMLibraryExportSheetController::defaultLibraryTimeZone()
{
    const bool preferPhoto = UserDefaults::standard()->integerForKey(QStringLiteral("lbePreferPhotoTimeZone")) != 0;
    Camera *cam = camera();
    if (cam && cam->isSetUpValue()) {
        if (preferPhoto && !cam->photoTimeZoneName().isEmpty()) {
            const VKTimeZone zone = vk_timeZoneWithNameOrAbbreviation(cam->photoTimeZoneName());
            if (zone.isValid())
                return zone;
        }
    } else if (cam && preferPhoto) {
        // The zone the earliest photo's own recorded time implies.
        Image *first = nullptr;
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

void ZMLibraryExportSheetController::loadLibraryTimeZone()
{
    VKTimeZone zone = storedLibraryTimeZone();
    if (!zone.isValid())
        zone = defaultLibraryTimeZone();
    setLibraryTimeZone(zone);
}

void ZMLibraryExportSheetController::storeLibraryTimeZone(const VKTimeZone &zone)
{
    Camera *cam = camera();
    if (!cam || !zone.isValid())
        return;
    QString name = zone.name();
    if (name.isEmpty())
        name = zone.abbreviation();
    if (name.isEmpty())
        return;
    cam->setLibraryTimeZoneName(name == cam->photoTimeZoneName() ? QString() : name);
}

void ZMLibraryExportSheetController::switchTimeZoneAction(QObject *menuItem)
{
    auto *action = qobject_cast<QAction *>(menuItem);
    if (!action)
        return;
    const QVariant data = action->data();
    const VKTimeZone zone = data.typeId() == qMetaTypeId<VKTimeZone>() ? data.value<VKTimeZone>()
                                                                      : vk_timeZoneWithNameOrAbbreviation(data.toString());
    if (zone.isValid())
        setLibraryTimeZone(zone);
}

// ---- OK ----------------------------------------------------------------------------------------

void ZMLibraryExportSheetController::okSheet(QObject *)
{
    ZMNavigationSheetController *sheet = navigationSheetController();
    if (!sheet)
        return;
    QSet<QString> keys;
    QHash<QString, bool> flags;
    for (const PropertyRow &row : std::as_const(m_properties)) {
        flags.insert(row.key, row.enabled);
        if (row.enabled)
            keys.insert(row.key);
    }
    UserDefaults *defaults = UserDefaults::standard();
    storeImagesChoice(defaults);
    // The stored rows follow the factory rows and their order.
    QVariantList rows;
    for (const QVariant &item : defaults->registeredDefaults().value(QStringLiteral("lbeProperties7")).toList()) {
        QVariantMap row = item.toMap();
        const QString key = row.value(QStringLiteral("key")).toString();
        if (flags.contains(key))
            row.insert(QStringLiteral("enabled"), flags.value(key));
        rows.append(row);
    }
    defaults->setValue(QStringLiteral("lbeProperties7"), rows);
    if (ManagedObjectContext *moc = context()) {
        KeyedArchiveSet set;
        for (const QString &key : std::as_const(keys))
            set.values.append(key);
        const QByteArray data = KeyedArchive::archive(QVariant::fromValue(set));
        if (!data.isEmpty())
            MetaAttribute::setAttributeData(data, QStringLiteral("lbeEnabledProperties"), moc);
    }
    storeLibraryTimeZone(m_libraryTimeZone);
    const QList<Image *> photos = images();
    if (photos.isEmpty()) {
        dismissSheetWithReturnCode(1);
        return;
    }
    auto *worker = new ZMImageLibraryExportSheetViewController;
    worker->setImages(photos);
    worker->setLibraryTimeZone(m_libraryTimeZone);
    worker->setPropertyKeys(keys);
    sheet->pushSheetViewController(worker);
}

// ---- View --------------------------------------------------------------------------------------

void ZMLibraryExportSheetController::loadView()
{
    QVBoxLayout *layout = createPageLayout();
    m_table = new QTableWidget(0, 1, this);
    m_table->setObjectName(QStringLiteral("propertiesTable"));
    m_table->horizontalHeader()->hide();
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setMinimumHeight(200);
    connect(m_table, &QTableWidget::itemChanged, this, [this](QTableWidgetItem *item) {
        if (!m_syncing)
            setPropertyEnabled(item->data(Qt::UserRole).toString(), item->checkState() == Qt::Checked);
    });
    layout->addWidget(m_table, 1);

    addButtonRow(layout, [this](QObject *sender) { okSheet(sender); });
    setMinimumWidth(460);
}

void ZMLibraryExportSheetController::viewDidLoad()
{
    ZMExportSettingsSheetViewController::viewDidLoad();
    reloadTable();
    updateImagesCountDisplay();
}

void ZMLibraryExportSheetController::reloadTable()
{
    if (!m_table)
        return;
    m_syncing = true;
    const QList<PropertyRow> rows = propertyRows();
    for (int i = 0; i < m_table->rowCount(); ++i) {
        if (QWidget *old = m_table->cellWidget(i, 0))
            old->hide();
        m_table->removeCellWidget(i, 0);
    }
    m_timeZonePopUp = nullptr;
    m_table->clearContents();
    m_table->setRowCount(int(rows.size()));
    const bool zoneEnabled = enableTimeZoneMenu();
    for (int i = 0; i < rows.size(); ++i) {
        const PropertyRow &row = rows[i];
        if (row.key != TimeZoneRowKey) {
            auto *item = new QTableWidgetItem(row.name);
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
                setLibraryTimeZone(zone);
        });
        cellLayout->addWidget(m_timeZonePopUp, 1);
        auto *other = new QToolButton(cell);
        other->setText(zm_localizedString("Other"));
        other->setPopupMode(QToolButton::InstantPopup);
        other->setEnabled(zoneEnabled);
        auto *menu = new QMenu(other);
        connect(menu, &QMenu::aboutToShow, this, [this, menu] {
            if (!menu->isEmpty())
                return;
            for (const VKTimeZoneSubMenu &content : vk_timeZoneSubMenus()) {
                QMenu *sub = menu->addMenu(content.title);
                for (const VKTimeZoneMenuItem &entry : content.items) {
                    QAction *item = sub->addAction(entry.title);
                    item->setData(entry.lookupText);
                    connect(item, &QAction::triggered, this, [this, item] { switchTimeZoneAction(item); });
                }
            }
        });
        other->setMenu(menu);
        cellLayout->addWidget(other);
        m_table->setCellWidget(i, 0, cell);
        reloadTimeZonePopUp();
    }
    m_syncing = false;
}

QComboBox *ZMLibraryExportSheetController::timeZonePopUpButton() const { return m_timeZonePopUp; }

void ZMLibraryExportSheetController::reloadTimeZonePopUp()
{
    if (!m_timeZonePopUp)
        return;
    const QSignalBlocker blocker(m_timeZonePopUp);
    m_timeZonePopUp->clear();
    for (const VKTimeZone &zone : std::as_const(m_timeZones))
        m_timeZonePopUp->addItem(zone.zemlografDisplayName(), QVariant::fromValue(zone));
    for (int i = 0; i < m_timeZones.size(); ++i)
        if (m_timeZones[i] == m_libraryTimeZone)
            m_timeZonePopUp->setCurrentIndex(i);
}
