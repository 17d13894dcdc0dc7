#pragma once
// ZMApplicationDelegate: the one application-wide controller of the run. It carries out the launch
// sequence, keeps track of the main window controller of the project the user works in
// (activeDocumentWindowController, read by features that need "the current project"), opens an
// untitled project when the program starts without one, logs every error before it is shown, and
// keeps the installation identifier. It is the application's ZMAppServices, the features' view of
// the application: the first delegate made sets itself as its instance.
//
// Launch, in order:
//   applicationWillFinishLaunching()   listens for a second launch's hand-over (ZMSingleInstance)
//   project files given at start are opened by the document controller
//   applicationDidFinishLaunching():
//     1. the active window controller is looked up at once, then again (coalesced into one update
//        on a later pass of the event loop) whenever the active window changes or the application
//        becomes active;
//     2. crash reporting starts when the user agreed, or the question is asked 2 s later
//        (initializeVigil);
//     3. "ZemlografAppVersion" is set to the running version when it differs;
//     4. on a later pass: the desktop's handler of "vkzm" links, then the watcher of the installed
//        program;
//     5. on a later pass: untitled projects may be opened from now on and the hand-over is
//        answered; 0.2 s later an untitled project opens when none is open (or the first
//        minimised project window is restored); the agreement, then the updater; 0.3 s later
//        the camera import window is made (hook CreateImageCaptureWindow), then the help window
//        opens when "showHelpOnLaunch" is set;
//     6. the country table is loaded on a background thread;
//     7. on a pass after 5: the places menu (hook RegisterPlacesMenu).
// Features fill the hooks at start-up (setLaunchHook); an empty hook does nothing.
// Every delayed step holds the delegate weakly and does nothing once it is gone.

#include "app/ZMSingleInstance.h"
#include "platform/Error.h"
#include "platform/RNUpdater.h"
#include "ui/ZMAppServices.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

#include <memory>

class UserDefaults;
class VKAboutWindowController;
class HelpWindowController;
class VKCrashClient;
class VKCrashReportingCoordinator;
class VKFeedbackClient;
class VKMainBundleWatcher;
class ZMDocumentController;
class ZMMainWindowController;
class ZMPreferencesWindowController;
class ZMSingleInstance;
class ZMURLSchemeHandler;

class ZMApplicationDelegate : public ZMAppServices, public RNUpdaterDelegate
{
    Q_OBJECT
public:
    static inline const QString AppVersionKey = QStringLiteral("ZemlografAppVersion");
    static inline const QString UpdateUUIDKey = QStringLiteral("updateUUID");
    static inline const QString CrashReporterLogMessageKey = QStringLiteral("crashReporterLogMessage");
    static inline const QString LicenseAgreementVersionKey = QStringLiteral("licenseAgreementVersion");
    // The agreement shipped with this version; a stored version above the previous one is current.
    static constexpr qint64 CurrentLicenseAgreementVersion = 20260115;
    static constexpr qint64 PreviousLicenseAgreementVersion = 20260114;
    // Delay between the end of the launch and the untitled project.
    static constexpr int UntitledDocumentDelayMs = 200;
    // Delay between the first pass after launch and the help window ("showHelpOnLaunch").
    static constexpr int ShowHelpOnLaunchDelayMs = 300;
    static inline const QString ShowHelpOnLaunchKey = QStringLiteral("showHelpOnLaunch");
    static inline const QString SendCrashReportsKey = QStringLiteral("VKVigilSendCrashReports");
    static inline const QString NewsletterSuppressedKey = QStringLiteral("newsletterSupressed7");
    static inline const QString NewsletterSubscribedKey = QStringLiteral("newsletterSubscribed7");
    static inline const QString NewsletterPromptedKey = QStringLiteral("newsletterPrompted7");
    // Seconds the program runs before the newsletter may be offered.
    static constexpr double NewsletterPromptAfterSeconds = 300;
    // Delay between the launch and the crash-report question.
    static constexpr int CrashReportingConsentDelayMs = 2000;

