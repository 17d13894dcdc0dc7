#pragma once
// Automating other applications (asking for the permission, calling script handlers). This
// system has no such service: the permission check answers "not permitted" without a running
// application, and handler calls fail with an error, so callers take their "unavailable" paths.

#include "platform/Error.h"

#include <QString>
#include <QVariant>

class VKAutomation
{
public:
    static inline const QString ErrorDomain = QStringLiteral("VKAutomationErrorDomain");
    static constexpr int NotAvailable = -1750;

    // Whether events may be sent to the application `bundleIdentifier` now: never here.
    // `runningApplication` (may be null) is cleared.
    static bool checkAndPromptForPermissionToAutomate(const QString &bundleIdentifier, QString *runningApplication = nullptr);

    // The explanation that automation must be allowed; logged here (there is no setting to open).
    static void showPromptForPermissionToAutomate(const QString &applicationName);

    // Calls the handler `name` of `script` with `parameters`: fails here.
    static QVariant executeSubroutine(const QString &script, const QString &name, const QVariantList &parameters,
                                      Error *error = nullptr);
};
