/*
 * Writing upper-cases without a length limit, reading upper-cases first and then cuts, and the
 * check during typing compares lengths only, so lower case passes it.
 */
#include "util/ZMUppercaseStringFromatter.h"

#include "util/Formatter.h"

QString ZMUppercaseStringFromatter::stringForObjectValue(const QVariant &value) const
{
    if (!value.isValid())
        return QString();
    return zm_variantDescription(value).toUpper();
}

bool ZMUppercaseStringFromatter::getObjectValue(QVariant *value, const QString &string, QString *errorDescription) const
{
    Q_UNUSED(errorDescription);
    if (!value)
        return true;
    // Empty text becomes an invalid value, which stringForObjectValue() writes back as a null
    // text.
    if (string.isEmpty()) {
        *value = QVariant();
        return true;
    }
    QString text = string.toUpper();
    // Cut after upper-casing, which can lengthen a text: with a limit of 2, "aß" becomes "ASS" and
    // is stored as "AS".
    if (m_maxLength > 0 && text.size() > qsizetype(m_maxLength))
        text.truncate(m_maxLength);
    *value = text;
    return true;
}

bool ZMUppercaseStringFromatter::isPartialStringValid(const QString &partialString, QString *errorDescription) const
{
    Q_UNUSED(errorDescription);
    return m_maxLength == 0 || partialString.size() <= qsizetype(m_maxLength);
}
