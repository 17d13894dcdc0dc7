#pragma once
// Start-up wiring of the geotagging sheets: installs their makers (ZMGeotagSheetFactory), so
// the window's commands, the imports and the timestamp sheet reach them. The window's
// track-geocoding set-up and a time picked on a track reach these sheets through the
// application's wiring (ZMFeatureWiring).

namespace ZMGeotagSheets {

void install();

} // namespace ZMGeotagSheets
