// The geocoding worker on a real project: who takes part, the progress count, photos without a
// time or not automatic, and the sheet ending with OK.
#include "GeotagSheetFixture.h"

#include "geotag/ZMImageGeocodingSheetViewController.h"

#include "ui/ZMSheetErrorsController.h"

#include <QApplication>
#include <QProgressBar>

using namespace geotagtest;
using Worker = ZMImageGeocodingSheetViewController;

TEST(ZMImageGeocodingWorker, ValueKeysFollowTheEnabledProperties)
{
    // "coordinates" stands for two keys, and "waterDepth" contributes none.
    EXPECT_EQ((QStringList{"latitude", "longitude"}), Worker::valueKeysForAttributes({"coordinates", "waterDepth"}));
    // The keys come out in a fixed order, whatever the order of the attributes passed in.
    EXPECT_EQ((QStringList{"latitude", "longitude", "altitude", "speed", "heading", "ambientTemperature"}),
              Worker::valueKeysForAttributes({"heading", "ambientTemperature", "coordinates", "speed", "altitude"}));
}

TEST(ZMImageGeocodingWorker, ParticipatingPhotos)
{
    // These addresses belong to no real objects. That works only while participatingImages copies
    // and compares the pointers without reading the photos behind them.
    Image *a = reinterpret_cast<Image *>(0x10);
    Image *b = reinterpret_cast<Image *>(0x20);
    Image *c = reinterpret_cast<Image *>(0x30);
    const QList<Image *> given{a};
    const QList<Image *> all{a, b, c};
    struct Case
    {
        const char *what;
        // No value and an empty list mean different things: without a list an automatic run takes
        // every photo, while an empty list takes none. In the table `{}` makes the former, so the
        // latter has to be spelled out as `QList<Image *>()`.
        std::optional<QList<Image *>> given;
        bool force, automatic, tracks, wayPoints;
        QList<Image *> expected;
        // Matters when automatic geocoding is off and the run is not forced: of the photos a, b
        // and c, only b is taken if it alone was asked for. With automatic geocoding on, all the
        // given photos take part regardless.
        QList<Image *> askedFor = {};
    };
    const Case cases[] = {
        {"automatic, photos given", given, false, true, true, false, given},
        {"automatic, no list given: every photo", {}, false, true, true, false, all},
        // Before, an import that created no photo handed on its empty list, read as every photo.
        {"automatic, an empty list given: none", QList<Image *>(), false, true, true, false, {}},
        {"automatic off, not forced", given, false, false, true, true, {}},
        {"automatic off, forced", given, true, false, true, false, given},
        {"automatic off, forced, none given", {}, true, false, true, false, {}},
        {"both sources off", given, true, true, false, false, {}},
        {"waypoints only", {}, false, true, false, true, all},
        {"automatic off, one photo asked for by name", all, false, false, true, false, {b}, {b}},
        {"automatic on, one photo asked for by name: all given", all, false, true, true, false, all, {b}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.expected,
                  Worker::participatingImages(c.given, all, c.force, c.automatic, c.tracks, c.wayPoints, c.askedFor))
            << c.what;
}

namespace {

// A project with a track over minutes 0 to 60 and a record of how the progress bar moved. Tests
// add photos and set the automatic geocoding option first, then hand a configured worker to run(),
// and read the results from the project and the two recorded fields.
struct WorkerRun
{
    GeotagProject project;
    QList<int> progressValues;
    int maximum = -1;

    // Waypoints are switched off so that a position can only come from the track. Coordinates and
    // altitude are the only properties asked for.
    WorkerRun()
    {
        project.track(0, 60);
        Configuration *configuration = project.configuration();
        configuration->setTrackLogGeocodingValue(true);
        configuration->setWaypointGeocodingValue(false);
        configuration->setTrackLogGeocodingAttributes(QVariant(QStringList{"coordinates", "altitude"}));
    }

    void run(Worker *worker)
    {
        QProgressBar *bar = worker->progressBar();
        // Connected before the run begins so that no step is missed. The handler writes into this
        // object, which therefore has to outlive the bar.
        QObject::connect(bar, &QProgressBar::valueChanged, [this, bar](int v) {
            progressValues.append(v);
            // A maximum of 0 puts a progress bar into its indeterminate state. Skipping it keeps
            // the last real total, and -1 remains if there never was one.
            if (bar->maximum() > 0)
                maximum = bar->maximum();
        });
        project.begin(worker);
        // A fatal assertion leaves only this method; the calling test continues with its own
        // checks.
        ASSERT_TRUE(project.waitForEnd());
    }
};

} // namespace

TEST(ZMImageGeocodingWorker, ForcedThreePhotosOneWithoutTimeMatchesTwo)
{
    WorkerRun run;
    run.project.configuration()->setAutomaticGeocodingValue(false);
    Image *first = run.project.photo(QStringLiteral("a.jpg"), minutes(10.5));
    Image *untimed = run.project.photo(QStringLiteral("b.jpg"), QDateTime());
    Image *manual = run.project.photo(QStringLiteral("c.jpg"), minutes(20));
    manual->setAutomaticValue(false); // forced: taken anyway

    auto *worker = new Worker;
    worker->setImages({first, untimed, manual});
    // Automatic geocoding is off in this project, so without force no photo would take part and
    // the checks on the positions would fail.
    worker->setForceGeocoding(true);
    run.run(worker);

    EXPECT_EQ(1, run.project.endedCode);
    // The total counts every participating photo, including the one without a time, although only
    // two can be matched.
    EXPECT_EQ(3, run.maximum);
    ASSERT_FALSE(run.progressValues.isEmpty());
    EXPECT_EQ(2, run.progressValues.last()); // the bar ends at 2, then turns indeterminate
    // On this track the latitude equals the minute and the altitude is 100 more, so minute 10.5
    // gives 10.5 and 110.5.
    EXPECT_DOUBLE_EQ(10.5, first->latitude().toDouble());
    EXPECT_DOUBLE_EQ(110.5, first->altitude().toDouble());
    EXPECT_TRUE(first->automaticValue());
    EXPECT_DOUBLE_EQ(20.0, manual->latitude().toDouble());
    EXPECT_FALSE(untimed->latitude().isValid());
}

TEST(ZMImageGeocodingWorker, AutomaticRunsSkipManualPhotosAndOffMeansNothing)
{
    struct Case
    {
        const char *what;
        bool automaticGeocoding;
        bool force;
        bool expectAutomaticPhoto;
        bool expectManualPhoto;
    };
    const Case cases[] = {
        {"automatic on, not forced: only automatic photos", true, false, true, false},
        {"automatic off, not forced: nothing, even with photos given", false, false, false, false},
        {"automatic off, forced: both", false, true, true, true},
    };
    for (const Case &c : cases) {
        WorkerRun run;
        run.project.configuration()->setAutomaticGeocodingValue(c.automaticGeocoding);
        Image *automatic = run.project.photo(QStringLiteral("auto.jpg"), minutes(5));
        // Starts at latitude 1, while the track would give 6 for its minute, so the final latitude
        // shows whether the run replaced the position.
        Image *manual = run.project.photo(QStringLiteral("manual.jpg"), minutes(6), 1.0, 2.0);
        manual->setAutomaticValue(false);
        auto *worker = new Worker;
        worker->setImages({automatic, manual});
        worker->setForceGeocoding(c.force);
        run.run(worker);
        // The run ends with OK even when no photo takes part, as in the second case.
        EXPECT_EQ(1, run.project.endedCode) << c.what;
        EXPECT_EQ(c.expectAutomaticPhoto, automatic->latitude().isValid()) << c.what;
        EXPECT_EQ(c.expectManualPhoto ? 6.0 : 1.0, manual->latitude().toDouble()) << c.what;
    }
}

TEST(ZMImageGeocodingWorker, WithoutPhotosGeocodesTheWholeProjectWhenAutomatic)
{
    WorkerRun run;
    run.project.configuration()->setAutomaticGeocodingValue(true);
    Image *a = run.project.photo(QStringLiteral("a.jpg"), minutes(1));
    Image *b = run.project.photo(QStringLiteral("b.jpg"), minutes(59));
    // Minute 600 is far beyond the end of the track. Because the photo is marked automatic, its
    // position counts as an earlier match and may be removed.
    Image *outside = run.project.photo(QStringLiteral("late.jpg"), minutes(600), 3.0, 4.0);
    outside->setAutomaticValue(true);
    // No list of photos is set on this worker, which is what makes it take the whole project.
    run.run(new Worker);
    EXPECT_EQ(1, run.project.endedCode);
    EXPECT_DOUBLE_EQ(1.0, a->latitude().toDouble());
    EXPECT_DOUBLE_EQ(59.0, b->latitude().toDouble());
    // Nothing matches any more: the old position goes.
    EXPECT_FALSE(outside->latitude().isValid());
}

TEST(ZMImageGeocodingWorker, CancelRollsTheRunBack)
{
    WorkerRun run;
    run.project.configuration()->setAutomaticGeocodingValue(true);
    QList<Image *> photos;
    // The large number gives the test a chance to cancel while the run is still going. The
    // remainder keeps every time on the track, so any photo already handled would show a latitude
    // if its change were not undone.
    for (int i = 0; i < 400; ++i)
        photos.append(run.project.photo(QStringLiteral("p%1.jpg").arg(i), minutes(i % 60)));
    run.project.context()->processPendingChanges();
    auto *worker = new Worker;
    worker->setImages(photos);
    run.project.begin(worker);
    // Waits until the bar has moved, so that there is work to undo, or until the run is over, in
    // which case it is too late to cancel.
    ASSERT_TRUE(waitFor([&] { return worker->progressBar()->value() > 0 || run.project.ended; }));
    if (!run.project.ended)
        worker->cancel();
    ASSERT_TRUE(run.project.waitForEnd());
    // Code 0 is the cancelled end. A run that finished before the cancel took hold ends with
    // another code and keeps its positions, so there is nothing to check then.
    if (run.project.endedCode == 0) {
        for (Image *image : photos)
            EXPECT_FALSE(image->latitude().isValid());
    }
}

// What a run may do to each kind of position. Before, a forced run (the track geocoding command, or
// every photo after a time picked on a track) took away the position of each photo off the
// tracks, a phone's own GPS included, and the picked time's run replaced every placed position;
// photos imported without a position (`automatic` unset) were never matched unless forced.
TEST(ZMImageGeocodingWorker, WhatARunMayDoToEachKindOfPosition)
{
    // The first part of each name tells where the position came from, and On or Off whether the
    // photo's time lies on the track. The values index `names`, `expected` and `photos`, so all
    // three must keep this order.
    enum Photo { MatchedOn, MatchedOff, NoneOn, NoneOff, PlacedOn, PlacedOff, FromFileOff, kPhotos };
    const char *names[kPhotos] = {"matched.jpg", "matched-off.jpg", "none.jpg", "none-off.jpg",
                                  "placed.jpg",  "placed-off.jpg",  "phone-off.jpg"};
    // The latitude each photo ends with (the track's latitude is the minute; NaN: none).
    const double none = std::nan("");
    // All leaves the worker without a list, Listed hands it all seven photos, and Empty hands it a
    // list with nothing in it.
    enum class Given { All, Listed, Empty };
    struct Case
    {
        const char *what;
        Given given;
        bool force;
        QList<Photo> askedFor;
        // Positions that come from the track are 20, 30 and 40, after the minute. 10 and 11 are
        // the earlier matches left untouched, and negative numbers are the placed and file
        // positions left untouched. The sign is used again below to tell which photos must not be
        // marked automatic.
        double expected[kPhotos];
        int notMatched;
    };
    // The forced command moves the placed photo on the track to 40, while the two off it keep
    // their positions and are reported, hence 2. With two photos asked for, the phone's photo is
    // not among them, so only one is reported. An earlier match off the track loses its position
    // without being reported. With an empty list even force changes nothing.
    const Case cases[] = {
        {"automatic run over the project", Given::All, false, {}, {20, none, 30, none, -1, -1, -3}, 0},
        {"automatic run over the photos given", Given::Listed, false, {}, {20, none, 30, none, -1, -1, -3}, 0},
        {"track geocoding command", Given::Listed, true, {}, {20, none, 30, none, 40, -1, -3}, 2},
        {"time picked on a track for two photos", Given::Listed, false, {PlacedOn, PlacedOff},
         {20, none, 30, none, 40, -1, -3}, 1},
        {"an empty list", Given::Empty, true, {}, {10, 11, none, none, -1, -1, -3}, 0},
    };
    for (const Case &c : cases) {
        WorkerRun run;
        run.project.configuration()->setAutomaticGeocodingValue(true);
        const QDateTime off = minutes(600);
        QList<Image *> photos;
        // Appended in the order of the enum, because the photos are looked up by its values from
        // here on.
        photos << run.project.photo(names[MatchedOn], minutes(20)) << run.project.photo(names[MatchedOff], off)
               << run.project.photo(names[NoneOn], minutes(30)) << run.project.photo(names[NoneOff], off)
               << run.project.photo(names[PlacedOn], minutes(40), -1.0, -2.0)
               << run.project.photo(names[PlacedOff], off, -1.0, -2.0);
        Image *phone = run.project.photo(names[FromFileOff], off);
        phone->loadImageProperties({{"latitude", -3.0}, {"longitude", -4.0}});
        photos << phone;
        // Matched once, at earlier times.
        for (Photo matched : {MatchedOn, MatchedOff}) {
            // Gives latitudes 10 and 11, neither of which the track would produce for these
            // photos, so an untouched position can be told from a new match.
            photos.at(matched)->setCoordinates(QVariantList{10.0 + int(matched), 8.0});
            photos.at(matched)->setAutomaticValue(true);
        }
        auto *worker = new Worker;
        if (c.given != Given::All)
            worker->setImages(c.given == Given::Listed ? photos : QList<Image *>());
        worker->setForceGeocoding(c.force);
        QList<Image *> askedFor;
        for (Photo p : c.askedFor)
            askedFor << photos.at(p);
        worker->setImagesAskedFor(askedFor);
        QPointer<ZMNavigationSheetController> sheet = run.project.begin(worker);
        // A photo not matched is listed; the list follows the run.
        QList<ZMSheetError> listed;
        ZMSheetErrorsController *errors = nullptr;
        // The errors are copied on every pass while the sheet still exists, since it may be gone
        // by the time they are checked. The wait ends with the run itself or with the list of
        // errors on screen, whichever is seen first.
        ASSERT_TRUE(waitFor([&] {
            if (sheet && sheet->hasErrors())
                listed = sheet->errors();
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->isVisible())
                    if (auto *e = qobject_cast<ZMSheetErrorsController *>(ZMSheetController::controllerForWindow(w)))
                        errors = e;
            return run.project.ended > 0 || errors;
        })) << c.what;
        // When the list is showing, it has to be dismissed before the end of the run is awaited.
        // Without unmatched photos there is none to close.
        if (errors) {
            errors->dismissSheetWithReturnCode(1);
            ASSERT_TRUE(run.project.waitForEnd()) << c.what;
        }
        for (const ZMSheetError &error : listed)
            EXPECT_TRUE(error.message().contains(QLatin1String("placed-off.jpg"))
                        || error.message().contains(QLatin1String("phone-off.jpg")))
                << c.what << ": " << error.message().toStdString();
        EXPECT_EQ(1, run.project.endedCode) << c.what;
        EXPECT_EQ(c.notMatched, listed.size()) << c.what;
        for (int p = 0; p < kPhotos; ++p) {
            Image *photo = photos.at(p);
            const std::string what = std::string(c.what) + ", " + names[p];
            // NaN is unequal to everything, itself included, so it needs its own test before the
            // comparison. Both coordinates must be gone, not just one.
            if (std::isnan(c.expected[p])) {
                EXPECT_FALSE(photo->latitude().isValid() || photo->longitude().isValid()) << what;
                continue;
            }
            EXPECT_DOUBLE_EQ(c.expected[p], photo->latitude().toDouble()) << what;
            // A position that stays is not marked as one that matching may replace.
            const bool stays = c.expected[p] < 0;
            EXPECT_EQ(!stays, photo->automaticValue()) << what;
        }
    }
}
