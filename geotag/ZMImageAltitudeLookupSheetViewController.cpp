/*
 * Looks up altitudes for photos and writes them into the photos. startProcessing() groups photos
 * by rounded position, makes a small write operation for each group whose altitude is cached, and
 * passes the rest to queueBatch(). When a batch finishes, its completion block has
 * applyBatchResult() store the answers on the main thread and then advances the progress. New
 * altitudes enter a process-wide cache guarded by one mutex, so later runs can do without the
 * request. Rejected credentials go to handleAuthRejection(), which aborts the run and shows an
 * alert.
 */
#include "geotag/ZMImageAltitudeLookupSheetViewController.h"
#include "util/Formatter.h"

#include "geotag/ZMAltitudeLookupOperation.h"
#include "model/Image.h"
#include "reversegeocode/VKRGServiceFactory.h"
#include "ui/ZMNavigationSheetController.h"
#include "util/VKBlockPerform.h"

#include <QHash>
#include <QMessageBox>
#include <QMutex>
#include <QPointer>
#include <QPushButton>

#include <algorithm>
#include <map>

namespace {

// Must be held for as long as a reference or iterator from caches() is in use, since the accessor
// does no locking itself.
QMutex g_cacheLock;
// Service row identity -> lookup key -> altitude (metres).
QHash<QString, QHash<QString, double>> &caches()
{
    static QHash<QString, QHash<QString, double>> table;
    return table;
}
// Entries per service beyond which the oldest half is dropped (an evicting cache).
constexpr int kCacheLimit = 100000;

// Rows of one service with and without a personal key get separate tables: a service named "X"
// yields "X|own" or "X|shared".
QString serviceIdentity(const QVariantMap &service)
{
    return service.value(QStringLiteral("serviceName")).toString() + QLatin1Char('|')
           + (service.value(QStringLiteral("personalKeyProvided")).toBool() ? QStringLiteral("own")
                                                                            : QStringLiteral("shared"));
}

// The handler is empty until one is set; addUsername() checks for that and then does nothing.
std::function<void()> &addUsernameHandler()
{
    static std::function<void()> handler;
    return handler;
}

QString errorDetail(const VKError &error)
{
    QString detail = error.message();
    if (!error.recoverySuggestion().isEmpty())
        detail += QLatin1Char(' ') + error.recoverySuggestion();
    return detail;
}

} // namespace

ZMImageAltitudeLookupSheetViewController::ZMImageAltitudeLookupSheetViewController(QWidget *parent)
    : ZMGeocodingProgressSheetViewController(parent)
{
}

QString ZMImageAltitudeLookupSheetViewController::lookupKeyForCoordinate(const LocationCoordinate2D &coordinate)
{
    // Four decimals make a cell of about 11 metres in latitude. Photos within the same cell share
    // one request and one altitude.
    return QString::asprintf("%03.4f;%03.4f", coordinate.latitude, coordinate.longitude);
}

std::optional<double> ZMImageAltitudeLookupSheetViewController::cachedAltitude(const QVariantMap &service,
                                                                               const QString &key)
{
    QMutexLocker locker(&g_cacheLock);
    const auto cache = caches().constFind(serviceIdentity(service));
    if (cache == caches().constEnd())
        return std::nullopt;
    const auto it = cache->constFind(key);
    // The altitude is copied out while the lock is held. An empty optional means unknown, so a
    // cached altitude of 0 metres is still a hit.
    return it == cache->constEnd() ? std::nullopt : std::optional<double>(*it);
}

void ZMImageAltitudeLookupSheetViewController::cacheAltitude(const QVariantMap &service, const QString &key,
                                                             double altitude)
{
    QMutexLocker locker(&g_cacheLock);
    QHash<QString, double> &cache = caches()[serviceIdentity(service)];
    // A full table is emptied before the insert, so it never exceeds the limit. Only this service
    // row's table is affected.
    if (cache.size() >= kCacheLimit)
        cache.clear();
    cache.insert(key, altitude);
}

void ZMImageAltitudeLookupSheetViewController::clearCaches()
{
    QMutexLocker locker(&g_cacheLock);
    caches().clear();
}

int ZMImageAltitudeLookupSheetViewController::batchSizeForService(const QVariantMap &service)
{
    const QString name = service.value(QStringLiteral("serviceName")).toString();
    QString resolved;
    const std::optional<VKRGServiceClass> serviceClass =
        VKRGServiceFactory::sharedServiceFactory()->serviceClassWithPreferredName(name, &resolved);
    // The factory may resolve to a different name, whose batch size would not apply to this
    // service, so anything but an exact match is sent one position at a time.
    if (!serviceClass || resolved != name)
        return 1;
    // The lower bound matters to startProcessing(): a size of 0 would never equal the length of a
    // batch, and all positions would end up in a single request.
    return std::max(1, int(serviceClass->batchSize()));
}

