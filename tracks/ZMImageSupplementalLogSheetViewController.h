#pragma once
// The worker page the weather and dive sheets push on OK: applies the readings of the loaded logs
// to the photos by their times (ZMSupplementalLogMatcher). The logs are prepared once
// ("Preparing"), then one operation per photo with a time ("Applying log data to photo %@")
// writes that photo's values in one main-thread step; photos without a time are skipped. The
// page ends with code 1 when all is done; Cancel rolls every written value back.

#include "ui/ZMSheetProgressViewController.h"

#include <QList>
#include <QSet>
#include <QVariantList>

#include <memory>

class Image;
class ZMSupplementalLogMatcher;

class ZMImageSupplementalLogSheetViewController : public ZMSheetProgressViewController
{
    Q_OBJECT
public:
    explicit ZMImageSupplementalLogSheetViewController(QWidget *parent = nullptr);
    ~ZMImageSupplementalLogSheetViewController() override;

    QList<Image *> images() const { return m_images; }
    void setImages(const QList<Image *> &images) { m_images = images; }
    QVariantList supplementalLogs() const { return m_supplementalLogs; }
    void setSupplementalLogs(const QVariantList &logs) { m_supplementalLogs = logs; }
    QSet<QString> valueKeys() const { return m_valueKeys; }
    void setValueKeys(const QSet<QString> &keys) { m_valueKeys = keys; }
    // The weather sheet passes 1, the dive sheet 0; both match the same way.
    uint matchingMode() const { return m_matchingMode; }
    void setMatchingMode(uint mode) { m_matchingMode = mode; }

protected:
    void viewDidLoad() override;
    void startProcessing() override;
    void finishProcessing() override;

private:
    void wrapUp();
    void progressStep();

    QList<Image *> m_images;
    QVariantList m_supplementalLogs;
    QSet<QString> m_valueKeys;
    uint m_matchingMode = 0;
    std::shared_ptr<std::unique_ptr<ZMSupplementalLogMatcher>> m_matcher;
};
