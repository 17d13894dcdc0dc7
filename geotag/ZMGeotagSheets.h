#pragma once
// Start-up wiring of the geotagging sheets: installs their makers (ZMGeotagSheetFactory), so
// the window's commands, the imports and the timestamp sheet reach them, and the window's
// track-geocoding set-up presenter. A time picked on a track reaches the camera set-up sheet
// through the window (ZMMainWindowController::matchImageTimeToTrackTime).

namespace ZMGeotagSheets {

void install();

} // namespace ZMGeotagSheets
