// The generated entity layer: names, key holders, scalar accessors, key dependencies, inverse
// maintenance, user info and the places model's inheritance.

#include "../store/StoreFixture.h"

#include "model/Camera.h"
#include "model/Configuration.h"
#include "model/GPXFile.h"
#include "model/Image.h"
#include "model/Place.h"
#include "model/PlaceGroup.h"
#include "model/TrackLog.h"
#include "model/TrackSegment.h"
#include "model/WayPoint.h"
#include "platform/store/EntityDescription.h"
#include "util/VKManagedObjectAdditions.h"

// Checks the generated entity classes against the two models and then against live objects. The
// first two tests read only static descriptions: entity lists, key names, sort keys and key
// dependencies. The last two insert objects into a fixture's context and follow values through
// typed accessors, generic key access, relationships and fetches. The places test also saves and
// reopens its store, so what it reads afterwards has been through the file.
TEST(EntityModel, EntitiesAttributesAndKeyHolders)
{
    ManagedObjectModel *project = ZMModel::zemlografModel();
    ManagedObjectModel *places = ZMModel::placesModel();
    QStringList names;
    // The names are compared as an ordered list, so an entity that is added, renamed or moved in
    // the model's order fails here.
    for (auto *e : project->entities())
        names << e->name();
    EXPECT_EQ(names, (QStringList{"Camera", "Configuration", "GPXFile", "Image", "ImageKeyword", "Keyword",
                                  "MetaAttribute", "TrackLog", "TrackSegment", "WayPoint"}));
    EXPECT_EQ(project->entity("Image")->attributes().size(), 38);
    EXPECT_EQ(project->entity("WayPoint")->attributes().size(), 17);
    EXPECT_EQ(places->entity("Place")->ownAttributes().size(), 35);
    EXPECT_EQ(places->entity("Place")->superentity(), places->entity("PlaceItem"));
    // Place declares 35 attributes itself and inherits two more from PlaceItem, which gives 37. An
    // attribute added to PlaceItem changes this count but not the one for its own attributes.
    EXPECT_EQ(places->entity("Place")->attributes().size(), 37);
    EXPECT_TRUE(places->entity("Place")->relationship("parent"));

    EXPECT_EQ(ImageAttributes::latitude(), QStringLiteral("latitude"));
    EXPECT_EQ(TrackSegmentRelationships::track(), QStringLiteral("track"));
    EXPECT_EQ(PlaceItemRelationships::parent(), QStringLiteral("parent"));
    EXPECT_EQ(PlaceGroupAttributes::disabled(), QStringLiteral("disabled"));
    EXPECT_EQ(Image::entityName(), QStringLiteral("Image"));
    EXPECT_EQ(PlaceGroup::entityName(), QStringLiteral("PlaceGroup"));
    // Each pair holds the key a class reports and the literal expected. PlaceItem and PlaceGroup
    // are left out: the last test expects their fetch requests to carry no sort descriptors.
    const QList<std::pair<QString, QString>> sortKeys = {
        {ImageUserInfo::defaultSortKey(), "timestamp"}, {ImageKeywordUserInfo::defaultSortKey(), "index"},
        {KeywordUserInfo::defaultSortKey(), "name"},     {PlaceUserInfo::defaultSortKey(), "placeSortIndex"},
        {TrackLogUserInfo::defaultSortKey(), "index"},   {TrackSegmentUserInfo::defaultSortKey(), "index"},
        {WayPointUserInfo::defaultSortKey(), "timestamp"}};
    for (const auto &[actual, expected] : sortKeys)
        EXPECT_EQ(actual, expected);
    // The lazily loaded values are exactly the large binary ones.
    EXPECT_TRUE(project->entity("TrackSegment")->attribute("trackPointArray")->lazy);
    EXPECT_TRUE(project->entity("GPXFile")->attribute("zipData")->lazy);
    EXPECT_FALSE(project->entity("Image")->attribute("sourceData")->lazy);
}

