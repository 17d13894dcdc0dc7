/*
 * Carries the program through launch, tracks which project window is the active one and passes
 * project requests on to the document controller. applicationWillFinishLaunching comes first;
 * applicationDidFinishLaunching then does part of the work at once and queues the rest on timers,
 * so the event loop runs in between. Launch steps are noted by name as they are reached. Focus and
 * activation changes only start a zero-length timer, whose timeout works out the active window.
 * The first delegate made becomes the shared one.
 */
#include "app/ZMApplicationDelegate.h"

#include "app/HelpWindowController.h"
#include "app/VKAboutWindowController.h"
#include "app/VKCrashReportingCoordinator.h"
#include "app/ZMApplication.h"
#include "app/ZMDocumentController.h"
#include "app/ZMMainWindowController.h"
#include "app/ZMPreferencesWindowController.h"
#include "library/PhotoLibraryManager.h"
#include "media/ZMImageCaptureWindowController.h"
#include "model/ZMCountryManager.h"
#include "model/ZMDocument.h"
#include "places/ZMPlacesWindowController.h"
#include "platform/ParallelChunks.h"
#include "platform/UserDefaults.h"
#include "ui/ZMErrorAlert.h"
#include "ui/ZMParentWindow.h"
#include "util/VKMainBundleWatcher.h"
#include "util/ZMValueTransformers.h"

#include <QDebug>
#include <QGuiApplication>
#include <QHash>
#include <QMessageBox>
#include <QThreadPool>
#include <QUuid>
#include <QWidget>

#include <mutex>

namespace {
// The guarded pointer turns null when the delegate is destroyed, so sharedDelegate never returns a
// dangling one and a delegate made later can take the place.
QPointer<ZMApplicationDelegate> &sharedInstance()
{
    static QPointer<ZMApplicationDelegate> instance;
    return instance;
}
} // namespace

ZMApplicationDelegate::ZMApplicationDelegate(ZMDocumentController *documentController, UserDefaults *defaults, QObject *parent)
    : ZMAppServices(parent)
    , m_documentController(documentController ? documentController : ZMDocumentController::sharedDocumentController())
    , m_defaults(defaults ? defaults : UserDefaults::standard())
{
    initialize();
    qRegisterMetaType<ZMMainWindowController *>();
    // A further delegate, perhaps with its own controller and defaults, leaves the shared one and
    // the registered services as they are.
    if (!sharedInstance()) {
        sharedInstance() = this;
        ZMAppServices::setInstance(this);
    }
    // The open projects as the features see them.
    if (m_documentController) {
        connect(m_documentController, &ZMDocumentController::documentAdded, this, &ZMAppServices::documentAdded);
        connect(m_documentController, &ZMDocumentController::documentRemoved, this, &ZMAppServices::documentRemoved);
    }
    // Single shot with interval 0: the update runs once, on a later pass of the event loop,
    // however many requests came in before it.
    m_updateActiveTimer.setSingleShot(true);
    m_updateActiveTimer.setInterval(0);
    connect(&m_updateActiveTimer, &QTimer::timeout, this, &ZMApplicationDelegate::updateActiveDocumentWindowController);
}

ZMApplicationDelegate::~ZMApplicationDelegate()
{
    // A delegate that was never registered must not take the services away from the one that is.
    if (ZMAppServices::instance() == this)
        ZMAppServices::setInstance(nullptr);
    m_updateActiveTimer.stop();
    stopObservingMainWindow();
}

ZMApplicationDelegate *ZMApplicationDelegate::sharedDelegate() { return sharedInstance(); }

ZMDocumentController *ZMApplicationDelegate::documentController() const { return m_documentController; }

// Without a document controller this gives an empty list; likewise openUntitledDocument gives null
// and leaves `error` untouched, and displayName gives an empty text.
QList<ZMDocument *> ZMApplicationDelegate::documents() const
{
    return m_documentController ? m_documentController->documents() : QList<ZMDocument *>();
}

ZMDocument *ZMApplicationDelegate::openUntitledDocument(Error *error)
{
    return m_documentController ? m_documentController->openUntitledDocumentAndDisplay(true, error) : nullptr;
}

QString ZMApplicationDelegate::displayName(const ZMDocument *document) const
{
    return m_documentController ? m_documentController->displayName(document) : QString();
}

