// The table of readable track log formats: every row is a file TrackLog takes and the converter
// reads with the row's GPSBabel format, and nothing else is taken.

#include "model/TrackLog.h"
#include "model/ZMTrackLogFormats.h"
#include "tracks/GPSQstarzHelper.h"
#include "tracks/ZMTrackConversionOperation.h"

#include "TrackSampleFiles.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace trackstest;

// Takes the format table one row at a time, writes a small file of that row's kind and puts it to
// two consumers: TrackLog, which says whether the file is a track log, and the converter, which
// says what input format it would use. Rows detected by extension name their format themselves.
// The other rows leave it empty, so the switch supplies both matching bytes and the format those
// bytes must lead to.
TEST(ZMTrackLogFormats, EveryRowIsTakenByTrackLogAndConvertedWithItsFormat)
{
    using Detection = ZMTrackLogFormat::Detection;
    QTemporaryDir dir;
    ASSERT_FALSE(ZMTrackLogFormats::all().isEmpty());
    EXPECT_EQ(TrackLog::readableExtensions(), ZMTrackLogFormats::extensions());
    EXPECT_EQ(ZMTrackLogFormats::extensions().size(), ZMTrackLogFormats::all().size()) << "an extension listed twice";
    for (const ZMTrackLogFormat &format : ZMTrackLogFormats::all()) {
        SCOPED_TRACE(format.extension.toStdString());
        EXPECT_EQ(format.extension, format.extension.toLower());
        EXPECT_EQ(format.babelFormat.isEmpty(), format.detection != Detection::Extension);
        // Compares addresses: the lookup must ignore case and return the table's own row, not an
        // equal one.
        EXPECT_EQ(ZMTrackLogFormats::forExtension(format.extension.toUpper()), &format);

        // A small file of the row's kind, and the format the converter must read it with.
        QByteArray bytes = "x";
        // Stays empty for rows detected by content until the switch sets it, so a new Detection
        // value needs a case here.
        QString expected = format.babelFormat;
        switch (format.detection) {
        case Detection::Extension:
            break;
        case Detection::QstarzLog:
            bytes = readAll(sample(QStringLiteral("qstarz_bl-1000.BIN")));
            expected = GPSQstarzHelper::inputFormat;
            break;
        case Detection::CSVHeader:
            bytes = "lat,lon,date,time\n1,2,3,4\n";
            expected = QStringLiteral("unicsv-tracks");
            break;
        case Detection::NMEASentence:
            bytes = "$GPGGA,093156.000,5333.4037,N\r\n";
            expected = QStringLiteral("nmea");
            break;
        }
        // The upper-case name checks that neither consumer depends on the case of the extension.
        for (const QString &name : {QStringLiteral("log.") + format.extension, QStringLiteral("LOG.") + format.extension.toUpper()}) {
            const QString path = writeFile(dir.filePath(name), bytes);
            EXPECT_TRUE(TrackLog::isTrackLogFile(path)) << name.toStdString();
            EXPECT_EQ(ZMTrackConversionOperation::formatFromFile(path), expected) << name.toStdString();
        }
    }
    for (const char *other : {"trk", "zip", "jpg", ""})
        EXPECT_EQ(ZMTrackLogFormats::forExtension(QLatin1String(other)), nullptr) << other;
    EXPECT_FALSE(TrackLog::isTrackLogFile(writeFile(dir.filePath(QStringLiteral("a.zip")), "x")));
}
