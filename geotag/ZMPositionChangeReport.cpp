/*
 * Records how a photo's coordinates differ before and after a step and words the differences as
 * list entries. For each photo the caller takes a snapshot with before(), runs the step, then
 * hands the snapshot to record(), which appends at most one entry. errors() leaves the entries
 * untouched, so it can be called again with another distance unit.
 */
#include "geotag/ZMPositionChangeReport.h"

#include "map/MapGeometry.h"
#include "model/Image.h"
#include "util/LocationCoordinate2D.h"

#include <QCoreApplication>
#include <QLocale>

namespace {

QString text(const char *source)
{
    return QCoreApplication::translate("ZMPositionChangeReport", source);
}

constexpr double kMetersPerFoot = 0.3048;
constexpr double kMetersPerMile = 1609.344;

} // namespace

ZMPositionChangeReport::Before ZMPositionChangeReport::before(const Image *photo)
{
    Before before{photo->latitude(), photo->longitude(), {}};
    // A name made only of spaces counts as missing, while a name that is kept goes in untrimmed.
    for (const QString &name : {photo->city(), photo->province(), photo->country()})
        if (!name.trimmed().isEmpty())
            before.placeNames.append(name);
    return before;
}

void ZMPositionChangeReport::record(const Before &before, const Image *photo)
{
    const LocationCoordinate2D old = zm_locationCoordinateFromValues(before.latitude, before.longitude);
    if (!old.isValid())
        return;
    const QVariant latitude = photo->latitude();
    const QVariant longitude = photo->longitude();
    const LocationCoordinate2D now = zm_locationCoordinateFromValues(latitude, longitude);
    if (!now.isValid()) {
        // The 0 only fills the distance field, which errors() does not read for this kind of
        // entry.
        m_entries.append({Change::TakenAway, photo->name(), 0, before.placeNames});
        return;
    }
    // Compares the stored values, not a rounded distance, so even a shift of a few centimetres is
    // recorded and later reads "less than 1 m".
    if (latitude == before.latitude && longitude == before.longitude)
        return;
    m_entries.append({Change::Moved, photo->name(), MapGeometry::metersBetweenCoordinates(old, now), before.placeNames});
}

QList<ZMSheetError> ZMPositionChangeReport::errors(qint64 distanceUnit) const
{
    const auto placeNote = [](const Entry &entry, const char *sentence) {
        // Starts with a space so that the note can directly follow another sentence.
        return entry.placeNames.isEmpty() ? QString()
                                          : QLatin1Char(' ') + text(sentence).arg(entry.placeNames.join(QStringLiteral(", ")));
    };
    QList<ZMSheetError> takenAway, movedWithPlaces, moved;
    for (const Entry &entry : m_entries) {
        if (entry.change == Change::TakenAway) {
            takenAway.append(ZMSheetError::errorWithMessage(
                text("%1 lost its position").arg(entry.name),
                text("No track log or waypoint matches its new time.")
                    + placeNote(entry, "Its place names (%1) were set for its old position.")));
            continue;
        }
        // Both values go in with one arg() call, so a "%2" inside a photo's name is not taken for
        // the distance's placeholder.
        const ZMSheetError error = ZMSheetError::errorWithMessage(
            text("%1 moved %2").arg(entry.name, distanceText(entry.meters, distanceUnit)),
            text("Matched again at its new time.")
                + placeNote(entry, "Its place names (%1) were set for its old position."));
        (entry.placeNames.isEmpty() ? moved : movedWithPlaces).append(error);
    }
    return takenAway + movedWithPlaces + moved;
}

QString ZMPositionChangeReport::distanceText(double meters, qint64 distanceUnit)
{
    const QLocale locale;
    if (distanceUnit == 1) {
        const double feet = meters / kMetersPerFoot;
        if (meters < 0.1 * kMetersPerMile)
            return feet < 1 ? text("less than 1 ft") : text("%1 ft").arg(locale.toString(qRound64(feet)));
        return text("%1 mi").arg(locale.toString(meters / kMetersPerMile, 'f', 1));
    }
    // Stopping at 999.5 keeps rounding from producing "1,000 m": 999.4 reads "999 m", while 999.5
    // becomes 0.9995 and reads "1.0 km".
    if (meters < 999.5)
        return meters < 1 ? text("less than 1 m") : text("%1 m").arg(locale.toString(qRound64(meters)));
    return text("%1 km").arg(locale.toString(meters / 1000, 'f', 1));
}
