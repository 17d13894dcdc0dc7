#pragma once
// Date helpers (NSDate(Zemlograf)): the launch clock, whole calendar units between two dates in
// the user's calendar and time zone, and strict before/after tests.

#include <QDateTime>

enum class VKCalendarUnit { Year, Month, Week, Day, Hour, Minute, Second };

// Seconds from the launch of the program (first use of these helpers, at the latest) to now.
double vk_timeIntervalSinceLaunch();
// Number of whole `unit`s between the start of the unit containing `earlier` and the start of
// the unit containing `date` (local calendar): 23:59 to 00:01 of the next day is 1 day.
qint64 vk_calendarUnits(const QDateTime &date, VKCalendarUnit unit, const QDateTime &earlier);
// Strictly earlier / later; equal dates give false for both.
bool vk_before(const QDateTime &date, const QDateTime &other);
bool vk_after(const QDateTime &date, const QDateTime &other);
