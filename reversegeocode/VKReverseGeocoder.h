#pragma once
// VKReverseGeocoder: one reverse-geocoding request for one or more coordinates. The caller creates
// it with an options dictionary, gives it a delegate and starts it; the service named in the
// options ("serviceName") does the lookup on the library's own worker threads and the outcome
// reaches the delegate on the main thread.
//
// Options: "serviceName" (registry name; absent: the default service), "languageCode",
// "subkey", "serviceToken", "personalKeyProvided" (bool). Unknown keys are ignored.
//
// The caller owns the request. Destroying it, or calling cancel(), stops the delivery: no delegate
// operation is called afterwards (work already running finishes and its outcome is dropped).

#include "platform/VKCoordinate2D.h"
#include "reversegeocode/VKError.h"
#include "reversegeocode/VKPlacemark.h"
#include "reversegeocode/VKReverseGeocodeGlobal.h"

#include <QList>
#include <QVariantMap>

#include <memory>
#include <optional>

class VKReverseGeocoder;
struct VKReverseGeocoderState;

// Receives the outcome of a request, always on the main thread. A delegate that is a QObject is
// forgotten automatically when it is destroyed.
class VKREVERSEGEOCODE_EXPORT VKReverseGeocoderDelegate
{
public:
    virtual ~VKReverseGeocoderDelegate();
    // The lookup failed or found nothing ("VKReverseGeocode" 1000).
    virtual void reverseGeocoderDidFailWithError(VKReverseGeocoder *geocoder, const VKError &error) = 0;
    // A service with one result per request found it.
    virtual void reverseGeocoderDidFindPlacemark(VKReverseGeocoder *geocoder, const VKPlacemark &placemark);
    // The elevation service found one placemark per coordinate. By default the first placemark is
    // passed on to reverseGeocoderDidFindPlacemark().
    virtual void reverseGeocoderDidFindPlacemarks(VKReverseGeocoder *geocoder, const QList<VKPlacemark> &placemarks);
};

class VKREVERSEGEOCODE_EXPORT VKReverseGeocoder
{
public:
    // `coordinates` must not be empty (a programming error).
    VKReverseGeocoder(const QList<VKCoordinate2D> &coordinates, const QVariantMap &options = {});
    VKReverseGeocoder(VKCoordinate2D coordinate, const QVariantMap &options = {});
    ~VKReverseGeocoder();
    VKReverseGeocoder(const VKReverseGeocoder &) = delete;
    VKReverseGeocoder &operator=(const VKReverseGeocoder &) = delete;

    QList<VKCoordinate2D> coordinates() const;
    VKCoordinate2D coordinate() const;
    QVariantMap options() const;

    VKReverseGeocoderDelegate *delegate() const;
    void setDelegate(VKReverseGeocoderDelegate *delegate);

    // True while the request is being worked on (main thread only).
    bool isQuerying() const;
    void setQuerying(bool querying);

    // The result, set on the main thread just before the delegate is told.
    QList<VKPlacemark> placemarks() const;
    void setPlacemarks(const QList<VKPlacemark> &placemarks);
    std::optional<VKPlacemark> placemark() const;
    void setPlacemark(const std::optional<VKPlacemark> &placemark);

    // Hands the request to the shared factory; false (and no delegate call ever) when no service
    // serves the name in the options.
    bool start();
    // Stops the delivery of the outcome; the delegate hears nothing more of this request.
    void cancel();
    bool isCancelled() const;

    // Whether the service named in `options` can work now (see VKRGServiceFactory).
    static bool preFlightCheck(const QVariantMap &options, VKError *error = nullptr);

    // The request as the services see it.
    std::shared_ptr<VKReverseGeocoderState> state() const { return m_state; }

private:
    std::shared_ptr<VKReverseGeocoderState> m_state;
};

// What a service sees of a request: its coordinates and options, and the steps it posts to the
// main thread. Safe to copy and to use from any thread.
class VKREVERSEGEOCODE_EXPORT VKRGRequest
{
public:
    explicit VKRGRequest(std::shared_ptr<VKReverseGeocoderState> state);

    QList<VKCoordinate2D> coordinates() const;
    VKCoordinate2D coordinate() const;
    QVariantMap options() const;
    // The option `key` as text (null when absent).
    QString optionString(const QString &key) const;
    bool optionBool(const QString &key) const;
    bool isCancelled() const;

    // Sets `querying` at once; main thread only.
    void applyQuerying(bool querying) const;

    // Main-thread steps, run in the order posted.
    void postQuerying(bool querying) const;
    void postPlacemark(const VKPlacemark &placemark) const;
    // One placemark per coordinate; delegates without reverseGeocoderDidFindPlacemarks() get the first.
    void postPlacemarks(const QList<VKPlacemark> &placemarks) const;
    void postError(const VKError &error) const;
    // The usual end of a lookup: the placemark when there is one, else the error (1000 when none
    // was made), then `querying` false.
    void postResult(const std::optional<VKPlacemark> &placemark, const VKError &error) const;

private:
    std::shared_ptr<VKReverseGeocoderState> m_state;
};
