// The track-geocoding settings and advanced sheets on a real project: set-up mode, OK's outcomes,
// the stored defaults and the nested undo group of the advanced sheet (the window's commands are
// tested with the application).
#include "TrackGeocodeSheetFixture.h"

#include "geotag/ZMAdvancedTrackGeocodeSheetViewController.h"
#include "geotag/ZMGeotagSheets.h"
#include "geotag/ZMImageGeocodingSheetViewController.h"
#include "geotag/ZMTrackGeocodeSheetViewController.h"
#include "platform/UserDefaults.h"
#include "ui/ZMGeotagSheetFactory.h"
#include "ui/ZMParentWindow.h"
#include "ui/ZMUserDefaults.h"

#include <QCheckBox>
#include <QDialog>
#include <QPushButton>
#include <QSpinBox>

using namespace geotagtest;
using namespace trackgeocodetest;

namespace {

template <class Page> Page *topPage(const QPointer<ZMNavigationSheetController> &sheet)
{
    return sheet ? qobject_cast<Page *>(sheet->topSheetViewController()) : nullptr;
}

} // namespace

TEST_F(TrackGeocodeSheetTest, SetUpModeOffersTheTrackValues)
{
    ASSERT_FALSE(project.configuration()->isSetUpValue());
    auto *page = new ZMTrackGeocodeSheetViewController;
    page->setTrackValueKeys({"altitude", "heading"});
    QPointer<ZMNavigationSheetController> sheet = project.begin(page);
    ASSERT_TRUE(waitFor([&] { return sheet && sheet->window()->isVisible(); }));
    saveScreenshot(sheet->window(), QStringLiteral("track-geocode-sheet"));

    EXPECT_EQ((QSet<QString>{"coordinates", "altitude", "heading"}), page->tableView()->enabledKeys());
    EXPECT_TRUE(page->cancelButton()->isHidden());
    EXPECT_TRUE(page->okButtonEnabled());
    EXPECT_TRUE(page->okButton()->isEnabled());
    EXPECT_EQ(QStringLiteral("GPS data geocoding settings"), page->headerMessage());

    // The coordinates row cannot be switched off.
    page->tableView()->setKeyEnabled(QStringLiteral("coordinates"), false);
    page->tableView()->setKeyEnabled(QStringLiteral("altitude"), false);
    EXPECT_EQ((QSet<QString>{"coordinates", "heading"}), page->tableView()->enabledKeys());

    project.configuration()->setAutomaticGeocodingValue(false);
    page->okSheet();
    ASSERT_TRUE(project.waitForEnd());
    EXPECT_EQ(1, project.endedCode);
    EXPECT_TRUE(project.configuration()->isSetUpValue());
    EXPECT_EQ((QSet<QString>{"coordinates", "heading"}), project.configuration()->trackLogGeocodingAttributeSet());
}

TEST_F(TrackGeocodeSheetTest, OkOutcomes)
{
    project.track(0, 30);
    Image *a = project.photo(QStringLiteral("a.jpg"), minutes(3));
    Image *b = project.photo(QStringLiteral("b.jpg"), minutes(4));
    a->setAutomaticValue(false);
    b->setAutomaticValue(false);
    Image *other = project.photo(QStringLiteral("c.jpg"), minutes(5));

    struct Case
    {
        const char *what;
        bool setUpMode;
        bool automatic;
        bool skip;
        bool workerExpected;
    };
    const Case cases[] = {
        {"normal mode with two photos: forced worker on them", false, false, false, true},
        {"set-up mode, automatic off: closes", true, false, false, false},
        {"set-up mode, automatic on, skip: closes", true, true, true, false},
        {"set-up mode, automatic on: worker over the project", true, true, false, true},
    };
    for (const Case &c : cases) {
        project.ended = 0;
        for (Image *image : {a, b, other})
            image->setCoordinates(QVariant());
        // a and b placed by the user, c without a position.
        for (Image *image : {a, b})
            image->setCoordinates(QVariantList{-1.0, -2.0});
        project.configuration()->setIsSetUpValue(false);
        project.configuration()->setAutomaticGeocodingValue(c.automatic);
        project.configuration()->setTrackLogGeocodingValue(true);
        auto *page = new ZMTrackGeocodeSheetViewController;
        page->setImagesProvider([&](bool) { return QList<Image *>{a, b}; });
        if (c.setUpMode)
            page->setTrackValueKeys({"altitude"});
        page->setSkipAutomaticGeocoding(c.skip);
        QPointer<ZMNavigationSheetController> sheet = project.begin(page);
        ASSERT_TRUE(waitFor([&] { return sheet && sheet->window()->isVisible(); })) << c.what;
        page->okSheet();
        if (c.workerExpected) {
            auto *worker = topPage<ZMImageGeocodingSheetViewController>(sheet);
            ASSERT_TRUE(worker) << c.what;
            EXPECT_EQ(c.setUpMode ? std::nullopt : std::optional(QList<Image *>({a, b})), worker->images()) << c.what;
            EXPECT_EQ(!c.setUpMode, worker->forceGeocoding()) << c.what;
        }
        ASSERT_TRUE(project.waitForEnd()) << c.what;
        EXPECT_EQ(1, project.endedCode) << c.what;
        EXPECT_TRUE(project.configuration()->isSetUpValue()) << c.what;
        // Forced on a and b (placed by the user); the project run takes only the photo without a
        // position and leaves the placed ones.
        EXPECT_EQ(c.workerExpected && !c.setUpMode ? 3.0 : -1.0, a->latitude().toDouble()) << c.what;
        EXPECT_EQ(c.workerExpected && c.setUpMode, other->latitude().isValid()) << c.what;
        settle();
    }
}

