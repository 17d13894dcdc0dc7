/*
 * Separates what a camera's clock showed from the moment a photo was taken, as a whole-hour time
 * zone plus a clock error in seconds. A recorded string is read as if it were UTC; its distance
 * from the true moment is one offset, which wholeHourSplit() divides, and the inference functions
 * work in the same way from the offsets in a ZMCameraSetupInfo. The wall-clock helpers turn
 * instants into picker readings and back. commitValues() gathers the chosen settings, and commit()
 * stores them in the camera first, then in the user defaults, and announces them last.
 */
#include "model/ZMCameraClock.h"

#include "model/Camera.h"
#include "model/Image.h"
#include "model/ZMPhotoDateFormatter.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/UndoManager.h"
#include "util/ZMTypedDateTime.h"
#include "util/ZMVariantNumber.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

Q_LOGGING_CATEGORY(lcCameraClock, "zemlograf.geotag.cameraclock")

namespace {

constexpr qint64 kSecondsPerDay = 86400;
constexpr qint64 kSecondsPerHour = 3600;
// Offsets beyond this (about 30 million years) are nonsense and would overflow the arithmetic.
constexpr double kLargestOffsetSeconds = 1e15;

QDateTime addSeconds(const QDateTime &date, double seconds)
{
    return date.addMSecs(std::llround(seconds * 1000.0));
}

// R - T in seconds, with the milliseconds the two dates carry.
double secondsBetween(const QDateTime &earlier, const QDateTime &later)
{
    return static_cast<double>(earlier.msecsTo(later)) / 1000.0;
}

} // namespace

ZMCameraSetupInfo ZMCameraSetupInfo::fromDictionary(const QVariantMap &dictionary)
{
    ZMCameraSetupInfo info;
    const QVariant dateTime = dictionary.value(kDateTimeKey);
    // The type is checked because toDateTime() would also parse a string; a date given as text is
    // ignored.
    if (dateTime.typeId() == QMetaType::QDateTime && dateTime.toDateTime().isValid())
        info.dateTime = dateTime.toDateTime();
    info.totalOffsetSeconds = zm_finiteNumber(dictionary.value(kTotalOffsetSecondsKey));
    info.timeZoneOffset = zm_finiteNumber(dictionary.value(kTimeZoneOffsetKey));
    const QVariant zone = dictionary.value(kDisplayTimeZoneKey);
    if (zone.typeId() == qMetaTypeId<VKTimeZone>())
        info.displayTimeZone = zone.value<VKTimeZone>();
    return info;
}

// Writes `values` into `defaults` as part of the change being recorded by `undo`: undoing it puts
// the earlier values back (absent ones removed) and redoing writes these again, so the next new
// project never starts from a set-up that was undone.
static void setDefaultsUndoably(UserDefaults *defaults, const QVariantMap &values, UndoManager *undo)
{
    QVariantMap previous;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        previous.insert(it.key(), defaults->contains(it.key()) ? defaults->value(it.key()) : QVariant());
        defaults->setValue(it.key(), it.value());
    }
    // Undoing runs this same function with the earlier values, and the record it makes in turn is
    // the redo step. The QPointer makes the step do nothing once the defaults object is destroyed.
    if (undo)
        undo->registerUndo([guard = QPointer<UserDefaults>(defaults), previous, undo] {
            if (guard)
                setDefaultsUndoably(guard, previous, undo);
        });
}

// displayTimeZone is not among these values; commit() passes it on in the notification only.
QVariantMap ZMCameraSetupCommit::userDefaultsValues() const
{
    return {
        {QStringLiteral("cameraTimeZoneName"), cameraTimeZoneName},
        {QStringLiteral("cameraClockError"), clockError},
        {QStringLiteral("cameraOverrideTimeZone"), overrideTimeZone},
        {QStringLiteral("photoTimeZoneName"), photoTimeZoneName},
    };
}

