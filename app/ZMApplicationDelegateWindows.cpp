// The application delegate's application-wide windows: preferences, help, about and agreement,
// support and feedback, the media browser.
#include "app/ZMApplicationDelegate.h"

#include <QDebug>

#include "app/HelpWindowController.h"
#include "app/VKAboutWindowController.h"
#include "app/VKFeedbackClient.h"
#include "app/ZMDeployment.h"
#include "app/ZMDocumentController.h"
#include "app/ZMMainWindowController.h"
#include "app/ZMPreferencesWindowController.h"
#include "media/ZMImageCaptureWindowController.h"
#include "platform/UserDefaults.h"
#include "ui/ZMFeatureSheetFactory.h"
#include "ui/ZMToolbar.h"

// Made on first use and then kept, so repeated requests reach the same window. The delegate owns
// the controller; callers borrow the pointer and must not delete it. The help and about
// controllers follow the same pattern.
ZMPreferencesWindowController *ZMApplicationDelegate::preferencesWindowController()
{
    if (!m_preferencesWindowController)
        m_preferencesWindowController = std::make_unique<ZMPreferencesWindowController>();
    return m_preferencesWindowController.get();
}

void ZMApplicationDelegate::showPreferences(QObject *) { preferencesWindowController()->showWindow(); }

// Shows the window first, then returns the widget showPanelWithPath() gives for the path.
QWidget *ZMApplicationDelegate::showPreferencesPanelWithPath(const QString &path)
{
    ZMPreferencesWindowController *controller = preferencesWindowController();
    controller->showWindow();
    return controller->showPanelWithPath(path);
}

HelpWindowController *ZMApplicationDelegate::helpWindowController()
{
    if (!m_helpWindowController)
        m_helpWindowController = std::make_unique<HelpWindowController>();
    return m_helpWindowController.get();
}

void ZMApplicationDelegate::showHelp(QObject *) { helpWindowController()->showWindow(); }

void ZMApplicationDelegate::showImageCapture(QObject *sender)
{
    ZMImageCaptureWindowController::sharedImageCaptureWindowController()->showWindow(sender);
}

VKAboutWindowController *ZMApplicationDelegate::aboutWindowController()
{
    // Name and delegate are set once, at creation, before any caller can show a window through the
    // controller.
    if (!m_aboutWindowController) {
        m_aboutWindowController = std::make_unique<VKAboutWindowController>();
        m_aboutWindowController->setAppName(applicationName());
        m_aboutWindowController->setDelegate(this);
    }
    return m_aboutWindowController.get();
}

void ZMApplicationDelegate::showAboutWindow(QObject *sender) { aboutWindowController()->showCreditsWindow(sender); }

void ZMApplicationDelegate::showLicenseAgreement(QObject *sender)
{
    aboutWindowController()->showLicenseAgreementWindow(sender);
}

// Storing the current version is what stops showLicenseAgreementIfNeeded() from asking again, so
// CurrentLicenseAgreementVersion must stay greater than PreviousLicenseAgreementVersion.
void ZMApplicationDelegate::noteLicenseAgreementDisplay()
{
    m_defaults->setValue(LicenseAgreementVersionKey, CurrentLicenseAgreementVersion);
}

void ZMApplicationDelegate::showLicenseAgreementIfNeeded()
{
    // Without an agreement to show, nothing may count as seen.
    if (!aboutWindowController()->hasLicenseAgreement())
        return;
    const QVariant stored = m_defaults->value(LicenseAgreementVersionKey);
    // With no version stored, the current one is recorded without showing anything; only an older
    // stored version leads to the window.
    if (!stored.isValid()) {
        m_defaults->setValue(LicenseAgreementVersionKey, CurrentLicenseAgreementVersion);
        return;
    }
    // A stored version equal to PreviousLicenseAgreementVersion still shows the agreement;
    // anything above it counts as seen. Showing it stores nothing here: that is left to
    // noteLicenseAgreementDisplay().
    if (m_defaults->integerForKey(LicenseAgreementVersionKey) > PreviousLicenseAgreementVersion)
        return;
    showLicenseAgreement(this);
}

// Decides by the item's action name whether it is enabled. Names not listed are enabled, so an
// action that depends on a deployment value or a registered window needs its own case here.
bool ZMApplicationDelegate::validateMenuItem(QObject *item)
{
    const QByteArray action = ZMToolbar::actionOfItem(item);
    if (action == "showMediaBrowserWindow")
        return ZMFeatureSheetFactory::hasWindowMaker(action);
    // Asking this creates the about window controller if there is none yet, though no window is
    // shown.
    if (action == "showLicenseAgreement")
        return aboutWindowController()->hasLicenseAgreement();
    if (action == "openSupportAndFeedbackWindow")
        return sharedFeedbackClient()->isConfigured();
    // The pointer is tested first because menus can be validated before loadUpdater() has run.
    if (action == "checkForUpdates")
        return m_updater && m_updater->validateUserInterfaceItem(item);
    if (action == "checkForNews")
        return m_updater && m_updater->canCheckForNews();
    if (action == "signUpForNews")
        return newsletterURL().isValid();
    return true;
}

void ZMApplicationDelegate::showMediaBrowserWindow(QObject *)
{
    ZMFeatureSheetFactory::showWindow("showMediaBrowserWindow", this);
}

// Applies the deployment values to the shared client again at each call, menu validation included,
// so a replaced value takes effect at the next use. Title and metadata are not touched here;
// callers set those themselves.
VKFeedbackClient *ZMApplicationDelegate::sharedFeedbackClient()
{
    VKFeedbackClient *client = VKFeedbackClient::shared();
    client->setServiceAddress(QUrl(ZMDeployment::value(ZMDeployment::FeedbackAddress)));
    client->setFormIdentifier(ZMDeployment::value(ZMDeployment::FeedbackForm));
    client->setProductName(QStringLiteral("Zemlograf"));
    client->setSubjects({VKFeedbackClient::Question, VKFeedbackClient::Problem, VKFeedbackClient::FeatureRequest, VKFeedbackClient::Other});
    client->setLanguages({QStringLiteral("en"), QStringLiteral("de")});
    return client;
}

void ZMApplicationDelegate::openSupportAndFeedbackWindow(QObject *)
{
    VKFeedbackClient *client = sharedFeedbackClient();
    // Repeats the menu's test, since this slot can also be called without going through the menu.
    if (!client->isConfigured())
        return;
    // Translated in the context of VKFeedbackClient, so the string must be looked for there in the
    // translation files.
    client->setWindowTitle(VKFeedbackClient::tr("Support and Feedback"));
    // An ordinary message is no crash report: it carries no crash event on to the crash service.
    QVariantMap metadata = client->metadata();
    metadata.remove(QStringLiteral("vigilEventId"));
    metadata.remove(QStringLiteral("CrashReport"));
    // The keys were removed from a local copy, so the client learns of it only here, and it must
    // happen before the window is presented. Other metadata stays.
    client->setMetadata(metadata);
    client->presentWindow(nullptr);
}

// Attaches to the same shared client that the feedback window uses.
void ZMApplicationDelegate::attachPreferences(QObject *) { sharedFeedbackClient()->addPreferencesAttachment(m_defaults); }

void ZMApplicationDelegate::attachConsoleLog(QObject *) { sharedFeedbackClient()->addConsoleLogAttachment(); }