// A project without photos (a new one after its first track import) has nothing for automatic
// geocoding to do: OK ends the sheet at once. It used to fade in a worker that ended at once,
// keeping the import's sheet up some 400 ms after the track was on the map.
TEST_F(TrackGeocodeSheetTest, OkInSetUpModeOfAProjectWithoutPhotosEndsAtOnce)
{
    project.track(0, 30);
    project.configuration()->setAutomaticGeocodingValue(true);
    project.configuration()->setTrackLogGeocodingValue(true);
    auto *page = new ZMTrackGeocodeSheetViewController;
    page->setTrackValueKeys({"altitude"});
    QPointer<ZMNavigationSheetController> sheet = project.begin(page);
    ASSERT_TRUE(waitFor([&] { return sheet && sheet->window()->isVisible(); }));
    page->okSheet();
    EXPECT_FALSE(topPage<ZMImageGeocodingSheetViewController>(sheet)) << "a worker with no photo to geocode";
    EXPECT_FALSE(sheet && sheet->window()->isVisible());
    ASSERT_TRUE(project.waitForEnd());
    EXPECT_EQ(1, project.endedCode);
    EXPECT_TRUE(project.configuration()->isSetUpValue());
}

TEST_F(TrackGeocodeSheetTest, OkStoresTheChoicesInTheDefaults)
{
    auto *page = new ZMTrackGeocodeSheetViewController;
    page->setTrackValueKeys({});
    QPointer<ZMNavigationSheetController> sheet = project.begin(page);
    ASSERT_TRUE(waitFor([&] { return sheet && sheet->window()->isVisible(); }));
    page->tableView()->setKeyEnabled(QStringLiteral("speed"), true);
    page->tableView()->setKeyEnabled(QStringLiteral("altitude"), false);
    page->wayPointCheckbox()->setChecked(true);
    page->automaticCheckbox()->setChecked(false);
    page->okSheet();
    ASSERT_TRUE(project.waitForEnd());

    UserDefaults *d = UserDefaults::standard();
    EXPECT_TRUE(d->boolForKey(QStringLiteral("waypointGeocoding")));
    EXPECT_FALSE(d->boolForKey(QStringLiteral("automaticGeocoding")));
    QHash<QString, bool> stored;
    for (const QVariant &row : d->arrayForKey(QStringLiteral("gcProperties7")))
        stored.insert(row.toMap().value("key").toString(), row.toMap().value("enabled").toBool());
    EXPECT_TRUE(stored.value("speed"));
    EXPECT_FALSE(stored.value("altitude"));
    EXPECT_FALSE(stored.contains("coordinates")); // the factory rows only
    EXPECT_TRUE(stored.contains("waterDepth"));
}

TEST(ZMPropertyTable, FactoryRowsKeepFlagsOfKeysTheTableLacks)
{
    const QVariantList factory{QVariantMap{{"key", "altitude"}, {"enabled", true}},
                               QVariantMap{{"key", "pressure"}, {"enabled", true}, {"unit", "hPa"}}};
    const QVariantList rows = ZMPropertyTable::rowsWithEnabledFlags(factory, {{"altitude", false}});
    ASSERT_EQ(2, rows.size());
    EXPECT_FALSE(rows[0].toMap().value("enabled").toBool());
    EXPECT_TRUE(rows[1].toMap().value("enabled").toBool());
    EXPECT_EQ(QStringLiteral("hPa"), rows[1].toMap().value("unit").toString());
}

