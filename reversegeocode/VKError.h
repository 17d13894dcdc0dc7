#pragma once
// VKError: the failure value of the reverse-geocoding library (domain, code, localized message,
// recovery suggestion, underlying error, user info). The library links neither the application's
// platform layer nor its Error type, so it carries its own; the application converts at the
// boundary. A default-constructed VKError is "no error".

#include "reversegeocode/VKReverseGeocodeGlobal.h"

#include <QMetaType>
#include <QString>
#include <QVariantMap>

#include <memory>

// The library's error domain, "VKReverseGeocode".
VKREVERSEGEOCODE_EXPORT extern const QString VKReverseGeocodeErrorDomain;

// Codes of the "VKReverseGeocode" domain. Web services also report HTTP statuses as codes.
enum VKReverseGeocodeErrorCode : qint64 {
    VKReverseGeocodeErrorBadReply = 200,            // reply not decodable, or an error reported by the service
    VKReverseGeocodeErrorTooManyRequests = 429,     // rate limited
    VKReverseGeocodeErrorNoResult = 1000,           // nothing found at the position
    VKReverseGeocodeErrorServiceUnavailable = 1011, // no connection, service or database
    VKReverseGeocodeErrorIncompleteReply = 1023,    // the reply lacks the fields needed
};

class VKREVERSEGEOCODE_EXPORT VKError
{
public:
    VKError() = default;
    VKError(QString domain, qint64 code, QString message = {}, QString recoverySuggestion = {});

    // An error of the library's own domain.
    static VKError reverseGeocodeError(qint64 code, const QString &message = {});

    bool isNull() const { return m_domain.isEmpty() && m_code == 0; }
    explicit operator bool() const { return !isNull(); }

    const QString &domain() const { return m_domain; }
    qint64 code() const { return m_code; }
    // The localized description; empty when the error carries none.
    const QString &message() const { return m_message; }
    const QString &recoverySuggestion() const { return m_recoverySuggestion; }
    const QVariantMap &userInfo() const { return m_userInfo; }
    const VKError *underlyingError() const { return m_underlying.get(); }

    VKError &setUnderlyingError(const VKError &underlying);
    VKError &setUserInfoValue(const QString &key, const QVariant &value);

    bool is(const QString &domain, qint64 code) const { return m_domain == domain && m_code == code; }

    // One line for logs: "Domain (code): message - suggestion [underlying: ...]".
    QString description() const;

    static void set(VKError *out, const VKError &value)
    {
        if (out)
            *out = value;
    }

private:
    QString m_domain;
    qint64 m_code = 0;
    QString m_message;
    QString m_recoverySuggestion;
    QVariantMap m_userInfo;
    std::shared_ptr<const VKError> m_underlying;
};

Q_DECLARE_METATYPE(VKError)

// The user-facing error for a web service's reply (status 0 when no reply came). `service` is the
// display name ("OpenCage"), `credentialNoun` the name of its credential ("API key", "username");
// `usesPersonalKey` chooses between the wording for the user's own and for a shared credential.
// The code is the status, except that 0 becomes 1011.
VKREVERSEGEOCODE_EXPORT VKError vkReverseGeocodeErrorForService(const QString &service, qint64 statusCode,
                                                                const VKError *transportError,
                                                                bool usesPersonalKey,
                                                                const QString &credentialNoun);