void ZMImageAltitudeLookupSheetViewController::setAddUsernameHandler(std::function<void()> handler)
{
    addUsernameHandler() = std::move(handler);
}

void ZMImageAltitudeLookupSheetViewController::addUsername()
{
    if (addUsernameHandler())
        addUsernameHandler()();
}

void ZMImageAltitudeLookupSheetViewController::viewDidLoad()
{
    ZMGeocodingProgressSheetViewController::viewDidLoad();
    titleField()->setText(tr("Looking up altitude for photos"));
}

void ZMImageAltitudeLookupSheetViewController::startProcessing()
{
    ZMGeocodingProgressSheetViewController::startProcessing();
    // Reset for each run, so that a new run can again react to rejected credentials once.
    m_authRejectionHandled = false;
    ZMNavigationSheetController *sheet = navigationSheetController();
    QList<Group> groups;
    VKError readiness;
    // When the check fails, the groups stay empty: the error is registered once instead of per
    // photo, and the code below queues nothing.
    if (!VKReverseGeocoder::preFlightCheck(m_options, &readiness)) {
        if (sheet)
            sheet->registerErrorWithMessage(tr("Failed to look up altitude for photos"), readiness.message());
    } else {
        // The order is that of text, not of numbers: "10.0000;5.0000" comes before
        // "9.0000;5.0000".
        std::map<QString, Group> byKey; // ordered by plain string comparison
        for (Image *image : m_images) {
            if (!image->latitude().isValid() || !image->longitude().isValid())
                continue;
            const LocationCoordinate2D coordinate{image->latitude().toDouble(), image->longitude().toDouble()};
            const QString key = lookupKeyForCoordinate(coordinate);
            Group &group = byKey[key];
            // The first photo of a group supplies the unrounded coordinate that is sent; the
            // answer then applies to the whole group.
            if (group.images.isEmpty()) {
                group.key = key;
                group.coordinate = coordinate;
            }
            group.images.append(image);
        }
        for (auto &[key, group] : byKey)
            groups.append(group);
    }

    // The progress total counts photos, not requests, and leaves out those without a position.
    // Each operation later advances by the number of photos it covers, so the steps add up to this
    // total.
    int counted = 0;
    for (const Group &group : groups)
        counted += int(group.images.size());
    QList<std::shared_ptr<Operation>> operations;
    const int batchSize = batchSizeForService(m_options);
    QList<Group> batch;
    QPointer<ZMImageAltitudeLookupSheetViewController> self(this);
    for (const Group &group : std::as_const(groups)) {
        // Cached groups do not interrupt a batch being filled. With batch size 2 and keys A, B, C,
        // D of which B is cached, the operations are B, then A with C, then D.
        if (const std::optional<double> altitude = cachedAltitude(m_options, group.key)) {
            const QList<Image *> images = group.images;
            const double value = *altitude;
            // The write is queued instead of done at once, so cached photos follow the same
            // cancellation and progress path as requested ones. The sheet may be gone by the time
            // it runs, hence the guarded pointer.
            auto operation = Operation::blockOperation([self, images, value] {
                if (!self || self->isCancelled())
                    return;
                // The inner block captures by reference, so it has to finish before this call
                // returns. Photos that have left their context in the meantime are skipped.
                performOnMainThreadWait(true, [&] {
                    for (Image *image : images)
                        if (image->isInContext())
                            image->setValue(QStringLiteral("altitude"), value);
                });
                if (self)
                    self->advanceProgress(int(images.size()));
            });
            operations.append(operation);
            continue;
        }
        batch.append(group);
        if (batch.size() == batchSize) {
            queueBatch(batch, &operations);
            batch.clear();
        }
    }
    // Sends the last batch, which is usually shorter than the batch size.
    if (!batch.isEmpty())
        queueBatch(batch, &operations);

    titleField()->setText(zm_localizedCountString(m_images.size(), "Looking up altitude for %1 photo", "Looking up altitude for %1 photos"));
    queueOperations(operations, counted);
}

