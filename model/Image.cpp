/*
 * Adds behaviour to the stored photo attributes of _Image: setters that keep related values in
 * step, values derived from stored ones, and access to both by key. Position changes meet in
 * processCoordinateChange(), which maintains the automatic flag, the way point link and the export
 * flag. Times come from the recorded string, the date and the project's Camera, with the sorting
 * time cached until didChangeValue() or didTurnIntoFault() drops it. Keywords are reached through
 * ImageKeyword links that carry their order. value() and setValue() try the derived keys first and
 * leave the rest to _Image, while country changes are passed on to ZMCountryRule.
 */
#include "model/Image.h"

#include "model/Camera.h"
#include "model/ImageKeyword.h"
#include "model/Keyword.h"
#include "model/WayPoint.h"
#include "model/ZMCountryRule.h"
#include "model/ZMPasteboard.h"
#include "model/ZMStoredPath.h"
#include "platform/PropertyList.h"
#include "platform/VariantNumbers.h"
#include "platform/store/ManagedObjectContext.h"
#include "util/VKFileTypes.h"
#include "util/VKManagedObjectAdditions.h"
#include "util/VKTemporary.h"
#include "util/ZMDecimalNumberAdditions.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace {

bool isNumber(const QVariant &v)
{
    return zmVariantHoldsNumber(v);
}

// Values that are not numbers, and NaN, are stored as nothing.
QVariant normalisedNumber(const QVariant &value)
{
    // Zero stays a value, since 0 is a real latitude; a missing number is told by isValid(), not
    // by its size.
    if (!isNumber(value) || std::isnan(value.toDouble()))
        return {};
    return value;
}

// One provider shared by all photos, built on first use so that it doesn't depend on the order in
// which statics are set up.
Image::PreviewImagePathProvider &previewProvider()
{
    static Image::PreviewImagePathProvider provider;
    return provider;
}

Image::KeywordLookup &keywordLookup()
{
    static Image::KeywordLookup lookup;
    return lookup;
}

// RAII: the photo is loading properties for the life of the scope.
struct LoadingScope
{
    bool &flag;
    // The earlier value is put back rather than false, so a load nested in another doesn't end the
    // outer one.
    bool previous;
    explicit LoadingScope(bool &f) : flag(f), previous(f) { flag = true; }
    ~LoadingScope() { flag = previous; }
};

// Keys used in several of value(), setValue(), the dependency table and derivedKeys() are named
// once, so the places can't drift apart.
const QString kCoordinates = QStringLiteral("coordinates");
const QString kKeywordStrings = QStringLiteral("keywordStrings");
const QString kLocationCoordinate = QStringLiteral("locationCoordinate");
const QString kSortingDateTime = QStringLiteral("sortingDateTime");
const QString kMetadataTimeZone = QStringLiteral("metadataTimeZone");

} // namespace

// ---- Position ---------------------------------------------------------------------------------

void Image::setCoordinate(bool latitudeKey, const QVariant &value)
{
    // The old value has to be read before the base setter overwrites it. The new one is read back
    // from the photo instead of taken from the argument, so what counts is what was really stored.
    const QVariant normalised = normalisedNumber(value);
    const QVariant old = latitudeKey ? primitiveLatitude() : primitiveLongitude();
    if (latitudeKey)
        _Image::setLatitude(normalised);
    else
        _Image::setLongitude(normalised);
    processCoordinateChange(latitudeKey ? ImageAttributes::latitude() : ImageAttributes::longitude(), old,
                            latitudeKey ? primitiveLatitude() : primitiveLongitude());
}

void Image::setLatitude(const QVariant &value) { setCoordinate(true, value); }

void Image::setLongitude(const QVariant &value) { setCoordinate(false, value); }

void Image::setAltitude(const QVariant &value) { _Image::setAltitude(normalisedNumber(value)); }

