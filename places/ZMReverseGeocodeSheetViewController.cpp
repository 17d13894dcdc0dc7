/*
 * Runs the settings sheet that prepares reverse geocoding: it offers services and languages,
 * checks that the chosen service can run and pushes the worker sheet. The service table and the
 * stored credentials become rows, each a map, and the selected row decides the languages, the
 * buttons and the attribution. Pressing OK copies that row, completes it and passes it on as the
 * options of the run. Rows and selection are worked out in the constructor, before any widget
 * exists, so methods that touch widgets test for them and viewDidLoad applies the state again.
 * While code changes a pop-up, m_filling keeps its handler from taking the change for a user's
 * choice.
 */
#include "places/ZMReverseGeocodeSheetViewController.h"
#include "util/Formatter.h"

#include "geotag/ZMGeotagSheetSupport.h"
#include "places/ZMGeoNamesCitiesDownloader.h"
#include "places/ZMImageReverseGeocodingSheetViewController.h"
#include "places/ZMReverseGeocodingSupport.h"
#include "platform/CredentialStore.h"
#include "platform/NotificationCenter.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "reversegeocode/VKRGGeoNamesCitiesService.h"
#include "reversegeocode/VKRGOpenCageProxyService.h"
#include "reversegeocode/VKRGOpenCageService.h"
#include "reversegeocode/VKRGServiceFactory.h"
#include "reversegeocode/VKRGServiceTable.h"
#include "reversegeocode/VKReverseGeocoder.h"
#include "ui/ZMAppServices.h"
#include "ui/ZMNavigationSheetController.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QStandardItemModel>
#include <QVBoxLayout>

using namespace ZMReverseGeocoding;

namespace {

// Keys of a service row. The chosen row also becomes the request's options in okSheet, so renaming
// a key here changes what preFlightCheck and the worker sheet receive.
const QString kTitle = QStringLiteral("serviceTitle");
const QString kName = QStringLiteral("serviceName");
const QString kNeedsKey = QStringLiteral("needsKey");
const QString kPersonal = QStringLiteral("personalKeyProvided");
const QString kShared = QStringLiteral("usesSharedCredential");
const QString kRequiresPersonal = QStringLiteral("requiresPersonalKey");
const QString kToken = QStringLiteral("serviceToken");
const QString kSubkey = QStringLiteral("subkey");
const QString kLanguage = QStringLiteral("languageCode");
// This and the next string are not row keys: one names a setting, the other a notification.
const QString kCitiesEnabled = QStringLiteral("geonamesCitiesEnabled");
const QString kDatabaseUpdated = QStringLiteral("GeoNamesCitiesFileDidUpdate");

// A missing entry reads as false, so a row without kNeedsKey is usable. A row with kNeedsKey but
// no personal key is not, even when it is marked kShared.
bool isUsable(const QVariantMap &row)
{
    return !row.value(kNeedsKey).toBool() || row.value(kPersonal).toBool();
}

// Empty while there is no application services object; the row then carries no subkey.
QString subkey()
{
    ZMAppServices *app = ZMAppServices::instance();
    return app ? app->installationIdentifier() : QString();
}

const QVariantMap &languageTable()
{
    // Read once, on first use. A value that is not a map gives an empty table, and languageName
    // then shows the bare codes.
    static const QVariantMap table = [] {
        Error error;
        const QVariant value = PropertyList::readFile(QStringLiteral(":/LanguageCodes.plist"), &error);
        return value.toMap();
    }();
    return table;
}

// The OpenCage row as the current settings make it: the user's own key, else the proxy's token
// (the service sharing the row), else the shared key; empty when none.
QVariantMap openCageRow(const VKRGServiceDescriptor &service, bool feed)
{
    const QString own = credential(service.credentialKey);
    const QString token = credential(ServiceTokenKey);
    const QString shared = sharedCredential(service.sharedCredential);
    // value(1) takes the second name of the shared row and gives an empty string when there is
    // none, which rules out the token branch below.
    const QString proxyName = VKRGServiceTable::namesInRowOf(service.name).value(1);
    // Called even when both keys are empty, so that a key deleted from the store is replaced in
    // the service class too.
    if (feed && service.setCredential)
        service.setCredential(own.isEmpty() ? shared : own);
    QVariantMap row{{kTitle, ZMReverseGeocodeSheetViewController::tr(service.menuTitle)}, {kRequiresPersonal, true}};
    const QString installation = subkey();
    if (!installation.isEmpty())
        row.insert(kSubkey, installation);
    // The order is the precedence: with both a personal key and a token stored, the row runs on
    // the key and carries no token. Only this branch sets kPersonal, which later spares the user
    // the large batch warning and the suggestion to add a key.
    if (!own.isEmpty()) {
        row.insert(kName, service.name);
        row.insert(kPersonal, true);
    } else if (!token.isEmpty() && !proxyName.isEmpty()) {
        if (feed)
            VKRGOpenCageProxyService::setServiceToken(token);
        row.insert(kName, proxyName);
        row.insert(kToken, token);
    } else if (!shared.isEmpty()) {
        row.insert(kName, service.name);
    } else {
        // An empty map tells buildServiceRows to leave OpenCage out of the menu.
        return {};
    }
    return row;
}

} // namespace