// The defaults are written and the notification posted only after the hand-over to the parent
// context has succeeded, so a false result means neither has happened. The two values already
// assigned to the camera are not taken back here.
bool ZMCameraSetupCommit::commit(Camera *localCamera, UserDefaults *defaults, Error *error) const
{
    ManagedObjectContext *context = localCamera ? localCamera->managedObjectContext() : nullptr;
    if (!context) {
        Error::set(error, Error(QStringLiteral("ZMErrorDomain"), 1,
                                QStringLiteral("The camera settings could not be stored: the project has no camera.")));
        return false;
    }
    localCamera->setIsSetUpValue(true);
    localCamera->setPhotoTimeZoneName(photoTimeZoneName);
    // The sheet's child context hands the camera to the project; a failed hand-over must not
    // leave the settings of the next new project or the window claiming a set-up that isn't.
    if (context->parentContext() && context->hasChanges() && !context->save(error))
        return false;

    // The undo history and the notification belong to the outermost context. A camera whose
    // context has no parent gives that context itself, and nothing is saved here for it.
    ManagedObjectContext *project = context;
    while (project->parentContext())
        project = project->parentContext();
    if (defaults)
        setDefaultsUndoably(defaults, userDefaultsValues(), project->undoManager());
    NotificationCenter::defaultCenter()->post(kDidCommitNotification, project,
                                              {{kDisplayTimeZoneKey, QVariant::fromValue(displayTimeZone)}});
    return true;
}

// ---- Whole-hour split --------------------------------------------------------------------------

std::optional<ZMWholeHourSplit> ZMCameraClock::wholeHourSplit(double offsetSeconds)
{
    if (!std::isfinite(offsetSeconds) || std::fabs(offsetSeconds) > kLargestOffsetSeconds)
        return std::nullopt;

    // Whole days aside (integer division truncates toward zero, so r keeps the sign of D).
    const qint64 days = static_cast<qint64>(std::trunc(offsetSeconds)) / kSecondsPerDay;
    // Whole days take no part in choosing the zone. For 97205 s, days is 1 and 10805 s remain.
    const double withinDay = offsetSeconds - static_cast<double>(days * kSecondsPerDay);

    // 10805 s gives 3 hours and a rest of 5 s. A rest beyond half an hour moves one hour away from
    // zero: 13200 s is 3 hours and 2400 s, so it becomes 4 hours with a clock error of -1200 s.
    qint64 hours = static_cast<qint64>(std::trunc(withinDay)) / kSecondsPerHour;
    const qint64 rest = static_cast<qint64>(std::trunc(withinDay - static_cast<double>(hours * kSecondsPerHour)));
    if (rest > kHalfHourSeconds)
        ++hours;
    else if (rest < -kHalfHourSeconds)
        --hours;
    // What the limits cut off goes to the clock error. With a maximum of 14, 82800 s (23 hours)
    // becomes 14 hours and 32400 s.
    hours = std::clamp<qint64>(hours, kMinimumZoneHours, kMaximumZoneHours);

    ZMWholeHourSplit split;
    split.hours = static_cast<int>(hours);
    split.zoneName = zoneNameForHours(split.hours);
    // Taken from the full offset, days and fractions included, so the hours and the error add up
    // to it again: 97205 s yields 3 hours and 86405 s.
    split.clockError = offsetSeconds - static_cast<double>(hours * kSecondsPerHour);
    return split;
}

// The Etc names carry the POSIX sign, opposite to the usual one: 3 hours east is Etc/GMT-3 and 5
// hours west is Etc/GMT+5.
QString ZMCameraClock::zoneNameForHours(int hours)
{
    if (hours < 0)
        return QStringLiteral("Etc/GMT+%1").arg(-static_cast<qint64>(hours));
    if (hours > 0)
        return QStringLiteral("Etc/GMT-%1").arg(hours);
    return QStringLiteral("GMT");
}

VKTimeZone ZMCameraClock::zoneForHours(int hours)
{
    return vk_timeZoneWithNameOrAbbreviation(zoneNameForHours(hours));
}

// ---- Recorded strings --------------------------------------------------------------------------

QDateTime ZMCameraClock::dateFromRecordedString(const QString &recorded, const QTimeZone &zone)
{
    if (recorded.isEmpty() || !zone.isValid())
        return QDateTime();
    return Camera::dateTimeFromString(recorded, ZMPhotoDateFormatter(ZMPhotoDateFormatter::Pattern::Long, zone),
                                      ZMPhotoDateFormatter(ZMPhotoDateFormatter::Pattern::Short, zone));
}

