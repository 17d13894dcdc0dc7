#include "util/ZMTypedDateTime.h"

#include <QList>

#include <algorithm>

namespace {

bool isSectionCharacter(QChar c) { return c.isLetterOrNumber(); }

// A run of letters or digits in a pattern: a field ("yyyy", "MM", "AP") or a run inside quoted
// text, which the typed text must hold as it stands. `begin`/`end` are offsets in the pattern.
struct PatternRun
{
    QChar letter; // the field's letter; null for quoted text
    int count = 0;
    qsizetype begin = 0, end = 0;
};

QList<PatternRun> runsOfPattern(const QString &pattern)
{
    QList<PatternRun> runs;
    for (qsizetype i = 0; i < pattern.size();) {
        const QChar c = pattern.at(i);
        if (c == QLatin1Char('\'')) {
            const qsizetype close = pattern.indexOf(QLatin1Char('\''), i + 1);
            const qsizetype end = close < 0 ? pattern.size() : close;
            for (qsizetype j = i + 1; j < end; ++j)
                if (isSectionCharacter(pattern.at(j)) && (j == i + 1 || !isSectionCharacter(pattern.at(j - 1))))
                    runs.append({QChar(), 0, j, j});
            i = close < 0 ? end : end + 1;
            continue;
        }
        if (!c.isLetter()) {
            ++i;
            continue;
        }
        qsizetype run = 1;
        if ((c == QLatin1Char('A') || c == QLatin1Char('a')) && i + 1 < pattern.size()
            && pattern.at(i + 1).toUpper() == QLatin1Char('P'))
            run = 2; // "AP": one field
        else
            while (i + run < pattern.size() && pattern.at(i + run) == c)
                ++run;
        runs.append({c.toUpper() == QLatin1Char('A') ? QLatin1Char('A') : c, int(run), i, i + run});
        i += run;
    }
    return runs;
}

struct TextRun
{
    qsizetype begin, end;
};

QList<TextRun> runsOfText(const QString &text)
{
    QList<TextRun> runs;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isSectionCharacter(text.at(i)))
            continue;
        qsizetype end = i + 1;
        while (end < text.size() && isSectionCharacter(text.at(end)))
            ++end;
        runs.append({i, end});
        i = end;
    }
    return runs;
}

bool isTimeField(QChar letter)
{
    return QStringLiteral("HhmszA").contains(letter);
}

