// Great-circle interpolation: the formula against GPSBabel's interpolate filter (which follows the
// great circle too), the edge cases, antipodes, and the progress sheet on a real project.
#include "GeotagSheetFixture.h"

#include "geotag/ZMGreatCircleGeocodeSheetViewController.h"
#include "geotag/ZMImageGreatCircleGeocodingSheetViewController.h"
#include "ui/ZMSheetErrorsController.h"
#include "util/ZMAngles.h"

#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cmath>
#include <random>

using namespace geotagtest;

namespace {

// The two ends of one route. gpsbabelInterpolate writes `from` at the start of the track and `to`
// exactly `span` seconds later, so the order gives the direction of travel.
struct Pair
{
    LocationCoordinate2D from, to;
};

// GPSBabel's points every `step` seconds between two fixes `span` seconds apart, in order (the
// two fixes included).
QList<LocationCoordinate2D> gpsbabelInterpolate(const QList<Pair> &pairs, int span, int step, QString *failure)
{
    // Input and output both live in this directory, which is deleted when the function returns, so
    // the result has to be read before then.
    QTemporaryDir dir;
    QString gpx = QStringLiteral("<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"test\" "
                                 "xmlns=\"http://www.topografix.com/GPX/1/1\">\n");
    const QDateTime start(QDate(2024, 6, 1), QTime(0, 0), QTimeZone::utc());
    for (qsizetype i = 0; i < pairs.size(); ++i) {
        // One track per pair, so no points are made between pairs.
        gpx += QStringLiteral("<trk><trkseg>\n");
        for (const auto &[point, offset] : {std::pair{pairs[i].from, 0}, std::pair{pairs[i].to, span}}) {
            // Seventeen significant digits carry a double through text unchanged, so both formulas
            // start from the same coordinates. Each track starts 100000 seconds after the one
            // before it: with a span of 1000, pair 2 runs from second 200000 to 201000. The tracks
            // stay in order and never overlap as long as `span` is below 100000.
            gpx += QStringLiteral("<trkpt lat=\"%1\" lon=\"%2\"><time>%3</time></trkpt>\n")
                       .arg(point.latitude, 0, 'g', 17)
                       .arg(point.longitude, 0, 'g', 17)
                       .arg(start.addSecs(i * 100000 + offset).toString(Qt::ISODate));
        }
        gpx += QStringLiteral("</trkseg></trk>\n");
    }
    gpx += QStringLiteral("</gpx>\n");
    QFile in(dir.filePath(QStringLiteral("refs.gpx")));
    in.open(QIODevice::WriteOnly);
    in.write(gpx.toUtf8());
    in.close();
    const QString out = dir.filePath(QStringLiteral("out.gpx"));
    QProcess process;
    process.start(QStringLiteral("gpsbabel"),
                  {QStringLiteral("-t"), QStringLiteral("-i"), QStringLiteral("gpx"), QStringLiteral("-f"), in.fileName(),
                   QStringLiteral("-x"), QStringLiteral("interpolate,time=%1").arg(step), QStringLiteral("-o"),
                   QStringLiteral("gpx"), QStringLiteral("-F"), out});
    // This covers a program that does not start, one that runs longer than a minute and one that
    // reports an error. The caller then gets an empty list, which its count check turns into a
    // failure showing this text.
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        *failure = QString::fromUtf8(process.readAllStandardError());
        return {};
    }
    QFile result(out);
    result.open(QIODevice::ReadOnly);
    const QString text = QString::fromUtf8(result.readAll());
    QList<LocationCoordinate2D> points;
    // Latitude must come before longitude, both as plain decimals. A point written in another form
    // is skipped, which the caller notices because the number of points no longer fits.
    static const QRegularExpression trkpt(QStringLiteral("<trkpt lat=\"([-0-9.]+)\" lon=\"([-0-9.]+)\""));
    for (auto it = trkpt.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        points.append({match.captured(1).toDouble(), match.captured(2).toDouble()});
    }
    return points;
}

// Compares longitudes only; latitudes are checked separately. A plain subtraction would not do at
// the antimeridian, where 179.9 and -179.9 differ by 359.8 although the points are neighbours.
double degreesApart(const LocationCoordinate2D &a, const LocationCoordinate2D &b)
{
    return std::fabs(ZMAngles::shortestDifference(a.longitude, b.longitude));
}

} // namespace

