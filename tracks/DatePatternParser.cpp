/*
 * Turns a date pattern into a list of fields once and then matches texts against that list to get
 * milliseconds since 1970 UTC. The constructor splits the pattern into letter runs and literals;
 * parse() walks them with one index into the text, moving it past what matched and giving up at
 * the first mismatch. Values gather in local variables and are combined into a date only when the
 * whole text is used up, because an AM/PM marker may stand before or after its hour. A zone offset
 * found in the text wins over the zone given to the constructor.
 */
#include "tracks/DatePatternParser.h"

#include "tracks/ISO8601DateParser.h"

#include <QDate>

#include <array>
#include <limits>
#include <optional>

namespace {

// The order matters: parse() takes the index plus one as the month number. The first three letters
// differ between all entries, here and in kWeekdays, so a short name matches one entry only.
constexpr std::array<const char *, 12> kMonths = {"January", "February", "March",     "April",   "May",      "June",
                                                  "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<const char *, 7> kWeekdays = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                   "Friday", "Saturday", "Sunday"};

// Compared with the value, not with the number of digits, so leading zeros do no harm: "00002024"
// in an eight-letter y field that abuts a number still reads as 2024.
constexpr qint64 kMaxFieldValue = 999999;

// Decides two things in parse(): whether a field is read as digits, and whether the field before
// it must keep to a fixed width. M and L change sides with their count: "MM" is a number, "MMM" a
// name.
bool isNumericLetter(QChar c, int count)
{
    switch (c.unicode()) {
    case 'y': case 'd': case 'h': case 'H': case 'K': case 'k': case 'm': case 's': case 'S':
        return true;
    case 'M': case 'L':
        return count <= 2;
    default:
        return false;
    }
}

// Matches `word` (or its first three letters when `allowShort`) at `i`; returns the length matched.
int matchName(QStringView text, qsizetype i, const char *word)
{
    const QString full = QString::fromLatin1(word);
    // The full name goes first. With the short form first, "January" would match as "Jan" and
    // leave "uary" in the way of the next field.
    if (text.mid(i, full.size()).compare(full, Qt::CaseInsensitive) == 0)
        return int(full.size());
    if (text.mid(i, 3).compare(QStringView(full).left(3), Qt::CaseInsensitive) == 0) {
        qsizetype n = 3;
        // The dot of an abbreviation such as "Jan." belongs to the match, so the pattern need not
        // mention it.
        if (i + n < text.size() && text[i + n] == u'.')
            ++n;
        return int(n);
    }
    return 0;
}

} // namespace

// Splits the pattern into m_fields; an invalid time zone is replaced by UTC. Nothing is rejected
// here: a letter that parse() does not handle is stored like the others and makes every parse()
// that reaches it fail. Example: "hh 'o''clock' a" becomes the field h with count 2, the literal "
// o'clock " and the field a with count 1.
DatePatternParser::DatePatternParser(const QString &pattern, const QTimeZone &timeZone, bool lenient)
    : m_pattern(pattern)
    , m_zone(timeZone.isValid() ? timeZone : QTimeZone::utc())
    , m_lenient(lenient)
{
    for (qsizetype i = 0; i < pattern.size();) {
        const QChar c = pattern[i];
        if (c == u'\'') {
            Field field;
            ++i;
            // Two quotes in a row outside quoted text stand for one quote character and open no
            // quoted section.
            if (i < pattern.size() && pattern[i] == u'\'') {
                field.literal = QStringLiteral("'");
                ++i;
            } else {
                while (i < pattern.size()) {
                    if (pattern[i] == u'\'') {
                        // Inside quoted text a doubled quote is a character of the text, a single
                        // one ends it. Without a closing quote the rest of the pattern is literal.
                        if (i + 1 < pattern.size() && pattern[i + 1] == u'\'') {
                            field.literal += u'\'';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    field.literal += pattern[i++];
                }
            }
            // Literal text next to literal text is joined, so two literal fields never follow each
            // other in m_fields.
            if (!m_fields.empty() && m_fields.back().letter.isNull())
                m_fields.back().literal += field.literal;
            else
                m_fields.push_back(field);
            continue;
        }
        // Only ASCII letters form fields; an accented letter falls through to the literal case
        // below.
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) {
            qsizetype j = i;
            while (j < pattern.size() && pattern[j] == c)
                ++j;
            m_fields.push_back(Field{c, int(j - i), {}});
            i = j;
            continue;
        }
        if (!m_fields.empty() && m_fields.back().letter.isNull())
            m_fields.back().literal += c;
        else
            m_fields.push_back(Field{QChar(), 0, QString(c)});
        ++i;
    }
}

bool DatePatternParser::parse(QStringView text, qint64 *msecs) const
{
    // Parts that the pattern lacks keep these values, so a pattern with only a time gives that
    // time on 1 January 1970.
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0, msec = 0;
    int hourKind = 0; // 'H', 'h', 'K', 'k'
    // Empty means that no marker was read, which the hour rules below treat differently from AM.
    std::optional<bool> pm;
    bool hasAmPmField = false;
    // Seconds east of UTC. While it is empty, the fields count as local time in m_zone.
    std::optional<int> offset;
    qsizetype i = 0;
    const qsizetype n = text.size();
    auto skipBlanks = [&] {
        while (i < n && text[i].isSpace())
            ++i;
    };
    if (m_lenient)
        skipBlanks();

    for (size_t f = 0; f < m_fields.size(); ++f) {
        const Field &field = m_fields[f];
        if (field.letter.isNull()) {
            for (QChar lc : field.literal) {
                if (lc.isSpace()) {
                    // In lenient mode a blank in the pattern matches any number of blanks in the
                    // text, including none.
                    if (m_lenient) {
                        skipBlanks();
                        continue;
                    }
                    if (i >= n || !text[i].isSpace())
                        return false;
                    ++i;
                    continue;
                }
                if (m_lenient)
                    skipBlanks();
                if (i >= n)
                    return false;
                if (m_lenient ? text[i].toLower() != lc.toLower() : text[i] != lc)
                    return false;
                ++i;
            }
            continue;
        }
        const char16_t letter = field.letter.unicode();
        if (isNumericLetter(field.letter, field.count)) {
            // Width: exactly `count` digits when the next field is a number too, else as many as
            // there are.
            const bool abutting = f + 1 < m_fields.size() && !m_fields[f + 1].letter.isNull()
                && isNumericLetter(m_fields[f + 1].letter, m_fields[f + 1].count);
            // Without a fixed width the first of two touching numbers would swallow the second.
            // With "yyyyMMdd" and "20240315", yyyy stops after 2024 and MM after 03; dd abuts
            // nothing, may take up to six digits and finds 15.
            const int maxDigits = abutting ? std::max(field.count, letter == u'y' && field.count == 2 ? 2 : 1)
                                           : (letter == u'S' ? 9 : 6);
            qsizetype start = i;
            qint64 value = 0;
            // The limit of 128 keeps out the digits of other scripts, which isDigit() accepts but
            // the subtraction below would not turn into 0 to 9.
            while (i < n && i - start < maxDigits && text[i].isDigit() && text[i].unicode() < 128) {
                // A pattern may ask for more digits than a number holds ("yyyyyyyyyyyyyyyyyyyyMM").
                if (value > (std::numeric_limits<qint64>::max() - 9) / 10)
                    return false;
                value = value * 10 + (text[i].unicode() - u'0');
                ++i;
            }
            const qsizetype got = i - start;
            // An abutting field must fill its width; a shorter one would mean that the digits are
            // shared out wrongly between the fields.
            if (got == 0 || (abutting && got != maxDigits))
                return false;
            // Six digits are the most any field but the fraction reads unless the pattern abuts
            // numbers; a wider value is no date (and would not fit the field or the millisecond
            // arithmetic below).
            if (letter != u'S' && value > kMaxFieldValue)
                return false;
            switch (letter) {
            case u'y':
                year = int(value);
                // Only one or two digits are given a century; "2024" read by a yy field that abuts
                // nothing is taken as it stands.
                if (field.count == 2 && got <= 2) {
                    const int now = QDate::currentDate().year();
                    const int century = now / 100 * 100;
                    year = century + int(value);
                    // Two-digit years reach at most 20 years ahead. If the current year is 2025,
                    // "45" gives 2045, while "46" gives 2046, which is too late and becomes 1946.
                    if (year > now + 20)
                        year -= 100;
                }
                break;
            case u'M': case u'L':
                month = int(value);
                break;
            case u'd':
                day = int(value);
                break;
            case u'h': case u'H': case u'K': case u'k':
                hour = int(value);
                hourKind = letter;
                break;
            case u'm':
                minute = int(value);
                break;
            case u's':
                second = int(value);
                break;
            case u'S': {
                // The digits count from the decimal point, so their number sets the scale: "5" is
                // 0.5 and gives 500 ms, "05" is 0.05 and gives 50 ms. Adding 0.5 rounds to the
                // nearest millisecond.
                double fraction = double(value);
                for (qsizetype k = 0; k < got; ++k)
                    fraction /= 10;
                msec = int(fraction * 1000 + 0.5);
                break;
            }
            }
            continue;
        }
        switch (letter) {
        case u'M': case u'L': {
            int found = 0;
            for (int m = 0; m < 12 && !found; ++m) {
                const int len = matchName(text, i, kMonths[size_t(m)]);
                if (len) {
                    month = m + 1;
                    i += len;
                    found = len;
                }
            }
            if (!found)
                return false;
            break;
        }
        // The name has to be a weekday, but it is not compared with the date.
        case u'E': case u'c': case u'e': {
            int found = 0;
            for (const char *w : kWeekdays)
                if (!found && (found = matchName(text, i, w)))
                    i += found;
            if (!found)
                return false;
            break;
        }
        case u'a': {
            hasAmPmField = true;
            if (m_lenient)
                skipBlanks();
            // "AM", "am", "a.m.", "A.M", "p. m." ...: the letter, an optional dot and blank, "m",
            // an optional dot.
            const QStringView rest = text.mid(i);
            qsizetype length = 0;
            if (!rest.isEmpty() && (rest.front() == u'a' || rest.front() == u'A' || rest.front() == u'p' || rest.front() == u'P')) {
                qsizetype j = 1;
                if (j < rest.size() && rest[j] == u'.')
                    ++j;
                if (j < rest.size() && rest[j] == u' ')
                    ++j;
                if (j < rest.size() && (rest[j] == u'm' || rest[j] == u'M')) {
                    ++j;
                    if (j < rest.size() && rest[j] == u'.')
                        ++j;
                    length = j;
                }
            }
            if (length > 0) {
                pm = rest.front() == u'p' || rest.front() == u'P';
                // The index moves only when a marker was matched; in lenient mode a missing one
                // leaves the text to the next field.
                i += length;
            } else if (!m_lenient) {
                return false;
            }
            break;
        }
        case u'G':
            if (text.mid(i, 2).compare(u"AD", Qt::CaseInsensitive) == 0)
                i += 2;
            else
                return false;
            break;
        case u'Z': case u'X': case u'x': case u'z': case u'O': case u'v': case u'V': {
            if (m_lenient)
                skipBlanks();
            // A letter after the Z means that it starts a word and is no zone by itself.
            if (i < n && (text[i] == u'Z' || text[i] == u'z') && (i + 1 >= n || !text[i + 1].isLetter())) {
                offset = 0;
                ++i;
                break;
            }
            if (text.mid(i, 3).compare(u"GMT", Qt::CaseInsensitive) == 0
                || text.mid(i, 3).compare(u"UTC", Qt::CaseInsensitive) == 0) {
                // The name alone means offset 0. A signed number right after it, as in "GMT+2",
                // replaces that below.
                i += 3;
                offset = 0;
            }
            if (i < n && (text[i] == u'+' || text[i] == u'-')) {
                const int sign = text[i] == u'-' ? -1 : 1;
                ++i;
                int digitsRead = 0, value = 0, hours = 0, minutes = 0;
                while (i < n && text[i].isDigit() && digitsRead < 4) {
                    value = value * 10 + (text[i].unicode() - u'0');
                    ++digitsRead;
                    ++i;
                    // Skips the colon of "+05:30", so that it reads like "+0530".
                    if (digitsRead == 2 && i < n && text[i] == u':')
                        ++i;
                }
                // One or two digits are hours. With more, the last two are minutes: "+0530" gives
                // the value 530, hence 5 hours and 30 minutes, or 19800 seconds.
                if (digitsRead <= 2)
                    hours = value;
                else {
                    hours = value / 100;
                    minutes = value % 100;
                }
                if (digitsRead == 0 || hours > 23 || minutes > 59)
                    return false;
                offset = sign * (hours * 3600 + minutes * 60);
            } else if (!offset) {
                return false;
            }
            break;
        }
        default:
            return false;
        }
    }
    while (i < n && text[i].isSpace())
        ++i;
    if (i != n)
        return false;

    // Hours by kind.
    switch (hourKind) {
    case u'h':
        // Lenient mode takes 0 and 13 to 23 as hours of a 24-hour clock.
        if (hour > 12 || hour == 0) {
            if (!m_lenient || hour > 23)
                return false;
            pm.reset(); // a 24-hour value: the marker, if any, says nothing more
        } else if (pm) {
            // The remainder turns 12 into 0 first, so 12 AM becomes 0, 12 PM becomes 12 and 3 PM
            // becomes 15.
            hour = hour % 12 + (*pm ? 12 : 0);
        } else if (hasAmPmField && !m_lenient) {
            return false;
        }
        break;
    case u'K':
        if (hour > 11)
            return false;
        if (pm && *pm)
            hour += 12;
        break;
    case u'k':
        if (hour < 1 || hour > 24)
            return false;
        // Hour 24 of the k clock is midnight at the start of the same day.
        hour %= 24;
        break;
    case u'H':
        if (hour > 23)
            return false;
        break;
    default:
        break;
    }
    // The month is tested before daysInMonth() is called with it. Minutes and seconds need only an
    // upper limit, since no sign is read; 60 seconds are let through for a leap second.
    if (month < 1 || month > 12 || day < 1 || day > ISO8601DateParser::daysInMonth(year, month) || minute > 59
        || second > 60)
        return false;
    // *msecs is written only here, so a failed parse leaves it unchanged; the pointer must not be
    // null. The offset is subtracted because local time east of Greenwich is ahead of UTC: 12:00
    // at +02:00 is 10:00 UTC.
    if (offset) {
        *msecs = ISO8601DateParser::daysFromCivil(year, month, day) * 86400000LL + hour * 3600000LL
            + minute * 60000LL + second * 1000LL + msec - qint64(*offset) * 1000;
    } else {
        *msecs = ISO8601DateParser::msecsFromLocalFields(year, month, day, hour, minute, second, msec, m_zone);
    }
    return true;
}