// ---- The service menu ------------------------------------------------------------------------

QVariantList ZMReverseGeocodeSheetViewController::buildServiceRows(bool feed)
{
    using MenuRow = VKRGServiceDescriptor::MenuRow;
    // With feed false the method only works out rows. With feed true it also passes deployment
    // settings, credentials and the database path to the service classes, as a real run needs.
    if (feed)
        feedDeploymentSettings();
    CredentialStore *store = CredentialStore::shared();
    QVariantList rows;
    for (const VKRGServiceDescriptor &service : VKRGServiceTable::all()) {
        const QString own = service.credentialKey.isEmpty() ? QString() : credential(service.credentialKey);
        // Two values are kept apart: `own` is the user's credential alone, `value` falls back to
        // the shared one. With no own key and a shared key present, WithCredential hides the
        // service while WithAnyCredential lists it.
        const QString value = own.isEmpty() && !service.sharedCredential.isEmpty() ? sharedCredential(service.sharedCredential) : own;
        if (service.menuRow == MenuRow::OpenCage) {
            // Also hands the OpenCage classes their key and token.
            const QVariantMap openCage = openCageRow(service, feed);
            if (!openCage.isEmpty())
                rows.append(openCage);
            continue;
        }
        // An empty value goes only to services flagged setsEmptyCredential. This comes before the
        // listing is decided, so services that stay out of the menu are fed as well.
        if (feed && service.setCredential && (service.setsEmptyCredential || !value.isEmpty()))
            service.setCredential(value);

        bool listed = false;
        switch (service.menuRow) {
        case MenuRow::None:
        // OpenCage rows were dealt with above and never get here; the case keeps the switch
        // complete.
        case MenuRow::OpenCage:
            break;
        case MenuRow::Always:
            listed = true;
            break;
        case MenuRow::WhenRegistered:
            listed = VKRGServiceFactory::hasServiceClassForServiceName(service.name);
            break;
        case MenuRow::WhenSettingOn:
            listed = UserDefaults::standard()->boolForKey(service.enablingSetting);
            break;
        case MenuRow::WithCredential:
            listed = !own.isEmpty();
            break;
        case MenuRow::WithStoredCredential:
            // Asks whether the store has an entry under the key, whereas WithCredential asks for a
            // value that is not empty.
            listed = store->contains(service.credentialKey);
            break;
        case MenuRow::WithAnyCredential:
            listed = !value.isEmpty();
            break;
        }
        if (!listed)
            continue;
        QVariantMap row{{kTitle, tr(service.menuTitle)}, {kName, service.name}};
        if (service.needsKey)
            row.insert(kNeedsKey, true);
        // A row that needs a key, or that may run on a shared credential, says whose it runs on.
        if ((service.needsKey || !service.sharedCredential.isEmpty()) && !own.isEmpty())
            row.insert(kPersonal, true);
        else if (!service.sharedCredential.isEmpty() && own.isEmpty())
            row.insert(kShared, true);
        if (!service.languageSetting.isEmpty()) {
            const QVariant language = UserDefaults::standard()->value(service.languageSetting);
            // A setting that was never written gives an invalid value, and the row then has no
            // language entry.
            if (language.isValid())
                row.insert(kLanguage, language.toString());
        }
        rows.append(row);
    }

    if (feed) {
        VKRGGeoNamesCitiesService::setCitiesDatabasePath(
            ZMGeoNamesCitiesDownloader::sharedGeoNamesCitiesDownloader()->databasePath());
        // Comes last, after credentials and database path are set, so that the services used from
        // now on start from the new values.
        VKRGServiceFactory::sharedServiceFactory()->flushServices();
    }
    return rows;
}