// Runs after one coordinate has been stored. The automatic flag is settled first, even if the
// number is the same as before; the way point and the export flag are touched only by a real
// change.
void Image::processCoordinateChange(const QString &, const QVariant &oldValue, const QVariant &newValue)
{
    // A coordinate that is set makes the position non-automatic, and losing both makes it
    // automatic again. Clearing just one while the other remains leaves the flag as it was.
    if (newValue.isValid())
        setAutomaticValue(false);
    else if (!primitiveLatitude().isValid() && !primitiveLongitude().isValid())
        setAutomaticValue(true);

    // Changed means that a value appeared, vanished or differs as a double. An integer 10 replaced
    // by 10.0 is no change and keeps the way point.
    const bool changed = oldValue.isValid() != newValue.isValid()
        || (newValue.isValid() && oldValue.toDouble() != newValue.toDouble());
    if (!changed)
        return;
    // A position edited by hand no longer matches the linked way point, so the link goes. The base
    // setter is used because Image::setWayPoint() is the method that copies positions.
    if (wayPoint())
        _Image::setWayPoint(nullptr);
    // Coordinates that arrive through loadImageProperties() are not marked for export; they are
    // being read in, not edited.
    if (!m_isLoadingProperties)
        setCoordinatesNeedExportValue(true);
}

QVariant Image::coordinates() const
{
    const QVariant lat = latitude();
    const QVariant lon = longitude();
    // Half a position counts as none, so callers get either two values, latitude first, or an
    // empty variant.
    if (!lat.isValid() || !lon.isValid())
        return {};
    return QVariantList{lat, lon};
}

void Image::setCoordinates(const QVariant &coordinates)
{
    // An empty or null variant is a request to clear the position. Input of the wrong shape,
    // further down, is ignored and leaves the photo as it was.
    if (!coordinates.isValid() || coordinates.metaType().id() == QMetaType::Nullptr) {
        setLatitude(QVariant());
        setLongitude(QVariant());
        return;
    }
    // Strings are turned away by type, whatever canConvert() says about them.
    if (!coordinates.canConvert<QVariantList>() || coordinates.metaType().id() == QMetaType::QString)
        return;
    const QVariantList list = coordinates.toList();
    // Both entries are checked before either is stored, so a bad longitude can't leave a new
    // latitude beside the old longitude.
    if (list.size() != 2 || !isNumber(list.at(0)) || !isNumber(list.at(1)))
        return;
    setLatitude(list.at(0));
    setLongitude(list.at(1));
}

LocationCoordinate2D Image::locationCoordinate() const
{
    return zm_locationCoordinateFromValues(latitude(), longitude());
}

void Image::setLocationCoordinate(const LocationCoordinate2D &coordinate)
{
    const auto [latitudeValue, longitudeValue] = zm_valuesOfLocationCoordinate(coordinate);
    setLatitude(latitudeValue);
    setLongitude(longitudeValue);
}

bool Image::isGeocoded() const { return latitude().isValid() && longitude().isValid(); }

// Tells whether matching may move this photo. An automatic or entirely missing position may be
// replaced freely. Any other, even a single coordinate, needs both the Replace mode and an
// explicit request.
bool Image::matchingMayChangePosition(PositionChange change, bool askedFor) const
{
    if (automaticValue() || (!latitude().isValid() && !longitude().isValid()))
        return true;
    return change == PositionChange::Replace && askedFor;
}

// Serves both as the default set of values to copy and as the list of those allowed: setWayPoint()
// skips a requested key that isn't here.
const QStringList &Image::defaultWayPointValueKeys()
{
    static const QStringList keys{ImageAttributes::altitude(), ImageAttributes::heading(), ImageAttributes::speed(),
                                  ImageAttributes::waterDepth()};
    return keys;
}

void Image::setWayPoint(WayPoint *wayPoint) { setWayPoint(wayPoint, std::nullopt); }

void Image::setWayPoint(WayPoint *wayPoint, const std::optional<QStringList> &valueKeys)
{
    // Asked before the position changes: a link that can't be made leaves the photo as it was.
    if (!canRelate(wayPoint_Index, wayPoint))
        return;
    // Unlinking removes only the link; the coordinates and the automatic flag stay.
    if (!wayPoint) {
        _Image::setWayPoint(nullptr);
        return;
    }
    // The coordinates must come before the link. Each changed coordinate makes
    // processCoordinateChange() cut the existing way point, so a link made first would be lost
    // again.
    setLatitude(wayPoint->latitude());
    setLongitude(wayPoint->longitude());
    _Image::setWayPoint(wayPoint);
    const QStringList &allowed = defaultWayPointValueKeys();
    // nullopt copies the default keys, while an empty list copies none. A value is taken from the
    // way point as it is, without a check for an empty one.
    for (const QString &key : valueKeys.value_or(allowed))
        if (allowed.contains(key))
            setValue(key, wayPoint->value(key));
    // Set last, because a way point without coordinates would have made processCoordinateChange()
    // turn the flag on.
    setAutomaticValue(false);
}

