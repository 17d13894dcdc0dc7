/*
 * Looks up place names for a batch of photos and writes city, province, country and country code
 * into them. Photos whose coordinates give the same key share one lookup. After the preflight
 * check, startProcessing hands a PendingRun to continueRun, which queues itself again turn by
 * turn: it groups the photos, drops the grouping table, makes one operation per group and then
 * queues them together. Each finished operation comes back to writeResult, which fills in the
 * photos or passes the error to handleFailure. Two flags, reset at the start of a run, keep each
 * kind of alert to one per run.
 */
#include "places/ZMImageReverseGeocodingSheetViewController.h"
#include "util/Formatter.h"

#include "geotag/ZMImageAltitudeLookupSheetViewController.h"
#include "model/Image.h"
#include "model/ZMCountryManager.h"
#include "places/ZMReverseGeocodeOperation.h"
#include "places/ZMReverseGeocodingSupport.h"
#include "platform/CredentialStore.h"
#include "platform/OperationQueue.h"
#include "ui/ZMNavigationSheetController.h"
#include "util/VKBlockPerform.h"

#include <QCoreApplication>
#include <QHash>
#include <QPointer>
#include <QThread>

#include <memory>

namespace {

const QString kServiceName = QStringLiteral("serviceName");

// The error's text for the list: its description, then its recovery suggestion; never a secret.
QString errorDetail(const VKError &error)
{
    QString detail = error.message();
    if (!error.recoverySuggestion().isEmpty())
        detail = QStringLiteral("%1 %2").arg(detail, error.recoverySuggestion());
    // Redacted after joining, so that the recovery suggestion goes through it as well.
    return CredentialStore::shared()->redact(detail);
}

// A null string becomes an invalid QVariant, while an empty string that is not null stays a
// string; writeResult passes this difference on to the photo.
QVariant nullable(const QString &text)
{
    return text.isNull() ? QVariant() : QVariant(text);
}

} // namespace

ZMImageReverseGeocodingSheetViewController::ZMImageReverseGeocodingSheetViewController(QWidget *parent)
    : ZMGeocodingProgressSheetViewController(parent)
{
    setObjectName(QStringLiteral("ZMImageReverseGeocodingSheetViewController"));
}

ZMImageReverseGeocodingSheetViewController::~ZMImageReverseGeocodingSheetViewController()
{
    // Called here and not left to the base class, because this class's own members are already
    // destroyed when the base destructor runs.
    finishOperationsBeforeDestruction();
}

QString ZMImageReverseGeocodingSheetViewController::groupKey(double latitude, double longitude)
{
    // Uses the altitude lookup's key, so both features agree on which coordinates count as the
    // same place.
    return ZMImageAltitudeLookupSheetViewController::lookupKeyForCoordinate({latitude, longitude});
}

int ZMImageReverseGeocodingSheetViewController::queueWidthForOptions(const QVariantMap &options)
{
    // A web service's pause only paces the run when its requests go one after the other.
    if (options.value(kServiceName).toString() == QLatin1String("geonamesCities"))
        return defaultQueueWidth(QThread::idealThreadCount());
    return 1;
}

void ZMImageReverseGeocodingSheetViewController::viewDidLoad()
{
    ZMGeocodingProgressSheetViewController::viewDidLoad();
    titleField()->setText(tr("Reverse geocoding photos"));
}

void ZMImageReverseGeocodingSheetViewController::startProcessing()
{
    ZMGeocodingProgressSheetViewController::startProcessing();
    // Reset for each run, so that a second run can raise its alerts again.
    m_authRejectionHandled = false;
    m_limitReachedAlertShown = false;
    operationQueue()->setMaxConcurrentOperationCount(queueWidthForOptions(m_options));
    titleField()->setText(zm_localizedCountString(m_images.size(), "Reverse geocoding %1 photo", "Reverse geocoding %1 photos"));

    VKError readiness;
    // A failed check is reported once for the whole batch, not per photo. No lookups are made, but
    // the full photo count still goes to the base class with the empty list.
    if (!VKReverseGeocoder::preFlightCheck(m_options, &readiness)) {
        if (ZMNavigationSheetController *sheet = navigationSheetController())
            sheet->registerErrorWithMessage(tr("Failed to reverse geocode photos"),
                                            CredentialStore::shared()->redact(readiness.message()));
        queueOperations({}, int(m_images.size()));
        return;
    }
    // A large batch is grouped, and its operations made, a slice per event-loop turn, so that the
    // window stays responsive; the operations are queued once every group is complete.
    auto run = std::make_shared<PendingRun>();
    continueRun(run);
}

