/*
 * Keeps a saved place's texts, flags and tree state, and moves its values between places, photos,
 * waypoints and geocoder answers. Waypoints and geocoder answers are first turned into a map keyed
 * by place attribute, which is then copied over the place, merged into its gaps, or renamed
 * through the photo mapping and applied to photos. Flags named after a key plus "Enabled" decide
 * which values a place hands to photos. The stored default description follows the name fields
 * through didChangeValue(), and country changes reach ZMCountryRule while the place is observing.
 */
#include "model/Place.h"

#include "model/Image.h"
#include "model/PlaceGroup.h"
#include "model/WayPoint.h"
#include "model/ZMCountryRule.h"
#include "model/ZMPasteboard.h"
#include "platform/UserDefaults.h"
#include "platform/store/EntityDescription.h"
#include "util/Formatter.h"
#include "util/VKManagedObjectAdditions.h"

#include <QDebug>

#include <type_traits>

namespace {
// Neither flag is read or written under its own key: value() and setValue() route both to
// coordinatesEnabled.
const QString kLatitudeEnabled = QStringLiteral("latitudeEnabled");
const QString kLongitudeEnabled = QStringLiteral("longitudeEnabled");

// An empty string counts as not set, while a number 0 counts as set, so a place on the equator
// keeps its coordinates enabled.
bool isSetValue(const QVariant &v) { return v.isValid() && !(v.metaType().id() == QMetaType::QString && v.toString().isEmpty()); }
} // namespace

// ---- Tree -------------------------------------------------------------------------------------

void Place::setParent(PlaceGroup *parent)
{
    // Asked first: a group the place can't move into leaves its flag as it was too.
    if (!canRelate(parent_Index, parent))
        return;
    _Place::setParent(parent);
    // The place holds its own copy of the group's disabled state, so it has to be refreshed with
    // the move; without a parent it becomes false.
    setParentDisabledValue(parent && parent->effectiveDisabled());
}

// The group argument is ignored: the maximum is taken over all places of the context. No context,
// a failed fetch and no places all give -1, so a caller that counts up from the result starts at
// 0.
qint64 Place::maxPlaceSortIndex(ManagedObjectContext *context, PlaceGroup *)
{
    if (!context)
        return -1;
    FetchRequest request = vk_fetchRequestForEntityInManagedObjectContext(entityName(), context, {});
    request.resultType = FetchRequest::ResultType::Dictionaries;
    request.propertiesToFetch = {ExpressionDescription{QStringLiteral("maxSortIndex"), QStringLiteral("max:"),
                                                      PlaceItemAttributes::placeSortIndex()}};
    Error error;
    const QList<QVariantMap> result = context->executeDictionaryFetchRequest(request, &error);
    if (error) {
        qWarning().noquote() << QStringLiteral("Error in %1: %2").arg(QStringLiteral("maxPlaceSortIndex"), error.description());
        return -1;
    }
    if (result.isEmpty() || !result.first().value(QStringLiteral("maxSortIndex")).isValid())
        return -1;
    return result.first().value(QStringLiteral("maxSortIndex")).toLongLong();
}

void Place::migrateBookmarks(ManagedObjectContext *context)
{
    const QVariant bookmarks = UserDefaults::standard()->value(QStringLiteral("bookmarks"));
    if (!bookmarks.isValid() || !context)
        return;
    // Fetched once and counted on locally: with a highest index of 4 the bookmarks get 5, 6 and so
    // on, in list order.
    qint64 n = maxPlaceSortIndex(context);
    for (const QVariant &entry : bookmarks.toList()) {
        const QVariantMap bookmark = entry.toMap();
        Place *place = insertInManagedObjectContext(context);
        if (!place)
            return;
        place->setPlaceName(bookmark.value(QStringLiteral("name")).toString());
        place->setPlaceSortIndexValue(++n);
        place->setLatitude(bookmark.value(QStringLiteral("lat")));
        place->setLongitude(bookmark.value(QStringLiteral("lon")));
    }
}

// ---- Derived values ---------------------------------------------------------------------------

QString Place::placeDescription() const
{
    // Only a null user description falls back to the default; an empty one counts as written and
    // is returned.
    const QString user = placeUserDescription();
    return user.isNull() ? placeDefaultDescription() : user;
}