QVariant Image::viewingDirection() const { return viewingDirection(heading(), viewingDirectionOffset()); }

// Adds the offset to the heading and brings the sum into 0 to 360. Heading 350 with offset 20
// gives 370 and so 10; heading 10 with offset -30 gives -20 and so 340. A sum of exactly 360 stays
// 360.
QVariant Image::viewingDirection(const QVariant &h, const QVariant &offset)
{
    if (!h.isValid())
        return {};
    // Without an offset the heading is returned untouched, not brought into range.
    if (!offset.isValid() || offset.toDouble() == 0.0)
        return h;
    long double sum = zm_decimalValue(h.toDouble()) + zm_decimalValue(offset.toDouble());
    // An infinite sum would never leave the loops below, since taking 360 from it changes nothing.
    if (!std::isfinite(double(sum)))
        return {};
    while (sum < 0)
        sum += 360;
    while (sum > 360)
        sum -= 360;
    const ZMDecimal result = zm_decimalResult(sum);
    return result ? QVariant(*result) : QVariant();
}

// Holds only the values the photo has; a missing key means no value, and a zero is kept.
QVariantMap Image::coordinatesDictionary() const
{
    QVariantMap dictionary;
    for (const QString &key : {ImageAttributes::latitude(), ImageAttributes::longitude(), ImageAttributes::altitude(),
                               ImageAttributes::heading(), ImageAttributes::speed()}) {
        const QVariant v = _Image::value(key);
        if (v.isValid())
            dictionary.insert(key, v);
    }
    return dictionary;
}

// ---- Time -------------------------------------------------------------------------------------

Camera *Image::camera() const { return Camera::cameraInContext(managedObjectContext()); }

void Image::updateTimestampWithCamera(Camera *camera)
{
    if (!canChange(ImageAttributes::timestamp()))
        return;
    // A camera from another context can't be relied on to show this context's state, so the
    // photo's own project camera takes its place, as it does when none is given.
    if (!camera || camera->managedObjectContext() != managedObjectContext())
        camera = this->camera();
    if (!camera)
        return; // the project's camera cannot be read: keep the timestamp
    setTimestamp(timestampWithCamera(camera));
}

void Image::followCamera(Camera *camera, std::optional<bool> overrideTimeZone)
{
    if (!isInContext())
        return;
    // Has to be stored before the update, because timestampWithCamera() reads the flag back from
    // the photo. nullopt leaves the photo's flag alone.
    if (overrideTimeZone)
        setOverrideTimeZoneValue(*overrideTimeZone);
    updateTimestampWithCamera(camera);
}

QDateTime Image::timestampWithCamera(Camera *camera) const
{
    return timestampWithCamera(camera, overrideTimeZoneValue());
}

// Picks the source of the timestamp. With the zone overridden by camera or photo, the recorded
// string comes first and the date is the fallback. Otherwise a valid date wins: corrected by the
// camera if the clock error always applies, unchanged if not. A photo without a date depends on
// its string. The result is invalid when no source gives a time.
QDateTime Image::timestampWithCamera(Camera *camera, bool overrideTimeZone) const
{
    if (!camera)
        return {};
    const bool overrideZone = camera->overrideTimeZoneValue() || overrideTimeZone;
    const bool alwaysApply = camera->alwaysApplyClockErrorValue();
    const QString recorded = dateTimeString();
    const QDateTime date = dateTime();

    // A null string means nothing was recorded, and the camera isn't asked to read it.
    auto fromString = [&] { return recorded.isNull() ? QDateTime() : camera->dateFromString(recorded); };
    QDateTime result;
    if (overrideZone) {
        result = fromString();
        if (!result.isValid() && date.isValid())
            result = camera->dateFromDate(date);
    } else if (!date.isValid()) {
        result = fromString();
    } else if (alwaysApply) {
        // The reverse of the override case: the date is tried first, and the string only helps out
        // if the camera makes no valid time of it.
        result = camera->dateFromDate(date);
        if (!result.isValid())
            result = fromString();
    } else {
        result = date;
    }
    return result;
}

