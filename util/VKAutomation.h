#pragma once
// Automating other applications (asking for the permission, sending events, calling script
// handlers). This system has no such service: without an automation peer the permission check
// answers "not permitted" without a running application, events and handler calls fail with an
// error, so callers take their "unavailable" paths. Tests install a peer that answers.

#include "platform/Error.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>

// One event to an application: the receiving object (its specifier, "" for the application),
// the event's class and identifier ("core", "getd") and its parameters by keyword ("----" the
// direct one).
struct VKAppleEvent
{
    QString bundleIdentifier;
    QString object;
    QString eventClass;
    QString eventID;
    QVariantMap parameters;
};

// Something that answers for other applications.
class VKAutomationPeer
{
public:
    virtual ~VKAutomationPeer() = default;
    // Whether the application runs, and its name for messages.
    virtual bool isRunning(const QString &bundleIdentifier) const = 0;
    virtual QString localizedName(const QString &bundleIdentifier) const { return bundleIdentifier; }
    // Whether events may be sent to it.
    virtual bool mayAutomate(const QString &bundleIdentifier) const { return isRunning(bundleIdentifier); }
    // Sends the event and waits for the answer.
    virtual QVariant sendEvent(const VKAppleEvent &event, Error *error) = 0;
    // Compiles the script text and calls its handler `name` with the parameters.
    virtual QVariant executeSubroutine(const QString &script, const QString &name, const QVariantList &parameters,
                                       Error *error) = 0;
};

class VKAutomation
{
public:
    static inline const QString ErrorDomain = QStringLiteral("VKAutomationErrorDomain");
    static constexpr int NotAvailable = -1750;

    // The peer that answers for other applications (none by default). Any thread.
    static void setPeer(std::shared_ptr<VKAutomationPeer> peer);
    static std::shared_ptr<VKAutomationPeer> peer();

    // Whether events may be sent to the application `bundleIdentifier` now (never without a
    // peer). `runningApplication` (may be null) gets the running application's name, or is
    // cleared.
    static bool checkAndPromptForPermissionToAutomate(const QString &bundleIdentifier, QString *runningApplication = nullptr);

    // The explanation that automation must be allowed; logged here (there is no setting to open).
    static void showPromptForPermissionToAutomate(const QString &applicationName);

    // Calls the handler `name` of `script` with `parameters` through the peer; fails without one.
    static QVariant executeSubroutine(const QString &script, const QString &name, const QVariantList &parameters,
                                      Error *error = nullptr);
    // Sends an event through the peer; fails without one.
    static QVariant sendEvent(const VKAppleEvent &event, Error *error = nullptr);
};
