#include "export/ZMMetadataExportSheetViewController.h"

#include "export/ZMImageMetadataExportSheetViewController.h"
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

#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

const QString TimeZoneRowKey = QStringLiteral("timeZone");

ZMMetadataExportSheetViewController::PreviewQuestion &previewQuestion()
{
    static ZMMetadataExportSheetViewController::PreviewQuestion question;
    return question;
}

ZMMetadataExportSheetViewController::FolderChooser &folderChooser()
{
    static ZMMetadataExportSheetViewController::FolderChooser chooser;
    return chooser;
}

int askPreviewQuestion(QWidget *parent, bool *suppress)
{
    if (previewQuestion())
        return previewQuestion()(parent, suppress);
    QMessageBox box(QMessageBox::Warning, zm_localizedString("Are you sure you want to tag preview image files?"),
                    zm_localizedString("Are you sure you want to tag preview image files?"), QMessageBox::NoButton, parent);
    box.setInformativeText(zm_localizedString("Preview image files are often short-lived files. Media libraries like "
                                              "Apple Photos create new previews when you edit images."));
    QPushButton *previews = box.addButton(zm_localizedString("Tag Previews"), QMessageBox::AcceptRole);
    QPushButton *originals = box.addButton(zm_localizedString("Tag Both Originals"), QMessageBox::AcceptRole);
    QPushButton *cancel = box.addButton(zm_localizedString("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(previews);
    box.setCheckBox(new QCheckBox(zm_localizedString("Do not show this message again"), &box));
    box.setWindowModality(Qt::WindowModal);
    box.exec();
    *suppress = box.checkBox()->isChecked();
    if (box.clickedButton() == originals)
        return 1;
    if (box.clickedButton() == cancel || !box.clickedButton())
        return 2;
    return 0;
}

void askForFolder(QWidget *parent, const QString &start, std::function<void(QString)> done)
{
    if (folderChooser()) {
        folderChooser()(parent, start, std::move(done));
        return;
    }
    auto *dialog = new QFileDialog(parent, zm_localizedString("Select destination folder for copies"), start);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setLabelText(QFileDialog::Accept, zm_localizedString("Choose"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done](int result) {
        const QStringList files = dialog->selectedFiles();
        done(result == QDialog::Accepted && !files.isEmpty() ? files.first() : QString());
    });
    dialog->open();
}

QComboBox *popUp(QWidget *parent, const QStringList &titles)
{
    auto *box = new QComboBox(parent);
    box->addItems(titles);
    return box;
}

} // namespace

ZMMetadataExportSheetViewController::ZMMetadataExportSheetViewController(QWidget *parent)
    : ZMExportSettingsSheetViewController(QStringLiteral("ee"), parent)
{
}

void ZMMetadataExportSheetViewController::setPreviewQuestion(PreviewQuestion question)
{
    previewQuestion() = std::move(question);
}

void ZMMetadataExportSheetViewController::setFolderChooser(FolderChooser chooser)
{
    folderChooser() = std::move(chooser);
}

QVariantMap ZMMetadataExportSheetViewController::propertyDisplayNames()
{
    static const QVariantMap names = [] {
        QFile file(QStringLiteral(":/Properties.plist"));
        if (!file.open(QIODevice::ReadOnly))
            return QVariantMap();
        return PropertyList::read(file.readAll()).toMap();
    }();
    return names;
}

// ---- Rows ----------------------------------------------------------------------------------

QList<ZMMetadataExportSheetViewController::PropertyRow> ZMMetadataExportSheetViewController::propertyRows() const
{
    QList<PropertyRow> rows;
    for (const PropertyRow &row : m_properties) {
        rows.append(row);
        if (row.key == QLatin1String("timestamp"))
            rows.append({TimeZoneRowKey, row.enabled, zm_localizedString("Time Zone")});
    }
    return rows;
}

void ZMMetadataExportSheetViewController::setPropertyEnabled(const QString &key, bool enabled)
{
    bool changed = false;
    for (PropertyRow &row : m_properties) {
        if (row.key == key && row.enabled != enabled) {
            row.enabled = enabled;
            changed = true;
        }
    }
    if (!changed)
        return;
    // Check boxes follow the rows; the time-zone row follows the timestamp row.
    if (m_table) {
        m_syncing = true;
        for (int i = 0; i < m_table->rowCount(); ++i) {
            if (QTableWidgetItem *item = m_table->item(i, 0); item && item->data(Qt::UserRole).toString() == key)
                item->setCheckState(enabled ? Qt::Checked : Qt::Unchecked);
            if (QWidget *cell = m_table->cellWidget(i, 0))
                for (QWidget *child : cell->findChildren<QWidget *>())
                    child->setEnabled(enableTimeZoneMenu());
        }
        m_syncing = false;
    }
    emit rowsChanged();
}

bool ZMMetadataExportSheetViewController::enableTimeZoneMenu() const
{
    for (const PropertyRow &row : m_properties)
        if (row.key == QLatin1String("timestamp"))
            return row.enabled;
    return false;
}

QSet<QString> ZMMetadataExportSheetViewController::enabledPropertyKeys() const
{
    QSet<QString> keys;
    for (const PropertyRow &row : m_properties)
        if (row.enabled)
            keys.insert(row.key);
    return keys;
}

// ---- Loading -------------------------------------------------------------------------------

void ZMMetadataExportSheetViewController::loadDefaults(UserDefaults *defaults)
{
    ZMExportSettingsSheetViewController::loadDefaults(defaults);
    const QVariantMap names = propertyDisplayNames();
    QList<PropertyRow> rows;
    for (const QVariant &item : defaults->arrayForKey(QStringLiteral("eeProperties7"))) {
        const QVariantMap dictionary = item.toMap();
        const QString key = dictionary.value(QStringLiteral("key")).toString();
        if (key.isEmpty())
            continue;
        const QString name = names.value(key).toString();
        rows.append({key, dictionary.value(QStringLiteral("enabled")).toBool(),
                     name.isEmpty() ? key : zm_localizedString(name.toUtf8().constData())});
    }
    m_properties = rows;

    auto clamp = [defaults](const char *key, int maximum, int fallback) {
        const qint64 value = defaults->integerForKey(QLatin1String(key));
        return value < 0 || value > maximum ? fallback : int(value);
    };
    m_imageHandling = clamp("eeImageFileHandling", 4, 0);
    m_createCopies = defaults->boolForKey(QStringLiteral("eeCreateCopies"));
    m_rawSidecarHandling = clamp("eeRAWSidecarHandling", 2, 0);
    m_jpegSidecarHandling = clamp("eeJPEGSidecarHandling", 2, 2);
    m_videoSidecarHandling = clamp("eeVideoSidecarHandling", 2, 1);
    m_notifyMediaLibrariesDefault = defaults->boolForKey(QStringLiteral("eeNotifyMediaLibraries"));
    setupImages();
    loadExportTimeZone();
    reloadTable();
    syncControls();
    emit rowsChanged();
}

void ZMMetadataExportSheetViewController::sheetViewWillAppear(bool animated)
{
    if (!m_migrationApplied) {
        m_migrationApplied = true;
        applyMigrationLimits();
    }
    applyProjectProperties();
    registerTimeZones();
    loadExportTimeZone();
    ZMExportSettingsSheetViewController::sheetViewWillAppear(animated);
    reloadTable();
    syncControls();
}

ManagedObjectContext *ZMMetadataExportSheetViewController::context() const
{
    ZMNavigationSheetController *sheet = navigationSheetController();
    return sheet ? sheet->sheetContext().managedObjectContext.data() : nullptr;
}

Camera *ZMMetadataExportSheetViewController::camera() const
{
    ManagedObjectContext *moc = context();
    return moc ? Camera::cameraInContext(moc) : nullptr;
}

void ZMMetadataExportSheetViewController::applyMigrationLimits()
{
    ManagedObjectContext *moc = context();
    if (!moc)
        return;
    auto isYes = [moc](const char *key) {
        return QString::fromUtf8(MetaAttribute::attributeDataForKey(QLatin1String(key), moc)) == QLatin1String("YES");
    };
    QStringList disabled;
    if (isYes("isVersion5Migrated"))
        disabled = {"waterDepth"};
    else if (isYes("isVersion2Migrated"))
        disabled = {"keywords", "waterDepth", "weather", "ambientTemperature", "ambientHumidity", "ambientPressure"};
    for (PropertyRow &row : m_properties)
        if (disabled.contains(row.key))
            row.enabled = false;
}

void ZMMetadataExportSheetViewController::applyProjectProperties()
{
    ManagedObjectContext *moc = context();
    if (!moc)
        return;
    const QByteArray data = MetaAttribute::attributeDataForKey(QStringLiteral("eeEnabledProperties"), moc);
    if (data.isEmpty())
        return;
    Error error;
    const QVariant value = KeyedArchive::unarchive(data, &error);
    if (!value.canConvert<KeyedArchiveSet>() || value.typeId() != qMetaTypeId<KeyedArchiveSet>()) {
        qWarning().noquote() << QStringLiteral("Metadata export unarchiver error: %1")
                                    .arg(error ? error.description() : QStringLiteral("not a set"));
        return;
    }
    QSet<QString> keys;
    for (const QVariant &key : value.value<KeyedArchiveSet>().values)
        keys.insert(key.toString());
    for (PropertyRow &row : m_properties)
        if (row.key != QLatin1String("coordinates"))
            row.enabled = keys.contains(row.key);
    emit rowsChanged();
}

// ---- Photos --------------------------------------------------------------------------------

void ZMMetadataExportSheetViewController::setImageHandling(int handling)
{
    if (handling == m_imageHandling)
        return;
    m_imageHandling = handling;
    setupImages();
    syncControls();
}

QList<Image *> ZMMetadataExportSheetViewController::filterImages(const QList<Image *> &images)
{
    QList<Image *> kept;
    for (Image *image : images) {
        const bool master = !image->masterPath().isEmpty();
        const bool alternate = !image->alternateMasterPath().isEmpty();
        const bool preview = !image->previewPath().isEmpty();
        bool keep = false;
        switch (m_imageHandling) {
        case 0: keep = master || alternate; break;
        case 1: keep = master; break;
        case 2: keep = alternate; break;
        case 3: keep = preview; break;
        case 4: keep = master || alternate || preview; break;
        default: break;
        }
        if (keep)
            kept.append(image);
    }
    return kept;
}

void ZMMetadataExportSheetViewController::updateImagesCountDisplay()
{
    ZMExportSettingsSheetViewController::updateImagesCountDisplay();
    setHeaderMessage(zm_localizedString("Export metadata for %lu photos").replace(QLatin1String("%lu"), QString::number(images().size())));
    updateMediaLibraryPhotos();
    emit headerMessageChanged();
}

void ZMMetadataExportSheetViewController::updateMediaLibraryPhotos()
{
    bool has = false;
    for (Image *image : images()) {
        const QString source = image->sourceIdentifier();
        if (source.startsWith(QLatin1String("com.apple.Photos.image:")) || source.startsWith(QLatin1String("com.apple.Photos.movie:"))) {
            has = true;
            break;
        }
    }
    m_hasMediaLibraryPhotos = has;
    syncControls();
}

void ZMMetadataExportSheetViewController::setCreateCopies(bool create)
{
    m_createCopies = create;
    updateMediaLibraryPhotos();
}

bool ZMMetadataExportSheetViewController::notifyMediaLibraries() const
{
    return m_notifyMediaLibrariesDefault && m_hasMediaLibraryPhotos && !m_createCopies;
}

void ZMMetadataExportSheetViewController::setNotifyMediaLibraries(bool notify)
{
    m_notifyMediaLibrariesDefault = notify;
    syncControls();
}

// ---- Time zones ----------------------------------------------------------------------------

void ZMMetadataExportSheetViewController::registerTimeZone(const VKTimeZone &zone)
{
    if (!zone.isValid())
        return;
    for (const VKTimeZone &known : std::as_const(m_timeZones))
        if (known == zone && known.zemlografPreferredName() == zone.zemlografPreferredName())
            return;
    m_timeZones.append(zone);
    reloadTimeZonePopUp();
}

void ZMMetadataExportSheetViewController::registerTimeZones()
{
    registerTimeZone(VKTimeZone::systemTimeZone());
    registerTimeZone(vk_timeZoneWithNameOrAbbreviation(QStringLiteral("GMT")));
    ZMNavigationSheetController *sheet = navigationSheetController();
    auto *document = sheet ? qobject_cast<ZMDocument *>(sheet->masterDocument()) : nullptr;
    if (auto *window = document ? dynamic_cast<ZMMainWindowController *>(document->mainWindowController()) : nullptr)
        registerTimeZone(window->displayTimeZone());
    if (Camera *cam = camera()) {
        if (!cam->photoTimeZoneName().isEmpty())
            registerTimeZone(vk_timeZoneWithNameOrAbbreviation(cam->photoTimeZoneName()));
        registerTimeZone(cam->cameraTimeZone());
    }
}

VKTimeZone ZMMetadataExportSheetViewController::storedExportTimeZone()
{
    Camera *cam = camera();
    if (!cam || cam->exportTimeZoneName().isEmpty())
        return {};
    return vk_timeZoneWithNameOrAbbreviation(cam->exportTimeZoneName());
}

VKTimeZone ZMMetadataExportSheetViewController::defaultExportTimeZone()
{
    const bool preferPhoto = UserDefaults::standard()->boolForKey(QStringLiteral("eePreferPhotoTimeZone"));
    Camera *cam = camera();
    if (cam && cam->isSetUpValue()) {
        if (preferPhoto && !cam->photoTimeZoneName().isEmpty()) {
            const VKTimeZone zone = vk_timeZoneWithNameOrAbbreviation(cam->photoTimeZoneName());
            if (zone.isValid())
                return zone;
        }
        const VKTimeZone zone = cam->cameraTimeZone();
        if (zone.isValid())
            return zone;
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
    ZMNavigationSheetController *sheet = navigationSheetController();
    auto *document = sheet ? qobject_cast<ZMDocument *>(sheet->masterDocument()) : nullptr;
    if (auto *window = document ? dynamic_cast<ZMMainWindowController *>(document->mainWindowController()) : nullptr)
        if (window->displayTimeZone().isValid())
            return window->displayTimeZone();
    return VKTimeZone::systemTimeZone();
}

void ZMMetadataExportSheetViewController::loadExportTimeZone()
{
    VKTimeZone zone = storedExportTimeZone();
    if (!zone.isValid())
        zone = defaultExportTimeZone();
    setExportTimeZone(zone);
}

void ZMMetadataExportSheetViewController::setExportTimeZone(const VKTimeZone &zone)
{
    registerTimeZone(zone);
    m_exportTimeZone = zone;
    reloadTimeZonePopUp();
}

void ZMMetadataExportSheetViewController::storeExportTimeZone(const VKTimeZone &zone)
{
    Camera *cam = camera();
    if (!cam || !zone.isValid())
        return;
    QString name = zone.name();
    if (name.isEmpty())
        name = zone.abbreviation();
    if (name.isEmpty())
        return;
    const QString own = cam->timeZoneName();
    const VKTimeZone ownZone = own.isEmpty() ? VKTimeZone() : vk_timeZoneWithNameOrAbbreviation(own);
    cam->setExportTimeZoneName(name == own || (ownZone.isValid() && ownZone.name() == name) ? QString() : name);
}

void ZMMetadataExportSheetViewController::switchTimeZoneAction(QObject *menuItem)
{
    auto *action = qobject_cast<QAction *>(menuItem);
    if (!action)
        return;
    const QVariant data = action->data();
    VKTimeZone zone = data.canConvert<VKTimeZone>() && data.typeId() == qMetaTypeId<VKTimeZone>()
                          ? data.value<VKTimeZone>()
                          : vk_timeZoneWithNameOrAbbreviation(data.toString());
    if (zone.isValid())
        setExportTimeZone(zone);
}

// ---- OK ------------------------------------------------------------------------------------

void ZMMetadataExportSheetViewController::okSheet(QObject *)
{
    ZMNavigationSheetController *sheet = navigationSheetController();
    if (!sheet)
        return;
    UserDefaults *defaults = UserDefaults::standard();
    storeImagesChoice(defaults);
    defaults->setValue(QStringLiteral("eeImageFileHandling"), m_imageHandling);
    defaults->setValue(QStringLiteral("eeCreateCopies"), m_createCopies);
    defaults->setValue(QStringLiteral("eeRAWSidecarHandling"), m_rawSidecarHandling);
    defaults->setValue(QStringLiteral("eeJPEGSidecarHandling"), m_jpegSidecarHandling);
    defaults->setValue(QStringLiteral("eeVideoSidecarHandling"), m_videoSidecarHandling);
    QVariantList rows;
    for (const PropertyRow &row : std::as_const(m_properties))
        rows.append(QVariantMap{{QStringLiteral("key"), row.key}, {QStringLiteral("enabled"), row.enabled},
                                {QStringLiteral("name"), row.name}});
    defaults->setValue(QStringLiteral("eeProperties7"), rows);
    defaults->setValue(QStringLiteral("eeNotifyMediaLibraries"), m_notifyMediaLibrariesDefault);

    const QSet<QString> keys = enabledPropertyKeys();
    if (ManagedObjectContext *moc = context()) {
        KeyedArchiveSet set;
        for (const QString &key : keys)
            set.values.append(key);
        const QByteArray data = KeyedArchive::archive(QVariant::fromValue(set));
        if (!data.isEmpty())
            MetaAttribute::setAttributeData(data, QStringLiteral("eeEnabledProperties"), moc);
    }

    ZMMetadataExportSettings settings;
    settings.writeToPreferredGroup = defaults->boolForKey(QStringLiteral("eeWriteToPreferredGroup"));
    settings.writeLocationCreated = defaults->boolForKey(QStringLiteral("eeWriteLocationCreated"));
    settings.writeDigitalCreationDate = defaults->boolForKey(QStringLiteral("eeWriteDigitalCreationDate"));
    settings.writeDatesToIPTC = defaults->boolForKey(QStringLiteral("eeWriteDatesToIPTC"));

    int handling = m_imageHandling;
    if (handling == 3 && !defaults->boolForKey(QStringLiteral("eeSuppressPreviewImagesPrompt"))) {
        bool suppress = false;
        const int answer = askPreviewQuestion(window(), &suppress);
        if (answer == 2)
            return;
        if (suppress)
            defaults->setValue(QStringLiteral("eeSuppressPreviewImagesPrompt"), true);
        if (answer == 1)
            handling = 0;
    }
    const qint64 dateHandling = defaults->integerForKey(QStringLiteral("eeDateHandling"));
    settings.dateHandling = dateHandling < 0 || dateHandling > 3 ? 1 : int(dateHandling);
    storeExportTimeZone(m_exportTimeZone);

    const QList<Image *> photos = images();
    if (photos.isEmpty()) {
        dismissSheetWithReturnCode(1);
        return;
    }
    settings.imageHandling = handling;
    settings.rawSidecarHandling = m_rawSidecarHandling;
    settings.jpegSidecarHandling = m_jpegSidecarHandling;
    settings.videoSidecarHandling = m_videoSidecarHandling;
    settings.timeZone = m_exportTimeZone;
    settings.propertyKeys = keys;
    auto *worker = new ZMImageMetadataExportSheetViewController;
    worker->setImages(photos);
    worker->setSettings(settings);
    worker->setNotifyMediaLibraries(notifyMediaLibraries());
    pushWorker(worker, m_createCopies);
}

void ZMMetadataExportSheetViewController::pushWorker(ZMImageMetadataExportSheetViewController *worker, bool chooseFolder)
{
    if (!chooseFolder) {
        navigationSheetController()->pushSheetViewController(worker);
        return;
    }
    const QString start = QUrl(UserDefaults::standard()->stringForKey(QStringLiteral("eeDestination"))).toLocalFile();
    QPointer<ZMMetadataExportSheetViewController> self(this);
    QPointer<ZMImageMetadataExportSheetViewController> page(worker);
    askForFolder(window(), start, [self, page](const QString &folder) {
        if (!page)
            return;
        if (!self || folder.isEmpty() || !self->navigationSheetController()) {
            delete page.data(); // cancelled: the settings stay on screen
            return;
        }
        UserDefaults::standard()->setValue(QStringLiteral("eeDestination"), QUrl::fromLocalFile(folder).toString());
        ZMMetadataExportSettings settings = page->settings();
        settings.destination = folder;
        page->setSettings(settings);
        self->navigationSheetController()->pushSheetViewController(page);
    });
}

// ---- View ----------------------------------------------------------------------------------

void ZMMetadataExportSheetViewController::loadView()
{
    QVBoxLayout *layout = createPageLayout();

    m_table = new QTableWidget(0, 1, this);
    m_table->setObjectName(QStringLiteral("propertiesTable"));
    m_table->horizontalHeader()->hide();
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setMinimumHeight(260);
    connect(m_table, &QTableWidget::itemChanged, this, [this](QTableWidgetItem *item) {
        if (m_syncing)
            return;
        setPropertyEnabled(item->data(Qt::UserRole).toString(), item->checkState() == Qt::Checked);
    });
    layout->addWidget(m_table, 1);

    auto *form = new QFormLayout;
    m_imageHandlingPopUp = popUp(this, {zm_localizedString("Master and alternate files"), zm_localizedString("Master files"),
                                        zm_localizedString("Alternate files"), zm_localizedString("Preview files"),
                                        zm_localizedString("All files")});
    connect(m_imageHandlingPopUp, &QComboBox::activated, this, [this](int index) { setImageHandling(index); });
    form->addRow(zm_localizedString("Write to:"), m_imageHandlingPopUp);
    const QStringList policies = {zm_localizedString("Sidecar file when one exists"), zm_localizedString("Always a sidecar file"),
                                  zm_localizedString("Never a sidecar file")};
    m_rawPopUp = popUp(this, policies);
    m_jpegPopUp = popUp(this, policies);
    m_videoPopUp = popUp(this, policies);
    connect(m_rawPopUp, &QComboBox::activated, this, [this](int index) { m_rawSidecarHandling = index; });
    connect(m_jpegPopUp, &QComboBox::activated, this, [this](int index) { m_jpegSidecarHandling = index; });
    connect(m_videoPopUp, &QComboBox::activated, this, [this](int index) { m_videoSidecarHandling = index; });
    form->addRow(zm_localizedString("RAW and other files:"), m_rawPopUp);
    form->addRow(zm_localizedString("JPEG files:"), m_jpegPopUp);
    form->addRow(zm_localizedString("Video files:"), m_videoPopUp);
    m_dateHandlingPopUp = popUp(this, {zm_localizedString("Set the file date to now"), zm_localizedString("Update the file date"),
                                       zm_localizedString("Keep the file date"), zm_localizedString("Keep all file dates")});
    connect(m_dateHandlingPopUp, &QComboBox::activated, this,
            [](int index) { UserDefaults::standard()->setValue(QStringLiteral("eeDateHandling"), index); });
    form->addRow(zm_localizedString("File dates:"), m_dateHandlingPopUp);
    layout->addLayout(form);

    auto defaultBox = [this, layout](const char *title, const char *key) {
        auto *box = new QCheckBox(zm_localizedString(title), this);
        box->setObjectName(QLatin1String(key));
        box->setChecked(UserDefaults::standard()->boolForKey(QLatin1String(key)));
        connect(box, &QCheckBox::toggled, this,
                [key](bool on) { UserDefaults::standard()->setValue(QLatin1String(key), on); });
        layout->addWidget(box);
    };
    defaultBox("Write tags without a group (ExifTool's preferred groups)", "eeWriteToPreferredGroup");
    defaultBox("Write the place as location created", "eeWriteLocationCreated");
    defaultBox("Write the digital creation date", "eeWriteDigitalCreationDate");
    defaultBox("Write dates to IPTC", "eeWriteDatesToIPTC");
    defaultBox("Prefer the time zone in which the photos were taken", "eePreferPhotoTimeZone");

    m_createCopiesBox = new QCheckBox(zm_localizedString("Write into copies in a folder"), this);
    connect(m_createCopiesBox, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_syncing)
            setCreateCopies(on);
    });
    layout->addWidget(m_createCopiesBox);
    m_notifyBox = new QCheckBox(zm_localizedString("Update the photo library afterwards"), this);
    connect(m_notifyBox, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_syncing)
            setNotifyMediaLibraries(on);
    });
    layout->addWidget(m_notifyBox);

    addButtonRow(layout, [this](QObject *sender) { okSheet(sender); });
    setMinimumWidth(520);
}

