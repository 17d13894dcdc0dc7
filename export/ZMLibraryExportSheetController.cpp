/*
 * Fills the settings page from three sources and writes the result back on OK. loadDefaults builds
 * the rows from the preferences and picks a first time zone; sheetViewWillAppear then lays the
 * constructor's presets over them, or the project's stored values where a preset is absent, so it
 * relies on the rows being there. Every change of zone goes through setLibraryTimeZone, which also
 * tells listeners. okSheet saves the choices and hands photos, zone and property keys to a worker
 * page.
 */
#include "export/ZMLibraryExportSheetController.h"

#include "export/ZMImageLibraryExportSheetViewController.h"
#include "model/Camera.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "ui/ZMNavigationSheetController.h"
#include "util/Formatter.h"

#include <QFile>
#include <QVBoxLayout>

ZMLibraryExportSheetController::ZMLibraryExportSheetController(std::optional<QList<Image *>> presetImages,
                                                               std::optional<QSet<QString>> presetEnabledProperties,
                                                               const VKTimeZone &presetTimeZone, QWidget *parent)
    : ZMPropertiesExportSheetViewController(QStringLiteral("lbe"), parent), m_presetImages(std::move(presetImages)),
      m_presetEnabledProperties(std::move(presetEnabledProperties)), m_presetTimeZone(presetTimeZone)
{
}

QVariantMap ZMLibraryExportSheetController::libraryPropertyNames()
{
    // Read once, on the first call. If the resource cannot be opened, the empty map is kept for
    // the rest of the run.
    static const QVariantMap names = [] {
        QFile file(QStringLiteral(":/LibraryProperties.plist"));
        return file.open(QIODevice::ReadOnly) ? PropertyList::read(file.readAll()).toMap() : QVariantMap();
    }();
    return names;
}

// ---- Rows --------------------------------------------------------------------------------------

void ZMLibraryExportSheetController::setPropertyEnabled(const QString &key, bool enabled)
{
    // Changes the row data only; a key that matches no row leaves the rows as they are.
    for (PropertyRow &row : m_properties)
        if (row.key == key)
            row.enabled = enabled;
    if (key == QLatin1String("timestamp"))
        reloadTable(); // the time-zone row follows
}

bool ZMLibraryExportSheetController::enableTimeZoneMenu() const
{
    // Either check failing settles the answer before the base class is asked.
    if (!ZMImageLibraryExportSheetViewController::canUsePrivateAPI() || !ZMImageLibraryExportSheetViewController::canUsePrivateTimeZoneAPI())
        return false;
    return ZMPropertiesExportSheetViewController::enableTimeZoneMenu();
}

// ---- Loading -----------------------------------------------------------------------------------

void ZMLibraryExportSheetController::loadDefaults(UserDefaults *defaults)
{
    ZMPropertiesExportSheetViewController::loadDefaults(defaults);
    // The rows have to be in place before reloadTable() shows them, so the reload comes last.
    loadPropertyRows(defaults, QStringLiteral("lbeProperties7"), libraryPropertyNames());
    loadLibraryTimeZone();
    reloadTable();
}

void ZMLibraryExportSheetController::sheetViewWillAppear(bool animated)
{
    // A preset counts by being present, not by its content: an empty set still keeps the stored
    // keys from being looked up.
    if (m_presetEnabledProperties)
        applyEnabledProperties(*m_presetEnabledProperties);
    else if (const std::optional<QSet<QString>> keys = storedEnabledProperties(QStringLiteral("lbeEnabledProperties"), QStringLiteral("Library")))
        applyEnabledProperties(*keys);
    registerTimeZones();
    // A preset zone takes the place of the camera's stored one here, and okSheet later stores
    // whichever zone is then chosen.
    if (m_presetTimeZone.isValid())
        setLibraryTimeZone(m_presetTimeZone);
    else
        loadLibraryTimeZone();
    ZMPropertiesExportSheetViewController::sheetViewWillAppear(animated);
    if (itemFilterPopUpButton())
        itemFilterPopUpButton()->setEnabled(!m_presetImages);
    reloadTable();
}

// ---- Photos ------------------------------------------------------------------------------------

QList<Image *> ZMLibraryExportSheetController::filterImages(const QList<Image *> &images)
{
    QList<Image *> kept;
    // An empty preset list counts as none, and the images passed in are filtered instead. With a
    // preset of 3 photos of which 2 came from the library, those 2 are kept whatever the argument
    // holds.
    for (Image *image : m_presetImages && !m_presetImages->isEmpty() ? *m_presetImages : images)
        if (ZMImageLibraryExportSheetViewController::isPhotosImage(image))
            kept.append(image);
    return kept;
}

QString ZMLibraryExportSheetController::itemFilterPopUpButtonTitle() const
{
    if (m_presetImages && !m_presetImages->isEmpty())
        return zm_localizedString("Previously Selected Photos");
    return ZMPropertiesExportSheetViewController::itemFilterPopUpButtonTitle();
}

