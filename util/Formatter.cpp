#include "util/Formatter.h"

#include <QCoreApplication>
#include <QStringList>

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
    switch (value.metaType().id()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

QString zm_localizedString(const char *english)
{
    return QCoreApplication::translate("Zemlograf", english);
}

QString zm_variantDescription(const QVariant &value)
{
    if (!value.isValid())
        return QStringLiteral("(null)");
    if (value.metaType() == QMetaType::fromType<QVariantList>() || value.metaType() == QMetaType::fromType<QStringList>()) {
        QStringList texts;
        for (const QVariant &element : value.toList())
            texts << zm_variantDescription(element);
        return QStringLiteral("(") + texts.join(QStringLiteral(", ")) + QStringLiteral(")");
    }
    if (value.canConvert<QString>())
        return value.toString();
    return QString::fromLatin1(value.typeName());
}