ZMProjectWindow *ZMApplicationDelegate::activeProjectWindow() const { return m_activeDocumentWindowController; }

namespace {
// One table for the whole process, so a hook can be set before a delegate exists. A hook set twice
// keeps the later function.
QHash<int, ZMApplicationDelegate::LaunchHookFunction> &launchHooks()
{
    static QHash<int, ZMApplicationDelegate::LaunchHookFunction> hooks;
    return hooks;
}

QString nameOfHook(ZMApplicationDelegate::LaunchHook hook)
{
    // There is no default case, so a compiler can warn when a new hook has no name here.
    switch (hook) {
    case ZMApplicationDelegate::LaunchHook::CreateImageCaptureWindow:
        return QStringLiteral("createImageCaptureWindow");
    case ZMApplicationDelegate::LaunchHook::RegisterPlacesMenu:
        return QStringLiteral("registerPlacesMenu");
    }
    return {};
}
} // namespace

void ZMApplicationDelegate::setLaunchHook(LaunchHook hook, LaunchHookFunction function)
{
    if (function)
        launchHooks().insert(int(hook), std::move(function));
    else
        launchHooks().remove(int(hook));
}

void ZMApplicationDelegate::runLaunchHook(LaunchHook hook)
{
    // The step is noted even when no function is set, so the recorded order doesn't depend on
    // which hooks are installed.
    recordLaunchStep(nameOfHook(hook));
    // value() returns a copy, so a hook may replace or remove itself while it runs.
    if (const LaunchHookFunction function = launchHooks().value(int(hook)))
        function(this);
}

void ZMApplicationDelegate::recordLaunchStep(const QString &step) { m_launchSteps << step; }

void ZMApplicationDelegate::initialize()
{
    // The flag belongs to the process, not to a delegate: making a second delegate doesn't repeat
    // the registration.
    static std::once_flag once;
    std::call_once(once, [] {
        zm_registerValueTransformers();
        Parallel::prepare();
    });
}

QString ZMApplicationDelegate::applicationName()
{
    // Worked out at the first call and kept for the run, so the application's names must be set
    // before then; a later change is not picked up.
    static const QString name = [] {
        QString result = QGuiApplication::applicationDisplayName();
        if (result.isEmpty())
            result = QCoreApplication::applicationName();
        if (result.isEmpty()) {
            qWarning() << "WARNING: Unable to determine application name, using fallback";
            result = QStringLiteral("Zemlograf");
        }
        return result;
    }();
    return name;
}

ZMMainWindowController *ZMApplicationDelegate::activeDocumentWindowController() const { return m_activeDocumentWindowController; }

void ZMApplicationDelegate::applicationWillFinishLaunching()
{
    // No move to an applications folder and no services menu on this platform. A second launch
    // hands its files and links over in place of the get-URL event: listen now, answer once the
    // launch has finished.
    recordLaunchStep(QStringLiteral("listenForHandOver"));
    listenForHandOver();
    // The photo library of the run opens before any document.
    ZMPhotosLibraryManager::load();
}

