/*
 * Lets the user set up an altitude lookup and starts it for the sheet's photos. rebuildServices()
 * turns the user names at hand into at most one service row, and setSelectedService() passes the
 * chosen row on to the attribution, the user name button and OK. That happens when the view has
 * loaded and again when one of the two user names changes. okSheet() stores the choice, asks about
 * a large batch on a shared name, adds to the photo count and pushes the progress sheet with the
 * row as its options.
 */
#include "geotag/ZMAltitudeLookupSheetViewController.h"
#include "util/Formatter.h"

#include "geotag/ZMGeotagSheetSupport.h"
#include "geotag/ZMImageAltitudeLookupSheetViewController.h"
#include "map/ZMMapViewController.h"
#include "platform/CredentialStore.h"
#include "platform/UserDefaults.h"
#include "reversegeocode/VKRGGeoNamesAltitudeService.h"
#include "reversegeocode/VKRGServiceFactory.h"
#include "ui/ZMNavigationSheetController.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QVBoxLayout>

namespace {

const QString kServiceName = QStringLiteral("geonamesAltitude");
const QString kServiceNameKey = QStringLiteral("serviceName");
const QString kPersonalKey = QStringLiteral("personalKeyProvided");
const QString kSharedKey = QStringLiteral("usesSharedCredential");

// A function-local static, made on first use and shared by all sheets. While it is empty,
// okSheet() falls back to the message box of askLargeBatch().
ZMAltitudeLookupSheetViewController::LargeBatchQuestion &largeBatchQuestion()
{
    static ZMAltitudeLookupSheetViewController::LargeBatchQuestion question;
    return question;
}

bool askLargeBatch(QWidget *parent)
{
    QMessageBox alert(QMessageBox::Information, ZMAltitudeLookupSheetViewController::tr("Large Batch"),
                      ZMAltitudeLookupSheetViewController::tr("Large Batch"), QMessageBox::NoButton, parent);
    alert.setInformativeText(ZMAltitudeLookupSheetViewController::tr(
        "You’re about to process a large number of photos.\n\nZemlograf is using a GeoNames username shared by all "
        "users. A personal username is free and gives you your own quota.\n\nYou can continue with the shared "
        "username, or add your own now."));
    QPushButton *proceed = alert.addButton(ZMAltitudeLookupSheetViewController::tr("Continue"), QMessageBox::AcceptRole);
    alert.addButton(ZMAltitudeLookupSheetViewController::tr("Add Username…"), QMessageBox::ActionRole);
    // With buttons of its own the box returns an opaque value from exec(), so the answer is read
    // from the clicked button.
    alert.exec();
    return alert.clickedButton() == proceed;
}

} // namespace

void ZMAltitudeLookupSheetViewController::setLargeBatchQuestion(LargeBatchQuestion question)
{
    largeBatchQuestion() = std::move(question);
}

ZMAltitudeLookupSheetViewController::ZMAltitudeLookupSheetViewController(QWidget *parent)
    : ZMGeotagSettingsSheetViewController(QStringLiteral("alSelectedImagesOnly"), WithCoordinates, parent)
{
    setObjectName(QStringLiteral("ZMAltitudeLookupSheetViewController"));
    // Either name matters: adding a personal one replaces the shared one, and removing it brings
    // the shared one back.
    connect(CredentialStore::shared(), &CredentialStore::valueChanged, this, [this](const QString &key) {
        if (key == UsernameKey || key == ZMMapViewController::kSharedGeoNamesCredentialKey)
            rebuildServices();
    });
}