// A scalar key such as isSetUpValue is derived from the stored isSetUp, so an observer of the
// first must hear about changes to the second. The rule runs one way: the stored key itself
// depends on nothing.
TEST(EntityModel, KeyDependenciesOfScalarKeys)
{
    EXPECT_TRUE(_Configuration::keyPathsForValuesAffectingValueForKey(QStringLiteral("isSetUpValue")).contains(QStringLiteral("isSetUp")));
    EXPECT_TRUE(_Configuration::keyPathsForValuesAffectingValueForKey(QStringLiteral("isSetUp")).isEmpty());
    EXPECT_TRUE(_Camera::keyPathsForValuesAffectingValueForKey(QStringLiteral("clockErrorValue")).contains(QStringLiteral("clockError")));
    EXPECT_TRUE(_WayPoint::keyPathsForValuesAffectingValueForKey(QStringLiteral("satValue")).contains(QStringLiteral("sat")));
    // Not scalar: no "Value" form.
    EXPECT_TRUE(_Image::keyPathsForValuesAffectingValueForKey(QStringLiteral("nameValue")).isEmpty());
    EXPECT_TRUE(_Image::keyPathsForValuesAffectingValueForKey(QStringLiteral("latitudeValue")).isEmpty());
    // Inherited attributes keep their rule in sub-entities.
    EXPECT_TRUE(_Place::keyPathsForValuesAffectingValueForKey(QStringLiteral("placeSortIndexValue")).contains(QStringLiteral("placeSortIndex")));
}

// Follows one set of objects from fresh insertion through scalar access and relationship changes.
// Later steps reuse the waypoint and tracks made earlier, so the order of the blocks matters.
TEST(EntityModel, ScalarAccessorsAndInverseMaintenance)
{
    StoreFixture f;
    ManagedObjectContext *c = f.context.get();
    auto *config = Configuration::insertInManagedObjectContext(c);
    EXPECT_FALSE(config->isSetUpValue());
    // An unset number reads as zero or false through its scalar getter, while the plain getter
    // still returns an invalid QVariant. Only the plain one can tell unset from zero.
    EXPECT_EQ(config->extensionLimitSecondsValue(), 0);
    EXPECT_EQ(config->magneticLimitRatioValue(), 0.0);
    EXPECT_FALSE(config->isSetUp().isValid());
    config->setIsSetUpValue(false);
    EXPECT_TRUE(config->isSetUp().isValid()); // a scalar setter stores a number, never absent
    // Generic access by the scalar key follows the same rule: an absent value ends up as a stored
    // 0, not as an empty attribute.
    config->setValue(QStringLiteral("mergingLimitSecondsValue"), QVariant());
    EXPECT_EQ(config->mergingLimitSeconds(), QVariant(qint64(0)));
    auto *wp = WayPoint::insertInManagedObjectContext(c);
    wp->setSatValue(-3);
    EXPECT_EQ(wp->satValue(), -3);
    EXPECT_EQ(wp->value(QStringLiteral("satValue")).toInt(), -3);

    auto *track = TrackLog::insertInManagedObjectContext(c);
    auto *segment = TrackSegment::insertInManagedObjectContext(c);
    track->segmentsSet().add(segment);
    EXPECT_EQ(segment->track(), track);
    auto *other = TrackLog::insertInManagedObjectContext(c);
    // Changing the to-one side must update both collections: the segment leaves the first track
    // and joins the second without an explicit removal.
    segment->setTrack(other);
    EXPECT_TRUE(track->segments().isEmpty());
    EXPECT_TRUE(other->segmentsSet().contains(segment));
    // Removing from the to-many side clears the segment's track but leaves the segment object
    // usable, as the next line reads it.
    other->removeSegmentsObject(segment);
    EXPECT_EQ(segment->track(), nullptr);

    auto *image = Image::insertInManagedObjectContext(c);
    image->setWayPoint(wp);
    EXPECT_TRUE(wp->images().contains(image));
    auto *gpx = GPXFile::insertInManagedObjectContext(c);
    gpx->addTrackLogs({track, other});
    gpx->addWayPoints({wp});
    EXPECT_EQ(track->gpxFile(), gpx);
    EXPECT_EQ(wp->gpxFile(), gpx);
    // Generic access reaches the same relationships.
    EXPECT_EQ(image->value(QStringLiteral("wayPoint")).value<ManagedObject *>(), wp);
    EXPECT_EQ(gpx->value(QStringLiteral("trackLogs")).value<ManagedObjectList>().size(), 2);
    // The null is wrapped as a ManagedObject pointer, so the variant itself is valid and holds no
    // object. It clears the link on both sides.
    image->setValue(QStringLiteral("wayPoint"), QVariant::fromValue<ManagedObject *>(nullptr));
    EXPECT_TRUE(wp->images().isEmpty());
    // Entity pointers of their own class work as values and as predicate constants.
    image->setValue(QStringLiteral("wayPoint"), QVariant::fromValue(wp));
    EXPECT_EQ(image->wayPoint(), wp);
    EXPECT_EQ(f.fetch(Image::entityName(), Predicate::format(QStringLiteral("wayPoint == %@"), {QVariant::fromValue(wp)})).size(), 1);
    EXPECT_EQ(f.fetch(Image::entityName(), Predicate::format(QStringLiteral("wayPoint IN %@"), {QVariant(QVariantList{QVariant::fromValue(wp)})})).size(), 1);
}

