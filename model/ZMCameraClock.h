#pragma once
// The camera clock model: from a photo's recorded time and the moment it was really taken, the
// time zone the camera clock was set to and how far that clock ran ahead; the same from the
// hints the metadata reader gathers; the time zone a photo declares itself; the photo time the
// camera set-up sheet shows; and the values its OK stores.
//
// Conventions:
// - recorded string: a photo's `dateTimeString`, "yyyy:MM:dd HH:mm:ss", optionally followed by
//   ".SS" (hundredths) and by an offset "+hh:mm" / "-hh:mm".
// - recorded instant R: the recorded string read as if it were GMT.
// - true moment T: when the photo was really taken (UTC instant).
// - offset D = R - T (seconds, real).
// - camera time zone: computed ones are fixed-offset zones "Etc/GMT+N" (N hours WEST),
//   "Etc/GMT-N" (N hours EAST) or "GMT", whole hours from -12 to +14 east.
// - clock error E (seconds): how far the camera clock ran ahead of true time in its own zone;
//   positive = camera ahead. Whole days and any hours the -12..+14 limit removed stay in E.
//
// Everything here is a pure function of its arguments (no state, no store access), except the
// commit of the set-up (ZMCameraSetupCommit::commit) and the photo's metadata time zone, which
// is cached on the photo; the sheet holds the state and calls these on the main thread.

#include "platform/Error.h"
#include "util/VKTimeZone.h"

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <optional>

class Camera;
class Image;
class UserDefaults;

// The whole-hour split of an offset D: the camera zone and the clock error that go with it.
struct ZMWholeHourSplit
{
    int hours = 0;          // camera zone, whole hours east of GMT, -12..14
    QString zoneName;       // "Etc/GMT-2" for +2, "Etc/GMT+6" for -6, "GMT" for 0
    double clockError = 0;  // seconds: D - hours * 3600
};

// One photo's camera set-up hints, as the metadata reader, the Photos loader and the main
// window's match-to-track action gather them (dictionary keys in quotes).
struct ZMCameraSetupInfo
{
    static inline const QString kDateTimeKey = QStringLiteral("dateTime");
    static inline const QString kTotalOffsetSecondsKey = QStringLiteral("totalOffsetSeconds");
    static inline const QString kTimeZoneOffsetKey = QStringLiteral("timeZoneOffset");
    static inline const QString kDisplayTimeZoneKey = QStringLiteral("displayTimeZone");

    QDateTime dateTime;                       // "dateTime": the photo's true moment
    std::optional<double> totalOffsetSeconds; // "totalOffsetSeconds": R - dateTime (zone + clock error)
    std::optional<double> timeZoneOffset;     // "timeZoneOffset": hours east of GMT the camera declares
    VKTimeZone displayTimeZone;               // "displayTimeZone": the zone the photo was taken in

    // Reads a hint dictionary; values of the wrong type (or numbers that are not finite) count
    // as absent.
    static ZMCameraSetupInfo fromDictionary(const QVariantMap &dictionary);
};

// What the camera set-up sheet's OK stores (the commit of the clock model). Computed by
// ZMCameraClock::commitValues(); applied by commit(): `Camera.isSetUp` = YES and
// `Camera.photoTimeZoneName` = photoTimeZoneName on the sheet's copy of the camera, the sheet's
// child context saved into the project's context, the user defaults from userDefaultsValues()
// and the project window's display time zone = displayTimeZone (through
// kDidCommitNotification, which the window of the project observes).
struct ZMCameraSetupCommit
{
    // Posted by commit() with the project's context (the root of the camera's context) as
    // sender and the zone under kDisplayTimeZoneKey (a VKTimeZone).
    static inline const QString kDidCommitNotification = QStringLiteral("ZMCameraSetupDidCommitNotification");
    static inline const QString kDisplayTimeZoneKey = QStringLiteral("displayTimeZone");

    QString cameraTimeZoneName;   // user default "cameraTimeZoneName"
    qint64 clockError = 0;        // user default "cameraClockError" (0 when unset)
    bool overrideTimeZone = false; // user default "cameraOverrideTimeZone"
    VKTimeZone displayTimeZone;   // the photo time zone, for the main window
    VKTimeZone photoTimeZone;     // the photo zone stored with the camera
    QString photoTimeZoneName;    // its name (its abbreviation when it has none); also the
                                  // user default "photoTimeZoneName"

    // {"cameraTimeZoneName", "cameraClockError", "cameraOverrideTimeZone", "photoTimeZoneName"}
    // with the values to write.
    QVariantMap userDefaultsValues() const;

    // Stores the values. `localCamera` is the sheet's copy of the project camera, normally in a
    // child context of the project's context: it gets isSetUp = YES and photoTimeZoneName, and
    // the child context is saved, which hands the camera's changes to the project's context as
    // one undoable change (a camera of a root context is changed in place and left for the
    // document to save). Only once that worked are the user defaults written to `defaults` (null:
    // not written) and kDidCommitNotification posted. False, with the error, when there is no
    // camera or the save fails; the user defaults, the window and the project's context are then
    // as they were.
    bool commit(Camera *localCamera, UserDefaults *defaults, Error *error = nullptr) const;
};

