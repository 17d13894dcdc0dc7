/*
 * Sets up the camera's clock with the help of a reference photo. Edits go to m_localCamera, a copy
 * in the sheet's own context, and OK commits them. Data flows two ways: a typed photo time yields
 * the camera's zone and clock error, and these yield the photo time shown for each selected photo.
 * m_updatingControls keeps the sheet's own changes to its controls from being taken for the
 * user's. OK first sorts out photos whose times were set by hand, then commits the camera and
 * hands the photos to the timestamp sheet.
 */
#include "geotag/ZMCameraSheetViewController.h"

#include "geotag/ZMDatePicker.h"
#include "geotag/ZMGeotagSheetSupport.h"
#include "geotag/ZMImageGeocodingSheetViewController.h"
#include "geotag/ZMTimeZoneBadgePopovers.h"
#include "geotag/ZMTrackGeocodeSheetViewController.h"
#include "geotag/ZMTypedPhotoTimes.h"
#include "imaging/ZMImageFiles.h"
#include "imaging/ZMImageProperties.h"
#include "model/Camera.h"
#include "model/Configuration.h"
#include "model/Geocoder.h"
#include "model/Image.h"
#include "model/TrackSegment.h"
#include "model/ZMCameraClock.h"
#include "model/ZMDocument.h"
#include "platform/OperationQueue.h"
#include "platform/ParallelChunks.h"
#include "platform/UserDefaults.h"
#include "platform/store/ManagedObjectContext.h"
#include "ui/PreviewPanel.h"
#include "ui/ZMDurationField.h"
#include "ui/ZMErrorAlert.h"
#include "ui/ZMFieldNote.h"
#include "ui/ZMImagesSheetViewController.h"
#include "ui/ZMNavigationSheetController.h"
#include "ui/ZMProjectWindow.h"
#include "ui/ZMResponder.h"
#include "ui/ZMTimeZoneBadgeImage.h"
#include "util/VKManagedObjectAdditions.h"
#include "util/VKThreadSafeMapTable.h"

#include <QApplication>
#include <QtConcurrent/QtConcurrentRun>
#include <QFormLayout>
#include <QKeyEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLocale>
#include <QLoggingCategory>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

Q_LOGGING_CATEGORY(lcCameraSheet, "zemlograf.geotag.camerasheet")

namespace {

constexpr int kMinimumListRows = 8;                 // photos the list shows at least
// A zone name the closed pop-up has room for at least.
constexpr int kZonePopUpCharacters = 24;
// The dynamic property under which the pop-up handlers pass the picked row's value to the switch
// actions; zoneOfItem() reads it back.
const char *const kZoneProperty = "zmTimeZone";

// Reads the zone from the item's property or, if that is unset, from the data of a QAction. A
// pop-up row holds either a VKTimeZone or the lookup text of a submenu item, so a value that is no
// valid zone is looked up as a name. An invalid result means that no zone was found; the switch
// actions then put the pop-ups back.
VKTimeZone zoneOfItem(QObject *item)
{
    if (!item)
        return {};
    QVariant value = item->property(kZoneProperty);
    if (auto *action = qobject_cast<QAction *>(item); action && !value.isValid())
        value = action->data();
    if (value.canConvert<VKTimeZone>() && value.value<VKTimeZone>().isValid())
        return value.value<VKTimeZone>();
    return vk_timeZoneWithNameOrAbbreviation(value.toString());
}

// Appends the photo's name with its case folded to `names`. The name is read where the photo
// holds it, without a copy: a walk along tens of thousands of photos then shares no text, whose
// counting of references would hold up every step.
void appendFoldedName(const Image *image, QString *names)
{
    const QVariant &stored = image->storedAttributeValueAt(Image::name_Index);
    // Anything but a stored QString, an unset name for instance, goes through the accessor
    // instead.
    if (stored.metaType().id() != QMetaType::QString) {
        names->append(image->name().toCaseFolded());
        return;
    }
    // Points straight at the QString inside the QVariant, which is allowed only because the meta
    // type was checked above.
    const QStringView name(*static_cast<const QString *>(stored.constData()));
    const qsizetype from = names->size();
    // Makes room for the plain ASCII case, where folding keeps the length. `out` points into this
    // buffer, so `names` must not be resized while the loop still writes through it.
    names->resize(from + name.size());
    char16_t *out = reinterpret_cast<char16_t *>(names->data()) + from;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        // Example: for "IMG_É" the loop has written "img_" when it meets the É. The text is then
        // cut back to `from` and the whole name is folded afresh, so no half-written part stays
        // behind.
        if (u >= 0x80) {
            // Beyond plain ASCII the full folding rules apply (and may change the length).
            names->resize(from);
            names->append(name.toString().toCaseFolded());
            return;
        }
        // Folding plain ASCII only lowers its capitals.
        *out++ = u >= 'A' && u <= 'Z' ? char16_t(u + ('a' - 'A')) : u;
    }
}

} // namespace

void ZMCameraSheetImagesModel::setImages(const QList<Image *> &images)
{
    // The reset makes the view forget its current row, so the selection has to be set again
    // afterwards, as setupImages() does through selectImage().
    beginResetModel();
    m_images = images;
    endResetModel();
}

int ZMCameraSheetImagesModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is itself a row, and the rows of a flat list have no children.
    return parent.isValid() ? 0 : int(m_images.size());
}

QVariant ZMCameraSheetImagesModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= m_images.size())
        return {};
    Image *image = m_images.at(index.row());
    const QString name = image->name();
    // An unnamed photo is listed under its display file name. setupImages() still sorts it by its
    // empty name, so it comes ahead of the named ones.
    return name.isEmpty() ? image->displayFilename() : name;
}

QStringList ZMCameraSheetViewController::recentTimeZoneNamesAfterUsing(const QStringList &recent, const QString &name)
{
    // Most recent first and without duplicates. Example: using C with [A, B, C] gives [C, A, B]
    // when the limit is three or more, so a known name only moves to the front. A new name may
    // push the oldest off the end, and an empty name changes nothing.
    if (name.isEmpty())
        return recent;
    QStringList names = recent;
    names.removeAll(name);
    names.prepend(name);
    while (names.size() > MaximumRecentTimeZones)
        names.removeLast();
    return names;
}

ZMCameraSheetViewController::ZMCameraSheetViewController(QWidget *parent) : ZMSheetViewController(parent)
{
    setObjectName(QStringLiteral("ZMCameraSheetViewController"));
}

ZMCameraSheetViewController::~ZMCameraSheetViewController()
{
    // A block that is already running still comes back to the main thread, but finds its QPointer
    // to this sheet null and does nothing.
    if (m_imageLoadingQueue)
        m_imageLoadingQueue->cancelAllOperations();
    // The panel holds callbacks of this sheet. It is emptied only while this sheet is still its
    // owner, since another one may have taken it over in the meantime.
    if (PreviewPanel::sharedPreviewPanelExists() && PreviewPanel::sharedPreviewPanel()->owner() == this)
        PreviewPanel::sharedPreviewPanel()->setDataSource(nullptr, {});
    if (m_updateTimer)
        m_updateTimer->stop();
    // Each flag is held by a shared_ptr, so work that is still running can read it after the sheet
    // is gone.
    for (const std::shared_ptr<std::atomic<bool>> &cancelled : std::as_const(m_trackWorkItems))
        cancelled->store(true);
    // The photo list and the pickers refer to objects of the local context.
    m_listedImages.clear();
    m_selectedImage = nullptr;
    m_localCamera = nullptr;
}

// ---- Configuration ----------------------------------------------------------------------------

void ZMCameraSheetViewController::setImages(const QList<Image *> &images)
{
    m_images = images;
    // Remembered apart from the list, because an empty list that was given differs from none: this
    // flag decides whether OK starts from the given photos or from every photo of the project.
    m_imagesGiven = true;
}

void ZMCameraSheetViewController::setTimeMatchImages(const QList<Image *> &images)
{
    m_timeMatchImages = images;
}

void ZMCameraSheetViewController::setCameraSetupInfos(const QHash<QString, QVariantMap> &infos)
{
    m_cameraSetupInfos = infos;
}

void ZMCameraSheetViewController::setFollowupTrackValueKeys(const QSet<QString> &keys)
{
    m_followupTrackValueKeys = keys;
}

void ZMCameraSheetViewController::setForceGeocoding(bool force)
{
    m_forceGeocoding = force;
}

// ---- View -------------------------------------------------------------------------------------

