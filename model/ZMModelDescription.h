/*
 * Each table takes a macro as its argument and applies it to every row, so a single row yields the
 * index enumerator, the typed accessors, the key string and the store's description of a property.
 * Row order fixes the index: the enumerators and the addAttribute() calls both follow it, which
 * keeps accessors and descriptions in step. The older project models are copied from the finished
 * current one and then altered, so an edit here reaches them too unless the differences table in
 * model/ZMModelVersions.cpp undoes it.
 */
#pragma once
// The entity model of Zemlograf: the one description of both models ("Zemlograf", the project
// store, and "Places", the saved-places store). Everything else is expanded from these tables
// (model/ZMModelMacros.h): the generated base classes (_Image ...), the identifier classes
// (ImageID ...), the key holders (ImageAttributes ...), the entity descriptions the store uses
// (model/ZMModel.cpp) and the store's table layout.
//
// ZM_MODEL_ENTITIES(E): E(model, entity, base class, base identifier class, superentity, abstract)
// ZM_MODEL_USERINFO(U): U(entity, "defaultSortKey" value)
// ZM_ATTRIBUTES_<entity>(A): A(entity, name, Name, type, default, lazy); types are those of
//     AttributeType (platform/store/EntityDescription.h); `lazy` binary values are read from the
//     store on first access.
// ZM_RELATIONSHIPS_<entity>(R): R(entity, name, Name, destination, ToOne|ToMany, inverse, delete rule)
//
// Delete rules: a track's segments and a photo's keyword links go with their owner (Cascade), as
// do the links of a deleted keyword and the items of a deleted place group; every other side is
// cleared (Nullify), so no to-one relationship ever points at a deleted object.

#define ZM_NODEFAULT QVariant()

// The older models get plain numbers as identifiers, "6" down to the oldest. Raising this goes
// together with ZMModelVersions::CurrentVersion and a new entry in the differences table for the
// version left behind, because the chain looks up an entry for every older version.
#define ZM_MODEL_VERSION_Zemlograf "7"
// Numbered on its own: the version chain in model/ZMModelVersions.cpp starts from the project
// model and does not cover this one.
#define ZM_MODEL_VERSION_Places "7.0"

// Every entity listed needs both a ZM_ATTRIBUTES_ and a ZM_RELATIONSHIPS_ table, even an empty
// one, because the expansions paste its name onto those prefixes. The base class column shapes the
// C++ class and the superentity column the store's description, so the two must agree. PlaceItem
// stands before Place and PlaceGroup, so it has been added when they name it as their superentity.
#define ZM_MODEL_ENTITIES(E) \
    E(Zemlograf, Camera, ManagedObject, ManagedObjectID, "", false) \
    E(Zemlograf, Configuration, ManagedObject, ManagedObjectID, "", false) \
    E(Zemlograf, GPXFile, ManagedObject, ManagedObjectID, "", false) \
    E(Zemlograf, Image, ManagedObject, ManagedObjectID, "", false) \
    E(Zemlograf, ImageKeyword, ManagedObject, ManagedObjectID, "", false) \
    E(Zemlograf, Keyword, ManagedObject, ManagedObjectID, "", false) \
    E(Zemlograf, MetaAttribute, ManagedObject, ManagedObjectID, "", false) \
    E(Zemlograf, TrackLog, ManagedObject, ManagedObjectID, "", false) \
    E(Zemlograf, TrackSegment, ManagedObject, ManagedObjectID, "", false) \
    E(Zemlograf, WayPoint, ManagedObject, ManagedObjectID, "", false) \
    E(Places, PlaceItem, ManagedObject, ManagedObjectID, "", false) \
    E(Places, Place, PlaceItem, PlaceItemID, "PlaceItem", false) \
    E(Places, PlaceGroup, PlaceItem, PlaceItemID, "PlaceItem", false)

// An entity named here must also be in ZM_MODEL_ENTITIES, since the builder looks its description
// up by name. The key may be inherited: placeSortIndex of Place is declared on PlaceItem. Entities
// left out, such as Camera, get no UserInfo holder.
#define ZM_MODEL_USERINFO(U) \
    U(Image, "timestamp") \
    U(ImageKeyword, "index") \
    U(Keyword, "name") \
    U(Place, "placeSortIndex") \
    U(TrackLog, "index") \
    U(TrackSegment, "index") \
    U(WayPoint, "timestamp")

