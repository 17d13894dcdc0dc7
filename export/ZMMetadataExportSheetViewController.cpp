/*
 * Collects the choices for writing metadata to image files and turns them into the settings of a
 * worker page. Most choices live in members: loadDefaults fills them from the preferences,
 * syncControls copies them to the widgets, and the widgets' handlers write them back, with
 * m_syncing marking changes made by the program. A few options have no member and go straight to
 * the preferences. On each appearance, the rows and the time zone are set again from what the
 * project has stored. okSheet saves everything, asks about previews if needed, and pushWorker
 * shows the worker at once or after a folder was chosen.
 */
#include "export/ZMMetadataExportSheetViewController.h"

#include "export/ZMImageMetadataExportSheetViewController.h"
#include "model/Camera.h"
#include "model/Image.h"
#include "model/MetaAttribute.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "ui/DialogFolders.h"
#include "ui/ZMNavigationSheetController.h"
#include "util/Formatter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// One replacement question shared by all pages for the whole run. It is empty until
// setPreviewQuestion supplies one, and empty means the built-in message box.
ZMMetadataExportSheetViewController::PreviewQuestion &previewQuestion()
{
    static ZMMetadataExportSheetViewController::PreviewQuestion question;
    return question;
}

// Works like previewQuestion, but stands in for the folder dialog.
ZMMetadataExportSheetViewController::FolderChooser &folderChooser()
{
    static ZMMetadataExportSheetViewController::FolderChooser chooser;
    return chooser;
}

// Returns 0 to go on with the previews, 1 to write to master and alternate files instead, 2 to
// cancel. *suppress is filled in for every answer of the built-in box; okSheet decides whether to
// keep it.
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
    // exec() waits for the answer, which is why the box can live on the stack and be read
    // afterwards.
    box.exec();
    *suppress = box.checkBox()->isChecked();
    if (box.clickedButton() == originals)
        return 1;
    // No clicked button means the box ended without a choice, and that counts as cancel.
    if (box.clickedButton() == cancel || !box.clickedButton())
        return 2;
    return 0;
}

// The answer arrives through done, usually after this function has returned. An empty string means
// no folder was chosen; done has to be called in that case too, because pushWorker's callback then
// frees the waiting page.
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
    // open() returns at once, so the dialog is on the heap and deletes itself when it closes.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The dialog is also the context object of the connection, so the handler, with its copy of
    // done, goes away together with it.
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
    : ZMPropertiesExportSheetViewController(QStringLiteral("ee"), parent)
{
}

// Passing an empty function brings the built-in message box back.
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
    // The display names are read on first use and then shared; a failed open leaves an empty map
    // for the rest of the run.
    static const QVariantMap names = [] {
        QFile file(QStringLiteral(":/Properties.plist"));
        if (!file.open(QIODevice::ReadOnly))
            return QVariantMap();
        return PropertyList::read(file.readAll()).toMap();
    }();
    return names;
}

// ---- Rows ----------------------------------------------------------------------------------

void ZMMetadataExportSheetViewController::setPropertyEnabled(const QString &key, bool enabled)
{
    bool changed = false;
    for (PropertyRow &row : m_properties) {
        if (row.key == key && row.enabled != enabled) {
            row.enabled = enabled;
            changed = true;
        }
    }
    // A call with the value a row already has, or with an unknown key, stops here: no table update
    // and no signal.
    if (!changed)
        return;
    // Check boxes follow the rows; the time-zone row follows the timestamp row.
    if (QTableWidget *table = propertiesTable()) {
        // setCheckState makes the table report a changed item, so the flag marks these changes as
        // the program's own and not the user's.
        m_syncing = true;
        for (int i = 0; i < table->rowCount(); ++i) {
            // Rows are found by the key kept in column 0 under Qt::UserRole, so the table need not
            // have the same order or number of rows as m_properties.
            if (QTableWidgetItem *item = table->item(i, 0); item && item->data(Qt::UserRole).toString() == key)
                item->setCheckState(enabled ? Qt::Checked : Qt::Unchecked);
            // Controls inside a cell are set again whichever key changed, since their state comes
            // from enableTimeZoneMenu() and not from the key.
            if (QWidget *cell = table->cellWidget(i, 0))
                for (QWidget *child : cell->findChildren<QWidget *>())
                    child->setEnabled(enableTimeZoneMenu());
        }
        m_syncing = false;
    }
    emit rowsChanged();
}

// ---- Loading -------------------------------------------------------------------------------