void ZMCameraSheetViewController::loadView()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 14);
    m_introductionTextField = new QLabel(
        tr("Select a photo of which you know when it was taken and enter that time, or set the camera time zone "
           "and clock error directly."),
        this);
    m_introductionTextField->setWordWrap(true);
    layout->addWidget(m_introductionTextField);
    m_appliesToAllNote = new QLabel(this);
    m_appliesToAllNote->setObjectName(QStringLiteral("appliesToAllNote"));
    m_appliesToAllNote->setWordWrap(true);
    QFont noteFont = m_appliesToAllNote->font();
    noteFont.setBold(true);
    m_appliesToAllNote->setFont(noteFont);
    m_appliesToAllNote->hide();
    layout->addWidget(m_appliesToAllNote);

    auto *columns = new QHBoxLayout;
    // Photo files dropped on the list or the preview are offered as reference photos.
    m_dropView = new ZMCameraSheetDropView(this);
    m_dropView->setDelegate(this);
    auto *left = new QVBoxLayout(m_dropView);
    left->setContentsMargins(0, 0, 0, 0);
    m_imagesList = new QListView(this);
    m_imagesList->setObjectName(QStringLiteral("imagesList"));
    // Rows are made as they are shown: a list of 50,000 photos costs no more than one of ten.
    m_imagesModel = new ZMCameraSheetImagesModel(this);
    m_imagesList->setModel(m_imagesModel);
    // With uniform sizes the view measures one row and takes the others to be the same, instead of
    // asking the model for the size of each.
    m_imagesList->setUniformItemSizes(true);
    m_imagesList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_imagesList->setMinimumWidth(200);
    // Room for a handful of photos to choose from, not just the first few.
    m_imagesList->setMinimumHeight((m_imagesList->fontMetrics().lineSpacing() + 4) * kMinimumListRows + 2 * m_imagesList->frameWidth());
    left->addWidget(m_imagesList, 1);
    auto *stepper = new QHBoxLayout;
    auto *previous = new QPushButton(QStringLiteral("◀"), this);
    auto *next = new QPushButton(QStringLiteral("▶"), this);
    connect(previous, &QPushButton::clicked, this, [this] { previousImageAction(); });
    connect(next, &QPushButton::clicked, this, [this] { nextImageAction(); });
    stepper->addWidget(previous);
    stepper->addWidget(next);
    stepper->addStretch(1);
    left->addLayout(stepper);
    m_photoImageView = new QLabel(this);
    m_photoImageView->setObjectName(QStringLiteral("photoImageView"));
    m_photoImageView->setAlignment(Qt::AlignCenter);
    m_photoImageView->setMinimumSize(200, 130);
    m_photoImageView->setToolTip(tr("Click to show the photo larger"));
    // A QLabel has no click signal; eventFilter() turns the mouse release on it into the Quick
    // Look toggle.
    m_photoImageView->installEventFilter(this);
    left->addWidget(m_photoImageView);
    columns->addWidget(m_dropView, 1);

    auto *form = new QFormLayout;
    m_photoNameLabel = new QLabel(this);
    form->addRow(tr("Photo:"), m_photoNameLabel);
    // The pickers show wall clocks, which the sheet hands them as UTC readings
    // (ZMCameraClock::wallClock): in UTC they show them unchanged whatever the computer's zone.
    m_originalDatePicker = new QDateTimeEdit(this);
    m_originalDatePicker->setTimeSpec(Qt::UTC);
    m_originalDatePicker->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    m_originalDatePicker->setReadOnly(true);
    m_originalDatePicker->setButtonSymbols(QAbstractSpinBox::NoButtons);
    form->addRow(tr("Recorded time:"), m_originalDatePicker);

    auto *photoTimeRow = new QHBoxLayout;
    m_photoDatePicker = new ZMDatePicker(this);
    m_photoDatePicker->setObjectName(QStringLiteral("photoDatePicker"));
    m_photoDatePicker->setTimeSpec(Qt::UTC);
    // The user types a time they read off a clock: alone, it lies within 12 hours of the one shown.
    m_photoDatePicker->setTimeAloneNearestShown(true);
    photoTimeRow->addWidget(m_photoDatePicker, 1);
    m_badgeButton = new QPushButton(tr("Time Zone"), this);
    m_badgeButton->setObjectName(QStringLiteral("timeZoneBadgeButton"));
    connect(m_badgeButton, &QPushButton::clicked, this, [this] { timeZoneBadgeAction(m_badgeButton); });
    photoTimeRow->addWidget(m_badgeButton);
    m_revertButton = new QPushButton(tr("Revert"), this);
    connect(m_revertButton, &QPushButton::clicked, this, [this] { revertPhotoTimeAction(); });
    photoTimeRow->addWidget(m_revertButton);
    auto *photoHelp = new QPushButton(QStringLiteral("?"), this);
    photoHelp->setFixedWidth(28);
    connect(photoHelp, &QPushButton::clicked, this, [this, photoHelp] { photoTimeHelpAction(photoHelp); });
    photoTimeRow->addWidget(photoHelp);
    form->addRow(tr("Photo time:"), photoTimeRow);
    // A refused time's note opens a line of its own under the field instead of covering the row below.
    auto *photoTimeNoteRoom = new QWidget(this);
    form->addRow(QString(), photoTimeNoteRoom);
    ZMFieldNote::setRoom(m_photoDatePicker, photoTimeNoteRoom);
    m_photoZonePopUp = new QComboBox(this);
    m_photoZonePopUp->setObjectName(QStringLiteral("photoTimeZonePopUpButton"));
    form->addRow(tr("Photo time zone:"), m_photoZonePopUp);

    m_cameraZonePopUp = new QComboBox(this);
    m_cameraZonePopUp->setObjectName(QStringLiteral("cameraTimeZonePopUpButton"));
    form->addRow(tr("Camera time zone:"), m_cameraZonePopUp);
    // Both pop-ups offer every zone there is, from one list. Sized to its longest name, a pop-up
    // would measure them all before the sheet could be shown; the form widens the field to its
    // column anyway.
    m_cameraZonePopUp->setModel(m_photoZonePopUp->model());
    // A fixed minimum length takes the place of measuring the items, so the width of a pop-up does
    // not depend on the zone names it holds.
    for (QComboBox *popUp : {m_photoZonePopUp.data(), m_cameraZonePopUp.data()}) {
        popUp->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        popUp->setMinimumContentsLength(kZonePopUpCharacters);
    }
    // Read as a duration ("2:13", "2 min 13 s", "−90"); a plain spin box dropped every key but a
    // digit, so "2:13" became 213 s and "12a" 12 s.
    m_clockErrorField = new ZMDurationField(1, this);
    m_clockErrorField->setObjectName(QStringLiteral("cameraClockErrorField"));
    m_clockErrorField->setRange(-ZMCameraClock::kLargestFieldClockError,
                                ZMCameraClock::kLargestFieldClockError);
    m_clockErrorField->setSuffix(tr(" s"));
    form->addRow(tr("Camera clock error:"), m_clockErrorField);
    // A refused duration's note opens a line of its own under the field, as a refused time's does.
    auto *clockErrorNoteRoom = new QWidget(this);
    form->addRow(QString(), clockErrorNoteRoom);
    ZMFieldNote::setRoom(m_clockErrorField, clockErrorNoteRoom);
    auto *cameraTimeRow = new QHBoxLayout;
    m_cameraDatePicker = new ZMDateTimeField(this);
    m_cameraDatePicker->setObjectName(QStringLiteral("cameraDatePicker"));
    m_cameraDatePicker->setTimeSpec(Qt::UTC);
    m_cameraDatePicker->setTimeAloneNearestShown(true);
    m_cameraDatePicker->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    cameraTimeRow->addWidget(m_cameraDatePicker, 1);
    auto *cameraHelp = new QPushButton(QStringLiteral("?"), this);
    cameraHelp->setFixedWidth(28);
    connect(cameraHelp, &QPushButton::clicked, this, [this, cameraHelp] { cameraTimeHelpAction(cameraHelp); });
    cameraTimeRow->addWidget(cameraHelp);
    form->addRow(tr("Camera time now:"), cameraTimeRow);
    auto *cameraTimeNoteRoom = new QWidget(this);
    form->addRow(QString(), cameraTimeNoteRoom);
    ZMFieldNote::setRoom(m_cameraDatePicker, cameraTimeNoteRoom);
    auto *overrideRow = new QHBoxLayout;
    m_overrideButton = new QCheckBox(tr("Override time zone information found with photos"), this);
    m_overrideButton->setObjectName(QStringLiteral("timeZoneOverrideButton"));
    overrideRow->addWidget(m_overrideButton, 1);
    auto *overrideHelp = new QPushButton(QStringLiteral("?"), this);
    overrideHelp->setFixedWidth(28);
    connect(overrideHelp, &QPushButton::clicked, this,
            [this, overrideHelp] { timeZoneOverrideHelpAction(overrideHelp); });
    overrideRow->addWidget(overrideHelp);
    form->addRow(QString(), overrideRow);
    columns->addLayout(form, 2);
    layout->addLayout(columns, 1);
    setupMap(layout);

    QPushButton *cancelButton = nullptr;
    QPushButton *okButton = nullptr;
    ZMGeotagSheetSupport::addButtonRow(layout, this, nullptr, &cancelButton, &okButton);
    m_cancelButton = cancelButton;
    m_okButton = okButton;
    connect(cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
    connect(okButton, &QPushButton::clicked, this, [this] { okSheet(m_okButton); });
    setMinimumSize(760, 640);
}

void ZMCameraSheetViewController::viewDidLoad()
{
    ZMSheetViewController::viewDidLoad();
    // Stays disabled until updateSelectedPhotoTime() finds a photo whose time may be changed.
    m_photoDatePicker->setEnabled(false);
    // The recent zones, the system's zone and GMT start off m_timeZones, which the pop-ups offer
    // ahead of the full list. registerTimeZone() leaves out duplicates, so the system's zone may
    // well be among the recent ones.
    loadRecentTimeZones();
    registerTimeZone(VKTimeZone::systemTimeZone());
    registerTimeZone(vk_timeZoneWithName(QStringLiteral("GMT")));

    // setModel() gives the view a new selection model, so this connection has to come after
    // loadView() has set the model; made earlier, it would listen to the wrong object.
    connect(m_imagesList->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] {
        if (!m_updatingControls)
            selectionChanged();
    });
    // A single shot with no delay: several requests within one pass of the event loop restart it
    // and end in one preview load.
    m_previewTimer = new QTimer(this);
    m_previewTimer->setSingleShot(true);
    m_previewTimer->setInterval(0);
    connect(m_previewTimer, &QTimer::timeout, this, [this] { updatePreviewImageViews(); });
    connect(m_photoDatePicker, &ZMDatePicker::action, this, [this] {
        // Cleared before the action, so that an editingFinished following the same entry does not
        // derive the camera settings a second time.
        m_photoDateEdited = false;
        photoDatePickerAction();
    });
    // Leaving the photo time derives the camera settings only when the user changed it: passing
    // through the field must not replace a clock error or zone set elsewhere.
    connect(m_photoDatePicker, &QDateTimeEdit::dateTimeChanged, this, [this] {
        if (!m_updatingControls)
            m_photoDateEdited = true;
    });
    connect(m_photoDatePicker, &QDateTimeEdit::editingFinished, this, [this] {
        // Disabling a picker that has the focus takes the focus away and so ends the editing too;
        // that end is not the user's doing and must not change the camera.
        if (!m_photoDateEdited || m_updatingControls || !m_photoDatePicker->isEnabled())
            return;
        m_photoDateEdited = false;
        photoDatePickerAction();
    });
    // activated comes only with a choice of the user, not with setCurrentIndex(), so
    // updateZonePopUps() does not set off the action. The object on the stack just carries the
    // row's value through the direct call.
    connect(m_cameraZonePopUp, &QComboBox::activated, this, [this](int index) {
        QObject item;
        item.setProperty(kZoneProperty, m_cameraZonePopUp->itemData(index));
        switchCameraTimeZoneAction(&item);
    });
    connect(m_photoZonePopUp, &QComboBox::activated, this, [this](int index) {
        QObject item;
        item.setProperty(kZoneProperty, m_photoZonePopUp->itemData(index));
        switchPhotoTimeZoneAction(&item);
    });
    // A value equal to the stored clock error is not written, which spares the refresh of the
    // photo time and the camera clock.
    connect(m_clockErrorField, &QSpinBox::valueChanged, this, [this](int value) {
        if (!m_updatingControls && m_localCamera && double(value) != cameraClockError())
            setCameraClockError(value);
    });
    // Only what the user types into the camera clock sets the clock error, compared with the
    // moment it was typed; the clock standing still while the field has the focus writes nothing.
    connect(m_cameraDatePicker, &QDateTimeEdit::dateTimeChanged, this, [this] {
        if (!m_updatingControls)
            cameraDatePickerEdited();
    });
    // By the time of the click the box has already changed its own state. That state is not read:
    // toggleTimeZoneOverride() works from the camera and updateOverrideButton() then sets the box
    // anew. With Alt held the click asks for the partly checked state instead.
    connect(m_overrideButton, &QCheckBox::clicked, this, [this] {
        toggleTimeZoneOverride(QApplication::keyboardModifiers().testFlag(Qt::AltModifier));
    });

    // A time typed in the hour that comes twice means the pass nearest the one shown; where
    // nothing tells which, the field refuses it naming both offsets.
    m_photoDatePicker->setTypedValueCheck([this](const QDateTime &wall) {
        return ZMCameraClock::wallClockRefusal(wall, m_pickerZone, m_shownPhotoDate);
    });
    // The zone and the shown time are read when the check runs, so it judges by the values of that
    // moment and not by those at set-up.
    m_cameraDatePicker->setTypedValueCheck([this](const QDateTime &wall) {
        return ZMCameraClock::wallClockRefusal(wall, cameraTimeZone(), m_shownCameraTime);
    });

    // The photo's position follows the picker; the track lines follow the project's segments.
    connect(m_photoDatePicker, &QDateTimeEdit::dateTimeChanged, this, [this] { scheduleUpdatePhotoLocation(); });

    m_updateTimer = new QTimer(this);
    // With 100 ms between ticks, a change of the second shows up about a tenth of a second late at
    // most.
    m_updateTimer->setInterval(100);
    connect(m_updateTimer, &QTimer::timeout, this, [this] { updateCurrentCameraTime(); });
}

