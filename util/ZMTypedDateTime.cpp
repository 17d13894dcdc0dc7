#include "util/ZMTypedDateTime.h"

#include "util/Formatter.h"

#include <QList>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>
#include <cstdlib>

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
// digits (where the pattern shows two or four) written out in the window of widenedYear(). False
// when the year typed cannot be meant: three digits or more than four, or a year the pattern puts
// first that asks for four ("yyyy-MM-dd", "yyyy:MM:dd") typed with fewer ("24-06-01", "13:05"); a
// locale's own form that puts a two-digit year first reads its two digits.
bool widenYear(QString &text, QString &pattern, int currentYear)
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
            if (digits.size() == 3 || digits.size() > 4 || (index == 0 && field.count == 4 && digits.size() != 4))
                return false;
            bool number = false;
            const int n = digits.toInt(&number);
            if (number && digits.size() <= 2)
                text.replace(run.begin, run.end - run.begin,
                             QString::number(ZMTypedDateTime::widenedYear(n, currentYear)).rightJustified(4, QLatin1Char('0')));
        }
        if (field.count == 2)
            pattern.replace(field.begin, field.count, QStringLiteral("yyyy"));
        return true;
    }
    return true;
}

bool showsDate(const QString &pattern)
{
    const QList<PatternRun> runs = runsOfPattern(pattern);
    return std::any_of(runs.cbegin(), runs.cend(), [](const PatternRun &run) { return QStringLiteral("yMd").contains(run.letter); });
}

bool showsTime(const QString &pattern)
{
    const QList<PatternRun> runs = runsOfPattern(pattern);
    return std::any_of(runs.cbegin(), runs.cend(), [](const PatternRun &run) { return QStringLiteral("Hh").contains(run.letter); });
}

// The sections a text typed from the start of `pattern` needs to hold its whole date (to its
// last day, month or year field); for a pattern of times alone, an hour and its minutes (two).
qsizetype sectionsOfWholeDate(const QString &pattern)
{
    const QList<PatternRun> runs = runsOfPattern(pattern);
    qsizetype end = 0;
    for (qsizetype index = 0; index < runs.size(); ++index)
        if (QStringLiteral("yMd").contains(runs.at(index).letter))
            end = index + 1;
    return end == 0 ? 2 : end;
}

// The hour typed in `text` read in `pattern` as a whole (its first H or h field), or -1.
int typedHour(const QString &text, const QString &pattern)
{
    const QList<PatternRun> fields = runsOfPattern(pattern);
    const QList<TextRun> typed = runsOfText(text);
    for (qsizetype index = 0; index < fields.size() && index < typed.size(); ++index)
        if (fields.at(index).letter == QLatin1Char('H') || fields.at(index).letter == QLatin1Char('h'))
            return text.mid(typed.at(index).begin, typed.at(index).end - typed.at(index).begin).toInt();
    return -1;
}

