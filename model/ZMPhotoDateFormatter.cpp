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
    return result.isValid() ? result.toUTC() : QDateTime();
}