void ZMCameraSheetViewController::sheetViewWillBeAddedToWindow(QDialog *sheetWindow)
{
    ZMSheetViewController::sheetViewWillBeAddedToWindow(sheetWindow);
    // Tries the screen of the sheet's window, then that of this widget's window, then the primary
    // one; without any, the normal sizes stay.
    QScreen *screen = sheetWindow ? sheetWindow->screen() : nullptr;
    if (!screen && window())
        screen = window()->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The label and the map resized here exist only after the view has loaded.
    loadViewIfNeeded();
    if (isSmallScreen(screen->geometry())) {
        setMinimumSize(720, 520);
        m_introductionTextField->setMaximumHeight(70);
        m_mapView->setMinimumHeight(130);
        m_mapView->setMaximumHeight(140);
    }
}

QDateTime ZMCameraSheetViewController::now() const
{
    // m_clock, when set, stands in for the system clock in the photo time, the typed camera time
    // and the running camera clock alike, so all three agree on the present moment.
    return m_clock ? m_clock() : QDateTime::currentDateTimeUtc();
}

// ---- Appearance -------------------------------------------------------------------------------

void ZMCameraSheetViewController::setupLocalContext()
{
    // Made once and kept: m_localCamera and the photo copies belong to this context, so a second
    // one would leave them behind. Without a project nothing is made, and the sheet goes on
    // without a camera.
    if (m_localContext)
        return;
    ManagedObjectContext *project = ZMGeotagSheetSupport::projectContext(this);
    if (!project)
        return;
    m_localContext = std::make_unique<ManagedObjectContext>(project);
    m_localCamera = Camera::cameraInContext(m_localContext.get());
    // An unset clock error becomes 0 in the sheet's copy, so the field, the camera clock and the
    // commit all work with a number.
    if (m_localCamera && !m_localCamera->clockError().isValid())
        m_localCamera->setClockErrorValue(0);
}

Image *ZMCameraSheetViewController::localCopy(Image *image) const
{
    // Null comes back for a null photo, for a sheet without its context and for an ID that leads
    // to something other than an Image, so callers must test the result.
    if (!image || !m_localContext)
        return nullptr;
    return dynamic_cast<Image *>(m_localContext->objectWithID(image->objectID()));
}

void ZMCameraSheetViewController::sheetViewWillAppear(bool animated)
{
    ZMSheetViewController::sheetViewWillAppear(animated);
    loadViewIfNeeded();
    // The order matters from here on. The camera copy comes first because the zones are read from
    // it, then tracks and photos are loaded, then the set-up hints are applied to the listed
    // photos. The guess comes last, since a stored zone or a hint may have settled the photo zone
    // and switched guessing off.
    setupLocalContext();
    m_cancelButton->setEnabled(cancelButtonEnabled());
    // Without a camera there is no valid camera zone either, so OK ends up disabled and the rest
    // of the set-up is skipped.
    if (!m_localCamera) {
        updateOKButton();
        return;
    }
    // Once set, the flag stays set when the sheet appears again. commitValues() receives it when
    // the settings are written.
    m_hasSeenImageWithNoTimeZone = m_hasSeenImageWithNoTimeZone || m_localCamera->isSetUpValue();
    updateOverrideButton();
    updateClockErrorField();

    m_settingUpAppearance = true;
    const VKTimeZone stored = vk_timeZoneWithNameOrAbbreviation(m_localCamera->photoTimeZoneName());
    // A stored photo zone is taken over and ends the guessing. Without one the photos are shown in
    // the camera's zone, and a guess may still replace that, but only for a camera that was never
    // set up.
    if (stored.isValid()) {
        setPhotoTimeZone(stored);
        m_disablePhotoTimeZoneGuessing = true;
    } else {
        setPhotoTimeZone(cameraTimeZone());
        if (m_localCamera->isSetUpValue())
            m_disablePhotoTimeZoneGuessing = true;
    }
    registerTimeZone(cameraTimeZone());
    ManagedObjectContext *project = ZMGeotagSheetSupport::projectContext(this);
    // The sheet can appear more than once; the flag keeps a second connection from reloading the
    // track lines twice for each change.
    if (project && !m_observingSegments) {
        m_observingSegments = true;
        connect(project, &ManagedObjectContext::objectsDidChange, this, [this](const ObjectsChange &change) {
            auto touchesSegments = [](const ManagedObjectList &objects) {
                return std::any_of(objects.begin(), objects.end(),
                                   [](ManagedObject *object) { return dynamic_cast<TrackSegment *>(object); });
            };
            // Segments coming or going; reading a segment's points must not reload the lines.
            if (touchesSegments(change.inserted) || touchesSegments(change.deleted))
                trackSegmentsChanged();
        });
    }
    loadTrackSegments();
    loadTrackLogDates();
    setupImages();
    applyCameraSetupInfo();
    if (!m_disablePhotoTimeZoneGuessing)
        guessPhotoTimeZone();
    // Must be cleared before updateZonePopUps(), which returns at once while it is set.
    m_settingUpAppearance = false;
    updateZonePopUps();
    updateSelectedPhotoTime();
    updateCurrentCameraTime();
    updateOKButton();
    if (m_updateTimer && !m_updateTimer->isActive())
        m_updateTimer->start();
    // Up to here selectionChanged() handles even an unchanged selection in full, so the controls
    // are filled for the first photo; from now on it skips one.
    m_appeared = true;
    scheduleLoadTrackLogs();
    scheduleUpdatePhotoLocation();
    updateDerivedValueDisplay();
}

void ZMCameraSheetViewController::sheetViewWillDisappear(bool animated)
{
    ZMSheetViewController::sheetViewWillDisappear(animated);
    if (m_photoLocationTimer)
        m_photoLocationTimer->stop();
}

void ZMCameraSheetViewController::sheetViewDidDisappear(bool animated)
{
    ZMSheetViewController::sheetViewDidDisappear(animated);
    // The clock runs on until the sheet is off the screen; sheetViewWillAppear() starts it again.
    if (m_updateTimer)
        m_updateTimer->stop();
}

Image *ZMCameraSheetViewController::listedSource(Image *image) const
{
    // The way back from localCopy(): one of the sheet's copies leads to the project's photo, and a
    // photo from elsewhere is returned as it is. Without this step a project photo dropped on the
    // sheet would be listed twice, once as itself and once as its copy. If the project does not
    // hold the photo at the moment the result is null, which setupImages() leaves out.
    if (!image || !m_localContext || image->managedObjectContext() != m_localContext.get())
        return image;
    ManagedObjectContext *project = ZMGeotagSheetSupport::projectContext(this);
    return project ? dynamic_cast<Image *>(project->objectRegisteredForID(image->objectID())) : nullptr;
}

Image *ZMCameraSheetViewController::listedImageAt(int row) const
{
    // currentRow() gives -1 when nothing is selected, which ends here as null.
    if (row < 0 || row >= m_listedImages.size())
        return nullptr;
    Image *image = m_listedImages.at(row);
    // The project's photos are shown through the sheet's copies, made as they are needed.
    if (image && image->managedObjectContext() == ZMGeotagSheetSupport::projectContext(this))
        return localCopy(image);
    return image;
}

QList<Image *> ZMCameraSheetViewController::listedImages() const
{
    QList<Image *> images;
    images.reserve(m_listedImages.size());
    // Each row goes through listedImageAt(), so this makes a copy of every project photo listed.
    // On a long list that is the very cost setupImages() avoids.
    for (int row = 0; row < m_listedImages.size(); ++row)
        images.append(listedImageAt(row));
    return images;
}

int ZMCameraSheetViewController::rowOfListedImage(Image *image) const
{
    if (!image)
        return -1;
    // The pointer itself is tried first. A copy in the sheet's context has another address but the
    // same object ID as the project's photo, so the second pass finds the row for it. Both passes
    // walk the list, and -1 means not listed.
    if (const qsizetype row = m_listedImages.indexOf(image); row >= 0)
        return int(row);
    const ManagedObjectID id = image->objectID();
    for (int row = 0; row < m_listedImages.size(); ++row)
        if (m_listedImages.at(row)->objectID() == id)
            return row;
    return -1;
}

void ZMCameraSheetViewController::setupImages()
{
    // The list holds the project's own photos (and the dropped ones), not the sheet's copies of
    // them: a copy is made only for a photo the user selects, and names and times are read where
    // they are already loaded.
    QList<Image *> listed;
    // A photo may come from several of the sources below; it keeps the place of its first
    // appearance.
    QSet<Image *> seen;
    auto add = [&listed, &seen](Image *image) {
        if (image && !seen.contains(image)) {
            seen.insert(image);
            listed.append(image);
        }
    };
    for (Image *image : m_images)
        add(image);
    for (Image *image : m_timeMatchImages)
        add(image);
    QList<Image *> windowSelection;
    ZMNavigationSheetController *sheet = navigationSheetController();
    auto *document = sheet ? qobject_cast<ZMDocument *>(sheet->masterDocument()) : nullptr;
    ZMProjectWindow *window = ZMProjectWindow::of(document);
    if (window)
        windowSelection = window->imagesForSheet(true);
    for (Image *image : windowSelection)
        add(image);
    // The whole window list comes in only when the window has no selection and no photos were
    // given. Photos set for time matching do not prevent it; they are merged with the window's.
    if (window && windowSelection.isEmpty() && m_images.isEmpty()) {
        const QList<Image *> windowList = window->imagesForSheet(false);
        if (listed.isEmpty() && m_scratchImages.isEmpty()) {
            // The window lists each photo once: nothing to leave out.
            listed = windowList;
        } else {
            listed.reserve(listed.size() + windowList.size());
            seen.reserve(seen.size() + windowList.size());
            for (Image *image : windowList)
                add(image);
        }
    }
    // m_scratchImages also holds the sheet's copies of project photos that were dropped, hence the
    // way back through listedSource().
    for (Image *image : std::as_const(m_scratchImages))
        add(listedSource(image));
    // By name without regard to case, then by recorded time. The folded names lie side by side
    // in one text, each key its place in it.
    struct Key
    {
        // An offset and not a pointer: `names` may move to another buffer as it grows.
        qsizetype from;
        qsizetype length;
        Image *image;
    };
    std::vector<Key> keys;
    keys.reserve(listed.size());
    QString names;
    // Sixteen characters a name is only an estimate; longer names make the text grow.
    names.reserve(listed.size() * 16);
    for (qsizetype i = 0; i < listed.size(); ++i) {
        ManagedObject::prefetchAhead(listed, i);
        Image *image = listed.at(i);
        const qsizetype from = names.size();
        appendFoldedName(image, &names);
        keys.push_back({from, names.size() - from, image});
    }
    // Example: "IMG_2.jpg" and "img_2.JPG" fold to the same text, so their recorded times decide.
    // "img_10" comes before "img_2", because characters are compared and not numbers.
    auto before = [&names](const Key &a, const Key &b) {
        const QStringView nameA = QStringView(names).sliced(a.from, a.length);
        if (const int byName = nameA.compare(QStringView(names).sliced(b.from, b.length)); byName != 0)
            return byName < 0;
        return a.image->sortingDateTime() < b.image->sortingDateTime();
    };
    // The window's order is often this one already (by name, or by time with the camera's
    // numbered names): one look along the list then does instead of a sort.
    if (!std::is_sorted(keys.begin(), keys.end(), before))
        std::stable_sort(keys.begin(), keys.end(), before);
    for (qsizetype i = 0; i < listed.size(); ++i)
        listed[i] = keys[size_t(i)].image;
    // While the flag is set, a change of the current row is not taken for a choice of the user.
    m_updatingControls = true;
    m_listedImages = listed;
    m_imagesModel->setImages(listed);
    m_updatingControls = false;

    // The first photo selected in the window is preferred, otherwise the last one of the sorted
    // list. With an empty list null is selected, which clears the photo's fields.
    Image *selection = windowSelection.isEmpty() ? nullptr : windowSelection.first();
    if (!selection && !listed.isEmpty())
        selection = listed.last();
    selectImage(selection);
    updateAppliesToAllNote();
}

