#pragma once
// The gap-filling progress sheet: gives photos without a position the position (and the chosen
// values) of a reference photo taken shortly before or after them (ZMGapFillRun), one photo at a
// time on a serial queue.

#include "geotag/ZMGeocodingProgressSheetViewController.h"

#include <QStringList>

#include <memory>

class ZMGapFillRun;

class ZMImageGapFillGeocodingSheetViewController : public ZMGeocodingProgressSheetViewController
{
    Q_OBJECT
public:
    static inline const QString ErrorDomain = QStringLiteral("Zemlograf-GapFillGeocoding");

    explicit ZMImageGapFillGeocodingSheetViewController(QWidget *parent = nullptr);
    ~ZMImageGapFillGeocodingSheetViewController() override;

    // The photos to fill; none: every photo of the project without a position.
    void setImages(const QList<Image *> &images) { m_images = images; }
    QList<Image *> images() const { return m_images; }
    // The match reference (ZMGapFillRun::MatchReference).
    void setAlgorithm(unsigned algorithm) { m_algorithm = algorithm; }
    unsigned algorithm() const { return m_algorithm; }
    // Minutes.
    void setMaximumGap(double minutes) { m_maximumGap = minutes; }
    double maximumGap() const { return m_maximumGap; }
    void setValueKeys(const QStringList &keys) { m_valueKeys = keys; }
    QStringList valueKeys() const { return m_valueKeys; }

    // Every photo of `photos` with a latitude, a longitude and a time, sorted by time.
    static QList<Image *> referencePhotos(const QList<Image *> &photos);

protected:
    OperationQueue *createOperationQueue() override { return createSerialQueue(); }
    void viewDidLoad() override;
    void startProcessing() override;

private:
    QList<Image *> m_images;
    unsigned m_algorithm = 0;
    double m_maximumGap = 0;
    QStringList m_valueKeys;
    std::unique_ptr<ZMGapFillRun> m_run;
};
