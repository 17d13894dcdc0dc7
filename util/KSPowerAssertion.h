#pragma once
// Keeps the machine from idle sleep while it exists. On Linux this is an inhibitor lock taken
// from logind (org.freedesktop.login1 Manager.Inhibit over the system bus): a file descriptor
// that holds the lock until it is closed. Without a system bus or logind, creation fails with an
// error and callers go on without it; a login manager that refuses is logged once per run.

#include "platform/Error.h"

#include <QString>

#include <memory>

class KSPowerAssertion
{
public:
    static inline const QString ErrorDomain = QStringLiteral("com.apple.framework.IOKit.IOReturn");
    // The general failure code of the power-management service.
    static constexpr int GeneralError = int(0xe00002bc);

    // An assertion of `type` ("NoIdleSleepAssertion", "NoDisplaySleepAssertion",
    // "PreventSystemSleep") named `name`; nullptr and the error when it cannot be taken.
    static std::unique_ptr<KSPowerAssertion> create(const QString &type, const QString &name, Error *error = nullptr);

    // Releases the lock.
    ~KSPowerAssertion();

    KSPowerAssertion(const KSPowerAssertion &) = delete;
    KSPowerAssertion &operator=(const KSPowerAssertion &) = delete;

    // The descriptor that holds the lock (the assertion's identifier).
    int assertionID() const { return m_fd; }
    QString name() const { return m_name; }

private:
    KSPowerAssertion(int fd, const QString &name) : m_fd(fd), m_name(name) {}
    int m_fd = -1;
    QString m_name;
};