int ZMCameraSheetViewController::photoCountOKAppliesTo() const
{
    ManagedObjectContext *project = ZMGeotagSheetSupport::projectContext(this);
    // Has to agree with photosOKAppliesTo(). When no photos were given, that list is the whole
    // project and the listed project photos are already part of it, so a count is enough.
    if (m_imagesGiven || !project)
        return int(photosOKAppliesTo().size());
    // Every photo of the project, and nothing else: counted, not fetched.
    return int(project->countForFetchRequest(FetchRequest(Image::entityName())));
}

void ZMCameraSheetViewController::updateAppliesToAllNote()
{
    if (!m_appliesToAllNote)
        return;
    ManagedObjectContext *project = ZMGeotagSheetSupport::projectContext(this);
    // Only the project's own photos count as listed; files dropped from outside are left out, as
    // OK does not reach them.
    const qint64 listed = std::count_if(m_listedImages.cbegin(), m_listedImages.cend(), [project](Image *image) {
        return image->managedObjectContext() == project;
    });
    const int applied = photoCountOKAppliesTo();
    // The camera is the project's one camera: its settings give every photo of it a new time,
    // whichever few the list shows.
    if (listed >= applied) {
        // Example: 3 photos listed and 3 affected hide the note; 3 listed and 10 affected show it
        // with both numbers.
        m_appliesToAllNote->hide();
        m_appliesToAllNote->clear();
        return;
    }
    m_appliesToAllNote->setText(
        applied == 1 ? tr("The camera settings apply to the camera's one photo, though it is not listed.")
                     : tr("The camera settings apply to all %1 photos of the camera, not only the %2 listed.")
                           .arg(QLocale().toString(applied), QLocale().toString(listed)));
    m_appliesToAllNote->show();
}

QVariantMap ZMCameraSheetViewController::setupInfoForImage(Image *image) const
{
    // Keyed by the URI of the object ID, which a project photo and the sheet's copy of it share,
    // so either finds the entry. A null or unknown photo gives an empty map.
    return image ? m_cameraSetupInfos.value(image->objectID().uriString()) : QVariantMap();
}

void ZMCameraSheetViewController::applyCameraSetupInfo()
{
    // Two kinds of hint are tried. A display zone given for the first listed photo wins and ends
    // the search. Otherwise, if the user default allows it, the first photo with both a date and a
    // total offset is used to infer the settings, and the photos after it are not looked at.
    if (m_listedImages.isEmpty())
        return;
    Image *first = m_listedImages.first();
    const QVariantMap firstInfo = setupInfoForImage(first);
    const QVariant display = firstInfo.value(ZMCameraSetupInfo::kDisplayTimeZoneKey);
    if (display.canConvert<VKTimeZone>() && display.value<VKTimeZone>().isValid()) {
        selectImage(first);
        const QVariant date = firstInfo.value(ZMCameraSetupInfo::kDateTimeKey);
        // Without a usable date the photo is only selected; its display zone is then not applied.
        if (date.typeId() == QMetaType::QDateTime && date.toDateTime().isValid()) {
            m_disablePhotoTimeZoneGuessing = true;
            updatePhotoClockSetup(display.value<VKTimeZone>(), date.toDateTime());
        }
        return;
    }
    if (!UserDefaults::standard()->boolForKey(AutoInferCameraSetupKey) || m_cameraSetupInfos.isEmpty())
        return;
    // Limits the walk on a long list: past MaximumHintSearch photos, hints go unnoticed.
    const int count = int(std::min<qsizetype>(m_listedImages.size(), MaximumHintSearch));
    for (int i = 0; i < count; ++i) {
        Image *image = m_listedImages.at(i);
        const QVariantMap info = setupInfoForImage(image);
        if (!info.contains(ZMCameraSetupInfo::kDateTimeKey) || !info.contains(ZMCameraSetupInfo::kTotalOffsetSecondsKey))
            continue;
        selectImage(image);
        // The settings of a camera that has been set up are not replaced by inferred ones; only
        // the zone in which the photos are shown follows the hint.
        if (!m_localCamera->isSetUpValue())
            inferCameraTimeZoneSettings(info);
        inferPhotoClockSetup(info);
        return;
    }
}

// ---- Clock model ------------------------------------------------------------------------------

VKTimeZone ZMCameraSheetViewController::cameraTimeZone() const
{
    return m_localCamera ? m_localCamera->cameraTimeZone() : VKTimeZone();
}

void ZMCameraSheetViewController::setCameraTimeZone(const VKTimeZone &zone)
{
    // An invalid zone is ignored, so a valid one is not replaced by none and OK does not become
    // disabled that way. Otherwise the zone is written to the sheet's camera copy first, and then
    // everything derived from it is refreshed.
    if (!m_localCamera || !zone.isValid())
        return;
    m_localCamera->setCameraTimeZone(zone);
    registerRecentTimeZone(zone);
    registerTimeZone(zone);
    updateZonePopUps();
    updateCurrentCameraTime();
    if (!m_suspendSelectedPhotoTimeUpdates)
        updateSelectedPhotoTime();
    updateOKButton();
}

double ZMCameraSheetViewController::cameraClockError() const
{
    return m_localCamera ? m_localCamera->clockError().toDouble() : 0.0;
}

void ZMCameraSheetViewController::setCameraClockError(double seconds)
{
    const std::optional<qint64> clockError = ZMCameraClock::clockErrorFromSeconds(seconds);
    // A value that clockErrorFromSeconds() cannot take leaves the clock error as it was.
    if (!m_localCamera || !clockError)
        return;
    m_localCamera->setClockErrorValue(*clockError);
    // The value may have come from this very field; it is set again under m_updatingControls, so
    // no second change follows.
    updateClockErrorField();
    updateCurrentCameraTime();
    if (!m_suspendSelectedPhotoTimeUpdates)
        updateSelectedPhotoTime();
}

bool ZMCameraSheetViewController::overrideTimeZone() const
{
    return m_localCamera && m_localCamera->overrideTimeZoneValue();
}

bool ZMCameraSheetViewController::alwaysApplyClockError() const
{
    return m_localCamera && m_localCamera->alwaysApplyClockError().toBool();
}

void ZMCameraSheetViewController::setPhotoTimeZone(const VKTimeZone &zone)
{
    // Changes only how photo times are shown and read; the camera copy is not touched here. The
    // zone takes effect in the picker just when displayedPhotoTimeZone() picks it over the photo's
    // own.
    if (!zone.isValid())
        return;
    m_photoTimeZone = zone;
    registerRecentTimeZone(zone);
    registerTimeZone(zone);
    updatePhotoDatePickerTimeZone();
    updateZonePopUps();
    closeCallouts();
}

VKTimeZone ZMCameraSheetViewController::displayedPhotoTimeZone() const
{
    // Weighs the photo's own zone against m_photoTimeZone, using the camera's override, the
    // photo's override and whether the photo has a valid dateTime(). Without a selected photo the
    // last two count as false.
    return ZMCameraClock::displayedPhotoTimeZone(
        m_metadataPhotoTimeZone, m_photoTimeZone, overrideTimeZone(),
        m_selectedImage && m_selectedImage->overrideTimeZoneValue(),
        m_selectedImage && m_selectedImage->dateTime().isValid());
}

void ZMCameraSheetViewController::setDisplayedPhotoTimeZone(const VKTimeZone &zone)
{
    setPhotoTimeZone(zone);
    // Set here for a zone the user picks, but not in setPhotoTimeZone(), which also takes zones
    // from hints and guesses. The flag is passed to commitValues() on OK.
    m_hasSeenImageWithNoTimeZone = true;
}

void ZMCameraSheetViewController::registerTimeZone(const VKTimeZone &zone)
{
    // A zone added here makes m_timeZones differ from m_zonePopUpZones, and that is what makes
    // updateZonePopUps() build its list again.
    if (zone.isValid() && !m_timeZones.contains(zone))
        m_timeZones.append(zone);
}

void ZMCameraSheetViewController::registerRecentTimeZone(const VKTimeZone &zone)
{
    if (zone.name().isEmpty())
        return;
    UserDefaults *defaults = UserDefaults::standard();
    QStringList recent;
    for (const QVariant &name : defaults->arrayForKey(RecentTimeZoneNamesKey))
        recent.append(name.toString());
    const QStringList updated = recentTimeZoneNamesAfterUsing(recent, zone.name());
    // Using the zone that is already in front gives the same list, and then nothing is written to
    // the user defaults.
    if (updated != recent)
        defaults->setValue(RecentTimeZoneNamesKey, updated);
}

void ZMCameraSheetViewController::loadRecentTimeZones()
{
    // A stored name that leads to no zone gives an invalid one, which registerTimeZone() passes
    // over.
    for (const QVariant &name : UserDefaults::standard()->arrayForKey(RecentTimeZoneNamesKey))
        registerTimeZone(vk_timeZoneWithNameOrAbbreviation(name.toString()));
}

void ZMCameraSheetViewController::debugLogAction(QObject *)
{
    // A picker shows a wall clock read in its zone; the edit itself keeps its own time spec.
    const auto editZone = [](const QDateTimeEdit *picker) { return QString::fromUtf8(picker->dateTime().timeZone().id()); };
    const auto zoneName = [](const VKTimeZone &zone) { return zone.isValid() ? zone.name() : QStringLiteral("(null)"); };
    const QStringList lines = {
        QStringLiteral("photoDatePicker.dateValue %1").arg(photoDate().toString(Qt::ISODate)),
        QStringLiteral("photoTimeZone %1").arg(zoneName(m_photoTimeZone)),
        QStringLiteral("photoDatePicker.timeZone %1").arg(zoneName(m_pickerZone)),
        QStringLiteral("photoDatePicker.calendar.timeZone %1").arg(editZone(m_photoDatePicker)),
        QStringLiteral("cameraTimeZone %1").arg(zoneName(cameraTimeZone())),
        QStringLiteral("cameraDatePicker.timeZone %1").arg(zoneName(cameraTimeZone())),
        QStringLiteral("cameraDatePicker.calendar.timeZone %1").arg(editZone(m_cameraDatePicker)),
    };
    for (const QString &line : lines)
        qCInfo(lcCameraSheet).noquote() << line;
}

QDateTime ZMCameraSheetViewController::photoDate() const
{
    // The picker's reading is labelled UTC but belongs to m_pickerZone: 14:00 shown in a zone two
    // hours ahead of UTC means 12:00 UTC. In the hour that comes twice when clocks go back,
    // m_shownPhotoDate helps to tell which pass is meant; if that stays open the result is
    // invalid, so callers have to check it.
    return ZMCameraClock::instantOfWallClock(m_photoDatePicker->dateTime(), m_pickerZone, m_shownPhotoDate);
}

void ZMCameraSheetViewController::setPhotoDate(const QDateTime &date)
{
    // The instant is kept beside the picker, because in the repeated hour the wall clock alone
    // cannot be turned back into it.
    m_shownPhotoDate = date.isValid() ? date.toUTC() : QDateTime();
    // Without the flag the change would pass for an edit of the user, and leaving the field would
    // then derive new camera settings. The map does not look at the flag and still follows the new
    // time.
    m_updatingControls = true;
    m_photoDatePicker->setDateTime(ZMCameraClock::wallClock(date, m_pickerZone));
    m_updatingControls = false;
}

