#include "util/ZMDateFormatter.h"

ZMDateFormatter::ZMDateFormatter() = default;
QString ZMDateFormatter::stringFromDate(const QDateTime &date) const
{
    if (!date.isValid())
        return {};
    return m_locale.toString(date.toTimeZone(m_timeZone.timeZone()), QLocale::ShortFormat);
}
QDateTime ZMDateFormatter::dateFromString(const QString &) const { return {}; }
QString ZMDateFormatter::stringForObjectValue(const QVariant &value) const { return stringFromDate(value.toDateTime()); }
bool ZMDateFormatter::getObjectValue(QVariant *value, const QString &string, QString *) const
{
    const QDateTime d = dateFromString(string);
    if (value)
        *value = d.isValid() ? QVariant(d) : QVariant();
    return string.isEmpty() || d.isValid();
}