// Reads the string as though the camera ran on UTC. The result is not the real moment; its
// distance from that moment is the zone offset plus the clock error.
QDateTime ZMCameraClock::recordedInstant(const QString &recorded)
{
    return dateFromRecordedString(recorded, QTimeZone::utc());
}

QDateTime ZMCameraClock::sortingDateTime(const QString &recorded)
{
    return Image::sortingDateTimeFromString(recorded);
}

// An offset written at the end of the string wins. Without one, a clock reading 13:00:05 for a
// moment at 10:00:00 UTC gives 10805 s and so Etc/GMT-3. The 5 s of clock error are dropped here;
// cameraSettingFromPhotoTime() keeps them.
VKTimeZone ZMCameraClock::cameraTimeZoneFromDateTimeString(const QString &recorded, const QDateTime &dateTime)
{
    if (recorded.isEmpty())
        return VKTimeZone();
    const VKTimeZone explicitZone = extractTimeZoneFromDateString(recorded);
    if (explicitZone.isValid())
        return explicitZone;

    // An unreadable recorded string or a missing moment gives no offset to split, rather than
    // a zone computed from an instant of zero.
    const QDateTime recordedInstantValue = recordedInstant(recorded);
    if (!recordedInstantValue.isValid() || !dateTime.isValid())
        return VKTimeZone();
    const std::optional<ZMWholeHourSplit> split = wholeHourSplit(secondsBetween(dateTime, recordedInstantValue));
    if (!split)
        return VKTimeZone();
    return vk_timeZoneWithNameOrAbbreviation(split->zoneName);
}

VKTimeZone ZMCameraClock::metadataPhotoTimeZoneForImage(Image *image)
{
    if (!image)
        return VKTimeZone();
    if (const std::optional<VKTimeZone> cached = image->metadataTimeZone())
        return *cached;
    const QString recorded = image->dateTimeString();
    const QDateTime dateTime = image->dateTime();
    if (recorded.isEmpty() || !dateTime.isValid())
        return VKTimeZone();
    const VKTimeZone zone = cameraTimeZoneFromDateTimeString(recorded, dateTime);
    // Only a zone that was found is cached, so an image that gave none is examined again at the
    // next call.
    if (zone.isValid())
        image->setMetadataTimeZone(zone);
    return zone;
}

VKTimeZone ZMCameraClock::extractTimeZoneFromDateString(const QString &string)
{
    // Only a sign, two digits, a colon and two digits at the end count; a trailing Z or +0300 is
    // treated as no offset.
    static const QRegularExpression expression(QStringLiteral("([+-]\\d{2}:\\d{2})$"));
    if (!expression.isValid()) {
        qCWarning(lcCameraClock).noquote() << QStringLiteral("Error creating regular expression: %1")
                                                  .arg(expression.errorString());
        return VKTimeZone();
    }
    const QRegularExpressionMatch match = expression.match(string);
    if (!match.hasMatch()) {
        qCDebug(lcCameraClock).noquote() << QStringLiteral("No timezone offset found in the string: %1").arg(string);
        return VKTimeZone();
    }
    const QString offset = match.captured(1);
    // GMT+03:00 is shortened to GMT+3 before the look-up, while GMT+05:30 goes through unchanged.
    // Here plus means east, unlike in the names from zoneNameForHours().
    const VKTimeZone zone = vk_timeZoneWithName(simplyfyTimeZoneOffsetName(QStringLiteral("GMT") + offset));
    if (!zone.isValid())
        qCWarning(lcCameraClock).noquote() << QStringLiteral("Invalid timezone offset: %1").arg(offset);
    return zone;
}

QString ZMCameraClock::simplyfyTimeZoneOffsetName(const QString &name)
{
    static const QRegularExpression expression(QStringLiteral("GMT([+-])(\\d{2}):?(\\d{2})?"));
    const QRegularExpressionMatch match = expression.match(name);
    if (!match.hasMatch() || match.capturedLength(3) == 0)
        return name;
    QString hours = match.captured(2);
    // Removes one zero at most, so 03 becomes 3 and 00 still leaves a digit.
    if (hours.size() > 1 && hours.startsWith(QLatin1Char('0')))
        hours.remove(0, 1);
    if (match.captured(3) == QLatin1String("00"))
        return QStringLiteral("GMT%1%2").arg(match.captured(1), hours);
    return name;
}

