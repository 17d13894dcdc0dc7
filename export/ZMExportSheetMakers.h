#pragma once
// Installs the first pages of the export features with the project window's action table
// ("exifExportAction", "csvExportAction", "gpxExportAction", "libraryExportAction") and the
// write-back page that may follow a metadata export. Called once at start-up.

class ZMExportSheetMakers
{
public:
    static void install();
    // The template panes of the preferences window ("csv-templates", "kml-templates").
    static void installPreferencesPanes();
};