QDateTime Image::sortingDateTime() const
{
    // The optional also remembers an invalid result, so a string that can't be read is parsed once
    // and not on each sort.
    if (!m_sortingDateTime)
        m_sortingDateTime = sortingDateTimeFromString(dateTimeString());
    return *m_sortingDateTime;
}

// Filters the photos out of a mixed list, keeping their order and skipping null entries.
QList<Image *> Image::imagesAmong(const QList<ManagedObject *> &objects)
{
    QList<Image *> images;
    images.reserve(objects.size());
    // Objects of one entity are of one class: once a photo has shown its entity, others of it
    // need no lookup.
    const EntityDescription *photos = nullptr;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        ManagedObject::prefetchAhead(objects, i, ManagedObject::Prefetch::Objects);
        ManagedObject *object = objects.at(i);
        if (!object)
            continue;
        // The static_cast relies on the dynamic_cast below having succeeded for an object of this
        // same entity.
        if (photos && object->entity() == photos) {
            images.append(static_cast<Image *>(object));
        } else if (auto *image = dynamic_cast<Image *>(object)) {
            photos = object->entity();
            images.append(image);
        }
    }
    return images;
}

QDateTime Image::sortingDateTimeFromString(const QString &recorded)
{
    if (recorded.isEmpty())
        return {};
    // Built once and shared by later calls, since this runs for each photo when sorting by time.
    static const ZMPhotoDateFormatter longFormatter = Camera::createPhotoLongDateFormatter();
    static const ZMPhotoDateFormatter shortFormatter = Camera::createPhotoDateFormatter();
    return Camera::dateTimeFromString(recorded, longFormatter, shortFormatter);
}

bool Image::prefersOwnTimeZoneValue() const
{
    // Looks at the photo's own flag alone, unlike timeZoneState(). With only the camera's override
    // on, this is true for a dated photo while the state is 0.
    if (overrideTimeZoneValue())
        return false;
    return dateTime().isValid();
}

QVariant Image::timeZoneState() const
{
    if (!dateTime().isValid())
        return {};
    const Camera *c = camera();
    const bool overridden = overrideTimeZoneValue() || (c && c->overrideTimeZoneValue());
    // 0 means that the zone is overridden, 1 that the photo's own date stands. Without a valid
    // date there is no state, and so no badge.
    return overridden ? 0 : 1;
}

QString Image::timeZoneBadge() const
{
    const QVariant state = timeZoneState();
    if (!state.isValid())
        return {};
    return state.toInt() == 0 ? QStringLiteral("ZMTimezoneWorldOffTemplate") : QStringLiteral("ZMTimezoneWorldTemplate");
}

// ---- Loading and lookup -----------------------------------------------------------------------

void Image::loadImageProperties(const QVariantMap &properties)
{
    // Keeps the flag up for the whole loop: coordinates are then not marked for export, and the
    // country rule is told that a load is under way.
    LoadingScope loading(m_isLoadingProperties);
    // The map runs in key order, so where two keys set the same attribute the later one wins:
    // "locationCoordinate" is applied after "coordinates".
    for (auto it = properties.cbegin(); it != properties.cend(); ++it)
        setValue(it.key(), it.value());
}

Image *Image::fetchImageWithSource(const QString &source, const QString &identifier, ManagedObjectContext *context,
                                   Error *error)
{
    if (!context)
        return nullptr;
    // An absent value may be stored as nil or as an empty string, so an empty argument has to
    // match both.
    auto matching = [](const QString &key, const QString &value) {
        if (value.isEmpty())
            return Predicate::orPredicate({Predicate::isNil(key), Predicate::equal(key, QString(""))});
        return Predicate::equal(key, value);
    };
    FetchRequest request = vk_fetchRequestForEntityInManagedObjectContext<Image>(context);
    request.predicate = Predicate::andPredicate({matching(ImageAttributes::sourceIdentifier(), source),
                                                 matching(ImageAttributes::imageIdentifier(), identifier)});
    // One match is enough for the caller. If several photos share source and identifier, nothing
    // here settles which one is returned.
    request.fetchLimit = 1;
    const QList<Image *> result = context->fetch<Image>(request, error);
    return result.isEmpty() ? nullptr : result.first();
}

// ---- Keywords ---------------------------------------------------------------------------------

