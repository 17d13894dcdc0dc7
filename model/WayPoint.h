#pragma once
// WayPoint: a waypoint of an imported log file. It stands for a place on the map (it answers the
// ZMPlacemark accessors; ZMPlacemarkAdapter<WayPoint> makes it one where an interface is needed)
// and goes on the pasteboard by its object ID ("com.varnok.Zemlograf.WayPoint.ID").

#include "model/ZMPlacemark.h"
#include "model/_WayPoint.h"

#include <QStringList>
#include <QVariantMap>

class QMimeData;

class WayPoint : public _WayPoint
{
public:
    static inline const QString PasteboardType = QStringLiteral("com.varnok.Zemlograf.WayPoint.ID");

    // A new waypoint from a reader's dictionary, or nullptr (nothing created) without "name".
    static WayPoint *wayPointFromProperties(const QVariantMap &properties, ManagedObjectContext *context);
    // Sets "altitude", "baseName", "fix", "hdop", "heading", "latitude", "longitude", "name",
    // "pdop", "sat", "speed", "timestamp", "vdop" when present; other keys are ignored.
    void loadWayPointProperties(const QVariantMap &properties);

    // (latitude, longitude) when both are set, else kLocationCoordinate2DInvalid.
    LocationCoordinate2D locationCoordinate() const;
    // A valid coordinate sets both; anything else clears both.
    void setLocationCoordinate(const LocationCoordinate2D &coordinate);

    LocationCoordinate2D zm_locationCoordinate() const { return locationCoordinate(); }
    LocationCoordinate2D zm_regionCenter() const { return locationCoordinate(); }
    double zm_regionRadius() const { return 0; }
    // `baseName` when it has text, else `name`.
    QString zm_name() const;
    // `cmt` when it has text, else `desc`.
    QString zm_description() const;

    QStringList writableTypesForPasteboard() const { return {PasteboardType}; }
    // The ID URI text for PasteboardType; invalid for any other type.
    QVariant pasteboardPropertyListForType(const QString &type) const;
    void writeToPasteboard(QMimeData *data) const;

    QVariant value(const QString &key) const override;
    static QSet<QString> keyPathsForValuesAffectingValueForKey(const QString &key);
    static QStringList derivedKeys();
};