void ZMMetadataExportSheetViewController::loadDefaults(UserDefaults *defaults)
{
    ZMPropertiesExportSheetViewController::loadDefaults(defaults);
    loadPropertyRows(defaults, QStringLiteral("eeProperties7"), propertyDisplayNames());

    // A value out of range is replaced by the fallback, not moved to the nearest bound. For
    // eeImageFileHandling a stored 7 gives 0, not 4; for eeVideoSidecarHandling a stored -1 gives
    // 1.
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
    // Comes after m_imageHandling is set, because filterImages picks the photos by it.
    setupImages();
    loadExportTimeZone();
    reloadTable();
    syncControls();
    emit rowsChanged();
}

void ZMMetadataExportSheetViewController::sheetViewWillAppear(bool animated)
{
    // The limits apply on the first appearance only, so a row the user switches on later is not
    // switched off by them when the page comes back. They also run before the project's stored
    // keys, which therefore have the last word.
    if (!m_migrationApplied) {
        m_migrationApplied = true;
        applyMigrationLimits();
    }
    applyProjectProperties();
    registerTimeZones();
    loadExportTimeZone();
    ZMPropertiesExportSheetViewController::sheetViewWillAppear(animated);
    reloadTable();
    syncControls();
}

void ZMMetadataExportSheetViewController::applyMigrationLimits()
{
    ManagedObjectContext *moc = context();
    if (!moc)
        return;
    auto isYes = [moc](const char *key) {
        // Only the exact text YES counts; absent or different data means no.
        return QString::fromUtf8(MetaAttribute::attributeDataForKey(QLatin1String(key), moc)) == QLatin1String("YES");
    };
    QStringList disabled;
    // The newer migration is tested first. With both marks present, only waterDepth is switched
    // off and the longer list is not used.
    if (isYes("isVersion5Migrated"))
        disabled = {"waterDepth"};
    else if (isYes("isVersion2Migrated"))
        disabled = {"keywords", "waterDepth", "weather", "ambientTemperature", "ambientHumidity", "ambientPressure"};
    // Rows are only ever switched off here. No signal is sent and the table is not touched;
    // sheetViewWillAppear reloads it afterwards.
    for (PropertyRow &row : m_properties)
        if (disabled.contains(row.key))
            row.enabled = false;
}

void ZMMetadataExportSheetViewController::applyProjectProperties()
{
    const std::optional<QSet<QString>> keys = storedEnabledProperties(QStringLiteral("eeEnabledProperties"), QStringLiteral("Metadata"));
    // Without keys stored in the project, the rows keep the state they got from the preferences.
    if (!keys)
        return;
    applyEnabledProperties(*keys);
    emit rowsChanged();
}

// ---- Photos --------------------------------------------------------------------------------

void ZMMetadataExportSheetViewController::setImageHandling(int handling)
{
    if (handling == m_imageHandling)
        return;
    m_imageHandling = handling;
    // The photo list depends on the handling just set, so it is rebuilt before the controls are
    // refreshed.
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
        // The numbers are the item positions of the "Write to:" pop-up. A photo with only a
        // preview is kept by 3 and 4; one with a master and a preview is kept by 0, 1, 3 and 4. A
        // value outside 0 to 4 keeps nothing.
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
    ZMPropertiesExportSheetViewController::updateImagesCountDisplay();
    setHeaderMessage(zm_localizedCountString(images().size(), "Export metadata for %1 photo", "Export metadata for %1 photos"));
    // The list of photos may have changed along with the count, so the library flag is worked out
    // again before listeners are told.
    updateMediaLibraryPhotos();
    emit headerMessageChanged();
}

void ZMMetadataExportSheetViewController::updateMediaLibraryPhotos()
{
    // One photo from the library is enough, so the search stops at the first match; an empty list
    // gives false.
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
    // Used here for the syncControls() at its end: writing into copies switches the library update
    // off, and its check box has to show that.
    updateMediaLibraryPhotos();
}

bool ZMMetadataExportSheetViewController::notifyMediaLibraries() const
{
    // The user's wish and the effective answer are kept apart. With the wish on and a library
    // photo in the list, turning copies on gives false, and turning them off again gives true
    // without the user ticking the box anew.
    return m_notifyMediaLibrariesDefault && m_hasMediaLibraryPhotos && !m_createCopies;
}

void ZMMetadataExportSheetViewController::setNotifyMediaLibraries(bool notify)
{
    m_notifyMediaLibrariesDefault = notify;
    syncControls();
}

// ---- Time zones ----------------------------------------------------------------------------

void ZMMetadataExportSheetViewController::registerTimeZones()
{
    registerStandardTimeZones(camera());
}

VKTimeZone ZMMetadataExportSheetViewController::storedExportTimeZone()
{
    Camera *cam = camera();
    // No camera or no stored name gives an invalid zone, the sign for loadExportTimeZone to use
    // the default.
    if (!cam || cam->exportTimeZoneName().isEmpty())
        return {};
    return vk_timeZoneWithNameOrAbbreviation(cam->exportTimeZoneName());
}

