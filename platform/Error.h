#pragma once
// Error: the failure value every call of the program reports through an `Error *error`
// out-parameter (domain, code, message, recovery suggestion, underlying error, user info).
// A default-constructed Error is "no error".

#include <QString>
#include <QVariantMap>
#include <QDebug>
#include <memory>

class Error
{
public:
    Error() = default;
    Error(QString domain, qint64 code, QString message = {}, QString recoverySuggestion = {});

    bool isNull() const { return m_domain.isEmpty() && m_code == 0 && m_message.isEmpty(); }
    explicit operator bool() const { return !isNull(); }

    const QString &domain() const { return m_domain; }
    qint64 code() const { return m_code; }
    // The message shown to the user (the localized description).
    const QString &message() const { return m_message; }
    const QString &recoverySuggestion() const { return m_recoverySuggestion; }
    const QVariantMap &userInfo() const { return m_userInfo; }
    // The error this one was caused by, or nullptr.
    const Error *underlyingError() const { return m_underlying.get(); }

    Error &setMessage(const QString &message);
    Error &setRecoverySuggestion(const QString &suggestion);
    Error &setUnderlyingError(const Error &underlying);
    Error &setUserInfoValue(const QString &key, const QVariant &value);

    bool is(const QString &domain, qint64 code) const { return m_domain == domain && m_code == code; }

    // One line for logs: "Domain (code): message - suggestion [underlying: ...]".
    QString description() const;

    // Stores `value` into `out` when the caller asked for the error.
    static void set(Error *out, const Error &value)
    {
        if (out)
            *out = value;
    }

    // Common user-info keys.
    static inline const QString FilePathKey = QStringLiteral("NSFilePath");
    static inline const QString URLKey = QStringLiteral("NSURL");

private:
    QString m_domain;
    qint64 m_code = 0;
    QString m_message;
    QString m_recoverySuggestion;
    QVariantMap m_userInfo;
    std::shared_ptr<const Error> m_underlying;
};

QDebug operator<<(QDebug debug, const Error &error);
