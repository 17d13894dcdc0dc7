// The track conversion's format detection: which GPSBabel format a log is read with, from its name
// and its first bytes.

#include "tracks/ZMTrackConversionOperation.h"

#include "TrackSampleFiles.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace trackstest;

// Runs formatFromFile over a table of logs and compares each answer with the format expected for
// it. Some rows point at the shipped samples, others at small files written into a temporary
// directory while the table is built, so they exist before the loop starts. Many rows are near
// misses of one another, which pins down where a name or the first bytes stop matching.
TEST(ZMTrackConversionOperation, FormatDetection)
{
    QTemporaryDir dir;
    // Hands back the path, so a row can write its file and name it in one expression. The rows
    // share one directory, so each needs a file name of its own.
    auto file = [&dir](const QString &name, const QByteArray &bytes) { return writeFile(dir.filePath(name), bytes); };
    // iblue747.csv with its dates written day/month/year.
    QByteArray dmy = readAll(sample(QStringLiteral("iblue747.csv")));
    // Replaces each occurrence with text of the same length, so the header and the other columns
    // stay as in the sample.
    dmy.replace("2005/05/01", "01/05/2005");
    // Trailing blanks after the VOX header still give v900, but an extra column X gives
    // unicsv-tracks. "NAME " counts as a name column, while " name" does not.
    const struct {
        QString path;
        const char *format; // nullptr: unknown
    } cases[] = {
        {sample(QStringLiteral("v900_basic_mode.csv")), "v900"},    // CR LF header
        {sample(QStringLiteral("v900_advanced_mode.csv")), "v900"},
        {file(QStringLiteral("padded.csv"), "INDEX,TAG,DATE,TIME,LATITUDE N/S,LONGITUDE E/W,HEIGHT,SPEED,HEADING,VOX \t\r\n1"), "v900"},
        {file(QStringLiteral("longer.csv"), "INDEX,TAG,DATE,TIME,LATITUDE N/S,LONGITUDE E/W,HEIGHT,SPEED,HEADING,VOX,X\r\n"), "unicsv-tracks"},
        {sample(QStringLiteral("garmin_g1000.csv")), "garmin_g1000"},
        {sample(QStringLiteral("iblue747.csv")), "iBlue747"},
        {file(QStringLiteral("iblue757.csv"), dmy), "iBlue757"},
        {file(QStringLiteral("iblue-1989.csv"), "INDEX,RCR,DATE,TIME,VALID,LATITUDE,N/S,LONGITUDE,E/W,HEIGHT,SPEED\n1,T,01/05/1989,x\n"), "iBlue747"},
        {sample(QStringLiteral("unicsv-utc.csv")), "unicsv-waypoints"},
        {file(QStringLiteral("NAMES.CSV"), "Lat,Lon,NAME \nx"), "unicsv-waypoints"},
        {file(QStringLiteral("named.csv"), "lat,lon, name\nx"), "unicsv-tracks"},
        {file(QStringLiteral("plain.csv"), "lat,lon,date,time\n1,2,3,4\n"), "unicsv-tracks"},
        {file(QStringLiteral("empty.csv"), ""), "unicsv"},
        {file(QStringLiteral("gga.txt"), "$GPGGA,093156.000,5333.4037,N\r\n"), "nmea"},
        {file(QStringLiteral("ggax.txt"), "$GPGGAX,093156.000\n"), nullptr},
        {file(QStringLiteral("short.sdf"), "$GP,"), nullptr},
        {file(QStringLiteral("rmc.nav"), "$GPRMC,222507.00,A"), "nmea"},
        {file(QStringLiteral("empty.txt"), ""), nullptr},
        {sample(QStringLiteral("qstarz_bl-1000.BIN")), "qstarz-bin"},
        {sample(QStringLiteral("skytraq.bin")), nullptr},
        {sample(QStringLiteral("mtk_logger.bin")), nullptr},
        {sample(QStringLiteral("fit-sample.fit")), "garmin_fit"},
        {sample(QStringLiteral("google_ext.kml")), "kml"},
        {sample(QStringLiteral("track.nmea")), "nmea"},
        {file(QStringLiteral("a.LOG"), ""), "nmea"},
        {sample(QStringLiteral("course.tcx")), "gtrnctr"},
        {file(QStringLiteral("a.twl"), "x"), "naviguide"},
        {file(QStringLiteral("a.v900"), "x"), "v900"},
        {file(QStringLiteral("Records.json"), "{}"), "googletakeout"},
        {file(QStringLiteral("Ride.GPX"), "x"), "gpx"},
        {dir.filePath(QStringLiteral("missing.csv")), nullptr},
    };
    for (const auto &c : cases) {
        const QString format = ZMTrackConversionOperation::formatFromFile(c.path);
        // A null format must come back as a null QString: an empty but non-null one fails
        // isNull().
        if (c.format)
            EXPECT_EQ(format, QLatin1String(c.format)) << c.path.toStdString();
        else
            EXPECT_TRUE(format.isNull()) << c.path.toStdString() << " -> " << format.toStdString();
    }
}