// The capitalised name is spelled out because the preprocessor cannot change case; it forms
// setters such as setClockError(). Without a default, an unset clockError is an invalid QVariant,
// yet clockErrorValue() returns 0, so only clockError() tells unset from zero.
#define ZM_ATTRIBUTES_Camera(A) \
    A(Camera, alwaysApplyClockError, AlwaysApplyClockError, Boolean, ZM_NODEFAULT, false) \
    A(Camera, clockError, ClockError, Integer64, ZM_NODEFAULT, false) \
    A(Camera, exportTimeZoneName, ExportTimeZoneName, String, ZM_NODEFAULT, false) \
    A(Camera, extensiblePropertiesData, ExtensiblePropertiesData, Binary, ZM_NODEFAULT, true) \
    A(Camera, isSetUp, IsSetUp, Boolean, ZM_NODEFAULT, false) \
    A(Camera, libraryTimeZoneName, LibraryTimeZoneName, String, ZM_NODEFAULT, false) \
    A(Camera, overrideTimeZone, OverrideTimeZone, Boolean, ZM_NODEFAULT, false) \
    A(Camera, photoTimeZoneName, PhotoTimeZoneName, String, ZM_NODEFAULT, false) \
    A(Camera, timeZoneName, TimeZoneName, String, ZM_NODEFAULT, false)
// An empty table adds no enumerators, so RelationshipEnd keeps the base class's value.
#define ZM_RELATIONSHIPS_Camera(R)

// magneticLimitSeconds is a Double in seconds. The step from version 6 computes it from
// magneticMinutes times 60, so 1.5 becomes 90.0, and an absent value stays absent.
// magneticLimitRatio was only renamed and is mapped without conversion. Renaming either one here
// means changing the differences table as well, which finds attributes by these names.
#define ZM_ATTRIBUTES_Configuration(A) \
    A(Configuration, automaticGeocoding, AutomaticGeocoding, Boolean, ZM_NODEFAULT, false) \
    A(Configuration, extensionLimitSeconds, ExtensionLimitSeconds, Integer64, ZM_NODEFAULT, false) \
    A(Configuration, isSetUp, IsSetUp, Boolean, ZM_NODEFAULT, false) \
    A(Configuration, magneticLimitRatio, MagneticLimitRatio, Double, ZM_NODEFAULT, false) \
    A(Configuration, magneticLimitSeconds, MagneticLimitSeconds, Double, ZM_NODEFAULT, false) \
    A(Configuration, matchingLimitSeconds, MatchingLimitSeconds, Integer64, ZM_NODEFAULT, false) \
    A(Configuration, mergingLimitSeconds, MergingLimitSeconds, Integer64, ZM_NODEFAULT, false) \
    A(Configuration, trackLogGeocoding, TrackLogGeocoding, Boolean, ZM_NODEFAULT, false) \
    A(Configuration, trackLogGeocodingAttributes, TrackLogGeocodingAttributes, Transformable, ZM_NODEFAULT, false) \
    A(Configuration, waypointGeocoding, WaypointGeocoding, Boolean, ZM_NODEFAULT, false)
#define ZM_RELATIONSHIPS_Configuration(R)

// Both binary values are lazy, so a file's name can be read without loading its contents.
#define ZM_ATTRIBUTES_GPXFile(A) \
    A(GPXFile, extensiblePropertiesData, ExtensiblePropertiesData, Binary, ZM_NODEFAULT, true) \
    A(GPXFile, fileName, FileName, String, ZM_NODEFAULT, false) \
    A(GPXFile, zipData, ZipData, Binary, ZM_NODEFAULT, true)
// Deleting a file keeps its tracks and waypoints; only their gpxFile is cleared. The accessor is
// setGpxFile(), although the entity is spelled GPXFile.
#define ZM_RELATIONSHIPS_GPXFile(R) \
    R(GPXFile, trackLogs, TrackLogs, TrackLog, ToMany, gpxFile, Nullify) \
    R(GPXFile, wayPoints, WayPoints, WayPoint, ToMany, gpxFile, Nullify)