QString ZMReverseGeocodeSheetViewController::languageName(const QString &code)
{
    const QVariant name = languageTable().value(code);
    // The table's name serves as the text to translate; a code without a name in the table is
    // shown as it is. The temporary byte array lives until tr has returned.
    return name.typeId() == QMetaType::QString ? tr(name.toString().toUtf8().constData()) : code;
}

ZMReverseGeocodeSheetViewController::ZMReverseGeocodeSheetViewController(QWidget *parent)
    : ZMGeotagSettingsSheetViewController(QStringLiteral("rgSelectedImagesOnly"), WithCoordinates, parent)
{
    setObjectName(QStringLiteral("ZMReverseGeocodeSheetViewController"));
    // No widget exists yet, so this only fills the members; viewDidLoad shows them later.
    rebuildServices();
    QPointer<ZMReverseGeocodeSheetViewController> self(this);
    // The notification may come from the downloader's thread; the buttons change on the main thread.
    m_databaseObserver = NotificationCenter::defaultCenter()->addObserver(
        kDatabaseUpdated, ZMGeoNamesCitiesDownloader::sharedGeoNamesCitiesDownloader(), [self](const Notification &) {
            // The sheet may be deleted between the notification and this queued call. The QPointer
            // is then null and nothing happens.
            QMetaObject::invokeMethod(qApp, [self] {
                if (self)
                    self->setupDownloadButton();
            }, Qt::QueuedConnection);
        });
    // Every credential is observed, also those only the OK step reads ("serviceToken").
    connect(CredentialStore::shared(), &CredentialStore::valueChanged, this, [this](const QString &key) {
        // Keys outside this list have no bearing on the menu and cause no rebuild.
        if (credentialKeys().contains(key))
            credentialsChanged();
    });
    connect(UserDefaults::standard(), &UserDefaults::valueChanged, this, [this](const QString &key) {
        // Only settings that bear on the rows count, so what okSheet stores itself, such as
        // rgServiceName, does not rebuild the menu.
        if (key == kCitiesEnabled || key == ProxyURLDefaultsKey || key == QLatin1String("geoNamesLanguageCode"))
            credentialsChanged();
    });
    // A starting value only: viewDidLoad works it out again for the selected service.
    m_okButtonEnabled = true;
}

ZMReverseGeocodeSheetViewController::~ZMReverseGeocodeSheetViewController()
{
    // The observer is not tied to this object's life and has to be removed by hand; the
    // connections made with `this` as context end by themselves.
    NotificationCenter::defaultCenter()->removeObserver(m_databaseObserver);
}

void ZMReverseGeocodeSheetViewController::credentialsChanged()
{
    // The rebuild refills the pop-up with plain, enabled titles, so the rows lacking a key have to
    // be marked again right after it.
    rebuildServices();
    disableUnavailableServiceMenuItems();
    setupDownloadButton();
}

void ZMReverseGeocodeSheetViewController::rebuildServices()
{
    const QVariantList rows = buildServiceRows(true);
    const QVariantMap former = m_selectedService;
    m_services = rows;

    auto find = [&](const std::function<bool(const QVariantMap &)> &test) -> QVariantMap {
        for (const QVariant &row : rows)
            if (test(row.toMap()))
                return row.toMap();
        return {};
    };
    // The choice falls through five steps: the service selected before, the stored preference if
    // usable, geonamesCities, the first usable row, and finally the first row of all. Without rows
    // it stays empty, and okSheet then stops at its test for an empty name.
    QVariantMap chosen;
    // The former service is kept even if it has become unusable, for instance after its key was
    // removed; OK is then disabled instead. OpenCage is also matched by title because its name
    // changes with the credential: going from the proxy's token to a personal key gives the row
    // another name, yet it stays selected.
    if (!former.isEmpty())
        chosen = find([&](const QVariantMap &row) {
            return row.value(kName) == former.value(kName)
                   || (former.value(kTitle) == QLatin1String("OpenCage") && row.value(kTitle) == QLatin1String("OpenCage"));
        });
    if (chosen.isEmpty()) {
        const QString preferred = UserDefaults::standard()->stringForKey(QStringLiteral("rgServiceName"));
        chosen = find([&](const QVariantMap &row) { return row.value(kName) == preferred && isUsable(row); });
    }
    if (chosen.isEmpty())
        chosen = find([](const QVariantMap &row) { return row.value(kName) == QLatin1String("geonamesCities"); });
    if (chosen.isEmpty())
        chosen = find(isUsable);
    if (chosen.isEmpty() && !rows.isEmpty())
        chosen = rows.first().toMap();
    // Filled before the selection is set, because setSelectedService picks the item by its
    // position in m_services.
    fillServicePopUp();
    setSelectedService(chosen);
}

