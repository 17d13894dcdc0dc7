/*
 * Builds the library's error values and words the outcome of a web service call for the user. A
 * caller gives a service name and an HTTP status, and the status alone decides the message. The
 * suggestion also depends on whose credential was used. A lower-level error can be attached
 * beneath the result, and the log text then follows that chain downwards.
 */
#include "reversegeocode/VKError.h"

#include "reversegeocode/VKRGSupport.h"

const QString VKReverseGeocodeErrorDomain = QStringLiteral("VKReverseGeocode");

VKError::VKError(QString domain, qint64 code, QString message, QString recoverySuggestion)
    : m_domain(std::move(domain))
    , m_code(code)
    , m_message(std::move(message))
    , m_recoverySuggestion(std::move(recoverySuggestion))
{
}

VKError VKError::reverseGeocodeError(qint64 code, const QString &message)
{
    return VKError(VKReverseGeocodeErrorDomain, code, message);
}

VKError &VKError::setUnderlyingError(const VKError &underlying)
{
    // The copy is made before the member changes, so even an error set as its own underlying error
    // forms no cycle. Copies of this error share the held one, which is const. A null error clears
    // it.
    m_underlying = underlying.isNull() ? nullptr : std::make_shared<const VKError>(underlying);
    return *this;
}

VKError &VKError::setUserInfoValue(const QString &key, const QVariant &value)
{
    // An invalid value removes the key, so the map never holds an entry without a value.
    if (value.isValid())
        m_userInfo.insert(key, value);
    else
        m_userInfo.remove(key);
    return *this;
}

QString VKError::description() const
{
    // Both markers are filled in one pass, so a "%2" inside the domain is not replaced by the
    // code.
    QString text = QStringLiteral("%1 (%2)").arg(m_domain, QString::number(m_code));
    if (!m_message.isEmpty())
        text += QStringLiteral(": ") + m_message;
    if (!m_recoverySuggestion.isEmpty())
        text += QStringLiteral(" - ") + m_recoverySuggestion;
    // Recursion nests the brackets, one level for each underlying error.
    if (m_underlying)
        text += QStringLiteral(" [underlying: %1]").arg(m_underlying->description());
    return text;
}

VKError vkReverseGeocodeErrorForService(const QString &service, qint64 statusCode, const VKError *transportError,
                                        bool usesPersonalKey, const QString &credentialNoun)
{
    const QString name = service.isEmpty() ? vkRGLocalizedString("the geocoding service") : service;
    // The noun is itself looked up as localizable text before it is put into the localized
    // sentences.
    const QString noun = vkRGLocalizedString(credentialNoun.isEmpty() ? QStringLiteral("API key") : credentialNoun);

    QString description;
    QString suggestion;
    if (statusCode == 401 || statusCode == 403) {
        description = vkRGLocalizedString("%1 rejected the %2.").arg(name, noun);
        suggestion = usesPersonalKey
                         ? vkRGLocalizedString("Check your %1 %2 in Settings… › Geocoding Services. It may be "
                                               "incorrect, expired, or not enabled for reverse geocoding.")
                               .arg(name, noun)
                         : vkRGLocalizedString("The shared %1 %2 is currently not accepted. Add your own in "
                                               "Settings… › Geocoding Services to continue.")
                               .arg(name, noun);
    } else if (statusCode == 0) {
        // Status 0 needs its own branch, as it would otherwise end in the last one as "code 0".
        description = vkRGLocalizedString("Could not reach %1.").arg(name);
        suggestion = vkRGLocalizedString("Check your internet connection and try again.");
    } else if (statusCode == 402 || statusCode == 429) {
        description = vkRGLocalizedString("%1 usage limit reached.").arg(name);
        // One arg() call fills both "%1" markers of the first text.
        suggestion = usesPersonalKey
                         ? vkRGLocalizedString("Your %1 quota is used up for now. Try again later, or raise your "
                                               "plan limits with %1.")
                               .arg(name)
                         : vkRGLocalizedString("The shared %1 quota is used up for now. Try again later, or add "
                                               "your own %2 in Settings… › Geocoding Services for higher limits.")
                               .arg(name, noun);
    } else if (statusCode >= 500) {
        description = vkRGLocalizedString("%1 is temporarily unavailable.").arg(name);
        suggestion = vkRGLocalizedString("The service reported a server problem. Please try again later.");
    } else {
        // Takes what is left, including a 200 whose content the caller could not use.
        description = vkRGLocalizedString("%1 returned an unexpected response (code %2).").arg(name, QString::number(statusCode));
        suggestion = vkRGLocalizedString("There may be a problem with the %1 %2. Check it in Settings… › Geocoding "
                                         "Services, then try again.")
                         .arg(name, noun);
    }

    // A 429 keeps its number and so equals VKReverseGeocodeErrorTooManyRequests, which lets
    // callers test for it with is().
    VKError error(VKReverseGeocodeErrorDomain, statusCode == 0 ? VKReverseGeocodeErrorServiceUnavailable : statusCode,
                  description, suggestion);
    if (transportError && !transportError->isNull())
        error.setUnderlyingError(*transportError);
    return error;
}
