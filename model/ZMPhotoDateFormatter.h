#pragma once
// ZMPhotoDateFormatter: reads the capture times that cameras record ("yyyy:MM:dd HH:mm:ss", the
// long form with a fraction "yyyy:MM:dd HH:mm:ss.SS") as wall-clock times in one time zone.
// Strict: the whole text must match the pattern (the long form takes one or two fraction digits,
// as hundredths); anything else, or a date that does not exist, gives an invalid QDateTime. A time
// in the hour that a daylight-saving change skips is read with the offset before the change
// (02:30 on a night when 02:00 becomes 03:00 is the moment 03:30); a time the change repeats is
// its later occurrence, as the track readers read both.

#include <QDateTime>
#include <QString>
#include <QTimeZone>

class ZMPhotoDateFormatter
{
public:
    enum class Pattern {
        Short, // "yyyy:MM:dd HH:mm:ss"
        Long,  // "yyyy:MM:dd HH:mm:ss.SS"
    };

    explicit ZMPhotoDateFormatter(Pattern pattern, const QTimeZone &zone = QTimeZone::systemTimeZone())
        : m_pattern(pattern), m_zone(zone)
    {
    }

    Pattern pattern() const { return m_pattern; }
    QTimeZone timeZone() const { return m_zone; }
    void setTimeZone(const QTimeZone &zone) { m_zone = zone; }

    // The instant the text names in the formatter's zone; invalid when it does not parse.
    QDateTime dateFromString(const QString &text) const;

private:
    Pattern m_pattern;
    QTimeZone m_zone;
};
