#pragma once
// Configuration: the project's one row of track-matching settings: which geocoding sources are
// on, the matcher's time limits (seconds) and the set of values track geocoding writes
// (`trackLogGeocodingAttributes`, always holding "coordinates"). New rows take the user's last
// choices from the user defaults.

#include "model/_Configuration.h"

#include <QSet>
#include <QVariantMap>

class UserDefaults;

class Configuration : public _Configuration
{
public:
    // The project's configuration in `context`, inserted (outside undo) when the project has none;
    // with several rows the first is used (logged). nullptr with the error when the lookup fails:
    // a failed lookup never inserts a second row.
    static Configuration *configurationInContext(ManagedObjectContext *context, Error *error = nullptr);

    void awakeFromInsert() override;
    void awakeFromFetch() override;

    // Fills the settings from the user defaults: all of them (overwrite), or only those absent.
    void setDefaultValues(bool overwrite, const UserDefaults *defaults = nullptr);

    // Rebuilds `trackLogGeocodingAttributes` from "gcProperties7" (rows with "key" and "enabled")
    // of the given defaults: "coordinates" plus every enabled key.
    void loadProperties(const UserDefaults *defaults);
    void loadProperties(const QVariantMap &defaults);

    // `trackLogGeocodingAttributes` as a set.
    QSet<QString> trackLogGeocodingAttributeSet() const;

    // Whether photos whose times were just set are matched again at once: the settings are set
    // up, automatic geocoding is on, and a source it uses has something to match against
    // (track-log geocoding and a log with a begin date, or waypoint geocoding and a waypoint
    // with a time). Only photos whose position may be replaced (`automatic`) are matched again.
    bool geocodesPhotoTimesAutomatically() const;

    // Stores any set-like value (QSet<QString>, string list, list) as a sorted string list.
    void setTrackLogGeocodingAttributes(const QVariant &value) override;

private:
    void loadPropertiesFromRows(const QVariantList &rows);
};
