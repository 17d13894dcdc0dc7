#pragma once
// One reverse-geocoding request for one group of photos (those sharing a rounded position): the
// request is made at the first photo's exact position on the main thread, and the operation ends
// when the library answers (on the main thread) or when it is cancelled. Its photos travel with
// it under "operationImages" (an associated value) and are written by the worker sheet.

#include "reversegeocode/VKReverseGeocoder.h"
#include "ui/ZMConcurrentOperation.h"

#include <QVariantMap>

#include <memory>
#include <optional>

class ZMReverseGeocodeOperation : public ZMConcurrentOperation, public VKReverseGeocoderDelegate
{
    Q_OBJECT
public:
    // `coordinate`: latitude and longitude in degrees; `options`: the request's options.
    ZMReverseGeocodeOperation(VKCoordinate2D coordinate, const QVariantMap &options);
    ~ZMReverseGeocodeOperation() override;

    VKCoordinate2D coordinate() const { return m_coordinate; }
    QVariantMap options() const { return m_options; }
    VKReverseGeocoder *reverseGeocoder() const { return m_reverseGeocoder.get(); }
    // The answer, once finished (main thread): the placemark, or the error.
    std::optional<VKPlacemark> placemark() const { return m_placemark; }
    void setPlacemark(const std::optional<VKPlacemark> &placemark) { m_placemark = placemark; }
    VKError error() const { return m_error; }
    void setError(const VKError &error) { m_error = error; }

    void cancel() override;

    void reverseGeocoderDidFindPlacemark(VKReverseGeocoder *geocoder, const VKPlacemark &placemark) override;
    void reverseGeocoderDidFailWithError(VKReverseGeocoder *geocoder, const VKError &error) override;

protected:
    void process() override;

private:
    void finishRequest();
    void releaseRequest();

    VKCoordinate2D m_coordinate;
    QVariantMap m_options;
    std::optional<VKPlacemark> m_placemark;
    VKError m_error;
    std::unique_ptr<VKReverseGeocoder> m_reverseGeocoder;
};
