/*
 * Presents the settings of a Google Earth export and hands them to a worker that suits the chosen
 * destination. Settings are loaded from the user defaults into members; the setters change a
 * member and then call refreshControls, which copies the members back into the widgets. OK reads
 * the fields, saves the settings, puts the photos in order and pushes the next page: a path
 * chooser for folder, web server and KMZ, or a naming page for Dropbox. Dropbox is reached through
 * a set of hooks shared by all these sheets. The caption comes from the project and is stored back
 * there when an export goes ahead.
 */
#include "earth/ZMGoogleEarthExportSheetViewController.h"

#include "earth/ZMImageKeyholeFolderExportSheetViewController.h"
#include "earth/ZMImageKeyholeKMZExportSheetViewController.h"
#include "export/ZMCSVExportSheetViewController.h"
#include "model/Image.h"
#include "model/MetaAttribute.h"
#include "model/ZMDocument.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "ui/ZMAppServices.h"
#include "ui/ZMMinutesField.h"
#include "ui/ZMTypedSpinBox.h"
#include "ui/ZMNavigationSheetController.h"
#include "util/Formatter.h"
#include "util/VKArrayAdditions.h"
#include "util/VKStringAdditions.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace {

// One set for the whole program, so setDropboxHooks affects sheets that are already open too. Each
// hook is tested before it is called; a missing one turns its part of the Dropbox support off.
ZMGoogleEarthExportSheetViewController::DropboxHooks &dropboxHooks()
{
    static ZMGoogleEarthExportSheetViewController::DropboxHooks hooks;
    return hooks;
}

// The sizes offered at first; refreshControls adds the current size when it is not among them.
const int ImageSizes[] = {320, 480, 640, 800, 1024, 1280, 1600, 2048};

} // namespace

ZMGoogleEarthExportSheetViewController::ZMGoogleEarthExportSheetViewController(QWidget *parent)
    : ZMExportSettingsSheetViewController(QStringLiteral("gee"), parent),
      m_templateChoice(ZMKMLTemplateManager::sharedTemplateManager(),
                       ZMCSVExportSheetViewController::resolvedTemplatePath(
                           UserDefaults::standard()->stringForKey(QStringLiteral("geeTemplatePath"))),
                       this, [this] { refreshControls(); })
{
    // The widgets do not exist yet, so the refreshControls call at the end of loadDefaults does no
    // more than work out the state of the OK button.
    loadDefaults(UserDefaults::standard());
    // The observer's closure is held by the notification centre, outside this object's control, so
    // it keeps a guarded pointer rather than `this`.
    QPointer<ZMGoogleEarthExportSheetViewController> self(this);
    m_dropboxObserver = NotificationCenter::defaultCenter()->addObserver(
        QStringLiteral("ZMCloudAuthenticationStateChangedNotification"), nullptr, [self](const Notification &) {
            // The update is queued, so it runs from the event loop and not inside the code that
            // posted the notification. The sheet may be deleted in between, hence the second test
            // of `self`.
            if (self)
                QMetaObject::invokeMethod(self, [self] { if (self) self->dropboxAuthHelperStateChanged(); }, Qt::QueuedConnection);
        });
    // The account may be linked or unlinked while another program is in front, so the hooks are
    // asked again each time this one becomes active.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            dropboxAuthHelperStateChanged();
    });
}

ZMGoogleEarthExportSheetViewController::~ZMGoogleEarthExportSheetViewController()
{
    // Without this the notification centre would keep the closure after the sheet is gone.
    NotificationCenter::defaultCenter()->removeObserver(m_dropboxObserver);
}

void ZMGoogleEarthExportSheetViewController::setDropboxHooks(const DropboxHooks &hooks)
{
    dropboxHooks() = hooks;
}

QVariantList ZMGoogleEarthExportSheetViewController::loadAltitudeModes()
{
    // The order matters: refreshControls selects index 1 for "absolute" and index 0 for anything
    // else.
    return {QVariantMap{{QStringLiteral("altitudeMode"), QStringLiteral("clampToGround")},
                        {QStringLiteral("name"), zm_localizedString("Clamp to ground")}},
            QVariantMap{{QStringLiteral("altitudeMode"), QStringLiteral("absolute")},
                        {QStringLiteral("name"), zm_localizedString("Absolute")}}};
}