TEST_F(TrackGeocodeSheetTest, AdvancedCancelDropsOnlyTheLimitEdits)
{
    project.configuration()->setMergingLimitSecondsValue(1800);
    auto *page = new ZMTrackGeocodeSheetViewController;
    page->setImagesProvider([](bool) { return QList<Image *>(); });
    QPointer<ZMNavigationSheetController> sheet = project.begin(page);
    ASSERT_TRUE(waitFor([&] { return sheet && sheet->window()->isVisible(); }));
    page->wayPointCheckbox()->setChecked(true); // an edit of the settings page, kept
    page->tableView()->setKeyEnabled(QStringLiteral("heading"), true);

    page->advancedAction();
    auto *advanced = topPage<ZMAdvancedTrackGeocodeSheetViewController>(sheet);
    ASSERT_TRUE(advanced);
    ASSERT_TRUE(waitFor([&] { return advanced->mergingLimitField()->isVisible(); }));
    saveScreenshot(sheet->window(), QStringLiteral("track-geocode-advanced-sheet"));
    EXPECT_TRUE(advanced->isUndoGroupNested());
    advanced->mergingLimitField()->setValue(60);
    EXPECT_EQ(60, project.configuration()->mergingLimitSecondsValue());
    advanced->cancel();

    auto *back = topPage<ZMTrackGeocodeSheetViewController>(sheet);
    ASSERT_TRUE(back);
    EXPECT_EQ(1800, project.configuration()->mergingLimitSecondsValue());
    EXPECT_TRUE(project.configuration()->waypointGeocodingValue());
    EXPECT_TRUE(back->tableView()->enabledKeys().contains(QStringLiteral("heading")));
    EXPECT_EQ(0, project.ended);

    // OK stores all five limits under their own names.
    back->advancedAction();
    advanced = topPage<ZMAdvancedTrackGeocodeSheetViewController>(sheet);
    ASSERT_TRUE(advanced);
    advanced->extensionLimitField()->setValue(120);
    advanced->mergingLimitField()->setValue(900);
    advanced->matchingLimitField()->setValue(30);
    advanced->magneticLimitSecondsField()->setValue(600);
    advanced->magneticLimitRatioField()->setValue(0.25);
    advanced->okSheet();
    ASSERT_TRUE(topPage<ZMTrackGeocodeSheetViewController>(sheet));
    UserDefaults *d = UserDefaults::standard();
    EXPECT_EQ(120, d->integerForKey(QStringLiteral("extensionLimitSeconds")));
    EXPECT_EQ(900, d->integerForKey(QStringLiteral("mergingLimitSeconds")));
    EXPECT_EQ(30, d->integerForKey(QStringLiteral("matchingLimitSeconds")));
    EXPECT_DOUBLE_EQ(600, d->doubleForKey(QStringLiteral("magneticLimitSeconds")));
    EXPECT_DOUBLE_EQ(0.25, d->doubleForKey(QStringLiteral("magneticLimitRatio")));
    EXPECT_EQ(900, project.configuration()->mergingLimitSecondsValue());

    // The advanced sheet again, cancelled without an edit: the limits confirmed before stay (its
    // empty group used to be dropped, and the cancel undid the confirmed round instead).
    topPage<ZMTrackGeocodeSheetViewController>(sheet)->advancedAction();
    advanced = topPage<ZMAdvancedTrackGeocodeSheetViewController>(sheet);
    ASSERT_TRUE(advanced);
    advanced->cancel();
    ASSERT_TRUE(topPage<ZMTrackGeocodeSheetViewController>(sheet));
    EXPECT_EQ(900, project.configuration()->mergingLimitSecondsValue());

    // Cancel of the whole sheet rolls back every edit since it began.
    topPage<ZMTrackGeocodeSheetViewController>(sheet)->cancel();
    ASSERT_TRUE(project.waitForEnd());
    EXPECT_EQ(0, project.endedCode);
    EXPECT_EQ(1800, project.configuration()->mergingLimitSecondsValue());
    EXPECT_FALSE(project.configuration()->waypointGeocodingValue());
}

// A new user's project takes the factory settings: automatic geocoding on, and the sheet shows it
// ticked (Reset ticks it again). It used to start off, so a camera clock fixed after matching left
// every matched photo where its old time had put it.
TEST_F(TrackGeocodeSheetTest, ANewUserGeocodesAutomatically)
{
    UserDefaults factory{QString()};
    factory.registerDefaults(ZMUserDefaults::factoryDefaults());
    project.configuration()->setDefaultValues(true, &factory);
    EXPECT_TRUE(project.configuration()->automaticGeocodingValue());

    auto *page = new ZMTrackGeocodeSheetViewController;
    QPointer<ZMNavigationSheetController> sheet = project.begin(page);
    ASSERT_TRUE(waitFor([&] { return sheet && sheet->window()->isVisible(); }));
    EXPECT_TRUE(page->automaticCheckbox()->isChecked());
    page->automaticCheckbox()->setChecked(false);
    EXPECT_FALSE(project.configuration()->automaticGeocodingValue());
    page->resetSettings();
    EXPECT_TRUE(page->automaticCheckbox()->isChecked());
    EXPECT_TRUE(project.configuration()->automaticGeocodingValue());
    page->cancel();
    ASSERT_TRUE(project.waitForEnd());
}
