/*
 * Builds up failure values and turns them into text. The setters return the object itself, so they
 * can be chained onto a constructor call, and description() follows the chain of underlying errors
 * down to the first cause.
 */
#include "platform/Error.h"

Error::Error(QString domain, qint64 code, QString message, QString recoverySuggestion)
    : m_domain(std::move(domain)), m_code(code), m_message(std::move(message)),
      m_recoverySuggestion(std::move(recoverySuggestion))
{
}

Error &Error::setMessage(const QString &message)
{
    m_message = message;
    return *this;
}

Error &Error::setRecoverySuggestion(const QString &suggestion)
{
    m_recoverySuggestion = suggestion;
    return *this;
}

Error &Error::setUnderlyingError(const Error &underlying)
{
    // The copy is const and held by a shared pointer, so copies of this error share it. Passing a
    // null error removes the previous cause.
    m_underlying = underlying.isNull() ? nullptr : std::make_shared<const Error>(underlying);
    return *this;
}

Error &Error::setUserInfoValue(const QString &key, const QVariant &value)
{
    m_userInfo.insert(key, value);
    return *this;
}

QString Error::description() const
{
    QString text = QStringLiteral("%1 (%2): %3").arg(m_domain, QString::number(m_code), m_message);
    if (!m_recoverySuggestion.isEmpty())
        text += QStringLiteral(" - ") + m_recoverySuggestion;
    // Recursive: each cause adds its own bracket inside the bracket of the error it led to.
    if (m_underlying)
        text += QStringLiteral(" [underlying: %1]").arg(m_underlying->description());
    return text;
}

QDebug operator<<(QDebug debug, const Error &error)
{
    QDebugStateSaver saver(debug);
    debug.noquote() << "Error(" << error.description() << ")";
    return debug;
}
