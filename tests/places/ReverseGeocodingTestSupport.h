#pragma once
// Support of the reverse-geocoding sheet tests: a service ("testPlacemarks") that answers from a
// table of placemarks by rounded position (optionally slowly), alerts answered and recorded
// instead of shown, the services pane's opener recorded, and running a sheet to its end.

#include "tests/support/GeotagSheetFixture.h"
#include "ui/ZMSheetViewController.h"

#include "places/ZMReverseGeocodingSupport.h"
#include "reversegeocode/VKRGService.h"
#include "reversegeocode/VKRGServiceFactory.h"
#include "reversegeocode/VKReverseGeocoder.h"
#include "ui/ZMSheetErrorsController.h"

#include <QApplication>
#include <QHash>
#include <QMutex>
#include <QThread>

#include <atomic>
#include <optional>

namespace rgsheettest {

// Answers from `placemarks` (key "%.4f;%.4f"); positions not in it find nothing (1000).
class TablePlacemarkService : public VKRGService
{
public:
    static inline QMutex lock;
    static inline QHash<QString, VKPlacemark> placemarks;
    static inline std::atomic<int> delayMilliseconds = 0;
    static inline std::atomic<int> lookups = 0;

    static QString key(double latitude, double longitude) { return QString::asprintf("%.4f;%.4f", latitude, longitude); }
    static void reset()
    {
        QMutexLocker locker(&lock);
        placemarks.clear();
        delayMilliseconds = 0;
        lookups = 0;
    }

    bool process(const VKRGRequest &request) override
    {
        request.postQuerying(true);
        ++lookups;
        if (delayMilliseconds > 0)
            QThread::msleep(ulong(delayMilliseconds.load()));
        std::optional<VKPlacemark> placemark;
        {
            QMutexLocker locker(&lock);
            const auto it = placemarks.constFind(key(request.coordinate().latitude, request.coordinate().longitude));
            if (it != placemarks.constEnd())
                placemark = *it;
        }
        request.postResult(placemark, {});
        return placemark.has_value();
    }
    bool preFlightCheck(const QVariantMap &, VKError *) override { return true; }
};

inline void registerTableService()
{
    VKRGServiceFactory::registerServiceClass(VKRGServiceClass::of<TablePlacemarkService>(QStringLiteral("TablePlacemarkService")),
                                             QStringLiteral("testPlacemarks"));
}

// Records the alerts and answers them with `answer` (1000 the first button).
struct AlertRecorder
{
    QList<ZMReverseGeocoding::Alert> alerts;
    int answer = 1000;
    QStringList panesOpened;

    AlertRecorder()
    {
        ZMReverseGeocoding::setAlertPresenter([this](const ZMReverseGeocoding::Alert &alert) {
            alerts.append(alert);
            return answer;
        });
        ZMReverseGeocoding::setServicesPaneOpener([this](const QString &name) { panesOpened.append(name); });
    }
    ~AlertRecorder()
    {
        ZMReverseGeocoding::setAlertPresenter({});
        ZMReverseGeocoding::setServicesPaneOpener({});
    }
    QStringList names() const
    {
        QStringList result;
        for (const auto &alert : alerts)
            result.append(alert.name);
        return result;
    }
};

// Waits for the sheet of `project` to end, closing the error list shown at its end and keeping
// its entries.
inline bool waitForSheetEnd(geotagtest::GeotagProject &project, QList<ZMSheetError> *errors, int milliseconds = 20000)
{
    return geotagtest::waitFor([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible())
                if (auto *c = qobject_cast<ZMSheetErrorsController *>(ZMSheetController::controllerForWindow(w))) {
                    if (errors)
                        *errors = c->sheetErrors();
                    c->dismissSheetWithReturnCode(1);
                }
        return project.ended > 0;
    }, milliseconds);
}

} // namespace rgsheettest
