// The visible map bounds, kept per user (the setting "mapSouthWestNorthEast", the last view of
// any project) and per project (a project setting holding a keyed archive of the same four
// numbers), and the choice of what to show when a provider has loaded: the project's view, else a
// view that fits the photos or track logs, or the user's last view when it overlaps them, else a
// fixed centre.
//
// Bounds are [south latitude, west longitude, north latitude, east longitude] (degrees); west
// greater than east marks bounds across the 180th meridian.
#include "map/ZMMapViewController.h"

#include "model/Image.h"
#include "model/MetaAttribute.h"
#include "model/TrackLog.h"
#include "model/TrackSegment.h"
#include "model/ZMDocument.h"
#include "platform/KeyedArchive.h"
#include "platform/UserDefaults.h"
#include "platform/store/ArrayController.h"
#include "platform/store/FetchRequest.h"
#include "platform/store/ManagedObjectContext.h"

#include <QDebug>

#include <algorithm>
#include <cmath>

namespace {

// A longitude brought into -180..180 (degrees).
double normalizedLongitude(double longitude)
{
    // For example, 190 becomes -170 and -190 becomes 170, while exactly 180 and -180 stay as they
    // are.
    while (longitude > 180)
        longitude -= 360;
    while (longitude < -180)
        longitude += 360;
    return longitude;
}

} // namespace

// Replaces west and east when the points lie closer together across the 180th meridian. For 170
// and -170 the plain span is 340; shifted to 170 and 190 it is 20, so west becomes 170 and east
// -170. Latitudes are untouched.
void ZMMapViewController::applyMeridianCrossing(const QList<double> &longitudes, MapBounds &bounds)
{
    if (longitudes.isEmpty())
        return;
    // Shifted longitudes lie from 0 up to just under 360, so these starting values give way to the
    // first point.
    double minimum360 = 360, maximum360 = 0;
    for (double longitude : longitudes) {
        const double shifted = longitude < 0 ? longitude + 360 : longitude;
        minimum360 = std::min(minimum360, shifted);
        maximum360 = std::max(maximum360, shifted);
    }
    // A tie keeps the plain bounds: -170, -10, 10 and 170 span 340 either way, so west stays -170
    // and east 170.
    if (maximum360 - minimum360 < bounds.east - bounds.west) {
        bounds.west = normalizedLongitude(minimum360);
        bounds.east = normalizedLongitude(maximum360);
    }
}

// ---- Saving ------------------------------------------------------------------------------------------

void ZMMapViewController::saveMapBounds()
{
    ZMMapProvider *provider = mapProvider();
    if (!provider)
        return;
    // If the provider's answer cannot be read as bounds, the previously stored view is kept.
    if (const std::optional<MapBounds> bounds = MapBounds::fromVariantList(provider->mapSouthWestNorthEast()))
        UserDefaults::standard()->setValue(SouthWestNorthEastKey, bounds->toVariantList());
}

// Waits for m_isMapLoaded so that a view reported before the map is ready does not replace the one
// kept in the project. Unreadable bounds or a failed archive also leave the project's setting as
// it was.
void ZMMapViewController::persistMapBounds()
{
    ZMMapProvider *provider = mapProvider();
    ManagedObjectContext *context = projectContext();
    if (!provider || !context || !m_isMapLoaded)
        return;
    const std::optional<MapBounds> bounds = MapBounds::fromVariantList(provider->mapSouthWestNorthEast());
    if (!bounds)
        return;
    Error error;
    const QByteArray data = KeyedArchive::archive(bounds->toVariantList(), &error);
    if (data.isEmpty()) {
        qWarning() << "Could not archive the map bounds:" << error.message();
        return;
    }
    MetaAttribute::setAttributeData(data, SouthWestNorthEastKey, context);
}

void ZMMapViewController::persistConfiguration(ManagedObjectContext *context)
{
    ZMMainWindowViewController::persistConfiguration(context);
    persistMapBounds();
}

// ---- Restoring ---------------------------------------------------------------------------------------

