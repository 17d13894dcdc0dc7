#pragma once
// The application's wiring of the features: every feature installs its sheet makers, windows,
// preferences panes and hooks here at start-up, and what ties a feature to the project window or
// to another feature is installed here, so that no feature names the application's classes.

namespace ZMFeatureWiring {

// Installs every feature (once, before the application delegate is made).
void install();
// The window's track-geocoding set-up shows the geotagging sheet (with the track value keys to
// offer) on the window.
void installTrackGeocodeSetup();
// The saved places' hooks (ZMPlacesHooks), and "Create Place" from the photo and waypoint lists
// opening the places window.
void installPlacesHooks();
// The photo list imports the Photos application's selection (the media items' specifiers).
void installPhotosSelectionReader();
// The application's own panes of the preferences window: General, Toolbar and Advanced.
void addApplicationPreferencePanes();

} // namespace ZMFeatureWiring
