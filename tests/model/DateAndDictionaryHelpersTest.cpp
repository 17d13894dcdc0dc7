// Date comparisons, the launch clock and the guarded dictionary setters.

#include "util/VKDateAdditions.h"
#include "util/VKMutableDictionaryAdditions.h"

#include <QThread>

#include <gtest/gtest.h>

// Exercises free helper functions directly, with no store behind them: calendar differences,
// strict date comparisons, the time since launch and the setters that filter what goes into a
// QVariantMap. The tests share nothing, but the dictionary test carries one map through all its
// calls, so their order matters there.
TEST(DateHelpers, CalendarUnitsCountBoundariesNotPeriods)
{
    const QDateTime late = QDateTime(QDate(2024, 3, 9), QTime(23, 59));
    const QDateTime early = QDateTime(QDate(2024, 3, 10), QTime(0, 1));
    EXPECT_EQ(vk_calendarUnits(early, VKCalendarUnit::Day, late), 1);
    EXPECT_EQ(vk_calendarUnits(late, VKCalendarUnit::Day, early), -1);
    // The two times are 19:59 on the 10th and 20:59 on the 9th: 23 hours apart, less than a full
    // day, yet one midnight lies between them.
    EXPECT_EQ(vk_calendarUnits(late.addSecs(60 * 60 * 20), VKCalendarUnit::Day, late.addSecs(-60 * 60 * 3)), 1);
    EXPECT_EQ(vk_calendarUnits(QDateTime(QDate(2024, 12, 31), QTime(12, 0)), VKCalendarUnit::Month, QDateTime(QDate(2023, 11, 30), QTime(12, 0))), 13);
    EXPECT_EQ(vk_calendarUnits(QDateTime(QDate(2025, 1, 1), QTime(0, 0)), VKCalendarUnit::Year, QDateTime(QDate(2024, 12, 31), QTime(23, 59))), 1);
    EXPECT_EQ(vk_calendarUnits(early, VKCalendarUnit::Hour, late), 1);
}

TEST(DateHelpers, BeforeAfterAndLaunchClock)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    EXPECT_FALSE(vk_before(now, now));
    EXPECT_FALSE(vk_after(now, now));
    EXPECT_TRUE(vk_before(now, now.addMSecs(1)));
    EXPECT_TRUE(vk_after(now.addMSecs(1), now));
    const double a = vk_timeIntervalSinceLaunch();
    // The pause lets the second reading be strictly greater even if the clock counts whole
    // milliseconds.
    QThread::msleep(5);
    const double b = vk_timeIntervalSinceLaunch();
    EXPECT_GE(a, 0.0);
    EXPECT_GT(b, a);
}

TEST(DictionaryHelpers, GuardedSetters)
{
    QVariantMap d{{QStringLiteral("kept"), QStringLiteral("old")}};
    vk_setNumber(d, QStringLiteral("text"), QStringLiteral("n"));
    vk_setNumber(d, QVariant(), QStringLiteral("n"));
    EXPECT_FALSE(d.contains(QStringLiteral("n")));
    vk_setNumber(d, 2.5, QStringLiteral("n"));
    EXPECT_EQ(d.value(QStringLiteral("n")), QVariant(2.5));
    vk_setString(d, 5, QStringLiteral("s"));
    EXPECT_EQ(d.value(QStringLiteral("s")), QVariant(QStringLiteral("5")));
    // An absent value leaves the existing entry alone instead of removing it.
    vk_setString(d, QVariant(), QStringLiteral("kept"));
    EXPECT_EQ(d.value(QStringLiteral("kept")), QVariant(QStringLiteral("old")));
    vk_setString(d, QVariantList{1, 2}, QStringLiteral("list"));
    EXPECT_FALSE(d.contains(QStringLiteral("list")));
}
