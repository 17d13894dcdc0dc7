#pragma once
// MapAnnotation: a marker on a map (a MapModel) at one coordinate, with a title and subtitle for
// its callout. Shared between the model and whoever made it (std::shared_ptr); the model draws
// nothing itself: a MapView asks its delegate for a view per visible annotation.
//
// Annotations that share a non-empty clustering identifier are grouped into a
// MapClusterAnnotation where they overlap at the current zoom. Main thread only.

#include "map/MapGeometry.h"
#include "util/LocationCoordinate2D.h"

#include <QList>
#include <QString>

#include <memory>

class MapModel;
class MapAnnotation;

using MapAnnotationPtr = std::shared_ptr<MapAnnotation>;

class MapAnnotation : public std::enable_shared_from_this<MapAnnotation>
{
public:
    MapAnnotation() = default;
    explicit MapAnnotation(const LocationCoordinate2D &coordinate)
        : m_coordinate(coordinate), m_mapPoint(MapGeometry::mapPointForCoordinate(coordinate))
    {
    }
    virtual ~MapAnnotation() = default;
    MapAnnotation(const MapAnnotation &) = delete;
    MapAnnotation &operator=(const MapAnnotation &) = delete;

    // Position (degrees). Setting it moves the marker on the map it is on.
    LocationCoordinate2D coordinate() const { return m_coordinate; }
    void setCoordinate(const LocationCoordinate2D &coordinate);
    // The position's map point (MapGeometry), kept with the coordinate.
    MapPoint mapPoint() const { return m_mapPoint; }

    QString title() const { return m_title; }
    void setTitle(const QString &title) { m_title = title; }
    QString subtitle() const { return m_subtitle; }
    void setSubtitle(const QString &subtitle) { m_subtitle = subtitle; }

    // Group of annotations that may be clustered together; empty: never clustered.
    QString clusteringIdentifier() const { return m_clusteringIdentifier; }
    void setClusteringIdentifier(const QString &identifier);

    virtual bool isCluster() const { return false; }

    // The map the annotation is on (set by the model), nullptr when none.
    MapModel *mapModel() const { return m_model; }

private:
    friend class MapModel;
    LocationCoordinate2D m_coordinate;
    MapPoint m_mapPoint{MapGeometry::kWorldSize / 2, MapGeometry::kWorldSize / 2}; // of (0, 0)
    QString m_title;
    QString m_subtitle;
    QString m_clusteringIdentifier;
    MapModel *m_model = nullptr;
};

// A group of overlapping annotations of one clustering identifier, made by the model while it
// clusters; it stands at the first member's position (members in the order they were added).
class MapClusterAnnotation : public MapAnnotation
{
public:
    bool isCluster() const override { return true; }
    const QList<MapAnnotationPtr> &memberAnnotations() const { return m_members; }

private:
    friend class MapModel;
    QList<MapAnnotationPtr> m_members;
};
