/*
 * Configures and starts the crash client, then carries a crash from the last run through to a
 * user's report. The client's callback queues the event id to the main thread, where the
 * registered handler receives it. Offering the form stamps the time, puts the event id into the
 * feedback client's metadata and installs a handler for sent messages. When a message goes out,
 * that id is read back from the metadata and ties the user's words to the crash event.
 */
#include "app/VKCrashReportingCoordinator.h"

#include "app/VKFeedbackClient.h"
#include "app/ZMApplicationDelegate.h"
#include "app/ZMDeployment.h"
#include "app/ZMDocumentController.h"
#include "platform/UserDefaults.h"
#include "platform/VKCrashClient.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QUrlQuery>

VKCrashReportingCoordinator::VKCrashReportingCoordinator(VKCrashClient *crashClient, UserDefaults *defaults, QObject *parent)
    : QObject(parent), m_crashClient(crashClient), m_defaults(defaults ? defaults : UserDefaults::standard())
{
}

// Looked up on each use: the shared client steps in when none was given and also when the given
// one has since been destroyed.
VKCrashClient *VKCrashReportingCoordinator::crashClient() const { return m_crashClient ? m_crashClient.data() : VKCrashClient::shared(); }

void VKCrashReportingCoordinator::start()
{
    if (m_isStarted)
        return;
    const QString address = ZMDeployment::value(ZMDeployment::CrashReportAddress);
    // Leaves the started flag false, so a later call can still start the client once there is an
    // address.
    if (address.isEmpty())
        return;
    // Set before the client is asked to start, so a start that returns false is not tried again in
    // this run.
    m_isStarted = true;

    VKCrashClient::Options options;
    options.projectAddress = QUrl(address);
    options.sendDefaultPersonalData = false;
    options.automaticSessionTracking = false;
    options.automaticPerformanceTracing = false;
    options.crashHandler = true;
    options.networkBreadcrumbs = false;
    options.uncaughtExceptionReporting = true;
    options.appHangTracking = false;
    if (m_defaults->boolForKey(EnableAppHangTrackingKey))
        options.appHangTracking = true;
    options.environment = QStringLiteral("production");
    options.release = ZMApplicationDelegate::applicationName() + QLatin1Char('@') + QCoreApplication::applicationVersion();
    // The client may call from a thread of its own: the callback moves to the main thread and
    // holds the coordinator weakly.
    QPointer<VKCrashReportingCoordinator> self(this);
    options.lastRunCallback = [self](VKCrashClient::LastRunStatus status, const QString &eventId) {
        if (status != VKCrashClient::LastRunCrashed || eventId.isEmpty())
            return;
        // The handler is looked up when the queued call runs, not now, so one registered after
        // start() but before the event loop gets there is still called.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, eventId] {
            if (self && self->m_onCrashDetected)
                self->m_onCrashDetected(eventId);
        }, Qt::QueuedConnection);
    };
    if (!crashClient()->start(options))
        qWarning("Crash reports: the crash client did not start");
}

bool VKCrashReportingCoordinator::presentFeedbackForEventId(const QString &eventId, QWidget *window, VKFeedbackClient *feedbackClient,
                                                            const QDateTime &now)
{
    const QDateTime last = m_defaults->dateForKey(LastInteractiveCrashReportKey);
    // The absolute difference also covers a clock that was set back: a stored time one hour ahead
    // still blocks the form, one two days ahead doesn't. At 86399 seconds the form is refused, at
    // 86400 it is offered.
    if (last.isValid() && qAbs(last.secsTo(now)) < CrashFormInterval)
        return false;
    // Saved before the form opens, so a form the user cancels counts as offered too.
    m_defaults->setValue(LastInteractiveCrashReportKey, now);

    const QString name = ZMApplicationDelegate::applicationName();
    feedbackClient->setWindowTitle(tr("Crash Report"));
    feedbackClient->setAsksForSubject(true);
    feedbackClient->setMessageBody(tr("%1 crashed when I tried following:\n").arg(name));

    // Starts from the metadata already there, so entries set by others are kept.
    QVariantMap metadata = feedbackClient->metadata();
    metadata.insert(QStringLiteral("vigilEventId"), eventId);
    const QUrl search(ZMDeployment::value(ZMDeployment::CrashSearchAddress));
    if (search.isValid() && !search.isEmpty()) {
        QUrl link = search;
        // Starts from the address's own query, so its parameters stay and the event id is added
        // after them.
        QUrlQuery query(link);
        query.addQueryItem(QStringLiteral("query"), eventId);
        link.setQuery(query);
        metadata.insert(QStringLiteral("CrashReport"), link.toString());
    }
    feedbackClient->setMetadata(metadata);

    QPointer<VKCrashReportingCoordinator> self(this);
    feedbackClient->setMessageSentHandler([self](const VKFeedbackClient::Message &message) {
        if (self)
            self->feedbackClientDidSendMessage(message.body, message.name, message.email, message.metadata);
    });
    // The form opens last, with its text, metadata and handler already in place.
    feedbackClient->presentWindow(window);
    return true;
}

void VKCrashReportingCoordinator::feedbackClientDidSendMessage(const QString &body, const QString &name, const QString &email,
                                                               const QVariantMap &metadata)
{
    const QVariant eventId = metadata.value(QStringLiteral("vigilEventId"));
    // A message without a crash id yields an invalid variant, which fails the type test, so
    // ordinary feedback isn't passed on. The id's form is checked as well before it is used.
    if (eventId.typeId() != QMetaType::QString || !VKCrashClient::isEventId(eventId.toString()))
        return;
    crashClient()->captureUserFeedback(eventId.toString(), body, name, email);
}
