#pragma once
// Geocoder: the platform's geocoder (the "coreLocation" service), the one every part of the program
// asks. Linux has no system geocoder, so it answers from the offline city database: the nearest
// important place with its names and its time zone.
//
// Two ways to ask:
// - reverseGeocodeLocation(location, altitude, completion): one request at a time per geocoder over
//   the reverse-geocoding library's "coreLocation" service; the completion runs on the main thread
//   with the placemarks found, or none and the error. An answer without a result is NoResult (8) of
//   ErrorDomain; other failures pass the library's error on unchanged (same domain, code, message).
// - reverseGeocodeLocation(location, error): synchronous and fast (a few index lookups), callable
//   from any thread; none and no error when nothing lies within 160 km.

#include "model/Placemark.h"
#include "platform/Error.h"

#include <QList>
#include <QMutex>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class VKPlacemark;
class VKReverseGeocoder;
class VKRGGeoNamesCitiesService;

class Geocoder : public QObject
{
    Q_OBJECT
public:
    static inline const QString ErrorDomain = QStringLiteral("ZMGeocoderErrorDomain");
    enum ErrorCode { Network = 2, NoResult = 8 };
    using Completion = std::function<void(const QList<Placemark> &placemarks, const Error &error)>;

    explicit Geocoder(QObject *parent = nullptr);
    ~Geocoder() override;
    // The process's geocoder for synchronous lookups (lives for the whole run).
    static Geocoder *shared();

    // ---- Requests (main thread) ------------------------------------------------------------------
    // Starts a request for `location` (degrees) and `altitude` (metres, 0 when unknown). A request
    // still running is cancelled first (its completion never runs).
    void reverseGeocodeLocation(const LocationCoordinate2D &location, double altitude, Completion completion);
    // Cancels the running request; its completion never runs.
    void cancelGeocode();
    bool isGeocoding() const;

    // Replaces the requests' lookup (tests): it gets the coordinate and must call the completion
    // later or at once. An empty function restores the real service.
    using Lookup = std::function<void(const LocationCoordinate2D &location, Completion completion)>;
    static void setLookupForTesting(Lookup lookup);

    // ---- Synchronous lookup (any thread) -------------------------------------------------------------
    // The place for `location`; none and no error when nothing lies within 160 km; none with the
    // error when the database cannot be read.
    std::optional<Placemark> reverseGeocodeLocation(const LocationCoordinate2D &location, Error *error = nullptr);

    static Placemark placemarkFromVKPlacemark(const VKPlacemark &placemark);

private:
    class Delegate;
    void finish(const QList<Placemark> &placemarks, const Error &error);

    // Requests.
    std::unique_ptr<VKReverseGeocoder> m_request;
    std::unique_ptr<Delegate> m_delegate;
    Completion m_completion;
    quint64 m_generation = 0;
    bool m_geocoding = false;

    // Synchronous lookups.
    QMutex m_lock;
    QString m_databasePath;
    std::unique_ptr<VKRGGeoNamesCitiesService> m_service;
};
