// The photo grid's thumbnail generator on real and damaged files: turned photos, raw files, text
// named .jpg, truncated JPEGs, missing files, cancels, and embedded thumbnails that are no JPEG.

#include "photos/ZMImagesCollectionViewThumbnailGenerator.h"

#include "TestSupport.h"
#include "ThumbnailTestPictures.h"

#include <QBuffer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using Generator = ZMImagesCollectionViewThumbnailGenerator;
using zmtest::halves;

// ---- The generator on real files ----------------------------------------------------------------

namespace {

bool haveExifTool()
{
    return !QStandardPaths::findExecutable(QStringLiteral("exiftool")).isEmpty();
}

int runExifTool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("exiftool"), arguments);
    process.waitForFinished(60000);
    return process.exitCode();
}

bool isRed(QRgb pixel)
{
    return qRed(pixel) > 180 && qBlue(pixel) < 90;
}

} // namespace

TEST(ImagesCollectionViewThumbnailGeneratorTest, TurnedPhotosComeOutUpright)
{
    if (!haveExifTool())
        GTEST_SKIP() << "exiftool is not installed";
    QTemporaryDir dir;
    const QString photo = dir.filePath(QStringLiteral("turned.jpg"));
    const QString thumb = dir.filePath(QStringLiteral("thumb.jpg"));
    ASSERT_TRUE(halves(800, 400).save(photo, "JPEG", 90));
    ASSERT_TRUE(halves(160, 80).save(thumb, "JPEG", 90));
    ASSERT_EQ(runExifTool({QStringLiteral("-q"), QStringLiteral("-overwrite_original"), QStringLiteral("-ThumbnailImage<=") + thumb,
                           QStringLiteral("-Orientation#=6"), photo}),
              0);
    // From the embedded thumbnail (it covers 120 pixels) and from the decoded photo (300 pixels):
    // a quarter turn clockwise makes them portrait, the red half on top.
    for (int pixels : {120, 300}) {
        const QImage embedded = Generator::exifThumbnail(photo, pixels);
        EXPECT_EQ(embedded.isNull(), pixels > 160) << pixels;
        const QImage image = Generator::quickThumbnail(photo, pixels);
        ASSERT_FALSE(image.isNull()) << pixels;
        EXPECT_GT(image.height(), image.width()) << pixels;
        EXPECT_LE(std::max(image.width(), image.height()), pixels);
        EXPECT_TRUE(isRed(image.pixel(image.width() / 2, image.height() / 4))) << pixels;
        EXPECT_FALSE(isRed(image.pixel(image.width() / 2, image.height() * 3 / 4))) << pixels;
    }
}

TEST(ImagesCollectionViewThumbnailGeneratorTest, RealAndDamagedFiles)
{
    QTemporaryDir dir;
    // A truncated JPEG and a text file named .jpg: an answer, no crash.
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        halves(600, 400).save(&buffer, "JPEG");
    }
    const QString truncated = dir.filePath(QStringLiteral("truncated.jpg"));
    ASSERT_TRUE(zmtest::writeFileBytes(truncated, jpeg.left(jpeg.size() / 3)));
    const QString text = dir.filePath(QStringLiteral("text.jpg"));
    ASSERT_TRUE(zmtest::writeFileBytes(text, "not a picture at all\n"));
    const Generator::Result fromText = Generator::thumbnail(text, 128);
    EXPECT_EQ(fromText.outcome, Generator::Broken);
    EXPECT_TRUE(fromText.image.isNull());
    const Generator::Result fromTruncated = Generator::thumbnail(truncated, 128);
    EXPECT_NE(fromTruncated.outcome, Generator::Cancelled);
    EXPECT_EQ(Generator::thumbnail(dir.filePath(QStringLiteral("gone.jpg")), 128).outcome, Generator::Missing);
    // A cancelled request answers nothing.
    EXPECT_EQ(Generator::thumbnail(truncated, 128, [] { return true; }).outcome, Generator::Cancelled);

    if (!haveExifTool())
        GTEST_SKIP() << "exiftool is not installed";
    // A raw file gives its embedded JPEG.
    const Generator::Result raw = Generator::thumbnail(zmtest::testDataPath(QStringLiteral("photos/Panasonic.rw2")), 256);
    EXPECT_EQ(raw.outcome, Generator::Thumbnail);
    EXPECT_FALSE(raw.image.isNull());
    EXPECT_LE(std::max(raw.image.width(), raw.image.height()), 256);
}

// Before: the sample photos' embedded thumbnail is the text "<Dummy thumbnail image data>", which
// went to the JPEG decoder, and every thumbnail of such a photo logged "Not a JPEG file: starts with
// 0x3c 0x44". Only a JPEG stream counts as an embedded thumbnail; the photo itself gives one then.
TEST(ImagesCollectionViewThumbnailGeneratorTest, ThumbnailsThatAreNoJpegStayAwayFromTheDecoder)
{
    static QStringList logged;
    logged.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
        logged.append(text);
    });
    for (const char *name : {"Apple.jpg", "FujiFilm.jpg", "GPS.jpg", "Nikon.jpg", "Olympus.jpg", "Pentax.jpg", "Sony.jpg"}) {
        SCOPED_TRACE(name);
        const QString path = zmtest::testDataPath(QStringLiteral("photos/") + QLatin1String(name));
        ASSERT_TRUE(zmtest::fileBytes(path).contains("<Dummy thumbnail image data>"));
        EXPECT_TRUE(Generator::exifThumbnail(path, 160, 1).isNull());
        Generator::withoutExifTool(path, 160);
        Generator::thumbnail(path, 160);
    }
    qInstallMessageHandler(previous);
    EXPECT_TRUE(logged.isEmpty()) << logged.join(u'\n').toStdString();
}
