#include "places/ZMReverseGeocodeOperation.h"

#include <QCoreApplication>
#include <QMutex>

#include <vector>

ZMReverseGeocodeOperation::ZMReverseGeocodeOperation(VKCoordinate2D coordinate, const QVariantMap &options)
    : m_coordinate(coordinate), m_options(options)
{
}

ZMReverseGeocodeOperation::~ZMReverseGeocodeOperation()
{
    if (m_reverseGeocoder)
        m_reverseGeocoder->setDelegate(nullptr);
}

void ZMReverseGeocodeOperation::process()
{
    m_reverseGeocoder = std::make_unique<VKReverseGeocoder>(m_coordinate, m_options);
    m_reverseGeocoder->setDelegate(this);
    m_placemark.reset();
    if (!m_reverseGeocoder->start()) {
        // No service serves the name: the preflight check reports this before any request.
        m_error = VKError::reverseGeocodeError(
            VKReverseGeocodeErrorServiceUnavailable,
            QCoreApplication::translate("ZMReverseGeocodeOperation", "The reverse geocoding service could not be loaded"));
        finishRequest();
    }
}

void ZMReverseGeocodeOperation::reverseGeocoderDidFindPlacemark(VKReverseGeocoder *geocoder, const VKPlacemark &)
{
    if (!m_reverseGeocoder || geocoder != m_reverseGeocoder.get())
        return;
    finishRequest();
}

void ZMReverseGeocodeOperation::reverseGeocoderDidFailWithError(VKReverseGeocoder *geocoder, const VKError &error)
{
    if (!m_reverseGeocoder || geocoder != m_reverseGeocoder.get())
        return;
    m_error = error;
    finishRequest();
}

void ZMReverseGeocodeOperation::releaseRequest()
{
    if (!m_reverseGeocoder)
        return;
    m_reverseGeocoder->setDelegate(nullptr);
    // Released on a later turn (the library may still be inside the delegate call), together with
    // those of the other operations that finish meanwhile: one event for a run of fast answers.
    static QMutex lock;
    static auto *released = new std::vector<std::unique_ptr<VKReverseGeocoder>>; // outlives the run
    QMutexLocker locker(&lock);
    released->push_back(std::move(m_reverseGeocoder));
    if (released->size() > 1)
        return;
    QMetaObject::invokeMethod(qApp, [] {
        std::vector<std::unique_ptr<VKReverseGeocoder>> requests;
        {
            QMutexLocker locker(&lock);
            requests.swap(*released);
        }
    }, Qt::QueuedConnection);
}

void ZMReverseGeocodeOperation::finishRequest()
{
    if (m_reverseGeocoder)
        m_placemark = m_reverseGeocoder->placemark();
    releaseRequest();
    finish();
}

void ZMReverseGeocodeOperation::cancel()
{
    if (m_reverseGeocoder) {
        m_reverseGeocoder->setDelegate(nullptr);
        m_reverseGeocoder->cancel();
    }
    releaseRequest();
    ZMConcurrentOperation::cancel();
}
