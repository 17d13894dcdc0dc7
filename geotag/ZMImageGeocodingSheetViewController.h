#pragma once
// The geocoding worker: a progress sheet that decides which photos take part, queues one
// operation per photo on its own queue (each hands its photo to the main thread, which does the
// work in slices per event-loop turn), shows
// progress, registers per-photo failures in the sheet's error list ("Failed to geocode photo
// %@") and closes the sheet with OK when done. After a change of the photos' times it also lists
// there the positions the run moved or took away (ZMPositionChangeReport).
//
// The matcher it runs and the rules that limit and decide a match are ZMMatchingRules (no
// widgets); the sheet's class operations below forward to it.

#include "geotag/ZMGeocodingProgressSheetViewController.h"
#include "geotag/ZMMatchingRules.h"
#include "platform/Error.h"
#include "ui/ZMGeotagSheetFactory.h"

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <optional>

class Image;
class ManagedObjectContext;
class WayPoint;
class ZMPositionChangeReport;
class ZMTrackMatchRun;

class ZMImageGeocodingSheetViewController : public ZMGeocodingProgressSheetViewController, public ZMImageGeocodingSheet
{
    Q_OBJECT
public:
    explicit ZMImageGeocodingSheetViewController(QWidget *parent = nullptr);

    // ---- The worker ------------------------------------------------------------------------

    // ZMImageGeocodingSheet
    void setImages(const QList<Image *> &images) override;
    void setForceGeocoding(bool force) override;
    void setImagesAskedFor(const QList<Image *> &images) override;
    void setReportsPositionChanges(bool reports) override { m_reportsPositionChanges = reports; }
    // The photos given; none when the worker takes every photo of the project.
    std::optional<QList<Image *>> images() const { return m_images; }
    bool forceGeocoding() const { return m_forceGeocoding; }
    QList<Image *> imagesAskedFor() const { return m_imagesAskedFor; }
    bool reportsPositionChanges() const { return m_reportsPositionChanges; }

    // ---- The matcher (ZMMatchingRules) ------------------------------------------------------

    using MatchingLimits = ZMMatchingRules::MatchingLimits;
    using WayPointChoice = ZMMatchingRules::WayPointChoice;
    static constexpr qint64 kWayPointLimitSeconds = ZMMatchingRules::kWayPointLimitSeconds;

    static QStringList valueKeysForAttributes(const QSet<QString> &attributes)
    {
        return ZMMatchingRules::valueKeysForAttributes(attributes);
    }
    static QList<Image *> participatingImages(const std::optional<QList<Image *>> &given, const QList<Image *> &all,
                                              bool force, bool automatic, bool trackLogGeocoding,
                                              bool waypointGeocoding, const QList<Image *> &askedFor = {})
    {
        return ZMMatchingRules::participatingImages(given, all, force, automatic, trackLogGeocoding,
                                                    waypointGeocoding, askedFor);
    }
    static QSet<QString> supportedValueKeys() { return ZMMatchingRules::supportedValueKeys(); }
    static std::optional<MatchingLimits> matchingLimitsInContext(ManagedObjectContext *context, Error *error)
    {
        return ZMMatchingRules::matchingLimitsInContext(context, error);
    }
    static std::optional<QVariantMap> trackLocationValuesWithKeys(const QStringList &keys, const QDateTime &timestamp,
                                                                  ManagedObjectContext *context, Error *error)
    {
        return ZMMatchingRules::trackLocationValuesWithKeys(keys, timestamp, context, error);
    }
    static WayPoint *wayPointForTimestamp(const QDateTime &timestamp, ManagedObjectContext *context, Error *error)
    {
        return ZMMatchingRules::wayPointForTimestamp(timestamp, context, error);
    }
    static bool geocodeFromTracksImage(Image *image, const QStringList &keys, Error *error,
                                       ZMTrackMatchRun *run = nullptr)
    {
        return ZMMatchingRules::geocodeFromTracksImage(image, keys, error, run);
    }
    static bool geocodeFromWayPointsImage(Image *image, const QStringList &keys, Error *error)
    {
        return ZMMatchingRules::geocodeFromWayPointsImage(image, keys, error);
    }
    static bool geocodeImage(Image *image, const QStringList &keys, bool trackLogGeocoding, bool waypointGeocoding,
                             Error *error, ZMTrackMatchRun *run = nullptr)
    {
        return ZMMatchingRules::geocodeImage(image, keys, trackLogGeocoding, waypointGeocoding, error, run);
    }
    static std::optional<QVariantMap> locationValuesFromCandidates(const QVariantList &candidates, const QDateTime &t,
                                                                   const QStringList &keys,
                                                                   const MatchingLimits &limits)
    {
        return ZMMatchingRules::locationValuesFromCandidates(candidates, t, keys, limits);
    }
    static std::pair<qsizetype, qsizetype> bracketingIndexes(const QVariantList &candidates, const QDateTime &t)
    {
        return ZMMatchingRules::bracketingIndexes(candidates, t);
    }
    static QVariantMap pointValues(const QVariantMap &point, const QStringList &keys)
    {
        return ZMMatchingRules::pointValues(point, keys);
    }
    static QVariantMap interpolatedValues(const QVariantMap &p0, const QVariantMap &p1, double ratio,
                                          const QStringList &keys)
    {
        return ZMMatchingRules::interpolatedValues(p0, p1, ratio, keys);
    }
    static WayPointChoice chooseWayPoint(const QDateTime &earlierTime, const QDateTime &laterTime, const QDateTime &t)
    {
        return ZMMatchingRules::chooseWayPoint(earlierTime, laterTime, t);
    }

protected:
    void viewDidLoad() override;
    void startProcessing() override;
    // Lists the positions the run moved or took away (when asked to) before the sheet ends.
    void finishProcessing() override;

private:
    // `step` wrapped so that what it does to each photo's position is noted, when asked for.
    PhotoStep reportingPositionChanges(PhotoStep step);

    std::optional<QList<Image *>> m_images;
    bool m_forceGeocoding = false;
    QList<Image *> m_imagesAskedFor;
    bool m_reportsPositionChanges = false;
    std::shared_ptr<ZMPositionChangeReport> m_positionChanges;
};