QStringList Image::keywordStrings() const
{
    QList<ImageKeyword *> links(imageKeywords().cbegin(), imageKeywords().cend());
    // The links come from a set, which has no order; the index stored in each link gives it.
    std::stable_sort(links.begin(), links.end(),
                     [](ImageKeyword *a, ImageKeyword *b) { return a->indexValue() < b->indexValue(); });
    QStringList names;
    // A link whose keyword is gone or has no name is left out, so the list can be shorter than the
    // set of links.
    for (ImageKeyword *link : links)
        if (Keyword *k = link->keyword(); k && !k->name().isNull())
            names << k->name();
    return names;
}

// Reuses links whose keyword is still wanted and creates the others. With links to "sea" and
// "sun", the names "sun", "hill" keep the "sun" link at index 0 and add one for "hill" at 1;
// setImageKeywords() then deletes the "sea" link.
void Image::setKeywordStrings(const QStringList &names)
{
    ManagedObjectContext *context = managedObjectContext();
    // A photo out of the project gets no keywords, and the project no keywords or links for it.
    if (!context || !canChange(kKeywordStrings))
        return;
    // A copy, so that links attached to the photo further down don't alter what counts as
    // reusable.
    const QSet<ImageKeyword *> current = imageKeywords();
    auto reusable = [&current](const QString &name) -> ImageKeyword * {
        for (ImageKeyword *link : current)
            if (link->keyword() && link->keyword()->name() == name)
                return link;
        return nullptr;
    };

    // Find every keyword first: a failure part-way must not cost the photo the keywords it had.
    QList<Keyword *> keywords;
    for (const QString &name : names) {
        if (reusable(name)) {
            // A placeholder that keeps this list in step with names; the second loop doesn't read
            // it, as it finds the same link again.
            keywords << nullptr;
            continue;
        }
        Error error;
        Keyword *keyword = keywordLookup() ? keywordLookup()(name, context, &error)
                                           : Keyword::keywordWithName(name, context, &error);
        if (keyword && (keyword->managedObjectContext() != context || !keyword->isInContext()))
            keyword = nullptr; // a keyword out of the project can't be linked
        if (!keyword) {
            // A lookup may fail without saying why, and the user still has to be told which
            // keyword it was.
            if (!error)
                error = Error(QStringLiteral("ZMErrorDomain"), 1,
                              QStringLiteral("The keyword \u201c%1\u201d could not be created.").arg(name));
            presentZemlografError(error, context);
            return;
        }
        keywords << keyword;
    }

    QSet<ImageKeyword *> links;
    QList<ImageKeyword *> created;
    qint64 position = 0;
    for (qsizetype i = 0; i < names.size(); ++i) {
        ImageKeyword *link = reusable(names.at(i));
        if (!link) {
            link = ImageKeyword::insertInManagedObjectContext(context);
            if (!link) {
                // The links made so far are withdrawn. setImageKeywords() hasn't run yet, so no
                // earlier link has been deleted.
                for (ImageKeyword *c : created)
                    context->deleteObject(c);
                presentZemlografError(Error(QStringLiteral("ZMErrorDomain"), 1,
                                            QStringLiteral("The keyword \u201c%1\u201d could not be added.").arg(names.at(i))),
                                      context);
                return;
            }
            created << link;
            link->setImage(this);
            link->setKeyword(keywords.at(i));
        }
        // Reused links are numbered again too, so the indexes follow the order of names.
        link->setIndexValue(position++);
        links.insert(link);
    }
    setImageKeywords(links);
}

void Image::setImageKeywords(const QSet<ImageKeyword *> &links)
{
    // Asked before any link is dropped: a set that can't be taken leaves every link as it was.
    if (!canRelateAll(imageKeywords_Index, ManagedObjectList(links.cbegin(), links.cend())))
        return;
    ManagedObjectContext *context = managedObjectContext();
    // A link that leaves the set is deleted rather than just detached, as it serves only to join
    // this photo to a keyword.
    for (ImageKeyword *link : imageKeywords())
        if (!links.contains(link) && context)
            context->deleteObject(link);
    _Image::setImageKeywords(links);
}

void Image::setKeywordLookup(KeywordLookup lookup) { keywordLookup() = std::move(lookup); }

QString Image::keywordsSortString() const { return keywordStrings().join(QStringLiteral(", ")); }

// ---- Options and country ----------------------------------------------------------------------

QVariant Image::valueForOption(const QString &option) const { return ZMCountryRule::valueForOption(this, option); }