// A wall-clock reading as the notes write it: "2024-03-31 02:30:00".
QString readingText(const QDateTime &wall)
{
    return QDateTime(wall.date(), wall.time(), QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The note refusing `wall`, a reading (no zone) that `zone` skips when its clocks go forward:
// "2024-03-31 02:30:00 does not exist in Europe/Berlin: the clocks go forward there from 02:00 to
// 03:00."
QString skippedWallClockRefusal(const QDateTime &wall, const QTimeZone &zone)
{
    const QString reading = readingText(wall);
    const QString zoneName = QString::fromUtf8(zone.id());
    // The change that skips it: at an instant T the offset grows from `before` to `after`, and
    // T + before <= wall < T + after. Changes lie at most a day and a half either side of the
    // reading taken as UTC.
    const QDateTime asUtc(wall.date(), wall.time(), QTimeZone::utc());
    constexpr qint64 kSearch = 36 * 3600;
    if (zone.hasTransitions()) {
        QDateTime after = asUtc.addSecs(-kSearch);
        for (int i = 0; i < 8; ++i) {
            const QTimeZone::OffsetData change = zone.nextTransition(after);
            if (!change.atUtc.isValid() || change.atUtc > asUtc.addSecs(kSearch))
                break;
            const int offsetBefore = zone.offsetFromUtc(change.atUtc.addSecs(-1));
            const QDateTime from = change.atUtc.addSecs(offsetBefore), to = change.atUtc.addSecs(change.offsetFromUtc);
            if (from <= asUtc && asUtc < to) {
                // (With the day where the change skips one: Samoa's 30 December 2011.)
                const QString clock = from.date() == to.date() ? QStringLiteral("HH:mm") : QStringLiteral("yyyy-MM-dd HH:mm");
                return zm_localizedString("%1 does not exist in %2: the clocks go forward there from %3 to %4.")
                    .arg(reading, zoneName, from.toString(clock), to.toString(clock));
            }
            after = change.atUtc;
        }
    }
    return zm_localizedString("%1 does not exist in %2: the clocks go forward there past it.").arg(reading, zoneName);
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

int ZMTypedDateTime::widenedYear(int digits, int currentYear)
{
    if (currentYear == 0)
        currentYear = QDate::currentDate().year();
    const int first = currentYear - 80;
    return first + ((digits - first) % 100 + 100) % 100;
}

QDateTime ZMTypedDateTime::read(const QString &text, const QString &pattern, const QLocale &locale, int currentYear)
{
    QString simplified = text.simplified();
    if (simplified.isEmpty() || pattern.isEmpty())
        return {};
    QString wide = pattern;
    if (!widenYear(simplified, wide, currentYear))
        return {};
    // Hour 24 is no hour of a day, whatever the parser makes of it.
    if (typedHour(simplified, wide) >= 24)
        return {};
    for (const QString &p : {wide, lenientPattern(wide)}) {
        // AM/PM markers typed in small letters too.
        for (const QString &typed : {simplified, simplified.toUpper()}) {
            // The locale reads a text in the computer's own zone: one that zone skips as its clocks
            // go forward comes back invalid, but with its date and time, and is a reading all the
            // same (a text that does not read comes back without them).
            const QDateTime d = locale.toDateTime(typed, p);
            if (d.isValid() || (d.date().isValid() && d.time().isValid()))
                return QDateTime(d.date(), d.time(), QTimeZone::utc());
        }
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
    // The first runs of the pattern (all of them when it is typed whole), and its day period when
    // that is typed last ("2:05 PM").
    const bool whole = typedRuns.size() >= runs.size();
    QList<PatternRun> given = runs.mid(0, std::min(typedRuns.size(), runs.size()));
    QString part = whole ? pattern : pattern.left(given.back().end);
    const TextRun last = typedRuns.back();
    if (!whole && runs.back().letter == QLatin1Char('A') && isDayPeriod(typed.mid(last.begin, last.end - last.begin), locale)) {
        given.removeLast();
        if (given.isEmpty())
            return {};
        part = pattern.left(given.back().end) + pattern.mid(runs.at(runs.size() - 2).end);
        given.append(runs.back());
    }
    const QDateTime read = ZMTypedDateTime::read(typed, part, locale);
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
        case 'h':
            // An hour typed without AM/PM is read on the 24-hour clock ("12:30" is after noon).
            hour = isTyped ? read.time().hour() : 0;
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
    return QDateTime(date, time, QTimeZone::utc());
}

QStringList ZMTypedDateTime::typedPatterns(const QString &pattern, const QLocale &locale)
{
    QStringList patterns{pattern};
    if (!showsDate(pattern) || !showsTime(pattern))
        return patterns;
    QString time = locale.timeFormat(QLocale::ShortFormat);
    if (!time.contains(QLatin1Char('s'))) {
        const qsizetype minutes = time.lastIndexOf(QLatin1Char('m'));
        if (minutes >= 0)
            time.insert(minutes + 1, QStringLiteral(":ss"));
    }
    const QString blank(QLatin1Char(' '));
    for (const QString &other : {QStringLiteral("yyyy-MM-dd HH:mm:ss"), QStringLiteral("yyyy:MM:dd HH:mm:ss"),
                                 locale.dateFormat(QLocale::ShortFormat) + blank + time, mediumDateFormat(locale) + blank + time,
                                 longDateFormat(locale) + blank + time, QStringLiteral("HH:mm:ss"), QStringLiteral("h:mm:ss AP")})
        if (!patterns.contains(other))
            patterns.append(other);
    return patterns;
}

ZMTypedDateTime::Reading ZMTypedDateTime::readTyped(const QString &text, const QStringList &forms, const QLocale &locale,
                                                    const QDateTime &shown)
{
    Reading reading;
    // ISO 8601's "T" between the date and the time is read as the blank there.
    static const QRegularExpression isoSeparator(QStringLiteral("(?<=\\d)T(?=\\d)"));
    QString typed = text;
    typed.replace(isoSeparator, QStringLiteral(" "));
    const int sections = sectionCount(typed);
    for (qsizetype index = 0; index < forms.size(); ++index) {
        const QString &form = forms.at(index);
        // Another form than the field's own is typed at least as far as its whole date, or for a
        // time alone an hour and its minutes ("14:05", "2 PM"): a number alone, or "14.05", is
        // the field's own first sections, not a day of the locale's form or an hour.
        if (index > 0 && sections < sectionsOfWholeDate(form))
            continue;
        const QDateTime wall = readOver(typed, form, locale, shown);
        if (!wall.isValid())
            continue;
        if (!reading.wall.isValid()) {
            reading.wall = wall;
            reading.timeAlone = !showsDate(form);
        } else if (wall != reading.wall) {
            // Two forms read the text differently: it is not guessed.
            return {QDateTime(), true};
        } else if (showsDate(form)) {
            reading.timeAlone = false;
        }
    }
    return reading;
}

QDateTime ZMTypedDateTime::nearestToShown(const QDateTime &wall, const QDateTime &shown)
{
    if (!wall.isValid() || !shown.isValid())
        return wall;
    // Wall clocks compared as such, whatever zone their time spec names.
    const QDateTime reference(shown.date(), shown.time(), QTimeZone::utc());
    QDate best = shown.date();
    qint64 bestDistance = -1;
    for (const int days : {0, -1, 1}) {
        const QDate day = shown.date().addDays(days);
        const qint64 distance = std::abs(reference.secsTo(QDateTime(day, wall.time(), QTimeZone::utc())));
        if (bestDistance < 0 || distance < bestDistance) {
            best = day;
            bestDistance = distance;
        }
    }
    QDateTime result = wall;
    result.setDate(best);
    return result;
}

QList<QDateTime> ZMTypedDateTime::passesOfWallClock(const QDateTime &wall, const QTimeZone &zone)
{
    QList<QDateTime> passes;
    if (!wall.date().isValid() || !wall.time().isValid() || !zone.isValid())
        return passes;
    // The reading as if in UTC; the zone's offsets a day either side of it are the ones a change
    // of the clocks near it goes between.
    const QDateTime asUtc(wall.date(), wall.time(), QTimeZone::utc());
    QList<int> offsets;
    for (const qint64 seconds : {-86400, 0, 86400}) {
        const int offset = zone.offsetFromUtc(asUtc.addSecs(seconds));
        if (!offsets.contains(offset))
            offsets.append(offset);
    }
    for (const int offset : std::as_const(offsets)) {
        const QDateTime instant = asUtc.addSecs(-offset);
        if (zone.offsetFromUtc(instant) == offset && !passes.contains(instant))
            passes.append(instant);
    }
    std::sort(passes.begin(), passes.end());
    return passes;
}

QString ZMTypedDateTime::offsetText(int offsetSeconds)
{
    const int minutes = std::abs(offsetSeconds) / 60;
    return QStringLiteral("%1%2:%3")
        .arg(offsetSeconds < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

ZMTypedDateTime::Placed ZMTypedDateTime::placeWallClock(const QDateTime &wall, const QTimeZone &zone, const QDateTime &shown)
{
    // (Its date and time: a reading held in local time is invalid where the computer's zone skips it.)
    if (!wall.date().isValid() || !wall.time().isValid())
        return {};
    const QTimeZone in = zone.isValid() ? zone : QTimeZone::systemTimeZone();
    const QList<QDateTime> passes = passesOfWallClock(wall, in);
    if (passes.size() == 1)
        return {passes.first(), {}};
    if (passes.isEmpty())
        return {QDateTime(), skippedWallClockRefusal(wall, in), true};
    const QDateTime &first = passes.first();
    const QDateTime &second = passes.last();
    if (shown.isValid()) {
        if (shown == first || shown == second)
            return {shown.toUTC(), {}};
        const qint64 toFirst = std::abs(shown.secsTo(first));
        const qint64 toSecond = std::abs(shown.secsTo(second));
        constexpr qint64 kReach = 12 * 3600;
        if (toFirst != toSecond && std::min(toFirst, toSecond) <= kReach)
            return {toFirst < toSecond ? first : second, {}};
    }
    return {QDateTime(),
            zm_localizedString("%1 comes twice in %2, at %3 and again at %4 after the clocks go back.")
                .arg(readingText(wall), QString::fromUtf8(in.id()), offsetText(in.offsetFromUtc(first)),
                     offsetText(in.offsetFromUtc(second)))};
}

QString ZMTypedDateTime::longDateFormat(const QLocale &locale)
{
    // "dddd, MMMM d, yyyy" -> "MMMM d, yyyy".
    static const QRegularExpression leading(QStringLiteral("^(?<!d)dddd(?!d)[,.\\s]*"));
    static const QRegularExpression other(QStringLiteral("[,\\s]*(?<!d)dddd(?!d)"));
    QString format = locale.dateFormat(QLocale::LongFormat);
    format.remove(leading);
    format.remove(other);
    return format.trimmed();
}

QString ZMTypedDateTime::mediumDateFormat(const QLocale &locale)
{
    static const QRegularExpression months(QStringLiteral("(?<!M)MMMM(?!M)"));
    return longDateFormat(locale).replace(months, QStringLiteral("MMM"));
}

int ZMTypedDateTime::sectionCount(const QString &text)
{
    return int(runsOfText(text).size());
}
