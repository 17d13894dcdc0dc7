/*
 * Builds waypoints from a log reader's dictionary and answers the names by which other code asks
 * for a place and its texts. Creation checks its input, inserts the object, then hands the
 * dictionary to the loader, which writes through setValue(). The coordinate and texts are worked
 * out from stored attributes at each call, so there is no cache to refresh. value(),
 * keyPathsForValuesAffectingValueForKey() and derivedKeys() handle the same five derived names and
 * must be changed together.
 */
#include "model/WayPoint.h"

#include "model/ZMPasteboard.h"

#include <QMimeData>

WayPoint *WayPoint::wayPointFromProperties(const QVariantMap &properties, ManagedObjectContext *context)
{
    // Checked before the insert, so a refused dictionary leaves no object in the context. Only
    // presence counts: an empty string is a valid QVariant and passes.
    const QVariant name = properties.value(WayPointAttributes::name());
    if (!name.isValid() || !context)
        return nullptr;
    WayPoint *wayPoint = insertInManagedObjectContext(context);
    if (!wayPoint)
        return nullptr;
    wayPoint->setValue(WayPointAttributes::name(), name);
    wayPoint->loadWayPointProperties(properties);
    return wayPoint;
}

void WayPoint::loadWayPointProperties(const QVariantMap &properties)
{
    static const QStringList keys{
        QStringLiteral("altitude"), QStringLiteral("baseName"), QStringLiteral("fix"), QStringLiteral("hdop"),
        QStringLiteral("heading"), QStringLiteral("latitude"), QStringLiteral("longitude"), QStringLiteral("name"),
        QStringLiteral("pdop"), QStringLiteral("sat"), QStringLiteral("speed"), QStringLiteral("timestamp"),
        QStringLiteral("vdop")};
    for (const QString &key : keys) {
        // A key held with an invalid QVariant is still passed to setValue(), while an absent key
        // leaves the attribute as it was.
        const auto it = properties.constFind(key);
        if (it != properties.cend())
            setValue(key, it.value());
    }
}

LocationCoordinate2D WayPoint::locationCoordinate() const
{
    return zm_locationCoordinateFromValues(latitude(), longitude());
}

void WayPoint::setLocationCoordinate(const LocationCoordinate2D &coordinate)
{
    const auto [latitudeValue, longitudeValue] = zm_valuesOfLocationCoordinate(coordinate);
    setLatitude(latitudeValue);
    setLongitude(longitudeValue);
}

QString WayPoint::zm_name() const
{
    const QString base = baseName();
    return base.isEmpty() ? name() : base;
}

QString WayPoint::zm_description() const
{
    const QString comment = cmt();
    return comment.isEmpty() ? desc() : comment;
}

QVariant WayPoint::pasteboardPropertyListForType(const QString &type) const
{
    if (type != PasteboardType)
        return {};
    return zm_objectIDPasteboardString(this);
}

void WayPoint::writeToPasteboard(QMimeData *data) const
{
    zm_writeObjectIDs(data, PasteboardType, {this});
}

QVariant WayPoint::value(const QString &key) const
{
    if (key == QLatin1String("locationCoordinate") || key == QLatin1String("zm_locationCoordinate")
        || key == QLatin1String("zm_regionCenter")) {
        const LocationCoordinate2D c = locationCoordinate();
        // Without a valid coordinate the answer is an invalid QVariant, so callers that read by
        // key can test it with isValid().
        return c.isValid() ? QVariant::fromValue(c) : QVariant();
    }
    if (key == QLatin1String("zm_name"))
        return zm_name();
    if (key == QLatin1String("zm_description"))
        return zm_description();
    return _WayPoint::value(key);
}

QSet<QString> WayPoint::keyPathsForValuesAffectingValueForKey(const QString &key)
{
    QSet<QString> keys = _WayPoint::keyPathsForValuesAffectingValueForKey(key);
    // The two aliases below list latitude and longitude besides locationCoordinate, which ties
    // them directly to the stored attributes.
    if (key == QLatin1String("locationCoordinate"))
        keys.unite({WayPointAttributes::latitude(), WayPointAttributes::longitude()});
    else if (key == QLatin1String("zm_locationCoordinate") || key == QLatin1String("zm_regionCenter"))
        keys.unite({QStringLiteral("locationCoordinate"), WayPointAttributes::latitude(), WayPointAttributes::longitude()});
    else if (key == QLatin1String("zm_name"))
        keys.unite({WayPointAttributes::baseName(), WayPointAttributes::name()});
    else if (key == QLatin1String("zm_description"))
        keys.unite({WayPointAttributes::cmt(), WayPointAttributes::desc()});
    return keys;
}

QStringList WayPoint::derivedKeys()
{
    return {QStringLiteral("locationCoordinate"), QStringLiteral("zm_locationCoordinate"), QStringLiteral("zm_regionCenter"),
            QStringLiteral("zm_name"), QStringLiteral("zm_description")};
}