void ZMMapViewController::restoreMapBounds()
{
    ZMMapProvider *provider = mapProvider();
    if (!provider)
        return;
    // The view held in memory counts only when there is no project context. With one, it is
    // dropped below in favour of the project's own setting.
    std::optional<MapBounds> kept = m_mapSouthWestNorthEast;
    const std::optional<MapBounds> user = MapBounds::fromVariantList(UserDefaults::standard()->value(SouthWestNorthEastKey));
    if (ManagedObjectContext *context = projectContext()) {
        kept.reset();
        const QByteArray data = MetaAttribute::attributeDataForKey(SouthWestNorthEastKey, context);
        if (!data.isEmpty()) {
            Error error;
            // An archive that does not yield bounds leaves this empty, so the choice moves on to
            // the photos or tracks as if nothing had been kept.
            kept = MapBounds::fromVariantList(KeyedArchive::unarchive(data, &error));
        }
    }

    std::optional<MapBounds> chosen = kept;
    if (!chosen) {
        // Tracks are consulted only when no photo has a usable position; the two are never merged.
        std::optional<MapBounds> content = imageBounds();
        if (!content)
            content = trackBounds();
        if (!content) {
            chosen = user;
        } else if (user && *user != *content) {
            // Tests the four corners of the user's view against the content. With content at
            // latitudes 40 to 50 and longitudes 0 to 10, a view from (45, 5) to (60, 20) has its
            // south-west corner inside, so the user's view is used.
            const bool overlaps = content->contains(user->south, user->west) || content->contains(user->north, user->east)
                || content->contains(user->north, user->west) || content->contains(user->south, user->east);
            chosen = overlaps ? user : content;
        } else {
            chosen = content;
        }
    }
    // The fixed centre serves both when there is nothing to show and when the provider turns the
    // bounds down.
    if (!chosen || !provider->setMapSouthWestNorthEast(chosen->toVariantList()))
        provider->setCenterCoordinate(fallbackCenter());
}

std::optional<MapBounds> ZMMapViewController::imageBounds() const
{
    ManagedObjectContext *context = projectContext();
    if (!context)
        return {};
    const QString latitude = QStringLiteral("latitude"), longitude = QStringLiteral("longitude");
    using Op = Predicate::Op;
    // Used only by the fetch further down; the in-memory path relies on the same range checks
    // inside consider.
    const Predicate positioned = Predicate::andPredicate(
        {Predicate::isNotNil(latitude), Predicate::isNotNil(longitude), Predicate::compare(latitude, Op::GreaterOrEqual, -90.0),
         Predicate::compare(latitude, Op::LessOrEqual, 90.0), Predicate::compare(longitude, Op::GreaterOrEqual, -180.0),
         Predicate::compare(longitude, Op::LessOrEqual, 180.0)});
    // The four extremes in one pass over the project's photos, which the window's photo list holds
    // in memory already (a fetch would test every photo against the predicate again).
    std::optional<double> south, north, west, east;
    QList<double> longitudes;
    const auto consider = [&](const QVariant &latitudeValue, const QVariant &longitudeValue) {
        if (!latitudeValue.isValid() || !longitudeValue.isValid())
            return;
        const double lat = latitudeValue.toDouble(), lon = longitudeValue.toDouble();
        // Written as a negated whole so that NaN, which fails every comparison, is rejected as
        // well.
        if (!(lat >= -90 && lat <= 90 && lon >= -180 && lon <= 180))
            return;
        south = south ? std::min(*south, lat) : lat;
        north = north ? std::max(*north, lat) : lat;
        west = west ? std::min(*west, lon) : lon;
        east = east ? std::max(*east, lon) : lon;
        longitudes.append(lon);
    };
    ArrayController *photos = imagesArrayController();
    // The window's list may stand in for the fetch only if it belongs to the project's own
    // context.
    if (photos && photos->managedObjectContext() == context) {
        for (ManagedObject *object : photos->content())
            if (auto *image = dynamic_cast<Image *>(object))
                consider(image->latitude(), image->longitude());
    } else {
        FetchRequest request(Image::entityName(), positioned);
        request.comparesStoredValues = true;
        for (ManagedObject *object : context->executeFetchRequest(request))
            consider(object->value(latitude), object->value(longitude));
    }
    if (!south || !north || !west || !east)
        return std::nullopt;
    MapBounds bounds{*south, *west, *north, *east};
    // Up to a span of 180 the shifted longitudes can never be narrower, so the meridian check
    // matters only beyond that.
    if (bounds.east - bounds.west > 180)
        applyMeridianCrossing(longitudes, bounds);
    return bounds;
}

