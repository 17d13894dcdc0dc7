#pragma once
// The altitude lookup run: groups the photos by rounded position (the lookup key), answers keys
// already known from a process-wide cache per service, sends the other keys to the elevation
// service in batches (in key order, at most the service's batch size each), writes the altitudes
// into the photos and registers per-photo failures. A refused user name (403) aborts the run
// once, with one alert.

#include "geotag/ZMGeocodingProgressSheetViewController.h"
#include "util/LocationCoordinate2D.h"

#include <QVariantMap>

#include <optional>

class VKError;
class ZMAltitudeLookupOperation;

class ZMImageAltitudeLookupSheetViewController : public ZMGeocodingProgressSheetViewController
{
    Q_OBJECT
public:
    explicit ZMImageAltitudeLookupSheetViewController(QWidget *parent = nullptr);

    void setImages(const QList<Image *> &images) { m_images = images; }
    QList<Image *> images() const { return m_images; }
    // The service row (also the request's options).
    void setOptions(const QVariantMap &options) { m_options = options; }
    QVariantMap options() const { return m_options; }

    // "%03.4f;%03.4f" of latitude and longitude, C locale: 47.37694, 8.54166 -> "47.3769;8.5417".
    static QString lookupKeyForCoordinate(const LocationCoordinate2D &coordinate);
    // The process-wide altitude cache of a service row (thread-safe).
    static std::optional<double> cachedAltitude(const QVariantMap &service, const QString &key);
    static void cacheAltitude(const QVariantMap &service, const QString &key, double altitude);
    static void clearCaches();
    // The batch size of the row's service (its maxBatchSize, else 1).
    static int batchSizeForService(const QVariantMap &service);

    // Called by the credentials alert's second button (and the settings sheet): opens the
    // geocoding services preferences. Replaceable for tests.
    static void setAddUsernameHandler(std::function<void()> handler);
    static void addUsername();

protected:
    void viewDidLoad() override;
    void startProcessing() override;

private:
    struct Group
    {
        QString key;
        LocationCoordinate2D coordinate;
        QList<Image *> images;
    };
    void queueBatch(const QList<Group> &batch, QList<std::shared_ptr<Operation>> *operations);
    void applyBatchResult(ZMAltitudeLookupOperation *operation, const QList<Group> &batch);
    void handleAuthRejection(const VKError &error);

    QList<Image *> m_images;
    QVariantMap m_options;
    bool m_authRejectionHandled = false;
};
