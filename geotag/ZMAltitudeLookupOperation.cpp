/*
 * Runs one asynchronous reverse-geocoding request as a queued operation. process() builds the
 * geocoder and makes the operation its delegate before starting it. An answer, an error or a
 * refused start all lead to finishRequest(), which lets go of the geocoder and ends the operation.
 * An empty coordinate list finishes at once, with neither placemarks nor an error.
 */
#include "geotag/ZMAltitudeLookupOperation.h"

#include <QCoreApplication>

ZMAltitudeLookupOperation::ZMAltitudeLookupOperation(const QList<VKCoordinate2D> &coordinates,
                                                     const QVariantMap &options)
    : m_coordinates(coordinates), m_options(options)
{
}

ZMAltitudeLookupOperation::~ZMAltitudeLookupOperation()
{
    if (m_reverseGeocoder)
        m_reverseGeocoder->setDelegate(nullptr);
}

void ZMAltitudeLookupOperation::process()
{
    if (m_coordinates.isEmpty()) {
        finish();
        return;
    }
    m_placemarks.clear();
    m_reverseGeocoder = std::make_unique<VKReverseGeocoder>(m_coordinates, m_options);
    m_reverseGeocoder->setDelegate(this);
    if (!m_reverseGeocoder->start()) {
        m_error = VKError::reverseGeocodeError(1000, tr("No service serves %1").arg(m_options.value("serviceName").toString()));
        finishRequest();
    }
}

void ZMAltitudeLookupOperation::reverseGeocoderDidFindPlacemarks(VKReverseGeocoder *geocoder,
                                                                 const QList<VKPlacemark> &placemarks)
{
    // An answer counts only while its geocoder is the one held here; finishRequest() releases it,
    // so a second answer no longer matches.
    if (geocoder != m_reverseGeocoder.get())
        return;
    m_placemarks = placemarks;
    finishRequest();
}

void ZMAltitudeLookupOperation::reverseGeocoderDidFailWithError(VKReverseGeocoder *geocoder, const VKError &error)
{
    if (geocoder != m_reverseGeocoder.get())
        return;
    m_error = error;
    finishRequest();
}

void ZMAltitudeLookupOperation::finishRequest()
{
    if (m_reverseGeocoder) {
        m_reverseGeocoder->setDelegate(nullptr);
        // Dropped later: the library may still be inside the delegate call.
        std::shared_ptr<VKReverseGeocoder> request(m_reverseGeocoder.release());
        // The queued empty lambda holds the last reference, so the geocoder is deleted once the
        // event loop has run it.
        QMetaObject::invokeMethod(qApp, [request] {}, Qt::QueuedConnection);
    }
    finish();
}

void ZMAltitudeLookupOperation::cancel()
{
    if (m_reverseGeocoder) {
        m_reverseGeocoder->setDelegate(nullptr);
        m_reverseGeocoder->cancel();
    }
    ZMConcurrentOperation::cancel();
}
