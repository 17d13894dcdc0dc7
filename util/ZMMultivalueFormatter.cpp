/*
 * Writes a list as one text joined by commas, passing each element to the formatter at its
 * position. A value that is no list is described as a whole.
 */
#include "util/ZMMultivalueFormatter.h"

#include <QStringList>

ZMMultivalueFormatter::ZMMultivalueFormatter(std::vector<std::shared_ptr<const Formatter>> formatters)
    : m_baseFormatters(std::move(formatters))
{
}

ZMMultivalueFormatter::ZMMultivalueFormatter(std::shared_ptr<const Formatter> formatter)
{
    // A null formatter leaves the list empty, so elements are written by zm_variantDescription().
    if (formatter)
        m_baseFormatters.push_back(std::move(formatter));
}

QString ZMMultivalueFormatter::stringForObjectValue(const QVariant &value) const
{
    if (!value.isValid())
        return QString();
    if (value.metaType() != QMetaType::fromType<QVariantList>() && value.metaType() != QMetaType::fromType<QStringList>())
        return zm_variantDescription(value);
    const QVariantList list = value.toList();
    QStringList texts;
    for (qsizetype i = 0; i < list.size(); ++i) {
        QString text;
        if (m_baseFormatters.empty()) {
            text = zm_variantDescription(list.at(i));
        } else {
            // The last formatter serves all further elements: two formatters and four values use
            // 0, 1, 1, 1.
            const size_t index = std::min(size_t(i), m_baseFormatters.size() - 1);
            text = m_baseFormatters[index]->stringForObjectValue(list.at(i));
        }
        texts << (text.isNull() ? QStringLiteral("") : text);
    }
    return texts.join(QStringLiteral(", "));
}
