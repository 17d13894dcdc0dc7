/*
 * Turns recorded capture times into corrected instants, using one camera row per context.
 * dateFromString() parses the text with two formatters that carry the zone from cameraTimeZone(),
 * and dateFromDate() then subtracts the clock error. The zone and both formatters are built on
 * first use and share one lifetime: didChangeValue() drops all three when the zone name changes,
 * so the next call rebuilds them. New rows take their zone name, clock error and override flag
 * from the user defaults.
 */
#include "model/Camera.h"

#include "model/MetaAttribute.h"
#include "platform/UserDefaults.h"
#include "platform/store/UndoManager.h"

#include <QDebug>

#include <cstring>

namespace {
const char *const kCameraProperty = "camera";

// Runs `insert` with undo registration off, so creating a project's own rows never becomes an
// undoable step, then processes the pending changes.
template <class F>
auto insertOutsideUndo(ManagedObjectContext *context, F insert)
{
    UndoManager *undo = context->undoManager();
    if (undo)
        undo->disableUndoRegistration();
    auto *row = insert();
    if (undo)
        undo->enableUndoRegistration();
    context->processPendingChanges();
    return row;
}
} // namespace

Camera *Camera::cameraInContext(ManagedObjectContext *context, Error *error)
{
    if (!context)
        return nullptr;
    auto *cached = dynamic_cast<Camera *>(context->property(kCameraProperty).value<ManagedObject *>());
    // The remembered row counts only while it belongs to this context, is not deleted and is still
    // the object registered under its own ID. Otherwise the lookup falls through to a fetch.
    if (cached && cached->managedObjectContext() == context && !cached->isDeleted()
        && context->objectRegisteredForID(cached->ManagedObject::objectID()) == cached)
        return cached;

    FetchRequest request(entityName(), {}, {}, 1);
    request.returnsObjectsAsFaults = false;
    Error fetchError;
    const auto result = context->executeFetchRequest(request, &fetchError);
    if (fetchError) {
        // Inserting here would give the project a second camera once the store is readable again.
        qWarning().noquote() << QStringLiteral("Error: %1").arg(fetchError.description());
        Error::set(error, fetchError);
        return nullptr;
    }
    Camera *camera = result.isEmpty()
        ? insertOutsideUndo(context, [context] { return insertInManagedObjectContext(context); })
        : static_cast<Camera *>(result.first());
    // Runs for a fetched and an inserted row alike, so later calls can skip the fetch. A failed
    // fetch returned earlier and leaves the property as it was.
    context->setProperty(kCameraProperty, QVariant::fromValue<ManagedObject *>(camera));
    return camera;
}

QString Camera::offetTimeZoneNameMatching(const VKTimeZone &zone, const QDateTime &atDate, bool forceIntegralHours)
{
    const qint64 s = zone.secondsFromGMT(atDate.isValid() ? atDate : QDateTime::currentDateTimeUtc());
    const qint64 h = s / 3600; // truncated toward zero
    // At +05:30, s is 19800 and h is 5, which leaves 1800 seconds: the result is null when whole
    // hours are required, otherwise "Etc/GMT-5".
    if (forceIntegralHours && s - 3600 * h != 0)
        return {};
    // h is negative here, so it is negated to print after the plus sign: -18000 seconds gives h =
    // -5 and "Etc/GMT+5".
    if (s <= -3600)
        return QStringLiteral("Etc/GMT+%1").arg(-h);
    if (s >= 3600)
        return QStringLiteral("Etc/GMT-%1").arg(h);
    return QStringLiteral("GMT");
}

void Camera::awakeFromInsert()
{
    _Camera::awakeFromInsert();
    UserDefaults *defaults = UserDefaults::standard();
    const QVariant zoneName = defaults->value(QStringLiteral("cameraTimeZoneName"));
    if (zoneName.isValid() && !zoneName.toString().isEmpty()) {
        setTimeZoneName(zoneName.toString());
    } else {
        // A new project assumes a camera clock at the current whole-hour offset, without
        // daylight saving time.
        const VKTimeZone system = VKTimeZone::systemTimeZone();
        // The invalid date stands for now. A zone at a fractional offset such as +05:30 gives
        // null, and the row then keeps the system zone's own name.
        const QString offsetName = offetTimeZoneNameMatching(system, QDateTime(), true);
        setTimeZoneName(offsetName.isNull() ? system.name() : offsetName);
    }
    const QVariant clockError = defaults->value(QStringLiteral("cameraClockError"));
    setClockErrorValue(clockError.isValid() ? clockError.toLongLong() : 0);
    const QVariant overrideZone = defaults->value(QStringLiteral("cameraOverrideTimeZone"));
    setOverrideTimeZoneValue(overrideZone.isValid() && overrideZone.toBool());
    // Storing an explicit false gives alwaysApplyClockError() a value to return, so a new row does
    // not reach its fallback, which ends in true.
    setAlwaysApplyClockErrorValue(false);
    setIsSetUpValue(false);
}

void Camera::didTurnIntoFault()
{
    stopObserving();
    _Camera::didTurnIntoFault();
}

