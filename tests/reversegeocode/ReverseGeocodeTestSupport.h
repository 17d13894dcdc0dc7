#pragma once
// Helpers of the reverse-geocoding tests: a delegate that records what it is told, and running a
// request until its last main-thread step has come.

#include "reversegeocode/VKReverseGeocoder.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>
#include <optional>

namespace rgtest {

struct RecordingDelegate : VKReverseGeocoderDelegate
{
    int calls = 0;
    std::optional<VKError> error;
    std::optional<VKPlacemark> placemark;
    std::optional<QList<VKPlacemark>> placemarks;
    bool queryingDuringCallback = false;
    bool acceptsPlacemarks = true; // false: behaves like a delegate without the batch operation

    void reverseGeocoderDidFailWithError(VKReverseGeocoder *geocoder, const VKError &e) override
    {
        ++calls;
        error = e;
        queryingDuringCallback = geocoder->isQuerying();
    }
    void reverseGeocoderDidFindPlacemark(VKReverseGeocoder *geocoder, const VKPlacemark &p) override
    {
        ++calls;
        placemark = p;
        queryingDuringCallback = geocoder->isQuerying();
    }
    void reverseGeocoderDidFindPlacemarks(VKReverseGeocoder *geocoder, const QList<VKPlacemark> &list) override
    {
        if (!acceptsPlacemarks) {
            VKReverseGeocoderDelegate::reverseGeocoderDidFindPlacemarks(geocoder, list);
            return;
        }
        ++calls;
        placemarks = list;
        queryingDuringCallback = geocoder->isQuerying();
    }
};

inline bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Processes events for a while (to show that nothing arrives).
inline void spin(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Starts a request and waits until the delegate has been told and `querying` is false again.
inline bool run(VKReverseGeocoder &geocoder, RecordingDelegate &delegate, int timeoutMs = 20000)
{
    geocoder.setDelegate(&delegate);
    if (!geocoder.start())
        return false;
    return waitUntil([&] { return delegate.calls > 0 && !geocoder.isQuerying(); }, timeoutMs);
}

// Looks up one coordinate with `options` and returns the delegate's record.
inline RecordingDelegate lookUp(VKCoordinate2D coordinate, const QVariantMap &options)
{
    RecordingDelegate delegate;
    VKReverseGeocoder geocoder(coordinate, options);
    run(geocoder, delegate);
    return delegate;
}

} // namespace rgtest