    // A delegate working with `documentController` (the shared one when null) and `defaults`
    // (the standard defaults when null). The first delegate made becomes the shared one.
    explicit ZMApplicationDelegate(ZMDocumentController *documentController = nullptr, UserDefaults *defaults = nullptr,
                                   QObject *parent = nullptr);
    ~ZMApplicationDelegate() override;

    // The application's delegate (the first one made and still alive), or nullptr.
    static ZMApplicationDelegate *sharedDelegate();

    // Registers the named value transformers (once per process).
    static void initialize();
    // The application's name: the application's display name, else its name, else "Zemlograf"
    // (with a warning). Computed once per process.
    static QString applicationName();

    ZMDocumentController *documentController() const;
    UserDefaults *defaults() const { return m_defaults; }

    bool shouldOpenUntitledFile() const { return m_shouldOpenUntitledFile; }
    ZMMainWindowController *activeDocumentWindowController() const;
    VKMainBundleWatcher *mainBundleWatcher() const { return m_mainBundleWatcher.get(); }

    // The launch steps other features fill, in the order they run (see above).
    enum class LaunchHook { CreateImageCaptureWindow, RegisterPlacesMenu };
    using LaunchHookFunction = std::function<void(ZMApplicationDelegate *delegate)>;
    static void setLaunchHook(LaunchHook hook, LaunchHookFunction function);
    // The launch steps run so far, by name, in order (for the checks of the launch order).
    QStringList launchSteps() const { return m_launchSteps; }

    // Application life cycle.
    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    bool applicationShouldOpenUntitledFile() const { return m_shouldOpenUntitledFile; }
    void applicationDidBecomeActive();
    // Always true: the application may quit now.
    bool applicationShouldTerminate();
    // Stops following the active window and drops the tracked controller.
    void applicationWillTerminate();
    // Logs "Application will present error: %1" and returns the error unchanged.
    Error willPresentError(const Error &error) override;

    // Opens an untitled project when none is open, or restores the first minimised project window
    // when no project window is usable. Errors are presented.
    void openUntitledDocumentIfNeeded();
    // Schedules one updateActiveDocumentWindowController() on a later pass of the event loop;
    // further calls before it runs are folded into it.
    void coalesceUpdateActiveDocumentWindowController();
    // Follows the current project while the application is active.
    void updateActiveDocumentWindowController();
    // Starts watching the installed program.
    void loadMainBundleWatcher();

    // The preferences window's controller, made on first use and kept for the run.
    ZMPreferencesWindowController *preferencesWindowController();
    // Shows the preferences window.
    Q_INVOKABLE void showPreferences(QObject *sender = nullptr);
    // Shows the preferences window on the pane with this panel path (ignoring case) and returns the
    // pane; nullptr when no pane has it (the window shows, its selection stays).
    QWidget *showPreferencesPanelWithPath(const QString &path);

    // The help window's controller (first use, kept).
    HelpWindowController *helpWindowController();
    Q_INVOKABLE void showHelp(QObject *sender = nullptr);

    // The camera and memory-card import window (its controller is made 0.3 seconds after launch).
    Q_INVOKABLE void showImageCapture(QObject *sender = nullptr);

    // The about window's controller (first use, kept), named after the application, with this
    // object as its delegate.
    VKAboutWindowController *aboutWindowController();
    Q_INVOKABLE void showAboutWindow(QObject *sender = nullptr);
    // Shows the places window.
    Q_INVOKABLE void showPlaces(QObject *sender = nullptr);
    Q_INVOKABLE void showLicenseAgreement(QObject *sender = nullptr);
    // The agreement page was seen: stores the current agreement version.
    Q_INVOKABLE void noteLicenseAgreementDisplay();
    // At launch: on a first launch records the current agreement; after an update that brings a
    // newer agreement opens the about window on it. Without agreement text nothing happens.
    void showLicenseAgreementIfNeeded();
    // The feedback client, configured (address, form, product, subjects, languages) on each call.
    VKFeedbackClient *sharedFeedbackClient();
    // Support and Feedback… (disabled without a feedback address).
    Q_INVOKABLE void openSupportAndFeedbackWindow(QObject *sender = nullptr);
    Q_INVOKABLE void attachPreferences(QObject *sender = nullptr);
    Q_INVOKABLE void attachConsoleLog(QObject *sender = nullptr);