void ZMReverseGeocodeSheetViewController::fillServicePopUp()
{
    if (!m_servicePopUp)
        return;
    // Clearing and adding items change the current index. Without the flag the handler from
    // loadView would select the first service as if the user had picked it.
    m_filling = true;
    m_servicePopUp->clear();
    for (const QVariant &row : std::as_const(m_services))
        m_servicePopUp->addItem(row.toMap().value(kTitle).toString());
    m_filling = false;
}

void ZMReverseGeocodeSheetViewController::disableUnavailableServiceMenuItems()
{
    // Items and rows are matched by index, so a pop-up that does not hold exactly the current rows
    // is left alone.
    if (!m_servicePopUp || m_servicePopUp->count() != m_services.size() || m_services.isEmpty())
        return;
    auto *model = qobject_cast<QStandardItemModel *>(m_servicePopUp->model());
    for (int i = 0; i < m_services.size(); ++i) {
        const QVariantMap row = m_services.at(i).toMap();
        if (isUsable(row))
            continue;
        // A QComboBox uses a QStandardItemModel unless given another model; with a different one
        // the items stay as they are.
        if (QStandardItem *item = model ? model->item(i) : nullptr) {
            item->setEnabled(false);
            // Built from the row's title and not from the item's text, so a repeated call does not
            // append the note twice.
            item->setText(QStringLiteral("%1 (%2)").arg(row.value(kTitle).toString(), tr("API key required")));
        }
    }
}

void ZMReverseGeocodeSheetViewController::setSelectedService(const QVariantMap &service)
{
    m_selectedService = service;
    if (m_servicePopUp) {
        m_filling = true;
        // indexOf compares whole maps, so the argument has to equal a row of m_services in every
        // entry. Otherwise, as with an empty map, the index is -1 and the pop-up shows no
        // selection.
        m_servicePopUp->setCurrentIndex(int(m_services.indexOf(service)));
        m_filling = false;
    }
    selectedServiceChanged();
}

void ZMReverseGeocodeSheetViewController::selectedServiceChanged()
{
    setupLanguages();
    setupDownloadButton();
    setupLicenseText();
}

// ---- Languages, attribution, buttons ---------------------------------------------------------

void ZMReverseGeocodeSheetViewController::setupLanguages()
{
    const QString name = m_selectedService.value(kName).toString();
    QStringList codes;
    if (!name.isEmpty()) {
        // The factory reports through `resolved` which service it settled on. Codes are taken only
        // when that is the one asked for, so another service's languages are not offered.
        QString resolved;
        const std::optional<VKRGServiceClass> serviceClass =
            VKRGServiceFactory::sharedServiceFactory()->serviceClassWithPreferredName(name, &resolved);
        if (serviceClass && resolved == name && serviceClass->providesSupportedLanguageCodes())
            codes = serviceClass->supportedLanguageCodes();
    }
    QVariantList languages;
    for (const QString &code : std::as_const(codes))
        languages.append(QVariantMap{{QStringLiteral("code"), code}, {QStringLiteral("name"), languageName(code)}});
    // A service without a language list gets one entry that has a name but no code, so the pop-up
    // is not left blank.
    if (codes.isEmpty())
        languages.append(QVariantMap{{QStringLiteral("name"), languageName(QStringLiteral("default"))}});

    const QVariant formerCode = m_selectedLanguage.value(QStringLiteral("code"));
    const QString preferredCode = UserDefaults::standard()->stringForKey(QStringLiteral("rgLanguageCode"));
    QVariantMap chosen;
    // A single language leaves no choice. Otherwise the code selected before wins, then the stored
    // rgLanguageCode, then the first entry: if "fr" was selected and is not offered now, a stored
    // "de" that is offered gets chosen.
    if (codes.size() == 1) {
        chosen = languages.first().toMap();
    } else {
        for (const QVariant &entry : std::as_const(languages))
            if (formerCode.isValid() && entry.toMap().value(QStringLiteral("code")) == formerCode) {
                chosen = entry.toMap();
                break;
            }
        if (chosen.isEmpty())
            for (const QVariant &entry : std::as_const(languages))
                if (!preferredCode.isEmpty() && entry.toMap().value(QStringLiteral("code")) == preferredCode) {
                    chosen = entry.toMap();
                    break;
                }
        if (chosen.isEmpty())
            chosen = languages.first().toMap();
    }
    m_languages = languages;
    // No codes give false and true, one code gives true and false, three codes give true and true.
    // The pop-up is enabled only when both flags are true, thus from two codes on.
    m_serviceSupportsLanguageSelection = !codes.isEmpty();
    m_canSelectLanguage = codes.size() != 1;
    m_selectedLanguage = chosen;
    // Comes last because it reads all four members set above.
    fillLanguagePopUp();
}