std::optional<MapBounds> ZMMapViewController::trackBounds() const
{
    return trackBoundsFromTrackSegments(trackSegments(false));
}

QList<TrackSegment *> ZMMapViewController::trackSegments(bool selectedOnly) const
{
    const QList<TrackLog *> logs = selectedOnly ? selectedTrackLogs() : localTrackLogs();
    if (logs.isEmpty())
        return {};
    return trackSegmentsFromTrackLogs(logs);
}

QList<TrackSegment *> ZMMapViewController::trackSegmentsFromTrackLogs(const QList<TrackLog *> &trackLogs)
{
    QList<TrackSegment *> segments;
    for (TrackLog *log : trackLogs) {
        if (!log)
            continue;
        QList<TrackSegment *> own;
        for (TrackSegment *segment : log->segments())
            own.append(segment);
        // Sorted within each log, while the logs keep the order given. The order matters to
        // trackBoundsFromTrackSegments, where it decides which points are counted before the limit
        // is reached.
        std::stable_sort(own.begin(), own.end(), [](TrackSegment *a, TrackSegment *b) {
            return a->index().toLongLong() < b->index().toLongLong();
        });
        segments += own;
    }
    return segments;
}

std::optional<MapBounds> ZMMapViewController::trackBoundsFromTrackSegments(const QList<TrackSegment *> &segments)
{
    double south = 0, west = 0, north = 0, east = 0;
    qsizetype counted = 0;
    QList<double> longitudes;
    const auto count = [&](double latitude, double longitude) {
        // The first point sets all four edges; otherwise the zeros above would stretch the bounds
        // to latitude 0, longitude 0.
        if (counted == 0) {
            south = north = latitude;
            west = east = longitude;
        } else {
            south = std::min(south, latitude);
            north = std::max(north, latitude);
            west = std::min(west, longitude);
            east = std::max(east, longitude);
        }
        longitudes.append(longitude);
        ++counted;
    };
    for (TrackSegment *segment : segments) {
        if (!segment)
            continue;
        // Once the total has passed the limit, each later segment adds just its first usable
        // point, so distant segments still widen the bounds at little cost.
        const bool capped = counted > kTrackBoundsPointLimit;
        const ZMTrackPoints points = segment->trackPoints();
        const int latitudes = points.column(QStringLiteral("latitude"));
        // This column number hides the outer list of the same name; count still appends to the
        // list, which it captured earlier.
        const int longitudes = points.column(QStringLiteral("longitude"));
        if (latitudes < 0 || longitudes < 0)
            continue;
        for (qsizetype i = 0; i < points.size(); ++i) {
            const QVariant latitude = points.value(i, latitudes);
            const QVariant longitude = points.value(i, longitudes);
            if (!MapBounds::holdsNumber(latitude) || !MapBounds::holdsNumber(longitude))
                continue;
            const double latitudeValue = latitude.toDouble(), longitudeValue = longitude.toDouble();
            // An infinite or NaN value would spoil the minimum and maximum for every other point.
            if (!std::isfinite(latitudeValue) || !std::isfinite(longitudeValue))
                continue;
            count(latitudeValue, longitudeValue);
            // Past the limit (the 20,001st point included) a segment gives only what was counted.
            if (capped || counted > kTrackBoundsPointLimit)
                break;
        }
    }
    // Without a usable point there are no bounds, which lets restoreMapBounds fall back to the
    // user's last view.
    if (counted == 0)
        return std::nullopt;
    MapBounds bounds{south, west, north, east};
    if (bounds.east - bounds.west > 180)
        applyMeridianCrossing(longitudes, bounds);
    return bounds;
}