// Does one slice of work per call and keeps its position in the run, which the queued calls hold
// alive. With 600 photos in 400 groups, three turns group 250, 250 and 100 photos, the third also
// dropping the table; the fourth makes 250 operations, and the fifth makes the other 150 and
// queues them all.
void ZMImageReverseGeocodingSheetViewController::continueRun(const std::shared_ptr<PendingRun> &run)
{
    constexpr qsizetype kSlice = 250;
    // Checked at the start of every turn: a run cancelled between slices ends here before any
    // operation is queued, and is freed with its last reference.
    if (isCancelled())
        return;
    QPointer<ZMImageReverseGeocodingSheetViewController> self(this);
    const qsizetype photoCount = m_images.size();
    for (qsizetype end = std::min(photoCount, run->nextPhoto + kSlice); run->nextPhoto < end; ++run->nextPhoto) {
        Image *image = m_images.at(run->nextPhoto);
        const QVariant latitude = image->latitude();
        const QVariant longitude = image->longitude();
        // Photos without a full coordinate are passed over without an error, though they remain
        // part of the photo count.
        if (!latitude.isValid() || !longitude.isValid())
            continue;
        const QString key = groupKey(latitude.toDouble(), longitude.toDouble());
        // The table and the group hold the same list, so a photo appended here also appears in
        // run->groups. The lookup uses the coordinate and name of the group's first photo.
        if (const auto group = run->groupsByKey.value(key)) {
            group->append(image);
            continue;
        }
        auto photos = std::make_shared<QList<Image *>>(QList<Image *>{image});
        run->groupsByKey.insert(key, photos);
        run->groups.append({VKCoordinate2D{latitude.toDouble(), longitude.toDouble()}, image->name(), photos});
    }
    // The second condition adds one more turn after grouping. If no photo had a coordinate, the
    // table is already empty and the run goes straight on with no groups.
    if (run->nextPhoto < photoCount || !run->groupsByKey.isEmpty()) {
        // Once every photo is grouped, the grouping table goes in a turn that makes no operations.
        if (run->nextPhoto == photoCount)
            run->groupsByKey = {};
        QMetaObject::invokeMethod(this, [self, run] {
            if (self)
                self->continueRun(run);
        }, Qt::QueuedConnection);
        return;
    }
    const qsizetype groupCount = run->groups.size();
    // The number of operations made so far is also the index of the next group, so the two lists
    // stay in step across turns.
    for (qsizetype end = std::min(groupCount, run->operations.size() + kSlice); run->operations.size() < end;) {
        const PendingGroup &group = run->groups.at(run->operations.size());
        auto operation = std::make_shared<ZMReverseGeocodeOperation>(group.coordinate, m_options);
        operation->setName(tr("Reverse geocoding photo %1").arg(group.firstName));
        run->photosByOperation->insert(operation.get(), group.photos);
        run->operations.append(operation);
    }
    if (run->operations.size() < groupCount) {
        QMetaObject::invokeMethod(this, [self, run] {
            if (self)
                self->continueRun(run);
        }, Qt::QueuedConnection);
        return;
    }
    // Each finished lookup is written on the main thread, in short slices with the others.
    queueSteppedOperations(run->operations, int(photoCount),
                           [self, photosByOperation = run->photosByOperation](Operation *finished) {
        const std::shared_ptr<QList<Image *>> photos = photosByOperation->value(finished);
        if (!self || !photos)
            return 0;
        self->writeResult(static_cast<ZMReverseGeocodeOperation *>(finished), *photos);
        return int(photos->size());
    });
}

void ZMImageReverseGeocodingSheetViewController::writeResult(ZMReverseGeocodeOperation *operation,
                                                              const QList<Image *> &photos)
{
    const std::optional<VKPlacemark> placemark = operation->placemark();
    if (!placemark) {
        const VKError error = operation->error();
        // Finding no place is not a failure: the photos stay as they are and nothing is listed.
        if (error && !error.is(VKReverseGeocodeErrorDomain, VKReverseGeocodeErrorNoResult))
            handleFailure(error, photos);
        return;
    }
    // The smaller or larger unit steps in only for a null value: a null locality with the
    // sub-locality "Old Town" gives the city "Old Town", but a locality that is empty and not null
    // is kept.
    const QString city = placemark->locality().isNull() ? placemark->subLocality() : placemark->locality();
    const QString province = placemark->administrativeArea().isNull() ? placemark->subAdministrativeArea()
                                                                       : placemark->administrativeArea();
    const QString country = placemark->country();
    QString code = placemark->countryCode();
    // The code is derived from the country's name only when the service gave none. Either way it
    // is stored in upper case, so "de" becomes "DE".
    if (!country.isEmpty() && code.isNull())
        code = ZMCountryManager::sharedCountryManager()->alpha2CountryCodeFromName(country);
    code = code.toUpper();
    for (Image *image : photos) {
        // Lookups take time, so membership is tested just before writing, and a photo no longer in
        // its context is skipped.
        if (!image->isInContext())
            continue;
        image->setValue(QStringLiteral("city"), nullable(city));
        image->setValue(QStringLiteral("province"), nullable(province));
        image->setCountryAndCode(country, code);
    }
}

