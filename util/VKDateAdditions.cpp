/*
 * Keeps a clock that starts with the program and counts calendar units between two dates. Counting
 * rounds both dates down to the start of their unit in local time, then subtracts, so the result
 * is the number of unit boundaries crossed, negative when the later argument comes first.
 */
#include "util/VKDateAdditions.h"

#include <QElapsedTimer>
#include <QLocale>

namespace {
QElapsedTimer &launchClock()
{
    // Built on the first call, so another static initializer that asks for the time earlier still
    // finds a running clock.
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock;
}
// Records the launch when the program's static data is set up.
const bool g_launchRecorded = (launchClock(), true);

QDateTime startOfUnit(const QDateTime &dt, VKCalendarUnit unit)
{
    const QDateTime local = dt.toLocalTime();
    const QDate d = local.date();
    const QTime t = local.time();
    switch (unit) {
    case VKCalendarUnit::Year: return QDate(d.year(), 1, 1).startOfDay();
    case VKCalendarUnit::Month: return QDate(d.year(), d.month(), 1).startOfDay();
    case VKCalendarUnit::Week: {
        // Days run from 1 (Monday) to 7 (Sunday). On a Wednesday, a week starting on Sunday gives
        // (3 - 7 + 7) % 7 = 3 days back; adding 7 keeps the remainder from going negative.
        const int first = int(QLocale().firstDayOfWeek());
        const int back = (d.dayOfWeek() - first + 7) % 7;
        return d.addDays(-back).startOfDay();
    }
    case VKCalendarUnit::Day: return d.startOfDay();
    case VKCalendarUnit::Hour: return QDateTime(d, QTime(t.hour(), 0));
    case VKCalendarUnit::Minute: return QDateTime(d, QTime(t.hour(), t.minute()));
    case VKCalendarUnit::Second: return QDateTime(d, QTime(t.hour(), t.minute(), t.second()));
    }
    return local;
}
} // namespace

double vk_timeIntervalSinceLaunch()
{
    (void)g_launchRecorded;
    return double(launchClock().nsecsElapsed()) / 1e9;
}

qint64 vk_calendarUnits(const QDateTime &date, VKCalendarUnit unit, const QDateTime &earlier)
{
    const QDateTime a = startOfUnit(earlier, unit);
    const QDateTime b = startOfUnit(date, unit);
    switch (unit) {
    case VKCalendarUnit::Year: return b.date().year() - a.date().year();
    case VKCalendarUnit::Month:
        return qint64(b.date().year() - a.date().year()) * 12 + (b.date().month() - a.date().month());
    // Both dates are week starts, so the day count is a multiple of 7. Counting dates, not
    // seconds, keeps days of 23 or 25 hours from upsetting it.
    case VKCalendarUnit::Week: return a.date().daysTo(b.date()) / 7;
    case VKCalendarUnit::Day: return a.date().daysTo(b.date());
    case VKCalendarUnit::Hour: return a.secsTo(b) / 3600;
    case VKCalendarUnit::Minute: return a.secsTo(b) / 60;
    case VKCalendarUnit::Second: return a.secsTo(b);
    }
    return 0;
}

bool vk_before(const QDateTime &date, const QDateTime &other) { return date < other; }
bool vk_after(const QDateTime &date, const QDateTime &other) { return date > other; }