void ZMApplicationDelegate::applicationDidFinishLaunching()
{
    // Called directly because a window that took the focus before the observers are connected
    // sends no further signal.
    updateActiveDocumentWindowController();
    recordLaunchStep(QStringLiteral("updateActiveDocumentWindowController"));
    startObservingMainWindow();
    recordLaunchStep(QStringLiteral("observeMainWindow"));
    // A settings file that could not be read was set aside at start: say so, once.
    const QString settingsProblem = m_defaults->takeLoadProblem();
    if (!settingsProblem.isEmpty()) {
        QMessageBox *alert = zm_errorAlert(Error(QStringLiteral("Zemlograf"), 3, settingsProblem), tr("Your settings could not be read."), nullptr);
        alert->setAttribute(Qt::WA_DeleteOnClose);
        // open() returns at once, so the launch goes on while the alert is showing.
        alert->open();
    }

    recordLaunchStep(QStringLiteral("initializeVigil"));
    initializeVigil();

    // The stored version follows the running program.
    const QString version = QCoreApplication::applicationVersion();
    // Written only when it differs: with "1.2" stored and "1.3" running, "1.3" is stored, and the
    // next start writes nothing. An empty version leaves the stored one alone.
    if (!version.isEmpty() && m_defaults->stringForKey(AppVersionKey) != version)
        m_defaults->setValue(AppVersionKey, version);
    recordLaunchStep(QStringLiteral("storeAppVersion"));

    // The queued steps capture this guarded pointer and check it first, so none of them works on a
    // deleted delegate.
    QPointer<ZMApplicationDelegate> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        self->recordLaunchStep(QStringLiteral("fixDefaultHandlerForURLScheme"));
        if (self->m_fixesDefaultHandler)
            self->fixDefaultHandlerForURLScheme();
    });
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        self->recordLaunchStep(QStringLiteral("loadMainBundleWatcher"));
        if (self->m_watchesMainBundle)
            self->loadMainBundleWatcher();
    });
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        // ZMApplication's last-window check asks shouldOpenUntitledFile and does not quit while
        // the answer is false, so a window closed early in the launch can't end the program.
        self->m_shouldOpenUntitledFile = true;
        self->recordLaunchStep(QStringLiteral("shouldOpenUntitledFile"));
        // Launched: what a second launch handed over meanwhile is handled now.
        if (self->m_singleInstance)
            self->m_singleInstance->setAcceptingRequests(true);
        // The delay counts from here, after hand-over requests are accepted. A project they open
        // in the meantime is found by openUntitledDocumentIfNeeded, which then makes no untitled
        // one.
        QTimer::singleShot(UntitledDocumentDelayMs, self, [self] {
            if (!self)
                return;
            self->recordLaunchStep(QStringLiteral("openUntitledDocumentIfNeeded"));
            self->openUntitledDocumentIfNeeded();
        });
        QTimer::singleShot(0, self, [self] {
            if (!self)
                return;
            self->recordLaunchStep(QStringLiteral("showLicenseAgreementIfNeeded"));
            self->showLicenseAgreementIfNeeded();
        });
        QTimer::singleShot(0, self, [self] {
            if (!self)
                return;
            self->recordLaunchStep(QStringLiteral("loadUpdater"));
            self->loadUpdater();
        });
        QTimer::singleShot(ShowHelpOnLaunchDelayMs, self, [self] {
            if (!self)
                return;
            // The hook runs whether or not help is to be shown, and before it.
            self->runLaunchHook(LaunchHook::CreateImageCaptureWindow);
            if (self->m_defaults->boolForKey(ShowHelpOnLaunchKey)) {
                self->recordLaunchStep(QStringLiteral("showHelp"));
                self->showHelp(nullptr);
            }
        });
    });
    // The country table is read once; load it now, away from the interface.
    QThreadPool::globalInstance()->start([] { ZMCountryManager::sharedCountryManager(); });
    // Noted when the load is given to the thread pool, not when the table is ready.
    recordLaunchStep(QStringLiteral("loadCountryTable"));
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->runLaunchHook(LaunchHook::RegisterPlacesMenu);
    });
}

void ZMApplicationDelegate::applicationDidBecomeActive() { coalesceUpdateActiveDocumentWindowController(); }

// The delegate itself never holds up a quit; ZMApplication::terminate goes on to ask the places
// editor and the open projects.
bool ZMApplicationDelegate::applicationShouldTerminate() { return true; }

void ZMApplicationDelegate::applicationWillTerminate()
{
    // Observers and timer stop before the active window is cleared; otherwise a focus change
    // during shutdown could start an update that sets it again.
    stopObservingMainWindow();
    m_updateActiveTimer.stop();
    setActiveDocumentWindowController(nullptr);
}

Error ZMApplicationDelegate::willPresentError(const Error &error)
{
    qWarning().noquote() << QStringLiteral("Application will present error: %1").arg(error.description());
    // The error is handed back unchanged: this step only logs it.
    return error;
}

void ZMApplicationDelegate::startObservingMainWindow()
{
    // A filled list means the connections exist; connecting again would run each handler twice.
    if (!m_mainWindowConnections.isEmpty())
        return;
    // The cast gives null when there is no application object or only a QCoreApplication, which
    // has no focus or state signals.
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app)
        return;
    m_mainWindowConnections << connect(app, &QGuiApplication::focusWindowChanged, this,
                                       &ZMApplicationDelegate::coalesceUpdateActiveDocumentWindowController);
    m_mainWindowConnections << connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            applicationDidBecomeActive();
    });
    // This is how applicationWillTerminate gets called, so stopObservingMainWindow also ends that.
    m_mainWindowConnections << connect(app, &QCoreApplication::aboutToQuit, this, &ZMApplicationDelegate::applicationWillTerminate);
}