void ZMMetadataExportSheetViewController::viewDidLoad()
{
    ZMExportSettingsSheetViewController::viewDidLoad();
    reloadTable();
    syncControls();
    updateImagesCountDisplay();
}

void ZMMetadataExportSheetViewController::reloadTable()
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
    m_timeZonePopUp = nullptr;
    m_table->clearContents();
    m_table->setRowCount(int(rows.size()));
    for (int i = 0; i < rows.size(); ++i) {
        const PropertyRow &row = rows[i];
        if (row.key == TimeZoneRowKey) {
            auto *cell = new QWidget(m_table);
            auto *cellLayout = new QHBoxLayout(cell);
            cellLayout->setContentsMargins(24, 0, 4, 0);
            auto *label = new QLabel(row.name, cell);
            label->setEnabled(enableTimeZoneMenu());
            cellLayout->addWidget(label);
            m_timeZonePopUp = new QComboBox(cell);
            m_timeZonePopUp->setObjectName(QStringLiteral("timeZonePopUpButton"));
            m_timeZonePopUp->setEnabled(enableTimeZoneMenu());
            connect(m_timeZonePopUp, &QComboBox::activated, this, [this](int index) {
                const VKTimeZone zone = m_timeZonePopUp->itemData(index).value<VKTimeZone>();
                if (zone.isValid())
                    setExportTimeZone(zone);
            });
            cellLayout->addWidget(m_timeZonePopUp, 1);
            // A combo box holds no submenus: the time-zone submenus open from a button beside it.
            auto *other = new QToolButton(cell);
            other->setText(zm_localizedString("Other"));
            other->setPopupMode(QToolButton::InstantPopup);
            other->setEnabled(enableTimeZoneMenu());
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
            continue;
        }
        auto *item = new QTableWidgetItem(row.name);
        item->setData(Qt::UserRole, row.key);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(row.enabled ? Qt::Checked : Qt::Unchecked);
        m_table->setItem(i, 0, item);
    }
    m_syncing = false;
}