void Image::setValueForOption(const QVariant &value, const QString &option)
{
    ZMCountryRule::setValueForOption(this, value, option);
}

void Image::setCountry(const QString &country)
{
    _Image::setCountry(country);
    // The value is stored in any case; the country rule runs only while the photo is being
    // observed. The loading flag goes along so that the rule can tell a load from an edit.
    if (m_isObserving)
        ZMCountryRule::countryChanged(this, m_isLoadingProperties);
}

void Image::setCountryCode(const QString &code)
{
    _Image::setCountryCode(code);
    if (m_isObserving)
        ZMCountryRule::countryCodeChanged(this, m_isLoadingProperties);
}

void Image::setCountry(const QString &country, bool automatic) { ZMCountryRule::setCountry(this, country, automatic); }

void Image::setCountryCode(const QString &code, bool automatic) { ZMCountryRule::setCountryCode(this, code, automatic); }

void Image::setCountryAndCode(const QString &country, const QString &code)
{
    ZMCountryRule::setCountryAndCode(this, country, code);
}

// ---- Source, names and paths ------------------------------------------------------------------

QVariant Image::sourceDictionary() const
{
    const QByteArray data = sourceData();
    if (data.isNull())
        return {};
    Error error;
    const QVariant value = PropertyList::read(data, &error);
    // Data that can't be read counts as no dictionary; the error isn't passed on.
    return error ? QVariant() : value;
}

void Image::setSourceDictionary(const QVariant &dictionary)
{
    if (!dictionary.isValid()) {
        setSourceData(QByteArray());
        return;
    }
    Error error;
    const QByteArray data = PropertyList::write(dictionary, PropertyListFormat::Binary, &error);
    if (error) {
        presentZemlografError(error, managedObjectContext());
        // The earlier data is dropped as well, so the photo doesn't go on showing a dictionary
        // that was meant to be replaced.
        setSourceData(QByteArray());
        return;
    }
    setSourceData(data);
}

QString Image::previewImagePath() const { return previewImagePath(2); }

QString Image::previewImagePath(int mode) const
{
    // A provider, once set, decides alone, even if it returns an empty path. The mode matters only
    // to the provider; the fallback below ignores it.
    if (previewProvider())
        return previewProvider()(this, mode);
    const QString path = ZMStoredPath::previewFilePath(this);
    // m_previewImagePath steps in when the stored preview has no path or its file can't be read.
    return !path.isEmpty() && QFileInfo(path).isReadable() ? path : m_previewImagePath;
}

void Image::setPreviewImagePathProvider(PreviewImagePathProvider provider) { previewProvider() = std::move(provider); }

void Image::previewImageDidChange()
{
    if (ManagedObjectContext *context = managedObjectContext()) {
        // No stored attribute is set here, so nothing else would announce the change to those who
        // watch these two keys.
        emit context->objectValueChanged(this, QStringLiteral("previewImagePath"));
        emit context->objectValueChanged(this, QStringLiteral("previewImageVersion"));
    }
}

QUrl Image::previewItemURL() const
{
    // A live photo is shown from its alternate master if it has one; otherwise the preview is
    // used, and an empty URL means that there is none.
    if (livePhotoValue() && !alternateMasterPath().isEmpty())
        return QUrl::fromLocalFile(ZMStoredPath::alternateMasterFilePath(this));
    const QString path = previewImagePath();
    return path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path);
}

// The preview file when it is an image, else the master file (absolute paths).
QString Image::imagePath() const
{
    // Goes straight to ZMStoredPath, so neither the provider nor m_previewImagePath has a say,
    // unlike in previewImagePath().
    const QString preview = ZMStoredPath::previewFilePath(this);
    if (!preview.isEmpty() && vk_isImageType(vk_UTTypeForFileAtPath(preview)))
        return preview;
    return ZMStoredPath::masterFilePath(this);
}

QString Image::displayFilename() const
{
    // The first path that isn't empty gives the name. With no alternate master and a master of
    // "a/b.jpg" the result is "b.jpg".
    for (const QString &path : {alternateMasterPath(), masterPath(), previewPath()})
        if (!path.isEmpty())
            return QFileInfo(path).fileName();
    return {};
}

QString Image::displayLabel() const
{
    const QString text = label();
    return text.isEmpty() ? name() : text;
}

