/*
 * Resolves each deployment key to a test override if there is one, otherwise to the text compiled
 * in through its macro.
 */
#include "app/ZMDeployment.h"

#include <QHash>

#ifndef ZM_UPDATE_HOST
#define ZM_UPDATE_HOST ""
#endif
#ifndef ZM_UPDATE_PUBLIC_KEY
#define ZM_UPDATE_PUBLIC_KEY ""
#endif
#ifndef ZM_CRASH_REPORT_ADDRESS
#define ZM_CRASH_REPORT_ADDRESS ""
#endif
#ifndef ZM_CRASH_SEARCH_ADDRESS
#define ZM_CRASH_SEARCH_ADDRESS ""
#endif
#ifndef ZM_FEEDBACK_ADDRESS
#define ZM_FEEDBACK_ADDRESS ""
#endif
#ifndef ZM_FEEDBACK_FORM
#define ZM_FEEDBACK_FORM ""
#endif

namespace {
// A local static is built on first use, so value() also works during static initialisation.
QHash<int, QString> &overrides()
{
    static QHash<int, QString> values;
    return values;
}
} // namespace

QString ZMDeployment::value(Key key)
{
    // Presence decides, not content: even an empty override hides the built-in value, which lets a
    // test switch a feature off.
    if (overrides().contains(key))
        return overrides().value(key);
    switch (key) {
    case UpdateHost: return QStringLiteral(ZM_UPDATE_HOST);
    case UpdatePublicKey: return QStringLiteral(ZM_UPDATE_PUBLIC_KEY);
    case CrashReportAddress: return QStringLiteral(ZM_CRASH_REPORT_ADDRESS);
    case CrashSearchAddress: return QStringLiteral(ZM_CRASH_SEARCH_ADDRESS);
    case FeedbackAddress: return QStringLiteral(ZM_FEEDBACK_ADDRESS);
    case FeedbackForm: return QStringLiteral(ZM_FEEDBACK_FORM);
    }
    return {};
}

void ZMDeployment::setValueForTesting(Key key, const QString &value) { overrides().insert(key, value); }

void ZMDeployment::restoreForTesting() { overrides().clear(); }
