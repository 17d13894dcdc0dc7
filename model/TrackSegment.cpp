#include "model/TrackSegment.h"

#include "model/TrackLog.h"
#include "platform/PropertyList.h"
#include "platform/store/OnDemandValue.h"

#include <QDebug>

#include <algorithm>

namespace {
const QString kPoints = QStringLiteral("points");
const QString kTimestamp = QStringLiteral("timestamp");
} // namespace

TrackSegment *TrackSegment::createWithParentTrack(TrackLog *track)
{
    // A track out of its project gets no segments (nor the project a segment of no track).
    if (!track || !track->managedObjectContext() || !track->canRelate(TrackLog::segments_Index, nullptr))
        return nullptr;
    ManagedObjectContext *context = track->managedObjectContext();
    TrackSegment *segment = insertInManagedObjectContext(context);
    if (!segment)
        return nullptr;
    FetchRequest request(entityName(),
                         Predicate::format(QStringLiteral("track == %@"), {QVariant::fromValue<ManagedObject *>(track)}),
                         {SortDescriptor{TrackSegmentAttributes::index(), false}}, 1);
    const QList<TrackSegment *> last = context->fetch<TrackSegment>(request); // errors: numbered from 1
    segment->setIndexValue((last.isEmpty() ? 0 : last.first()->indexValue()) + 1);
    segment->setTrack(track);
    return segment;
}

void TrackSegment::loadTrackSegmentProperties(const QVariantMap &properties)
{
    for (const QString &key : {TrackSegmentAttributes::beginDate(), TrackSegmentAttributes::endDate(),
                               TrackSegmentAttributes::index(), TrackSegmentAttributes::trackPointArray(), kPoints}) {
        const auto it = properties.constFind(key);
        if (it != properties.cend())
            setValue(key, it.value());
    }
    const auto decoded = properties.constFind(decodedPointsKey());
    if (decoded == properties.cend() || decoded->userType() != qMetaTypeId<ZMTrackPoints>() || properties.contains(kPoints)
        || properties.contains(TrackSegmentAttributes::trackPointArray()))
        return;
    // Points without their stored form: it is made from them when it is read or saved.
    if (!canChange(TrackSegmentAttributes::trackPointArray()))
        return;
    const ZMTrackPoints points = decoded->value<ZMTrackPoints>();
    const QVariant stored = points.storedValue();
    if (!stored.isValid()) {
        setPoints(points.toList()); // refused as setPoints() refuses them
        return;
    }
    m_settingPoints = true;
    writeAttribute(trackPointArray_Index, stored);
    m_settingPoints = false;
    m_pointsCache = points;
}

const QString &TrackSegment::decodedPointsKey()
{
    static const QString key = QStringLiteral("decodedTrackPoints");
    return key;
}

ZMTrackPoints TrackSegment::trackPoints()
{
    if (m_pointsCache)
        return *m_pointsCache;
    // Stored form made on demand from points: those points.
    if (std::optional<ZMTrackPoints> points = ZMTrackPoints::fromStoredValue(storedAttributeValueAt(trackPointArray_Index))) {
        m_pointsCache = std::move(points);
        return *m_pointsCache;
    }
    const QByteArray data = trackPointArray();
    if (data.isNull())
        return {};
    Error error;
    std::optional<ZMTrackPoints> decoded = ZMTrackPoints::fromStoredData(data, &error);
    if (!decoded) {
        qWarning().noquote() << QStringLiteral("Error: %1").arg(error.description());
        return {};
    }
    m_pointsCache = std::move(decoded);
    return *m_pointsCache;
}

QVariantList TrackSegment::points() { return trackPoints().toList(); }

void TrackSegment::setPoints(const QVariantList &points)
{
    // The cache follows the stored points: neither changes on a segment out of its project.
    if (!canChange(kPoints))
        return;
    QVariantList sorted = points;
    std::stable_sort(sorted.begin(), sorted.end(), [](const QVariant &a, const QVariant &b) {
        const QDateTime ta = a.toMap().value(kTimestamp).toDateTime();
        const QDateTime tb = b.toMap().value(kTimestamp).toDateTime();
        if (!ta.isValid() || !tb.isValid())
            return ta.isValid() && !tb.isValid();
        return ta < tb;
    });
    Error error;
    const QByteArray data = PropertyList::write(sorted, PropertyListFormat::Binary, &error);
    m_settingPoints = true;
    if (error) {
        // Points that can't be stored are kept here, and the next save says why it can't write them.
        writeAttribute(trackPointArray_Index, QVariant::fromValue(OnDemandValue::failed(error)));
    } else {
        setTrackPointArray(data);
    }
    m_settingPoints = false;
    m_pointsCache = ZMTrackPoints::fromList(sorted);
}

void TrackSegment::didTurnIntoFault()
{
    m_pointsCache.reset();
    _TrackSegment::didTurnIntoFault();
}

void TrackSegment::didChangeValue(const QString &key, const QVariant &oldValue, const QVariant &newValue)
{
    // Data replaced other than by setPoints (undo, a merge) makes the cache stale; a stored form
    // made on demand from points (undo and redo of an import) brings its points back.
    if (!m_settingPoints && key == TrackSegmentAttributes::trackPointArray())
        m_pointsCache = ZMTrackPoints::fromStoredValue(newValue);
    _TrackSegment::didChangeValue(key, oldValue, newValue);
}

QVariant TrackSegment::value(const QString &key) const
{
    if (key == kPoints)
        return const_cast<TrackSegment *>(this)->points();
    return _TrackSegment::value(key);
}

void TrackSegment::setValue(const QString &key, const QVariant &value)
{
    if (key == kPoints) {
        setPoints(value.toList());
        return;
    }
    _TrackSegment::setValue(key, value);
}

QSet<QString> TrackSegment::keyPathsForValuesAffectingValueForKey(const QString &key)
{
    QSet<QString> keys = _TrackSegment::keyPathsForValuesAffectingValueForKey(key);
    if (key == kPoints)
        keys.insert(TrackSegmentAttributes::trackPointArray());
    return keys;
}