QVariant Place::viewingDirection() const { return Image::viewingDirection(heading(), viewingDirectionOffset()); }

// City "Bergen", no province and country "Norway" give "Bergen, Norway". Null and empty differ
// here: the place name is used only when all three parts are null, so parts that are set but empty
// give an empty description.
QString Place::composedDefaultDescription() const
{
    const QString parts[] = {city(), province(), country()};
    bool anySet = false;
    QStringList texts;
    for (const QString &part : parts) {
        if (part.isNull())
            continue;
        anySet = true;
        if (!part.isEmpty())
            texts << part;
    }
    if (anySet)
        return texts.join(QStringLiteral(", "));
    const QString name = placeName();
    return name.isNull() ? zm_localizedString("Unnamed Place") : name;
}

// ---- Copying ----------------------------------------------------------------------------------

const QStringList &Place::attributeKeys()
{
    // The copies, and the merge from another place, walk this list, so an attribute that is
    // missing here is not carried over by them.
    static const QStringList keys{
        QStringLiteral("altitude"), QStringLiteral("location"), QStringLiteral("city"), QStringLiteral("country"),
        QStringLiteral("countryCode"), QStringLiteral("heading"), QStringLiteral("latitude"), QStringLiteral("longitude"),
        QStringLiteral("province"), QStringLiteral("speed"), QStringLiteral("viewingDirectionOffset"),
        QStringLiteral("placeName"), QStringLiteral("placeDefaultDescription"), QStringLiteral("placeUserDescription"),
        QStringLiteral("placeRadius"), QStringLiteral("waterDepth")};
    return keys;
}

QString Place::enabledFlagKey(const QString &key) const { return key + QStringLiteral("Enabled"); }

// The entity decides whether a key has a flag: "altitude" has one just when "altitudeEnabled" is
// an attribute. The two coordinate flags are accepted by name because coordinatesEnabled stands
// behind them.
bool Place::hasEnabledFlag(const QString &key) const
{
    const QString flag = enabledFlagKey(key);
    return flag == kLatitudeEnabled || flag == kLongitudeEnabled || entity()->attributeIndex(flag) >= 0;
}

void Place::copyAttributesFromPlace(const Place *other)
{
    if (!other)
        return;
    for (const QString &key : attributeKeys()) {
        const QVariant v = other->value(key);
        setValue(key, v);
        if (hasEnabledFlag(key)) {
            const QVariant flag = other->value(enabledFlagKey(key));
            // A flag the other place never set is worked out from the value: on when there is one,
            // off when it is missing or an empty string.
            setValue(enabledFlagKey(key), flag.isValid() ? flag : QVariant(isSetValue(v)));
        }
    }
}

void Place::copyPropertiesFromImage(const Image *image)
{
    if (!image)
        return;
    const QHash<QString, QString> &mapping = imageAttributesMapping();
    for (const QString &key : attributeKeys()) {
        // Keys without a photo counterpart, such as placeName and placeRadius, get an invalid
        // value, so what the place held there is cleared rather than kept.
        const QVariant v = mapping.contains(key) ? image->value(mapping.value(key)) : QVariant();
        setValue(key, v);
        // Latitude and longitude write the same flag and longitude comes later in the list, so it
        // has the last word: a photo with a latitude but no longitude leaves the coordinates
        // disabled.
        if (hasEnabledFlag(key))
            setValue(enabledFlagKey(key), isSetValue(v));
    }
    // The loop set country and code one after the other; here they are set again together, as a
    // pair.
    setCountryAndCode(image->country(), image->countryCode());
    // The loop has just cleared the name, so the photo's location text, when it has one, takes its
    // place.
    if (placeName().isNull() && !image->location().isNull())
        setPlaceName(image->location());
}

void Place::copyFromProperties(const QVariantMap &properties, bool skipName)
{
    for (const QString &key : attributeKeys()) {
        if (skipName && key == PlaceItemAttributes::placeName())
            continue;
        // This replaces rather than merges: a key missing from the map yields an invalid value and
        // clears the attribute.
        setValue(key, properties.value(key));
        if (hasEnabledFlag(key))
            setValue(enabledFlagKey(key), true);
    }
}