QComboBox *ZMMetadataExportSheetViewController::timeZonePopUpButton() const
{
    return m_timeZonePopUp;
}

void ZMMetadataExportSheetViewController::reloadTimeZonePopUp()
{
    if (!m_timeZonePopUp)
        return;
    const QSignalBlocker blocker(m_timeZonePopUp);
    m_timeZonePopUp->clear();
    for (const VKTimeZone &zone : std::as_const(m_timeZones))
        m_timeZonePopUp->addItem(zone.zemlografDisplayName(), QVariant::fromValue(zone));
    for (int i = 0; i < m_timeZones.size(); ++i)
        if (m_timeZones[i] == m_exportTimeZone)
            m_timeZonePopUp->setCurrentIndex(i);
}

void ZMMetadataExportSheetViewController::syncControls()
{
    if (!m_imageHandlingPopUp)
        return;
    m_syncing = true;
    m_imageHandlingPopUp->setCurrentIndex(m_imageHandling);
    m_rawPopUp->setCurrentIndex(m_rawSidecarHandling);
    m_jpegPopUp->setCurrentIndex(m_jpegSidecarHandling);
    m_videoPopUp->setCurrentIndex(m_videoSidecarHandling);
    const qint64 dateHandling = UserDefaults::standard()->integerForKey(QStringLiteral("eeDateHandling"));
    m_dateHandlingPopUp->setCurrentIndex(dateHandling < 0 || dateHandling > 3 ? 1 : int(dateHandling));
    m_createCopiesBox->setChecked(m_createCopies);
    m_notifyBox->setChecked(notifyMediaLibraries());
    m_notifyBox->setEnabled(m_hasMediaLibraryPhotos && !m_createCopies);
    m_syncing = false;
}
