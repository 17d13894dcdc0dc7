#pragma once
// VKCrashReportingCoordinator: starts the crash client (VKCrashClient) once per run with the crash
// service's address, hands a crash of the previous run to `onCrashDetected` on the main thread,
// offers the feedback form for that crash (at most once in 24 hours) and forwards what the user
// writes there to the crash service, linked to the crash event.

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QWidget;
class UserDefaults;
class VKCrashClient;
class VKFeedbackClient;

class VKCrashReportingCoordinator : public QObject
{
    Q_OBJECT
public:
    static inline const QString EnableAppHangTrackingKey = QStringLiteral("VKVigil_EnableAppHangTracking");
    static inline const QString LastInteractiveCrashReportKey = QStringLiteral("LastInteractiveCrashReport");
    static constexpr qint64 CrashFormInterval = 86400; // seconds

    // Works with `crashClient` (the program's when null) and `defaults` (the standard ones when null).
    explicit VKCrashReportingCoordinator(VKCrashClient *crashClient = nullptr, UserDefaults *defaults = nullptr,
                                         QObject *parent = nullptr);

    bool isStarted() const { return m_isStarted; }
    std::function<void(const QString &)> onCrashDetected() const { return m_onCrashDetected; }
    void setOnCrashDetected(std::function<void(const QString &)> callback) { m_onCrashDetected = std::move(callback); }

    // Starts the crash client; nothing without the crash service's address, or when started.
    void start();

    // Offers the feedback form for the crash `eventId` over `window`; false when it was offered
    // less than 24 hours ago (or the clock says it will be).
    bool presentFeedbackForEventId(const QString &eventId, QWidget *window, VKFeedbackClient *feedbackClient,
                                   const QDateTime &now = QDateTime::currentDateTime());

    // The feedback client sent a message: one from the crash form goes on to the crash service.
    void feedbackClientDidSendMessage(const QString &body, const QString &name, const QString &email, const QVariantMap &metadata);

private:
    VKCrashClient *crashClient() const;

    QPointer<VKCrashClient> m_crashClient;
    UserDefaults *m_defaults;
    bool m_isStarted = false;
    std::function<void(const QString &)> m_onCrashDetected;
};
