#pragma once
// ZMPlacemark: anything that can stand for a place on the map or be applied to photos: saved
// places, waypoints and the placemarks that geocoders return (Placemark).

#include "util/LocationCoordinate2D.h"

#include <QString>

class ZMPlacemark
{
public:
    virtual ~ZMPlacemark() = default;
    // Position (degrees); kLocationCoordinate2DInvalid without one.
    virtual LocationCoordinate2D zm_locationCoordinate() const = 0;
    // Centre of the place's region (degrees).
    virtual LocationCoordinate2D zm_regionCenter() const = 0;
    // Radius of the place's region (metres); 0 without a region.
    virtual double zm_regionRadius() const = 0;
    virtual QString zm_name() const = 0;
    virtual QString zm_description() const = 0;
};

// A ZMPlacemark view of an object that answers the same accessors (entity classes, which stay
// plain store objects).
template <class T>
class ZMPlacemarkAdapter : public ZMPlacemark
{
public:
    explicit ZMPlacemarkAdapter(const T *object) : m_object(object) {}
    LocationCoordinate2D zm_locationCoordinate() const override { return m_object->zm_locationCoordinate(); }
    LocationCoordinate2D zm_regionCenter() const override { return m_object->zm_regionCenter(); }
    double zm_regionRadius() const override { return m_object->zm_regionRadius(); }
    QString zm_name() const override { return m_object->zm_name(); }
    QString zm_description() const override { return m_object->zm_description(); }

private:
    const T *m_object;
};