void ZMReverseGeocodeSheetViewController::fillLanguagePopUp()
{
    if (!m_languagePopUp)
        return;
    m_filling = true;
    m_languagePopUp->clear();
    for (const QVariant &entry : std::as_const(m_languages))
        m_languagePopUp->addItem(entry.toMap().value(QStringLiteral("name")).toString());
    // Still under m_filling, so that this step does not write the selection back through the
    // handler.
    m_languagePopUp->setCurrentIndex(int(m_languages.indexOf(m_selectedLanguage)));
    m_languagePopUp->setEnabled(m_serviceSupportsLanguageSelection && m_canSelectLanguage);
    m_filling = false;
}

void ZMReverseGeocodeSheetViewController::setSelectedLanguage(const QVariantMap &language)
{
    m_selectedLanguage = language;
    if (m_languagePopUp) {
        m_filling = true;
        m_languagePopUp->setCurrentIndex(int(m_languages.indexOf(language)));
        m_filling = false;
    }
}

void ZMReverseGeocodeSheetViewController::setupLicenseText()
{
    m_licenseText = ZMGeotagSheetSupport::serviceLicense(m_selectedService.value(kName).toString());
    // The button is enabled only while there is a text to show; showLicense makes the same test
    // for calls that do not come from the button.
    if (m_licenseButton)
        m_licenseButton->setEnabled(!m_licenseText.isEmpty());
}

void ZMReverseGeocodeSheetViewController::showLicense(QObject *sender)
{
    if (m_licenseText.isEmpty())
        return;
    // The help is placed at the widget that asked for it, or at the attribution button when the
    // sender is null or not a widget.
    showAttributedHelpText(m_licenseText, qobject_cast<QWidget *>(sender) ? qobject_cast<QWidget *>(sender)
                                                                          : m_licenseButton.data());
}

void ZMReverseGeocodeSheetViewController::setupDownloadButton()
{
    // Worked out afresh on each call: OK starts enabled and is switched off by a missing or
    // outdated database or by a missing required key. The results are then applied to whichever
    // buttons already exist.
    m_okButtonEnabled = true;
    bool showDownload = false;
    QString downloadTitle;
    bool showAddKey = false;
    QString addKeyTitle;
    const QString name = m_selectedService.value(kName).toString();
    if (name == QLatin1String("geonamesCities")) {
        const QString path = ZMGeoNamesCitiesDownloader::sharedGeoNamesCitiesDownloader()->databasePath();
        const QString version = ZMGeoNamesCitiesDownloader::installedVersion(path);
        showDownload = true;
        // Versions are compared as text, so both need the same fixed-width form: "9" would rank
        // after "10". A readable database whose version is empty is accepted.
        if (!QFileInfo(path).isReadable() || (!version.isEmpty() && version < MinimumDatabaseVersion)) {
            downloadTitle = tr("Download GeoNames Database");
            m_okButtonEnabled = false;
        } else {
            downloadTitle = tr("Check for Database Updates");
        }
    }
    const bool personal = m_selectedService.value(kPersonal).toBool();
    // The key button appears wherever a personal key is needed, could replace a shared credential
    // or is already stored. Its title says Manage in the last case and Add in the others.
    if (m_selectedService.value(kNeedsKey).toBool() || m_selectedService.value(kRequiresPersonal).toBool()
        || m_selectedService.value(kShared).toBool() || personal) {
        showAddKey = true;
        if (name == QLatin1String("geonames"))
            addKeyTitle = personal ? tr("Manage Username…") : tr("Add Username…");
        else if (name == QLatin1String("bing"))
            addKeyTitle = personal ? tr("Manage Credentials…") : tr("Add Credentials…");
        else
            addKeyTitle = personal ? tr("Manage API Key…") : tr("Add API Key…");
        // Only kNeedsKey blocks OK. A row with kRequiresPersonal, as OpenCage has, can still run
        // on a token or a shared key.
        if (m_selectedService.value(kNeedsKey).toBool() && !personal)
            m_okButtonEnabled = false;
    }
    if (m_downloadButton) {
        m_downloadButton->setVisible(showDownload);
        if (showDownload)
            m_downloadButton->setText(downloadTitle);
    }
    if (m_addAPIKeyButton) {
        m_addAPIKeyButton->setVisible(showAddKey);
        if (showAddKey)
            m_addAPIKeyButton->setText(addKeyTitle);
    }
    applyButtonStates();
}