bool isDayPeriod(const QString &word, const QLocale &locale)
{
    for (const QString &marker : {locale.amText(), locale.pmText(), QStringLiteral("AM"), QStringLiteral("PM")})
        if (!marker.isEmpty() && word.compare(marker, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// `pattern` with its two-digit year made four digits, and `text` with a year typed in one or two
// digits (where the pattern shows two or four) written out in the hundred years from `firstYear`.
void widenYear(QString &text, QString &pattern, int firstYear)
{
    const QList<PatternRun> fields = runsOfPattern(pattern);
    for (qsizetype index = 0; index < fields.size(); ++index) {
        const PatternRun &field = fields.at(index);
        if (field.letter != QLatin1Char('y') || (field.count != 2 && field.count != 4))
            continue;
        const QList<TextRun> typed = runsOfText(text);
        if (index < typed.size()) {
            const TextRun run = typed.at(index);
            const QString digits = text.mid(run.begin, run.end - run.begin);
            bool number = false;
            const int n = digits.toInt(&number);
            if (number && digits.size() <= 2) {
                const int year = firstYear + (n - firstYear % 100 + 100) % 100;
                text.replace(run.begin, run.end - run.begin, QString::number(year).rightJustified(4, QLatin1Char('0')));
            }
        }
        if (field.count == 2)
            pattern.replace(field.begin, field.count, QStringLiteral("yyyy"));
        return;
    }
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

QDateTime ZMTypedDateTime::read(const QString &text, const QString &pattern, const QLocale &locale, int firstYear)
{
    QString simplified = text.simplified();
    if (simplified.isEmpty() || pattern.isEmpty())
        return {};
    QString wide = pattern;
    widenYear(simplified, wide, firstYear);
    for (const QString &p : {wide, lenientPattern(wide)}) {
        if (QDateTime d = locale.toDateTime(simplified, p); d.isValid())
            return d;
        // AM/PM markers typed in small letters.
        if (QDateTime d = locale.toDateTime(simplified.toUpper(), p); d.isValid())
            return d;
    }
    return {};
}

QDateTime ZMTypedDateTime::readOver(const QString &text, const QString &pattern, const QLocale &locale, const QDateTime &shown)
{
    QString typed = text.simplified();
    // Separators typed after the last section ("2024-06-01 14:") end it.
    while (!typed.isEmpty() && !isSectionCharacter(typed.back()))
        typed.chop(1);
    const QList<TextRun> typedRuns = runsOfText(typed);
    const QList<PatternRun> runs = runsOfPattern(pattern);
    if (typedRuns.isEmpty() || runs.isEmpty())
        return {};
    const int firstYear = shown.isValid() ? shown.date().year() / 100 * 100 : 1950;
    if (typedRuns.size() >= runs.size())
        return read(typed, pattern, locale, firstYear);

    // The first runs of the pattern, and its day period when that is typed last ("2:05 PM").
    QList<PatternRun> given = runs.mid(0, typedRuns.size());
    QString part = pattern.left(given.back().end);
    const TextRun last = typedRuns.back();
    if (runs.back().letter == QLatin1Char('A') && isDayPeriod(typed.mid(last.begin, last.end - last.begin), locale)) {
        given.removeLast();
        if (given.isEmpty())
            return {};
        part = pattern.left(given.back().end) + pattern.mid(runs.at(runs.size() - 2).end);
        given.append(runs.back());
    }
    const QDateTime read = ZMTypedDateTime::read(typed, part, locale, firstYear);
    if (!read.isValid())
        return {};

    auto typedField = [&given](QChar letter) {
        for (const PatternRun &run : given)
            if (run.letter == letter)
                return true;
        return false;
    };
    if (!shown.isValid()) {
        // Nothing shown to keep: the date must be typed whole.
        for (const PatternRun &run : runs)
            if (QStringLiteral("yMd").contains(run.letter) && !typedField(run.letter))
                return {};
    }
    const QDate date(typedField(QLatin1Char('y')) ? read.date().year() : shown.date().year(),
                     typedField(QLatin1Char('M')) ? read.date().month() : shown.date().month(),
                     typedField(QLatin1Char('d')) ? read.date().day() : shown.date().day());
    // Time sections after the first one typed are zero when left out; those before keep theirs.
    const bool hasDayPeriod = runs.back().letter == QLatin1Char('A');
    bool timeTyped = false;
    const QTime shownTime = shown.isValid() ? shown.time() : QTime(0, 0);
    int hour = shownTime.hour(), minute = shownTime.minute(), second = shownTime.second(), millisecond = shownTime.msec();
    for (const PatternRun &run : runs) {
        if (run.letter.isNull() || !isTimeField(run.letter) || run.letter == QLatin1Char('A'))
            continue;
        const bool isTyped = typedField(run.letter);
        timeTyped = timeTyped || isTyped;
        if (!timeTyped)
            continue;
        switch (run.letter.unicode()) {
        case 'H':
            hour = isTyped ? read.time().hour() : 0;
            break;
        case 'h':
            // Without its AM/PM the hour stays in the half of the day shown.
            if (!isTyped)
                hour = 0;
            else if (hasDayPeriod && !typedField(QLatin1Char('A')) && read.time().hour() >= 1 && read.time().hour() <= 12)
                hour = read.time().hour() % 12 + (shownTime.hour() >= 12 ? 12 : 0);
            else
                hour = read.time().hour();
            break;
        case 'm': minute = isTyped ? read.time().minute() : 0; break;
        case 's': second = isTyped ? read.time().second() : 0; break;
        case 'z': millisecond = isTyped ? read.time().msec() : 0; break;
        default: break;
        }
    }
    if (timeTyped) {
        // Parts the pattern does not show are zero too, as when the whole pattern is typed.
        auto inPattern = [&runs](QChar letter) {
            return std::any_of(runs.cbegin(), runs.cend(), [letter](const PatternRun &run) { return run.letter == letter; });
        };
        if (!inPattern(QLatin1Char('m')))
            minute = 0;
        if (!inPattern(QLatin1Char('s')))
            second = 0;
        if (!typedField(QLatin1Char('z')))
            millisecond = 0;
    }
    const QTime time(hour, minute, second, millisecond);
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time);
}

QStringList ZMTypedDateTime::typedPatterns(const QString &pattern, const QLocale &locale)
{
    QStringList patterns{pattern};
    bool hasDate = false, hasTime = false;
    for (const PatternRun &run : runsOfPattern(pattern)) {
        hasDate = hasDate || QStringLiteral("yMd").contains(run.letter);
        hasTime = hasTime || QStringLiteral("Hh").contains(run.letter);
    }
    if (!hasDate || !hasTime)
        return patterns;
    QString time = locale.timeFormat(QLocale::ShortFormat);
    if (!time.contains(QLatin1Char('s'))) {
        const qsizetype minutes = time.lastIndexOf(QLatin1Char('m'));
        if (minutes >= 0)
            time.insert(minutes + 1, QStringLiteral(":ss"));
    }
    for (const QString &other : {QStringLiteral("yyyy-MM-dd HH:mm:ss"), QStringLiteral("yyyy:MM:dd HH:mm:ss"),
                                 locale.dateFormat(QLocale::ShortFormat) + QLatin1Char(' ') + time})
        if (!patterns.contains(other))
            patterns.append(other);
    return patterns;
}

int ZMTypedDateTime::sectionCount(const QString &text)
{
    return int(runsOfText(text).size());
}
