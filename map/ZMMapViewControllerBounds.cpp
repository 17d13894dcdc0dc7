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

bool isNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

// A longitude brought into -180..180 (degrees).
double normalizedLongitude(double longitude)
{
    while (longitude > 180)
        longitude -= 360;
    while (longitude < -180)
        longitude += 360;
    return longitude;
}

} // namespace

QVariantList ZMMapViewController::usableBounds(const QVariant &value)
{
    if (value.typeId() != QMetaType::QVariantList)
        return {};
    const QVariantList list = value.toList();
    if (list.size() != 4)
        return {};
    double numbers[4];
    for (int i = 0; i < 4; ++i) {
        if (!isNumber(list[i]))
            return {};
        numbers[i] = list[i].toDouble();
        if (!std::isfinite(numbers[i]))
            return {};
    }
    const auto latitudeOK = [](double latitude) { return std::fabs(latitude) <= 90; };
    const auto longitudeOK = [](double longitude) { return std::fabs(longitude) <= 360; };
    if (!latitudeOK(numbers[0]) || !latitudeOK(numbers[2]) || numbers[0] > numbers[2] || !longitudeOK(numbers[1])
        || !longitudeOK(numbers[3]))
        return {};
    return {numbers[0], numbers[1], numbers[2], numbers[3]};
}

void ZMMapViewController::applyMeridianCrossing(const QList<double> &longitudes, double *west, double *east)
{
    if (longitudes.isEmpty())
        return;
    double minimum360 = 360, maximum360 = 0;
    for (double longitude : longitudes) {
        const double shifted = longitude < 0 ? longitude + 360 : longitude;
        minimum360 = std::min(minimum360, shifted);
        maximum360 = std::max(maximum360, shifted);
    }
    if (maximum360 - minimum360 < *east - *west) {
        *west = normalizedLongitude(minimum360);
        *east = normalizedLongitude(maximum360);
    }
}

bool ZMMapViewController::boundsContain(const QVariantList &bounds, double latitude, double longitude)
{
    if (bounds.size() != 4)
        return false;
    const double south = bounds[0].toDouble(), north = bounds[2].toDouble();
    const double west = normalizedLongitude(bounds[1].toDouble()), east = normalizedLongitude(bounds[3].toDouble());
    longitude = normalizedLongitude(longitude);
    if (latitude < south || latitude > north)
        return false;
    if (west <= east)
        return longitude >= west && longitude <= east;
    return longitude >= west || longitude <= east;
}

// ---- Saving ------------------------------------------------------------------------------------------

void ZMMapViewController::saveMapBounds()
{
    ZMMapProvider *provider = mapProvider();
    if (!provider)
        return;
    const QVariantList bounds = usableBounds(provider->mapSouthWestNorthEast());
    if (!bounds.isEmpty())
        UserDefaults::standard()->setValue(SouthWestNorthEastKey, bounds);
}

void ZMMapViewController::persistMapBounds()
{
    ZMMapProvider *provider = mapProvider();
    ManagedObjectContext *context = projectContext();
    if (!provider || !context || !m_isMapLoaded)
        return;
    const QVariantList bounds = usableBounds(provider->mapSouthWestNorthEast());
    if (bounds.isEmpty())
        return;
    Error error;
    const QByteArray data = KeyedArchive::archive(bounds, &error);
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
    QVariantList kept = usableBounds(m_mapSouthWestNorthEast);
    const QVariantList user = usableBounds(UserDefaults::standard()->value(SouthWestNorthEastKey));
    if (ManagedObjectContext *context = projectContext()) {
        kept.clear();
        const QByteArray data = MetaAttribute::attributeDataForKey(SouthWestNorthEastKey, context);
        if (!data.isEmpty()) {
            Error error;
            kept = usableBounds(KeyedArchive::unarchive(data, &error));
        }
    }

    QVariantList chosen = kept;
    if (chosen.isEmpty()) {
        QVariantList content = imageBounds();
        if (content.isEmpty())
            content = trackBounds();
        if (content.isEmpty()) {
            chosen = user;
        } else if (!user.isEmpty() && user != content) {
            const double south = user[0].toDouble(), west = user[1].toDouble();
            const double north = user[2].toDouble(), east = user[3].toDouble();
            const bool overlaps = boundsContain(content, south, west) || boundsContain(content, north, east)
                || boundsContain(content, north, west) || boundsContain(content, south, east);
            chosen = overlaps ? user : content;
        } else {
            chosen = content;
        }
    }
    if (chosen.isEmpty() || !provider->setMapSouthWestNorthEast(chosen))
        provider->setCenterCoordinate(fallbackCenter());
}

QVariantList ZMMapViewController::imageBounds() const
{
    ManagedObjectContext *context = projectContext();
    if (!context)
        return {};
    const QString latitude = QStringLiteral("latitude"), longitude = QStringLiteral("longitude");
    using Op = Predicate::Op;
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
        if (!(lat >= -90 && lat <= 90 && lon >= -180 && lon <= 180))
            return;
        south = south ? std::min(*south, lat) : lat;
        north = north ? std::max(*north, lat) : lat;
        west = west ? std::min(*west, lon) : lon;
        east = east ? std::max(*east, lon) : lon;
        longitudes.append(lon);
    };
    ArrayController *photos = imagesArrayController();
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
        return {};
    double westValue = *west, eastValue = *east;
    if (eastValue - westValue > 180)
        applyMeridianCrossing(longitudes, &westValue, &eastValue);
    return {*south, westValue, *north, eastValue};
}

QVariantList ZMMapViewController::trackBounds() const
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
        std::stable_sort(own.begin(), own.end(), [](TrackSegment *a, TrackSegment *b) {
            return a->index().toLongLong() < b->index().toLongLong();
        });
        segments += own;
    }
    return segments;
}

QVariantList ZMMapViewController::trackBoundsFromTrackSegments(const QList<TrackSegment *> &segments)
{
    double south = 0, west = 0, north = 0, east = 0;
    qsizetype counted = 0;
    QList<double> longitudes;
    const auto count = [&](double latitude, double longitude) {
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
        const bool capped = counted > kTrackBoundsPointLimit;
        const ZMTrackPoints points = segment->trackPoints();
        const int latitudes = points.column(QStringLiteral("latitude"));
        const int longitudes = points.column(QStringLiteral("longitude"));
        if (latitudes < 0 || longitudes < 0)
            continue;
        for (qsizetype i = 0; i < points.size(); ++i) {
            const QVariant latitude = points.value(i, latitudes);
            const QVariant longitude = points.value(i, longitudes);
            if (!isNumber(latitude) || !isNumber(longitude))
                continue;
            const double latitudeValue = latitude.toDouble(), longitudeValue = longitude.toDouble();
            if (!std::isfinite(latitudeValue) || !std::isfinite(longitudeValue))
                continue;
            count(latitudeValue, longitudeValue);
            // Past the limit (the 20,001st point included) a segment gives only what was counted.
            if (capped || counted > kTrackBoundsPointLimit)
                break;
        }
    }
    if (counted == 0)
        return {};
    if (east - west > 180)
        applyMeridianCrossing(longitudes, &west, &east);
    return {south, west, north, east};
}