void ZMCameraSheetViewController::updateCameraTimeAndTimeZoneFromPhotoTime()
{
    // Compares the time the selected photo recorded with the time in the picker, and takes the
    // zone and clock error that explain the difference. Nothing changes when the photo has no
    // recorded time or no setting with a valid zone comes out.
    if (!m_selectedImage || m_selectedImage->dateTimeString().isEmpty())
        return;
    const auto setting = ZMCameraClock::cameraSettingFromPhotoTime(m_selectedImage->dateTimeString(), photoDate());
    if (!setting || !setting->cameraTimeZone.isValid())
        return;
    // A time other than the one the sheet gave the photo is the user's word on it (Return in the
    // unchanged field says nothing new; the field shows whole seconds).
    const QDateTime given = m_localCamera ? m_selectedImage->timestampWithCamera(m_localCamera) : QDateTime();
    // Example: the sheet gave 12:00:00.400 and the field holds 12:00:00, which is 400 ms off and
    // says nothing new; 12:00:02 is 1600 ms off and counts. okSheet() reads the set to keep such a
    // photo from being taken for one whose time was set by hand earlier.
    if (!given.isValid() || std::abs(photoDate().msecsTo(given)) >= 1000)
        m_timedInSheet.insert(m_selectedImage->objectID());
    // Zone and clock error make up one setting. Between the two calls the camera holds the new
    // zone with the old error, and a photo time refreshed at that point would be wrong, so it is
    // shown once at the end.
    m_suspendSelectedPhotoTimeUpdates = true;
    setCameraTimeZone(setting->cameraTimeZone);
    setCameraClockError(double(setting->clockError));
    m_suspendSelectedPhotoTimeUpdates = false;
    updateSelectedPhotoTime();
}

void ZMCameraSheetViewController::updatePhotoClockSetup(const VKTimeZone &zone, const QDateTime &dateTimeToMatch)
{
    // The zone has to come before the date, since setPhotoDate() shows the instant in the picker's
    // zone. The camera is then derived from the picker just as if the user had typed the time.
    setPhotoTimeZone(zone);
    updatePhotoDatePickerTimeZone();
    setPhotoDate(dateTimeToMatch);
    updateCameraTimeAndTimeZoneFromPhotoTime();
}

void ZMCameraSheetViewController::inferCameraTimeZoneSettings(const QVariantMap &info)
{
    // Hints without the zone offset (a phone's) still say where the photos were taken: the camera
    // is proposed that zone, as with an offset, so the photo times the sheet shows in it are the
    // ones OK gives.
    const ZMCameraClock::CameraInference inference = ZMCameraClock::inferCameraTimeZoneSettings(
        ZMCameraClock::withPhotoZoneOffset(ZMCameraSetupInfo::fromDictionary(info)), cameraTimeZone());
    // Either part may be missing from the inference; that setting then stays as it is.
    if (inference.cameraTimeZone)
        setCameraTimeZone(*inference.cameraTimeZone);
    if (inference.clockError)
        setCameraClockError(*inference.clockError);
    updateCurrentCameraTime();
}

void ZMCameraSheetViewController::inferPhotoClockSetup(const QVariantMap &info)
{
    const auto setup = ZMCameraClock::inferPhotoClockSetup(ZMCameraSetupInfo::fromDictionary(info));
    // Hints that do not yield a photo zone leave the shown zone and time alone.
    if (!setup)
        return;
    // The photos are shown in the zone they were taken in; their times are still the camera's
    // (updateSelectedPhotoTime), never a second reading of the recorded time in that zone.
    setPhotoTimeZone(setup->photoTimeZone);
    updateSelectedPhotoTime();
}

void ZMCameraSheetViewController::updateMetadataPhotoTimeZone()
{
    // Has to run again when the selection, an override or the loaded metadata changes, as the zone
    // is kept in a member. No selection takes the same branch as a photo without a valid
    // dateTime().
    if (m_selectedImage && m_selectedImage->dateTime().isValid()) {
        m_metadataPhotoTimeZone = ZMCameraClock::metadataPhotoTimeZoneForImage(m_selectedImage);
        registerTimeZone(m_metadataPhotoTimeZone);
    } else {
        m_hasSeenImageWithNoTimeZone = true;
        m_metadataPhotoTimeZone = VKTimeZone();
    }
}

void ZMCameraSheetViewController::updatePhotoDatePickerTimeZone()
{
    if (!m_photoDatePicker)
        return;
    // The picker keeps its wall-clock reading; it now stands for that reading in the new zone,
    // which the photo time zone pop-up names.
    const VKTimeZone zone = displayedPhotoTimeZone();
    if (zone == m_pickerZone)
        return;
    // Example: a reading of 14:00 at UTC+2 stays 14:00 when the zone becomes UTC+1, so the instant
    // it stands for moves from 12:00 to 13:00 UTC. Callers that want to keep the instant must set
    // the date again, as updateSelectedPhotoTime() does.
    m_pickerZone = zone;
    updateZonePopUps();
}

void ZMCameraSheetViewController::updateSelectedPhotoTime()
{
    if (!m_photoDatePicker)
        return;
    // The zone comes first, because setPhotoDate() further down turns the timestamp into a wall
    // clock with it.
    updatePhotoDatePickerTimeZone();
    // The photo time is the timestamp OK will give the photo: the same function of the same
    // camera settings (the sheet's copy of the camera), shown in the zone beside it.
    const QDateTime timestamp =
        m_selectedImage && m_localCamera ? m_selectedImage->timestampWithCamera(m_localCamera) : QDateTime();
    // A photo that goes by its own zone information is not governed by the camera settings; the
    // picker's state takes this into account, so that its time can be adjusted only under an
    // override.
    const bool prefersOwnZone = m_selectedImage
        && ZMCameraClock::selectedImagePrefersOwnTimeZone(overrideTimeZone(), m_selectedImage->overrideTimeZoneValue(),
                                                          m_selectedImage->dateTime().isValid());
    const ZMCameraClock::PhotoDatePickerState state = ZMCameraClock::selectedPhotoTime(
        m_selectedImage != nullptr, m_selectedImage ? m_selectedImage->dateTimeString() : QString(), timestamp,
        prefersOwnZone, now());
    setPhotoDate(state.date);
    m_photoDatePicker->setEnabled(state.enabled);
    // Reverting needs a recorded time to go back to, besides a picker that may be changed.
    m_revertButton->setEnabled(state.enabled && m_selectedImage && !m_selectedImage->dateTimeString().isEmpty());
    m_overrideButton->setToolTip(timeZoneToggleTooltip());
}

void ZMCameraSheetViewController::updateParsedDateTimeString()
{
    const QDateTime recorded =
        m_selectedImage ? ZMCameraClock::recordedInstant(m_selectedImage->dateTimeString()) : QDateTime();
    // Without a readable recorded time the field is hidden, so it cannot go on showing that of the
    // photo before.
    m_originalDatePicker->setVisible(recorded.isValid());
    if (recorded.isValid())
        m_originalDatePicker->setDateTime(
            ZMCameraClock::wallClock(recorded, vk_timeZoneWithName(QStringLiteral("GMT"))));
}

void ZMCameraSheetViewController::updateClockErrorField()
{
    if (!m_clockErrorField)
        return;
    // The flag matters most for an error beyond the field's range: the field can show only its
    // limit, and without the flag valueChanged would store that limit in place of the real error.
    m_updatingControls = true;
    m_clockErrorField->setValue(ZMCameraClock::clockErrorFieldValue(cameraClockError()));
    m_updatingControls = false;
}

void ZMCameraSheetViewController::cameraDatePickerEdited()
{
    // Without a valid camera zone the typed reading cannot be turned into an instant, so the clock
    // error is left alone.
    if (!m_localCamera || !cameraTimeZone().isValid())
        return;
    const QDateTime typed =
        ZMCameraClock::instantOfWallClock(m_cameraDatePicker->dateTime(), cameraTimeZone(), m_shownCameraTime);
    if (!typed.isValid()) {
        // A reading stepped or typed section by section into the hour that comes twice, far from
        // the time shown: nothing tells which pass it means, so the clock error stays and the field
        // says why.
        noteWallClockNotPlaced(m_cameraDatePicker, cameraTimeZone(), m_shownCameraTime);
        return;
    }
    const std::optional<qint64> error = ZMCameraClock::clockErrorFromTypedCameraTime(typed, now());
    // Typing the time that fits the present clock error changes nothing, which spares the photo
    // time a refresh.
    if (error && double(*error) != cameraClockError())
        setCameraClockError(double(*error));
}

void ZMCameraSheetViewController::noteWallClockNotPlaced(QDateTimeEdit *field, const VKTimeZone &zone,
                                                         const QDateTime &shown)
{
    const QString refusal = ZMCameraClock::wallClockRefusal(field->dateTime(), zone, shown);
    // The note appears only when the check names a reason; otherwise the field stays without one.
    if (!refusal.isEmpty())
        ZMFieldNote::showNote(field, refusal);
}

void ZMCameraSheetViewController::updateCurrentCameraTime()
{
    // Called by the timer and by the setters; while another update fills the controls, this one
    // stays out and leaves it to the next tick.
    if (!m_cameraDatePicker || m_updatingControls)
        return;
    const QDateTime now = this->now();
    const VKTimeZone zone = cameraTimeZone();
    // Without a camera zone a typed reading would have no meaning, so the field is disabled and
    // shows the time in the computer's own zone.
    if (!zone.isValid()) {
        m_cameraDatePicker->setEnabled(false);
        m_updatingControls = true;
        m_cameraDatePicker->setDateTime(ZMCameraClock::wallClock(now, VKTimeZone::systemTimeZone()));
        m_updatingControls = false;
        return;
    }
    m_cameraDatePicker->setEnabled(true);
    // While the user types the camera's time, the clock runs in the field, not here.
    if (m_cameraDatePicker->hasFocus())
        return;
    // Stored before the field is set, since a typed reading is later placed next to this instant.
    // While the field has the focus it keeps the value from before the typing began.
    m_shownCameraTime = ZMCameraClock::currentCameraTime(now, cameraClockError());
    m_updatingControls = true;
    m_cameraDatePicker->setDateTime(ZMCameraClock::wallClock(m_shownCameraTime, zone));
    m_updatingControls = false;
}

void ZMCameraSheetViewController::updateOverrideButton()
{
    if (!m_overrideButton)
        return;
    m_updatingControls = true;
    // Checked stands for the override, partly checked for a clock error that always applies,
    // unchecked for neither; the override wins if both are set. The box has a third state only
    // while it shows it, so a plain click cannot reach it.
    if (overrideTimeZone()) {
        m_overrideButton->setTristate(false);
        m_overrideButton->setCheckState(Qt::Checked);
    } else if (alwaysApplyClockError() && m_localCamera && m_localCamera->alwaysApplyClockErrorValue()) {
        m_overrideButton->setTristate(true);
        m_overrideButton->setCheckState(Qt::PartiallyChecked);
    } else {
        m_overrideButton->setTristate(false);
        m_overrideButton->setCheckState(Qt::Unchecked);
    }
    m_updatingControls = false;
}

bool ZMCameraSheetViewController::okButtonEnabled() const
{
    // okSheet() asks this too, so a call that does not come from the button meets the same
    // condition.
    return cameraTimeZone().isValid() && !cameraTimeZone().name().isEmpty();
}

void ZMCameraSheetViewController::updateOKButton()
{
    if (m_okButton)
        m_okButton->setEnabled(okButtonEnabled());
}