void ZMReverseGeocodeSheetViewController::applyButtonStates()
{
    // There is no OK button before the view is built; m_okButtonEnabled keeps the state until
    // then.
    if (QPushButton *ok = okButton())
        ok->setEnabled(m_okButtonEnabled);
}

void ZMReverseGeocodeSheetViewController::downloadDatabase(QObject *)
{
    if (m_selectedService.value(kName).toString() == QLatin1String("geonamesCities"))
        ZMGeoNamesCitiesDownloader::sharedGeoNamesCitiesDownloader()->checkForUpdate();
}

void ZMReverseGeocodeSheetViewController::addAPIKey(QObject *)
{
    // Nothing comes back from this call. A key stored later reaches the sheet through the
    // credential store's valueChanged signal, which rebuilds the services.
    showServicesPane(m_selectedService.value(kName).toString());
}

// ---- The view --------------------------------------------------------------------------------

void ZMReverseGeocodeSheetViewController::loadView()
{
    QVBoxLayout *layout = createLayoutWithHeader();
    layout->setSpacing(10);
    // The sheet is never squeezed below what its rows need.
    layout->setSizeConstraint(QLayout::SetMinimumSize);

    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->addWidget(new QLabel(tr("Service:"), this), 0, 0, Qt::AlignRight);
    m_servicePopUp = new QComboBox(this);
    m_servicePopUp->setObjectName(QStringLiteral("servicePopUpButton"));
    grid->addWidget(m_servicePopUp, 0, 1);
    m_licenseButton = new QPushButton(tr("Attribution"), this);
    m_licenseButton->setObjectName(QStringLiteral("licenseButton"));
    grid->addWidget(m_licenseButton, 0, 2);
    grid->addWidget(new QLabel(tr("Language:"), this), 1, 0, Qt::AlignRight);
    m_languagePopUp = new QComboBox(this);
    m_languagePopUp->setObjectName(QStringLiteral("languagePopUpButton"));
    grid->addWidget(m_languagePopUp, 1, 1);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);

    auto *buttons = new QHBoxLayout;
    m_downloadButton = new QPushButton(tr("Download GeoNames Database"), this);
    m_downloadButton->setObjectName(QStringLiteral("downloadButton"));
    m_addAPIKeyButton = new QPushButton(tr("Add API Key…"), this);
    m_addAPIKeyButton->setObjectName(QStringLiteral("addAPIKeyButton"));
    // Shown and hidden with the service: their row keeps its height, so the sheet never jumps.
    for (QPushButton *button : {m_downloadButton.data(), m_addAPIKeyButton.data()}) {
        QSizePolicy policy = button->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        button->setSizePolicy(policy);
    }
    buttons->addStretch(1);
    buttons->addWidget(m_downloadButton);
    buttons->addWidget(m_addAPIKeyButton);
    layout->addLayout(buttons);
    addButtonRow(layout, 520);

    // The index is -1 when a pop-up has no current item, hence the range tests here and below.
    // Choosing a service goes through setSelectedService because languages and buttons depend on
    // it; a language is simply stored.
    connect(m_servicePopUp, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!m_filling && index >= 0 && index < m_services.size())
            setSelectedService(m_services.at(index).toMap());
    });
    connect(m_languagePopUp, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!m_filling && index >= 0 && index < m_languages.size())
            m_selectedLanguage = m_languages.at(index).toMap();
    });
    connect(m_licenseButton, &QPushButton::clicked, this, [this] { showLicense(m_licenseButton); });
    connect(m_downloadButton, &QPushButton::clicked, this, [this] { downloadDatabase(m_downloadButton); });
    connect(m_addAPIKeyButton, &QPushButton::clicked, this, [this] { addAPIKey(m_addAPIKeyButton); });
}