// Decimal attributes such as latitude, longitude and altitude get no scalar accessors, so there is
// no latitudeValue(); Double ones such as heading and speed do have them. sourceData is not lazy,
// unlike extensiblePropertiesData. Several names are newer than the data: up to version 4,
// previewPath was previewPathString, and version 2 had neither, only a single path. That path has
// no counterpart in version 3, so the attribute mappings alone would drop it.
#define ZM_ATTRIBUTES_Image(A) \
    A(Image, alternateMasterPath, AlternateMasterPath, String, ZM_NODEFAULT, false) \
    A(Image, altitude, Altitude, Decimal, ZM_NODEFAULT, false) \
    A(Image, ambientHumidity, AmbientHumidity, Decimal, ZM_NODEFAULT, false) \
    A(Image, ambientPressure, AmbientPressure, Double, ZM_NODEFAULT, false) \
    A(Image, ambientTemperature, AmbientTemperature, Double, ZM_NODEFAULT, false) \
    A(Image, artist, Artist, String, ZM_NODEFAULT, false) \
    A(Image, automatic, Automatic, Boolean, ZM_NODEFAULT, false) \
    A(Image, city, City, String, ZM_NODEFAULT, false) \
    A(Image, coordinatesNeedExport, CoordinatesNeedExport, Boolean, ZM_NODEFAULT, false) \
    A(Image, copyright, Copyright, String, ZM_NODEFAULT, false) \
    A(Image, country, Country, String, ZM_NODEFAULT, false) \
    A(Image, countryCode, CountryCode, String, ZM_NODEFAULT, false) \
    A(Image, dateTime, DateTime, Date, ZM_NODEFAULT, false) \
    A(Image, dateTimeString, DateTimeString, String, ZM_NODEFAULT, false) \
    A(Image, extensiblePropertiesData, ExtensiblePropertiesData, Binary, ZM_NODEFAULT, true) \
    A(Image, heading, Heading, Double, ZM_NODEFAULT, false) \
    A(Image, imageIdentifier, ImageIdentifier, String, ZM_NODEFAULT, false) \
    A(Image, label, Label, String, ZM_NODEFAULT, false) \
    A(Image, latitude, Latitude, Decimal, ZM_NODEFAULT, false) \
    A(Image, livePhoto, LivePhoto, Boolean, ZM_NODEFAULT, false) \
    A(Image, location, Location, String, ZM_NODEFAULT, false) \
    A(Image, longLabel, LongLabel, String, ZM_NODEFAULT, false) \
    A(Image, longitude, Longitude, Decimal, ZM_NODEFAULT, false) \
    A(Image, masterPath, MasterPath, String, ZM_NODEFAULT, false) \
    A(Image, mediaType, MediaType, Integer64, ZM_NODEFAULT, false) \
    A(Image, missingMaster, MissingMaster, Boolean, ZM_NODEFAULT, false) \
    A(Image, name, Name, String, ZM_NODEFAULT, false) \
    A(Image, options, Options, Transformable, ZM_NODEFAULT, false) \
    A(Image, overrideTimeZone, OverrideTimeZone, Boolean, ZM_NODEFAULT, false) \
    A(Image, previewPath, PreviewPath, String, ZM_NODEFAULT, false) \
    A(Image, province, Province, String, ZM_NODEFAULT, false) \
    A(Image, sortIndex, SortIndex, Integer64, ZM_NODEFAULT, false) \
    A(Image, sourceData, SourceData, Binary, ZM_NODEFAULT, false) \
    A(Image, sourceIdentifier, SourceIdentifier, String, ZM_NODEFAULT, false) \
    A(Image, speed, Speed, Double, ZM_NODEFAULT, false) \
    A(Image, timestamp, Timestamp, Date, ZM_NODEFAULT, false) \
    A(Image, viewingDirectionOffset, ViewingDirectionOffset, Double, ZM_NODEFAULT, false) \
    A(Image, waterDepth, WaterDepth, Decimal, ZM_NODEFAULT, false)