QString Image::originalExtension() const
{
    // The preview is left out, since its format need not be the original's. The first path present
    // decides, even if its name has no suffix.
    for (const QString &path : {alternateMasterPath(), masterPath()})
        if (!path.isEmpty())
            return QFileInfo(path).suffix();
    return {};
}

// ---- Pasteboard -------------------------------------------------------------------------------

QVariant Image::pasteboardPropertyListForType(const QString &type) const
{
    return type == PasteboardType ? QVariant(zm_objectIDPasteboardString(this)) : QVariant();
}

void Image::writeToPasteboard(QMimeData *data) const { zm_writeObjectIDs(data, PasteboardType, {this}); }

// ---- Store hooks ------------------------------------------------------------------------------

void Image::awakeFromInsert()
{
    _Image::awakeFromInsert();
    // Observing starts once the base class is done, so its own set-up goes unobserved.
    startObserving();
}

void Image::awakeFromFetch()
{
    _Image::awakeFromFetch();
    startObserving();
}

void Image::didTurnIntoFault()
{
    // Observation ends before the state is cleared. What follows is held only in memory, so a
    // photo that is fetched again starts without leftovers from its former values.
    stopObserving();
    m_previewImagePath.clear();
    m_previewImageVersion = 0;
    m_isLoadingPreviewImage = false;
    m_sortingDateTime.reset();
    m_metadataTimeZone.reset();
    _Image::didTurnIntoFault();
}

void Image::didChangeValue(const QString &key, const QVariant &oldValue, const QVariant &newValue)
{
    // Also on undo and on changes merged from a child context: the derived times follow.
    if (key == ImageAttributes::dateTimeString()) {
        // The recorded string feeds both times, the date only the metadata zone. They are dropped
        // before the base hook runs, so anything it sets off already sees them cleared.
        m_sortingDateTime.reset();
        m_metadataTimeZone.reset();
    } else if (key == ImageAttributes::dateTime()) {
        m_metadataTimeZone.reset();
    }
    _Image::didChangeValue(key, oldValue, newValue);
}

bool Image::validateValue(const QString &key, QVariant *value, Error *error)
{
    // The rule gets the value by pointer and can change it, so the base class checks what the rule
    // leaves.
    if (key == ImageAttributes::countryCode())
        ZMCountryRule::validateCountryCode(value);
    return _Image::validateValue(key, value, error);
}

// Derived keys are answered here, ahead of the base class. A new one also needs its entry in
// keyPathsForValuesAffectingValueForKey() and derivedKeys().
QVariant Image::value(const QString &key) const
{
    if (key == kCoordinates)
        return coordinates();
    if (key == kKeywordStrings)
        return keywordStrings();
    if (key == kLocationCoordinate) {
        const LocationCoordinate2D c = locationCoordinate();
        // An invalid coordinate or date is returned as an empty variant, so callers need only test
        // isValid() on the result.
        return c.isValid() ? QVariant::fromValue(c) : QVariant();
    }
    if (key == QLatin1String("isGeocoded"))
        return isGeocoded();
    if (key == QLatin1String("viewingDirection"))
        return viewingDirection();
    if (key == QLatin1String("prefersOwnTimeZoneValue"))
        return prefersOwnTimeZoneValue();
    if (key == QLatin1String("timeZoneState"))
        return timeZoneState();
    if (key == QLatin1String("timeZoneBadge"))
        return timeZoneBadge();
    if (key == QLatin1String("keywordsSortString"))
        return keywordsSortString();
    if (key == kSortingDateTime) {
        const QDateTime date = sortingDateTime();
        return date.isValid() ? QVariant(date) : QVariant();
    }
    // Reports a zone that is already held and works none out, so it is empty after each reset.
    if (key == kMetadataTimeZone)
        return m_metadataTimeZone ? QVariant::fromValue(*m_metadataTimeZone) : QVariant();
    if (key == QLatin1String("sourceDictionary"))
        return sourceDictionary();
    if (key == QLatin1String("displayFilename"))
        return displayFilename();
    if (key == QLatin1String("displayLabel"))
        return displayLabel();
    if (key == QLatin1String("originalExtension"))
        return originalExtension();
    if (key == QLatin1String("imagePath"))
        return imagePath();
    if (key == QLatin1String("previewItemURL"))
        return previewItemURL();
    if (key == QLatin1String("previewItemTitle"))
        return previewItemTitle();
    return _Image::value(key);
}

