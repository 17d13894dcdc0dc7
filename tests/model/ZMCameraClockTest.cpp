// The camera clock model: whole-hour split, recorded strings, explicit offsets, inference from
// camera set-up hints, the photo time shown and the values committed.
#include "model/ZMCameraClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Checks the arithmetic that ties a camera's recorded wall-clock time to a true moment and a time
// zone. A recorded string is read as if it were GMT, the true moment is subtracted, and the
// resulting offset in seconds is split into a whole-hour zone plus a remaining clock error.
// Further tests feed set-up hints through the same split, then cover what the photo picker shows
// and which zone a commit stores. Expected values sit in tables, with a loop below each making the
// calls. Moments are built in UTC, though one sorting check also needs the system zone to be UTC.
// The tests share no state, so their order is free.
QDateTime utc(int year, int month, int day, int hour, int minute, int second = 0, int msec = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, msec), QTimeZone::utc());
}

// Gives std::string so that EXPECT_EQ against a table's const char * compares characters. Two
// const char * operands would be compared as pointers.
std::string text(const QString &string)
{
    return string.toStdString();
}

// Seconds, held as double because the offsets under test are doubles and may carry fractions.
constexpr double kHour = 3600;
constexpr double kDay = 86400;

} // namespace

// The hours come from the offset with its whole days taken off, rounded to the nearest hour and
// limited to -12..+14. The clock error is then taken from the full offset. For 94200 s, one day
// off leaves 7800, which is 2 hours, and the error is 94200 - 7200 = 87000.
TEST(ZMCameraClockTest, WholeHourSplitRoundsAtHalfAnHourAndLimitsTheZone)
{
    struct Case
    {
        double offset;
        // Hours east of GMT, so the sign is the opposite of the one in the Etc zone name beside
        // it.
        int hours;
        // Etc names count hours west of Greenwich: "Etc/GMT-2" is two hours ahead of GMT. Swapping
        // the sign here would move the zone by twice its offset.
        const char *zone;
        // In each row hours * 3600 + clockError gives back the offset, whatever was rounded or
        // limited. For 20 hours: 14 * 3600 + 21600 = 72000.
        double clockError;
    } const cases[] = {
        {7295, 2, "Etc/GMT-2", 95},
        {kDay + 2 * kHour + 600, 2, "Etc/GMT-2", 87000},              // whole days stay in the error
        {-(5 * kHour + 40 * 60), -6, "Etc/GMT+6", 1200},
        {20 * kHour, 14, "Etc/GMT-14", 21600},                         // limited to +14
        {1800, 0, "GMT", 1800},                                        // exactly half an hour stays
        {1801, 1, "Etc/GMT-1", -1799},
        {-1800, 0, "GMT", -1800},
        {-1801, -1, "Etc/GMT+1", 1799},
        {-13 * kHour, -12, "Etc/GMT+12", -3600},                       // limited to -12
        {36 * kHour + 600, 12, "Etc/GMT-12", 87000},
        {0, 0, "GMT", 0},
        {1800.9, 0, "GMT", 1800.9},                                    // fractions do not round up
        {-3 * kDay - 3 * kHour - 1900, -4, "Etc/GMT+4", -3 * kDay - 3 * kHour - 1900 + 4 * kHour},
        {14 * kHour + 1801, 14, "Etc/GMT-14", 1801},                   // the rounding past +14 is limited too
    };
    for (const Case &c : cases) {
        // The remainder after removing whole days keeps the sign of the offset. Three days, 3
        // hours and 1900 s west leaves -12700 s, about -3.5 hours, which rounds to -4. A remainder
        // wrapped to the positive side would be 73700 s and end up at the +14 limit.
        const std::optional<ZMWholeHourSplit> split = ZMCameraClock::wholeHourSplit(c.offset);
        // Must come before the dereferences below, since reading an empty optional is undefined. A
        // failure here leaves the test, so the remaining rows are not run.
        ASSERT_TRUE(split.has_value()) << c.offset;
        EXPECT_EQ(c.hours, split->hours) << c.offset;
        EXPECT_EQ(c.zone, text(split->zoneName)) << c.offset;
        EXPECT_DOUBLE_EQ(c.clockError, split->clockError) << c.offset;
        // The zone exists and its offset is the hours found.
        const VKTimeZone zone = ZMCameraClock::zoneForHours(split->hours);
        ASSERT_TRUE(zone.isValid()) << c.offset;
        // Compares real offsets, which catches an inverted Etc sign that a comparison of names
        // alone could let through.
        EXPECT_EQ(split->hours * 3600, zone.secondsFromGMT(utc(2024, 7, 1, 0, 0))) << c.offset;
    }
    // Values that cannot be split give an empty optional, not a zone at one of the limits. That
    // holds for NaN, infinity and a finite number as large as 1e16.
    EXPECT_FALSE(ZMCameraClock::wholeHourSplit(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(ZMCameraClock::wholeHourSplit(std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(ZMCameraClock::wholeHourSplit(1e16));
}

// Reading is strict about the layout: colons in the date, seconds present, and a real calendar day
// and time. Anything else gives an invalid QDateTime, never a normalised one, so 30 February does
// not become 1 March.
TEST(ZMCameraClockTest, RecordedStringsAreReadInTheGivenZone)
{
    struct Case
    {
        const char *recorded;
        // The digits are taken as GMT even when the string ends in an offset. "12:00:00+02:00"
        // gives 12:00 UTC, not 10:00, because callers subtract the true moment from this reading
        // to find the offset themselves.
        QDateTime expected; // read as GMT; invalid when unreadable
    } const cases[] = {
        {"2024:06:01 12:00:00", utc(2024, 6, 1, 12, 0)},
        {"2024:06:01 12:00:00.25", utc(2024, 6, 1, 12, 0, 0, 250)},
        {"2024:06:01 12:00:00.5", utc(2024, 6, 1, 12, 0, 0, 500)},
        {"2024:06:01 12:00:00.123", utc(2024, 6, 1, 12, 0, 0, 120)},   // cut to hundredths
        {"2024:06:01 12:00:00+02:00", utc(2024, 6, 1, 12, 0)},         // offset is not applied here
        {"2024:06:01 12:00:00.25+02:00", utc(2024, 6, 1, 12, 0, 0, 250)},
        {"2024:06:01 12:00:00Z", utc(2024, 6, 1, 12, 0)},
        {"2024:06:01 12:00", QDateTime()},
        {"", QDateTime()},
        {"0000:00:00 00:00:00", QDateTime()},                          // unset date in many cameras
        {"2024:02:30 12:00:00", QDateTime()},
        {"2024:06:01 24:00:00", QDateTime()},
        {"2024-06-01 12:00:00", QDateTime()},
        {"garbage", QDateTime()},
    };
    for (const Case &c : cases) {
        const QDateTime parsed = ZMCameraClock::recordedInstant(QString::fromLatin1(c.recorded));
        EXPECT_EQ(c.expected.isValid(), parsed.isValid()) << c.recorded;
        // Milliseconds are compared only for readable rows, as an invalid date has no meaningful
        // epoch value.
        if (c.expected.isValid()) {
            EXPECT_EQ(c.expected.toMSecsSinceEpoch(), parsed.toMSecsSinceEpoch()) << c.recorded;
        }
    }
    // Wall-clock reading in a named zone, with its daylight-saving time.
    const QTimeZone paris("Europe/Paris");
    // Paris is at +2 in July and +1 in January, so the same noon reading maps to 10:00 and 11:00
    // UTC. A fixed offset for the zone would fail one of these two lines.
    EXPECT_EQ(utc(2024, 7, 1, 10, 0), ZMCameraClock::dateFromRecordedString(QStringLiteral("2024:07:01 12:00:00"), paris));
    EXPECT_EQ(utc(2024, 1, 1, 11, 0), ZMCameraClock::dateFromRecordedString(QStringLiteral("2024:01:01 12:00:00"), paris));
    // Sorting uses the system zone (UTC in the tests).
    EXPECT_EQ(utc(2024, 6, 1, 12, 0), ZMCameraClock::sortingDateTime(QStringLiteral("2024:06:01 12:00:00")));
    // An empty recorded time sorts with an invalid date, not with the epoch or the current time.
    EXPECT_FALSE(ZMCameraClock::sortingDateTime(QString()).isValid());
}

// Only names with a GMT prefix, two hour digits and two zero minute digits are shortened, with or
// without the colon. The leading zero of the hour goes too, so "GMT+02:00" becomes "GMT+2". Names
// with real minutes, with no minutes, or with another prefix come back unchanged.
TEST(ZMCameraClockTest, SimplifiesWholeHourOffsetNames)
{
    const char *const cases[][2] = {
        {"GMT+02:00", "GMT+2"},    {"GMT-10:00", "GMT-10"},   {"GMT+05:30", "GMT+05:30"},
        {"GMT+0200", "GMT+2"},     {"GMT+02", "GMT+02"},      {"UTC+02:00", "UTC+02:00"},
        {"GMT-00:00", "GMT-0"},    {"GMT+12:00", "GMT+12"},   {"Europe/Paris", "Europe/Paris"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c[1], text(ZMCameraClock::simplyfyTimeZoneOffsetName(QString::fromLatin1(c[0])))) << c[0];
}

// An offset written as +hh:mm wins. Otherwise the recorded time read as GMT minus dateTime goes
// through the whole-hour split, and only the zone is kept. For 12:01:35 against 10:00 the
// difference is 7295 s, giving GMT+2 with the 95 s dropped.
TEST(ZMCameraClockTest, PhotoTimeZoneFromExplicitOffsetOrFromTheSplit)
{
    const QDateTime ten = utc(2024, 6, 1, 10, 0);
    struct Case
    {
        const char *recorded;
        // Left invalid in the rows with an explicit offset, which shows that the offset alone
        // settles the zone. Without an explicit offset, an invalid dateTime gives no zone.
        QDateTime dateTime;
        // The display form has the everyday sign, "GMT+2" for two hours ahead, unlike the Etc
        // names used elsewhere in these tests.
        const char *display; // empty: no zone
        // Checked only when a zone is found. It also catches a zone whose label is right but whose
        // offset is not: 04:20 against 10:00 is -20400 s, rounded to -6 hours, so -21600.
        int offset;
    } const cases[] = {
        // An explicit offset decides without any arithmetic (no dateTime needed).
        {"2024:06:01 12:00:00+02:00", QDateTime(), "GMT+2", 7200},
        {"2024:06:01 12:00:00+05:30", QDateTime(), "GMT+05:30", 19800},
        {"2024:06:01 02:00:00-10:00", QDateTime(), "GMT-10", -36000},
        {"2024:06:01 12:00:00.25+02:00", QDateTime(), "GMT+2", 7200},
        // No colon: no explicit offset; the split of R - dateTime answers.
        {"2024:06:01 12:00:00+0200", ten, "GMT+2", 7200},
        {"2024:06:01 12:01:35", ten, "GMT+2", 7200},
        {"2024:06:01 04:20:00", ten, "GMT-6", -21600},
        {"2024:06:01 10:30:00", ten, "GMT", 0},
        // An offset that names no zone falls back to the split.
        {"2024:06:01 12:00:00+25:00", ten, "GMT+2", 7200},
        // Nothing to compute from.
        {"", ten, "", 0},
        {"2024:06:01 12:01:35", QDateTime(), "", 0},
        {"0000:00:00 00:00:00", ten, "", 0},
        {"not a date", ten, "", 0},
    };
    for (const Case &c : cases) {
        const VKTimeZone zone = ZMCameraClock::cameraTimeZoneFromDateTimeString(QString::fromLatin1(c.recorded), c.dateTime);
        EXPECT_EQ(c.display, text(zone.zemlografDisplayName())) << c.recorded;
        if (zone.isValid()) {
            EXPECT_EQ(c.offset, zone.secondsFromGMT(ten)) << c.recorded;
        }
    }
}

// Someone states the true moment of a photo, and the difference to its recorded time sets the
// camera's zone and clock error together. For 12:10 on 2 June against 10:00 on 1 June that is
// 94200 s: zone +2 and an error of 87000 s, so a clock set a day wrong is kept as error.
TEST(ZMCameraClockTest, CameraSettingFromReferencePhoto)
{
    const QDateTime ten = utc(2024, 6, 1, 10, 0);
    struct Case
    {
        const char *recorded;
        QDateTime trueMoment;
        const char *zone;
        // Whole seconds, cut toward zero after the split. For a difference of -20400.7 s the zone
        // is -6 hours and the error 1199.3, stored as 1199.
        qint64 clockError;
    } const cases[] = {
        {"2024:06:01 12:01:35", ten, "Etc/GMT-2", 95},
        {"2024:06:01 12:01:35.90", ten, "Etc/GMT-2", 95},               // truncated toward zero
        {"2024:06:01 04:20:00", ten, "Etc/GMT+6", 1200},
        {"2024:06:01 04:19:59.30", ten.addMSecs(0), "Etc/GMT+6", 1199}, // D = -20400.7
        {"2024:06:02 12:10:00", ten, "Etc/GMT-2", 87000},
        {"2024:06:01 10:30:00", ten, "GMT", 1800},
    };
    for (const Case &c : cases) {
        const auto setting = ZMCameraClock::cameraSettingFromPhotoTime(QString::fromLatin1(c.recorded), c.trueMoment);
        ASSERT_TRUE(setting.has_value()) << c.recorded;
        EXPECT_EQ(c.zone, text(setting->cameraTimeZone.name())) << c.recorded;
        EXPECT_EQ(c.clockError, setting->clockError) << c.recorded;
    }
    // An unreadable recorded time leaves the camera as it is, rather than computing from zero.
    EXPECT_FALSE(ZMCameraClock::cameraSettingFromPhotoTime(QString(), ten));
    // The all-zero date must count as unreadable here too; otherwise an unset camera clock would
    // yield a huge, meaningless error.
    EXPECT_FALSE(ZMCameraClock::cameraSettingFromPhotoTime(QStringLiteral("0000:00:00 00:00:00"), ten));
    EXPECT_FALSE(ZMCameraClock::cameraSettingFromPhotoTime(QStringLiteral("2024:06:01 12:01:35"), QDateTime()));
}

// Hints arrive as loosely typed variants. A value of the wrong type is treated as absent, because
// QVariant's own conversions would turn the string "7200" into 7200 and true into 1, and the
// camera would be set from them.
TEST(ZMCameraClockTest, SetupInfoReadsOnlyValuesOfTheRightType)
{
    const VKTimeZone paris = vk_timeZoneWithName(QStringLiteral("Europe/Paris"));
    const ZMCameraSetupInfo full = ZMCameraSetupInfo::fromDictionary({
        {QStringLiteral("dateTime"), utc(2024, 6, 1, 10, 0)},
        {QStringLiteral("totalOffsetSeconds"), 7295.5},
        {QStringLiteral("timeZoneOffset"), qint64(2)},
        {QStringLiteral("displayTimeZone"), QVariant::fromValue(paris)},
    });
    EXPECT_EQ(utc(2024, 6, 1, 10, 0), full.dateTime);
    // The fallback of -1 differs from the expected number, so an absent value fails the check
    // instead of passing unnoticed.
    EXPECT_EQ(7295.5, full.totalOffsetSeconds.value_or(-1));
    // The hint was given as an integer; whole numbers are accepted and widened to double.
    EXPECT_EQ(2.0, full.timeZoneOffset.value_or(-1));
    EXPECT_EQ(paris, full.displayTimeZone);

    const ZMCameraSetupInfo wrong = ZMCameraSetupInfo::fromDictionary({
        {QStringLiteral("dateTime"), QStringLiteral("2024:06:01 10:00:00")},
        {QStringLiteral("totalOffsetSeconds"), QStringLiteral("7200")},
        {QStringLiteral("timeZoneOffset"), true},
        {QStringLiteral("displayTimeZone"), QStringLiteral("Europe/Paris")},
    });
    EXPECT_FALSE(wrong.dateTime.isValid());
    EXPECT_FALSE(wrong.totalOffsetSeconds);
    EXPECT_FALSE(wrong.timeZoneOffset);
    EXPECT_FALSE(wrong.displayTimeZone.isValid());

    // NaN has the right type but is dropped as well, which keeps it out of the offset arithmetic
    // that follows.
    const ZMCameraSetupInfo notFinite = ZMCameraSetupInfo::fromDictionary(
        {{QStringLiteral("totalOffsetSeconds"), std::numeric_limits<double>::quiet_NaN()}});
    EXPECT_FALSE(notFinite.totalOffsetSeconds);
}

// The declared zone offset decides. It is cut to whole hours, compared with what the current zone
// gives at the photo's date, and a new zone is proposed only if they differ. The clock error is
// the total minus those hours: 19860 s with 5.5 declared gives 19860 - 18000 = 1860.
TEST(ZMCameraClockTest, InfersCameraZoneAndClockErrorFromHints)
{
    const QDateTime winter = utc(2024, 1, 15, 12, 0);
    // Paris is at +1 on the winter date and +2 on this one, so the same declared offset keeps the
    // zone in one case and replaces it in the other.
    const QDateTime summer = utc(2024, 7, 15, 12, 0);
    const VKTimeZone paris = vk_timeZoneWithName(QStringLiteral("Europe/Paris"));
    const VKTimeZone plusTwo = vk_timeZoneWithName(QStringLiteral("Etc/GMT-2"));
    const VKTimeZone gmt = vk_timeZoneWithName(QStringLiteral("GMT"));
    struct Case
    {
        const char *what;
        QDateTime dateTime;
        std::optional<double> total;
        // Hours, not seconds, and accepted only from -12 to +14. The limit applies before the
        // fraction is cut: -12.5 is refused although it would shorten to -12.
        std::optional<double> declared;
        VKTimeZone current;
        const char *newZone; // empty: the zone stays
        // Independent of the zone result: a zone can stay while the error is still set, and a zone
        // can be proposed with no error when the total is absent.
        std::optional<double> clockError;
    } const cases[] = {
        {"matching named zone stays", winter, 7200, 1, paris, "", 3600},
        {"other zone is replaced", winter, 7200, 1, plusTwo, "Etc/GMT-1", 3600},
        {"named zone judged at the photo's date", summer, 7200, 1, paris, "Etc/GMT-1", 3600},
        {"named zone in summer matches +2", summer, 7300, 2, paris, "", 100},
        {"half-hour zone keeps its whole hours", winter, 19860, 5.5, gmt, "Etc/GMT-5", 1860},
        {"no total: zone only", winter, std::nullopt, 1, gmt, "Etc/GMT-1", std::nullopt},
        {"declared offset out of range", winter, 7200, 15, gmt, "", std::nullopt},
        {"declared offset below range", winter, 7200, -12.5, gmt, "", std::nullopt},
        {"no declared offset", winter, 7200, std::nullopt, gmt, "", std::nullopt},
        {"lower limit", winter, -43200, -12, gmt, "Etc/GMT+12", 0},
        // A camera without a zone takes the declared one, even when that is GMT.
        {"camera without zone", winter, 30, 0, VKTimeZone(), "GMT", 30},
    };
    for (const Case &c : cases) {
        ZMCameraSetupInfo info;
        info.dateTime = c.dateTime;
        info.totalOffsetSeconds = c.total;
        info.timeZoneOffset = c.declared;
        const auto inference = ZMCameraClock::inferCameraTimeZoneSettings(info, c.current);
        if (*c.newZone) {
            ASSERT_TRUE(inference.cameraTimeZone.has_value()) << c.what;
            EXPECT_EQ(c.newZone, text(inference.cameraTimeZone->name())) << c.what;
        } else {
            EXPECT_FALSE(inference.cameraTimeZone.has_value()) << c.what;
        }
        EXPECT_EQ(c.clockError, inference.clockError) << c.what;
    }

    // Without a dateTime the current zone is judged now.
    ZMCameraSetupInfo undated;
    undated.totalOffsetSeconds = 7200;
    undated.timeZoneOffset = 2;
    EXPECT_FALSE(ZMCameraClock::inferCameraTimeZoneSettings(undated, paris, summer).cameraTimeZone);
    EXPECT_TRUE(ZMCameraClock::inferCameraTimeZoneSettings(undated, paris, winter).cameraTimeZone);
}

// The photo's zone is the declared offset cut to whole hours when that is in range, otherwise the
// split of the total. The photo time is dateTime plus the total minus the zone's hours: 10:00 +
// 7295 - 7200 s = 10:01:35.
TEST(ZMCameraClockTest, InfersPhotoZoneAndPhotoTimeFromHints)
{
    const QDateTime ten = utc(2024, 6, 1, 10, 0);
    const std::optional<double> none;
    struct Case
    {
        const char *what;
        QDateTime dateTime;
        std::optional<double> total;
        // In hours. When it is out of range the split takes over: with 20 declared and a total of
        // -20400 s the zone is -6, and the time moves by -20400 + 21600 = 1200 s to 10:20.
        std::optional<double> declared;
        const char *zone; // empty: nothing inferred
        // Totals of a full day or more infer nothing, although the split itself accepts them. At
        // 86399 s the hours round to 24, are limited to 14, and the time moves on by 35999 s.
        QDateTime photoDate;
        // The zone offset the camera inference is handed (withPhotoZoneOffset): the photo's zone.
        std::optional<double> stated;
    } const cases[] = {
        {"declared offset", ten, 7295, 2, "Etc/GMT-2", utc(2024, 6, 1, 10, 1, 35), 2},
        {"declared fraction keeps whole hours", ten, 7295, 2.9, "Etc/GMT-2", utc(2024, 6, 1, 10, 1, 35), 2.9},
        {"split of the total", ten, 7295, std::nullopt, "Etc/GMT-2", utc(2024, 6, 1, 10, 1, 35), 2},
        {"declared out of range: split", ten, -20400, 20, "Etc/GMT+6", utc(2024, 6, 1, 10, 20), -6},
        {"just under a day", ten, 86399, std::nullopt, "Etc/GMT-14", ten.addSecs(86399 - 14 * 3600), 14},
        {"a day or more gives up", ten, 86400, std::nullopt, "", QDateTime(), none},
        {"a day or more west gives up", ten, -90000, 30, "", QDateTime(), 30},
        {"no total", ten, std::nullopt, 2, "", QDateTime(), 2},
        {"no dateTime", QDateTime(), 7295, 2, "", QDateTime(), 2},
    };
    for (const Case &c : cases) {
        ZMCameraSetupInfo info;
        info.dateTime = c.dateTime;
        info.totalOffsetSeconds = c.total;
        info.timeZoneOffset = c.declared;
        // A usable declared value passes through untouched, fraction included, so 2.9 stays 2.9
        // while the zone uses 2. An absent or out-of-range value is replaced by the split's hours;
        // if the total allows no split, it stays as it was, as with 30.
        EXPECT_EQ(c.stated, ZMCameraClock::withPhotoZoneOffset(info).timeZoneOffset) << c.what;
        const auto setup = ZMCameraClock::inferPhotoClockSetup(info);
        if (!*c.zone) {
            EXPECT_FALSE(setup.has_value()) << c.what;
            continue;
        }
        ASSERT_TRUE(setup.has_value()) << c.what;
        EXPECT_EQ(c.zone, text(setup->photoTimeZone.name())) << c.what;
        EXPECT_EQ(c.photoDate, setup->photoDate) << c.what;
    }

    // A phone's hints (its whole offset is zone, none stated apart) propose a new camera the
    // phone's zone, as hints with the zone offset do: the camera's photos are then shown in the
    // zone the camera is set to, never read in one and applied in another.
    ZMCameraSetupInfo phone;
    phone.dateTime = utc(2026, 9, 12, 7, 47, 5);
    phone.totalOffsetSeconds = 7200;
    // The zone offset has to be filled in before the camera inference, which proposes nothing
    // without a declared offset. Here 7200 s becomes 2 hours, and 7200 - 7200 leaves no clock
    // error.
    const auto inference = ZMCameraClock::inferCameraTimeZoneSettings(ZMCameraClock::withPhotoZoneOffset(phone),
                                                                      vk_timeZoneWithName(QStringLiteral("GMT")));
    // Both optionals are dereferenced below, so both must be present to go on.
    ASSERT_TRUE(inference.cameraTimeZone && inference.clockError);
    EXPECT_EQ("Etc/GMT-2", text(inference.cameraTimeZone->name()));
    EXPECT_EQ(0, *inference.clockError);
}

// A photo prefers its own zone only with no camera override, no image override and a date of its
// own. Even then its metadata zone is shown only if there is one; otherwise the photo zone is
// used, as in the last row.
TEST(ZMCameraClockTest, DisplayedZoneAndPhotoTimeFollowTheOverrides)
{
    const VKTimeZone metadata = vk_timeZoneWithName(QStringLiteral("GMT+2"));
    const VKTimeZone photo = vk_timeZoneWithName(QStringLiteral("Europe/London"));
    struct Case
    {
        bool cameraOverride, imageOverride, hasDateTime, hasMetadata;
        bool prefersOwn;
        bool showsMetadata;
    } const cases[] = {
        {false, false, true, true, true, true},
        {true, false, true, true, false, false},
        {false, true, true, true, false, false},
        {false, false, false, true, false, false},
        {false, false, true, false, true, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.prefersOwn,
                  ZMCameraClock::selectedImagePrefersOwnTimeZone(c.cameraOverride, c.imageOverride, c.hasDateTime));
        const VKTimeZone shown = ZMCameraClock::displayedPhotoTimeZone(c.hasMetadata ? metadata : VKTimeZone(), photo,
                                                                       c.cameraOverride, c.imageOverride, c.hasDateTime);
        EXPECT_EQ(c.showsMetadata ? metadata : photo, shown);
    }

    // The picker shows the timestamp OK gives the photo (Image::timestampWithCamera), editable
    // where the camera clock applies to it and its recorded time reads.
    const QDateTime now = utc(2025, 1, 1, 0, 0);
    // The dates differ between now, own, stamp and the shifted value, so the result shows which
    // source was used.
    const QDateTime own = utc(2024, 6, 1, 9, 0);
    const QDateTime stamp = utc(2024, 6, 1, 10, 0);
    struct PickerCase
    {
        bool selected;
        const char *recorded;
        QDateTime timestamp;
        bool prefersOwn;
        // The timestamp handed in is shown as it is, even when the recorded text is garbage. Only
        // an invalid timestamp falls back to now.
        QDateTime expected;
        // Editing is off when the photo prefers its own time or its recorded string cannot be
        // read, since no clock error could then be worked out from an edit.
        bool enabled;
    } const pickerCases[] = {
        {true, "2024:06:01 12:01:35", own, true, own, false}, // the photo's own time applies
        {true, "2024:06:01 12:01:35", stamp, false, stamp, true},
        {true, "garbage", own.addSecs(-95), false, own.addSecs(-95), false}, // nothing to derive from
        {true, "", QDateTime(), false, now, false},
        {false, "", QDateTime(), false, now, false},
    };
    for (const PickerCase &c : pickerCases) {
        const auto state =
            ZMCameraClock::selectedPhotoTime(c.selected, QString::fromLatin1(c.recorded), c.timestamp, c.prefersOwn, now);
        EXPECT_EQ(c.expected, state.date) << c.recorded;
        EXPECT_EQ(c.enabled, state.enabled) << c.recorded;
    }
}

TEST(ZMCameraClockTest, PickerKeepsItsWallClockReadingWhenTheZoneChanges)
{
    // Paris changes to summer time at 01:00 UTC on 31 March 2024. The two moments below lie half
    // an hour either side of it, so the old zone's offset has to be looked up for the date itself.
    const VKTimeZone paris = vk_timeZoneWithName(QStringLiteral("Europe/Paris"));
    const VKTimeZone plusOne = vk_timeZoneWithName(QStringLiteral("Etc/GMT-1"));
    const VKTimeZone plusTwo = vk_timeZoneWithName(QStringLiteral("Etc/GMT-2"));
    // Before the spring change Paris is +1: 00:30 UTC reads 01:30; in +2 that is 23:30 UTC.
    EXPECT_EQ(utc(2024, 3, 30, 23, 30), ZMCameraClock::dateKeepingWallClock(utc(2024, 3, 31, 0, 30), paris, plusTwo));
    // After it Paris is +2: 01:30 UTC reads 03:30; in +1 that is 02:30 UTC.
    EXPECT_EQ(utc(2024, 3, 31, 2, 30), ZMCameraClock::dateKeepingWallClock(utc(2024, 3, 31, 1, 30), paris, plusOne));
    // No previous zone: the date stays.
    EXPECT_EQ(utc(2024, 3, 31, 1, 30), ZMCameraClock::dateKeepingWallClock(utc(2024, 3, 31, 1, 30), VKTimeZone(), plusOne));

    // The camera's time is the true time plus the clock error, so a positive error means the
    // camera runs ahead. The reverse calculation keeps fractions: 95500 ms gives 95.5 s.
    const QDateTime now = utc(2025, 1, 1, 12, 0);
    EXPECT_EQ(utc(2025, 1, 1, 12, 1, 35), ZMCameraClock::currentCameraTime(now, 95));
    EXPECT_EQ(utc(2025, 1, 1, 11, 58, 25), ZMCameraClock::currentCameraTime(now, -95));
    EXPECT_DOUBLE_EQ(95.5, ZMCameraClock::clockErrorFromCameraTime(now.addMSecs(95500), now));
}

// The metadata zone is stored only if it is valid and the last argument is false; that flag says a
// photo without such a zone was seen. Otherwise the chosen photo zone is stored. The display zone
// remains the chosen one even when the metadata zone is stored.
TEST(ZMCameraClockTest, CommitStoresMetadataZoneOnlyWhenEveryPhotoHadOne)
{
    const VKTimeZone camera = vk_timeZoneWithName(QStringLiteral("Etc/GMT-2"));
    const VKTimeZone photo = vk_timeZoneWithAbbreviation(QStringLiteral("CET"));
    const VKTimeZone metadata = vk_timeZoneWithName(QStringLiteral("GMT+2"));

    const ZMCameraSetupCommit fromMetadata =
        ZMCameraClock::commitValues(camera, qint64(95), true, photo, metadata, false);
    EXPECT_EQ("Etc/GMT-2", text(fromMetadata.cameraTimeZoneName));
    EXPECT_EQ(95, fromMetadata.clockError);
    EXPECT_TRUE(fromMetadata.overrideTimeZone);
    EXPECT_EQ(photo, fromMetadata.displayTimeZone);
    EXPECT_EQ(metadata, fromMetadata.photoTimeZone);
    // The stored name is the zone's own name, which differs from the "GMT+2" it was looked up by.
    EXPECT_EQ("GMT+0200", text(fromMetadata.photoTimeZoneName));
    const QVariantMap defaults = fromMetadata.userDefaultsValues();
    // Exactly the four keys checked below; the display zone is not among them.
    EXPECT_EQ(4, defaults.size());
    EXPECT_EQ(QStringLiteral("Etc/GMT-2"), defaults.value(QStringLiteral("cameraTimeZoneName")).toString());
    EXPECT_EQ(95, defaults.value(QStringLiteral("cameraClockError")).toLongLong());
    // Checks the stored type, because toBool would also accept a number or a string.
    EXPECT_EQ(QMetaType::Bool, defaults.value(QStringLiteral("cameraOverrideTimeZone")).typeId());
    EXPECT_EQ(QStringLiteral("GMT+0200"), defaults.value(QStringLiteral("photoTimeZoneName")).toString());

    const ZMCameraSetupCommit seenWithout = ZMCameraClock::commitValues(camera, std::nullopt, false, photo, metadata, true);
    // With no clock error given, zero is committed, so the field always holds a number.
    EXPECT_EQ(0, seenWithout.clockError);
    EXPECT_EQ(photo, seenWithout.photoTimeZone);
    // The zone found through the abbreviation "CET" is stored under its full regional name, which
    // carries daylight-saving rules.
    EXPECT_EQ("Europe/Paris", text(seenWithout.photoTimeZoneName));

    const ZMCameraSetupCommit noMetadata = ZMCameraClock::commitValues(camera, qint64(-5), false, photo, VKTimeZone(), false);
    EXPECT_EQ(photo, noMetadata.photoTimeZone);
    EXPECT_EQ(-5, noMetadata.clockError);
}

// wallClock moves an instant by the zone's offset and labels the reading UTC, and
// instantOfWallClock undoes that. 11:00 UTC in a Paris July becomes 13:00 "UTC" and goes back to
// 11:00. The round trip needs a reading that occurs once; an hour repeated in autumn stands for
// two instants, and the table has none.
TEST(ZMCameraClockTest, PickerWallClockAndItsInstant)
{
    const VKTimeZone paris = vk_timeZoneWithName(QStringLiteral("Europe/Paris"));
    const VKTimeZone minusSix = vk_timeZoneWithName(QStringLiteral("Etc/GMT+6"));
    struct Case
    {
        const char *what;
        QDateTime instant;
        VKTimeZone zone;
        QDateTime wall; // the picker's reading, held as UTC
    } const cases[] = {
        {"Paris in winter", utc(2024, 1, 15, 11, 0), paris, utc(2024, 1, 15, 12, 0)},
        {"Paris in summer", utc(2024, 7, 15, 11, 0), paris, utc(2024, 7, 15, 13, 0)},
        {"Paris just after the spring change", utc(2024, 3, 31, 1, 0), paris, utc(2024, 3, 31, 3, 0)},
        {"six hours west, across midnight", utc(2024, 1, 1, 3, 0, 15, 250), minusSix, utc(2023, 12, 31, 21, 0, 15, 250)},
    };
    for (const Case &c : cases) {
        const QDateTime wall = ZMCameraClock::wallClock(c.instant, c.zone);
        EXPECT_EQ(c.wall, wall) << c.what;
        // Comparing QDateTime values compares moments only, so the UTC label needs its own check.
        // With a local label the system's daylight-saving rules could shift the reading.
        EXPECT_EQ(Qt::UTC, wall.timeSpec()) << c.what;
        EXPECT_EQ(c.instant, ZMCameraClock::instantOfWallClock(wall, c.zone)) << c.what;
    }
    // Without a zone the system's zone reads the wall clock, both ways.
    const QDateTime instant = utc(2024, 5, 2, 8, 30);
    // Only the round trip is checked, not the reading in between, as that depends on the machine's
    // zone.
    EXPECT_EQ(instant, ZMCameraClock::instantOfWallClock(ZMCameraClock::wallClock(instant, VKTimeZone()), VKTimeZone()));
    // Invalid dates stay invalid.
    EXPECT_FALSE(ZMCameraClock::wallClock(QDateTime(), paris).isValid());
    EXPECT_FALSE(ZMCameraClock::instantOfWallClock(QDateTime(), paris).isValid());
}

// One value has two limits: what the camera can store and what the input field can show. Both cut
// fractions toward zero, but an unstorable value is refused while the field stops at its end.
TEST(ZMCameraClockTest, ClockErrorsSetTypedAndShown)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case
    {
        double seconds;
        // Empty for NaN, infinity and numbers past the 64-bit range, about 9.2e18, so 1e15 is kept
        // and 1e19 is not.
        std::optional<qint64> stored; // what the camera keeps
        // Limited to plus or minus 2,000,000,000, which fits a 32-bit int. NaN shows 0, so the
        // field has a number even where nothing can be stored.
        int shown;                    // what the field shows
    } const cases[] = {
        {95.9, 95, 95},
        {-95.9, -95, -95},
        {0.4, 0, 0},
        {3.0e9, 3'000'000'000, 2'000'000'000},    // beyond the field's range: kept, shown at its end
        {-3.0e9, -3'000'000'000, -2'000'000'000},
        {1e15, 1'000'000'000'000'000, 2'000'000'000},
        {1e19, std::nullopt, 2'000'000'000},      // more than a clock error can hold
        {-1e300, std::nullopt, -2'000'000'000},
        {nan, std::nullopt, 0},
        {infinity, std::nullopt, 2'000'000'000},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.stored, ZMCameraClock::clockErrorFromSeconds(c.seconds)) << c.seconds;
        EXPECT_EQ(c.shown, ZMCameraClock::clockErrorFieldValue(c.seconds)) << c.seconds;
    }

    // A typed camera time gives the error in whole seconds, rounded; nothing without a time.
    const QDateTime now = utc(2025, 1, 1, 12, 0);
    // A typed time is rounded to the nearest second, unlike the truncation above: 95.5 becomes 96,
    // where cutting would give 95.
    EXPECT_EQ(std::optional<qint64>(96), ZMCameraClock::clockErrorFromTypedCameraTime(now.addMSecs(95500), now));
    // -95.4 gives -95, which rules out rounding downward to -96.
    EXPECT_EQ(std::optional<qint64>(-95), ZMCameraClock::clockErrorFromTypedCameraTime(now.addMSecs(-95400), now));
    EXPECT_EQ(std::optional<qint64>(-3600), ZMCameraClock::clockErrorFromTypedCameraTime(now.addSecs(-3600), now));
    // Either date being invalid gives no error value at all, so an empty field cannot be mistaken
    // for a clock error of zero.
    EXPECT_FALSE(ZMCameraClock::clockErrorFromTypedCameraTime(QDateTime(), now));
    EXPECT_FALSE(ZMCameraClock::clockErrorFromTypedCameraTime(now, QDateTime()));
}