void Place::copyPropertiesFromPlacemark(const Placemark &placemark, bool skipName)
{
    copyFromProperties(propertiesFromPlacemark(placemark), skipName);
    // The name from zm_name() was tried first, through the map; the placemark's plain name is the
    // fallback.
    if (!skipName && placeName().isNull() && !placemark.name.isNull())
        setPlaceName(placemark.name);
}

void Place::copyPropertiesFromPlacemark(const WayPoint *wayPoint, bool skipName)
{
    copyFromProperties(propertiesFromPlacemark(wayPoint), skipName);
}

// The flag that skips the name has no effect here: copying from a place takes its name as well.
void Place::copyPropertiesFromPlacemark(const Place *place, bool) { copyAttributesFromPlace(place); }

void Place::copyNamesFromPlacemark(const Placemark &placemark)
{
    // The copy of the placemark is given the place's own position and altitude, so the full copy
    // below writes those back instead of moving the place to where the geocoder's answer lies.
    Placemark here = placemark;
    here.location = zm_locationCoordinate();
    const QVariant ownAltitude = altitude();
    here.altitude = ownAltitude.isValid() ? std::optional<double>(ownAltitude.toDouble()) : std::nullopt;
    // The names are the answer's; a description the user wrote stays.
    const QVariant ownDescription = value(PlaceAttributes::placeUserDescription());
    // A Placemark's map has no placeUserDescription, so this call clears that attribute; that is
    // why the text was read before it and is put back after it.
    copyPropertiesFromPlacemark(here, true);
    if (value(PlaceAttributes::placeUserDescription()) != ownDescription)
        setValue(PlaceAttributes::placeUserDescription(), ownDescription);
    // A placemark leaves an altitude of 0 out of its properties.
    if (altitude() != ownAltitude)
        setAltitude(ownAltitude);
}

// Only invalid values are filled: an altitude of 0 or an empty but valid text counts as present
// and stays. Unlike the copies, this leaves the enabled flags as they are.
void Place::mergePropertiesFromPlace(const Place *other)
{
    if (!other)
        return;
    for (const QString &key : attributeKeys())
        if (!value(key).isValid())
            setValue(key, other->value(key));
}

// Walks the keys of the map, not attributeKeys(), so attributes the source says nothing about are
// not touched.
void Place::mergeFromProperties(const QVariantMap &properties)
{
    for (auto it = properties.cbegin(); it != properties.cend(); ++it)
        if (!value(it.key()).isValid())
            setValue(it.key(), it.value());
}

void Place::mergePropertiesFromPlacemark(const Placemark &placemark) { mergeFromProperties(propertiesFromPlacemark(placemark)); }

void Place::mergePropertiesFromPlacemark(const WayPoint *wayPoint) { mergeFromProperties(propertiesFromPlacemark(wayPoint)); }

// The part shared by the three propertiesFromPlacemark() overloads, for any type with the zm_
// accessors. The coordinates go in unchecked, so a caller whose source may lack a position has to
// take them out again.
template <class P>
static QVariantMap commonPlacemarkProperties(const P &placemark)
{
    QVariantMap p;
    if (!placemark.zm_name().isNull())
        p.insert(QStringLiteral("placeName"), placemark.zm_name());
    // A geocoder's answer has no description of its own, only its names joined (which the
    // place's default description composes from the names it gets here). Stored as the user's
    // description, that text would stay when the user corrects the names.
    if constexpr (!std::is_same_v<P, Placemark>) {
        if (!placemark.zm_description().isNull())
            p.insert(QStringLiteral("placeUserDescription"), placemark.zm_description());
    }
    // A radius of 0 stands for none and is left out; a copy from the map then clears the place's
    // radius, and a merge keeps it.
    if (placemark.zm_regionRadius() != 0)
        p.insert(QStringLiteral("placeRadius"), placemark.zm_regionRadius());
    const LocationCoordinate2D c = placemark.zm_locationCoordinate();
    p.insert(QStringLiteral("latitude"), c.latitude);
    p.insert(QStringLiteral("longitude"), c.longitude);
    return p;
}

