// File kinds, ExifTool-writable extensions, previews and thumbnails, scaled JPEG copies and the
// blank-image test.
#include "imaging/ZMImageFiles.h"
#include "util/ZMToolRunner.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

// The samples are shared by the tests. One that changes a file works on its own copy in a
// temporary folder.
QString photo(const char *name)
{
    return zmtest::testDataPath(QStringLiteral("photos/") + QLatin1String(name));
}

// Returns the path so that the call can stand directly in an argument. The file is closed on
// return, and zero bytes in the content are written like others.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &content)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(content);
    return path;
}

// A landscape test picture: left half red, right half blue.
QImage picture(int width, int height)
{
    // Two colours make a turn visible: after a rotation the red half is no longer on the left.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height, Qt::red);
    return image;
}

// JPEG is lossy, so tests compare colours of these files against a threshold and not for equality.
QString writeJpeg(const QTemporaryDir &dir, const QString &name, const QImage &image)
{
    const QString path = dir.filePath(name);
    EXPECT_TRUE(image.save(path, "JPEG", 80));
    return path;
}

} // namespace

TEST(ZMImageFiles, FileKinds)
{
    QTemporaryDir dir;
    const QString jpeg = writeJpeg(dir, "a.jpg", picture(20, 10));
    const QString png = dir.filePath("a.png");
    picture(20, 10).save(png, "PNG");
    const QString text = writeFile(dir, "notes.txt", "hello\n");
    // The length is given explicitly because the zero bytes would otherwise end the data after
    // four characters.
    const QString mp3 = writeFile(dir, "song.mp3", QByteArray("ID3\x03\0\0\0\0\0\0", 10));
    // This file and the two after it hold eight zero bytes. Their kind can therefore not come from
    // the content, just from the name.
    const QString mov = writeFile(dir, "clip.mov", QByteArray(8, '\0'));
    const QString mp4 = writeFile(dir, "clip.mp4", QByteArray(8, '\0'));
    const QString heic = writeFile(dir, "photo.heic", QByteArray(8, '\0'));

    // photo covers images and videos alike, so a movie has photo and video set but not image.
    // mediaType is 1 for images, 2 for videos, 3 for the MP3 and 0 for what has no kind, which
    // includes folders and missing files whatever their suffix.
    struct Case
    {
        QString path;
        bool photo, image, video, isJpeg, isHeic, isMov;
        int mediaType;
    };
    const QList<Case> cases = {
        {jpeg, true, true, false, true, false, false, 1},
        {png, true, true, false, false, false, false, 1},
        {photo("CanonRaw.cr2"), true, true, false, false, false, false, 1},
        {photo("Panasonic.rw2"), true, true, false, false, false, false, 1},
        {heic, true, true, false, false, true, false, 1},
        {mov, true, false, true, false, false, true, 2},
        {mp4, true, false, true, false, false, false, 2},
        {mp3, false, false, false, false, false, false, 3},
        {text, false, false, false, false, false, false, 0},
        {dir.path(), false, false, false, false, false, false, 0},
        {dir.filePath("missing.jpg"), false, false, false, false, false, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(vk_isPhotoFile(c.path), c.photo);
        EXPECT_EQ(vk_isImageFile(c.path), c.image);
        EXPECT_EQ(vk_isVideoFile(c.path), c.video);
        EXPECT_EQ(vk_isJPEGFile(c.path), c.isJpeg);
        EXPECT_EQ(vk_isHEICFile(c.path), c.isHeic);
        EXPECT_EQ(vk_isMOVFile(c.path), c.isMov);
        EXPECT_EQ(vk_mediaType(c.path), c.mediaType);
        // Readable means usable as a photo here, not merely that the file can be opened: the text
        // and MP3 files exist and still give false.
        EXPECT_EQ(vk_isReadableFile(c.path), c.photo);
    }
}

TEST(ZMImageFiles, WritableExtensionsAreThoseTheInstalledExifToolWrites)
{
    const QSet<QString> &extensions = vk_exifToolWritableFileExtensions();
    for (const char *e : {"jpg", "jpeg", "cr2", "rw2", "dng", "tif", "png", "heic", "mov", "mp4"})
        EXPECT_TRUE(extensions.contains(QLatin1String(e))) << e;
    // The set holds lower-case names without a dot, so "JPG" and ".jpg" are not found. Callers
    // have to bring a suffix into that form before they look it up.
    for (const char *e : {"txt", "xmp", "bmp", "JPG", ".jpg", "avi"})
        EXPECT_FALSE(extensions.contains(QLatin1String(e))) << e;
    QByteArray listing;
    // ExifTool's own list serves as the reference. It prints the extensions in upper case, hence
    // the conversion in the loop.
    ASSERT_EQ(runExifTool({"-listwf"}, &listing, nullptr), 0);
    for (const QString &e : extensions)
        EXPECT_TRUE(listing.contains(e.toUpper().toLatin1())) << e.toStdString();
    EXPECT_LE(extensions.size(), 86);
    // Compares addresses, not contents: a second call must return the same set object.
    EXPECT_EQ(&extensions, &vk_exifToolWritableFileExtensions()); // made once
}

// Before: a failed "-listwf" (no ExifTool) was kept for the whole run as "writes nothing".
TEST(ZMImageFiles, WritableExtensionsAreAskedAgainWhileExifToolGivesNone)
{
    QTemporaryDir noTools;
    ASSERT_TRUE(noTools.isValid());
    {
        // An empty folder as the whole PATH hides ExifTool. The scope ends with the block, and the
        // call after it must find the tool again.
        zmtest::EnvironmentScope path("PATH", noTools.path());
        Error error;
        EXPECT_TRUE(vk_exifToolWritableFileExtensions(&error).isEmpty());
        // The empty set alone would not tell a missing tool from one that lists nothing, so the
        // caller gets the reason through the error.
        EXPECT_TRUE(error.is(ZMToolRunnerErrorDomain, ZMToolRunnerToolNotFound)) << error.description().toStdString();
        EXPECT_EQ(error.message(), QStringLiteral("Could not find helper tool: exiftool"));
    }
    // A new Error object, so that the last check speaks about the second call and not about the
    // failure before it.
    Error error;
    EXPECT_TRUE(vk_exifToolWritableFileExtensions(&error).contains(QStringLiteral("jpg")));
    EXPECT_FALSE(error);
}

// Blank means no image at all, or samples that are uniformly black or uniformly transparent. Plain
// white is a picture, although it is uniform too.
TEST(ZMImageFiles, BlankImageTest)
{
    const auto filled = [](QColor colour, QImage::Format format = QImage::Format_ARGB32) {
        QImage image(40, 30, format);
        image.fill(colour);
        return image;
    };
    EXPECT_TRUE(vk_isBlankImage(QImage()));
    EXPECT_TRUE(vk_isBlankImage(filled(Qt::black)));
    EXPECT_TRUE(vk_isBlankImage(filled(Qt::transparent)));
    EXPECT_FALSE(vk_isBlankImage(filled(Qt::white)));
    // There is no tolerance: a red value of 1 out of 255 already makes the image count as not
    // blank.
    EXPECT_FALSE(vk_isBlankImage(filled(QColor(1, 0, 0))));
    QImage mixed = filled(Qt::transparent);
    // The image is 40 x 30 with its centre at (20, 15), so this sets pixel (15, 10). It has to be
    // one of the sampled points, or the change would go unseen and the image would pass as blank.
    mixed.setPixelColor(20 - 5, 15 - 5, Qt::black); // one black sample among transparent ones
    EXPECT_FALSE(vk_isBlankImage(mixed));
    QImage tiny = filled(Qt::black);
    // Sample points five pixels off the centre would lie outside a bitmap this small and have to
    // be moved to its one pixel.
    tiny = tiny.copy(0, 0, 1, 1); // samples clamp into a 1x1 bitmap
    EXPECT_TRUE(vk_isBlankImage(tiny));
}

TEST(ZMImageFiles, PreviewsAreScaledAndOriented)
{
    QTemporaryDir dir;
    const QString landscape = writeJpeg(dir, "wide.jpg", picture(1200, 800));
    QImage preview = vk_previewImageAtPath(landscape, 300);
    // The limit applies to the longer side: 1200 becomes 300, a quarter, and 800 becomes 200.
    EXPECT_EQ(preview.size(), QSize(300, 200));
    // Without an argument the longer side is limited to 614, and 800 * 614 / 1200 = 409.3 gives
    // 409. A limit of 0, as in the next check, means full size.
    EXPECT_EQ(vk_previewImageAtPath(landscape).size(), QSize(614, 409));
    EXPECT_EQ(vk_previewImageAtPath(landscape, 0).size(), QSize(1200, 800));

    // Orientation 6 (rotate 90 degrees clockwise to show): the preview comes upright, portrait.
    const QString rotated = writeJpeg(dir, "rotated.jpg", picture(1200, 800));
    // Only the tag changes; the stored pixels stay 1200 x 800. The empty -config keeps a user's
    // ExifTool settings out, -n lets the value be given as a number, and -overwrite_original
    // leaves no backup file behind.
    ASSERT_EQ(vk_runTaskAtPath(QStandardPaths::findExecutable("exiftool"),
                               {"-config", "", "-q", "-n", "-overwrite_original", "-Orientation=6", rotated}, {},
                               static_cast<QByteArray *>(nullptr), nullptr),
              0);
    preview = vk_previewImageAtPath(rotated, 300);
    // The limit holds for the picture as shown: the 300 is now the height.
    EXPECT_EQ(preview.size(), QSize(200, 300));
    EXPECT_EQ(vk_thumbnailImageWithPath(rotated, 0).size(), QSize(800, 1200));
    // The red left half is on top after the turn.
    EXPECT_GT(qRed(preview.pixel(100, 20)), 200);
    // The point lies 20 pixels above the lower edge, inside the half that was on the right before
    // the turn.
    EXPECT_GT(qBlue(preview.pixel(100, 280)), 200);

    // A small photo is shown as it is.
    EXPECT_EQ(vk_previewImageAtPath(photo("Canon.jpg"), 300).size(), QSize(8, 8));
    // A raw file: the JPEG that ExifTool finds inside it.
    EXPECT_FALSE(vk_previewImageAtPath(photo("Panasonic.rw2"), 300).isNull());
    // The same file gave a picture one line up, so the search for an embedded JPEG belongs to
    // vk_previewImageAtPath and not to this function.
    EXPECT_TRUE(vk_thumbnailImageWithPath(photo("Panasonic.rw2"), 300).isNull()); // image reader alone

    EXPECT_TRUE(vk_previewImageAtPath(QString(), 300).isNull());
    EXPECT_TRUE(vk_previewImageAtPath(dir.filePath("missing.jpg"), 300).isNull());
    // The suffix promises a JPEG but the content is text; the result is a null image.
    EXPECT_TRUE(vk_previewImageAtPath(writeFile(dir, "text.jpg", "not a picture"), 300).isNull());
    QFile full(landscape);
    full.open(QIODevice::ReadOnly);
    // The first third keeps the start of the JPEG and loses most of its picture data. How much a
    // decoder makes of that varies, so the result is not compared.
    const QString truncated = writeFile(dir, "cut.jpg", full.read(full.size() / 3));
    vk_previewImageAtPath(truncated, 300); // whatever can be decoded; no crash, no hang
}

// The largest image that "exiftool -a -b" writes out of the file's preview tags, or an invalid size.
QSize largestExtractedPreview(const QString &path)
{
    QTemporaryDir out;
    // -W writes each tag to a file of its own: %t is the tag name and %-c adds a number when that
    // name is taken, so duplicates let through by -a don't collide. The exit status is ignored
    // because a file without these tags is a valid case: the folder stays empty and the returned
    // size invalid.
    vk_runTaskAtPath(QStandardPaths::findExecutable("exiftool"),
                     {"-config", "", "-q", "-q", "-a", "-b", "-W", out.path() + "/%t%-c.bin", "-PreviewImage", "-JpgFromRaw",
                      "-OtherImage", "-ThumbnailImage", path},
                     {}, static_cast<QByteArray *>(nullptr), nullptr);
    QSize largest;
    for (const QFileInfo &file : QDir(out.path()).entryInfoList(QDir::Files)) {
        QImageReader reader(file.filePath());
        const QImage image = reader.read();
        // Sizes are compared by pixel count, in 64 bits so that the product cannot overflow an
        // int. The first image that decodes is taken because largest is still invalid then.
        if (!image.isNull() && (!largest.isValid() || qint64(image.width()) * image.height() > qint64(largest.width()) * largest.height()))
            largest = image.size();
    }
    return largest;
}

TEST(ZMImageFiles, RawPreviewIsTheLargestEmbeddedImage)
{
    QTemporaryDir dir;
    // The RW2 sample holds an 8 x 8 JpgFromRaw; a 160 x 120 thumbnail written after it is larger
    // (the layout of a RAF), yet came last among the tags once the first decodable one was taken.
    const QString raw = dir.filePath("thumb.rw2");
    ASSERT_TRUE(QFile::copy(photo("Panasonic.rw2"), raw));
    // The copy takes over the permissions of the sample, which may be read-only, and ExifTool has
    // to rewrite it.
    QFile::setPermissions(raw, QFile::ReadOwner | QFile::WriteOwner);
    const QString thumbnail = writeJpeg(dir, "thumbnail.jpg", picture(160, 120));
    // "<=" makes ExifTool take the tag's value from the contents of the named file.
    ASSERT_EQ(vk_runTaskAtPath(QStandardPaths::findExecutable("exiftool"),
                               {"-config", "", "-q", "-overwrite_original", "-ThumbnailImage<=" + thumbnail, raw}, {},
                               static_cast<QByteArray *>(nullptr), nullptr),
              0);
    // Checks the setup: unless the thumbnail really is the largest embedded image, the comparison
    // below would prove nothing for this file.
    ASSERT_EQ(largestExtractedPreview(raw), QSize(160, 120));

    for (const QString &path : {photo("CanonRaw.cr2"), photo("Panasonic.rw2"), raw}) {
        SCOPED_TRACE(path.toStdString());
        const QSize largest = largestExtractedPreview(path);
        const QImage preview = vk_embeddedPreviewImageAtPath(path, 0);
        // A raw file without a decodable embedded image is allowed here; the function must then
        // return a null image.
        if (largest.isValid())
            EXPECT_EQ(preview.size(), largest);
        else
            EXPECT_TRUE(preview.isNull());
    }
    // The general preview function has to reach the same image as the one for embedded previews.
    EXPECT_EQ(vk_previewImageAtPath(raw, 0).size(), QSize(160, 120));
    // Scaled while decoding, never above the limit.
    EXPECT_EQ(vk_embeddedPreviewImageAtPath(raw, 80).size(), QSize(80, 60));
    EXPECT_TRUE(vk_embeddedPreviewImageAtPath(dir.filePath("missing.rw2"), 0).isNull());
}

TEST(ZMImageFiles, ScaledJpegCopies)
{
    QTemporaryDir dir;
    // At four bytes a pixel, the full picture takes 192 million bytes in memory.
    const QString large = writeJpeg(dir, "large.jpg", picture(8000, 6000));
    const QString copy = dir.filePath("out/copy.jpg");
    // The folder has to exist beforehand: the writer does not make it, as the last failure in this
    // test shows.
    QDir().mkpath(dir.filePath("out"));
    Error error;
    ASSERT_TRUE(vk_scaleAndSaveAsJPEG(large, 1000, 0.8, copy, &error)) << error.description().toStdString();
    // The longer side goes from 8000 to 1000, an eighth, so 6000 becomes 750. The reader takes the
    // size from the written file, not from an image in memory.
    EXPECT_EQ(QImageReader(copy).size(), QSize(1000, 750));
    EXPECT_EQ(QImageReader(copy).format(), "jpeg");

    ASSERT_TRUE(vk_savePreviewAsJPEG(large, 500, 0.5, dir.filePath("out/preview.jpg"), &error));
    EXPECT_EQ(QImageReader(dir.filePath("out/preview.jpg")).size(), QSize(500, 375));

    // Raw files go through their embedded preview.
    EXPECT_TRUE(vk_scaleAndSaveAsJPEG(photo("Panasonic.rw2"), 1000, 0.8, dir.filePath("out/raw.jpg"), &error));

    // Failures: nothing to read (256), nowhere to write (512); no partial file is left.
    const QString text = writeFile(dir, "notes.jpg", "text");
    // The target folder exists, so the failure can come from the source alone.
    EXPECT_FALSE(vk_scaleAndSaveAsJPEG(text, 1000, 0.8, dir.filePath("out/none.jpg"), &error));
    EXPECT_TRUE(error.is(ZMImageFilesErrorDomain, ZMImageFilesNoImage));
    EXPECT_FALSE(QFile::exists(dir.filePath("out/none.jpg")));
    // The reverse case: the source was read successfully above, and the folder is what is missing.
    // The two error codes let a caller tell these cases apart.
    EXPECT_FALSE(vk_scaleAndSaveAsJPEG(large, 1000, 0.8, dir.filePath("no/such/folder/copy.jpg"), &error));
    EXPECT_TRUE(error.is(ZMImageFilesErrorDomain, ZMImageFilesWriteFailed));
}

TEST(ZMImageFiles, VideoStillFromAShortVideo)
{
    // scripts/setup installs ffmpeg; the test makes its own two-second clip with it.
    const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
    // A missing ffmpeg fails this test and does not skip it.
    ASSERT_FALSE(ffmpeg.isEmpty()) << "ffmpeg is not installed (scripts/setup installs it)";
    QTemporaryDir dir;
    for (const char *name : {"clip.mp4", "clip.mov"}) {
        SCOPED_TRACE(name);
        const QString clip = dir.filePath(name);
        // ffmpeg draws the test pattern itself, so no sample video is needed: 20 frames of 320 x
        // 240. -nostdin keeps it from reading the terminal of the test run.
        ASSERT_EQ(vk_runTaskAtPath(ffmpeg,
                                   {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=10:duration=2",
                                    "-c:v", "mpeg4", clip},
                                   {}, static_cast<QByteArray *>(nullptr), nullptr),
                  0);
        EXPECT_TRUE(vk_isVideoFile(clip));
        Error error;
        // With limit 0 the frame comes in the size of the video.
        const QImage frame = copyThumbnailForVideoAtURL(clip, 0, &error);
        ASSERT_FALSE(frame.isNull()) << error.description().toStdString();
        EXPECT_EQ(frame.size(), QSize(320, 240));
        // A frame of the right size could still be empty, so the content is checked as well.
        EXPECT_FALSE(vk_isBlankImage(frame));
        EXPECT_EQ(vk_previewImageAtPath(clip, 160).size(), QSize(160, 120));
        // The whole clip name goes into the still's name, giving clip.mp4.jpg and clip.mov.jpg, so
        // the second round does not overwrite the first.
        const QString still = dir.filePath(QStringLiteral("%1.jpg").arg(QLatin1String(name)));
        ASSERT_TRUE(vk_saveStillAsJPEG(clip, 100, 0.8, still, &error)) << error.description().toStdString();
        EXPECT_EQ(QImageReader(still).size(), QSize(100, 75));
    }
}

TEST(ZMImageFiles, VideoStillsNeedFfmpeg)
{
    QTemporaryDir dir;
    // 64 zero bytes are no video, so the still fails with or without ffmpeg and the test can run
    // on both kinds of machine.
    const QString clip = writeFile(dir, "clip.mp4", QByteArray(64, '\0'));
    Error error;
    EXPECT_FALSE(vk_saveStillAsJPEG(clip, 300, 0.8, dir.filePath("still.jpg"), &error));
    EXPECT_FALSE(error.isNull());
    EXPECT_FALSE(QFile::exists(dir.filePath("still.jpg")));
    // Just the advice to install ffmpeg depends on the machine; with ffmpeg present, the failure
    // has another reason.
    if (QStandardPaths::findExecutable("ffmpeg").isEmpty()) {
        EXPECT_TRUE(error.recoverySuggestion().contains("ffmpeg")) << error.description().toStdString();
    }
    // A missing file gives a null image, whether or not ffmpeg is installed.
    EXPECT_TRUE(copyThumbnailForVideoAtURL(dir.filePath("missing.mp4"), 0, &error).isNull());
}
