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

} // namespace ZMFeatureWiring