QVariantMap Place::propertiesFromPlacemark(const Placemark &placemark)
{
    QVariantMap p = commonPlacemarkProperties(placemark);
    if (placemark.altitude && *placemark.altitude != 0)
        p.insert(QStringLiteral("altitude"), *placemark.altitude);
    // The placemark's name fills the location text here, while placeName comes from zm_name()
    // above. Only null texts are left out; an empty one goes into the map.
    const std::pair<QString, QString> texts[] = {{QStringLiteral("location"), placemark.name},
                                                 {QStringLiteral("city"), placemark.locality},
                                                 {QStringLiteral("province"), placemark.administrativeArea},
                                                 {QStringLiteral("country"), placemark.country},
                                                 {QStringLiteral("countryCode"), placemark.ISOcountryCode}};
    for (const auto &[key, text] : texts)
        if (!text.isNull())
            p.insert(key, text);
    return p;
}

QVariantMap Place::propertiesFromPlacemark(const WayPoint *wayPoint)
{
    if (!wayPoint)
        return {};
    QVariantMap p = commonPlacemarkProperties(*wayPoint);
    // An invalid position would otherwise travel on as two ordinary numbers and be stored as if it
    // were a real one.
    if (!wayPoint->locationCoordinate().isValid()) {
        p.remove(QStringLiteral("latitude"));
        p.remove(QStringLiteral("longitude"));
    }
    for (const QString &key : {QStringLiteral("altitude"), QStringLiteral("heading"), QStringLiteral("speed"), QStringLiteral("waterDepth")}) {
        const QVariant v = wayPoint->value(key);
        if (v.isValid())
            p.insert(key, v);
    }
    // One name serves both texts, and this insert replaces any placeName the common part put in.
    if (!wayPoint->name().isNull()) {
        p.insert(QStringLiteral("location"), wayPoint->name());
        p.insert(QStringLiteral("placeName"), wayPoint->name());
    }
    return p;
}

// Gives just the common values: name, user description, radius and coordinates. Copying a whole
// place goes through copyAttributesFromPlace() instead.
QVariantMap Place::propertiesFromPlacemark(const Place *place)
{
    return place ? commonPlacemarkProperties(*place) : QVariantMap();
}

// ---- Applying to photos -----------------------------------------------------------------------

const QHash<QString, QString> &Place::imageAttributesMapping()
{
    // Place key to photo key. The names are equal on both sides, but a key's presence matters: an
    // attribute that is not listed, such as placeRadius, is never handed to a photo.
    static const QHash<QString, QString> mapping = [] {
        QHash<QString, QString> m;
        for (const char *key : {"altitude", "location", "city", "country", "countryCode", "heading", "latitude",
                                "longitude", "province", "speed", "viewingDirectionOffset", "waterDepth"})
            m.insert(QString::fromLatin1(key), QString::fromLatin1(key));
        return m;
    }();
    return mapping;
}

QVariantMap Place::imageProperties() const
{
    QVariantMap properties;
    const QHash<QString, QString> &mapping = imageAttributesMapping();
    for (auto it = mapping.cbegin(); it != mapping.cend(); ++it) {
        // A place with altitude 120 and its altitude flag off leaves the altitude out, so the
        // photo keeps its own. Keys without a flag go in whenever they have a value.
        if (hasEnabledFlag(it.key()) && !value(enabledFlagKey(it.key())).toBool())
            continue;
        const QVariant v = value(it.key());
        // Since invalid values are left out, applying a place never clears something the photo
        // already has.
        if (v.isValid())
            properties.insert(it.value(), v);
    }
    return properties;
}

// Reports the values as stored, without asking the enabled flags, unlike imageProperties().
QVariantMap Place::coordinatesDictionary() const
{
    QVariantMap dictionary;
    for (const QString &key : {QStringLiteral("latitude"), QStringLiteral("longitude"), QStringLiteral("altitude"),
                               QStringLiteral("heading"), QStringLiteral("speed")}) {
        const QVariant v = value(key);
        if (v.isValid())
            dictionary.insert(key, v);
    }
    return dictionary;
}