// ---- Camera settings ---------------------------------------------------------------------------

std::optional<ZMCameraClock::CameraSetting> ZMCameraClock::cameraSettingFromPhotoTime(const QString &recorded,
                                                                                     const QDateTime &trueMoment)
{
    const QDateTime recordedInstantValue = recordedInstant(recorded);
    if (!recordedInstantValue.isValid() || !trueMoment.isValid())
        return std::nullopt;
    // A clock reading 12:58:30 for a moment at 10:00:00 UTC gives 10710 s: 2 hours and 3510 s,
    // rounded to 3 hours with a clock error of -90 s.
    const std::optional<ZMWholeHourSplit> split = wholeHourSplit(secondsBetween(trueMoment, recordedInstantValue));
    if (!split)
        return std::nullopt;
    const VKTimeZone zone = vk_timeZoneWithNameOrAbbreviation(split->zoneName);
    if (!zone.isValid())
        return std::nullopt;
    return CameraSetting{zone, static_cast<qint64>(std::trunc(split->clockError))};
}

// If the current zone already has the declared offset at the photo's moment, only the clock error
// is inferred; otherwise a whole-hour zone is proposed as well. Without a declared offset, or with
// one out of range, nothing is filled in.
ZMCameraClock::CameraInference ZMCameraClock::inferCameraTimeZoneSettings(const ZMCameraSetupInfo &info,
                                                                         const VKTimeZone &currentCameraTimeZone,
                                                                         const QDateTime &now)
{
    CameraInference inference;
    if (!info.timeZoneOffset)
        return inference;
    const double declaredHours = *info.timeZoneOffset;
    if (declaredHours < kMinimumZoneHours || declaredHours > kMaximumZoneHours)
        return inference;

    // A zone's offset can vary with daylight saving, so comparing it needs a moment: the photo's
    // if known, else `now`, else the present.
    const QDateTime at = info.dateTime.isValid() ? info.dateTime
                                                 : (now.isValid() ? now : QDateTime::currentDateTimeUtc());
    // 5.5 hours becomes 19800 s, so a camera already in a zone with that offset keeps it and is
    // not moved to a whole hour.
    const qint64 declaredSeconds = std::llround(declaredHours * static_cast<double>(kSecondsPerHour));
    // A camera without a zone always takes the declared one.
    const bool keepZone = currentCameraTimeZone.isValid()
        && currentCameraTimeZone.secondsFromGMT(at) == declaredSeconds;
    if (keepZone) {
        if (info.totalOffsetSeconds)
            inference.clockError = *info.totalOffsetSeconds - currentCameraTimeZone.secondsFromGMT(at);
        return inference;
    }

    // The fraction leaves the zone and shows up in the clock error: 5.5 hours with a total of
    // 19800 s gives Etc/GMT-5 and 1800 s.
    const int hours = static_cast<int>(std::trunc(declaredHours));
    const VKTimeZone zone = zoneForHours(hours);
    if (!zone.isValid())
        return inference;
    inference.cameraTimeZone = zone;
    if (info.totalOffsetSeconds)
        inference.clockError = *info.totalOffsetSeconds - static_cast<double>(hours * kSecondsPerHour);
    return inference;
}

namespace {

// The whole hours east of GMT of the zone a photo's hints say it was taken in: "timeZoneOffset"
// when its integer part lies within -12..14, else the whole-hour split of "totalOffsetSeconds"
// when that is less than a day.
std::optional<int> photoZoneHours(const ZMCameraSetupInfo &info)
{
    // An offset outside the range does not end the search: 20 hours with a total of 10805 s falls
    // through to the split and gives 3.
    const std::optional<double> declared = info.timeZoneOffset;
    if (declared && std::trunc(*declared) >= ZMCameraClock::kMinimumZoneHours
        && std::trunc(*declared) <= ZMCameraClock::kMaximumZoneHours)
        return static_cast<int>(std::trunc(*declared));
    if (!info.totalOffsetSeconds)
        return std::nullopt;
    const double wholeTotal = std::trunc(*info.totalOffsetSeconds);
    if (wholeTotal < -(kSecondsPerDay - 1) || wholeTotal > kSecondsPerDay - 1)
        return std::nullopt;
    // A finite total that passed the range test is far within the limit of wholeHourSplit(), so
    // there is a value to dereference.
    return ZMCameraClock::wholeHourSplit(wholeTotal)->hours;
}

} // namespace