QVariant Camera::alwaysApplyClockError() const
{
    const QVariant stored = primitiveAlwaysApplyClockError();
    if (stored.isValid())
        return stored;
    const MetaAttribute *row = MetaAttribute::metaAttributeWithKey(QStringLiteral("cameraAlwaysApplyClockError"),
                                                                  managedObjectContext(), false);
    if (!row)
        return true;
    QByteArray bytes = row->attributeValue();
    // A row without data gives an invalid variant, which differs from the true returned when there
    // is no row.
    if (bytes.isNull())
        return {};
    // Cut to 8 bytes, then padded with zeros, so the copy below reads exactly one double whatever
    // the stored length: 3 bytes gain 5 zeros, and 12 lose their last 4.
    bytes = bytes.left(8);
    bytes.append(QByteArray(8 - bytes.size(), '\0'));
    double value = 0;
    std::memcpy(&value, bytes.constData(), sizeof value);
    return value;
}

VKTimeZone Camera::cameraTimeZone()
{
    if (m_timeZone)
        return *m_timeZone;
    const QString name = timeZoneName();
    VKTimeZone zone = vk_timeZoneWithNameOrAbbreviation(name);
    if (!zone.isValid()) {
        zone = VKTimeZone::systemTimeZone();
        qWarning().noquote() << QStringLiteral("*** Error: Can't find time zone with name '%1', will use %2")
                                    .arg(name, zone.name());
    }
    // The fallback zone is cached too, so an unknown name is looked up and logged once per cache
    // fill, not on each call.
    m_timeZone = zone;
    startObserving();
    return zone;
}

void Camera::setCameraTimeZone(const VKTimeZone &zone)
{
    setTimeZoneName(zone.isValid() ? zone.name() : QString());
}

ZMPhotoDateFormatter *Camera::dateFormatter()
{
    if (!m_dateFormatter) {
        m_dateFormatter = createPhotoDateFormatter();
        // The formatter receives its zone only when it is built, so it must be dropped whenever
        // the zone name changes. The returned pointer refers to the member itself and must not be
        // kept across such a change.
        m_dateFormatter->setTimeZone(cameraTimeZone().timeZone());
        startObserving();
    }
    return &*m_dateFormatter;
}

ZMPhotoDateFormatter *Camera::longDateFormatter()
{
    if (!m_longDateFormatter) {
        m_longDateFormatter = createPhotoLongDateFormatter();
        m_longDateFormatter->setTimeZone(cameraTimeZone().timeZone());
        startObserving();
    }
    return &*m_longDateFormatter;
}

QDateTime Camera::dateTimeFromString(const QString &text, const ZMPhotoDateFormatter &longFormatter,
                                     const ZMPhotoDateFormatter &shortFormatter)
{
    if (text.isNull())
        return {};
    const qsizetype n = text.size();
    // "2024:05:01 10:20:30.45" has 22 characters, so a zone suffix after the hundredths is cut off
    // here. Shorter texts go to the long parser whole.
    QString cut = n >= 23 ? text.left(22) : text;
    const QDateTime date = longFormatter.dateFromString(cut);
    if (date.isValid())
        return date;
    // Keeps just "2024:05:01 10:20:30", dropping any fraction or suffix the long parser did not
    // accept. The test uses the original length, so texts of 20 to 22 characters are first cut
    // here.
    if (n >= 20)
        cut = cut.left(19);
    return shortFormatter.dateFromString(cut);
}

ZMPhotoDateFormatter Camera::createPhotoDateFormatter()
{
    return ZMPhotoDateFormatter(ZMPhotoDateFormatter::Pattern::Short);
}

ZMPhotoDateFormatter Camera::createPhotoLongDateFormatter()
{
    return ZMPhotoDateFormatter(ZMPhotoDateFormatter::Pattern::Long);
}

QDateTime Camera::dateFromString(const QString &text)
{
    const QDateTime date = dateTimeFromString(text, *longDateFormatter(), *dateFormatter());
    if (!date.isValid())
        return {};
    return dateFromDate(date);
}

QDateTime Camera::dateFromDate(const QDateTime &date)
{
    if (!date.isValid())
        return {};
    const qint64 error = clockErrorValue();
    if (error == 0)
        return date;
    // The error is in seconds and the epoch value in milliseconds: with an error of 90, 12:01:30
    // becomes 12:00:00. The corrected value is expressed in UTC, while a zero error returns the
    // date in the form it came in.
    return QDateTime::fromMSecsSinceEpoch(date.toMSecsSinceEpoch() - error * 1000, QTimeZone::utc());
}

void Camera::startObserving()
{
    m_isObserving = true;
}

void Camera::stopObserving()
{
    m_isObserving = false;
}

void Camera::didChangeValue(const QString &key, const QVariant &oldValue, const QVariant &newValue)
{
    // The caches follow the name whether or not the observing flag is up (a row that was turned
    // into a fault keeps its caches and must not serve a stale zone afterwards).
    if (key == CameraAttributes::timeZoneName()) {
        // Both formatters hold the old zone, so clearing the zone alone would leave them parsing
        // with it. The resets come before the base call, so code reached from there already gets
        // the new zone.
        m_timeZone.reset();
        m_dateFormatter.reset();
        m_longDateFormatter.reset();
    }
    _Camera::didChangeValue(key, oldValue, newValue);
}

QSet<QString> Camera::keyPathsForValuesAffectingValueForKey(const QString &key)
{
    QSet<QString> keys = _Camera::keyPathsForValuesAffectingValueForKey(key);
    // Both keys are derived from the stored name, so a change of the name counts as a change of
    // either.
    if (key == QLatin1String("timeZone") || key == QLatin1String("cameraTimeZone"))
        keys.insert(CameraAttributes::timeZoneName());
    return keys;
}
