#pragma once
// The application's wiring of the features: every feature installs its sheet makers, windows,
// preferences panes and hooks here at start-up, and what ties a feature to the project window or
// to another feature is installed here, so that no feature names the application's classes.

namespace ZMFeatureWiring {

// Installs every feature (once, before the application delegate is made).
void install();
// How failures of the floors below reach the user: the error presenter of util/ (on the window
// the error concerns, or on its own) and the missing-tool alert, both through ZMAppServices'
// presentation. Also made of install().
void installErrorPresenters();
// The photo list's time-zone override goes the way of the photo badge's switch (ZMTypedPhotoTimes); the
// inspector's completions offer the saved places' values.
void installPhotoListHooks();
// The window's track-geocoding set-up shows the geotagging sheet (with the track value keys to
// offer) on the window; OK stores the settings and ends the sheet (no geocoding run follows).
void installTrackGeocodeSetup();
// The saved places' hooks (ZMPlacesHooks), and "Create Place" from the photo and waypoint lists
// opening the places window.
void installPlacesHooks();
// The photo list imports the Photos application's selection (the media items' specifiers).
void installPhotosSelectionReader();
// The application's own panes of the preferences window: General, Toolbar and Advanced.
void addApplicationPreferencePanes();

} // namespace ZMFeatureWiring
