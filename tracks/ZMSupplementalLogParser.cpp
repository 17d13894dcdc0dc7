/*
 * Keeps the one time zone that a file's times agree on, and falls back to the system zone for
 * reading when the given one is invalid.
 */
#include "tracks/ZMSupplementalLogParser.h"

const QString ZMSupplementalLogParser::timestampRawKey = QStringLiteral("timestamp_raw");

ZMSupplementalLogParser::ZMSupplementalLogParser(const QUrl &fileURL, const QTimeZone &timeZone)
    : m_fileURL(fileURL)
    , m_timeZone(timeZone.isValid() ? timeZone : QTimeZone::systemTimeZone())
{
}

ZMSupplementalLogParser::~ZMSupplementalLogParser() = default;

void ZMSupplementalLogParser::noteStatedZone(const QTimeZone &zone)
{
    if (!zone.isValid())
        return;
    if (!m_didSetParsedTimeZone) {
        m_parsedTimeZone = zone;
        m_didSetParsedTimeZone = true;
    } else if (m_parsedTimeZone != zone) {
        // The flag stays set, so zones A, B, A still end with none.
        m_parsedTimeZone = QTimeZone();
    }
}

// Resets the flag too, so the next stated zone counts as the first.
void ZMSupplementalLogParser::clearParsedZone()
{
    m_parsedTimeZone = QTimeZone();
    m_didSetParsedTimeZone = false;
}