void ZMCameraSheetViewController::updateZonePopUps()
{
    // While the sheet appears its zones are settled first, and the pop-ups made once at the end.
    if (!m_cameraZonePopUp || m_settingUpAppearance)
        return;
    // The old value is kept and put back at the end, because this also runs inside other updates.
    // Clearing the flag outright would end their protection too early.
    const bool wasUpdating = std::exchange(m_updatingControls, true);
    // The list is made again only when the sheet's zones changed (it holds every zone there is);
    // otherwise only the zone each pop-up shows follows.
    const bool rebuild = m_zonePopUpZones != m_timeZones;
    if (rebuild) {
        m_zonePopUpZones = m_timeZones;
        // Static, so the submenus of all zones are made once and serve every later sheet.
        static const QList<VKTimeZoneSubMenu> submenus = vk_timeZoneSubMenus();
        // A copy is sorted; m_timeZones keeps the order in which zones were registered, which the
        // comparison with m_zonePopUpZones relies on.
        QList<VKTimeZone> zones = m_timeZones;
        std::sort(zones.begin(), zones.end(), [](const VKTimeZone &a, const VKTimeZone &b) {
            return QString::compare(a.zemlografDisplayName(), b.zemlografDisplayName(), Qt::CaseInsensitive) < 0;
        });
        // The camera's pop-up shows the same list.
        QComboBox *popUp = m_photoZonePopUp;
        // The camera's pop-up shares this model, so clearing it empties both. For that reason the
        // loop further down sets the current row in both after a rebuild, even where the index
        // seems unchanged.
        popUp->clear();
        for (const VKTimeZone &zone : zones)
            popUp->addItem(zone.zemlografDisplayName(), QVariant::fromValue(zone));
        popUp->insertSeparator(popUp->count());
        // Every other zone: the offsets and the named zones.
        for (const VKTimeZoneSubMenu &submenu : submenus) {
            if (submenu.items.isEmpty())
                continue;
            for (const VKTimeZoneMenuItem &item : submenu.items)
                popUp->addItem(item.title, item.lookupText);
            popUp->insertSeparator(popUp->count());
        }
    }
    for (QComboBox *popUp : {m_cameraZonePopUp.data(), m_photoZonePopUp.data()}) {
        const VKTimeZone current = popUp == m_cameraZonePopUp ? cameraTimeZone() : displayedPhotoTimeZone();
        // Only the sheet's own zones at the top are searched; the setters register a zone before
        // they call this, so it is found there. With five zones rows 0 to 4 are compared, and the
        // separator and the long list after them are not touched. If nothing matches, -1 leaves
        // the pop-up without a current row.
        int index = -1;
        for (int i = 0; i < m_timeZones.size() && i < popUp->count() && index < 0; ++i)
            if (popUp->itemData(i).canConvert<VKTimeZone>() && popUp->itemData(i).value<VKTimeZone>() == current)
                index = i;
        if (rebuild || popUp->currentIndex() != index)
            popUp->setCurrentIndex(index);
    }
    m_updatingControls = wasUpdating;
}

int ZMCameraSheetViewController::currentRow() const
{
    return m_imagesList ? m_imagesList->currentIndex().row() : -1;
}

void ZMCameraSheetViewController::setCurrentRow(int row)
{
    if (!m_imagesList)
        return;
    const QModelIndex index = m_imagesModel->index(row, 0);
    // A row out of range, such as the -1 for a photo that is not listed, gives an invalid index
    // and so clears the selection.
    if (index.isValid()) {
        m_imagesList->setCurrentIndex(index);
        m_imagesList->scrollTo(index);
    } else {
        m_imagesList->setCurrentIndex(QModelIndex());
    }
}

void ZMCameraSheetViewController::selectImage(Image *image)
{
    const int row = rowOfListedImage(image);
    // A changed row reaches selectionChanged() through the view's signal. If the row stays the
    // same no signal comes, though another photo may now be in it, so the method is called
    // directly in that case.
    if (m_imagesList && currentRow() != row) {
        setCurrentRow(row);
        return; // selectionChanged() follows
    }
    selectionChanged();
}

void ZMCameraSheetViewController::selectionChanged()
{
    Image *image = listedImageAt(currentRow());
    if (image == m_selectedImage && m_appeared)
        return;
    // Set before the updates, which all read it. The photo's own zone is then settled before its
    // time, because updateSelectedPhotoTime() depends on the zone to show.
    m_selectedImage = image;
    if (m_photoNameLabel)
        m_photoNameLabel->setText(image ? image->name() : QString());
    updateParsedDateTimeString();
    updateMetadataPhotoTimeZone();
    updateSelectedPhotoTime();
    updateOKButton();
    coalesceUpdatePreviewImageViews();
    updateBadgeButton();
}

void ZMCameraSheetViewController::updateBadgeButton()
{
    if (!m_badgeButton)
        return;
    // The badge shows whether the photo's own zone information is used (a globe) or not (struck through).
    const QString badge = m_selectedImage ? m_selectedImage->timeZoneBadge() : QString();
    m_badgeButton->setEnabled(m_selectedImage != nullptr);
    const QPixmap picture = zm_timeZoneBadgePixmap(badge, 16, palette().color(QPalette::ButtonText));
    // A null picture means there is nothing to draw for the badge; the empty icon then clears the
    // one left by the photo before.
    m_badgeButton->setIcon(picture.isNull() ? QIcon() : QIcon(picture));
    // Without a badge the button says what it is about.
    m_badgeButton->setText(picture.isNull() ? tr("Time Zone") : QString());
    m_badgeButton->setAccessibleName(tr("Time Zone"));
    m_badgeButton->setToolTip(timeZoneToggleTooltip());
}

QString ZMCameraSheetViewController::timeZoneToggleTooltip() const
{
    if (!m_selectedImage)
        return {};
    if (!m_selectedImage->dateTime().isValid())
        return tr("Photo has no time zone information. Camera clock settings apply.");
    // The camera's override is tested before the photo's own, so with both on the text points to
    // the option that outranks the badge.
    if (overrideTimeZone())
        return tr("Photo contains time zone information. Uncheck the time zone override option to use.");
    if (m_selectedImage->overrideTimeZoneValue())
        return tr("Photo contains time zone information. Click to use.");
    return tr("Photo contains time zone information. Click to override.");
}

// ---- Photo time-zone guess --------------------------------------------------------------------

LocationCoordinate2D ZMCameraSheetViewController::earliestPhotoLocation(const QList<Image *> &photos)
{
    // The earliest photos with both coordinates set (no time first), in one pass: a short list
    // kept in order, a later photo of the same time after an earlier one of the list.
    struct Candidate
    {
        bool timed;
        qint64 time;
        Image *photo;
    };
    auto earlier = [](const Candidate &a, const Candidate &b) {
        return a.timed != b.timed ? !a.timed : a.time < b.time;
    };
    std::vector<Candidate> earliest;
    // One place more than is kept, because a candidate is inserted before the last one is dropped;
    // the vector thus never has to grow.
    earliest.reserve(size_t(GuessedPhotoCount) + 1);
    for (qsizetype i = 0; i < photos.size(); ++i) {
        ManagedObject::prefetchAhead(photos, i);
        Image *photo = photos.at(i);
        // Read where the photo holds them, as the store compares them.
        if (!photo || !photo->storedAttributeValueAt(Image::latitude_Index).isValid()
            || !photo->storedAttributeValueAt(Image::longitude_Index).isValid())
            continue;
        const QVariant &timestamp = photo->storedAttributeValueAt(Image::timestamp_Index);
        const bool timed = timestamp.metaType().id() == QMetaType::QDateTime;
        const Candidate candidate{
            timed, timed ? static_cast<const QDateTime *>(timestamp.constData())->toMSecsSinceEpoch() : 0, photo};
        // Once the list is full, a candidate has to be earlier than its last entry. With room for
        // three and times 10, 20 and 30, another 30 is skipped, while 15 goes in after 10 and
        // pushes the old 30 out.
        if (earliest.size() == size_t(GuessedPhotoCount) && !earlier(candidate, earliest.back()))
            continue;
        earliest.insert(std::upper_bound(earliest.begin(), earliest.end(), candidate, earlier), candidate);
        if (earliest.size() > size_t(GuessedPhotoCount))
            earliest.pop_back();
    }
    // A stored pair of coordinates can still be out of range, so the first valid one among the
    // earliest photos is taken. If none of these is valid, photos beyond them are not tried.
    for (const Candidate &candidate : earliest) {
        const LocationCoordinate2D coordinate = candidate.photo->locationCoordinate();
        if (coordinate.isValid())
            return coordinate;
    }
    return kLocationCoordinate2DInvalid;
}

void ZMCameraSheetViewController::guessPhotoTimeZone()
{
    // Goes from a position to a place and from the place to its zone. The position comes from the
    // photos or, failing them, from the tracks. If a step finds nothing, the method returns and
    // the zone set before stays. Only the photo zone is guessed; the camera's zone is left alone.
    if (m_disablePhotoTimeZoneGuessing)
        return;
    ManagedObjectContext *project = ZMGeotagSheetSupport::projectContext(this);
    if (!project)
        return;
    Error error;
    // Every photo once, unsorted: only the earliest few with a position are wanted.
    const QList<Image *> photos = project->fetch<Image>(FetchRequest(Image::entityName()), &error);
    // A failed fetch is only logged: with no position from the photos, the search goes on with the
    // tracks.
    if (error)
        qCWarning(lcCameraSheet).noquote() << QStringLiteral("ERROR fetching Images: %1").arg(error.description());
    LocationCoordinate2D location = earliestPhotoLocation(photos);
    if (!location.isValid()) {
        Error segmentError;
        // At most ten segments that have a start date and stored points, earliest first. Their
        // points are read one segment at a time, and the loop stops at the first valid position.
        FetchRequest segments(TrackSegment::entityName(),
                              Predicate::andPredicate({Predicate::isNotNil(QStringLiteral("beginDate")),
                                                       Predicate::isNotNil(QStringLiteral("trackPointArray"))}),
                              {{QStringLiteral("beginDate"), true}}, 10);
        const QList<TrackSegment *> found = project->fetch<TrackSegment>(segments, &segmentError);
        if (segmentError)
            qCWarning(lcCameraSheet).noquote()
                << QStringLiteral("ERROR fetching TrackSegments: %1").arg(segmentError.description());
        for (TrackSegment *segment : found) {
            const ZMTrackPoints points = segment->trackPoints();
            const int latitudes = points.column(QStringLiteral("latitude"));
            const int longitudes = points.column(QStringLiteral("longitude"));
            // 1000 is out of range for a latitude and a longitude, so a missing column or value
            // makes the coordinate invalid and the loop moves on to the next point.
            auto number = [&](qsizetype i, int column) {
                return column >= 0 && points.has(i, column) ? points.value(i, column).toDouble() : 1000.0;
            };
            for (qsizetype i = 0; i < points.size(); ++i) {
                const LocationCoordinate2D coordinate{number(i, latitudes), number(i, longitudes)};
                if (coordinate.isValid()) {
                    location = coordinate;
                    break;
                }
            }
            if (location.isValid())
                break;
        }
    }
    if (!location.isValid())
        return;
    Error geocodeError;
    // The answer is used right after the call, so the sheet's appearance waits for the lookup.
    const std::optional<Placemark> placemark = Geocoder::shared()->reverseGeocodeLocation(location, &geocodeError);
    if (geocodeError) {
        qCWarning(lcCameraSheet).noquote() << QStringLiteral("Geocode failed with error: %1").arg(geocodeError.description());
        return;
    }
    if (!placemark) {
        qCWarning(lcCameraSheet).noquote() << QStringLiteral("No placemarks found");
        return;
    }
    const VKTimeZone zone = vk_timeZoneWithName(placemark->timeZoneName);
    if (!zone.isValid())
        return;
    setPhotoTimeZone(zone);
    updateSelectedPhotoTime();
}