QString ZMGoogleEarthExportSheetViewController::normalizedBaseURL(const QString &text)
{
    QString base = text;
    while (!base.isEmpty() && (base.front() == QLatin1Char(' ') || base.front() == QLatin1Char('\t')))
        base.remove(0, 1);
    while (!base.isEmpty() && (base.back() == QLatin1Char(' ') || base.back() == QLatin1Char('\t')))
        base.chop(1);
    if (base.isEmpty())
        return base;
    if (!base.contains(QLatin1String("://")))
        base.prepend(QStringLiteral("http://"));
    if (!base.endsWith(QLatin1Char('/')))
        base.append(QLatin1Char('/'));
    return base;
}

// Reads the stored settings and replaces values outside their range, so that the rest of the class
// can rely on them. The base class loads its own part first.
void ZMGoogleEarthExportSheetViewController::loadDefaults(UserDefaults *defaults)
{
    ZMExportSettingsSheetViewController::loadDefaults(defaults);
    m_useStills = defaults->boolForKey(QStringLiteral("geeUseStills"));
    m_altitudeMode = defaults->stringForKey(QStringLiteral("geeAltitudeMode"));
    // Anything but "absolute", including a missing value, becomes "clampToGround".
    if (m_altitudeMode != QLatin1String("absolute"))
        m_altitudeMode = QStringLiteral("clampToGround");
    m_useThumbnails = defaults->boolForKey(QStringLiteral("geeUseThumbnails"));
    // Clamped as a 64-bit number before the cast, so a huge stored value cannot wrap around in
    // int. 9000 becomes 8192; zero and negative values become 0 and then the default of 800.
    m_imageSize = int(std::clamp<qint64>(defaults->integerForKey(QStringLiteral("geeImageSize")), 0, 8192));
    if (m_imageSize <= 0)
        m_imageSize = 800;
    m_includeTrackLog = defaults->boolForKey(QStringLiteral("geeTrackLog"));
    m_prefixMinutes = int(std::clamp<qint64>(defaults->integerForKey(QStringLiteral("geePrefix")), -100000, 100000));
    m_suffixMinutes = int(std::clamp<qint64>(defaults->integerForKey(QStringLiteral("geeSuffix")), -100000, 100000));
    m_destination = int(defaults->integerForKey(QStringLiteral("geeDestination")));
    // A destination outside the known values falls back to the folder, since the number is also
    // used as the index in the pop-up menu.
    if (m_destination < DestinationFolder || m_destination > DestinationKMZ)
        m_destination = DestinationFolder;
    m_baseURLString = defaults->stringForKey(QStringLiteral("geeBaseURL"));
    m_openInGoogleEarth = defaults->boolForKey(QStringLiteral("geeOpenInGoogleEarth"));
    refreshControls();
}

// ---- Properties ---------------------------------------------------------------------------------

void ZMGoogleEarthExportSheetViewController::setSelectedTemplate(const ZMTemplateItemPtr &item)
{
    m_templateChoice.setSelected(item);
    refreshControls();
}

void ZMGoogleEarthExportSheetViewController::setAltitudeMode(const QString &mode)
{
    // The mode is not checked here; refreshControls shows any value except "absolute" as clamp to
    // ground.
    m_altitudeMode = mode;
    refreshControls();
}

void ZMGoogleEarthExportSheetViewController::setRootCaption(const QString &caption)
{
    m_rootCaption = caption;
    // Marks the caption as decided, so that setupRootCaption does not replace it when the sheet
    // appears. This holds for an empty caption too.
    m_captionSet = true;
    refreshControls();
}

void ZMGoogleEarthExportSheetViewController::setUseStills(bool on)
{
    m_useStills = on;
    refreshControls();
}

// The stills setting that applies now, as opposed to the user's own choice in m_useStills. Images
// filter 4 is tested first and gives false even for KMZ; otherwise KMZ forces stills on.
// m_useStills is left alone, so the choice returns when another destination is selected.
bool ZMGoogleEarthExportSheetViewController::useStillsForCurrentExport() const
{
    if (imagesFilter() == 4)
        return false;
    return m_destination == DestinationKMZ ? true : m_useStills;
}

void ZMGoogleEarthExportSheetViewController::setUseThumbnails(bool on)
{
    m_useThumbnails = on;
    refreshControls();
}

void ZMGoogleEarthExportSheetViewController::setImageSize(int pixels)
{
    m_imageSize = pixels;
    refreshControls();
}

