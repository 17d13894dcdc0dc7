#pragma once
// The reverse-geocoding run: the photos are grouped by rounded position ("%03.4f;%03.4f" of
// latitude and longitude, about 11 m), each group costs one request made at its first photo's
// position, and the answer's city, province, country and country code are written into every
// photo of the group in one main-thread call. Failures become per-photo entries of the sheet's
// error list ("nothing found" excepted). Rejected credentials (401, 403) abort the run once with
// an alert that leads to the services pane; an exhausted shared OpenCage quota (402, 429) raises
// one alert per run and the run goes on.
//
// Web services get one request in flight at a time (their own pause then paces the run); the
// offline city database takes the sheet's full width.

#include "geotag/ZMGeocodingProgressSheetViewController.h"

#include "platform/VKCoordinate2D.h"

#include <QHash>
#include <QVariantMap>

#include <memory>

class Image;
class VKError;
class ZMReverseGeocodeOperation;

class ZMImageReverseGeocodingSheetViewController : public ZMGeocodingProgressSheetViewController
{
    Q_OBJECT
public:
    explicit ZMImageReverseGeocodingSheetViewController(QWidget *parent = nullptr);
    ~ZMImageReverseGeocodingSheetViewController() override;

    void setImages(const QList<Image *> &images) { m_images = images; }
    QList<Image *> images() const { return m_images; }
    // The options of every request (the settings sheet's service row with "languageCode").
    void setOptions(const QVariantMap &options) { m_options = options; }
    QVariantMap options() const { return m_options; }

    bool authRejectionHandled() const { return m_authRejectionHandled; }
    void setAuthRejectionHandled(bool handled) { m_authRejectionHandled = handled; }
    bool limitReachedAlertShown() const { return m_limitReachedAlertShown; }
    void setLimitReachedAlertShown(bool shown) { m_limitReachedAlertShown = shown; }

    // The group key of a position (degrees): "47.1234;8.5000"; -0.00001 keeps its sign.
    static QString groupKey(double latitude, double longitude);
    // How many requests may be in flight at once for the service of `options`.
    static int queueWidthForOptions(const QVariantMap &options);

protected:
    void viewDidLoad() override;
    void startProcessing() override;

private:
    struct PendingGroup
    {
        VKCoordinate2D coordinate;
        QString firstName;
        std::shared_ptr<QList<Image *>> photos;
    };
    // The run while it is being prepared: photos grouped so far, operations made so far.
    struct PendingRun
    {
        qsizetype nextPhoto = 0;
        QHash<QString, std::shared_ptr<QList<Image *>>> groupsByKey;
        QList<PendingGroup> groups;
        QList<std::shared_ptr<Operation>> operations;
        // The photos of each operation.
        std::shared_ptr<QHash<const Operation *, std::shared_ptr<QList<Image *>>>> photosByOperation =
            std::make_shared<QHash<const Operation *, std::shared_ptr<QList<Image *>>>>();
    };
    void continueRun(const std::shared_ptr<PendingRun> &run);
    void writeResult(ZMReverseGeocodeOperation *operation, const QList<Image *> &photos);
    void handleFailure(const VKError &error, const QList<Image *> &photos);
    void handleAuthRejection(const VKError &error);
    void showLimitReachedAlert();

    QList<Image *> m_images;
    QVariantMap m_options;
    bool m_authRejectionHandled = false;
    bool m_limitReachedAlertShown = false;
};