// Only four derived keys can be written; they go through their setters so that the same rules
// apply as for direct calls.
void Image::setValue(const QString &key, const QVariant &value)
{
    if (key == kCoordinates) {
        setCoordinates(value);
        return;
    }
    if (key == kKeywordStrings) {
        // An empty variant becomes an empty list, which removes all the photo's keywords.
        setKeywordStrings(value.toStringList());
        return;
    }
    if (key == kLocationCoordinate) {
        // Any other kind of value is treated as an invalid coordinate rather than being ignored.
        setLocationCoordinate(value.canConvert<LocationCoordinate2D>() ? value.value<LocationCoordinate2D>()
                                                                       : kLocationCoordinate2DInvalid);
        return;
    }
    if (key == QLatin1String("sourceDictionary")) {
        setSourceDictionary(value);
        return;
    }
    _Image::setValue(key, value);
}

QSet<QString> Image::keyPathsForValuesAffectingValueForKey(const QString &key)
{
    QSet<QString> keys = _Image::keyPathsForValuesAffectingValueForKey(key);
    const QString lat = ImageAttributes::latitude(), lon = ImageAttributes::longitude();
    // Lists the stored keys behind each derived one, so that a change to a stored value can
    // refresh what is computed from it. It is built once, on the first call.
    static const QHash<QString, QStringList> dependencies{
        {QStringLiteral("isGeocoded"), {lat, lon}},
        {kCoordinates, {lat, lon}},
        {kLocationCoordinate, {lat, lon}},
        {QStringLiteral("viewingDirection"), {ImageAttributes::heading(), ImageAttributes::viewingDirectionOffset()}},
        {QStringLiteral("prefersOwnTimeZoneValue"), {ImageAttributes::dateTime(), ImageAttributes::overrideTimeZone()}},
        {QStringLiteral("timeZoneState"), {ImageAttributes::dateTime(), ImageAttributes::overrideTimeZone()}},
        {QStringLiteral("timeZoneBadge"), {ImageAttributes::dateTime(), ImageAttributes::overrideTimeZone()}},
        {kSortingDateTime, {ImageAttributes::dateTimeString()}},
        {kMetadataTimeZone, {ImageAttributes::dateTimeString(), ImageAttributes::dateTime()}},
        {kKeywordStrings, {ImageRelationships::imageKeywords()}},
        {QStringLiteral("keywordsSortString"), {ImageRelationships::imageKeywords()}},
        {QStringLiteral("sourceDictionary"), {ImageAttributes::sourceData()}},
        {QStringLiteral("previewItemURL"), {ImageAttributes::previewPath(), ImageAttributes::livePhoto(), ImageAttributes::alternateMasterPath()}},
        {QStringLiteral("previewItemTitle"), {ImageAttributes::name()}},
        {QStringLiteral("imagePath"), {ImageAttributes::previewPath(), ImageAttributes::masterPath()}},
        {QStringLiteral("displayFilename"), {ImageAttributes::masterPath(), ImageAttributes::alternateMasterPath(), ImageAttributes::previewPath()}},
        {QStringLiteral("displayLabel"), {ImageAttributes::label(), ImageAttributes::name()}},
        {QStringLiteral("originalExtension"), {ImageAttributes::masterPath()}},
    };
    // Adds to what the base class reports; a key without an entry yields an empty list and changes
    // nothing.
    for (const QString &k : dependencies.value(key))
        keys.insert(k);
    return keys;
}

// Has to name the same derived keys that value() answers and the table above describes.
QStringList Image::derivedKeys()
{
    return {QStringLiteral("isGeocoded"), kCoordinates, kLocationCoordinate, QStringLiteral("viewingDirection"),
            QStringLiteral("prefersOwnTimeZoneValue"), QStringLiteral("timeZoneState"), QStringLiteral("timeZoneBadge"),
            kSortingDateTime, kMetadataTimeZone,
            kKeywordStrings, QStringLiteral("keywordsSortString"), QStringLiteral("sourceDictionary"),
            QStringLiteral("previewItemURL"), QStringLiteral("previewItemTitle"), QStringLiteral("imagePath"),
            QStringLiteral("displayFilename"), QStringLiteral("displayLabel"), QStringLiteral("originalExtension")};
}
