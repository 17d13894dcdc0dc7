/*
 * Holds the formatters' default parsing, which refuses every text, and the helpers that make
 * display text from messages and values.
 */
#include "util/Formatter.h"

#include "platform/VariantNumbers.h"

#include <QCoreApplication>
#include <QStringList>

// Serves formatters that only write text: the value is cleared even though the call fails, and
// either pointer may be null.
bool Formatter::getObjectValue(QVariant *value, const QString &string, QString *errorDescription) const
{
    Q_UNUSED(string);
    if (value)
        *value = QVariant();
    if (errorDescription)
        *errorDescription = zm_localizedString("Unsupported parser type");
    return false;
}

bool Formatter::isPartialStringValid(const QString &partialString, QString *errorDescription) const
{
    Q_UNUSED(partialString);
    Q_UNUSED(errorDescription);
    return true;
}

bool zm_variantIsNumber(const QVariant &value)
{
    return zmVariantHoldsNumber(value);
}

QString zm_localizedString(const char *english)
{
    return QCoreApplication::translate("Zemlograf", english);
}

QString zm_localizedCountString(qint64 count, const char *singular, const char *plural)
{
    // The pattern is looked up before the number goes in, so a translation can place %1 freely; 0
    // takes the plural.
    return zm_localizedString(count == 1 ? singular : plural).arg(count);
}

QString zm_variantDescription(const QVariant &value)
{
    if (!value.isValid())
        return QStringLiteral("(null)");
    // Lists come before the string conversion, which a QStringList may also offer; nested ones
    // recurse, giving "(1, (2, 3))".
    if (value.metaType() == QMetaType::fromType<QVariantList>() || value.metaType() == QMetaType::fromType<QStringList>()) {
        QStringList texts;
        for (const QVariant &element : value.toList())
            texts << zm_variantDescription(element);
        return QStringLiteral("(") + texts.join(QStringLiteral(", ")) + QStringLiteral(")");
    }
    if (value.canConvert<QString>())
        return value.toString();
    // A value with no text form shows its type's name.
    return QString::fromLatin1(value.typeName());
}