QVariantList ZMAltitudeLookupSheetViewController::servicesForUsernames(const QString &ownUsername,
                                                                        const QString &sharedUsername)
{
    // The user's own name wins. Example: an own name of one space and a shared name "demo" trim to
    // nothing and "demo", so the row carries usesSharedCredential; with both empty there is no
    // row.
    const QString own = ownUsername.trimmed();
    const QString shared = sharedUsername.trimmed();
    if (own.isEmpty() && shared.isEmpty())
        return {};
    QVariantMap row{{QStringLiteral("serviceTitle"), QStringLiteral("GeoNames")}, {kServiceNameKey, kServiceName}};
    row.insert(own.isEmpty() ? kSharedKey : kPersonalKey, true);
    return {row};
}

void ZMAltitudeLookupSheetViewController::rebuildServices()
{
    const QString own = CredentialStore::shared()->value(UsernameKey).trimmed();
    QString shared;
    if (own.isEmpty())
        shared = ZMMapViewController::credentials()(QStringLiteral("geoNames")).trimmed();
    m_services = servicesForUsernames(own, shared);
    if (!m_services.isEmpty())
        VKRGGeoNamesAltitudeService::setGeoNamesUsername(own.isEmpty() ? shared : own);
    VKRGServiceFactory::sharedServiceFactory()->flushServices();

    // The row selected before the rebuild comes ahead of the stored default; a name that is not on
    // offer falls back to the first row.
    QString wanted = m_selectedService.value(kServiceNameKey).toString();
    if (wanted.isEmpty())
        wanted = UserDefaults::standard()->stringForKey(QStringLiteral("alServiceName"));
    QVariantMap chosen;
    for (const QVariant &row : std::as_const(m_services))
        if (row.toMap().value(kServiceNameKey).toString() == wanted) {
            chosen = row.toMap();
            break;
        }
    if (chosen.isEmpty() && !m_services.isEmpty())
        chosen = m_services.first().toMap();
    // The constructor already listens for credential changes, so a rebuild can come before
    // loadView() has made the pop-up.
    if (m_servicePopUp) {
        m_servicePopUp->clear();
        for (const QVariant &row : std::as_const(m_services))
            m_servicePopUp->addItem(row.toMap().value(QStringLiteral("serviceTitle")).toString());
    }
    setSelectedService(chosen);
}

void ZMAltitudeLookupSheetViewController::setSelectedService(const QVariantMap &service)
{
    // The row is stored first because the three updates read it from m_selectedService.
    m_selectedService = service;
    setupLicenseText();
    setupAddKeyButton();
    updateImagesCountDisplay();
}

void ZMAltitudeLookupSheetViewController::setupAddKeyButton()
{
    if (!m_addAPIKeyButton)
        return;
    const bool personal = m_selectedService.value(kPersonalKey).toBool();
    // Without any user name the service cannot be used: say so and offer to add one.
    m_addAPIKeyButton->setVisible(true);
    m_addAPIKeyButton->setText(personal ? tr("Manage Username…") : tr("Add Username…"));
    m_credentialMessage->setVisible(m_services.isEmpty());
}

void ZMAltitudeLookupSheetViewController::setupLicenseText()
{
    m_licenseText = ZMGeotagSheetSupport::serviceLicense(m_selectedService.value(kServiceNameKey).toString());
    if (m_licenseButton)
        m_licenseButton->setEnabled(!m_licenseText.isEmpty());
}

void ZMAltitudeLookupSheetViewController::loadView()
{
    QVBoxLayout *layout = createLayoutWithHeader();
    auto *serviceRow = new QHBoxLayout;
    serviceRow->addWidget(new QLabel(tr("Service:"), this));
    m_servicePopUp = new QComboBox(this);
    serviceRow->addWidget(m_servicePopUp, 1);
    m_licenseButton = new QPushButton(tr("Attribution"), this);
    connect(m_licenseButton, &QPushButton::clicked, this, [this] { showLicense(m_licenseButton); });
    serviceRow->addWidget(m_licenseButton);
    layout->addLayout(serviceRow);
    m_credentialMessage = new QLabel(tr("Looking up altitudes needs a GeoNames user name. A personal user name is "
                                        "free; add it in the geocoding services settings."),
                                     this);
    m_credentialMessage->setObjectName(QStringLiteral("credentialMessageField"));
    m_credentialMessage->setWordWrap(true);
    layout->addWidget(m_credentialMessage);
    auto *keyRow = new QHBoxLayout;
    m_addAPIKeyButton = new QPushButton(tr("Add Username…"), this);
    m_addAPIKeyButton->setObjectName(QStringLiteral("addAPIKeyButton"));
    connect(m_addAPIKeyButton, &QPushButton::clicked, this, [this] { addAPIKey(m_addAPIKeyButton); });
    keyRow->addWidget(m_addAPIKeyButton);
    keyRow->addStretch(1);
    layout->addLayout(keyRow);
    addButtonRow(layout, 460);
}

