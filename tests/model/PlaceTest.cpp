// Saved places: the disabled state along the tree, descriptions (following the names at once),
// copying from photos and placemarks (naming keeps the position), bookmark migration, and applying
// places and placemarks to photos.
#include "FileRows.h"
#include "ModelFixture.h"

#include "model/Image.h"
#include "model/Place.h"
#include "model/PlaceGroup.h"
#include "model/WayPoint.h"
#include "platform/store/UndoManager.h"

#include <QMimeData>

#include <functional>

namespace {
struct PlacesFixture
{
    ModelFixture places{ZMModel::placesModel()};
    ModelFixture project;
    Place *place() { return Place::insertInManagedObjectContext(places.context.get()); }
    PlaceGroup *group() { return PlaceGroup::insertInManagedObjectContext(places.context.get()); }
    Image *image() { return Image::insertInManagedObjectContext(project.context.get()); }
};
} // namespace

TEST(PlaceTest, DisabledStateFollowsTheTree)
{
    PlacesFixture f;
    PlaceGroup *grand = f.group(), *parent = f.group(), *inner = f.group();
    parent->setParent(grand);
    Place *p = f.place();
    EXPECT_FALSE(p->parentDisabledValue());
    grand->setDisabledValue(true);
    p->setParent(parent);
    EXPECT_TRUE(p->parentDisabledValue());
    EXPECT_TRUE(p->itemDisabled());
    grand->setDisabledValue(false);
    EXPECT_FALSE(p->parentDisabledValue());

    // A disabled group inside an enabled one.
    inner->setParent(parent);
    Place *q = f.place();
    q->setParent(inner);
    inner->setDisabledValue(true);
    EXPECT_TRUE(q->parentDisabledValue());
    EXPECT_TRUE(inner->itemDisabled());
    EXPECT_FALSE(parent->itemDisabled());
    EXPECT_FALSE(p->parentDisabledValue());
    // Moving the disabled group under a top-level enabled one keeps its places disabled.
    inner->setParent(nullptr);
    EXPECT_TRUE(q->parentDisabledValue());
}

// Before, a place moved into a group that had left the store (deleted unsaved, or its insertion
// undone) took that group's disabled state although the move was refused, and a group given
// children it couldn't take (or a group out of the store given any) renumbered them first. Each
// tree setter is refused whole: the store's file and every item hold what they held, and no undo
// step is recorded.
TEST(PlaceTest, TreeSettersWithAGroupOutOfTheStoreChangeNothing)
{
    const struct
    {
        const char *what;
        std::function<void(PlaceGroup *out, PlaceGroup *group, QList<PlaceItem *> items)> set;
    } cases[] = {
        {"a place moved into it", [](PlaceGroup *out, PlaceGroup *, QList<PlaceItem *> items) {
             static_cast<Place *>(items.first())->setParent(out);
         }},
        {"a group moved into it", [](PlaceGroup *out, PlaceGroup *group, QList<PlaceItem *>) { group->setParent(out); }},
        {"it among a group's new children", [](PlaceGroup *out, PlaceGroup *group, QList<PlaceItem *> items) {
             group->setChildren({items.at(1), items.at(0), out});
         }},
        {"its own new children", [](PlaceGroup *out, PlaceGroup *, QList<PlaceItem *> items) {
             out->setChildren({items.at(1), items.at(0)});
         }},
        {"its own disabled state", [](PlaceGroup *out, PlaceGroup *, QList<PlaceItem *>) { out->setDisabledValue(false); }},
    };
    for (const bool undoInsertion : {false, true}) {
        for (const auto &test : cases) {
            SCOPED_TRACE(std::string(test.what) + (undoInsertion ? ", insertion undone" : ", deleted unsaved"));
            PlacesFixture f;
            ManagedObjectContext *c = f.places.context.get();
            UndoManager *undo = c->undoManager();
            PlaceGroup *group = f.group();
            group->setPlaceName("Alps");
            QList<PlaceItem *> items;
            for (const char *name : {"Hut", "Lake"}) {
                Place *place = f.place();
                place->setPlaceName(name);
                place->setParent(group);
                items << place;
            }
            group->setChildren(items);
            f.places.save();
            undo->closeEventGroup();
            undo->beginUndoGrouping();
            PlaceGroup *out = f.group();
            out->setDisabledValue(true);
            undo->endUndoGrouping();
            if (undoInsertion) {
                undo->undo();
            } else {
                undo->beginUndoGrouping();
                c->deleteObject(out);
                undo->endUndoGrouping();
            }
            ASSERT_FALSE(out->isInContext());
            const QMap<QString, QVariantList> rowsBefore = filerows::fileRows(f.places.path);
            auto state = [&] {
                QVariantList values;
                for (PlaceItem *item : items + QList<PlaceItem *>{group, out}) {
                    values << item->placeSortIndex() << QVariant::fromValue<ManagedObject *>(item->parent());
                    if (auto *place = dynamic_cast<Place *>(item))
                        values << place->parentDisabled();
                    else
                        values << static_cast<PlaceGroup *>(item)->disabled();
                }
                return values;
            };
            const QVariantList before = state();
            const int steps = undo->undoCount();

            undo->beginUndoGrouping();
            test.set(out, group, items);
            undo->endUndoGrouping();
            EXPECT_EQ(state(), before);
            EXPECT_EQ(undo->undoCount(), steps);
            f.places.save();
            EXPECT_EQ(filerows::joined(filerows::differences(rowsBefore, filerows::fileRows(f.places.path))), "");
        }
    }
}