// Turns a map with place keys into one with photo keys, dropping the keys only a place has. No
// flags are involved, as placemarks and waypoints have none here.
static QVariantMap mapped(const QVariantMap &placeProperties)
{
    QVariantMap properties;
    const QHash<QString, QString> &mapping = Place::imageAttributesMapping();
    for (auto it = mapping.cbegin(); it != mapping.cend(); ++it) {
        const QVariant v = placeProperties.value(it.key());
        if (v.isValid())
            properties.insert(it.value(), v);
    }
    return properties;
}

QVariantMap Place::imagePropertiesFromPlacemark(const Place *place) { return place ? place->imageProperties() : QVariantMap(); }

QVariantMap Place::imagePropertiesFromPlacemark(const Placemark &placemark) { return mapped(propertiesFromPlacemark(placemark)); }

QVariantMap Place::imagePropertiesFromPlacemark(const WayPoint *wayPoint) { return mapped(propertiesFromPlacemark(wayPoint)); }

void Place::applyImageProperties(const QVariantMap &properties, const QList<Image *> &images)
{
    // QVariantMap iterates in key order, so a photo gets country before countryCode and latitude
    // before longitude, whatever the order of the mapping's hash.
    for (auto it = properties.cbegin(); it != properties.cend(); ++it)
        for (Image *image : images)
            if (image)
                image->setValue(it.key(), it.value());
}

void Place::applyPlacemark(const Place *place, const QList<Image *> &images)
{
    applyImageProperties(imagePropertiesFromPlacemark(place), images);
}

void Place::applyPlacemark(const Placemark &placemark, const QList<Image *> &images)
{
    applyImageProperties(imagePropertiesFromPlacemark(placemark), images);
}

void Place::applyPlacemark(const WayPoint *wayPoint, const QList<Image *> &images)
{
    applyImageProperties(imagePropertiesFromPlacemark(wayPoint), images);
}

// ---- Options and country ----------------------------------------------------------------------

QVariant Place::valueForOption(const QString &option) const { return ZMCountryRule::valueForOption(this, option); }

void Place::setValueForOption(const QVariant &value, const QString &option)
{
    ZMCountryRule::setValueForOption(this, value, option);
}

void Place::setCountry(const QString &country)
{
    // Stored first, so that the rule finds the new country on the place. While the place is not
    // observing, the value is stored and nothing else follows.
    _Place::setCountry(country);
    if (m_isObserving)
        ZMCountryRule::countryChanged(this, false);
}

void Place::setCountryCode(const QString &code)
{
    _Place::setCountryCode(code);
    if (m_isObserving)
        ZMCountryRule::countryCodeChanged(this, false);
}

void Place::setCountry(const QString &country, bool automatic) { ZMCountryRule::setCountry(this, country, automatic); }

void Place::setCountryCode(const QString &code, bool automatic) { ZMCountryRule::setCountryCode(this, code, automatic); }

void Place::setCountryAndCode(const QString &country, const QString &code)
{
    ZMCountryRule::setCountryAndCode(this, country, code);
}

// ---- Placemark accessors and pasteboard -------------------------------------------------------

LocationCoordinate2D Place::zm_locationCoordinate() const
{
    const QVariant lat = latitude(), lon = longitude();
    // One missing coordinate makes the whole position invalid, instead of pairing the other with a
    // 0.
    if (!lat.isValid() || !lon.isValid())
        return kLocationCoordinate2DInvalid;
    return {lat.toDouble(), lon.toDouble()};
}

QVariant Place::pasteboardPropertyListForType(const QString &type) const
{
    return type == PasteboardType ? QVariant(zm_objectIDPasteboardString(this)) : QVariant();
}

void Place::writeToPasteboard(QMimeData *data) const { zm_writeObjectIDs(data, PasteboardType, {this}); }

// ---- Store hooks ------------------------------------------------------------------------------

void Place::awakeFromInsert()
{
    _Place::awakeFromInsert();
    // Switched on after the base class has finished, so country changes made during its wake-up do
    // not run the country rule.
    startObserving();
}

void Place::awakeFromFetch()
{
    _Place::awakeFromFetch();
    startObserving();
}

void Place::didTurnIntoFault()
{
    // The mirror of waking up: observing ends before the base class starts its own work on the
    // fault.
    stopObserving();
    _Place::didTurnIntoFault();
}

