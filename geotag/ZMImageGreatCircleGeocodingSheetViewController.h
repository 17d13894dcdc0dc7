#pragma once
// The great-circle progress sheet: places photos without a position on the shortest route over
// the earth between the reference photos (photos with a position and a time) taken just before
// and just after them, at the fraction of the route that matches the fraction of time elapsed.
// One photo at a time on a serial queue.

#include "geotag/ZMGeocodingProgressSheetViewController.h"

#include "util/LocationCoordinate2D.h"

#include <QDateTime>

class ZMImageGreatCircleGeocodingSheetViewController : public ZMGeocodingProgressSheetViewController
{
    Q_OBJECT
public:
    static inline const QString ErrorDomain = QStringLiteral("Zemlograf-GreatCircleGeocoding");

    explicit ZMImageGreatCircleGeocodingSheetViewController(QWidget *parent = nullptr);

    void setImages(const QList<Image *> &images) { m_images = images; }
    QList<Image *> images() const { return m_images; }
    void setClearExtendedLocationInfo(bool clear) { m_clearExtendedLocationInfo = clear; }
    bool clearExtendedLocationInfo() const { return m_clearExtendedLocationInfo; }

    // Of `targets` (sorted by time): those not earlier than the first reference, up to and
    // including the first one later than the last reference.
    static QList<Image *> photosToProcess(const QList<Image *> &targets, const QDateTime &firstReference,
                                          const QDateTime &lastReference);

protected:
    OperationQueue *createOperationQueue() override { return createSerialQueue(); }
    void viewDidLoad() override;
    void startProcessing() override;

private:
    // Places one photo (time order); false (and the error) when its references are antipodal.
    bool processPhoto(Image *photo, Error *error);
    // Sets the photo's position (and clears the extended values when asked to).
    void place(Image *photo, const LocationCoordinate2D &point);

    QList<Image *> m_images;
    bool m_clearExtendedLocationInfo = false;
    // Run state: the references in time order and the position in them.
    QList<Image *> m_references;
    qsizetype m_k = 0;
};