    // Crash reporting: at launch starts it when the user agreed, or asks 2 s later once a day of
    // active use was counted (never without the crash service's address: the answer would promise
    // reports that are never sent).
    void initializeVigil();
    // "Help us improve Zemlograf.": Yes stores YES and starts crash reporting, No stores NO, Maybe
    // Later stores nothing.
    Q_INVOKABLE void promptForCrashReportingConsent();
    void startVigilCoordinator();
    VKCrashReportingCoordinator *vigilCoordinator() const { return m_vigilCoordinator.get(); }
    // A crash of the previous run: offers the crash feedback form over the main window.
    void vigilOfferFeedbackForEventId(const QString &eventId);
    // The crash client the coordinator drives (the program's when null). For tests.
    void setCrashClient(VKCrashClient *client);

    // Updates and news (RNUpdater), made once at launch: feeds on the update host, the signing
    // key, no in-place downgrades, this object as delegate; then started. Without an update host
    // or key the updater exists but checks nothing and its menu items are disabled.
    void loadUpdater();
    RNUpdater *updater() const { return m_updater.get(); }
    Q_INVOKABLE void checkForUpdates(QObject *sender = nullptr);
    Q_INVOKABLE void checkForNews(QObject *sender = nullptr);
    // Opens "<update host>/newsletter/?referrer=Zemlograf" in the browser (nothing without a host).
    Q_INVOKABLE void signUpForNews(QObject *sender = nullptr);
    QUrl newsletterURL() const;
    // After an untitled project opened: offers the newsletter once a run and once a day, never
    // within the first 300 s of the run, never after "No, Thanks" or a sign-up, never without a
    // host. `secondsSinceLaunch` < 0 reads the clock.
    void promptNewsletter(double secondsSinceLaunch = -1, const QDateTime &now = QDateTime::currentDateTime());
    static void resetNewsletterRunFlagForTesting();

    // RNUpdaterDelegate
    QMap<QString, QString> httpHeadersForUpdaterRequests() override;
    void newsFeedParametersForUpdater(RNUpdater *updater, RNNewsFeedParameters *parameters) override;
    void updaterDidFinishCheckingForUpdates(RNUpdater *updater) override;
    void updaterDidFailWithError(RNUpdater *updater, const Error &error, bool userInitiated) override;
    void updaterDidFinishCheckingForNews(RNUpdater *updater) override;
    void updaterDidFailNewsCheckWithError(RNUpdater *updater, const Error &error, bool userInitiated) override;
    // "accept-language": the first of the user's languages that we ship (two letters, upper
    // case), else "EN".
    static QString acceptLanguage(const QStringList &userLanguages, const QStringList &shippedLanguages);
    // Languages the program has translations for ("en" and each translation resource).
    static QStringList shippedLanguages();
    // The program's build date as "Aug  4 2026".
    static QString buildDate();
    // The media browser window: the window the media browser installs under
    // "showMediaBrowserWindow" (ZMFeatureSheetFactory), made on first use and kept for the run.
    Q_INVOKABLE void showMediaBrowserWindow(QObject *sender = nullptr);

    // Menu items sent to the delegate: those whose feature is off (no deployment value, no
    // agreement text, no window installed) are disabled. Toolbar items are validated the same way.
    Q_INVOKABLE bool validateMenuItem(QObject *item);
    Q_INVOKABLE bool validateUserInterfaceItem(QObject *item) { return validateMenuItem(item); }

