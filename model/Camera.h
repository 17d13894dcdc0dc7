#pragma once
// Camera: the project's one camera row. It says how the camera clock relates to true time: the
// time zone the clock was set to (`timeZoneName`), its error (`clockError`, whole seconds, camera
// clock minus true time: a camera running 90 s fast has 90), and whether the corrections also
// apply to photos whose metadata carries its own zone. It turns a recorded capture time
// ("yyyy:MM:dd HH:mm:ss", optionally ".SS") into a corrected instant.
//
// Caches (never stored): the resolved zone and the two parsers, rebuilt after `timeZoneName`
// changes. Main thread only, like the context the row lives in.

#include "model/ZMPhotoDateFormatter.h"
#include "model/_Camera.h"
#include "util/VKTimeZone.h"

#include <optional>

class UserDefaults;

class Camera : public _Camera
{
public:
    // The project's camera in `context`, inserted (with its defaults, outside undo) when the
    // project has none. Cached on the context. nullptr with the error when the lookup fails:
    // a failed lookup never inserts a second row.
    static Camera *cameraInContext(ManagedObjectContext *context, Error *error = nullptr);

    // The fixed-offset name of `zone` at `atDate` (now when invalid): "GMT" within an hour of
    // UTC, "Etc/GMT-N" N whole hours east, "Etc/GMT+N" west (POSIX sign). Null when
    // forceIntegralHours is set and the offset is not a whole number of hours.
    static QString offetTimeZoneNameMatching(const VKTimeZone &zone, const QDateTime &atDate, bool forceIntegralHours);

    void awakeFromInsert() override;
    void didTurnIntoFault() override;

    // The stored flag; without one, the legacy project setting "cameraAlwaysApplyClockError"
    // (8-byte double) decides; without that row, YES.
    QVariant alwaysApplyClockError() const override;

    // The zone of the camera clock, never invalid: `timeZoneName` by name or abbreviation, else
    // the system zone (logged). Cached until `timeZoneName` changes.
    VKTimeZone cameraTimeZone();
    void setCameraTimeZone(const VKTimeZone &zone);

    // Cache accessors.
    std::optional<VKTimeZone> timeZone() const { return m_timeZone; }
    void setTimeZone(const std::optional<VKTimeZone> &zone) { m_timeZone = zone; }
    ZMPhotoDateFormatter *dateFormatter();
    ZMPhotoDateFormatter *longDateFormatter();
    bool isObserving() const { return m_isObserving; }
    void setIsObserving(bool observing) { m_isObserving = observing; }

    // The recorded text read in the camera zone, minus the clock error; invalid when it does
    // not parse.
    QDateTime dateFromString(const QString &text);
    // The instant minus the clock error (invalid stays invalid).
    QDateTime dateFromDate(const QDateTime &date);

    // Reads a recorded text: 23 characters or more are cut to 22 and tried with the long parser;
    // then (20 or more) cut to 19 and tried with the short one. A zone suffix is ignored.
    static QDateTime dateTimeFromString(const QString &text, const ZMPhotoDateFormatter &longFormatter,
                                        const ZMPhotoDateFormatter &shortFormatter);
    static ZMPhotoDateFormatter createPhotoDateFormatter();
    static ZMPhotoDateFormatter createPhotoLongDateFormatter();

    void startObserving();
    void stopObserving();
    void didChangeValue(const QString &key, const QVariant &oldValue, const QVariant &newValue) override;

    static QSet<QString> keyPathsForValuesAffectingValueForKey(const QString &key);
    static QStringList derivedKeys() { return {QStringLiteral("timeZone"), QStringLiteral("cameraTimeZone")}; }

private:
    std::optional<VKTimeZone> m_timeZone;
    std::optional<ZMPhotoDateFormatter> m_dateFormatter;
    std::optional<ZMPhotoDateFormatter> m_longDateFormatter;
    bool m_isObserving = false;
};
