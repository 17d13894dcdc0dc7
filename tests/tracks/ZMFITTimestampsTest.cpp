// The times of FIT track points read from the record headers, and the mending of GPSBabel's
// conversion where it misreads compressed timestamps.
#include "tracks/ZMFITTimestamps.h"

#include "FITTestFiles.h"
#include "TrackSampleFiles.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace fittest;
using namespace trackstest;

namespace {

// Full timestamps at t0 and t0 + 100 (t0's low five bits are 13), compressed ones between and
// after them; the compressed times cross a 32-second boundary.
constexpr qint64 t0 = 1000000013;
const QList<Record> activity = {
    {t0, 46.0, 7.0},
    {t0 + 10, 46.001, 7.0, true},
    {t0 + 20, 46.002, 7.0, true},
    {t0 + 30, 46.003, 7.0, true},
    {t0 + 100, 46.01, 7.0},
    {t0 + 107, 46.011, 7.0, true},
    {t0 + 121, 46.012, 7.0, true},
};

QByteArray gpxOf(const QList<std::pair<double, qint64>> &points)
{
    QByteArray gpx = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gpx version=\"1.0\">\n  <trk>\n    <trkseg>\n";
    for (const auto &[latitude, time] : points)
        gpx += QStringLiteral("      <trkpt lat=\"%1\" lon=\"7.000000000\">\n        <time>%2</time>\n      </trkpt>\n")
                   .arg(latitude, 0, 'f', 9)
                   .arg(utcOf(time).toString(Qt::ISODate))
                   .toUtf8();
    return gpx + "    </trkseg>\n  </trk>\n</gpx>\n";
}

} // namespace

TEST(ZMFITTimestamps, RecordHeadersGiveTheTimesTheFileMeans)
{
    bool complete = false;
    const QList<ZMFITTimestamps::Point> points = ZMFITTimestamps::readPoints(makeFIT(activity), &complete);
    EXPECT_TRUE(complete);
    ASSERT_EQ(points.size(), activity.size());
    // GPSBabel 1.8.0 adds the five bits to the last full timestamp.
    const qint64 babel[] = {t0, t0 + 23, t0 + 1, t0 + 11, t0 + 100, t0 + 100 + 24, t0 + 100 + 6};
    for (qsizetype i = 0; i < points.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(points[i].time, activity[i].time);
        EXPECT_EQ(points[i].compressed, activity[i].compressed);
        EXPECT_EQ(points[i].babelTime, babel[i]);
        ASSERT_TRUE(points[i].latitude && points[i].longitude);
        EXPECT_EQ(*points[i].latitude, semicircles(activity[i].latitude));
    }

    // Cut short: the points before the cut, and no claim to be complete.
    const QByteArray fit = makeFIT(activity);
    // (The last record is a compressed one: its header and position, 9 bytes, then the CRC.)
    const QList<ZMFITTimestamps::Point> cut = ZMFITTimestamps::readPoints(fit.left(fit.size() - 2 - 9), &complete);
    EXPECT_FALSE(complete);
    EXPECT_EQ(cut.size(), activity.size() - 1);
    EXPECT_EQ(ZMFITTimestamps::readPoints(fit.left(fit.size() - 2 - 10), &complete).size(), activity.size() - 2);
    EXPECT_FALSE(complete);
    // A header that promises more than there is.
    QByteArray promising = fit;
    promising[7] = char(0x7F);
    EXPECT_EQ(ZMFITTimestamps::readPoints(promising, &complete).size(), activity.size());
    EXPECT_FALSE(complete);
    // Not a FIT file at all.
    EXPECT_TRUE(ZMFITTimestamps::readPoints("hello, this is no FIT file", &complete).isEmpty());
    EXPECT_FALSE(complete);
}

TEST(ZMFITTimestamps, ConvertedTimesAreMendedOnlyWhenEveryPointIsTold)
{
    QTemporaryDir dir;
    const QString fit = writeFile(dir.filePath("ride.fit"), makeFIT(activity));
    struct Case
    {
        const char *name;
        QList<std::pair<double, qint64>> converted;
        bool reliable;
        QList<std::pair<double, qint64>> after; // the file's points afterwards
    };
    const QList<std::pair<double, qint64>> right = {{46.0, t0}, {46.001, t0 + 10}, {46.002, t0 + 20}, {46.003, t0 + 30},
                                                    {46.01, t0 + 100}, {46.011, t0 + 107}, {46.012, t0 + 121}};
    const QList<std::pair<double, qint64>> misread = {{46.0, t0}, {46.001, t0 + 23}, {46.002, t0 + 1}, {46.003, t0 + 11},
                                                      {46.01, t0 + 100}, {46.011, t0 + 124}, {46.012, t0 + 106}};
    QList<std::pair<double, qint64>> wrongTime = misread;
    wrongTime[2].second += 3;
    QList<std::pair<double, qint64>> unknownPlace = misread;
    unknownPlace[3].first = 45.0;
    const QList<Case> cases = {
        {"GPSBabel 1.8.0's reading is mended", misread, true, right},
        {"a reading that is right stays", right, true, right},
        {"a time neither reading gives: unreliable, file unchanged", wrongTime, false, wrongTime},
        {"a point without its record: unreliable, file unchanged", unknownPlace, false, unknownPlace},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString gpx = writeFile(dir.filePath("ride.gpx"), gpxOf(c.converted));
        EXPECT_EQ(ZMFITTimestamps::reviseConvertedTimes(fit, gpx), c.reliable);
        EXPECT_EQ(readAll(gpx), gpxOf(c.after));
    }

    // Without compressed timestamps there is nothing to mend, whatever the conversion says.
    QList<Record> plain = activity;
    for (Record &r : plain)
        r.compressed = false;
    const QString plainFit = writeFile(dir.filePath("plain.fit"), makeFIT(plain));
    const QString gpx = writeFile(dir.filePath("plain.gpx"), gpxOf(wrongTime));
    EXPECT_TRUE(ZMFITTimestamps::reviseConvertedTimes(plainFit, gpx));
    EXPECT_EQ(readAll(gpx), gpxOf(wrongTime));
}