void ZMImageReverseGeocodingSheetViewController::handleFailure(const VKError &error, const QList<Image *> &photos)
{
    if (ZMNavigationSheetController *sheet = navigationSheetController()) {
        const QString detail = errorDetail(error);
        // One failed lookup lists every photo that depended on it: a group of three gives three
        // entries with the same detail.
        for (Image *image : photos)
            sheet->registerErrorWithMessage(tr("Failed to reverse geocode photo %1").arg(image->name()), detail);
    }
    // The codes below have their meaning only in the reverse geocoder's domain; the same number
    // from another domain is merely listed.
    if (error.domain() != VKReverseGeocodeErrorDomain)
        return;
    // Many lookups can fail for the same rejected credential, so only the first one stops the run
    // and shows the alert.
    if ((error.code() == 401 || error.code() == 403) && !m_authRejectionHandled) {
        m_authRejectionHandled = true;
        handleAuthRejection(error);
    }
    if ((error.code() == 402 || error.code() == 429) && !m_limitReachedAlertShown) {
        const QString service = m_options.value(kServiceName).toString();
        // The alert concerns the shared OpenCage limit. With a personal key, or with another
        // service, a 429 is only listed and the flag stays unset.
        if (!m_options.value(QStringLiteral("personalKeyProvided")).toBool()
            && (service == QLatin1String("openCageProxy") || service == QLatin1String("openCage"))) {
            m_limitReachedAlertShown = true;
            showLimitReachedAlert();
        }
    }
}

void ZMImageReverseGeocodingSheetViewController::handleAuthRejection(const VKError &error)
{
    QPointer<ZMImageReverseGeocodingSheetViewController> self(this);
    const QString serviceName = m_options.value(kServiceName).toString();
    const QString description = CredentialStore::shared()->redact(error.message());
    const QString suggestion = CredentialStore::shared()->redact(error.recoverySuggestion());
    // Queued, so that writeResult returns before the run is aborted and the alert opens. The texts
    // are copied beforehand because the operation's error may be gone by then. With the sheet as
    // context, the call is dropped if the sheet is destroyed first.
    QMetaObject::invokeMethod(this, [self, serviceName, description, suggestion] {
        if (self)
            self->abort();
        QString manage = tr("Manage API Key…");
        if (serviceName == QLatin1String("geonames"))
            manage = tr("Manage Username…");
        else if (serviceName == QLatin1String("bing"))
            manage = tr("Manage Credentials…");
        const ZMReverseGeocoding::Alert alert{QStringLiteral("credentialsRejected"),
                                              description.isEmpty() ? tr("Credentials Rejected") : description,
                                              suggestion, {tr("OK"), manage}};
        // The sheet may disappear while the alert is open, so nothing after it touches the sheet.
        // The pane is opened through the application object in a later turn, with only the service
        // name copied.
        if (ZMReverseGeocoding::runAlert(alert) == 1001)
            QMetaObject::invokeMethod(qApp, [serviceName] { ZMReverseGeocoding::showServicesPane(serviceName); },
                                      Qt::QueuedConnection);
    }, Qt::QueuedConnection);
}

void ZMImageReverseGeocodingSheetViewController::showLimitReachedAlert()
{
    // Uses the application object as context and captures nothing, so the alert appears even if
    // the sheet has closed. Unlike a rejected credential, a reached limit does not abort the run
    // here.
    QMetaObject::invokeMethod(qApp, [] {
        const ZMReverseGeocoding::Alert alert{
            QStringLiteral("usageLimitReached"), tr("OpenCage Usage Limit Reached"),
            tr("The shared OpenCage usage limit has been reached for now.\n\nYou can try again later, or add your own "
               "OpenCage API key to continue immediately with higher limits.\n\nYour photos are unchanged."),
            {tr("Try Again Later"), tr("Add API Key…")}};
        if (ZMReverseGeocoding::runAlert(alert) == 1001)
            ZMReverseGeocoding::showServicesPane(QStringLiteral("openCage"));
    }, Qt::QueuedConnection);
}