TEST(ZMGreatCircle, EdgeCases)
{
    struct Case
    {
        const char *what;
        LocationCoordinate2D from, to;
        double fraction;
        double latitude, longitude;
    };
    // For two points on the same latitude the middle can be checked by hand: its latitude is
    // atan(tan 50 / cos 20) = 51.744372, where 20 is half the difference in longitude. A fraction
    // below 0 is held at the start instead of running backwards along the circle.
    const Case cases[] = {
        {"along the equator", {0, 0}, {0, 90}, 0.5, 0, 45},
        {"bends poleward", {50, -10}, {50, 30}, 0.5, 51.744372, 10},
        {"at the start", {50, -10}, {50, 30}, 0, 50, -10},
        {"before the start", {50, -10}, {50, 30}, -0.5, 50, -10},
        {"at the end", {50, -10}, {50, 30}, 1, 50, 30},
        {"the same place", {12.5, 99}, {12.5, 99}, 0.3, 12.5, 99},
        {"across the antimeridian", {0, 170}, {0, -170}, 0.5, 0, 180},
    };
    for (const Case &c : cases) {
        const auto point = ZMAngles::greatCirclePoint(c.from, c.to, c.fraction);
        // The result is optional and is dereferenced below, so a missing point has to stop the
        // test here.
        ASSERT_TRUE(point) << c.what;
        EXPECT_NEAR(c.latitude, point->latitude, 1e-6) << c.what;
        // 180 and -180 name the same meridian. Checking the difference against 0 accepts either
        // one for the antimeridian case.
        EXPECT_NEAR(0, ZMAngles::shortestDifference(c.longitude, point->longitude), 1e-6) << c.what;
    }
    // Before: antipodes gave NaN (a rounded past 1) or an arbitrary route.
    EXPECT_FALSE(ZMAngles::greatCirclePoint({0, 0}, {0, 180}, 0.5));
    // The opposite point has the latitude negated and the longitude turned by 180, here -3.7 + 180
    // = 176.3. No fraction gives an answer for such a pair, not only the middle.
    EXPECT_FALSE(ZMAngles::greatCirclePoint({40, -3.7}, {-40, 176.3}, 0.25));
    EXPECT_FALSE(ZMAngles::greatCirclePoint({90, 0}, {-90, 0}, 0.5));
    // A tenth of a degree short of the antipode there is still just one shortest route, so the
    // refusal must not reach this far.
    EXPECT_TRUE(ZMAngles::greatCirclePoint({0, 0}, {0, 179.9}, 0.5));
}

TEST(ZMGreatCircle, AgreesWithGPSBabel)
{
    if (QStandardPaths::findExecutable(QStringLiteral("gpsbabel")).isEmpty())
        GTEST_SKIP() << "gpsbabel is not installed";
    // The fixed seed repeats the same pairs on each run with the same standard library, so the
    // pair number in a failure message can be looked up again.
    std::mt19937 random(20240601);
    std::uniform_real_distribution<double> latitude(-89.9, 89.9);
    std::uniform_real_distribution<double> longitude(-180, 180);
    // Five chosen routes come first: an ordinary one, one across the antimeridian, one passing
    // very close to the north pole, one close to the south pole and one ending on a pole. Random
    // pairs fill the list up to 60.
    QList<Pair> pairs{{{50, -10}, {50, 30}}, {{10, 179}, {-20, -175}}, {{89.5, 0}, {89.5, 180 - 1e-3}},
                      {{-89, -45}, {-88, 135.5}}, {{0, 0}, {90, 0}}};
    while (pairs.size() < 60) {
        const Pair pair{{latitude(random), longitude(random)}, {latitude(random), longitude(random)}};
        // Nearly antipodal pairs have no single route (GPSBabel answers one of many).
        const LocationCoordinate2D antipode{-pair.from.latitude, ZMAngles::normalizeLongitude(pair.from.longitude + 180)};
        // Both differences must be below one degree for a pair to be dropped. The list does not
        // grow then, so the loop simply draws again.
        if (std::fabs(pair.to.latitude - antipode.latitude) < 1 && degreesApart(pair.to, antipode) < 1)
            continue;
        pairs.append(pair);
    }
    constexpr int span = 1000;
    constexpr int step = 100;
    QString failure;
    const QList<LocationCoordinate2D> points = gpsbabelInterpolate(pairs, span, step, &failure);
    // Each pair yields 1000 / 100 + 1 = 11 points, the two fixes included, so 60 pairs make 660.
    // The index arithmetic below relies on this exact count.
    ASSERT_EQ(pairs.size() * (span / step + 1), points.size()) << failure.toStdString();
    for (qsizetype i = 0; i < pairs.size(); ++i) {
        // Points 0 and 10 are the fixes themselves, so only the nine made in between are compared.
        // For pair 2 and n = 3 the expected point is at 2 * 11 + 3 = 25, and the fraction is 300 /
        // 1000 = 0.3.
        for (int n = 1; n < span / step; ++n) {
            const LocationCoordinate2D expected = points.at(i * (span / step + 1) + n);
            const auto ours = ZMAngles::greatCirclePoint(pairs[i].from, pairs[i].to, double(n * step) / span);
            ASSERT_TRUE(ours);
            EXPECT_NEAR(expected.latitude, ours->latitude, 1e-6) << "pair " << i << " step " << n;
            // All meridians meet at a pole, so right beside it the longitude says nothing about
            // the distance between two points, and the latitude check alone decides.
            if (std::fabs(expected.latitude) < 90 - 1e-6) {
                EXPECT_NEAR(0, degreesApart(expected, *ours), 1e-6) << "pair " << i << " step " << n;
            }
        }
    }
}

