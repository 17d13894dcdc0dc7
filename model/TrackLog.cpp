/*
 * Creates track logs with ascending index numbers, fills them from property maps, and tells by
 * name and file type which files can be read as logs. trackLogFromProperties inserts the track
 * first, then loads the attributes and builds one segment object per entry, so loaded values
 * replace the defaults set at insertion.
 */
#include "model/TrackLog.h"

#include "model/TrackSegment.h"
#include "model/ZMTrackLogFormats.h"
#include "model/ZMStringSet.h"
#include "platform/store/EntityDescription.h"
#include "util/Formatter.h"
#include "util/VKTemporary.h"

#include <QFileInfo>

#include <vector>

TrackLog *TrackLog::insertInManagedObjectContext(ManagedObjectContext *context)
{
    TrackLog *track = _TrackLog::insertInManagedObjectContext(context);
    if (!track)
        return nullptr;
    // A failed lookup is reported but the track is kept, with index 1. Otherwise it gets one more
    // than the highest index: 8 after 7, or 1 when there is none.
    Error error;
    TrackLog *max = maxTrack(context, &error);
    if (error) {
        presentZemlografError(error, context);
        track->setIndexValue(1);
        return track;
    }
    track->setIndexValue((max ? max->indexValue() : 0) + 1);
    return track;
}

// Null can mean no context, no tracks or a failed fetch; only the failed fetch is told apart,
// through `error`.
TrackLog *TrackLog::maxTrack(ManagedObjectContext *context, Error *error)
{
    if (!context)
        return nullptr;
    FetchRequest request(entityName(), {}, indexSortDescriptors(), 1);
    const QList<TrackLog *> result = context->fetch<TrackLog>(request, error);
    return result.isEmpty() ? nullptr : result.first();
}

const SortDescriptors &TrackLog::indexSortDescriptors()
{
    // Descending, so the first result of maxTrack is the highest index.
    static const SortDescriptors descriptors{SortDescriptor{TrackLogAttributes::index(), false}};
    return descriptors;
}

void TrackLog::awakeFromInsert()
{
    _TrackLog::awakeFromInsert();
    setName(zm_localizedString("No Name"));
}

bool TrackLog::validateValue(const QString &key, QVariant *value, Error *error)
{
    if (key == TrackLogAttributes::name() && value && !value->isValid())
        *value = zm_localizedString("No Name");
    return _TrackLog::validateValue(key, value, error);
}

TrackLog *TrackLog::trackLogFromProperties(const QVariantMap &properties, ManagedObjectContext *context)
{
    TrackLog *track = insertInManagedObjectContext(context);
    if (track)
        track->loadTrackLogProperties(properties);
    return track;
}

void TrackLog::loadTrackLogProperties(const QVariantMap &properties)
{
    static const QString kSegments = QStringLiteral("segments");
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
        // Segments are nested maps that need objects of their own, so they are left for the second
        // loop. Without the key, that loop gets an empty list and adds nothing.
        if (it.key() == kSegments)
            continue;
        if (entity()->attributeIndex(it.key()) < 0)
            continue; // not a track attribute: the readers pass only attribute keys
        setValue(it.key(), it.value());
    }
    const QVariantList segments = properties.value(kSegments).toList();
    for (const QVariant &segment : segments) {
        TrackSegment *s = TrackSegment::createWithParentTrack(this);
        if (s)
            s->loadTrackSegmentProperties(segment.toMap());
    }
}

const QSet<QString> &TrackLog::readableExtensions()
{
    return ZMTrackLogFormats::extensions();
}

bool TrackLog::isTrackLogFile(const QString &path)
{
    // Only a regular file (or a link to one): a named pipe with a log's name would keep its reader
    // waiting for a writer, forever.
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile())
        return false;
    return hasTrackLogExtension(path);
}

bool TrackLog::hasTrackLogExtension(const QString &path)
{
    // Looks at the name alone, so the file need not exist. Just the part after the last dot
    // counts, in lower case: "trip.2.GPX" is looked up as "gpx".
    return readableExtensions().contains(QFileInfo(path).suffix().toLower());
}

bool TrackLog::isReadableFile(const QString &path)
{
    return isTrackLogFile(path) && QFileInfo(path).isReadable();
}

// The attribute is stored as a variant; this getter and the setter below convert it from and to a
// string set.
QSet<QString> TrackLog::valueKeySet() const { return zm_stringSetFromVariant(valueKeys()); }

void TrackLog::setValueKeys(const QVariant &value) { _TrackLog::setValueKeys(zm_stringSetVariant(value)); }
