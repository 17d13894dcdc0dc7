// Gap filling: the chain rule with each match reference, the waiting list, photos before the
// first reference, references without a time, and the sheets on a real project.
#include "GeotagSheetFixture.h"

#include "geotag/ZMGapFillGeocodeSheetViewController.h"
#include "geotag/ZMGapFillRun.h"
#include "geotag/ZMImageGapFillGeocodingSheetViewController.h"
#include "model/MetaAttribute.h"

#include <QMessageBox>

using namespace geotagtest;

namespace {

// Minute zero of the tests' time line. It is in UTC, so the local time zone and daylight saving
// cannot move the times.
const QDateTime kTen(QDate(2024, 6, 1), QTime(10, 0, 0), QTimeZone::utc());

// A minute that stands for "no time".
constexpr int kNoTime = -9999;

// Negative minutes give times before ten: at(-8) is 09:52. kNoTime gets no special treatment here
// and would yield a valid date some days earlier, so callers test for it first.
QDateTime at(int minute)
{
    return kTen.addSecs(minute * 60);
}

// A project with references "R<n>" (latitude = n) and photos "P<minute>" without a position;
// runs the gap fill over the photos and answers, per photo, the reference it took ("-" for none).
struct GapFillCase
{
    const char *what;
    QList<std::pair<int, int>> references; // minute, latitude
    QList<int> photos;                     // minutes
    // In the table below, 0 takes the reference before the photo, 1 the one after it and 2 the
    // nearer one; with 7 the photo stays as it was.
    unsigned matchReference;
    double gapMinutes;
    QStringList expected;                  // per photo: the latitude taken, or "-"
};

// Builds a fresh model for each case, so no photo carries over to the next. Each reference's
// latitude doubles as its identity: reading a photo's latitude back tells which reference it took.
QStringList runGapFill(const GapFillCase &c)
{
    ModelFixture model;
    ManagedObjectContext *context = model.context.get();
    QList<Image *> all;
    for (const auto &[minute, latitude] : c.references) {
        Image *reference = context->insert<Image>();
        reference->setName(QStringLiteral("R%1").arg(latitude));
        if (minute != kNoTime)
            reference->setTimestamp(at(minute));
        reference->setValue(QStringLiteral("latitude"), double(latitude));
        reference->setValue(QStringLiteral("longitude"), 8.0);
        reference->setValue(QStringLiteral("altitude"), 100.0 + latitude);
        all.append(reference);
    }
    QList<Image *> photos;
    for (int minute : c.photos) {
        Image *photo = context->insert<Image>();
        photo->setName(QStringLiteral("P%1").arg(minute));
        if (minute != kNoTime)
            photo->setTimestamp(at(minute));
        // The photo has an altitude but no position, and it joins the same list as the references,
        // so referencePhotos has to tell the two apart.
        photo->setValue(QStringLiteral("altitude"), 5.0);
        photos.append(photo);
        all.append(photo);
    }
    // The table gives the gap in minutes and the run takes seconds: 10 becomes 600.
    ZMGapFillRun run(ZMImageGapFillGeocodingSheetViewController::referencePhotos(all), c.matchReference,
                     c.gapMinutes * 60, ZMGapFillRun::copiedKeys({"latitude", "longitude", "altitude"}));
    // Photos without a time never reach the run, so their "-" comes from this loop skipping them.
    // The others are stepped in table order, which is ascending in time in the cases with several
    // timed photos.
    for (Image *photo : photos)
        if (photo->timestamp().isValid())
            run.step(photo);
    // Ends the run before any latitude is read, so the answers are those of a completed run.
    run.finish();
    QStringList taken;
    for (Image *photo : photos)
        taken.append(photo->latitude().isValid() ? QString::number(photo->latitude().toDouble()) : QStringLiteral("-"));
    return taken;
}

} // namespace

TEST(ZMGapFillRun, ChainRuleAndMatchReferences)
{
    const QList<std::pair<int, int>> tenAndEleven{{0, 1}, {60, 2}};
    // The gap is exclusive and is measured along the chain. In the first case 10:05 is 5 minutes
    // from R1; 10:10 is exactly 10 from R1 but only 5 from 10:05, so it still takes R1; 10:50 is
    // 40 from 10:10 and gets nothing.
    const GapFillCase cases[] = {
        {"before: chain 5 then 5 minutes; 10:50 is 40 from the anchor", tenAndEleven, {5, 10, 50}, 0, 10, {"1", "1", "-"}},
        {"after, gap 10: 10:50 is exactly 10 away, nothing", tenAndEleven, {5, 10, 50}, 1, 10, {"-", "-", "-"}},
        {"after, gap 15: 10:50 takes 11:00, 10:10 is 40 from it", tenAndEleven, {5, 10, 50}, 1, 15, {"-", "-", "2"}},
        {"nearer: half-way takes the one before", tenAndEleven, {30}, 2, 40, {"1"}},
        {"nearer: closer to the later one", tenAndEleven, {40}, 2, 40, {"2"}},
        {"a photo at a reference's time counts as after it", tenAndEleven, {60}, 0, 1, {"2"}},
        {"another match reference leaves photos alone", tenAndEleven, {5}, 7, 60, {"-"}},
        {"a reference without a time is never one", {{kNoTime, 9}, {0, 1}}, {kNoTime, 3}, 0, 10, {"-", "1"}},
        // Before: rule 1 sent photos earlier than the first reference to the second one.
        {"after, photos before the first reference take the first", tenAndEleven, {-8, -3, 5}, 1, 10,
         {"1", "1", "-"}},
        {"before, photos before the first reference take it within the gap", tenAndEleven, {-20, -5}, 0, 10,
         {"-", "1"}},
    };
    for (const GapFillCase &c : cases)
        EXPECT_EQ(c.expected, runGapFill(c)) << c.what;
}