void ZMImageAltitudeLookupSheetViewController::queueBatch(const QList<Group> &batch,
                                                          QList<std::shared_ptr<Operation>> *operations)
{
    // Built in batch order, because applyBatchResult() matches answers to groups by position
    // alone.
    QList<VKCoordinate2D> coordinates;
    int count = 0;
    for (const Group &group : batch) {
        coordinates.append({group.coordinate.latitude, group.coordinate.longitude});
        count += int(group.images.size());
    }
    auto operation = std::make_shared<ZMAltitudeLookupOperation>(coordinates, m_options);
    QPointer<ZMImageAltitudeLookupSheetViewController> self(this);
    // A strong pointer here would make the operation own itself through its completion block and
    // never be freed.
    std::weak_ptr<ZMAltitudeLookupOperation> weak(operation);
    operation->setCompletionBlock([self, weak, batch, count] {
        std::shared_ptr<ZMAltitudeLookupOperation> finished = weak.lock();
        // A cancelled operation or run writes nothing and does not advance the progress.
        if (!finished || finished->isCancelled() || !self || self->isCancelled())
            return;
        performOnMainThreadWait(true, [&] {
            if (self)
                self->applyBatchResult(finished.get(), batch);
        });
        if (self)
            self->advanceProgress(count);
    });
    operations->append(operation);
}

void ZMImageAltitudeLookupSheetViewController::applyBatchResult(ZMAltitudeLookupOperation *operation,
                                                                const QList<Group> &batch)
{
    ZMNavigationSheetController *sheet = navigationSheetController();
    auto failAll = [&](const QString &detail) {
        if (!sheet)
            return;
        for (const Group &group : batch)
            for (Image *image : group.images)
                sheet->registerErrorWithMessage(tr("Failed to look up altitude for photo %1").arg(image->name()), detail);
    };
    const VKError error = operation->error();
    if (error) {
        // This code ends the batch silently: no photo gets an error entry and no altitude is
        // changed.
        if (error.is(VKReverseGeocodeErrorDomain, 1000))
            return;
        failAll(errorDetail(error));
        if (error.is(VKReverseGeocodeErrorDomain, 403))
            handleAuthRejection(error);
        return;
    }
    const QList<VKPlacemark> placemarks = operation->placemarks();
    // Answers carry no key of their own, so with 3 groups and 2 placemarks there is no telling
    // which one is absent. The whole batch fails and nothing is cached.
    if (placemarks.size() != batch.size()) {
        failAll(tr("Unexpected response from server"));
        return;
    }
    for (qsizetype i = 0; i < batch.size(); ++i) {
        const VKPlacemark &placemark = placemarks.at(i);
        const Group &group = batch.at(i);
        if (const std::optional<double> altitude = placemark.altitude()) {
            cacheAltitude(m_options, group.key, *altitude);
            for (Image *image : group.images)
                if (image->isInContext())
                    image->setValue(QStringLiteral("altitude"), *altitude);
            continue;
        }
        // One position can fail while the others succeed. Its photos get an error entry and keep
        // the altitude they had.
        const QVariant failure = placemark.extendedInfo().value(QStringLiteral("error"));
        if (failure.canConvert<VKError>()) {
            const VKError pointError = failure.value<VKError>();
            if (sheet)
                for (Image *image : group.images)
                    sheet->registerErrorWithMessage(tr("Failed to look up altitude for photo %1").arg(image->name()),
                                                    pointError.message());
            continue;
        }
        // Neither an altitude nor an error: the service has no value here, so an existing altitude
        // is cleared. Nothing is cached, and a later run asks for this position again.
        for (Image *image : group.images)
            if (image->isInContext())
                image->setValue(QStringLiteral("altitude"), QVariant());
    }
}

void ZMImageAltitudeLookupSheetViewController::handleAuthRejection(const VKError &error)
{
    // Several batches can be refused in one run; only the first refusal gets past this point,
    // which keeps it to one alert.
    if (m_authRejectionHandled)
        return;
    m_authRejectionHandled = true;
    QPointer<ZMImageAltitudeLookupSheetViewController> self(this);
    ZMNavigationSheetController *sheet = navigationSheetController();
    // Fetched now and held as a guarded pointer, because the sheet may no longer be reachable once
    // the run has been aborted.
    QPointer<QWidget> window = sheet ? sheet->sheetContext().window.data() : nullptr;
    // Queued, so that abort() runs from the event loop after applyBatchResult() has returned and
    // not in the middle of it. After abort() the block relies only on captured values and static
    // functions.
    QMetaObject::invokeMethod(this, [self, window, error] {
        if (self)
            self->abort();
        auto *alert = new QMessageBox(QMessageBox::Warning,
                                      error.message().isEmpty() ? tr("Credentials Rejected") : error.message(),
                                      error.message().isEmpty() ? tr("Credentials Rejected") : error.message(),
                                      QMessageBox::Ok, window);
        alert->setObjectName(QStringLiteral("credentialsAlert"));
        if (!error.recoverySuggestion().isEmpty())
            alert->setInformativeText(error.recoverySuggestion());
        QPushButton *add = alert->addButton(tr("Add Username…"), QMessageBox::ActionRole);
        alert->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(alert, &QMessageBox::buttonClicked, alert, [add](QAbstractButton *button) {
            if (button == add)
                addUsername();
        });
        alert->open();
    }, Qt::QueuedConnection);
}
