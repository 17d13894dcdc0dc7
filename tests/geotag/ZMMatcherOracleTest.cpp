// The track matcher against ExifTool's own geotagging: the same generated track (written as GPX
// 1.1) and the same photo times go through both, and the positions must agree. Skipped when
// exiftool is not installed.
#include "geotag/ZMImageGeocodingSheetViewController.h"

#include "model/Configuration.h"
#include "model/TrackLog.h"
#include "tests/model/ModelFixture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>

#include <cmath>
#include <cstdio>
#include <random>

using Matcher = ZMImageGeocodingSheetViewController;

namespace {

// Coordinates are held as text so both sides start from identical digits: writeGpx puts the
// strings in the file and the test parses the same strings for the store. Rounding to the printed
// decimals therefore can't show up as a deviation.
struct TrackPoint
{
    QDateTime time;
    QString latitude, longitude, altitude; // as written into the GPX file
};

// One parameter of the suite. The name becomes part of the test's name, and the seed drives both
// the track and the photo times, so a failing case can be run again with the same data.
struct OracleCase
{
    const char *name;
    double startLatitude;
    double startLongitude;
    double longitudeDrift; // mean eastward step in degrees
    unsigned seed;
};

// UTC throughout: the GPX times, the photos' DateTimeOriginal and the offset added for -geotime
// must describe the same instants.
const QDateTime kStart(QDate(2024, 6, 1), QTime(8, 0, 0), QTimeZone::utc());
// 199 gaps of 10 to 90 s give a track between 1990 s and 17910 s long, which ends before 13:00 on
// the same day.
constexpr int kTrackPoints = 200;
constexpr int kPhotos = 40;

// Brings a longitude into the range above -180 up to and including 180, so -180 itself becomes
// 180. For example 180.03 becomes -179.97.
double foldLongitude(double longitude)
{
    while (longitude > 180.0)
        longitude -= 360.0;
    while (longitude <= -180.0)
        longitude += 360.0;
    return longitude;
}

// Difference of two longitudes taken modulo 360, in -180..180.
double longitudeDifference(double a, double b)
{
    // fmod keeps the sign of the difference and leaves it strictly within -360..360, so a single
    // correction is enough. 179.9999 against -179.9999 gives 359.9998, then -0.0002.
    double d = std::fmod(a - b, 360.0);
    if (d > 180.0)
        d -= 360.0;
    if (d < -180.0)
        d += 360.0;
    return d;
}

// Takes the generator by reference because the caller goes on drawing photo times from it. Adding
// or reordering draws here changes the rest of the track and the photo times for the same seed.
std::vector<TrackPoint> wanderingTrack(const OracleCase &c, std::mt19937 &random)
{
    // At least 10 s keeps the times strictly increasing, and at most 90 s keeps each gap far below
    // the limits the test configures.
    std::uniform_int_distribution<int> gap(10, 90);
    std::uniform_real_distribution<double> step(-0.002, 0.002);
    std::uniform_real_distribution<double> climb(-15.0, 15.0);
    std::vector<TrackPoint> points;
    QDateTime time = kStart;
    double latitude = c.startLatitude, longitude = c.startLongitude, altitude = 20.0;
    for (int i = 0; i < kTrackPoints; ++i) {
        // The point is stored before the step, so the first one lies exactly at the case's start.
        // Only the text is folded and rounded; the running longitude may pass 180 and goes on
        // without a jump. Eight decimals are finer than the 1e-7 degree tolerance used later.
        points.push_back({time, QString::number(latitude, 'f', 8), QString::number(foldLongitude(longitude), 'f', 8),
                          QString::number(altitude, 'f', 3)});
        time = time.addSecs(gap(random));
        latitude += step(random);
        // With a drift of 0.0008 the 199 steps add about 0.16 degrees on average, which takes a
        // start of 179.95 to about 180.11, written as -179.89.
        longitude += c.longitudeDrift + step(random);
        altitude += climb(random); // wanders below sea level too
    }
    return points;
}

// False when the file can't be opened or the write comes up short. The file closes on return, so
// exiftool, started later, reads it whole.
bool writeGpx(const QString &path, const std::vector<TrackPoint> &points)
{
    QByteArray gpx = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<gpx version=\"1.1\" creator=\"zemlograf-test\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n"
                     "<trk><name>Oracle</name><trkseg>\n";
    for (const TrackPoint &p : points) {
        // The time is in UTC, so its ISO form ends in Z and leaves no zone to be assumed by the
        // reader.
        gpx += "<trkpt lat=\"" + p.latitude.toLatin1() + "\" lon=\"" + p.longitude.toLatin1() + "\"><ele>"
            + p.altitude.toLatin1() + "</ele><time>" + p.time.toString(Qt::ISODate).toLatin1() + "</time></trkpt>\n";
    }
    gpx += "</trkseg></trk>\n</gpx>\n";
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(gpx) == gpx.size();
}

// Runs exiftool with `arguments`; the standard output, or a failure with what it printed.
::testing::AssertionResult runExifTool(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess process;
    // The arguments go to the program as a list, without a shell, so the < and ${...} in the
    // -geotime argument arrive unchanged.
    process.start(program, arguments);
    // Also false when the program could not be started; errorString then tells which. The limit is
    // two minutes for the whole batch.
    if (!process.waitForFinished(120000))
        return ::testing::AssertionFailure() << "exiftool did not finish: " << process.errorString().toStdString();
    const QByteArray out = process.readAllStandardOutput();
    // The exit code means something only after a normal exit, so both are checked. `output` is
    // left untouched on failure.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return ::testing::AssertionFailure() << "exiftool failed (" << process.exitCode()
                                             << "): " << process.readAllStandardError().toStdString();
    if (output)
        *output = out;
    return ::testing::AssertionSuccess();
}

class MatcherOracleTest : public ::testing::TestWithParam<OracleCase>
{
};

} // namespace