// Deleting a photo removes its keyword links but not the keywords, and leaves its waypoint in
// place. Each inverse is written out again in the other entity's table, so a rename has to be made
// on both sides.
#define ZM_RELATIONSHIPS_Image(R) \
    R(Image, imageKeywords, ImageKeywords, ImageKeyword, ToMany, image, Cascade) \
    R(Image, wayPoint, WayPoint, WayPoint, ToOne, images, Nullify)

// The index belongs to the link, not to the photo or the keyword, so one keyword can hold a
// different position in each photo.
#define ZM_ATTRIBUTES_ImageKeyword(A) \
    A(ImageKeyword, index, Index, Integer64, ZM_NODEFAULT, false)
// The link entity turns photos and keywords into a many-to-many relation. Deleting a link leaves
// both ends alive. The two inverses share the name imageKeywords but are separate relationships,
// one on Image and one on Keyword.
#define ZM_RELATIONSHIPS_ImageKeyword(R) \
    R(ImageKeyword, image, Image, Image, ToOne, imageKeywords, Nullify) \
    R(ImageKeyword, keyword, Keyword, Keyword, ToOne, imageKeywords, Nullify)

#define ZM_ATTRIBUTES_Keyword(A) \
    A(Keyword, extensiblePropertiesData, ExtensiblePropertiesData, Binary, ZM_NODEFAULT, true) \
    A(Keyword, name, Name, String, ZM_NODEFAULT, false)
// The cascade stops at the links: their image side is Nullify, so deleting a keyword never deletes
// a photo.
#define ZM_RELATIONSHIPS_Keyword(R) \
    R(Keyword, imageKeywords, ImageKeywords, ImageKeyword, ToMany, keyword, Cascade)

// Settings rows of a key and raw bytes. Nothing here makes attributeKey unique, so code that adds
// a row has to look for an existing one first. Each migration step maps this entity before the
// others, wherever it stands in the entity list.
#define ZM_ATTRIBUTES_MetaAttribute(A) \
    A(MetaAttribute, attributeKey, AttributeKey, String, ZM_NODEFAULT, false) \
    A(MetaAttribute, attributeValue, AttributeValue, Binary, ZM_NODEFAULT, false)
#define ZM_RELATIONSHIPS_MetaAttribute(R)

// valueKeys is absent from the models up to version 5, so in the step to version 6 it stays empty
// unless the policy sets it.
#define ZM_ATTRIBUTES_TrackLog(A) \
    A(TrackLog, backupPath, BackupPath, String, ZM_NODEFAULT, false) \
    A(TrackLog, beginDate, BeginDate, Date, ZM_NODEFAULT, false) \
    A(TrackLog, endDate, EndDate, Date, ZM_NODEFAULT, false) \
    A(TrackLog, extensiblePropertiesData, ExtensiblePropertiesData, Binary, ZM_NODEFAULT, true) \
    A(TrackLog, index, Index, Integer64, ZM_NODEFAULT, false) \
    A(TrackLog, name, Name, String, ZM_NODEFAULT, false) \
    A(TrackLog, valueKeys, ValueKeys, Transformable, ZM_NODEFAULT, false)
// Deleting a track takes its segments along but keeps the GPX file, which may hold other tracks
// and waypoints.
#define ZM_RELATIONSHIPS_TrackLog(R) \
    R(TrackLog, gpxFile, GpxFile, GPXFile, ToOne, trackLogs, Nullify) \
    R(TrackLog, segments, Segments, TrackSegment, ToMany, track, Cascade)

// trackPointArray is lazy while the dates and index are not, so segments can be sorted and
// compared by time without loading their points.
#define ZM_ATTRIBUTES_TrackSegment(A) \
    A(TrackSegment, beginDate, BeginDate, Date, ZM_NODEFAULT, false) \
    A(TrackSegment, endDate, EndDate, Date, ZM_NODEFAULT, false) \
    A(TrackSegment, extensiblePropertiesData, ExtensiblePropertiesData, Binary, ZM_NODEFAULT, true) \
    A(TrackSegment, index, Index, Integer64, ZM_NODEFAULT, false) \
    A(TrackSegment, trackPointArray, TrackPointArray, Binary, ZM_NODEFAULT, true)
