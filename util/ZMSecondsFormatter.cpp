#include "util/ZMSecondsFormatter.h"

#include <algorithm>

#include <cmath>

ZMSecondsFormatter::ZMSecondsFormatter(const QLocale &locale)
    : m_numberFormatter(NumberFormatter::patternFormatter(QStringLiteral("0"), locale))
{
    m_numberFormatter.setUsesGroupingSeparator(false);
}

QString ZMSecondsFormatter::stringForObjectValue(const QVariant &value) const
{
    if (!value.isValid())
        return QString();
    if (!zm_variantIsNumber(value))
        return QString();
    const double v = value.toDouble();
    if (!std::isfinite(v))
        return zm_formatterErrorText();

    const double magnitude = std::fabs(v);
    const qint64 whole = static_cast<qint64>(std::min(magnitude, 9.2e18));
    qint64 hours = whole / 3600;
    qint64 minutes = (whole % 3600) / 60;
    const double exactRest = magnitude - 3600.0 * double(hours) - 60.0 * double(minutes);
    // The rest is written in whole seconds: 59.6 seconds carry into the next minute instead of
    // showing as "60s" (and a 60th minute into the next hour).
    double rest = m_numberFormatter.roundedValue(exactRest);
    if (rest >= 60) {
        rest -= 60;
        if (++minutes >= 60) {
            minutes -= 60;
            ++hours;
        }
    }

    QStringList parts;
    if (hours > 0)
        parts << zm_localizedString("%1h").arg(m_numberFormatter.stringFromNumber(double(hours)));
    if (minutes > 0)
        parts << zm_localizedString("%1m").arg(m_numberFormatter.stringFromNumber(double(minutes)));
    if (exactRest > 0)
        parts << zm_localizedString("%1s").arg(m_numberFormatter.stringFromNumber(rest));

    if (!parts.isEmpty()) {
        QString text = parts.join(QLatin1Char(' '));
        if (v < 0)
            text.prepend(QLatin1Char('-'));
        return text;
    }
    const QString number = m_numberFormatter.stringFromNumber(v);
    if (number.isEmpty())
        return number;
    return zm_localizedString("%1s").arg(number);
}

namespace {

// A number of a duration and the word after it ("2" "min"; ":" for a clock part; empty for none).
struct DurationPart
{
    double number = 0;
    QString digits; // the number as typed
    QString word;
};

// Seconds a unit word stands for; 0 for a word that is no unit of time.
double secondsOfWord(const QString &word)
{
    static const struct { const char *word; double seconds; } words[] = {
        {"h", 3600},   {"hr", 3600},      {"hrs", 3600},     {"hour", 3600},  {"hours", 3600},
        {"std", 3600}, {"stunde", 3600},  {"stunden", 3600}, {"m", 60},       {"min", 60},
        {"mins", 60},  {"mn", 60},        {"minute", 60},    {"minutes", 60}, {"minuten", 60},
        {"'", 60},     {"\u2032", 60},    {"\u2019", 60},    {"s", 1},        {"sec", 1},
        {"secs", 1},   {"second", 1},     {"seconds", 1},    {"sek", 1},      {"sekunde", 1},
        {"sekunden", 1}, {"\"", 1},       {"\u2033", 1},     {"\u201D", 1},
    };
    for (const auto &w : words)
        if (word.compare(QString::fromUtf8(w.word), Qt::CaseInsensitive) == 0)
            return w.seconds;
    return 0;
}

bool isMark(QChar c)
{
    return QStringView(u"'\"\u2032\u2033\u2019\u201D:").contains(c);
}

} // namespace

