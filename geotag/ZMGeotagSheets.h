#pragma once
// Start-up wiring of the geotagging sheets: installs their makers (ZMGeotagSheetFactory), so
// the window's commands, the imports and the timestamp sheet reach them, and the window's
// track-geocoding set-up presenter.

class QDateTime;
class ZMMainWindowController;

namespace ZMGeotagSheets {

void install();

// A time picked on a track in the map for the one selected photo of `controller`'s window (the
// photo list's match-to-track command; installed by install()): the camera set-up sheet opens on
// that photo with the time as its recorded time in the window's display zone, and the photos are
// geocoded after it even where that is off. Nothing with another selection or without the sheet.
void matchImageTimeToTrackTime(ZMMainWindowController *controller, const QDateTime &date);

} // namespace ZMGeotagSheets