void ZMGoogleEarthExportSheetViewController::setIncludeTrackLog(bool on)
{
    m_includeTrackLog = on;
    refreshControls();
}

void ZMGoogleEarthExportSheetViewController::setPrefixMinutes(int minutes)
{
    m_prefixMinutes = minutes;
    refreshControls();
}

void ZMGoogleEarthExportSheetViewController::setSuffixMinutes(int minutes)
{
    m_suffixMinutes = minutes;
    refreshControls();
}

void ZMGoogleEarthExportSheetViewController::setDestination(int destination)
{
    // Keeps the value inside the enumeration, because refreshControls passes it to the pop-up menu
    // as an index.
    m_destination = std::clamp(destination, int(DestinationFolder), int(DestinationKMZ));
    refreshControls();
}

void ZMGoogleEarthExportSheetViewController::setBaseURLString(const QString &base)
{
    m_baseURLString = base;
    refreshControls();
}

void ZMGoogleEarthExportSheetViewController::setOpenInGoogleEarth(bool on)
{
    m_openInGoogleEarth = on;
    refreshControls();
}

// Fills in the caption once: the one stored in the project if there is one, otherwise the
// project's name. A caption that was typed or set earlier is kept.
void ZMGoogleEarthExportSheetViewController::setupRootCaption()
{
    ZMNavigationSheetController *sheet = navigationSheetController();
    // Without a navigation sheet there is no project to ask. m_captionSet stays false in that
    // case, so a later call can still fill the caption in.
    if (!sheet || m_captionSet)
        return;
    ManagedObjectContext *context = sheet->sheetContext().managedObjectContext;
    const QByteArray data = context ? MetaAttribute::attributeDataForKey(QStringLiteral("rootCaption"), context) : QByteArray();
    if (!data.isEmpty())
        m_rootCaption = QString::fromUtf8(data);
    else if (const QString name = projectNameCaption(); !name.isEmpty())
        m_rootCaption = name;
    // Set even when neither source gave a caption, so later appearances of the sheet do not look
    // again.
    m_captionSet = true;
    refreshControls();
}

// The caption a project gets without the user's help. storeRootCaption compares against it, so
// both the default and the comparison must come from here.
QString ZMGoogleEarthExportSheetViewController::projectNameCaption() const
{
    ZMNavigationSheetController *sheet = navigationSheetController();
    auto *document = sheet ? qobject_cast<ZMDocument *>(sheet->masterDocument()) : nullptr;
    if (!document)
        return {};
    // Only the last suffix is dropped: a file named "Alps.May.abc" gives "Alps.May".
    if (!document->filePath().isEmpty())
        return QFileInfo(document->filePath()).completeBaseName();
    // A project never saved: "Untitled", as its window is named.
    ZMAppServices *app = ZMAppServices::instance();
    return app ? app->displayName(document) : QString();
}

// Writes the caption into the project, at the point where the export goes ahead. When the project
// already has a stored caption, the new one is written even if it equals the project's name, so
// going back to the name replaces the older text.
void ZMGoogleEarthExportSheetViewController::storeRootCaption()
{
    ZMNavigationSheetController *sheet = navigationSheetController();
    ManagedObjectContext *context = sheet ? sheet->sheetContext().managedObjectContext : nullptr;
    if (!context)
        return;
    const QString key = QStringLiteral("rootCaption");
    // The caption the project's name gives, never changed, is not stored: storing it would mark
    // the project edited by an export, and a renamed project's export follows its new name.
    if (!MetaAttribute::metaAttributeWithKey(key, context, false) && m_rootCaption == projectNameCaption())
        return;
    // Stores nothing when the project holds this caption already.
    MetaAttribute::setAttributeData(m_rootCaption.toUtf8(), key, context);
}

// Dropbox needs a configured application and a signed-in account; the other destinations need
// photos and a template. For Dropbox, okSheet itself deals with a missing template or an empty
// photo list.
void ZMGoogleEarthExportSheetViewController::setupOkButtonEnabled()
{
    if (m_destination == DestinationDropbox) {
        const DropboxHooks &hooks = dropboxHooks();
        m_okButtonEnabled = hooks.isConfigured && hooks.isConfigured() && hooks.isSignedIn && hooks.isSignedIn();
    } else {
        m_okButtonEnabled = !images().isEmpty() && selectedTemplate() != nullptr;
    }
    // There is no button before loadView. The result stays in m_okButtonEnabled, and
    // refreshControls runs this again once the view is loaded.
    if (m_okButton)
        m_okButton->setEnabled(m_okButtonEnabled);
}