void ZMApplicationDelegate::stopObservingMainWindow()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_mainWindowConnections))
        disconnect(connection);
    m_mainWindowConnections.clear();
}

// Starting a running timer restarts it. A switch between two windows may report no focus window
// and then the new one; both end in a single update, which sees the final state.
void ZMApplicationDelegate::coalesceUpdateActiveDocumentWindowController() { m_updateActiveTimer.start(); }

void ZMApplicationDelegate::updateActiveDocumentWindowController()
{
    // While another program is in front, the last active project window stays the active one.
    if (m_requiresActiveApplication && QGuiApplication::applicationState() != Qt::ApplicationActive)
        return;
    if (!m_documentController)
        return;
    ZMDocument *document = m_documentController->currentDocument();
    if (!document) {
        // An application-wide window in front leaves the project the user worked in as it was.
        if (m_documentController->documents().isEmpty())
            setActiveDocumentWindowController(nullptr);
        return;
    }
    ZMMainWindowController *controller = ZMDocumentController::windowControllerOf(document);
    // A document that has no window controller leaves the previous one in place.
    if (controller)
        setActiveDocumentWindowController(controller);
}

void ZMApplicationDelegate::setActiveDocumentWindowController(ZMMainWindowController *controller)
{
    // The signal goes out only on a real change. The member is set before the emit, so a receiver
    // that asks for the active controller gets the new one.
    if (m_activeDocumentWindowController == controller)
        return;
    m_activeDocumentWindowController = controller;
    emit activeDocumentWindowControllerChanged(controller);
}

void ZMApplicationDelegate::openUntitledDocumentIfNeeded()
{
    if (!m_documentController)
        return;
    // A project being updated for this version opens when it is ready: no untitled one over it.
    if (m_documentController->documents().isEmpty() && m_documentController->migrationDocuments().isEmpty()) {
        Error error;
        if (!m_documentController->openUntitledDocumentAndDisplay(true, &error))
            ZMAppServices::presentError(error);
    }
    // Read after the step above, so a project just opened is included. One window that isn't
    // minimized is enough to leave all of them alone.
    const QList<ZMDocument *> documents = m_documentController->documents();
    for (ZMDocument *document : documents) {
        QWidget *window = ZMDocumentController::windowOf(document);
        if (window && !window->isMinimized())
            return;
    }
    // Reached when no project window is unminimized. Only the first minimized one is brought back:
    // of two, the second stays minimized.
    for (ZMDocument *document : documents) {
        QWidget *window = ZMDocumentController::windowOf(document);
        if (window && window->isMinimized()) {
            // Clears just the minimized bit, so a window that was also maximized comes back
            // maximized.
            window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
            window->show();
            window->raise();
            window->activateWindow();
            return;
        }
    }
}

void ZMApplicationDelegate::loadMainBundleWatcher()
{
    // A repeated call keeps the existing watcher.
    if (!m_mainBundleWatcher)
        m_mainBundleWatcher = std::make_unique<VKMainBundleWatcher>();
}

// Made at the first request and the same from then on: a random UUID in upper case without braces,
// stored and synchronized at once so that later runs find it.
QString ZMApplicationDelegate::updateUUID()
{
    const QString stored = m_defaults->stringForKey(UpdateUUIDKey);
    if (!stored.isEmpty())
        return stored;
    const QString created = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    m_defaults->setValue(UpdateUUIDKey, created);
    m_defaults->synchronize();
    return created;
}

QString ZMApplicationDelegate::crashReporterLogMessage() const { return m_defaults->stringForKey(CrashReporterLogMessageKey); }

void ZMApplicationDelegate::setCrashReporterLogMessage(const QString &message)
{
    // Null and empty differ: a null text removes the key, an empty one is stored as a value.
    if (message.isNull())
        m_defaults->removeObjectForKey(CrashReporterLogMessageKey);
    else
        m_defaults->setValue(CrashReporterLogMessageKey, message);
    m_defaults->synchronize();
}

void ZMApplicationDelegate::showPlaces(QObject *)
{
    // The same shared controller that ZMApplication::terminate asks to commit its editing before a
    // quit.
    ZMPlacesWindowController::sharedPlacesWindowController()->showWindow(this);
}
