// The application delegate's part in opening what comes from outside: the files and URLs of a
// second launch (ZMSingleInstance), the URLs of the first launch's own command line, and the
// desktop's default handler of the "vkzm" scheme, and web pages the menus name.
#include "app/ZMApplicationDelegate.h"

#include "earth/ZMDropboxClient.h"
#include "platform/NotificationCenter.h"

#include "app/ZMApplication.h"
#include "app/ZMDocumentController.h"
#include "app/ZMMainWindowController.h"
#include "app/ZMSingleInstance.h"
#include "app/ZMURLSchemeHandler.h"

#include <QAction>
#include <QApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>

namespace {
const QString kDesktopEntry = QStringLiteral("com.varnok.Zemlograf.desktop");

// Makes the installed program the desktop's handler of `scheme` links (xdg-mime); nothing when
// its desktop entry is not installed.
void makeDefaultHandlerForScheme(const QString &scheme, QObject *parent)
{
    if (QStandardPaths::locate(QStandardPaths::ApplicationsLocation, kDesktopEntry).isEmpty())
        return;
    auto *process = new QProcess(parent);
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    QObject::connect(process, &QProcess::errorOccurred, process, &QObject::deleteLater);
    process->start(QStringLiteral("xdg-mime"), {QStringLiteral("default"), kDesktopEntry, QStringLiteral("x-scheme-handler/") + scheme});
}

bool &dropboxClientSetUp()
{
    static bool done = false;
    return done;
}

void setupDropboxClientOnce()
{
    if (std::exchange(dropboxClientSetUp(), true))
        return;
    if (!ZMDropboxClient::shared())
        ZMDropboxClient::setShared(ZMDropboxClient::fromSettings());
    ZMDropboxClient *client = ZMDropboxClient::shared();
    if (client->isConfigured())
        makeDefaultHandlerForScheme(QUrl(client->redirectURI()).scheme(), qApp);
}
} // namespace

ZMURLSchemeHandler *ZMApplicationDelegate::urlSchemeHandler()
{
    if (!m_urlSchemeHandler) {
        m_urlSchemeHandler = new ZMURLSchemeHandler(this, m_defaults, this);
        ZMURLSchemeHandler::setCloudRedirectHandler(&ZMApplicationDelegate::handleCloudRedirectURL);
    }
    return m_urlSchemeHandler;
}

void ZMApplicationDelegate::setSingleInstance(ZMSingleInstance *instance) { m_singleInstance = instance; }

void ZMApplicationDelegate::listenForHandOver()
{
    if (!m_singleInstance)
        return;
    QPointer<ZMApplicationDelegate> self(this);
    m_singleInstance->setRequestHandler([self](const QStringList &items) {
        return self ? self->handleOpenRequest(items) : ZMSingleInstance::Answer{1, QStringLiteral("Zemlograf is quitting.")};
    });
    QString problem;
    if (!m_singleInstance->listen(&problem))
        qWarning().noquote() << QStringLiteral("Other launches cannot hand files over: %1").arg(problem);
}

ZMSingleInstance::Answer ZMApplicationDelegate::handleOpenRequest(const QStringList &items)
{
    ZMSingleInstance::Answer answer;
    // A launch without files is this desktop's click on the running program: the project the user
    // works in comes to the front; with none on screen, an untitled project opens once the launch
    // is done (or a minimised project window is restored).
    if (items.isEmpty()) {
        ZMMainWindowController *controller = activeDocumentWindowController();
        if (m_documentController && (!controller || !m_documentController->documents().contains(controller->document())))
            controller = ZMDocumentController::windowControllerOf(m_documentController->frontDocument());
        if (controller)
            controller->showWindow();
        else if (applicationShouldOpenUntitledFile())
            openUntitledDocumentIfNeeded();
        return answer;
    }
    // In the order given, so that photos collect for their import in that order. The files that
    // cannot be opened are told in one alert, however many they are.
    QList<Error> failures;
    for (const QString &item : items) {
        // A file URL is a path like any other, so its failure joins the one alert too.
        QString path = ZMSingleInstance::isURL(item) ? QString() : item;
        if (const QUrl url(item, QUrl::StrictMode); path.isEmpty() && url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) == 0
                                                    && url.host().isEmpty())
            path = url.toLocalFile();
        if (!path.isEmpty()) {
            if (m_documentController)
                m_documentController->openDocuments({path}, nullptr, &failures);
            continue;
        }
        const ZMURLSchemeHandler::Reply reply = urlSchemeHandler()->handleGetURLEvent(item);
        if (!reply.handled() && answer.error == 0)
            answer = {reply.errorNumber, reply.errorText};
    }
    if (!failures.isEmpty())
        ZMAppServices::presentError(ZMDocumentController::combinedOpenError(failures), nullptr);
    return answer;
}

int ZMApplicationDelegate::openFilesNamedAtLaunch(const QStringList &paths)
{
    if (!m_documentController || paths.isEmpty())
        return 0;
    QList<Error> failures;
    const int opened = m_documentController->openDocuments(paths, nullptr, &failures);
    if (!failures.isEmpty())
        ZMAppServices::presentError(ZMDocumentController::combinedOpenError(failures), nullptr);
    return opened;
}

void ZMApplicationDelegate::showURL(QObject *sender)
{
    if (!sender)
        return;
    QVariant represented = sender->property("representedObject");
    if (!represented.isValid())
        if (auto *item = qobject_cast<QAction *>(sender))
            represented = item->data();
    const QString text = represented.toString();
    const QUrl url(text, QUrl::StrictMode);
    if (!text.isEmpty() && url.isValid() && !url.scheme().isEmpty())
        QDesktopServices::openUrl(url);
}

void ZMApplicationDelegate::fixDefaultHandlerForURLScheme()
{
    makeDefaultHandlerForScheme(QStringLiteral("vkzm"), this);
}

void ZMApplicationDelegate::setupDropboxClient() { setupDropboxClientOnce(); }

void ZMApplicationDelegate::resetDropboxClientForTesting()
{
    dropboxClientSetUp() = false;
}

bool ZMApplicationDelegate::handleCloudRedirectURL(const QUrl &url)
{
    setupDropboxClientOnce();
    ZMDropboxClient *client = ZMDropboxClient::shared();
    if (!client)
        return false;
    return client->handleRedirectURL(url, [](const ZMDropboxAuthResult &result) {
        if (result.kind == ZMDropboxAuthResult::Error)
            qWarning().noquote() << QStringLiteral("Error: %1").arg(result.description());
        NotificationCenter::defaultCenter()->post(QStringLiteral("ZMCloudAuthenticationStateChangedNotification"), nullptr,
                                                  {{QStringLiteral("result"), result.toVariantMap()}});
    });
}
