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
#include "platform/CredentialStore.h"
#include "platform/FileName.h"
#include "ui/ZMAppServices.h"
#include "ui/ZMUserDefaults.h"
#include "util/VKTemporary.h"

#include <QDebug>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The write end of the pipe on which the handler of SIGTERM and SIGINT passes the signal on.
int g_terminatingSignalPipe = -1;

void passTerminatingSignalOn(int number)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = ::write(g_terminatingSignalPipe, &byte, 1);
    errno = saved;
}

// SIGTERM and SIGINT end the run as they always did, but first the run's private temporary folder
// goes. The handler only passes the signal to a thread of its own, which does the removal, so this
// also works while the main thread is busy.
void removeTemporaryFilesOnTerminatingSignals()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return;
    g_terminatingSignalPipe = ends[1];
    std::thread([reader = ends[0]] {
        unsigned char number = 0;
        while (::read(reader, &number, 1) != 1)
            if (errno != EINTR)
                return;
        vk_detail::removeSharedTemporaryFolder();
        std::signal(number, SIG_DFL);
        std::raise(number);
        std::_Exit(128 + number);
    }).detach();
    struct sigaction action = {};
    action.sa_handler = passTerminatingSignalOn;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

} // namespace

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
    // The arguments' own bytes (Qt has taken out its options): a name that is not valid UTF-8 is
    // refused by name, never read as the file its text names.
    QList<QByteArray> arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QByteArray(argv[i]);
    QList<QByteArray> unnamable;
    const QStringList items = ZMSingleInstance::itemsFromArguments(arguments, &unnamable);
    for (const QByteArray &name : std::as_const(unnamable))
        qWarning().noquote() << FileName::refusal(name);
    ZMSingleInstance singleInstance;
    QString instanceProblem;
    if (!singleInstance.tryLock(&instanceProblem)) {
        const ZMSingleInstance::Answer answer = singleInstance.sendToRunningInstance(items);
        if (answer.error == 0)
            return 0;
        // A program that was ending let this launch go: it runs on its own.
        if (!singleInstance.tryLock(&instanceProblem)) {
            std::fprintf(stderr, "%s\n", qPrintable(answer.message.isEmpty() ? QStringLiteral("Error %1").arg(answer.error) : answer.message));
            return 1;
        }
    }
    if (!instanceProblem.isEmpty())
        qWarning().noquote() << QStringLiteral("Running on its own: %1").arg(instanceProblem);
    removeTemporaryFilesOnTerminatingSignals();

    // Named value transformers (the delegate's class set-up), then the factory settings before
    // the first setting is read.
    ZMApplicationDelegate::initialize();
    ZMUserDefaults::initialize();

    // Every feature, and what ties features to the window and to each other; from here on a
    // failure of a lower floor (the support folder, first asked for just below) reaches the user.
    ZMFeatureWiring::install();

    // Photos whose in-place write the end of the last run cut short get their original back before
    // anything reads them (a write another running instance is doing is left to it); the user is
    // told once the window is up.
    const Error recovery = ZMInPlaceWrite::recoverInterruptedWritesForUser();
    ZMApplicationDelegate delegate;

    delegate.setSingleInstance(&singleInstance);
    delegate.applicationWillFinishLaunching();
    // Project files named on the command line open before the launch completes, so no untitled
    // project is added beside them; its links are handled once it has. Options are left to Qt.
    QStringList paths;
    QStringList links;
    for (const QString &item : items)
        (ZMSingleInstance::isURL(item) ? links : paths) << item;
    delegate.openFilesNamedAtLaunch(paths);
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
    // The program is ending: a launch from now on opens a window of its own.
    singleInstance.release();
    delegate.applicationWillTerminate();
    // Projects still open (the last window closed, or the session ended) go before the
    // application object does, so each removes its private files.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete delegate.documentController();
    // Parked map providers go before the application object.
    ZMMapProviderViewController::emptyReuseStacks();
    // User names and keys set just before quitting reach the keyring, for as long as one request
    // may take; the user is told of those that did not (a keyring that failed or does not answer).
    const QStringList notStored = CredentialStore::finishWritingBeforeQuit();
    if (!notStored.isEmpty()) {
        QMessageBox box(QMessageBox::Warning, QCoreApplication::translate("main", "User names and keys were not stored"),
                        QCoreApplication::translate("main", "The system keyring did not store what you entered for %1: "
                                                            "it failed or did not answer in time.")
                            .arg(notStored.join(QStringLiteral(", "))),
                        QMessageBox::Ok);
        box.setInformativeText(QCoreApplication::translate("main", "Enter them again the next time you use these services."));
        box.exec();
    }
    return status;
}
