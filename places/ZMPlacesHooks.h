#pragma once
// ZMPlacesHooks: what the saved places lend to the map, installed once at start-up: the map pane's
// places menu (filled by the places menu manager), "Create Place" from the map (the places window),
// and the saved places in the map search's results. "Create Place" from a photo or a waypoint ties
// the places window to the photo and waypoint lists: the application wires it with these hooks.

#include "map/ZMMapViewController.h"
#include "model/Place.h"
#include "model/Placemark.h"
#include "model/WayPoint.h"

#include <utility>

namespace ZMPlacesHooks {

void install();

// Calls `visit` with the most specific form of `placemark`: the saved place (const Place *) or the
// waypoint (const WayPoint *) a map placemark stands for, a geocoder's Placemark, or else a
// Placemark with the name, position and region the placemark answers.
template <class Visitor>
decltype(auto) visitPlacemark(const ZMPlacemark &placemark, Visitor &&visit)
{
    ManagedObject *object = ZMMapViewController::objectOfPlacemark(&placemark);
    if (const auto *place = dynamic_cast<const Place *>(object))
        return std::forward<Visitor>(visit)(place);
    if (const auto *wayPoint = dynamic_cast<const WayPoint *>(object))
        return std::forward<Visitor>(visit)(wayPoint);
    if (const auto *concrete = dynamic_cast<const Placemark *>(&placemark))
        return std::forward<Visitor>(visit)(*concrete);
    Placemark plain;
    plain.name = placemark.zm_name();
    plain.location = placemark.zm_locationCoordinate();
    if (placemark.zm_regionRadius() != 0) {
        plain.regionCenter = placemark.zm_regionCenter();
        plain.regionRadius = placemark.zm_regionRadius();
    }
    return std::forward<Visitor>(visit)(std::as_const(plain));
}

} // namespace ZMPlacesHooks
