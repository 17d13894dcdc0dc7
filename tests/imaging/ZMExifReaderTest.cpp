// The small EXIF reader of the metadata fallback: real camera files, and truncated or damaged
// data, which must give fewer tags, never a crash or a read outside the data.
#include "imaging/ZMExifReader.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRandomGenerator>

namespace {

// Uses EXPECT because a fatal ASSERT cannot be used in a function that returns a value. If the
// file cannot be opened, the result is empty and the tests of its tags fail at has_value().
QByteArray readPhoto(const char *name)
{
    QFile file(zmtest::testDataPath(QStringLiteral("photos/") + QLatin1String(name)));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

} // namespace

// Values checked against `exiftool -a -G -n` on the same files.
TEST(ZMExifReader, ReadsCameraFiles)
{
    const std::optional<ZMExifData> apple = ZMExifReader::read(readPhoto("Apple.jpg"));
    // Fatal, because the lines below dereference the optional.
    ASSERT_TRUE(apple.has_value());
    EXPECT_EQ(apple->dateTimeOriginal, "2016:09:28 18:18:05");
    EXPECT_NEAR(apple->gpsLatitude.value_or(0), 53.3828472222222, 1e-9);
    EXPECT_EQ(apple->gpsLatitudeRef, "N");
    // The coordinate carries no sign: a place west of Greenwich gives a positive number and "W" in
    // the reference. A missing value becomes 0 and fails the comparison.
    EXPECT_NEAR(apple->gpsLongitude.value_or(0), 1.45667777777778, 1e-9);
    EXPECT_EQ(apple->gpsLongitudeRef, "W");
    EXPECT_NEAR(apple->gpsAltitude.value_or(0), 72.36649215, 1e-6);
    // 0 is a real value of this tag, so -1 stands for a missing one.
    EXPECT_EQ(apple->gpsAltitudeRef.value_or(-1), 0);

    const std::optional<ZMExifData> gps = ZMExifReader::read(readPhoto("GPS.jpg"));
    ASSERT_TRUE(gps.has_value());
    EXPECT_EQ(gps->artist, "Ian Britton");
    EXPECT_EQ(gps->copyright, "ian Britton - FreeFoto.com");
    EXPECT_EQ(gps->imageDescription, "Communications");
    EXPECT_EQ(gps->iptcHeadline, "Communications");
    EXPECT_EQ(gps->iptcObjectName, "Communications");
    EXPECT_EQ(gps->iptcCaption, "Communications");
    EXPECT_EQ(gps->iptcCountry, "United Kingdom");
    EXPECT_EQ(gps->iptcCopyright, "ian Britton - FreeFoto.com");
    EXPECT_EQ(gps->iptcKeywords, QStringList({"Communications"}));
    // A field that holds a single space is kept as it is, neither trimmed nor dropped; a field the
    // file does not have is a null string, as below.
    EXPECT_EQ(gps->iptcCity, " ");
    EXPECT_EQ(gps->iptcProvinceState, " ");
    EXPECT_TRUE(gps->iptcSubLocation.isNull());

    // Raw files are TIFF inside.
    const std::optional<ZMExifData> cr2 = ZMExifReader::read(readPhoto("CanonRaw.cr2"));
    ASSERT_TRUE(cr2.has_value());
    EXPECT_EQ(cr2->dateTimeOriginal, "2005:08:03 18:59:18");
    EXPECT_EQ(cr2->orientation.value_or(0), 1);

    EXPECT_FALSE(ZMExifReader::read("just text").has_value());
    EXPECT_FALSE(ZMExifReader::read({}).has_value());
    EXPECT_FALSE(ZMExifReader::readFile("/nonexistent/photo.jpg").has_value());
}

TEST(ZMExifReader, DamagedDataGivesNoCrash)
{
    for (const char *name : {"Apple.jpg", "GPS.jpg", "Nikon.jpg", "CanonRaw.cr2", "Panasonic.rw2"}) {
        SCOPED_TRACE(name);
        const QByteArray bytes = readPhoto(name);
        // Cuts at 0, 7, 14 and so on up to 2996 bytes. A step of 7 shares no factor with the 2, 4
        // and 12 byte units of TIFF, so the cuts fall at varying places inside them.
        for (qsizetype length = 0; length < qMin<qsizetype>(bytes.size(), 3000); length += 7)
            ZMExifReader::read(bytes.left(length));
        // The fixed seed repeats the same damage on each run, so a failure can be reproduced.
        QRandomGenerator random(42);
        for (int round = 0; round < 300; ++round) {
            // Each round starts from the undamaged file. The copy separates from bytes at its
            // first write, so damage does not pile up.
            QByteArray damaged = bytes;
            // Up to eight bytes change, since a position can be drawn twice. They lie in the first
            // 4000 bytes, or within the whole file if it is shorter.
            for (int i = 0; i < 8; ++i)
                damaged[random.bounded(int(qMin<qsizetype>(damaged.size(), 4000)))] = char(random.bounded(256));
            ZMExifReader::read(damaged);
        }
    }
    // An IFD that claims 65535 entries and offsets far beyond the data.
    QByteArray hostile("II*\0\x08\0\0\0\xff\xff", 10);
    // An IFD entry takes 12 bytes, so these 24 make two entries filled with 0xff, and the data
    // ends there.
    hostile += QByteArray(24, '\xff');
    ZMExifReader::read(hostile);
    SUCCEED();
}