// Shows the Dropbox row for its destination alone and fills it according to the hooks: a note when
// Dropbox is not configured, otherwise the link button and the privacy policy.
void ZMGoogleEarthExportSheetViewController::setupDropboxControls()
{
    // Can be called before the view exists, through the notification or the activation of the
    // application.
    if (!m_dropboxRow)
        return;
    const bool dropbox = m_destination == DestinationDropbox;
    m_dropboxRow->setVisible(dropbox);
    const DropboxHooks &hooks = dropboxHooks();
    const bool configured = hooks.isConfigured && hooks.isConfigured();
    if (!configured) {
        m_dropboxLinkButton->setVisible(false);
        m_privacyPolicyLinkTextField->setText(
            zm_localizedString("Dropbox is not configured in this installation: the setting “dropboxAppKey” holds no Dropbox application key."));
        m_privacyPolicyLinkTextField->setWordWrap(true);
        m_privacyPolicyLinkTextField->setOpenExternalLinks(false);
        return;
    }
    m_dropboxLinkButton->setVisible(true);
    // The button's label follows the same test as linkDropboxAccount, so it names what a click
    // will do.
    m_dropboxLinkButton->setText(hooks.isSignedIn && hooks.isSignedIn() ? zm_localizedString("Unlink Dropbox Account")
                                                                        : zm_localizedString("Link Dropbox Account"));
    // The translated text goes into HTML, so it is escaped to keep characters such as "&" and "<"
    // from being read as markup.
    m_privacyPolicyLinkTextField->setText(QStringLiteral("<a href=\"https://www.dropbox.com/terms#privacy\">%1</a>")
                                              .arg(zm_localizedString("Dropbox Privacy Policy").toHtmlEscaped()));
    m_privacyPolicyLinkTextField->setOpenExternalLinks(true);
}

// Called whenever the sign-in state may have changed. Both the row and the OK button depend on it,
// so they are updated together.
void ZMGoogleEarthExportSheetViewController::dropboxAuthHelperStateChanged()
{
    setupDropboxControls();
    setupOkButtonEnabled();
}

void ZMGoogleEarthExportSheetViewController::updateImagesCountDisplay()
{
    ZMExportSettingsSheetViewController::updateImagesCountDisplay();
    setHeaderMessage(zm_localizedCountString(images().size(), "Export %1 photo to Google Earth", "Export %1 photos to Google Earth"));
    // A change of the photos or of the images filter also affects the stills check box and the OK
    // button, which are refreshed here.
    refreshControls();
}

void ZMGoogleEarthExportSheetViewController::sheetViewWillAppear(bool animated)
{
    ZMExportSettingsSheetViewController::sheetViewWillAppear(animated);
    // Done on appearing and not in the constructor, because the project is reached through the
    // navigation sheet, which the sheet has to belong to by then.
    setupRootCaption();
}

void ZMGoogleEarthExportSheetViewController::manageTemplates(QObject *)
{
    if (ZMAppServices *app = ZMAppServices::instance())
        app->showPreferencesPane(QStringLiteral("kml-templates"));
}

// Signs out when an account is linked and starts the linking when none is. Does nothing when
// Dropbox is not configured.
void ZMGoogleEarthExportSheetViewController::linkDropboxAccount(QObject *)
{
    const DropboxHooks &hooks = dropboxHooks();
    if (!hooks.isConfigured || !hooks.isConfigured())
        return;
    if (hooks.isSignedIn && hooks.isSignedIn()) {
        if (hooks.unlink)
            hooks.unlink();
    } else if (hooks.link) {
        hooks.link(window());
    }
    // Shows a change that took effect at once. A sign-in that completes later is picked up by the
    // observer or the activation handler set up in the constructor.
    dropboxAuthHelperStateChanged();
}

// ---- OK -----------------------------------------------------------------------------------------

