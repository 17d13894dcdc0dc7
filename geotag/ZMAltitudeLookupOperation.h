#pragma once
// One request of the reverse-geocoding library for a batch of positions (the GeoNames elevation
// service): started on the main thread, finished when the library answers (on the main thread).
// A cancelled operation drops its request's delegate, so a late answer is discarded.

#include "reversegeocode/VKReverseGeocoder.h"
#include "ui/ZMConcurrentOperation.h"

#include <QList>
#include <QVariantMap>

#include <memory>

class ZMAltitudeLookupOperation : public ZMConcurrentOperation, public VKReverseGeocoderDelegate
{
    Q_OBJECT
public:
    ZMAltitudeLookupOperation(const QList<VKCoordinate2D> &coordinates, const QVariantMap &options);
    ~ZMAltitudeLookupOperation() override;

    QList<VKCoordinate2D> coordinates() const { return m_coordinates; }
    QVariantMap options() const { return m_options; }
    // The answer (main thread, once finished): one placemark per coordinate, or the error.
    QList<VKPlacemark> placemarks() const { return m_placemarks; }
    VKError error() const { return m_error; }

    void cancel() override;

    void reverseGeocoderDidFailWithError(VKReverseGeocoder *geocoder, const VKError &error) override;
    void reverseGeocoderDidFindPlacemarks(VKReverseGeocoder *geocoder, const QList<VKPlacemark> &placemarks) override;

protected:
    void process() override;

private:
    void finishRequest();

    QList<VKCoordinate2D> m_coordinates;
    QVariantMap m_options;
    QList<VKPlacemark> m_placemarks;
    VKError m_error;
    std::unique_ptr<VKReverseGeocoder> m_reverseGeocoder;
};
