#pragma once
// VKForwardGeocoder: places for a typed text, for the search field of a map. The text and the
// region the map shows go in, placemarks come out on the main thread (finished()); a newer search
// cancels the older one, whose answer is never delivered.
//
// Where the text is looked up:
//   - a web service that offers search, when the options name one by its registry name, as the
//     reverse geocoder's options do ("serviceName": "openCage", "mapBox", "google", "geonames" or
//     "bing"), and give its credential ("credential": API key, access token or user name). The
//     text is percent-encoded; the region's centre biases the search where the service allows it.
//     Sent: the text, the centre (OpenCage, Mapbox, Bing) and the credential; nothing else.
//     Requests run on the library's worker threads.
//       OpenCage  GET /geocode/v1/json?q=<text>&key=<key>&limit=10[&proximity=<lat>,<lon>]
//       Mapbox    GET /geocoding/v5/mapbox.places/<text>.json?access_token=<token>&limit=10[&proximity=<lon>,<lat>]
//       Google    GET /maps/api/geocode/json?address=<text>&key=<key>
//       GeoNames  GET /searchJSON?q=<text>&maxRows=10&username=<user>
//       Bing      GET /REST/v1/Locations?query=<text>&maxResults=10&key=<key>[&userLocation=<lat>,<lon>]
//   - otherwise the offline city database: places whose folded name (lower case, accents
//     removed) starts with the folded text, those whose whole name was typed first, then nearest
//     to the region's centre first. The index is
//     built on first use, off the main thread, and kept for the run.
//
// Failures: a request that gets no reply (no connection, refused, timed out) ends with the error
// "VKReverseGeocode" 1011; a reply that is an HTTP error, not JSON or not the expected JSON gives
// no placemarks and no error. An empty text gives nothing and cancels a running search.

#include "platform/VKCoordinate2D.h"
#include "reversegeocode/VKError.h"
#include "reversegeocode/VKPlacemark.h"
#include "reversegeocode/VKReverseGeocodeGlobal.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

class VKREVERSEGEOCODE_EXPORT VKForwardGeocoder : public QObject
{
    Q_OBJECT
public:
    explicit VKForwardGeocoder(QObject *parent = nullptr);
    ~VKForwardGeocoder() override;

    // The services with a search, by the names of the options.
    static QStringList searchServiceNames();
    // Most placemarks one search gives.
    static constexpr int kMaximumResults = 10;

    // Starts a search (cancelling the running one). `center` biases the search (degrees).
    void search(const QString &text, VKCoordinate2D center, const QVariantMap &options = {});
    void cancel();
    bool isSearching() const { return m_searching; }

    // The offline search itself, synchronous, from any thread: at most `limit` places whose folded
    // name starts with the folded text, whole-name matches first, then nearest to `center`. Empty when the database cannot
    // be read (`error` set, 1011) or nothing matches.
    static QList<VKPlacemark> offlineSearch(const QString &text, VKCoordinate2D center, int limit, VKError *error = nullptr);
    // Lower case without accents ("Zürich" -> "zurich").
    static QString foldedText(const QString &text);
    // The offline index is built (for tests and the benchmark).
    static bool prepareOfflineIndex(VKError *error = nullptr);

    // The web search itself, synchronous, on a worker thread.
    static QList<VKPlacemark> webSearch(const QString &serviceName, const QString &credential, const QString &text,
                                        VKCoordinate2D center, VKError *error);

signals:
    // The answer of the latest search (placemarks in the service's order); an error only for 1011.
    void finished(const QList<VKPlacemark> &placemarks, const VKError &error);

private:
    quint64 m_generation = 0;
    bool m_searching = false;
};