void ZMGoogleEarthExportSheetViewController::configureWorker(ZMImageKeyholeExportSheetViewController *worker,
                                                             const QList<Image *> &photos, bool useMeCard)
{
    worker->setImages(photos);
    worker->setUseMeCard(useMeCard);
    // Needs a selected template, which okSheet checks before it gets this far.
    worker->setTemplatePath(selectedTemplate()->filePath());
    worker->setUseStills(useStillsForCurrentExport());
    worker->setAltitudeMode(m_altitudeMode);
    worker->setRootCaption(m_rootCaption);
    worker->setUseThumbnails(m_useThumbnails);
    worker->setImageSize(m_imageSize);
    worker->setIncludeTrackLog(m_includeTrackLog);
    worker->setPrefixMinutes(m_prefixMinutes);
    worker->setSuffixMinutes(m_suffixMinutes);
}

// Takes over what is still in the fields, saves the settings and starts the export for the chosen
// destination. The settings are saved before the photos are looked at and before a path is chosen,
// so they are kept even if no export follows.
void ZMGoogleEarthExportSheetViewController::okSheet(QObject *)
{
    ZMNavigationSheetController *sheet = navigationSheetController();
    const ZMTemplateItemPtr chosen = selectedTemplate();
    if (!sheet || !chosen)
        return;
    // A number of minutes typed but not read (the field was not left) is read now; one that does
    // not read stops here with its note.
    if (!ZMTypedSpinBox::commitFields(this))
        return;
    if (m_captionField)
        m_rootCaption = m_captionField->text();
    if (m_baseURLField)
        m_baseURLString = m_baseURLField->text();
    UserDefaults *defaults = UserDefaults::standard();
    storeImagesChoice(defaults);
    // The normalized address is what gets stored and exported; the text in the field is not
    // changed.
    const QString base = normalizedBaseURL(m_baseURLString);
    // The path is converted for storage here and turned back by resolvedTemplatePath in the
    // constructor, so the two functions must stay a matching pair.
    defaults->setValue(QStringLiteral("geeTemplatePath"), ZMCSVExportSheetViewController::storedTemplatePath(chosen->filePath()));
    defaults->setValue(QStringLiteral("geeUseStills"), m_useStills);
    defaults->setValue(QStringLiteral("geeAltitudeMode"), m_altitudeMode);
    defaults->setValue(QStringLiteral("geeUseThumbnails"), m_useThumbnails);
    defaults->setValue(QStringLiteral("geeImageSize"), m_imageSize);
    defaults->setValue(QStringLiteral("geeTrackLog"), m_includeTrackLog);
    defaults->setValue(QStringLiteral("geePrefix"), m_prefixMinutes);
    defaults->setValue(QStringLiteral("geeSuffix"), m_suffixMinutes);
    defaults->setValue(QStringLiteral("geeDestination"), m_destination);
    defaults->setValue(QStringLiteral("geeBaseURL"), base);
    defaults->setValue(QStringLiteral("geeOpenInGoogleEarth"), m_openInGoogleEarth);
    const bool useMeCard = defaults->boolForKey(QStringLiteral("geeUseMeCard"));

    QList<Image *> photos = images();
    // Sorting by name takes precedence when both settings are on; with neither, the order of
    // images() is kept. The names are compared by character codes, so "IMG_10" comes before
    // "IMG_2" and capitals come before small letters.
    if (defaults->boolForKey(QStringLiteral("geeSortByName"))) {
        vk_stableSortByKey(photos, [](Image *photo) { return photo->name(); }, std::less<QString>());
    } else if (defaults->boolForKey(QStringLiteral("geeSortByDate"))) {
        vk_stableSortByKey(photos, [](Image *photo) { return photo->timestamp(); }, [](const QDateTime &ta, const QDateTime &tb) {
            // Photos without a valid date go first and count as equal to each other, which gives
            // the sort a consistent order. With the stable sort they also keep their sequence:
            // none, 10:00, none, 09:00 becomes none, none, 09:00, 10:00.
            if (!ta.isValid() || !tb.isValid())
                return !ta.isValid() && tb.isValid();
            return ta < tb;
        });
    }
    // Reached when the OK button was enabled without a look at the photos, as it is for Dropbox.
    // The sheet closes without making a worker.
    if (photos.isEmpty()) {
        dismissSheetWithReturnCode(1);
        return;
    }

    switch (m_destination) {
    case DestinationKMZ:
        pushWorkerForChosenPath({zm_localizedString("Google Earth KMZ (*.kmz)")}, QStringLiteral("kmz"),
                                [this, photos, useMeCard](const QString &path) {
                                    storeRootCaption();
                                    auto *worker = new ZMImageKeyholeKMZExportSheetViewController;
                                    configureWorker(worker, photos, useMeCard);
                                    // Has to come after configureWorker, which passes on
                                    // useStillsForCurrentExport() and so would leave stills off
                                    // under images filter 4.
                                    worker->setUseStills(true);
                                    worker->setKmzPath(path);
                                    worker->setOpenInGoogleEarth(m_openInGoogleEarth);
                                    return worker;
                                },
                                proposedFileName());
        break;
    case DestinationDropbox: {
        const DropboxHooks &hooks = dropboxHooks();
        // Checked before the caption is stored, so a missing hook leaves the project untouched.
        if (!hooks.makeWorker || !hooks.namePage)
            return;
        storeRootCaption();
        ZMImageKeyholeExportSheetViewController *worker = hooks.makeWorker();
        configureWorker(worker, photos, useMeCard);
        // Without a page from the hook nothing is pushed and this sheet stays in front.
        if (ZMSheetViewController *page = hooks.namePage(worker, m_rootCaption))
            sheet->pushSheetViewController(page);
        break;
    }
    // Folder and web server share one worker that writes a folder; the base URL is the difference
    // between them.
    default: {
        const bool webServer = m_destination == DestinationWebServer;
        pushWorkerForChosenPath({zm_localizedString("Save As Folder (*)")}, QString(),
                                [this, photos, useMeCard, webServer, base](const QString &path) {
                                    storeRootCaption();
                                    auto *worker = new ZMImageKeyholeFolderExportSheetViewController;
                                    configureWorker(worker, photos, useMeCard);
                                    // The address is passed on for the web server alone, so one
                                    // remembered from an earlier export does not get into a plain
                                    // folder export.
                                    if (webServer)
                                        worker->setBaseURLString(base);
                                    worker->setTargetFolder(path);
                                    worker->setOpenInGoogleEarth(m_openInGoogleEarth);
                                    return worker;
                                },
                                proposedFileName());
        break;
    }
    }
}

