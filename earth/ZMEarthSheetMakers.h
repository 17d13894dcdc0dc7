#pragma once
// Installs the Google Earth features with the project window's actions: the export's first page
// ("googleEarthExportAction", the toolbar's "toolbar.earth-export") and the geocoding panel
// ("earthGeocodeAction", "toolbar.earth-geocode"). Called once at start-up.

class ZMEarthSheetMakers
{
public:
    static void install();
};