TEST(ZMGapFillRun, CopiesValuesIncludingAbsentOnes)
{
    ModelFixture model;
    Image *reference = model.context->insert<Image>();
    reference->setTimestamp(at(0));
    reference->setValue(QStringLiteral("latitude"), 47.5);
    reference->setValue(QStringLiteral("longitude"), 8.25);
    Image *photo = model.context->insert<Image>();
    photo->setTimestamp(at(1));
    // Set beforehand so that the test can see it cleared: copying a value the reference lacks must
    // remove the photo's own.
    photo->setValue(QStringLiteral("altitude"), 300.0);
    // An empty selection stands for all five keys, in this order.
    EXPECT_EQ((QStringList{"latitude", "longitude", "altitude", "heading", "speed"}), ZMGapFillRun::copiedKeys({}));
    // The gap is in seconds here, so 600 is ten minutes and the photo, one minute after the
    // reference, lies well within it.
    ZMGapFillRun run({reference}, 0, 600, ZMGapFillRun::copiedKeys({"latitude", "longitude", "altitude"}));
    run.step(photo);
    EXPECT_DOUBLE_EQ(47.5, photo->latitude().toDouble());
    EXPECT_DOUBLE_EQ(8.25, photo->longitude().toDouble());
    EXPECT_FALSE(photo->altitude().isValid()); // the reference has none
    EXPECT_FALSE(photo->automaticValue());
}

TEST(ZMGapFillSheets, SettingsToProgressOnARealProject)
{
    ZMNavigationSheetController::setAnimatesPushes(false);
    DefaultsScope defaults{{{"gfMatchReference", 0.0}, {"gfMaximumGap", 10.0}, {"gfProperties7", QVariant()},
                            {"gfSelectedImagesOnly", QVariant()}}};
    GeotagProject project;
    project.photo(QStringLiteral("ref.jpg"), at(0), 47.0, 8.0);
    Image *near = project.photo(QStringLiteral("near.jpg"), at(5));
    // With match reference 0 and a gap of 10, near.jpg takes ref.jpg 5 minutes before it, while
    // far.jpg is 45 minutes from near.jpg and stays without a position.
    Image *far = project.photo(QStringLiteral("far.jpg"), at(50));

    auto *settings = new ZMGapFillGeocodeSheetViewController;
    // Hands over the later photo first, so the result must not depend on the provider giving
    // photos in time order.
    settings->setImagesProvider([&](bool) { return QList<Image *>{far, near}; });
    // The sheet can be deleted while events are processed; the QPointer then turns null, which the
    // wait below checks before asking for the window.
    QPointer<ZMNavigationSheetController> sheet = project.begin(settings);
    ASSERT_TRUE(waitFor([&] { return sheet && sheet->window()->isVisible(); }));
    saveScreenshot(sheet->window(), QStringLiteral("gap-fill-sheet"));
    EXPECT_EQ(QStringLiteral("Geocode 2 photos using nearby photos"), settings->headerMessage());
    // An empty field reads as a gap of 0. The 10 is typed back before the sheet is confirmed,
    // because the run needs it to reach near.jpg.
    settings->maximumGapField()->clear();
    EXPECT_EQ(0.0, settings->maximumGap());
    settings->maximumGapField()->setText(QStringLiteral("10"));
    settings->tableView()->setKeyEnabled(QStringLiteral("altitude"), false);
    settings->okSheet();
    ASSERT_TRUE(project.waitForEnd());
    EXPECT_EQ(1, project.endedCode);
    EXPECT_DOUBLE_EQ(47.0, near->latitude().toDouble());
    EXPECT_FALSE(far->latitude().isValid());
    // The enabled values are kept with the project.
    EXPECT_FALSE(MetaAttribute::attributeDataForKey(QStringLiteral("gfEnabledProperties"), project.context()).isEmpty());
    ZMNavigationSheetController::setAnimatesPushes(true);
}

TEST(ZMGapFillSheets, NoReferencePhotoShowsTheAlert)
{
    GeotagProject project;
    // The project's only photo has no position, so nothing in it can serve as a reference.
    Image *photo = project.photo(QStringLiteral("a.jpg"), at(5));
    auto *progress = new ZMImageGapFillGeocodingSheetViewController;
    progress->setImages({photo});
    progress->setMaximumGap(10);
    project.begin(progress);
    ASSERT_TRUE(project.waitForEnd());
    // The sheet ends with the same code as a successful run; only the alert tells the two apart.
    EXPECT_EQ(1, project.endedCode);
    QMessageBox *alert = nullptr;
    // The alert is looked up under the project window after the sheet has ended, so it must be a
    // descendant of that window and still exist by then.
    for (QMessageBox *box : project.window.findChildren<QMessageBox *>())
        alert = box;
    ASSERT_TRUE(alert);
    EXPECT_EQ(QStringLiteral("Failed to geocode photos"), alert->text());
    EXPECT_TRUE(alert->informativeText().contains(QStringLiteral("No reference photos available in project.")));
    alert->close();
}