void ZMReverseGeocodeSheetViewController::viewDidLoad()
{
    ZMGeotagSettingsSheetViewController::viewDidLoad();
    // The pop-ups from loadView are still empty while rows and selection have existed since the
    // constructor. Filling comes first, then selecting, and the marking of unusable items last,
    // since it needs the filled items.
    fillServicePopUp();
    setSelectedService(m_selectedService);
    disableUnavailableServiceMenuItems();
    updateImagesCountDisplay();
}

QString ZMReverseGeocodeSheetViewController::headerMessageForCount(qsizetype count) const
{
    return zm_localizedCountString(count, "Reverse geocode %1 photo", "Reverse geocode %1 photos");
}

// ---- OK --------------------------------------------------------------------------------------

void ZMReverseGeocodeSheetViewController::okSheet(QObject *)
{
    // Without a sheet, or with no service selected, nothing is stored or started.
    ZMNavigationSheetController *sheet = sheetAfterCommittingEdits();
    if (!sheet || m_selectedService.value(kName).toString().isEmpty())
        return;
    const QString title = m_selectedService.value(kTitle).toString();
    // Tested here as well as on the button, so a call that does not come from the button cannot
    // start a run without the key.
    if (!isUsable(m_selectedService)) {
        const Alert alert{QStringLiteral("apiKeyRequired"), tr("API Key Required"),
                          tr("%1 requires an API key. Add your key in Preferences to use this service.").arg(title),
                          {tr("Add API Key…"), tr("Cancel")}};
        // Alert results count up from 1000 in the order of the buttons: 1000 is the first, here
        // Add API Key, and 1001 the second.
        if (runAlert(alert, window()) == 1000)
            addAPIKey(nullptr);
        return;
    }

    QVariantMap options = m_selectedService;
    // The credentials are read anew instead of being taken from the row, in the same precedence as
    // openCageRow. Both fallbacks drop kPersonal, so that the run is treated as one on shared
    // access. If no credential is found, the options stay as the row had them.
    if (options.value(kRequiresPersonal).toBool()) {
        const QString own = credential(OpenCageKeyKey);
        const QString token = credential(ServiceTokenKey);
        const QString shared = sharedCredential(QStringLiteral("openCage"));
        if (!own.isEmpty()) {
            VKRGOpenCageService::setOpenCageUserKey(own);
            options.insert(kName, QStringLiteral("openCage"));
            options.insert(kPersonal, true);
        } else if (!token.isEmpty()) {
            VKRGOpenCageProxyService::setServiceToken(token);
            options.insert(kName, QStringLiteral("openCageProxy"));
            options.insert(kToken, token);
            options.remove(kPersonal);
        } else if (!shared.isEmpty()) {
            VKRGOpenCageService::setOpenCageUserKey(shared);
            options.insert(kName, QStringLiteral("openCage"));
            options.remove(kPersonal);
        }
    }
    // Taken from the options, because the step above may have changed the name, for example from
    // openCage to openCageProxy. Service and language are stored before the checks that follow, so
    // the choice is remembered even when the run is refused.
    const QString serviceName = options.value(kName).toString();
    UserDefaults *defaults = UserDefaults::standard();
    storeSelectedOnly(defaults);
    defaults->setValue(QStringLiteral("rgServiceName"), serviceName);

    QString code;
    // A service without languages leaves the stored code alone, so the preference outlasts such a
    // run. For the others, "default" and an empty code both mean no preference, and the setting is
    // removed.
    if (m_serviceSupportsLanguageSelection) {
        code = m_selectedLanguage.value(QStringLiteral("code")).toString();
        if (code == QLatin1String("default"))
            code.clear();
        if (code.isEmpty())
            defaults->removeObjectForKey(QStringLiteral("rgLanguageCode"));
        else
            defaults->setValue(QStringLiteral("rgLanguageCode"), code);
    }
    // Both branches override the language that the row took from its service's own setting.
    if (code.isEmpty())
        options.remove(kLanguage);
    else
        options.insert(kLanguage, code);

    const QList<Image *> photos = images();
    // With no photos to process the sheet closes with code 1 and no worker is started.
    if (photos.isEmpty()) {
        dismissSheetWithReturnCode(1);
        return;
    }
    VKError readiness;
    // Comes before anything is counted, so a service that cannot run does not add to the usage.
    // The message goes through redact so that a stored credential in it is not displayed.
    if (!VKReverseGeocoder::preFlightCheck(options, &readiness)) {
        runAlert({QStringLiteral("cannotReverseGeocode"), tr("Cannot reverse geocode photos"),
                  CredentialStore::shared()->redact(readiness.message()), {tr("OK")}},
                 window());
        return;
    }
    const qsizetype count = photos.size();
    // These two services skip the large batch warning. The hard limit further down exempts
    // geonamesCities alone, so coreLocation is still bound by it.
    const bool offline = serviceName == QLatin1String("coreLocation") || serviceName == QLatin1String("geonamesCities");
    if (count > LargeBatchLimit && !options.value(kPersonal).toBool() && !offline) {
        // Continue is the first button and the one appended below the second, so only 1001 stops
        // the run here; any other result goes on.
        Alert alert{QStringLiteral("largeBatch"), tr("Large Batch"), {}, {tr("Continue")}};
        if (serviceName == QLatin1String("geonames")) {
            alert.informativeText = tr("You’re about to process a large number of photos.\n\nZemlograf is using a GeoNames "
                                       "username shared by all users. A personal username is free and gives you your "
                                       "own quota.\n\nYou can continue with the shared username, or add your own now.");
            alert.buttons.append(tr("Add Username…"));
        } else {
            alert.informativeText = tr("You’re about to process a large number of photos.\n\nUsing your own %1 API key "
                                       "helps avoid slowdowns or interruptions caused by shared usage limits.\n\nYou "
                                       "can continue without a key, or add one now.")
                                        .arg(title);
            alert.buttons.append(tr("Add API Key…"));
        }
        if (runAlert(alert, window()) == 1001) {
            addAPIKey(nullptr);
            return;
        }
    }
    // A batch of exactly BatchLimit photos passes. Unlike the warning above, this limit also holds
    // with a personal key.
    if (count > BatchLimit && serviceName != QLatin1String("geonamesCities")) {
        runAlert({QStringLiteral("batchLimit"),
                  tr("Please process no more than %1 photos at a time through %2").arg(BatchLimit).arg(title),
                  tr("Use the built-in service “Zemlograf (offline, fastest)” for optimal performance"), {tr("OK")}},
                 window());
        return;
    }

    QVariantMap counts = defaults->dictionaryForKey(QStringLiteral("rgCounts"));
    // Counts the photos handed over, not the answers received, and only once all refusals are
    // behind. With 40 stored and 15 photos the new value is 55; a service without an entry starts
    // from 0.
    counts.insert(serviceName, counts.value(serviceName).toULongLong() + quint64(count));
    defaults->setValue(QStringLiteral("rgCounts"), counts);

    if ((serviceName == QLatin1String("openCage") || serviceName == QLatin1String("openCageProxy"))
        && !options.value(kPersonal).toBool()) {
        // Both OpenCage names count together. With 45 under one and 10 under the other the total
        // is 55, so a suggestion never shown before appears and 55 is stored; the next one comes
        // at 255.
        const quint64 total = counts.value(QStringLiteral("openCage")).toULongLong()
                              + counts.value(QStringLiteral("openCageProxy")).toULongLong();
        // A negative stored value is raised to 0 first, since the unsigned conversion would turn
        // it into a huge number.
        const quint64 shownAt = quint64(std::max<qint64>(0, defaults->integerForKey(QStringLiteral("openCageNudgeShownAt"))));
        if ((shownAt == 0 && total >= 50) || (shownAt > 0 && total >= shownAt + 200)) {
            // Recorded before the alert opens, so Maybe Later also puts off the next suggestion.
            defaults->setValue(QStringLiteral("openCageNudgeShownAt"), qint64(total));
            // Queued so that the worker sheet is pushed before the alert opens. The call is bound
            // to the application and captures nothing, so it does not depend on this sheet still
            // existing.
            QMetaObject::invokeMethod(qApp, [] {
                const Alert alert{QStringLiteral("openCageSuggestion"), tr("You seem to like OpenCage"),
                                  tr("You’ve used OpenCage geocoding quite a bit.\n\nIf you add your own API key, "
                                     "you’ll get higher daily limits and fewer pauses during processing.\n\nThis is "
                                     "optional, but helpful if you regularly tag photos."),
                                  {tr("Maybe Later"), tr("Add API Key…")}};
                if (runAlert(alert) == 1001)
                    showServicesPane(QStringLiteral("openCage"));
            }, Qt::QueuedConnection);
        }
    }

    auto *worker = new ZMImageReverseGeocodingSheetViewController;
    // Photos and options are set before the push, so the worker is complete when it is presented.
    worker->setImages(photos);
    worker->setOptions(options);
    sheet->pushSheetViewController(worker);
}