QString ZMGoogleEarthExportSheetViewController::proposedFileName() const
{
    // The caption as a file name: no leading dots (a hidden file), no slashes or colons.
    QString name = m_rootCaption.trimmed();
    // Trimming came first, so dots behind leading blanks are found as well: "  ..Alps" gives
    // "Alps".
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    return vk_fileNameString(name);
}

// ---- The view -----------------------------------------------------------------------------------

void ZMGoogleEarthExportSheetViewController::loadView()
{
    // Builds the widgets without their values, which refreshControls supplies later. The handlers
    // come in two kinds: `activated` and `textEdited` report the user's actions alone, while
    // `toggled` and `valueChanged` also fire when the program sets a value and so have to test
    // m_refreshing.
    QVBoxLayout *layout = createPageLayout();

    auto *form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight);

    auto *templateRow = new QHBoxLayout;
    m_templatePopUp = m_templateChoice.addPopUp(
        templateRow, this, [this](const ZMTemplateItemPtr &item) { setSelectedTemplate(item); },
        [this](QObject *sender) { manageTemplates(sender); });
    form->addRow(zm_localizedString("Template:"), templateRow);

    m_captionField = new QLineEdit(this);
    m_captionField->setObjectName(QStringLiteral("captionField"));
    connect(m_captionField, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_rootCaption = text;
        // Typing decides the caption, even if the field is emptied, so the project's name does not
        // come back by itself.
        m_captionSet = true;
    });
    form->addRow(zm_localizedString("Caption:"), m_captionField);

    m_altitudePopUp = new QComboBox(this);
    // Each item carries its mode as data, so the handler does not depend on the translated name.
    for (const QVariant &mode : loadAltitudeModes())
        m_altitudePopUp->addItem(mode.toMap().value(QStringLiteral("name")).toString(), mode.toMap().value(QStringLiteral("altitudeMode")));
    connect(m_altitudePopUp, &QComboBox::activated, this, [this](int index) {
        setAltitudeMode(m_altitudePopUp->itemData(index).toString());
    });
    form->addRow(zm_localizedString("Altitude:"), m_altitudePopUp);

    m_sizePopUp = new QComboBox(this);
    // The size is stored as the item's data, by which refreshControls finds it again.
    for (const int size : ImageSizes)
        m_sizePopUp->addItem(zm_localizedString("%ld pixels").replace(QLatin1String("%ld"), QString::number(size)), size);
    connect(m_sizePopUp, &QComboBox::activated, this, [this](int index) { setImageSize(m_sizePopUp->itemData(index).toInt()); });
    form->addRow(zm_localizedString("Photo size:"), m_sizePopUp);

    auto *stillsRow = new QHBoxLayout;
    m_stillsCheckBox = new QCheckBox(zm_localizedString("Export videos as stills"), this);
    connect(m_stillsCheckBox, &QCheckBox::toggled, this, [this](bool on) {
        // refreshControls checks the box for KMZ even when the user's own choice is off. Without
        // this test that would be written into m_useStills, and stills would stay on after
        // switching back to a folder.
        if (!m_refreshing)
            setUseStills(on);
    });
    stillsRow->addWidget(m_stillsCheckBox);
    auto *stillsHelp = new QPushButton(QStringLiteral("?"), this);
    stillsHelp->setFixedWidth(28);
    connect(stillsHelp, &QPushButton::clicked, this, [this, stillsHelp] {
        showHelpText(zm_localizedString("Google Earth has limited support for videos.") + QStringLiteral("\n\n")
                         + zm_localizedString("The compressed Google Earth KMZ format does not allow for embedded videos. "
                                              "When exporting to KMZ, Zemlograf will always use video stills."),
                     stillsHelp);
    });
    stillsRow->addWidget(stillsHelp);
    stillsRow->addStretch(1);
    form->addRow(QString(), stillsRow);

    m_thumbnailsCheckBox = new QCheckBox(zm_localizedString("Include thumbnails"), this);
    connect(m_thumbnailsCheckBox, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_refreshing)
            setUseThumbnails(on);
    });
    form->addRow(QString(), m_thumbnailsCheckBox);

    auto *trackRow = new QHBoxLayout;
    m_trackCheckBox = new QCheckBox(zm_localizedString("Include track logs from"), this);
    connect(m_trackCheckBox, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_refreshing)
            setIncludeTrackLog(on);
    });
    trackRow->addWidget(m_trackCheckBox);
    m_prefixField = new ZMMinutesField(this);
    m_prefixField->setRange(0, 100000);
    connect(m_prefixField, &QSpinBox::valueChanged, this, [this](int value) {
        // Without this test, filling the field during a refresh would call the setter, which
        // starts another refresh inside the first.
        if (!m_refreshing)
            setPrefixMinutes(value);
    });
    trackRow->addWidget(m_prefixField);
    trackRow->addWidget(new QLabel(zm_localizedString("minutes before to"), this));
    m_suffixField = new ZMMinutesField(this);
    m_suffixField->setRange(0, 100000);
    connect(m_suffixField, &QSpinBox::valueChanged, this, [this](int value) {
        if (!m_refreshing)
            setSuffixMinutes(value);
    });
    trackRow->addWidget(m_suffixField);
    trackRow->addWidget(new QLabel(zm_localizedString("minutes after"), this));
    trackRow->addStretch(1);
    form->addRow(QString(), trackRow);

    m_destinationPopUp = new QComboBox(this);
    m_destinationPopUp->setObjectName(QStringLiteral("destinationPopUpButton"));
    // The index is used directly as the destination, so the items have to stay in the order of the
    // enumeration's values.
    m_destinationPopUp->addItems({zm_localizedString("Folder"), zm_localizedString("Web Server"), zm_localizedString("Dropbox"),
                                  zm_localizedString("KMZ File")});
    connect(m_destinationPopUp, &QComboBox::activated, this, [this](int index) { setDestination(index); });
    form->addRow(zm_localizedString("Destination:"), m_destinationPopUp);

    // The label and the field sit in one widget, so refreshControls can show or hide them
    // together.
    m_baseURLRow = new QWidget(this);
    auto *baseRow = new QHBoxLayout(m_baseURLRow);
    baseRow->setContentsMargins(0, 0, 0, 0);
    m_baseURLField = new QLineEdit(m_baseURLRow);
    m_baseURLField->setPlaceholderText(QStringLiteral("https://www.example.com/photos/"));
    connect(m_baseURLField, &QLineEdit::textEdited, this, [this](const QString &text) { m_baseURLString = text; });
    baseRow->addWidget(new QLabel(zm_localizedString("Base URL:"), m_baseURLRow));
    baseRow->addWidget(m_baseURLField, 1);
    form->addRow(QString(), m_baseURLRow);

    m_dropboxRow = new QWidget(this);
    auto *dropboxRow = new QHBoxLayout(m_dropboxRow);
    dropboxRow->setContentsMargins(0, 0, 0, 0);
    // Has no text yet; setupDropboxControls gives it "Link" or "Unlink" according to the account.
    m_dropboxLinkButton = new QPushButton(m_dropboxRow);
    m_dropboxLinkButton->setObjectName(QStringLiteral("dropboxLinkButton"));
    connect(m_dropboxLinkButton, &QPushButton::clicked, this, [this] { linkDropboxAccount(m_dropboxLinkButton); });
    dropboxRow->addWidget(m_dropboxLinkButton);
    m_privacyPolicyLinkTextField = new QLabel(m_dropboxRow);
    // Makes the link in the label usable with mouse and keyboard; whether a click opens it is
    // decided in setupDropboxControls.
    m_privacyPolicyLinkTextField->setTextInteractionFlags(Qt::TextBrowserInteraction);
    dropboxRow->addWidget(m_privacyPolicyLinkTextField, 1);
    form->addRow(QString(), m_dropboxRow);

    m_openCheckBox = new QCheckBox(zm_localizedString("Open in Google Earth when done"), this);
    connect(m_openCheckBox, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_refreshing)
            setOpenInGoogleEarth(on);
    });
    form->addRow(QString(), m_openCheckBox);
    layout->addLayout(form);

    m_okButton = addButtonRow(layout, [this](QObject *sender) { okSheet(sender); }, 8);
    setMinimumWidth(560);
}