class ZMCameraClock
{
public:
    static constexpr int kMinimumZoneHours = -12;
    static constexpr int kMaximumZoneHours = 14;
    // A remainder beyond this many seconds moves the zone one hour further from GMT; exactly
    // half an hour stays with the hour nearer zero.
    static constexpr int kHalfHourSeconds = 1800;

    // ---- Whole-hour split ----------------------------------------------------------------

    // Splits D (seconds, R - T) into whole hours of zone (rounded at 1800 s, limited to
    // -12..14) and clock error. No result for an offset that is not finite or beyond 10^15 s.
    static std::optional<ZMWholeHourSplit> wholeHourSplit(double offsetSeconds);

    // "Etc/GMT+%lu" for hours < 0, "Etc/GMT-%lu" for hours > 0, "GMT" for 0.
    static QString zoneNameForHours(int hours);
    // The zone of that name, looked up by name or abbreviation (so it remembers the name).
    static VKTimeZone zoneForHours(int hours);

    // ---- Recorded strings ----------------------------------------------------------------

    // The recorded string read as wall-clock time in `zone`: the first 22 characters as
    // "yyyy:MM:dd HH:mm:ss.SS", else (19 characters or more) the first 19 as
    // "yyyy:MM:dd HH:mm:ss". Invalid for anything else (including "0000:00:00 00:00:00").
    static QDateTime dateFromRecordedString(const QString &recorded, const QTimeZone &zone);
    // R: the recorded string read as GMT.
    static QDateTime recordedInstant(const QString &recorded);
    // The recorded string read in the system's time zone; orders photos by recorded time.
    static QDateTime sortingDateTime(const QString &recorded);

    // The zone a photo declares: the explicit offset at the end of its recorded string, else
    // the whole-hour split of R - dateTime. Invalid without a recorded string, when the string
    // cannot be read, or without a valid dateTime.
    static VKTimeZone cameraTimeZoneFromDateTimeString(const QString &recorded, const QDateTime &dateTime);

    // The metadata photo time zone: the zone the photo's own `dateTimeString` and `dateTime`
    // imply (above). Kept on the photo (Image::metadataTimeZone) until either of them changes;
    // invalid, and nothing kept, when the photo lacks either or no zone follows from them.
    static VKTimeZone metadataPhotoTimeZoneForImage(Image *image);

    // The zone of an offset suffix "+hh:mm" / "-hh:mm" ending the string ("GMT+2" for +02:00,
    // "GMT+05:30" for +05:30), or invalid (logged) when there is none or it names no zone.
    static VKTimeZone extractTimeZoneFromDateString(const QString &string);

    // "GMT+02:00" -> "GMT+2", "GMT-10:00" -> "GMT-10"; other minutes or texts unchanged.
    static QString simplyfyTimeZoneOffsetName(const QString &name);

    // ---- Camera settings -------------------------------------------------------------------

    // From a reference photo: its recorded string and the moment it was really taken, the camera
    // zone and the clock error (whole seconds, truncated toward zero). No result when the
    // recorded string is missing or unreadable, or T is not valid.
    struct CameraSetting
    {
        VKTimeZone cameraTimeZone;
        qint64 clockError = 0; // seconds, camera ahead positive
    };
    static std::optional<CameraSetting> cameraSettingFromPhotoTime(const QString &recorded,
                                                                   const QDateTime &trueMoment);

    // Camera zone and clock error inferred from a photo's hints, given the camera zone now set.
    // Works only with a "timeZoneOffset" within -12..14: when the current zone's offset at the
    // photo's "dateTime" (now without one) differs from it, the zone becomes the whole-hour
    // zone of the offset's integer part and E = total - N * 3600; otherwise the zone stays and
    // E = total - current offset. E is set only when "totalOffsetSeconds" is present.
    struct CameraInference
    {
        std::optional<VKTimeZone> cameraTimeZone; // set when the zone changes
        std::optional<double> clockError;         // seconds, set when it changes
    };
    static CameraInference inferCameraTimeZoneSettings(const ZMCameraSetupInfo &info,
                                                       const VKTimeZone &currentCameraTimeZone,
                                                       const QDateTime &now = QDateTime());

    // Photo zone and photo time (for the photo date picker) from a photo's hints: needs
    // "dateTime" and "totalOffsetSeconds"; the zone hours are "timeZoneOffset" when its integer
    // part lies within -12..14, else the whole-hour split of the total when that is less than a
    // day; the photo time is dateTime + (total - hours * 3600).
    struct PhotoClockSetup
    {
        VKTimeZone photoTimeZone;
        QDateTime photoDate;
    };
    static std::optional<PhotoClockSetup> inferPhotoClockSetup(const ZMCameraSetupInfo &info);