bool Place::validateValue(const QString &key, QVariant *value, Error *error)
{
    // The value is corrected in place before the base class validates it, so the base sees the
    // corrected one. Only an invalid name is replaced; an empty text passes as it is. For the
    // default description, the proposed value is discarded altogether.
    if (value) {
        if (key == PlaceItemAttributes::placeName() && !value->isValid())
            *value = zm_localizedString("Unnamed Place");
        else if (key == PlaceAttributes::placeDefaultDescription())
            *value = composedDefaultDescription();
        else if (key == PlaceAttributes::countryCode())
            ZMCountryRule::validateCountryCode(value);
    }
    return _Place::validateValue(key, value, error);
}

namespace {
// These have to be the fields composedDefaultDescription() reads: one missing here would leave the
// stored description stale after that field changes.
bool isNameOfDescription(const QString &key)
{
    return key == PlaceAttributes::city() || key == PlaceAttributes::province() || key == PlaceAttributes::country()
        || key == PlaceItemAttributes::placeName();
}
} // namespace

void Place::didChangeValue(const QString &key, const QVariant &oldValue, const QVariant &newValue)
{
    // The stored description is the composed one (validation replaces whatever was set): it
    // follows the names at once, and a cleared one comes back at once, so the places list and the
    // searches never see a stale one. Written as a derived value: no undo step of its own, and
    // undoing a name recomputes it.
    if (isNameOfDescription(key) || (key == PlaceAttributes::placeDefaultDescription() && !newValue.isValid())) {
        // Done before the base class handles the change, so that it already finds the new
        // description; the comparison avoids writing an equal text.
        const QString composed = composedDefaultDescription();
        if (placeDefaultDescription() != composed)
            setPrimitiveValue(PlaceAttributes::placeDefaultDescription(), composed);
    }
    _Place::didChangeValue(key, oldValue, newValue);
}

QVariant Place::value(const QString &key) const
{
    // Keys computed here rather than stored. A new one also belongs in derivedKeys() and, with the
    // attributes it depends on, in keyPathsForValuesAffectingValueForKey().
    if (key == kLatitudeEnabled || key == kLongitudeEnabled)
        return coordinatesEnabled();
    if (key == QLatin1String("placeDescription"))
        return placeDescription();
    if (key == QLatin1String("viewingDirection"))
        return viewingDirection();
    if (key == QLatin1String("itemDisabled"))
        return itemDisabled();
    return _Place::value(key);
}

void Place::setValue(const QString &key, const QVariant &value)
{
    // Either key sets the shared flag, so switching latitudeEnabled off switches longitudeEnabled
    // off too.
    if (key == kLatitudeEnabled || key == kLongitudeEnabled) {
        setCoordinatesEnabled(value);
        return;
    }
    _Place::setValue(key, value);
}

QSet<QString> Place::keyPathsForValuesAffectingValueForKey(const QString &key)
{
    // Adds to the base class's set the stored attributes each computed value is built from; one
    // left out would not be reported as affecting that value.
    QSet<QString> keys = _Place::keyPathsForValuesAffectingValueForKey(key);
    if (key == kLatitudeEnabled || key == kLongitudeEnabled)
        keys.insert(PlaceAttributes::coordinatesEnabled());
    else if (key == QLatin1String("placeDescription"))
        keys.unite({PlaceAttributes::placeUserDescription(), PlaceAttributes::placeDefaultDescription(), PlaceAttributes::city(),
                    PlaceAttributes::province(), PlaceAttributes::country(), PlaceItemAttributes::placeName()});
    else if (key == PlaceAttributes::placeDefaultDescription())
        keys.unite({PlaceAttributes::city(), PlaceAttributes::province(), PlaceAttributes::country(), PlaceItemAttributes::placeName()});
    else if (key == QLatin1String("viewingDirection"))
        keys.unite({PlaceAttributes::heading(), PlaceAttributes::viewingDirectionOffset()});
    else if (key == QLatin1String("itemDisabled"))
        keys.insert(PlaceAttributes::parentDisabled());
    return keys;
}

QStringList Place::derivedKeys()
{
    // Has to name the same keys that value() answers itself.
    return {kLatitudeEnabled, kLongitudeEnabled, QStringLiteral("placeDescription"), QStringLiteral("viewingDirection"),
            QStringLiteral("itemDisabled")};
}