// ---- Actions ----------------------------------------------------------------------------------

void ZMCameraSheetViewController::photoDatePickerAction()
{
    // Once the user has acted on the photo time, no later appearance of the sheet guesses a zone
    // over it.
    m_disablePhotoTimeZoneGuessing = true;
    // A time stepped or typed section by section into the hour that comes twice, far from the one
    // shown, sets nothing; the field says why.
    if (!photoDate().isValid())
        noteWallClockNotPlaced(m_photoDatePicker, m_pickerZone, m_shownPhotoDate);
    updateCameraTimeAndTimeZoneFromPhotoTime();
}

void ZMCameraSheetViewController::photoTimeZoneAction()
{
    photoDatePickerAction();
}

void ZMCameraSheetViewController::switchCameraTimeZoneAction(QObject *menuItem)
{
    const VKTimeZone zone = zoneOfItem(menuItem);
    if (!zone.isValid()) {
        // The pop-up already shows the row the user picked; this sets it back to the zone still in
        // force.
        updateZonePopUps();
        return;
    }
    setCameraTimeZone(zone);
}

void ZMCameraSheetViewController::switchPhotoTimeZoneAction(QObject *menuItem)
{
    const VKTimeZone zone = zoneOfItem(menuItem);
    if (!zone.isValid()) {
        updateZonePopUps();
        return;
    }
    // The picker's wall clock stays; it now means that reading in the chosen zone.
    const QDateTime wall = m_photoDatePicker->dateTime();
    setDisplayedPhotoTimeZone(zone);
    m_updatingControls = true;
    m_photoDatePicker->setDateTime(wall);
    m_updatingControls = false;
    // The same reading in another zone stands for another instant, so the camera's zone and clock
    // error are derived again from it.
    photoTimeZoneAction();
}

void ZMCameraSheetViewController::toggleTimeZoneOverride(bool alternate)
{
    if (!m_localCamera)
        return;
    // The two settings exclude each other here. Alt turns the override off and makes the clock
    // error always apply; a plain click flips the override and drops the other setting. From the
    // partly checked state, where the override is off, a plain click therefore leads to checked.
    if (alternate) {
        m_localCamera->setOverrideTimeZoneValue(false);
        m_localCamera->setAlwaysApplyClockErrorValue(true);
    } else {
        m_localCamera->setOverrideTimeZoneValue(!m_localCamera->overrideTimeZoneValue());
        m_localCamera->setAlwaysApplyClockErrorValue(false);
    }
    updateOverrideButton();
    // The override decides which zone the photo is shown in, so zone, time, pop-ups and badge all
    // follow; the time comes after the zone it is shown in.
    updateMetadataPhotoTimeZone();
    updateSelectedPhotoTime();
    updateZonePopUps();
    updateBadgeButton();
}

void ZMCameraSheetViewController::revertPhotoTimeAction()
{
    if (!m_selectedImage || m_selectedImage->dateTimeString().isEmpty() || !m_photoDatePicker->isEnabled())
        return;
    // Reads the recorded time in the photo time zone, as if the camera's clock had been right
    // there. The camera settings are then derived from that time, so a clock error or zone entered
    // before is replaced as well.
    const QDateTime recorded =
        ZMCameraClock::dateFromRecordedString(m_selectedImage->dateTimeString(), m_photoTimeZone.timeZone());
    if (!recorded.isValid())
        return;
    setPhotoDate(recorded);
    updateCameraTimeAndTimeZoneFromPhotoTime();
}

void ZMCameraSheetViewController::previousImageAction()
{
    if (m_listedImages.isEmpty())
        return;
    const int row = currentRow();
    // Wraps around: of four rows, row 0 and no selection (-1) both lead to row 3, and row 3 leads
    // to row 2.
    setCurrentRow(row <= 0 ? int(m_listedImages.size()) - 1 : row - 1);
}

void ZMCameraSheetViewController::nextImageAction()
{
    if (m_listedImages.isEmpty())
        return;
    const int row = currentRow();
    // Wraps the other way: of four rows, row 3 and no selection lead to row 0.
    setCurrentRow(row < 0 || row + 1 >= m_listedImages.size() ? 0 : row + 1);
}

void ZMCameraSheetViewController::photoTimeHelpAction(QObject *sender)
{
    showHelpText(tr("Select a photo of which you know exactly when you took it. Zemlograf will compute camera clock "
                    "settings. You can check the displayed camera time against the clock on your camera.\n\nUse a "
                    "photo of a watch, a GPS device, or a cell phone. If you do not have such a photo, you can skip "
                    "to directly setting the camera time zone and clock error.\n\nWhen the photo contains time zone "
                    "information, you can adjust the photo time only if you choose to override that information."),
                 qobject_cast<QWidget *>(sender));
}

void ZMCameraSheetViewController::cameraTimeHelpAction(QObject *sender)
{
    showHelpText(tr("Specify what time zone your camera clock was set to.\n\nAssuming you have not adjusted the "
                    "camera clock since taking your photos, the displayed time should match the clock on your "
                    "camera. Adjust the camera clock error to get an exact match.\n\nAlternatively, you can simply "
                    "specify the exact time the selected photo was taken."),
                 qobject_cast<QWidget *>(sender));
}

void ZMCameraSheetViewController::timeZoneOverrideHelpAction(QObject *sender)
{
    showHelpText(tr("By default, camera clock settings only apply to photos lacking time zone information.\n\nCheck "
                    "this option to override existing time zone information and apply camera clock settings to all "
                    "photos."),
                 qobject_cast<QWidget *>(sender));
}

void ZMCameraSheetViewController::timeZoneBadgeAction(QObject *sender)
{
    // The badge toggles its popover.
    if (m_badgePopover && m_badgePopover->isVisible()) {
        m_badgePopover->dismiss();
        return;
    }
    auto *anchor = qobject_cast<QWidget *>(sender);
    if (!m_selectedImage || !anchor)
        return;
    auto *popover = new ZMCameraSheetTimeZoneBadgePopoverViewController(m_selectedImage, this);
    // The popover's switch belongs to the selected photo and not to the camera, so unlike in
    // toggleTimeZoneOverride() the camera's override button needs no refresh.
    connect(popover, &ZMCameraSheetTimeZoneBadgePopoverViewController::overrideTimeZoneChanged, this, [this] {
        updateMetadataPhotoTimeZone();
        updateSelectedPhotoTime();
        updateZonePopUps();
        updateBadgeButton();
    });
    m_badgePopover = popover;
    popover->showRelativeToRect(anchor, anchor->rect());
}

// ---- OK and Cancel ----------------------------------------------------------------------------

QList<Image *> ZMCameraSheetViewController::photosOKAppliesTo() const
{
    ManagedObjectContext *project = ZMGeotagSheetSupport::projectContext(this);
    // Starts from the given photos, or from the whole project if none were given, and adds the
    // project photos in the list. The result holds the project's own objects, not the sheet's
    // copies.
    QList<Image *> photos = m_images;
    // All of them, in no particular order (ordering a large project's photos is work for nothing).
    if (!m_imagesGiven && project)
        photos = project->fetch<Image>(FetchRequest(Image::entityName()));
    if (!project || !m_localContext)
        return photos;
    // Every photo the sheet lists and lets the user time gets the time it shows (photos dropped
    // from outside the project are only references: they never reach it).
    QSet<Image *> applied(photos.begin(), photos.end());
    for (Image *listed : m_listedImages)
        if (listed->managedObjectContext() == project && !applied.contains(listed)) {
            applied.insert(listed);
            photos.append(listed);
        }
    return photos;
}

void ZMCameraSheetViewController::okSheet(QObject *)
{
    // Edits still open in a field are committed before anything is read, since they may change the
    // settings. The method only starts the work: the question about typed times and the commit
    // follow in callbacks, and m_askingAboutTypedTimes turns away a second OK until the question
    // is answered.
    if (m_askingAboutTypedTimes || !ZMGeotagSheetSupport::commitEditing(this) || !okButtonEnabled() || !m_localCamera)
        return;
    ZMNavigationSheetController *sheet = navigationSheetController();
    if (!sheet)
        return;
    ManagedObjectContext *project = ZMGeotagSheetSupport::projectContext(this);
    const QList<Image *> photos = photosOKAppliesTo();
    // A photo whose time is not the one the camera, as it stood before the sheet, gives it had its
    // time set by hand: the new settings replace it only when the user says so.
    Camera *projectCamera = project ? Camera::cameraInContext(project) : nullptr;
    ManagedObjectContext *local = m_localContext.get();
    Camera *localCamera = m_localCamera;
    m_askingAboutTypedTimes = true;
    // The sheet waits while a large project's photos are looked at, a slice at a time.
    setEnabled(false);
    QPointer<ZMCameraSheetViewController> self(this);
    // The first function gives the time a photo has if nobody typed one, the second the time under
    // the new settings. Example: a photo stored with 12:30 that the camera as it stood puts at
    // 12:00 counts as typed.
    ZMTypedPhotoTimes::splitInSlices(
        this, photos,
        [projectCamera, timed = m_timedInSheet](Image *photo) {
            // A photo the user timed here follows the sheet, like the camera's own photos: what the
            // sheet showed for it is what it gets.
            return timed.contains(photo->objectID()) ? photo->timestamp() : photo->timestampWithCamera(projectCamera);
        },
        [local, localCamera](Image *photo) {
            // The sheet's copy where it has one (its own zone switch may have changed it).
            auto *copy = dynamic_cast<Image *>(local->objectRegisteredForID(photo->objectID()));
            return (copy ? copy : photo)->timestampWithCamera(localCamera);
        },
        [self, sheet = QPointer<ZMNavigationSheetController>(sheet)](const ZMTypedPhotoTimes::Split &split) {
            // Either may have been closed while the slices ran, so nothing is touched before both
            // are known to exist.
            if (!self || !sheet)
                return;
            self->setEnabled(true);
            ZMTypedPhotoTimes::ask(sheet->window(), split.typed, [self, split](std::optional<bool> keep) {
                if (!self)
                    return;
                self->m_askingAboutTypedTimes = false;
                // Without an answer nothing is committed; the sheet stays open and OK can be
                // pressed again.
                if (keep)
                    self->commitAndApply(ZMTypedPhotoTimes::toRecompute(split, *keep));
            });
        });
}