#define ZM_RELATIONSHIPS_TrackSegment(R) \
    R(TrackSegment, track, Track, TrackLog, ToOne, segments, Nullify)

// sat is the only Integer16 in the tables. satValue() narrows to 16 bits, so values must stay
// within -32768 to 32767. The dilution values hdop, pdop and vdop are Decimal and have to be read
// through their QVariant accessors.
#define ZM_ATTRIBUTES_WayPoint(A) \
    A(WayPoint, altitude, Altitude, Decimal, ZM_NODEFAULT, false) \
    A(WayPoint, baseName, BaseName, String, ZM_NODEFAULT, false) \
    A(WayPoint, cmt, Cmt, String, ZM_NODEFAULT, false) \
    A(WayPoint, desc, Desc, String, ZM_NODEFAULT, false) \
    A(WayPoint, extensiblePropertiesData, ExtensiblePropertiesData, Binary, ZM_NODEFAULT, true) \
    A(WayPoint, fix, Fix, String, ZM_NODEFAULT, false) \
    A(WayPoint, hdop, Hdop, Decimal, ZM_NODEFAULT, false) \
    A(WayPoint, heading, Heading, Double, ZM_NODEFAULT, false) \
    A(WayPoint, latitude, Latitude, Decimal, ZM_NODEFAULT, false) \
    A(WayPoint, longitude, Longitude, Decimal, ZM_NODEFAULT, false) \
    A(WayPoint, name, Name, String, ZM_NODEFAULT, false) \
    A(WayPoint, pdop, Pdop, Decimal, ZM_NODEFAULT, false) \
    A(WayPoint, sat, Sat, Integer16, ZM_NODEFAULT, false) \
    A(WayPoint, speed, Speed, Double, ZM_NODEFAULT, false) \
    A(WayPoint, timestamp, Timestamp, Date, ZM_NODEFAULT, false) \
    A(WayPoint, vdop, Vdop, Decimal, ZM_NODEFAULT, false) \
    A(WayPoint, waterDepth, WaterDepth, Decimal, ZM_NODEFAULT, false)
// Deleting a waypoint keeps its photos and only clears their wayPoint. A photo has at most one
// waypoint, while a waypoint can have many photos.
#define ZM_RELATIONSHIPS_WayPoint(R) \
    R(WayPoint, gpxFile, GpxFile, GPXFile, ToOne, wayPoints, Nullify) \
    R(WayPoint, images, Images, Image, ToMany, wayPoint, Nullify)

// Place and PlaceGroup inherit these two, and their own indexes continue after them. If the base
// class ends at n, placeName is n, placeSortIndex is n + 1, and both altitude of Place and
// collapsed of PlaceGroup start at n + 2. Adding a row here therefore shifts the indexes of both
// subentities.
#define ZM_ATTRIBUTES_PlaceItem(A) \
    A(PlaceItem, placeName, PlaceName, String, ZM_NODEFAULT, false) \
    A(PlaceItem, placeSortIndex, PlaceSortIndex, Integer64, ZM_NODEFAULT, false)
// The parent is a PlaceGroup, itself a PlaceItem, so groups can be nested. Deleting an item leaves
// its group in place.
#define ZM_RELATIONSHIPS_PlaceItem(R) \
    R(PlaceItem, parent, Parent, PlaceGroup, ToOne, placeItems, Nullify)