void ZMGoogleEarthExportSheetViewController::viewDidLoad()
{
    ZMExportSettingsSheetViewController::viewDidLoad();
    refreshControls();
    // Comes after the widgets are filled and sets the header with the number of photos.
    updateImagesCountDisplay();
}

// Copies the members into the widgets and shows or enables what applies to the destination. Every
// setter ends here, so it must not change the settings itself.
void ZMGoogleEarthExportSheetViewController::refreshControls()
{
    // Before loadView there are no widgets to fill, but the OK state is still kept up to date.
    if (!m_templatePopUp) {
        setupOkButtonEnabled();
        return;
    }
    // Tells the handlers that the changes from here on come from the program and not from the
    // user.
    m_refreshing = true;
    m_templateChoice.fillPopUp(m_templatePopUp);
    // Setting the text moves the cursor to the end, so a field that already shows the right text
    // is left alone.
    if (m_captionField->text() != m_rootCaption)
        m_captionField->setText(m_rootCaption);
    m_altitudePopUp->setCurrentIndex(m_altitudeMode == QLatin1String("absolute") ? 1 : 0);
    int sizeIndex = m_sizePopUp->findData(m_imageSize);
    // A stored size that is not on offer is added at the end rather than replaced. With the eight
    // standard sizes, 900 becomes a ninth item at index 8, and later refreshes find it there.
    if (sizeIndex < 0) {
        m_sizePopUp->addItem(zm_localizedString("%ld pixels").replace(QLatin1String("%ld"), QString::number(m_imageSize)), m_imageSize);
        sizeIndex = m_sizePopUp->count() - 1;
    }
    m_sizePopUp->setCurrentIndex(sizeIndex);
    // Shows the setting in effect, which can differ from m_useStills. The box is disabled in the
    // cases where the user's choice has no influence.
    m_stillsCheckBox->setChecked(useStillsForCurrentExport());
    m_stillsCheckBox->setEnabled(imagesFilter() != 4 && m_destination != DestinationKMZ);
    m_thumbnailsCheckBox->setChecked(m_useThumbnails);
    m_trackCheckBox->setChecked(m_includeTrackLog);
    m_prefixField->setValue(m_prefixMinutes);
    m_suffixField->setValue(m_suffixMinutes);
    m_prefixField->setEnabled(m_includeTrackLog);
    m_suffixField->setEnabled(m_includeTrackLog);
    m_destinationPopUp->setCurrentIndex(m_destination);
    m_baseURLRow->setVisible(m_destination == DestinationWebServer);
    if (m_baseURLField->text() != m_baseURLString)
        m_baseURLField->setText(m_baseURLString);
    m_openCheckBox->setChecked(m_openInGoogleEarth);
    // Hidden for web server and Dropbox, while the choice itself is kept for the other two.
    m_openCheckBox->setVisible(m_destination == DestinationFolder || m_destination == DestinationKMZ);
    setupDropboxControls();
    m_refreshing = false;
    setupOkButtonEnabled();
}