TEST(PlaceTest, DescriptionsAndValidation)
{
    PlacesFixture f;
    Place *p = f.place();
    struct Case { QString city, province, country, name; QString expected; };
    const Case cases[] = {
        {"Bern", QString(), "Switzerland", "x", "Bern, Switzerland"},
        {"", QString(), QString(), "x", ""},
        {QString(), QString(), QString(), QString(), "Unnamed Place"},
        {QString(), QString(), QString(), "Hut", "Hut"},
    };
    for (const Case &c : cases) {
        p->setCity(c.city);
        p->setProvince(c.province);
        p->setCountry(c.country);
        p->setPlaceName(c.name);
        QVariant v;
        EXPECT_TRUE(p->validateValue("placeDefaultDescription", &v, nullptr));
        EXPECT_EQ(v.toString(), c.expected);
    }
    QVariant name;
    EXPECT_TRUE(p->validateValue("placeName", &name, nullptr));
    EXPECT_EQ(name.toString(), "Unnamed Place");
    QVariant groupName;
    EXPECT_TRUE(f.group()->validateValue("placeName", &groupName, nullptr));
    EXPECT_EQ(groupName.toString(), "Unnamed Group");
    p->setPlaceDefaultDescription("default");
    p->setPlaceUserDescription("");
    EXPECT_EQ(p->placeDescription(), "");
    p->setPlaceUserDescription(QString());
    EXPECT_EQ(p->placeDescription(), "default");
}

