/*
 * Hands the map controllers callbacks that reach the places menu, window and manager. The
 * callbacks fetch the shared objects when they run, so install itself asks for none of them.
 */
#include "places/ZMPlacesHooks.h"

#include "map/ZMMapSearchWindowController.h"
#include "places/ZMPlacesManager.h"
#include "places/ZMPlacesMenuManager.h"
#include "places/ZMPlacesWindowController.h"

namespace ZMPlacesHooks {

void install()
{
    ZMMapViewController::setPlacesMenuRegistrar(
        [](QMenu *menu) { ZMPlacesMenuManager::sharedPlacesMenuManager()->registerMenu(menu); });
    ZMMapViewController::PlaceCreator creator;
    creator.fromPlacemark = [](const ZMPlacemark &placemark) {
        // The generic lambda is compiled for const Place *, const WayPoint * and const Placemark
        // &, so createPlaceFromPlacemark must accept all three.
        visitPlacemark(placemark, [](const auto &concrete) {
            ZMPlacesWindowController::sharedPlacesWindowController()->createPlaceFromPlacemark(concrete);
        });
    };
    creator.withCoordinate = [](double latitude, double longitude) {
        ZMPlacesWindowController::sharedPlacesWindowController()->createPlaceWithLatitude(latitude, longitude);
    };
    ZMMapViewController::setPlaceCreator(std::move(creator));
    // Disabled places stay out of the search; a store that can't be searched lists none.
    ZMMapSearchWindowController::setPlacesSearch([](const QString &text, bool requireValidLocation, int limit) {
        return ZMPlacesManager::sharedPlacesManager()->placesWithSearchString(text, requireValidLocation, false, limit)
            .value_or(QList<Place *>());
    });
}

} // namespace ZMPlacesHooks
