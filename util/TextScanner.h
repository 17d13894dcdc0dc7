#pragma once
// A scanner over a text in the manner of the platform's scanner: it reads tokens one after another,
// skipping blanks and line ends before each token, and reads numbers with the decimal separator of
// a locale (no grouping separators, no exponent).

#include "util/NumberFormatter.h"

#include <QLocale>
#include <QString>

class TextScanner
{
public:
    explicit TextScanner(const QString &text, const QLocale &locale = QLocale::c());

    const QString &string() const { return m_text; }
    qsizetype location() const { return m_location; }
    void setLocation(qsizetype location) { m_location = qBound<qsizetype>(0, location, m_text.size()); }
    // Whether blanks and line ends are skipped before each token (default: yes).
    void setSkipsBlanks(bool skips) { m_skipsBlanks = skips; }

    // True when only skippable characters are left.
    bool isAtEnd();
    // Reads a number: optional sign, digits, optional decimal separator and digits.
    bool scanDouble(double *value);
    // Reads the literal text (case-sensitive unless told otherwise).
    bool scanString(const QString &literal, Qt::CaseSensitivity cs = Qt::CaseSensitive);
    // Reads a run of characters from the set; false when none is there.
    bool scanCharactersFromSet(QStringView set, QString *result);
    // Reads up to the first character of the set (or the end); false when nothing was read.
    bool scanUpToCharactersFromSet(QStringView set, QString *result);
    // The text from the current location on, without skipping.
    QStringView remainder() const { return QStringView(m_text).mid(m_location); }

private:
    void skip();

    QString m_text;
    NumberFormatter m_numberReader;
    qsizetype m_location = 0;
    bool m_skipsBlanks = true;
};
