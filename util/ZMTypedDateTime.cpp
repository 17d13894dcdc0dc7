#include "util/ZMTypedDateTime.h"

namespace {

bool isSectionCharacter(QChar c) { return c.isLetterOrNumber(); }

// Where the `count`-th run of letters or digits of `text` ends (0 for none, -1 when it has fewer).
qsizetype endOfSection(const QString &text, int count)
{
    if (count <= 0)
        return 0;
    int seen = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isSectionCharacter(text.at(i)) || (i + 1 < text.size() && isSectionCharacter(text.at(i + 1))))
            continue;
        if (++seen == count)
            return i + 1;
    }
    return -1;
}

} // namespace

QString ZMTypedDateTime::lenientPattern(const QString &pattern)
{
    static const QString numeric = QStringLiteral("dMHhms");
    QString lenient;
    lenient.reserve(pattern.size());
    for (qsizetype i = 0; i < pattern.size();) {
        const QChar c = pattern.at(i);
        if (c == QLatin1Char('\'')) {
            // Quoted text is copied as it stands, up to its closing quote.
            const qsizetype close = pattern.indexOf(QLatin1Char('\''), i + 1);
            const qsizetype end = close < 0 ? pattern.size() : close + 1;
            lenient += pattern.mid(i, end - i);
            i = end;
            continue;
        }
        qsizetype run = 1;
        while (i + run < pattern.size() && pattern.at(i + run) == c)
            ++run;
        lenient += run == 2 && numeric.contains(c) ? QString(c) : pattern.mid(i, run);
        i += run;
    }
    return lenient;
}

QDateTime ZMTypedDateTime::read(const QString &text, const QString &pattern, const QLocale &locale)
{
    const QString simplified = text.simplified();
    if (simplified.isEmpty() || pattern.isEmpty())
        return {};
    for (const QString &p : {pattern, lenientPattern(pattern)}) {
        if (QDateTime d = locale.toDateTime(simplified, p); d.isValid())
            return d;
        // AM/PM markers typed in small letters.
        if (QDateTime d = locale.toDateTime(simplified.toUpper(), p); d.isValid())
            return d;
    }
    return {};
}

QString ZMTypedDateTime::completed(const QString &typed, const QString &shown)
{
    const int typedSections = sectionCount(typed);
    if (typedSections == 0 || typedSections >= sectionCount(shown))
        return typed;
    const qsizetype typedEnd = endOfSection(typed, typedSections);
    const qsizetype shownEnd = endOfSection(shown, typedSections);
    return typed.left(typedEnd) + shown.mid(shownEnd);
}

int ZMTypedDateTime::sectionCount(const QString &text)
{
    int count = 0;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (isSectionCharacter(text.at(i)) && (i == 0 || !isSectionCharacter(text.at(i - 1))))
            ++count;
    return count;
}