// Builds one group with three places, reopens the store and checks that the tree, the sort order
// and the cascading delete still hold.
TEST(EntityModel, PlacesTreeAndDefaultSortedFetches)
{
    StoreFixture f(ZMModel::placesModel(), QStringLiteral("Places-7.0.vkzmplaces"));
    ManagedObjectContext *c = f.context.get();
    auto *group = PlaceGroup::insertInManagedObjectContext(c);
    group->setPlaceName(QStringLiteral("Trips"));
    // Places are inserted with sort indexes 3, 2, 1, the reverse of the expected order, so the
    // later check that index 1 comes first cannot pass through insertion order alone.
    for (int i = 3; i > 0; --i) {
        auto *place = Place::insertInManagedObjectContext(c);
        place->setPlaceSortIndexValue(i);
        place->setParent(group);
        place->setCoordinatesEnabledValue(true);
    }
    EXPECT_EQ(group->placeItems().size(), 3);
    f.save();
    f.reopen(ZMModel::placesModel());
    // The context is taken from the fixture again after reopening, and the group and places are
    // fetched anew. The pointers made before the reopen are not used past this point.
    c = f.context.get();
    // A fetch on the parent entity includes its sub-entities: one group and three places make
    // four.
    EXPECT_EQ(f.fetch(PlaceItem::entityName()).size(), 4);
    // %K stands for a key path, not a value. Only the group has no parent, so one row matches.
    EXPECT_EQ(f.fetch(PlaceItem::entityName(), Predicate::format(QStringLiteral("%K == nil"), {QStringLiteral("parent")})).size(), 1);
    FetchRequest request = vk_fetchRequestForEntityInManagedObjectContext<Place>(c);
    // ASSERT stops the test here, because the next line calls first() on the list, which must not
    // be empty.
    ASSERT_EQ(request.sortDescriptors.size(), 1);
    EXPECT_EQ(request.sortDescriptors.first().key, QStringLiteral("placeSortIndex"));
    const auto places = c->fetch<Place>(request);
    ASSERT_EQ(places.size(), 3);
    EXPECT_EQ(places.first()->placeSortIndexValue(), 1);
    EXPECT_TRUE(places.first()->coordinatesEnabledValue());
    EXPECT_EQ(places.first()->parent()->placeName(), QStringLiteral("Trips"));
    // Entities without a default sort key get no sort descriptors.
    EXPECT_TRUE(vk_fetchRequestForEntityInManagedObjectContext<PlaceGroup>(c).sortDescriptors.isEmpty());
    EXPECT_TRUE(vk_fetchRequestForEntityInManagedObjectContext<PlaceItem>(c).sortDescriptors.isEmpty());
    Error error;
    EXPECT_EQ(vk_fetchAllInManagedObjectContext<Place>(c, &error).size(), 3);
    // Deleting the group takes its places with it.
    c->deleteObject(places.first()->parent());
    // The fetch covers groups and places alike, so zero means that all four objects are gone, not
    // just the group.
    EXPECT_EQ(f.fetch(PlaceItem::entityName()).size(), 0);
}
