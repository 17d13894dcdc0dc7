#pragma once
// DatePatternParser: reads dates written in a fixed pattern of the Unicode date-format syntax
// ("yyyy-MM-dd hh:mm:ss a", "MMM dd',' yyyy h:mm:ss a"), in English names (POSIX locale), as
// the log readers need it for the date formats that files state or that writers are known to use.
//
// Pattern letters: y (year; yy = two digits), M/L (month: M and MM numbers, MMM short and MMMM full
// names), d (day), E (weekday name, read and ignored), a (AM/PM), h (1-12), H (0-23), K (0-11),
// k (1-24), m, s, S (fraction of a second), Z/X/x/z (zone offset, Z or GMT/UTC), G (era, ignored);
// text in single quotes and every other character is literal ('' is a quote).
//
// Strict mode (the default) wants every field in its range, the AM/PM marker when the pattern has
// one, and nothing but blanks after the text. Lenient mode also accepts any run of blanks for a
// blank, letters in any case, a 24-hour value in an h field, and a missing AM/PM marker.

#include <QString>
#include <QStringView>
#include <QTimeZone>

#include <vector>

class DatePatternParser
{
public:
    DatePatternParser(const QString &pattern, const QTimeZone &timeZone, bool lenient = false);

    const QString &pattern() const { return m_pattern; }
    // Milliseconds since 1970 UTC; false when the text does not match the pattern.
    bool parse(QStringView text, qint64 *msecs) const;

private:
    struct Field {
        QChar letter; // 0 for a literal
        int count = 0;
        QString literal;
    };

    QString m_pattern;
    QTimeZone m_zone;
    bool m_lenient;
    std::vector<Field> m_fields;
};