void ZMLibraryExportSheetController::updateImagesCountDisplay()
{
    ZMPropertiesExportSheetViewController::updateImagesCountDisplay();
    setHeaderMessage(zm_localizedCountString(images().size(), "Notify Photos library for %1 photo", "Notify Photos library for %1 photos"));
}

// ---- Time zones --------------------------------------------------------------------------------

void ZMLibraryExportSheetController::registerTimeZones()
{
    // The camera's zones only once it is set up.
    Camera *cam = camera();
    registerStandardTimeZones(cam && cam->isSetUpValue() ? cam : nullptr);
}

void ZMLibraryExportSheetController::setLibraryTimeZone(const VKTimeZone &zone)
{
    // Set before the signal, so a listener that calls libraryTimeZone() already gets the new zone.
    // The signal is sent even when the zone is the same as before.
    setChosenTimeZone(zone);
    emit libraryTimeZoneChanged();
}

VKTimeZone ZMLibraryExportSheetController::storedLibraryTimeZone()
{
    Camera *cam = camera();
    // An invalid zone is the answer for "nothing stored"; loadLibraryTimeZone tests for it and
    // takes the default.
    if (!cam || cam->libraryTimeZoneName().isEmpty())
        return {};
    return vk_timeZoneWithNameOrAbbreviation(cam->libraryTimeZoneName());
}

VKTimeZone ZMLibraryExportSheetController::defaultLibraryTimeZone()
{
    // The preference is read as a number, and any value other than 0 means yes.
    return defaultTimeZone(UserDefaults::standard()->integerForKey(QStringLiteral("lbePreferPhotoTimeZone")) != 0, false);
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
    const QString name = storedTimeZoneName(zone);
    if (!cam || name.isEmpty())
        return;
    // The photo time zone is stored as an empty name, which storedLibraryTimeZone reads as nothing
    // stored. With a photo zone of "Europe/Paris", choosing "Europe/Paris" saves "", while
    // "Asia/Tokyo" is saved by name. A zone without a storable name has already returned above and
    // leaves the earlier value alone.
    cam->setLibraryTimeZoneName(name == cam->photoTimeZoneName() ? QString() : name);
}

// ---- OK ----------------------------------------------------------------------------------------

void ZMLibraryExportSheetController::okSheet(QObject *)
{
    ZMNavigationSheetController *sheet = navigationSheetController();
    // Tested before anything is written, so a page outside a navigation sheet saves nothing.
    if (!sheet)
        return;
    const QSet<QString> keys = enabledPropertyKeys();
    QHash<QString, bool> flags;
    for (const PropertyRow &row : std::as_const(m_properties))
        flags.insert(row.key, row.enabled);
    UserDefaults *defaults = UserDefaults::standard();
    storeImagesChoice(defaults);
    // The stored rows follow the factory rows and their order.
    QVariantList rows;
    // The factory list is the template and only its "enabled" values are replaced. With factory
    // rows a, b, c and current rows a (off) and c (on), the result is a off, b with its factory
    // value, c on; a current row unknown to the factory list is not saved.
    for (const QVariant &item : defaults->registeredDefaults().value(QStringLiteral("lbeProperties7")).toList()) {
        QVariantMap row = item.toMap();
        const QString key = row.value(QStringLiteral("key")).toString();
        if (flags.contains(key))
            row.insert(QStringLiteral("enabled"), flags.value(key));
        rows.append(row);
    }
    defaults->setValue(QStringLiteral("lbeProperties7"), rows);
    // Nothing to export: the project is left as it was.
    const QList<Image *> photos = images();
    // The preferences have been written by now; only the values kept with the project are skipped.
    if (photos.isEmpty()) {
        dismissSheetWithReturnCode(1);
        return;
    }
    storeEnabledProperties(keys, QStringLiteral("lbeEnabledProperties"));
    storeLibraryTimeZone(libraryTimeZone());
    auto *worker = new ZMImageLibraryExportSheetViewController;
    worker->setImages(photos);
    worker->setLibraryTimeZone(libraryTimeZone());
    worker->setPropertyKeys(keys);
    sheet->pushSheetViewController(worker);
}

// ---- View --------------------------------------------------------------------------------------

void ZMLibraryExportSheetController::loadView()
{
    QVBoxLayout *layout = createPageLayout();
    addPropertiesTable(layout, 200);
    addButtonRow(layout, [this](QObject *sender) { okSheet(sender); });
    setMinimumWidth(460);
}

void ZMLibraryExportSheetController::viewDidLoad()
{
    ZMPropertiesExportSheetViewController::viewDidLoad();
    // loadView has just built the table, so the rows are put into it here, followed by the photo
    // count in the header.
    reloadTable();
    updateImagesCountDisplay();
}