// Most values are paired with an Enabled flag, so a stored value and its use are separate facts.
// Latitude and longitude have no flags of their own, only the common coordinatesEnabled. An unset
// flag reads as false through its Value accessor. keywordStrings has a second flag,
// keywordStringsReplace.
#define ZM_ATTRIBUTES_Place(A) \
    A(Place, altitude, Altitude, Decimal, ZM_NODEFAULT, false) \
    A(Place, altitudeEnabled, AltitudeEnabled, Boolean, ZM_NODEFAULT, false) \
    A(Place, city, City, String, ZM_NODEFAULT, false) \
    A(Place, cityEnabled, CityEnabled, Boolean, ZM_NODEFAULT, false) \
    A(Place, coordinatesEnabled, CoordinatesEnabled, Boolean, ZM_NODEFAULT, false) \
    A(Place, country, Country, String, ZM_NODEFAULT, false) \
    A(Place, countryCode, CountryCode, String, ZM_NODEFAULT, false) \
    A(Place, countryCodeEnabled, CountryCodeEnabled, Boolean, ZM_NODEFAULT, false) \
    A(Place, countryEnabled, CountryEnabled, Boolean, ZM_NODEFAULT, false) \
    A(Place, heading, Heading, Double, ZM_NODEFAULT, false) \
    A(Place, headingEnabled, HeadingEnabled, Boolean, ZM_NODEFAULT, false) \
    A(Place, keywordStrings, KeywordStrings, Transformable, ZM_NODEFAULT, false) \
    A(Place, keywordStringsEnabled, KeywordStringsEnabled, Boolean, ZM_NODEFAULT, false) \
    A(Place, keywordStringsReplace, KeywordStringsReplace, Boolean, ZM_NODEFAULT, false) \
    A(Place, label, Label, String, ZM_NODEFAULT, false) \
    A(Place, labelEnabled, LabelEnabled, Boolean, ZM_NODEFAULT, false) \
    A(Place, latitude, Latitude, Decimal, ZM_NODEFAULT, false) \
    A(Place, location, Location, String, ZM_NODEFAULT, false) \
    A(Place, locationEnabled, LocationEnabled, Boolean, ZM_NODEFAULT, false) \
    A(Place, longLabel, LongLabel, String, ZM_NODEFAULT, false) \
    A(Place, longLabelEnabled, LongLabelEnabled, Boolean, ZM_NODEFAULT, false) \
    A(Place, longitude, Longitude, Decimal, ZM_NODEFAULT, false) \
    A(Place, options, Options, Transformable, ZM_NODEFAULT, false) \
    A(Place, parentDisabled, ParentDisabled, Boolean, ZM_NODEFAULT, false) \
    A(Place, placeDefaultDescription, PlaceDefaultDescription, String, ZM_NODEFAULT, false) \
    A(Place, placeRadius, PlaceRadius, Double, ZM_NODEFAULT, false) \
    A(Place, placeUserDescription, PlaceUserDescription, String, ZM_NODEFAULT, false) \
    A(Place, province, Province, String, ZM_NODEFAULT, false) \
    A(Place, provinceEnabled, ProvinceEnabled, Boolean, ZM_NODEFAULT, false) \
    A(Place, speed, Speed, Double, ZM_NODEFAULT, false) \
    A(Place, speedEnabled, SpeedEnabled, Boolean, ZM_NODEFAULT, false) \
    A(Place, viewingDirectionOffset, ViewingDirectionOffset, Double, ZM_NODEFAULT, false) \
    A(Place, viewingDirectionOffsetEnabled, ViewingDirectionOffsetEnabled, Boolean, ZM_NODEFAULT, false) \
    A(Place, waterDepth, WaterDepth, Decimal, ZM_NODEFAULT, false) \
    A(Place, waterDepthEnabled, WaterDepthEnabled, Boolean, ZM_NODEFAULT, false)
// Empty because parent comes from PlaceItem; declaring it again would give Place a second
// relationship of that name.
#define ZM_RELATIONSHIPS_Place(R)

#define ZM_ATTRIBUTES_PlaceGroup(A) \
    A(PlaceGroup, collapsed, Collapsed, Boolean, ZM_NODEFAULT, false) \
    A(PlaceGroup, disabled, Disabled, Boolean, ZM_NODEFAULT, false)
// The destination is PlaceItem, so a group can hold places and further groups, and the cascade
// runs through all levels. Deleting a group that holds one place and a subgroup with two places
// removes five objects.
#define ZM_RELATIONSHIPS_PlaceGroup(R) \
    R(PlaceGroup, placeItems, PlaceItems, PlaceItem, ToMany, parent, Cascade)