std::optional<ZMCameraClock::PhotoClockSetup> ZMCameraClock::inferPhotoClockSetup(const ZMCameraSetupInfo &info)
{
    if (!info.dateTime.isValid() || !info.totalOffsetSeconds)
        return std::nullopt;
    const std::optional<int> hours = photoZoneHours(info);
    if (!hours)
        return std::nullopt;

    PhotoClockSetup setup;
    setup.photoTimeZone = zoneForHours(*hours);
    // Shifted so that photoTimeZone shows the moment plus the total offset. 10:00:00 UTC with
    // 10805 s and 3 hours becomes 10:00:05 UTC, which that zone shows as 13:00:05.
    setup.photoDate = addSeconds(info.dateTime, *info.totalOffsetSeconds - static_cast<double>(*hours * kSecondsPerHour));
    return setup;
}

ZMCameraSetupInfo ZMCameraClock::withPhotoZoneOffset(const ZMCameraSetupInfo &info)
{
    ZMCameraSetupInfo stated = info;
    // A declared 5.5 keeps its fraction, because its whole hours are the ones used; a missing or
    // out-of-range offset is replaced.
    if (const std::optional<int> hours = photoZoneHours(info))
        if (!info.timeZoneOffset || std::trunc(*info.timeZoneOffset) != *hours)
            stated.timeZoneOffset = *hours;
    return stated;
}

// ---- What the sheet shows ----------------------------------------------------------------------

bool ZMCameraClock::selectedImagePrefersOwnTimeZone(bool cameraOverridesTimeZone, bool imageOverridesTimeZone,
                                                    bool imageHasDateTime)
{
    return !cameraOverridesTimeZone && !imageOverridesTimeZone && imageHasDateTime;
}

VKTimeZone ZMCameraClock::displayedPhotoTimeZone(const VKTimeZone &metadataPhotoTimeZone,
                                                 const VKTimeZone &photoTimeZone, bool cameraOverridesTimeZone,
                                                 bool imageOverridesTimeZone, bool imageHasDateTime)
{
    if (metadataPhotoTimeZone.isValid()
        && selectedImagePrefersOwnTimeZone(cameraOverridesTimeZone, imageOverridesTimeZone, imageHasDateTime))
        return metadataPhotoTimeZone;
    return photoTimeZone;
}

ZMCameraClock::PhotoDatePickerState ZMCameraClock::selectedPhotoTime(bool hasSelectedImage, const QString &recorded,
                                                                     const QDateTime &timestamp,
                                                                     bool prefersOwnTimeZone, const QDateTime &now)
{
    if (!hasSelectedImage || !timestamp.isValid())
        return {now, false};
    // cameraSettingFromPhotoTime() gives nothing for a recorded string it can't read, and the flag
    // is false for such a string too.
    return {timestamp, !prefersOwnTimeZone && recordedInstant(recorded).isValid()};
}

QDateTime ZMCameraClock::dateKeepingWallClock(const QDateTime &date, const VKTimeZone &oldZone,
                                              const VKTimeZone &newZone)
{
    if (!date.isValid() || !oldZone.isValid() || !newZone.isValid())
        return date;
    // 12:00 UTC reads 14:00 two hours east. Changing to five hours east adds 7200 - 18000 = -10800
    // s, and 09:00 UTC reads 14:00 there.
    return date.addSecs(oldZone.secondsFromGMT(date) - newZone.secondsFromGMT(date));
}

// A positive error means the camera runs ahead, the same sign as in clockErrorFromCameraTime(). A
// non-finite error counts as none, since it can't be rounded to milliseconds.
QDateTime ZMCameraClock::currentCameraTime(const QDateTime &now, double clockError)
{
    return addSeconds(now, std::isfinite(clockError) ? clockError : 0.0);
}