TEST(PlaceTest, DefaultDescriptionFollowsTheNamesAtOnceAndWithUndo)
{
    // Before, it was composed only when the place was first saved: names given later left
    // "Unnamed Place" in the store.
    PlacesFixture f;
    UndoManager *undo = f.places.context->undoManager();
    ASSERT_TRUE(undo);
    Place *p = f.place();
    f.places.save();
    EXPECT_EQ(p->placeDefaultDescription(), "Unnamed Place");
    undo->closeEventGroup();
    undo->removeAllActions();
    p->setCity("Zürich");
    p->setCountry("Switzerland");
    EXPECT_EQ(p->placeDescription(), "Zürich, Switzerland");
    undo->closeEventGroup();
    undo->undo();
    EXPECT_TRUE(p->city().isNull());
    EXPECT_EQ(p->placeDefaultDescription(), "Unnamed Place");
    undo->redo();
    EXPECT_EQ(p->placeDefaultDescription(), "Zürich, Switzerland");
    // A cleared description (as copying from a placemark clears it) is composed again.
    p->setPlaceDefaultDescription(QString());
    EXPECT_EQ(p->placeDefaultDescription(), "Zürich, Switzerland");
    f.places.save();
    f.places.reopen();
    const QList<Place *> stored = f.places.all<Place>();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first()->placeDefaultDescription(), "Zürich, Switzerland");

    // Named from a geocoder's answer, a place keeps its own position, altitude 0 included.
    Place *named = stored.first();
    named->setLatitude(39.8561);
    named->setLongitude(-104.6737);
    named->setAltitude(0.0);
    named->setPlaceName("Airport");
    Placemark town;
    town.name = town.locality = "Brighton";
    town.country = "United States";
    town.location = {39.98, -104.82};
    town.altitude = 1519;
    named->copyNamesFromPlacemark(town);
    EXPECT_EQ(named->latitude(), QVariant(39.8561));
    EXPECT_EQ(named->longitude(), QVariant(-104.6737));
    EXPECT_EQ(named->altitude(), QVariant(0.0));
    EXPECT_EQ(named->city(), "Brighton");
    EXPECT_EQ(named->placeName(), "Airport");
    EXPECT_EQ(named->placeDefaultDescription(), "Brighton, United States");
}

TEST(PlaceTest, ApplyingAPlaceWritesOnlyEnabledValues)
{
    PlacesFixture f;
    Place *p = f.place();
    p->setLatitude(10.0);
    p->setLongitude(20.0);
    p->setCity("Zermatt");
    p->setProvince("Valais");
    p->setCityEnabledValue(true);
    p->setCoordinatesEnabledValue(false);
    Image *a = f.image(), *b = f.image();
    a->setLatitude(1.0);
    a->setLongitude(2.0);
    a->setCoordinatesNeedExportValue(false);
    a->setCity("Old");
    Place::applyPlacemark(p, {a, b});
    EXPECT_EQ(a->city(), "Zermatt");
    EXPECT_EQ(b->city(), "Zermatt");
    EXPECT_EQ(a->locationCoordinate(), (LocationCoordinate2D{1.0, 2.0}));
    EXPECT_FALSE(a->coordinatesNeedExportValue());
    EXPECT_TRUE(a->province().isNull());
    EXPECT_FALSE(b->isGeocoded());
    // The coordinates dictionary ignores the flags.
    EXPECT_EQ(p->coordinatesDictionary().value("latitude").toDouble(), 10.0);

    // An enabled but empty city leaves the photos' cities alone.
    p->setCity(QString());
    Place::applyPlacemark(p, {a});
    EXPECT_EQ(a->city(), "Zermatt");

    // Coordinates enabled: a different position removes a waypoint link and marks the export.
    WayPoint *w = WayPoint::insertInManagedObjectContext(f.project.context.get());
    w->setName("W");
    w->setLatitude(1.0);
    w->setLongitude(2.0);
    a->setWayPoint(w);
    a->setCoordinatesNeedExportValue(false);
    p->setValue("latitudeEnabled", true);
    EXPECT_TRUE(p->coordinatesEnabledValue());
    Place::applyPlacemark(p, {a});
    EXPECT_EQ(a->wayPoint(), nullptr);
    EXPECT_TRUE(a->coordinatesNeedExportValue());
    EXPECT_FALSE(a->automaticValue());

    // A country without code fills the photos' empty codes.
    p->setCountry("Switzerland");
    p->setCountryCode(QString());
    p->setCountryCodeEnabledValue(false);
    p->setCountryEnabledValue(true);
    Place::applyPlacemark(p, {b});
    EXPECT_EQ(b->countryCode(), "CH");
}