void ZMAltitudeLookupSheetViewController::viewDidLoad()
{
    ZMGeotagSettingsSheetViewController::viewDidLoad();
    rebuildServices();
}

QString ZMAltitudeLookupSheetViewController::headerMessageForCount(qsizetype count) const
{
    return zm_localizedCountString(count, "Look up altitude for %1 photo", "Look up altitude for %1 photos");
}

void ZMAltitudeLookupSheetViewController::updateImagesCountDisplay()
{
    ZMGeotagSettingsSheetViewController::updateImagesCountDisplay();
    // Applied after the base class, so that the service rule has the last word on OK.
    if (QPushButton *ok = okButton())
        ok->setEnabled(!m_selectedService.isEmpty());
}

void ZMAltitudeLookupSheetViewController::addAPIKey(QObject *)
{
    ZMImageAltitudeLookupSheetViewController::addUsername();
}

void ZMAltitudeLookupSheetViewController::showLicense(QObject *sender)
{
    if (m_licenseText.isEmpty())
        return;
    showAttributedHelpText(m_licenseText, qobject_cast<QWidget *>(sender));
}

void ZMAltitudeLookupSheetViewController::okSheet(QObject *)
{
    ZMNavigationSheetController *sheet = sheetAfterCommittingEdits();
    if (!sheet)
        return;
    // Checked again although OK is disabled without a service: okSheet() is a public slot and can
    // be called without the button.
    const QString serviceName = m_selectedService.value(kServiceNameKey).toString();
    if (serviceName.isEmpty())
        return;
    UserDefaults *defaults = UserDefaults::standard();
    storeSelectedOnly(defaults);
    defaults->setValue(QStringLiteral("alServiceName"), serviceName);
    // Without photos OK only stores the settings: nothing is asked, counted or pushed.
    if (images().isEmpty()) {
        dismissSheetWithReturnCode(1);
        return;
    }
    // Strictly more than the limit: 100 photos on the shared name pass without a question, 101
    // ask. A personal name skips the question.
    if (images().size() > LargeBatchLimit && !m_selectedService.value(kPersonalKey).toBool()) {
        const LargeBatchQuestion &question = largeBatchQuestion();
        const bool proceed = question ? question(window()) : askLargeBatch(window());
        if (!proceed) {
            // The sheet stays open and nothing is counted; the user presses OK again once the name
            // is added.
            addAPIKey(nullptr);
            return;
        }
    }
    // A running total per service: with 40 stored and 25 photos now, 65 is stored; a service
    // without an entry starts from 0. Photos count when their run is pushed, not when answers
    // arrive.
    QVariantMap counts = defaults->dictionaryForKey(QStringLiteral("alCounts"));
    counts.insert(serviceName, counts.value(serviceName).toLongLong() + qint64(images().size()));
    defaults->setValue(QStringLiteral("alCounts"), counts);

    auto *progress = new ZMImageAltitudeLookupSheetViewController;
    progress->setImages(images());
    // The row is handed over whole, so the run also learns whether the user name is personal or
    // shared.
    progress->setOptions(m_selectedService);
    sheet->pushSheetViewController(progress);
}
