/*
 * Reads tokens from the front of a text by moving one location forward. Each scan first passes
 * over blanks, then tries its token. On success the location moves behind the token; on failure
 * only the skipped blanks stay consumed and the caller's result is untouched, so callers can try
 * one kind of token after another.
 */
#include "util/TextScanner.h"

TextScanner::TextScanner(const QString &text, const QLocale &locale)
    : m_text(text)
    , m_numberReader(locale)
{
    m_numberReader.setUsesGroupingSeparator(false);
}

void TextScanner::skip()
{
    if (!m_skipsBlanks)
        return;
    while (m_location < m_text.size() && m_text.at(m_location).isSpace())
        ++m_location;
}

bool TextScanner::isAtEnd()
{
    skip();
    return m_location >= m_text.size();
}

bool TextScanner::scanDouble(double *value)
{
    skip();
    double number = 0;
    const int length = m_numberReader.numberFromPrefix(remainder(), &number);
    if (length == 0)
        return false;
    m_location += length;
    if (value)
        *value = number;
    return true;
}

bool TextScanner::scanString(const QString &literal, Qt::CaseSensitivity cs)
{
    skip();
    // An empty literal would match without moving the location, which could keep a caller's loop
    // going forever, so it counts as not found.
    if (literal.isEmpty() || !remainder().startsWith(literal, cs))
        return false;
    m_location += literal.size();
    return true;
}

bool TextScanner::scanCharactersFromSet(QStringView set, QString *result)
{
    // Blanks in the set can start a run only with skipping off; otherwise they are gone before the
    // run is measured.
    skip();
    const qsizetype start = m_location;
    while (m_location < m_text.size() && set.contains(m_text.at(m_location)))
        ++m_location;
    if (m_location == start)
        return false;
    if (result)
        *result = m_text.mid(start, m_location - start);
    return true;
}

bool TextScanner::scanUpToCharactersFromSet(QStringView set, QString *result)
{
    skip();
    const qsizetype start = m_location;
    while (m_location < m_text.size() && !set.contains(m_text.at(m_location)))
        ++m_location;
    if (m_location == start)
        return false;
    if (result)
        *result = m_text.mid(start, m_location - start);
    return true;
}