VKTimeZone ZMMetadataExportSheetViewController::defaultExportTimeZone()
{
    return defaultTimeZone(UserDefaults::standard()->boolForKey(QStringLiteral("eePreferPhotoTimeZone")), true);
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
    setChosenTimeZone(zone);
}

void ZMMetadataExportSheetViewController::storeExportTimeZone(const VKTimeZone &zone)
{
    Camera *cam = camera();
    const QString name = storedTimeZoneName(zone);
    if (!cam || name.isEmpty())
        return;
    const QString own = cam->timeZoneName();
    const VKTimeZone ownZone = own.isEmpty() ? VKTimeZone() : vk_timeZoneWithNameOrAbbreviation(own);
    // The camera's own zone is saved as an empty name, so the next load goes to the default. The
    // comparison is made on the text and on the resolved zone: if the camera holds another
    // spelling that resolves to "Europe/Berlin", choosing "Europe/Berlin" still saves "".
    cam->setExportTimeZoneName(name == own || (ownZone.isValid() && ownZone.name() == name) ? QString() : name);
}

// ---- OK ------------------------------------------------------------------------------------

void ZMMetadataExportSheetViewController::okSheet(QObject *)
{
    ZMNavigationSheetController *sheet = navigationSheetController();
    // Without a navigation sheet there is nowhere to push the worker, so nothing is saved either.
    if (!sheet)
        return;
    UserDefaults *defaults = UserDefaults::standard();
    // The preferences are written before any question is asked, so they stay saved even if the
    // user cancels the preview question or the folder dialog.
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
    // Saves the wish, not the result of notifyMediaLibraries(); otherwise one export into copies
    // would switch the option off for good.
    defaults->setValue(QStringLiteral("eeNotifyMediaLibraries"), m_notifyMediaLibrariesDefault);

    const QSet<QString> keys = enabledPropertyKeys();

    ZMMetadataExportSettings settings;
    settings.writeToPreferredGroup = defaults->boolForKey(QStringLiteral("eeWriteToPreferredGroup"));
    settings.writeLocationCreated = defaults->boolForKey(QStringLiteral("eeWriteLocationCreated"));
    settings.writeDigitalCreationDate = defaults->boolForKey(QStringLiteral("eeWriteDigitalCreationDate"));
    settings.writeDatesToIPTC = defaults->boolForKey(QStringLiteral("eeWriteDatesToIPTC"));

    // A local copy: the answer "Tag Both Originals" changes the worker's setting to 0 for this
    // run, while the page and the saved preference stay at 3.
    int handling = m_imageHandling;
    if (handling == 3 && !defaults->boolForKey(QStringLiteral("eeSuppressPreviewImagesPrompt"))) {
        bool suppress = false;
        const int answer = askPreviewQuestion(window(), &suppress);
        // Returns before the suppress choice is saved, so ticking the box and then cancelling does
        // not silence the question.
        if (answer == 2)
            return;
        if (suppress)
            defaults->setValue(QStringLiteral("eeSuppressPreviewImagesPrompt"), true);
        if (answer == 1)
            handling = 0;
    }
    const qint64 dateHandling = defaults->integerForKey(QStringLiteral("eeDateHandling"));
    // Anything outside 0 to 3 becomes 1, so a stored 9 is exported as 1. syncControls uses the
    // same rule, which keeps the pop-up in line with what is exported; change both together.
    settings.dateHandling = dateHandling < 0 || dateHandling > 3 ? 1 : int(dateHandling);

    // Nothing to export: the project is left as it was (the choices above are the user's, kept
    // in the preferences).
    const QList<Image *> photos = images();
    if (photos.isEmpty()) {
        dismissSheetWithReturnCode(1);
        return;
    }
    // From here on the project is changed. This happens before pushWorker asks for a folder, so
    // these values remain if that dialog is cancelled.
    storeEnabledProperties(keys, QStringLiteral("eeEnabledProperties"));
    storeExportTimeZone(exportTimeZone());
    settings.imageHandling = handling;
    settings.rawSidecarHandling = m_rawSidecarHandling;
    settings.jpegSidecarHandling = m_jpegSidecarHandling;
    settings.videoSidecarHandling = m_videoSidecarHandling;
    settings.timeZone = exportTimeZone();
    settings.propertyKeys = keys;
    auto *worker = new ZMImageMetadataExportSheetViewController;
    worker->setImages(photos);
    worker->setSettings(settings);
    // Here the effective value counts: it is false when writing into copies or when no photo came
    // from the library.
    worker->setNotifyMediaLibraries(notifyMediaLibraries());
    pushWorker(worker, m_createCopies);
}

