#pragma once
// The outside map services that show a position: Google Maps, Google Street View, Bing
// StreetSide, Bing Maps, Apple Maps, OpenStreetMap, OpenCycleMap, Wikimapia, Flickr's map, and
// Google Earth. Addresses are made from one table of hosts and the services' path formats, the
// numbers written with the POSIX "0.0000000#" formatter (a missing number is "0"), and opened with
// the desktop's handler of the scheme (QDesktopServices::openUrl). Only the position (and, for the
// street-level views, a heading) is sent.
//
// Google Earth cannot be driven by script on Linux: a small KML file with a LookAt (range
// 10,000 m) at the position is written into the private temporary folder and opened with the
// desktop's KML handler, which is Google Earth where it is installed.

#include "platform/Error.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class ZMMapOutsideServices
{
public:
    enum class Service { GoogleMaps, GoogleStreetView, BingStreetSide, BingMaps, AppleMaps, OpenStreetMap, OpenCycleMap, WikiMapia, Flickr };
    // Which command fills the format: the map pane's (its geocoding target) or the window's (the
    // selected photo).
    enum class Caller { MapPane, MainWindow };

    // "https://host" (Wikimapia: "http://host").
    static QString origin(Service service);
    // The path and query format: "%@" placeholders in order, "%1$@" positional, "%%" a percent sign.
    static QString pathFormat(Service service, Caller caller);
    // The format with the arguments put in.
    static QString fill(const QString &format, const QStringList &arguments);
    // A number as addresses write it ("0.0000000#", POSIX); a missing number is "0".
    static QString numberText(std::optional<double> number);

    // The address of a service for a position (degrees) and a heading (degrees; street-level views
    // only, already offset as the service wants it).
    static QUrl url(Service service, Caller caller, std::optional<double> latitude, std::optional<double> longitude,
                    std::optional<double> heading = std::nullopt);
    // Opens the address with the desktop's handler; false when it is invalid or nothing opened it.
    static bool open(const QUrl &url);

    // Writes the Google Earth KML for the position and opens it (see above). False with the error
    // when the file can't be written or nothing opens it.
    static bool showInGoogleEarth(double latitude, double longitude, Error *error = nullptr);
    // The KML text of that file.
    static QByteArray googleEarthKML(double latitude, double longitude);
    // Opens a written KML file; by default the desktop's handler. Tests replace it.
    using KMLOpener = std::function<bool(const QString &path)>;
    static void setKMLOpener(KMLOpener opener);
};