    // What comes from outside (ZMApplicationDelegateURLs.cpp). The links of the "vkzm" scheme and
    // other URLs go through this handler (made on first use).
    ZMURLSchemeHandler *urlSchemeHandler();
    // The single-instance listener of this run (main makes it); the launch listens on it before
    // it finishes and answers requests once it has finished.
    void setSingleInstance(ZMSingleInstance *instance);
    // Opens the files (absolute paths) and handles the URLs of a second launch or of the first
    // launch's own command line; the answer carries the first URL's error.
    ZMSingleInstance::Answer handleOpenRequest(const QStringList &items);
    // Opens the files named on the first launch's command line (before the launch completes, so
    // no untitled project is added beside them); those that cannot be opened are told in one
    // alert, as a second launch's are. Returns how many opened (or are being updated).
    int openFilesNamedAtLaunch(const QStringList &paths);
    // Makes the installed program the desktop's handler of "vkzm" links (xdg-mime); nothing when
    // the program's desktop entry is not installed.
    void fixDefaultHandlerForURLScheme();
    // Sets up the Dropbox client of this run from the settings, once per run; when it is
    // configured, the installed program is made the handler of its sign-in redirect scheme.
    void setupDropboxClient() override;
    // Hands a sign-in redirect to the Dropbox client (false when it is not one). Its result is
    // posted as "ZMCloudAuthenticationStateChangedNotification" (user info "result"), after
    // "Error: %1" is logged for an error.
    static bool handleCloudRedirectURL(const QUrl &url);
    // Tests: the next setupDropboxClient makes the client again.
    static void resetDropboxClientForTesting();
    // Opens the address that the sender's "representedObject" (or a menu item's data) holds with
    // the desktop's handler; nothing when it is not a URL.
    Q_INVOKABLE void showURL(QObject *sender);

    // The installation identifier: upper-case 8-4-4-4-12 hexadecimal, made once and kept.
    QString updateUUID();

    QString crashReporterLogMessage() const;
    void setCrashReporterLogMessage(const QString &message);

    // Whether the update of the active controller runs only while the application is active
    // (default). Tests on a platform without window activation switch it off.
    void setRequiresActiveApplication(bool required) { m_requiresActiveApplication = required; }
    // Whether the launch starts the watcher of the installed program (default true).
    void setWatchesMainBundle(bool watches) { m_watchesMainBundle = watches; }
    // Whether the launch makes the program the desktop's handler of its links (default true).
    void setFixesDefaultHandler(bool fixes) { m_fixesDefaultHandler = fixes; }

    // ZMAppServices
    QList<ZMDocument *> documents() const override;
    ZMDocument *openUntitledDocument(Error *error = nullptr) override;
    QString displayName(const ZMDocument *document) const override;
    ZMProjectWindow *activeProjectWindow() const override;
    QWidget *showPreferencesPane(const QString &path) override { return showPreferencesPanelWithPath(path); }
    QString installationIdentifier() override { return updateUUID(); }

signals:
    void activeDocumentWindowControllerChanged(ZMMainWindowController *controller);

private:
    void listenForHandOver();
    void runLaunchHook(LaunchHook hook);
    void recordLaunchStep(const QString &step);
    void setActiveDocumentWindowController(ZMMainWindowController *controller);
    void startObservingMainWindow();
    void stopObservingMainWindow();

    QPointer<ZMDocumentController> m_documentController;
    UserDefaults *m_defaults = nullptr;
    bool m_shouldOpenUntitledFile = false;
    QPointer<ZMMainWindowController> m_activeDocumentWindowController;
    std::unique_ptr<VKMainBundleWatcher> m_mainBundleWatcher;
    std::unique_ptr<ZMPreferencesWindowController> m_preferencesWindowController;
    ZMURLSchemeHandler *m_urlSchemeHandler = nullptr;
    QPointer<ZMSingleInstance> m_singleInstance;
    std::unique_ptr<VKAboutWindowController> m_aboutWindowController;
    std::unique_ptr<HelpWindowController> m_helpWindowController;
    std::unique_ptr<VKCrashReportingCoordinator> m_vigilCoordinator;
    std::unique_ptr<RNUpdater> m_updater;
    QPointer<VKCrashClient> m_crashClient;
    QTimer m_updateActiveTimer;
    QList<QMetaObject::Connection> m_mainWindowConnections;
    bool m_requiresActiveApplication = true;
    bool m_watchesMainBundle = true;
    bool m_fixesDefaultHandler = true;
    QStringList m_launchSteps;
};