// The worker was created without a parent, so until it is pushed this method is responsible for
// it: each path has to push it or delete it, unless it is already gone.
void ZMMetadataExportSheetViewController::pushWorker(ZMImageMetadataExportSheetViewController *worker, bool chooseFolder)
{
    if (!chooseFolder) {
        navigationSheetController()->pushSheetViewController(worker);
        return;
    }
    const QString start = DialogFolders::startFolder(QStringLiteral("eeDestination"));
    // The folder dialog may finish after this page or the worker has been destroyed. QPointer
    // turns null in that case, where a plain pointer would be left dangling.
    QPointer<ZMMetadataExportSheetViewController> self(this);
    QPointer<ZMImageMetadataExportSheetViewController> page(worker);
    askForFolder(window(), start, [self, page](const QString &folder) {
        if (!page)
            return;
        // If this page or its navigation sheet has gone, the worker can no longer be shown and is
        // freed just as on cancel.
        if (!self || folder.isEmpty() || !self->navigationSheetController()) {
            delete page.data(); // cancelled: the settings stay on screen
            return;
        }
        UserDefaults::standard()->setValue(QStringLiteral("eeDestination"), QUrl::fromLocalFile(folder).toString());
        // The destination is known only now, so the settings are copied out, completed and put
        // back before the page is shown.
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

    addPropertiesTable(layout, 260);

    auto *form = new QFormLayout;
    // The item position is the stored value, so the order of the titles must match the cases in
    // filterImages. Moving a title would change the meaning of preferences already saved.
    m_imageHandlingPopUp = popUp(this, {zm_localizedString("Master and alternate files"), zm_localizedString("Master files"),
                                        zm_localizedString("Alternate files"), zm_localizedString("Preview files"),
                                        zm_localizedString("All files")});
    // activated is sent for a user's choice only, not for setCurrentIndex(), so the pop-ups need
    // no m_syncing test.
    connect(m_imageHandlingPopUp, &QComboBox::activated, this, [this](int index) { setImageHandling(index); });
    form->addRow(zm_localizedString("Write to:"), m_imageHandlingPopUp);
    // All three sidecar pop-ups share this order, and the positions 0 to 2 are the values that
    // loadDefaults accepts.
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
    // The file date choice has no member: it is saved as soon as it is picked, and okSheet and
    // syncControls read it back from the preferences.
    connect(m_dateHandlingPopUp, &QComboBox::activated, this,
            [](int index) { UserDefaults::standard()->setValue(QStringLiteral("eeDateHandling"), index); });
    form->addRow(zm_localizedString("File dates:"), m_dateHandlingPopUp);
    layout->addLayout(form);

    // Builds a check box tied directly to one preference. The handler keeps the bare key pointer,
    // so callers have to pass a string literal or other text that outlives the box.
    auto defaultBox = [this, layout](const char *title, const char *key) {
        auto *box = new QCheckBox(zm_localizedString(title), this);
        box->setObjectName(QLatin1String(key));
        // Set before the handler is connected, so showing the initial value does not write it
        // back.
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
    // Unlike activated, toggled is also sent for setChecked(), so the handler has to ignore
    // changes made by syncControls.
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
    ZMPropertiesExportSheetViewController::viewDidLoad();
    reloadTable();
    // loadDefaults may have run before the widgets existed, in which case its syncControls() did
    // nothing; the members reach the controls here.
    syncControls();
    updateImagesCountDisplay();
}

void ZMMetadataExportSheetViewController::syncControls()
{
    // The first pop-up stands for all controls: as long as loadView has not built them there is
    // nothing to update.
    if (!m_imageHandlingPopUp)
        return;
    // A plain flag, not a counter: a call from inside another section that sets m_syncing would
    // end that section's protection early.
    m_syncing = true;
    m_imageHandlingPopUp->setCurrentIndex(m_imageHandling);
    m_rawPopUp->setCurrentIndex(m_rawSidecarHandling);
    m_jpegPopUp->setCurrentIndex(m_jpegSidecarHandling);
    m_videoPopUp->setCurrentIndex(m_videoSidecarHandling);
    const qint64 dateHandling = UserDefaults::standard()->integerForKey(QStringLiteral("eeDateHandling"));
    m_dateHandlingPopUp->setCurrentIndex(dateHandling < 0 || dateHandling > 3 ? 1 : int(dateHandling));
    m_createCopiesBox->setChecked(m_createCopies);
    // Shows the effective value, which can be off while the wish is on. Without the flag,
    // unticking the box here would reach setNotifyMediaLibraries(false) and lose the wish.
    m_notifyBox->setChecked(notifyMediaLibraries());
    m_notifyBox->setEnabled(m_hasMediaLibraryPhotos && !m_createCopies);
    m_syncing = false;
}