bool ZMSecondsFormatter::read(const QString &string, double *seconds, qsizetype *clockParts) const
{
    const QString text = string.trimmed();
    qsizetype at = 0;
    bool negative = false;
    if (at < text.size() && (text.at(at) == QLatin1Char('-') || text.at(at) == QChar(0x2212))) {
        negative = true;
        ++at;
    } else if (at < text.size() && text.at(at) == QLatin1Char('+')) {
        ++at;
    }

    // The parts: a number, then a unit word, a mark or ":", or nothing.
    QList<DurationPart> parts;
    const auto skipBlanks = [&] {
        while (at < text.size() && text.at(at).isSpace())
            ++at;
    };
    skipBlanks();
    while (at < text.size()) {
        const QChar first = text.at(at);
        if (first == QLatin1Char('-') || first == QLatin1Char('+') || first == QChar(0x2212))
            return false; // a sign inside the text
        DurationPart part;
        const int length = m_numberFormatter.numberFromPrefix(QStringView(text).mid(at), &part.number);
        if (length == 0)
            return false;
        part.digits = text.mid(at, length);
        at += length;
        skipBlanks();
        if (at < text.size() && isMark(text.at(at))) {
            part.word = text.at(at);
            ++at;
        } else {
            const qsizetype start = at;
            while (at < text.size() && text.at(at).isLetter())
                ++at;
            part.word = text.mid(start, at - start);
            // An abbreviated unit with its dot ("2 Min. 13 Sek."): the dot ends the word, at the
            // end of the text or before a blank, so it is never a decimal separator.
            if (secondsOfWord(part.word) > 0 && at < text.size() && text.at(at) == QLatin1Char('.')
                && (at + 1 == text.size() || text.at(at + 1).isSpace()))
                ++at;
        }
        parts << part;
        if (part.word != QLatin1String(":"))
            skipBlanks();
    }
    if (parts.isEmpty())
        return false;

    long double total = 0;
    if (std::any_of(parts.cbegin(), parts.cend(), [](const DurationPart &p) { return p.word == QLatin1String(":"); })) {
        // Clock text: m:ss or h:mm:ss. Every part but the last ends with ":", the parts after the
        // first have two digits and stay below 60, and only the seconds may have a fraction.
        if (parts.size() < 2 || parts.size() > 3 || !parts.constLast().word.isEmpty())
            return false;
        if (clockParts)
            *clockParts = parts.size();
        for (qsizetype i = 0; i < parts.size(); ++i) {
            const DurationPart &part = parts.at(i);
            if (i + 1 < parts.size() && (part.word != QLatin1String(":") || part.number != std::trunc(part.number)))
                return false;
            if (i > 0) {
                const qsizetype wholeDigits = std::find_if(part.digits.cbegin(), part.digits.cend(),
                                                           [](QChar c) { return !c.isDigit(); })
                                              - part.digits.cbegin();
                if (wholeDigits != 2 || part.number >= 60)
                    return false;
            }
            total = total * 60 + part.number;
        }
    } else {
        // Units from the largest down, each once: "1h 30m", "2 min 13 s", "2m13s". A last number
        // without a unit counts in the unit below the one before it ("2 min 13"); a number alone
        // is seconds.
        double previous = 0;
        for (qsizetype i = 0; i < parts.size(); ++i) {
            const DurationPart &part = parts.at(i);
            double weight = secondsOfWord(part.word);
            if (part.word.isEmpty()) {
                if (i + 1 != parts.size())
                    return false;
                weight = i == 0 ? 1 : previous / 60;
            }
            if (weight < 1 || (previous > 0 && weight >= previous))
                return false;
            total += part.number * weight;
            previous = weight;
        }
    }
    if (negative)
        total = -total;
    const double result = static_cast<double>(total);
    if (!std::isfinite(result))
        return false;
    *seconds = result;
    return true;
}

bool ZMSecondsFormatter::readClockOfTwoParts(const QString &string, double *minutes, double *seconds) const
{
    double total = 0;
    qsizetype clockParts = 0;
    if (!read(string, &total, &clockParts) || clockParts != 2)
        return false;
    const double whole = std::trunc(std::fabs(total) / 60);
    const double rest = std::fabs(total) - 60 * whole;
    *minutes = std::copysign(whole, total);
    *seconds = std::copysign(rest, total);
    return true;
}

QString ZMSecondsFormatter::decimalSeparatorNote(const QString &string) const
{
    // Only the other convention's mark next to a digit ("2.5" in German) is taken for a decimal
    // separator, not the dot of an abbreviation ("2 Min. 13 Sek.").
    const QString decimal = m_numberFormatter.decimalSeparator();
    const QChar other = decimal == QLatin1String(",") ? QLatin1Char('.') : QLatin1Char(',');
    for (qsizetype i = 0; i < string.size(); ++i) {
        if (string.at(i) != other)
            continue;
        if ((i > 0 && string.at(i - 1).isDigit()) || (i + 1 < string.size() && string.at(i + 1).isDigit()))
            return zm_localizedString("The decimal separator is “%1”.").arg(decimal);
    }
    return {};
}

QString ZMSecondsFormatter::refusalNote(const QString &string) const
{
    QString note = zm_localizedString("“%1” can’t be read as a duration. Type minutes and seconds as 2:13 or 2 min 13 s, "
                                      "hours as 1:00:00 or 1 h, or seconds alone as 133.")
                       .arg(string.trimmed());
    const QString separator = decimalSeparatorNote(string);
    if (!separator.isEmpty())
        note += QLatin1Char(' ') + separator;
    return note;
}

bool ZMSecondsFormatter::getObjectValue(QVariant *value, const QString &string, QString *errorDescription) const
{
    if (value)
        *value = QVariant();
    if (string.trimmed().isEmpty())
        return true;
    double seconds = 0;
    // The whole text or nothing: "2:13" used to lose its colon and become 213 s in the clock
    // error, and "1,000s" to read as 1000 s where a German means 1 s.
    if (!read(string, &seconds)) {
        if (errorDescription)
            *errorDescription = refusalNote(string);
        return false;
    }
    if (value)
        *value = seconds;
    return true;
}
