#include "model/ZMPhotoDateFormatter.h"

#include <QRegularExpression>

QDateTime ZMPhotoDateFormatter::dateFromString(const QString &text) const
{
    static const QRegularExpression shortForm(
        QStringLiteral("^(\\d{4}):(\\d{2}):(\\d{2}) (\\d{2}):(\\d{2}):(\\d{2})$"));
    static const QRegularExpression longForm(
        QStringLiteral("^(\\d{4}):(\\d{2}):(\\d{2}) (\\d{2}):(\\d{2}):(\\d{2})\\.(\\d{1,2})$"));
    if (text.isEmpty() || !m_zone.isValid())
        return {};
    const QRegularExpressionMatch match = (m_pattern == Pattern::Long ? longForm : shortForm).match(text);
    if (!match.hasMatch())
        return {};
    int milliseconds = 0;
    if (m_pattern == Pattern::Long) {
        const QString fraction = match.captured(7);
        milliseconds = fraction.size() == 1 ? fraction.toInt() * 100 : fraction.toInt() * 10;
    }
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt(), milliseconds);
    if (!date.isValid() || !time.isValid())
        return {};
    const QDateTime result(date, time, m_zone);
    if (result.isValid())
        return result.toUTC();
    // A wall-clock time that a daylight-saving change skips (02:30 where clocks go from 02:00 to
    // 03:00) is read with the offset in force before the change, as the track readers read it: the
    // moment that is 03:30 after the change. Qt keeps that moment in the otherwise invalid value.
    const QDateTime skipped = QDateTime::fromMSecsSinceEpoch(result.toMSecsSinceEpoch(), QTimeZone::utc());
    return skipped.isValid() ? skipped : QDateTime();
}
