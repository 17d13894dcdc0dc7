#pragma once
// Start-up wiring of the geotagging sheets: installs their makers (ZMGeotagSheetFactory), so
// the window's commands, the imports and the timestamp sheet reach them, and the window's
// track-geocoding set-up presenter.

namespace ZMGeotagSheets {

void install();

} // namespace ZMGeotagSheets
