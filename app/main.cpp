// Program entry of Zemlograf.
#include "app/ZMApplication.h"
#include "app/ZMApplicationDelegate.h"
#include "app/ZMDocumentController.h"
#include "app/ZMFeatureWiring.h"
#include "app/ZMMainWindowController.h"
#include "app/ZMSingleInstance.h"
#include "export/ZMInPlaceWrite.h"
#include "map/ZMAppleMapProviderViewController.h"
#include "platform/ConsoleLog.h"
#include "ui/ZMAppServices.h"
#include "ui/ZMUserDefaults.h"

#include <QDebug>
#include <QStringList>
#include <QTimer>

#include <csignal>
#include <cstdio>

int main(int argc, char **argv)
{
    // A tool that quits early must not take the program down with it.
    std::signal(SIGPIPE, SIG_IGN);
    // The run's messages are kept for feedback attachments.
    ConsoleLog::install();

    ZMApplication app(argc, argv);
    ZMApplication::setApplicationName(QStringLiteral("Zemlograf"));
    ZMApplication::setOrganizationName(QStringLiteral("Varnok"));
    ZMApplication::setApplicationVersion(QStringLiteral(ZM_VERSION));

    // One program per user: a later launch hands its files and links to the running one before it
    // opens any window, says what went wrong and ends.
    const QStringList items = ZMSingleInstance::itemsFromArguments(ZMApplication::arguments().mid(1));
    ZMSingleInstance singleInstance;
    QString instanceProblem;
    if (!singleInstance.tryLock(&instanceProblem)) {
        const ZMSingleInstance::Answer answer = singleInstance.sendToRunningInstance(items);
        if (answer.error == 0)
            return 0;
        std::fprintf(stderr, "%s\n", qPrintable(answer.message.isEmpty() ? QStringLiteral("Error %1").arg(answer.error) : answer.message));
        return 1;
    }
    if (!instanceProblem.isEmpty())
        qWarning().noquote() << QStringLiteral("Running on its own: %1").arg(instanceProblem);

    // Named value transformers (the delegate's class set-up), then the factory settings before
    // the first setting is read.
    ZMApplicationDelegate::initialize();
    ZMUserDefaults::initialize();

    // Photos whose in-place write the end of the last run cut short get their original back before
    // anything reads them (a write another running instance is doing is left to it); the user is
    // told once the window is up.
    const Error recovery = ZMInPlaceWrite::recoverInterruptedWritesForUser();

    // Every feature, and what ties features to the window and to each other.
    ZMFeatureWiring::install();
    ZMApplicationDelegate delegate;

    delegate.setSingleInstance(&singleInstance);
    delegate.applicationWillFinishLaunching();
    // Project files named on the command line open before the launch completes, so no untitled
    // project is added beside them; its links are handled once it has. Options are left to Qt.
    QStringList paths;
    QStringList links;
    for (const QString &item : items)
        (ZMSingleInstance::isURL(item) ? links : paths) << item;
    delegate.documentController()->openDocuments(paths);
    if (recovery) {
        // Told on the first project window that comes up, or on its own when none does.
        auto *told = new QObject(&delegate);
        const auto tell = [told, recovery](QWidget *window) {
            if (told->property("done").toBool())
                return;
            told->setProperty("done", true);
            ZMAppServices::presentError(recovery, window);
        };
        QObject::connect(&delegate, &ZMApplicationDelegate::activeDocumentWindowControllerChanged, told,
                         [tell](ZMMainWindowController *controller) { tell(controller ? controller->window() : nullptr); });
        QTimer::singleShot(10000, told, [tell] { tell(nullptr); });
    }
    QTimer::singleShot(0, &delegate, [&delegate, links] {
        delegate.applicationDidFinishLaunching();
        if (links.isEmpty())
            return;
        const ZMSingleInstance::Answer answer = delegate.handleOpenRequest(links);
        if (answer.error != 0)
            qWarning().noquote() << answer.message;
    });

    const int status = ZMApplication::exec();
    delegate.applicationWillTerminate();
    // Projects still open (the last window closed, or the session ended) go before the
    // application object does, so each removes its private files.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete delegate.documentController();
    // Parked map providers go before the application object.
    ZMMapProviderViewController::emptyReuseStacks();
    return status;
}
