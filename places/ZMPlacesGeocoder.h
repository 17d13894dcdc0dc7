#pragma once
// ZMPlacesGeocoder: the system geocoder as the places window uses it. One reverse-geocoding
// request at a time over the offline "coreLocation" service of the reverse-geocoding library; the
// completion runs on the main thread with the placemarks found, or none and the error. An answer
// without a result is the error NoResult (8) of this class's domain; other failures pass the
// library's error on unchanged (as an Error with the same domain, code and message).

#include "model/Placemark.h"
#include "platform/Error.h"

#include <QList>
#include <QObject>

#include <functional>
#include <memory>

class VKReverseGeocoder;

class ZMPlacesGeocoder : public QObject
{
    Q_OBJECT
public:
    static inline const QString ErrorDomain = QStringLiteral("ZMGeocoderErrorDomain");
    enum ErrorCode { Network = 2, NoResult = 8 };
    using Completion = std::function<void(const QList<Placemark> &placemarks, const Error &error)>;

    explicit ZMPlacesGeocoder(QObject *parent = nullptr);
    ~ZMPlacesGeocoder() override;

    // Starts a request for `coordinate` (degrees) and `altitude` (metres, 0 when unknown). A
    // request still running is cancelled first (its completion never runs).
    void reverseGeocodeLocation(const LocationCoordinate2D &coordinate, double altitude, Completion completion);
    // Cancels the running request; its completion never runs.
    void cancelGeocode();
    bool isGeocoding() const;

    // Replaces the lookup (tests): it gets the coordinate and must call the completion later or at
    // once. An empty function restores the real service.
    using Lookup = std::function<void(const LocationCoordinate2D &coordinate, Completion completion)>;
    static void setLookupForTesting(Lookup lookup);

private:
    class Delegate;
    void finish(const QList<Placemark> &placemarks, const Error &error);

    std::unique_ptr<VKReverseGeocoder> m_request;
    std::unique_ptr<Delegate> m_delegate;
    Completion m_completion;
    quint64 m_generation = 0;
    bool m_geocoding = false;
};