TEST(PlaceTest, PlacemarksAndPhotosFillPlaces)
{
    PlacesFixture f;
    Placemark mark;
    mark.name = "Matterhorn";
    mark.location = {45.976, 7.658};
    mark.altitude = 4478;
    mark.locality = "Zermatt";
    mark.country = "Switzerland";
    mark.ISOcountryCode = "CH";
    // Placemarks carry no flags: everything they have is applied.
    Image *i = f.image();
    Place::applyPlacemark(mark, {i});
    EXPECT_EQ(i->locationCoordinate(), (LocationCoordinate2D{45.976, 7.658}));
    EXPECT_EQ(i->altitude().toDouble(), 4478.0);
    EXPECT_EQ(i->location(), "Matterhorn");
    EXPECT_EQ(i->countryCode(), "CH");

    Place *p = f.place();
    p->setPlaceRadius(500.0);
    p->setLabelEnabledValue(false);
    p->copyPropertiesFromPlacemark(mark, false);
    EXPECT_EQ(p->placeName(), "Matterhorn");
    EXPECT_EQ(p->city(), "Zermatt");
    EXPECT_FALSE(p->placeRadius().isValid()); // no region: cleared
    EXPECT_TRUE(p->headingEnabledValue());    // every flag of an attribute key ends YES
    EXPECT_FALSE(p->labelEnabledValue());     // label is not an attribute key
    Place *keep = f.place();
    keep->setPlaceName("Mine");
    keep->copyPropertiesFromPlacemark(mark, true);
    EXPECT_EQ(keep->placeName(), "Mine");

    // From a photo: values with flags by presence; the country pair marked automatic.
    Image *photo = f.image();
    photo->setCity("Täsch");
    photo->setLocation("Station");
    Place *fromPhoto = f.place();
    fromPhoto->copyPropertiesFromImage(photo);
    EXPECT_EQ(fromPhoto->city(), "Täsch");
    EXPECT_TRUE(fromPhoto->cityEnabledValue());
    EXPECT_FALSE(fromPhoto->altitudeEnabledValue());
    EXPECT_TRUE(fromPhoto->countryCode().isNull());
    EXPECT_TRUE(fromPhoto->valueForOption("automaticCountryName").toBool());
    EXPECT_TRUE(fromPhoto->valueForOption("automaticCountryCode").toBool());
    EXPECT_EQ(fromPhoto->placeName(), "Station");

    // Merging fills only empty values.
    Place *merged = f.place();
    merged->setCity("Visp");
    merged->mergePropertiesFromPlace(p);
    EXPECT_EQ(merged->city(), "Visp");
    EXPECT_EQ(merged->country(), "Switzerland");

    // The places' own automatic country, and the pasteboard form.
    Place *auto_ = f.place();
    auto_->setCountry("Austria");
    EXPECT_EQ(auto_->countryCode(), "AT");
    EXPECT_FALSE(auto_->pasteboardPropertyListForType("com.varnok.Zemlograf.Image.ID").isValid());
    QMimeData data;
    auto_->writeToPasteboard(&data);
    EXPECT_TRUE(data.hasFormat("com.varnok.Zemlograf.Place.ID"));
}

TEST(PlaceTest, BookmarksBecomePlacesAfterTheHighestSortIndex)
{
    DefaultsScope scope({{"bookmarks", QVariantList{QVariantMap{{"name", "Home"}, {"lat", 47.5}, {"lon", 8.5}},
                                                     QVariantMap{{"name", "No position"}}}}});
    {
        PlacesFixture f;
        Place::migrateBookmarks(f.places.context.get());
        QList<qint64> indexes;
        for (Place *p : f.places.all<Place>())
            indexes << p->placeSortIndexValue();
        std::sort(indexes.begin(), indexes.end());
        EXPECT_EQ(indexes, (QList<qint64>{0, 1}));
    }
    PlacesFixture f;
    f.place()->setPlaceSortIndexValue(7);
    EXPECT_EQ(Place::maxPlaceSortIndex(f.places.context.get()), 7);
    Place::migrateBookmarks(f.places.context.get());
    QList<Place *> all = f.places.all<Place>();
    ASSERT_EQ(all.size(), 3);
    for (Place *p : all) {
        if (p->placeName() == "Home") {
            EXPECT_EQ(p->placeSortIndexValue(), 8);
            EXPECT_EQ(p->latitude().toDouble(), 47.5);
        } else if (p->placeName() == "No position") {
            EXPECT_EQ(p->placeSortIndexValue(), 9);
            EXPECT_FALSE(p->latitude().isValid());
        }
    }
}
