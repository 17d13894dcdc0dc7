#include "util/VKAutomation.h"

#include <QCoreApplication>
#include <QDebug>

bool VKAutomation::checkAndPromptForPermissionToAutomate(const QString &, QString *runningApplication)
{
    if (runningApplication)
        runningApplication->clear();
    return false;
}

void VKAutomation::showPromptForPermissionToAutomate(const QString &applicationName)
{
    qWarning().noquote() << QCoreApplication::translate("VKAutomation", "%1 cannot automate %2 on this system.")
                                .arg(QCoreApplication::applicationName(), applicationName);
}

QVariant VKAutomation::executeSubroutine(const QString &, const QString &name, const QVariantList &, Error *error)
{
    Error::set(error, Error(ErrorDomain, NotAvailable,
                            QCoreApplication::translate("VKAutomation", "The script handler “%1” cannot be called: "
                                                                        "scripting other applications is not available on this system.")
                                .arg(name),
                            {}));
    return {};
}