double ZMCameraClock::clockErrorFromCameraTime(const QDateTime &cameraTime, const QDateTime &now)
{
    return secondsBetween(now, cameraTime);
}

QDateTime ZMCameraClock::wallClock(const QDateTime &instant, const VKTimeZone &zone)
{
    if (!instant.isValid())
        return {};
    const QDateTime local = zone.isValid() ? instant.toTimeZone(zone.timeZone()) : instant.toLocalTime();
    // The reading is relabelled as UTC, not converted, so no daylight-saving rule can alter it:
    // 10:00 UTC three hours east comes out as 13:00 marked UTC. instantOfWallClock() is the way
    // back.
    return QDateTime(local.date(), local.time(), Qt::UTC);
}

namespace {

// A picker's wall clock placed in `zone` (the system's when invalid) near the instant it showed.
ZMTypedDateTime::Placed placedWallClock(const QDateTime &wall, const VKTimeZone &zone, const QDateTime &shown)
{
    if (!wall.isValid())
        return {};
    const QTimeZone in = zone.isValid() ? zone.timeZone() : QTimeZone::systemTimeZone();
    return ZMTypedDateTime::placeWallClock(wall, in, shown);
}

} // namespace

// Where clocks change, a reading may occur twice or not at all, so the zone alone does not fix the
// instant and `shown` goes along. wallClockRefusal() makes the same placement, so give both the
// same arguments.
QDateTime ZMCameraClock::instantOfWallClock(const QDateTime &wall, const VKTimeZone &zone, const QDateTime &shown)
{
    return placedWallClock(wall, zone, shown).instant;
}

QString ZMCameraClock::wallClockRefusal(const QDateTime &wall, const VKTimeZone &zone, const QDateTime &shown)
{
    return placedWallClock(wall, zone, shown).refusal;
}

std::optional<qint64> ZMCameraClock::clockErrorFromSeconds(double seconds)
{
    if (!std::isfinite(seconds) || std::fabs(seconds) > kLargestOffsetSeconds)
        return std::nullopt;
    // Cuts toward zero: 2.9 gives 2 and -2.9 gives -2. A typed camera time is rounded instead, so
    // 59.6 s becomes 60.
    return static_cast<qint64>(std::trunc(seconds));
}

std::optional<qint64> ZMCameraClock::clockErrorFromTypedCameraTime(const QDateTime &typed, const QDateTime &now)
{
    if (!typed.isValid() || !now.isValid())
        return std::nullopt;
    return static_cast<qint64>(std::llround(clockErrorFromCameraTime(typed, now)));
}

int ZMCameraClock::clockErrorFieldValue(double seconds)
{
    // NaN compares false with both bounds and would pass through clamp(), and converting it to int
    // is undefined. Infinities need no test, as they end at a bound.
    if (std::isnan(seconds))
        return 0;
    return static_cast<int>(std::clamp<double>(std::trunc(seconds), -kLargestFieldClockError,
                                               kLargestFieldClockError));
}

// ---- Commit ------------------------------------------------------------------------------------

ZMCameraSetupCommit ZMCameraClock::commitValues(const VKTimeZone &cameraTimeZone, std::optional<qint64> clockError,
                                                bool overrideTimeZone, const VKTimeZone &photoTimeZone,
                                                const VKTimeZone &metadataPhotoTimeZone,
                                                bool hasSeenImageWithNoTimeZone)
{
    ZMCameraSetupCommit commit;
    commit.cameraTimeZoneName = cameraTimeZone.name();
    commit.clockError = clockError.value_or(0);
    commit.overrideTimeZone = overrideTimeZone;
    commit.displayTimeZone = photoTimeZone;
    // One image seen without a zone is enough for photoTimeZone to be stored. displayTimeZone
    // keeps photoTimeZone in either case, so the two can differ.
    commit.photoTimeZone = (!hasSeenImageWithNoTimeZone && metadataPhotoTimeZone.isValid()) ? metadataPhotoTimeZone
                                                                                            : photoTimeZone;
    // A zone without a name is recorded by its abbreviation.
    commit.photoTimeZoneName = commit.photoTimeZone.name().isEmpty() ? commit.photoTimeZone.abbreviation()
                                                                     : commit.photoTimeZone.name();
    return commit;
}