TEST(ZMGreatCircleSheets, PlacesPhotosBetweenReferences)
{
    struct Case
    {
        const char *what;
        bool clear;
    };
    // The middle photo starts with an altitude of 500. The flag decides whether that value
    // survives the new position, which is why the altitude check below expects the opposite of
    // `clear`.
    for (const Case &c : {Case{"clear on", true}, Case{"clear off", false}}) {
        GeotagProject project;
        project.photo(QStringLiteral("r1.jpg"), minutes(0), 0.0, 0.0);
        project.photo(QStringLiteral("r2.jpg"), minutes(120), 0.0, 90.0);
        // The references span minutes 0 to 120. This photo and the one at minute 200 lie outside
        // and must stay without a position. Minute 60 is half of the way, so longitude 45, and
        // minute 120 falls exactly on the second reference, so 90.
        Image *early = project.photo(QStringLiteral("early.jpg"), minutes(-10));
        Image *middle = project.photo(QStringLiteral("middle.jpg"), minutes(60));
        middle->setValue(QStringLiteral("altitude"), 500.0);
        Image *atReference = project.photo(QStringLiteral("at.jpg"), minutes(120));
        Image *late = project.photo(QStringLiteral("late.jpg"), minutes(200));
        auto *progress = new ZMImageGreatCircleGeocodingSheetViewController;
        progress->setClearExtendedLocationInfo(c.clear);
        project.begin(progress);
        ASSERT_TRUE(project.waitForEnd()) << c.what;
        EXPECT_EQ(1, project.endedCode);
        EXPECT_FALSE(early->latitude().isValid()) << c.what;
        EXPECT_NEAR(0, middle->latitude().toDouble(), 1e-9) << c.what;
        EXPECT_NEAR(45, middle->longitude().toDouble(), 1e-9) << c.what;
        EXPECT_EQ(!c.clear, middle->altitude().isValid()) << c.what;
        EXPECT_NEAR(90, atReference->longitude().toDouble(), 1e-9) << c.what;
        EXPECT_FALSE(late->latitude().isValid()) << c.what;
        // An interpolated position does not count as automatic, so an unforced track geocoding run
        // over the project leaves it alone.
        EXPECT_FALSE(middle->automaticValue());
    }
}

TEST(ZMGreatCircleSheets, AlertsAndAntipodalReferences)
{
    {
        GeotagProject project;
        project.photo(QStringLiteral("r1.jpg"), minutes(0), 0.0, 0.0);
        project.photo(QStringLiteral("a.jpg"), minutes(5));
        project.begin(new ZMImageGreatCircleGeocodingSheetViewController);
        ASSERT_TRUE(project.waitForEnd());
        QMessageBox *alert = project.window.findChild<QMessageBox *>();
        ASSERT_TRUE(alert);
        EXPECT_TRUE(alert->informativeText().contains(QStringLiteral("needs at least 2 reference photos")));
        alert->close();
    }
    {
        // Two references are enough in number here, but the photo at minute -5 precedes both, so
        // there is nothing to interpolate between.
        GeotagProject project;
        project.photo(QStringLiteral("r1.jpg"), minutes(0), 0.0, 0.0);
        project.photo(QStringLiteral("r2.jpg"), minutes(10), 0.0, 10.0);
        project.photo(QStringLiteral("a.jpg"), minutes(-5));
        project.begin(new ZMImageGreatCircleGeocodingSheetViewController);
        ASSERT_TRUE(project.waitForEnd());
        QMessageBox *alert = project.window.findChild<QMessageBox *>();
        ASSERT_TRUE(alert);
        EXPECT_TRUE(alert->informativeText().contains(QStringLiteral("before and after photos to geocode")));
        alert->close();
    }
    {
        // The references sit on opposite sides of the globe, where greatCirclePoint returns no
        // value. That concerns a single photo, so it is reported as a sheet error naming the photo
        // rather than as an alert.
        GeotagProject project;
        project.photo(QStringLiteral("r1.jpg"), minutes(0), 0.0, 0.0);
        project.photo(QStringLiteral("r2.jpg"), minutes(10), 0.0, 180.0);
        Image *photo = project.photo(QStringLiteral("a.jpg"), minutes(5));
        // The pointer turns null if the sheet is deleted, which ends the wait below instead of
        // leaving it reading a dead object.
        QPointer<ZMNavigationSheetController> sheet = project.begin(new ZMImageGreatCircleGeocodingSheetViewController);
        ASSERT_TRUE(waitFor([&] { return !sheet || sheet->hasErrors(); }));
        ASSERT_TRUE(sheet);
        EXPECT_TRUE(sheet->errors().first().message().contains(QStringLiteral("a.jpg")))
            << sheet->errors().first().message().toStdString();
        EXPECT_FALSE(photo->latitude().isValid());
        // The error list follows the OK end; close it.
        ZMSheetErrorsController *errors = nullptr;
        // The list is a window of its own, so it is searched for among the visible top-level
        // widgets until one has the right controller.
        ASSERT_TRUE(waitFor([&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->isVisible())
                    if (auto *c = qobject_cast<ZMSheetErrorsController *>(ZMSheetController::controllerForWindow(w)))
                        errors = c;
            return errors != nullptr;
        }));
        errors->dismissSheetWithReturnCode(1);
        EXPECT_TRUE(project.waitForEnd());
    }
}