    // The hints with the zone the photo was taken in stated: a "timeZoneOffset" missing or beyond
    // -12..14 becomes the whole hours inferPhotoClockSetup() takes from "totalOffsetSeconds" (a
    // phone writes none, its offset is all zone); the hints unchanged when those give none. The
    // camera inference of a camera not set up reads these, so that the camera is proposed the
    // zone the photo time is shown in.
    static ZMCameraSetupInfo withPhotoZoneOffset(const ZMCameraSetupInfo &info);

    // ---- What the sheet shows --------------------------------------------------------------

    // Whether the selected photo's own time-zone information applies: the camera's override
    // is off, the photo's own override is off and the photo has a dateTime.
    static bool selectedImagePrefersOwnTimeZone(bool cameraOverridesTimeZone, bool imageOverridesTimeZone,
                                                bool imageHasDateTime);

    // The metadata photo zone when it is set and the photo's own information applies (above),
    // else the photo time zone.
    static VKTimeZone displayedPhotoTimeZone(const VKTimeZone &metadataPhotoTimeZone,
                                             const VKTimeZone &photoTimeZone, bool cameraOverridesTimeZone,
                                             bool imageOverridesTimeZone, bool imageHasDateTime);

    // The photo date picker's value and whether the user may edit it.
    struct PhotoDatePickerState
    {
        QDateTime date;
        bool enabled = false;
    };
    // `timestamp` is the one the photo gets with the camera as the sheet has it
    // (Image::timestampWithCamera), the very value OK stores: the picker shows it, editable where
    // the camera clock applies to the photo (its own time zone does not) and `recorded` reads.
    // Without it (no photo, nothing to read) the picker shows `now`, not editable.
    static PhotoDatePickerState selectedPhotoTime(bool hasSelectedImage, const QString &recorded,
                                                  const QDateTime &timestamp, bool prefersOwnTimeZone,
                                                  const QDateTime &now);

    // The picker date that shows the same wall-clock reading in `newZone` as `date` showed in
    // `oldZone` (both offsets taken at `date`); `date` unchanged when `oldZone` is invalid.
    static QDateTime dateKeepingWallClock(const QDateTime &date, const VKTimeZone &oldZone,
                                          const VKTimeZone &newZone);

    // The camera clock display: now + E; and E back from a camera time the user typed.
    static QDateTime currentCameraTime(const QDateTime &now, double clockError);
    static double clockErrorFromCameraTime(const QDateTime &cameraTime, const QDateTime &now);

    // ---- Values the sheet's pickers and fields show and take -------------------------------

    // A date picker shows a wall clock without a zone (held as UTC): the wall clock of `instant`
    // in `zone` (the system's zone when `zone` is invalid), and back the instant that a picker's
    // wall clock stands for in `zone`. Invalid dates stay invalid.
    static QDateTime wallClock(const QDateTime &instant, const VKTimeZone &zone);
    // In the hour that comes twice when the clocks go back, the picker keeps the pass it showed
    // (`shown`, the instant it was last given), and another reading of that hour means the pass
    // nearest it; invalid where nothing tells which (ZMTypedDateTime::placeWallClock, whose
    // refusal the picker shows as it is typed).
    static QDateTime instantOfWallClock(const QDateTime &wall, const VKTimeZone &zone, const QDateTime &shown = {});
    // The note refusing a wall clock typed into a picker read in `zone` that showed `shown`, or
    // empty when it names one instant.
    static QString wallClockRefusal(const QDateTime &wall, const VKTimeZone &zone, const QDateTime &shown);

    // The clock error a value set on the camera gives: its whole seconds, truncated toward zero.
    // No result for a value that is not finite or lies beyond 10^15 s (nonsense that would
    // overflow the arithmetic); the camera then keeps its clock error.
    static std::optional<qint64> clockErrorFromSeconds(double seconds);
    // The clock error a camera time typed at `now` gives: whole seconds, rounded. No result when
    // either time is invalid.
    static std::optional<qint64> clockErrorFromTypedCameraTime(const QDateTime &typed, const QDateTime &now);

    // The clock error field shows whole seconds within this range either way (about 63 years).
    static constexpr int kLargestFieldClockError = 2'000'000'000;
    // The field's value for a clock error: its whole seconds, limited to the field's range (0 for
    // a value that is not a number).
    static int clockErrorFieldValue(double seconds);

    // ---- Commit ----------------------------------------------------------------------------

    // The values OK stores. The photo zone stored is the metadata photo zone when the user has
    // not met a photo without time-zone information (nor picked the photo zone by hand) and
    // that zone is set; otherwise the photo time zone.
    static ZMCameraSetupCommit commitValues(const VKTimeZone &cameraTimeZone, std::optional<qint64> clockError,
                                            bool overrideTimeZone, const VKTimeZone &photoTimeZone,
                                            const VKTimeZone &metadataPhotoTimeZone,
                                            bool hasSeenImageWithNoTimeZone);
};