// exiftool first dates the photo copies, then geotags them from the GPX file, then reads the
// positions back as JSON. After that the same points go into a project store and the matcher is
// asked for the same times.
TEST_P(MatcherOracleTest, AgreesWithExifToolGeotagging)
{
    const QString exiftool = QStandardPaths::findExecutable(QStringLiteral("exiftool"));
    if (exiftool.isEmpty())
        GTEST_SKIP() << "exiftool is not installed";

    const OracleCase &c = GetParam();
    std::mt19937 random(c.seed);
    const std::vector<TrackPoint> track = wanderingTrack(c, random);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString gpxPath = dir.filePath(QStringLiteral("track.gpx"));
    ASSERT_TRUE(writeGpx(gpxPath, track));

    // Photos at random seconds inside the track's span, plus its two ends.
    const qint64 span = track.front().time.secsTo(track.back().time);
    // Both ends are inclusive, so an offset never leaves the track and no position has to be
    // extrapolated.
    std::uniform_int_distribution<qint64> offset(0, span);
    QStringList photos;
    QList<QDateTime> times;
    QByteArray argumentFile;
    for (int i = 0; i < kPhotos; ++i) {
        const QString photo = dir.filePath(QStringLiteral("photo_%1.jpg").arg(i, 2, 10, QLatin1Char('0')));
        ASSERT_TRUE(QFile::copy(zmtest::testDataPath(QStringLiteral("photos/Canon.jpg")), photo));
        // QFile::copy carries over the source's permissions, so a copy of read-only test data
        // would otherwise be read-only too.
        QFile::setPermissions(photo, QFile::ReadOwner | QFile::WriteOwner);
        // Photo 0 takes the first point's time and photo 1 the last one's, without drawing from
        // the generator. Offsets are whole seconds, as the date format written below has no
        // fraction.
        const QDateTime time = track.front().time.addSecs(i == 0 ? 0 : i == 1 ? span : offset(random));
        photos.append(photo);
        times.append(time);
        // An exiftool argument file holds one argument per line, and -execute ends one command, so
        // a single process gives every photo its own date. Clearing the GPS tags first ensures
        // that the positions read back come from this geotagging.
        argumentFile += "-overwrite_original\n-gps:all=\n-DateTimeOriginal=" + time.toString(QStringLiteral("yyyy:MM:dd HH:mm:ss")).toLatin1()
            + "\n" + photo.toUtf8() + "\n-execute\n";
    }
    const QString argumentPath = dir.filePath(QStringLiteral("dates.args"));
    {
        // The inner scope closes the file, and so flushes it, before exiftool opens it.
        QFile file(argumentPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(argumentFile);
    }
    ASSERT_TRUE(runExifTool(exiftool, {QStringLiteral("-@"), argumentPath}));
    // DateTimeOriginal carries no zone and exiftool would take it as local time; the appended
    // +00:00 makes the result independent of the machine's zone.
    ASSERT_TRUE(runExifTool(exiftool, QStringList{QStringLiteral("-geotag"), gpxPath,
                                                  QStringLiteral("-geotime<${DateTimeOriginal}+00:00"),
                                                  QStringLiteral("-overwrite_original")}
                                          + photos));
    QByteArray json;
    ASSERT_TRUE(runExifTool(exiftool,
                            QStringList{QStringLiteral("-n"), QStringLiteral("-j"), QStringLiteral("-GPSLatitude"),
                                        QStringLiteral("-GPSLongitude"), QStringLiteral("-GPSAltitude"),
                                        QStringLiteral("-GPSLatitudeRef"), QStringLiteral("-GPSLongitudeRef"),
                                        QStringLiteral("-GPSAltitudeRef")}
                                + photos,
                            &json));
    // Keyed by SourceFile, the path as passed to exiftool, so a photo is looked up by its own path
    // and not by the order of the output.
    QHash<QString, QJsonObject> written;
    for (const QJsonValue &entry : QJsonDocument::fromJson(json).array())
        written.insert(entry.toObject().value(QStringLiteral("SourceFile")).toString(), entry.toObject());

    // The same points in a project store, with limits that let every photo interpolate.
    ModelFixture fixture;
    Configuration *configuration = Configuration::configurationInContext(fixture.context.get());
    ASSERT_TRUE(configuration);
    configuration->setExtensionLimitSecondsValue(300);
    configuration->setMergingLimitSecondsValue(1800);
    // Zero switches off the matching limit, and likewise the ratio below. With gaps of at most 90
    // s against a magnetic limit of 1800 s, no photo snaps to a track point.
    configuration->setMatchingLimitSecondsValue(0);
    configuration->setMagneticLimitSecondsValue(1800);
    configuration->setMagneticLimitRatioValue(0);
    QVariantList points;
    for (const TrackPoint &p : track)
        points.append(QVariantMap{{"timestamp", p.time}, {"latitude", p.latitude.toDouble()},
                                  {"longitude", p.longitude.toDouble()}, {"altitude", p.altitude.toDouble()}});
    const QVariantMap segment{{"beginDate", track.front().time}, {"endDate", track.back().time}, {"points", points}};
    ASSERT_TRUE(TrackLog::trackLogFromProperties(
        {{"beginDate", track.front().time}, {"endDate", track.back().time}, {"segments", QVariantList{segment}}},
        fixture.context.get()));

    double maxLatitude = 0, maxLongitude = 0, maxAltitude = 0;
    for (int i = 0; i < kPhotos; ++i) {
        SCOPED_TRACE(photos[i].toStdString() + " at " + times[i].toString(Qt::ISODate).toStdString());
        ASSERT_TRUE(written.contains(photos[i]));
        const QJsonObject tags = written.value(photos[i]);
        ASSERT_TRUE(tags.contains(QStringLiteral("GPSLatitude")) && tags.contains(QStringLiteral("GPSLongitude"))
                    && tags.contains(QStringLiteral("GPSAltitude")))
            << QJsonDocument(tags).toJson().toStdString();
        // The sign comes from the reference tag alone, and fabs makes this work whether the value
        // was reported signed or not: 16.8 and -16.8 with S both give -16.8.
        const double latitude = std::fabs(tags.value(QStringLiteral("GPSLatitude")).toDouble())
            * (tags.value(QStringLiteral("GPSLatitudeRef")).toString() == QLatin1String("S") ? -1 : 1);
        const double longitude = std::fabs(tags.value(QStringLiteral("GPSLongitude")).toDouble())
            * (tags.value(QStringLiteral("GPSLongitudeRef")).toString() == QLatin1String("W") ? -1 : 1);
        // A reference of 1 means below sea level, which the wandering altitude can reach; a
        // missing reference reads as 0, above it.
        const double altitude = std::fabs(tags.value(QStringLiteral("GPSAltitude")).toDouble())
            * (tags.value(QStringLiteral("GPSAltitudeRef")).toInt() == 1 ? -1 : 1);

        Error error;
        const std::optional<QVariantMap> ours = Matcher::trackLocationValuesWithKeys(
            {"latitude", "longitude", "altitude"}, times[i], fixture.context.get(), &error);
        ASSERT_FALSE(error) << error.description().toStdString();
        ASSERT_TRUE(ours);
        const double dLatitude = std::fabs(ours->value("latitude").toDouble() - latitude);
        // Near the antimeridian the two sides may name nearly the same place as 180 and
        // -179.99999999, so a plain subtraction would report almost 360 degrees.
        const double dLongitude = std::fabs(longitudeDifference(ours->value("longitude").toDouble(), longitude));
        const double dAltitude = std::fabs(ours->value("altitude").toDouble() - altitude);
        // 1e-7 degrees is about a centimetre of latitude. These are EXPECTs so that a deviation
        // doesn't stop the loop and the maxima still cover the remaining photos.
        EXPECT_LE(dLatitude, 1e-7) << ours->value("latitude").toDouble() << " vs " << latitude;
        EXPECT_LE(dLongitude, 1e-7) << ours->value("longitude").toDouble() << " vs " << longitude;
        EXPECT_LE(dAltitude, 1e-3) << ours->value("altitude").toDouble() << " vs " << altitude;
        maxLatitude = std::max(maxLatitude, dLatitude);
        maxLongitude = std::max(maxLongitude, dLongitude);
        maxAltitude = std::max(maxAltitude, dAltitude);
    }
    // Recorded as properties for the test report and printed for the console, so the margin below
    // the tolerances can be seen on a passing run.
    RecordProperty("maxLatitudeDeviation", QString::number(maxLatitude, 'g', 3).toStdString());
    RecordProperty("maxLongitudeDeviation", QString::number(maxLongitude, 'g', 3).toStdString());
    RecordProperty("maxAltitudeDeviation", QString::number(maxAltitude, 'g', 3).toStdString());
    std::printf("[ oracle   ] %s: max deviation latitude %.3g deg, longitude %.3g deg, altitude %.3g m\n", c.name,
                maxLatitude, maxLongitude, maxAltitude);
}

// The second case starts south and east and drifts across 180 into western longitudes, so it needs
// both the S and the W sign. The case names serve as test name suffixes, where GoogleTest takes
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Tracks, MatcherOracleTest,
                         ::testing::Values(OracleCase{"Wandering", 46.5, 7.9, 0.0, 20240601u},
                                           OracleCase{"AcrossTheAntimeridian", -16.8, 179.95, 0.0008, 20240602u}),
                         [](const ::testing::TestParamInfo<OracleCase> &info) { return std::string(info.param.name); });