void ZMCameraSheetViewController::commitAndApply(const QList<Image *> &photos)
{
    ZMNavigationSheetController *sheet = navigationSheetController();
    if (!sheet || !m_localCamera)
        return;
    const std::optional<qint64> clockError = m_localCamera->clockError().isValid()
                                                 ? std::optional<qint64>(m_localCamera->clockErrorValue())
                                                 : std::nullopt;
    const ZMCameraSetupCommit commit =
        ZMCameraClock::commitValues(cameraTimeZone(), clockError, overrideTimeZone(), m_photoTimeZone,
                                    m_metadataPhotoTimeZone, m_hasSeenImageWithNoTimeZone);
    Error error;
    // The camera is committed before the photos are handed on, because their new times are worked
    // out from it.
    if (!commit.commit(m_localCamera, UserDefaults::standard(), &error)) {
        presentErrorAlert(error, {}, sheet->sheetContext().window);
        dismissWithReturnCode(1);
        return;
    }
    ManagedObjectContext *project = ZMGeotagSheetSupport::projectContext(this);
    ZMSheetViewController *timestamps = ZMGeotagSheetFactory::makeSheet(ZMGeotagSheetFactory::Sheet::TimestampLoading);
    if (ZMTimestampLoadingSheet *loading = ZMGeotagSheetFactory::timestampLoadingSheet(timestamps)) {
        loading->setImages(photos);
        // Passed on only if it was set, since no set and an empty set differ: cancel() likewise
        // asks only whether there is one.
        if (m_followupTrackValueKeys)
            loading->setFollowupTrackValueKeys(*m_followupTrackValueKeys);
        // The photo whose time was picked on a track is matched at it, wherever its position came
        // from; every other photo follows the usual rule.
        if (m_forceGeocoding)
            loading->setImagesAskedFor(m_timeMatchImages);
        sheet->pushSheetViewController(timestamps);
        return;
    }
    // Without the timestamp sheet the photos' times follow the new settings here.
    if (Camera *camera = project ? Camera::cameraInContext(project) : nullptr)
        for (Image *photo : photos)
            photo->followCamera(camera);
    dismissWithReturnCode(1);
}

void ZMCameraSheetViewController::cancel()
{
    if (!cancelButtonEnabled())
        return;
    // Without keys for a follow-up there is nothing to go on with, so Cancel just closes the
    // sheet.
    if (!m_followupTrackValueKeys) {
        dismissWithReturnCode(0);
        return;
    }
    ManagedObjectContext *project = ZMGeotagSheetSupport::projectContext(this);
    Camera *camera = project ? Camera::cameraInContext(project) : nullptr;
    // Asked of the project's camera, not of the sheet's copy, whose changes are being dropped. The
    // answer, the context and the keys are all taken before the dismissal, because this page may
    // not be usable after it.
    const bool cameraWasSetUp = camera && camera->isSetUpValue();
    ZMNavigationSheetController *sheet = navigationSheetController();
    const ZMSheetContext context = sheet ? sheet->sheetContext() : ZMSheetContext();
    const QSet<QString> keys = *m_followupTrackValueKeys;
    dismissWithReturnCode(0);
    // Geocoding goes on only with a camera that had been set up before; its clock settings are
    // what the photo times rest on.
    if (!cameraWasSetUp || !context.managedObjectContext)
        return;
    // After a track import the geocoding goes on as the import would have done.
    QTimer::singleShot(0, context.window, [context, keys] {
        // The project may have been closed between the dismissal and the timer.
        if (!context.managedObjectContext)
            return;
        Configuration *configuration = Configuration::configurationInContext(context.managedObjectContext);
        if (!configuration)
            return;
        ZMSheetViewController *page = nullptr;
        // A project without geocoding settings gets the settings sheet first. One that has them
        // goes straight to the run, but only with automatic geocoding on; otherwise nothing opens.
        if (!configuration->isSetUpValue()) {
            auto *settings = new ZMTrackGeocodeSheetViewController;
            settings->setTrackValueKeys(keys);
            page = settings;
        } else if (configuration->automaticGeocodingValue()) {
            page = new ZMImageGeocodingSheetViewController;
        }
        if (page)
            (new ZMNavigationSheetController(context, page))->beginSheetWithCompletionHandler();
    });
}

void ZMCameraSheetViewController::dismissWithReturnCode(int code)
{
    // The clock and the map work are ended before the page is dismissed, so neither goes on
    // working for a sheet that is closing.
    if (m_updateTimer)
        m_updateTimer->stop();
    cancelMapWork();
    dismissSheetWithReturnCode(code);
}

// ---- Dropped photos, preview and Quick Look ----------------------------------------------------

bool ZMCameraSheetViewController::cameraSheetDropView(ZMCameraSheetDropView *, const QStringList &files)
{
    ManagedObjectContext *project = ZMGeotagSheetSupport::projectContext(this);
    if (!m_localContext || !project)
        return false;
    // Dropped photos live in a context of their own on top of the sheet's. They can be shown with
    // the sheet's camera, yet their context is not the project's, and by that photosOKAppliesTo()
    // keeps them out.
    if (!m_scratchContext)
        m_scratchContext = std::make_unique<ManagedObjectContext>(m_localContext.get());
    if (!m_imageLoadingQueue) {
        m_imageLoadingQueue = std::make_unique<OperationQueue>();
        m_imageLoadingQueue->setName(QStringLiteral("Camera Image Loading"));
        m_imageLoadingQueue->setMaxConcurrentOperationCount(16);
    }
    // Worked on as a copy, so a drop from which nothing could be taken leaves the list as it was.
    QList<Image *> offered = m_scratchImages;
    Image *last = nullptr;
    QPointer<ZMCameraSheetViewController> self(this);
    for (const QString &path : files) {
        if (!vk_isReadableFile(path))
            continue;
        const QVariantMap properties = ZMImageProperties::propertiesWithPath(path);
        Error error;
        Image *known = Image::fetchImageWithSource(properties.value(QStringLiteral("sourceIdentifier")).toString(),
                                                   properties.value(QStringLiteral("imageIdentifier")).toString(),
                                                   project, &error);
        // For a file the project does not know, localCopy() gets null and returns null, and a
        // scratch photo is made further down.
        if (Image *copy = localCopy(known)) {
            // A photo of the project: its own copy, with the camera set-up it already has.
            if (!offered.contains(copy))
                offered.append(copy);
            last = copy;
            continue;
        }
        Image *image = ZMImageProperties::createImageWithProperties(properties, m_scratchContext.get(), &error);
        if (!image) {
            qCWarning(lcCameraSheet).noquote() << QStringLiteral("Cannot offer %1: %2").arg(path, error.description());
            continue;
        }
        if (!offered.contains(image))
            offered.append(image);
        last = image;
        // The recorded time and the rest of the metadata are read off the main thread.
        QPointer<ManagedObjectNotifier> guard = image->notifier();
        // The block works on plain values only and just carries the guard along. The photo itself
        // is touched back on the main thread, and only if neither it nor the sheet has gone by
        // then.
        m_imageLoadingQueue->addOperationWithBlock([self, guard, properties] {
            const std::optional<QVariantMap> loaded = ZMImageProperties::loadPropertiesFromFile(properties, nullptr, nullptr);
            if (!loaded)
                return;
            QMetaObject::invokeMethod(qApp, [self, guard, loaded] {
                if (!self || !guard)
                    return;
                static_cast<Image *>(guard->object())->loadImageProperties(*loaded);
                // The refresh works on whichever photo is selected by now. If that is another one,
                // its values are simply shown again.
                self->updateParsedDateTimeString();
                self->updateMetadataPhotoTimeZone();
                self->updateSelectedPhotoTime();
                self->updateOKButton();
                self->updateBadgeButton();
            }, Qt::QueuedConnection);
        });
    }
    if (!last)
        return false;
    m_scratchImages = offered;
    setupImages();
    coalesceUpdatePreviewImageViews();
    // setupImages() makes a selection of its own, so the dropped photo has to be selected after
    // it.
    selectImage(last);
    return true;
}

void ZMCameraSheetViewController::coalesceUpdatePreviewImageViews()
{
    if (m_previewTimer)
        m_previewTimer->start();
}

void ZMCameraSheetViewController::updatePreviewImageViews()
{
    if (!m_photoImageView)
        return;
    m_photoImageView->clear();
    // Counted up even when there is no path to load, so that a preview still on its way for the
    // photo before is dropped when it arrives.
    const quint64 generation = ++m_previewGeneration;
    const QString path = m_selectedImage ? m_selectedImage->previewImagePath() : QString();
    if (path.isEmpty())
        return;
    // Twice the longer side of the label, kept between 400 and 800: a label of 200 by 130 asks for
    // 400, one 300 wide for 600, and one 500 wide for 800 instead of 1000.
    const int side = std::clamp(2 * std::max(m_photoImageView->width(), m_photoImageView->height()), 400, 800);
    QPointer<ZMCameraSheetViewController> self(this);
    (void)QtConcurrent::run(Parallel::backgroundPool(), [self, generation, path, side] {
        const QImage image = vk_previewImageAtPath(path, side);
        if (image.isNull())
            return;
        QMetaObject::invokeMethod(qApp, [self, generation, path, image] {
            // A preview that arrives after the selection moved on is dropped.
            if (!self || generation != self->m_previewGeneration || !self->m_photoImageView || !self->m_selectedImage
                || self->m_selectedImage->previewImagePath() != path)
                return;
            // Measured when the picture arrives, as the label may have changed its size since the
            // load began.
            const QSize room = self->m_photoImageView->contentsRect().size();
            self->m_photoImageView->setPixmap(
                QPixmap::fromImage(image.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
            if (PreviewPanel::sharedPreviewPanelExists() && PreviewPanel::sharedPreviewPanel()->owner() == self.data())
                PreviewPanel::sharedPreviewPanel()->reloadData();
        }, Qt::QueuedConnection);
    });
}

void ZMCameraSheetViewController::toggleQuickLook()
{
    if (PreviewPanel::sharedPreviewPanelExists() && PreviewPanel::sharedPreviewPanel()->isVisible()) {
        PreviewPanel::sharedPreviewPanel()->orderOut();
        return;
    }
    PreviewPanel *panel = PreviewPanel::sharedPreviewPanel();
    QPointer<ZMCameraSheetViewController> self(this);
    // The callbacks look up the selected photo each time they are called, so after a step to
    // another photo reloadData() is enough to show it.
    panel->setDataSource(
        this,
        [self] {
            QList<PreviewPanel::Item> items;
            if (self && self->m_selectedImage)
                items.append({self->m_selectedImage->previewImagePath(), self->m_selectedImage->name()});
            return items;
        },
        [self](QKeyEvent *event) {
            if (!self)
                return false;
            // Right and Up go forward, Left and Down go back. Returning false marks any other key
            // as not handled here.
            switch (event->key()) {
            case Qt::Key_Right:
            case Qt::Key_Up:
                self->nextImageAction();
                break;
            case Qt::Key_Left:
            case Qt::Key_Down:
                self->previousImageAction();
                break;
            default:
                return false;
            }
            PreviewPanel::sharedPreviewPanel()->reloadData();
            return true;
        });
    panel->reloadData();
    panel->makeKeyAndOrderFront();
}

bool ZMCameraSheetViewController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_photoImageView && event->type() == QEvent::MouseButtonRelease) {
        toggleQuickLook();
        // True ends the event here; the label itself does not see the release.
        return true;
    }
    return ZMSheetViewController::eventFilter(watched, event);
}

void ZMCameraSheetViewController::mapHelpAction(QObject *sender)
{
    showHelpText(tr("Zemlograf can match the photo time to a GPS track log and determine where you took the photo. "
                    "You can check the photo location on the map.\n\nAlternatively, you can pick a location on the "
                    "track log, and Zemlograf will tell you the date & time you were at that location. Use this "
                    "information to set the photo time.."),
                 qobject_cast<QWidget *>(sender));
}

void ZMCameraSheetViewController::trackImportAction(QObject *sender)
{
    ZMNavigationSheetController *sheet = navigationSheetController();
    QWidget *window = sheet ? sheet->sheetContext().window.data() : nullptr;
    // The import is sent on to the project's window and not done here. Segments it adds come back
    // through the objectsDidChange connection made in sheetViewWillAppear(), which reloads the
    // track lines. Without a window nothing is sent.
    if (window)
        ZMResponder::sendAction("trackImportAction", window, sender ? sender : this);
}
