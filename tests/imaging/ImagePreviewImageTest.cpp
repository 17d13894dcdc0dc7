// A photo's preview image: resolved once, at once for photo files, in the background for Lightroom
// preview pyramids (read here by a fake reader), again when it went stale; never for a deleted
// photo.
#include "imaging/ImagePreviewImage.h"
#include "model/Image.h"
#include "platform/OperationQueue.h"
#include "platform/store/ManagedObjectContext.h"
#include "tests/model/ModelFixture.h"
#include "tests/support/ZMSheetTestSupport.h"
#include "util/ZMToolRunner.h"

#include "TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <utime.h>

using zmsheettest::waitFor;

namespace {

// The test pictures are plain green and differ only in size, so a test tells which data was served
// by its width and height, for example 64 x 48 before a pyramid is replaced and 32 x 24 after.
QByteArray jpegData(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 80);
    return data;
}

// A failed ASSERT returns from this helper alone and the calling test goes on. The file is closed
// when it goes out of scope, so the bytes are on disk once the call returns.
void writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
}

// Sets the file's modification time `seconds` from now.
void touch(const QString &path, int seconds)
{
    // Whole seconds are enough because the tests shift by a full minute, far more than the time a
    // test needs to make its own files.
    const qint64 when = QDateTime::currentSecsSinceEpoch() + seconds;
    struct utimbuf times = {time_t(when), time_t(when)};
    ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
}

// Puts a fake pyramid reader behind ImagePreviewImage and counts what happens: reads goes up when
// the reader is entered, versionSignals when a photo announces a new previewImageVersion. With
// holdReads set, the reader stays inside its call, so a test can look at a photo while its
// resolution is running. The pyramids table has no lock: change it while no resolution is running.
class ImagePreviewImageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ImagePreviewImage::install();
        ImagePreviewImage::setLightroomPyramidReader([this](const QString &path) {
            ++reads;
            // The read is counted before the wait, so a test that sees reads reach 1 knows that
            // the resolution has started and is held here. Don't ask for a path on the spot (mode
            // 1) while the hold is on: the caller would wait for a reader that it alone can
            // release.
            while (holdReads.load())
                QThread::msleep(5);
            // A path without an entry gives empty data, which is how the tests stand for a pyramid
            // that cannot be read.
            return pyramids.value(path);
        });
        // The connection names no receiver, so the lambda runs in the thread that emits the
        // signal. It counts in a plain int, unlike the atomics that the reader shares with the
        // tests.
        QObject::connect(model.context.get(), &ManagedObjectContext::objectValueChanged,
                         [this](ManagedObject *, const QString &key) {
                             if (key == QLatin1String("previewImageVersion"))
                                 ++versionSignals;
                         });
    }
    void TearDown() override
    {
        // The order matters. A test that stopped at a failed ASSERT may have left the hold on, and
        // the queue would then never finish. The reader captures this fixture, so it is replaced
        // after the queue has run empty.
        holdReads = false;
        ImagePreviewImage::previewGenerationQueue()->waitUntilAllOperationsAreFinished();
        ImagePreviewImage::setLightroomPyramidReader({});
        Image::setPreviewImagePathProvider({});
    }

    // Without a source the photo's source dictionary is left unset, not set to an empty map.
    Image *photo(const QString &previewPath, const QString &masterPath, const QVariantMap &source = {})
    {
        Image *image = model.context->insert<Image>();
        image->setPreviewPath(previewPath);
        image->setMasterPath(masterPath);
        if (!source.isEmpty())
            image->setSourceDictionary(source);
        return image;
    }
    QString path(const QString &name) const { return dir.filePath(name); }

    ModelFixture model;
    QTemporaryDir dir;
    QHash<QString, QByteArray> pyramids;
    std::atomic<int> reads = 0;
    std::atomic<bool> holdReads = false;
    int versionSignals = 0;
};

} // namespace

TEST_F(ImagePreviewImageTest, PhotoFileServesAtOnce)
{
    writeFile(path("IMG_1.jpg"), jpegData(40, 30));
    Image *image = photo(path("IMG_1.jpg"), path("IMG_1.jpg"));
    // Mode 0 reports what is already known and starts nothing; the call without a mode is the one
    // that resolves.
    EXPECT_EQ(image->previewImagePath(0), QString()); // nothing resolved yet
    EXPECT_EQ(image->previewImagePath(), path("IMG_1.jpg"));
    EXPECT_EQ(image->previewImageVersion(), 1u);
    // The path came back from the call itself and the queue is empty, so a plain photo file does
    // not go through the background.
    EXPECT_EQ(ImagePreviewImage::previewGenerationQueue()->operationCount(), 0);
    // Asked again: still valid, nothing resolved again.
    EXPECT_EQ(image->previewImagePath(), path("IMG_1.jpg"));
    EXPECT_EQ(image->previewImagePath(0), path("IMG_1.jpg"));
    EXPECT_EQ(image->previewImageVersion(), 1u);

    // A deleted photo answers nothing and keeps its members.
    Image *gone = photo(path("IMG_1.jpg"), path("IMG_1.jpg"));
    // The photo is deleted before anything was resolved for it, so version 0 afterwards shows that
    // none of the three modes started a resolution.
    model.context->deleteObject(gone);
    for (int mode : {0, 1, 2})
        EXPECT_EQ(gone->previewImagePath(mode), QString());
    EXPECT_EQ(gone->previewImageVersion(), 0u);
    EXPECT_FALSE(gone->isLoadingPreviewImage());
}

TEST_F(ImagePreviewImageTest, PyramidIsResolvedOnceInTheBackgroundAndAgainWhenReplaced)
{
    const QString pyramid = path("IMG_2-abc.lrprev");
    // The text on disk is not used as picture data; that comes from the pyramids table under the
    // same path. The file is there to have a modification time.
    writeFile(pyramid, "pyramid");
    // Dated a minute back, the pyramid is clearly older than the JPEG extracted from it below,
    // which therefore counts as fresh.
    touch(pyramid, -60);
    const QByteArray jpeg = jpegData(64, 48);
    pyramids.insert(pyramid, jpeg);
    Image *image = photo(pyramid, path("IMG_2.dng"));

    // Set before the first request; otherwise the read could be over before the loading flag is
    // checked.
    holdReads = true;
    EXPECT_EQ(image->previewImagePath(), QString());
    EXPECT_TRUE(image->isLoadingPreviewImage());
    // Waiting until the reader has been entered makes the next request fall in the middle of the
    // first resolution.
    ASSERT_TRUE(waitFor([this] { return reads.load() == 1; }));
    EXPECT_EQ(image->previewImagePath(), QString()); // a second request starts no second resolution
    holdReads = false;
    ASSERT_TRUE(waitFor([&] { return !image->isLoadingPreviewImage(); }));
    EXPECT_EQ(reads.load(), 1);
    EXPECT_EQ(image->previewImageVersion(), 1u);
    // Two requests, one read, one version step and one signal.
    EXPECT_EQ(versionSignals, 1);
    const QString extracted = image->previewImagePath();
    // The name comes from the master path with its suffix replaced: IMG_2.dng gives IMG_2.jpg, and
    // the "-abc" of the pyramid's name does not appear.
    EXPECT_EQ(QFileInfo(extracted).fileName(), QStringLiteral("IMG_2.jpg"));
    EXPECT_NE(extracted, pyramid);
    QFile file(extracted);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), jpeg); // no orientation: the data as it came
    EXPECT_EQ(reads.load(), 1);

    // Lightroom writes a new pyramid: the extracted file is stale and is made again.
    touch(pyramid, 60);
    pyramids.insert(pyramid, jpegData(32, 24));
    // The returned path is ignored: this call sets off the new resolution, and the version going
    // from 1 to 2 tells when it is done.
    image->previewImagePath();
    ASSERT_TRUE(waitFor([&] { return image->previewImageVersion() == 2u; }));
    EXPECT_EQ(reads.load(), 2);
    EXPECT_EQ(QImage(image->previewImagePath()).size(), QSize(32, 24));

    // On the spot (mode 1): the caller gets the path.
    Image *other = photo(pyramid, path("IMG_2.dng"));
    EXPECT_EQ(QImage(other->previewImagePath(1)).size(), QSize(32, 24));
    // The version belongs to the photo, not to the pyramid: this second photo starts at 0 and
    // reaches 1, while the first one stands at 2.
    EXPECT_EQ(other->previewImageVersion(), 1u);
}

TEST_F(ImagePreviewImageTest, UnreadablePyramidFallsBackToThePhotoFileElseMissing)
{
    writeFile(path("IMG_3.jpg"), jpegData(40, 30));
    // The table gets no entry for this path, so the reader returns nothing; the word in the file
    // plays no part.
    writeFile(path("IMG_3.lrprev"), "damaged");
    Image *withFile = photo(path("IMG_3.lrprev"), path("IMG_3.jpg"));
    withFile->previewImagePath();
    ASSERT_TRUE(waitFor([&] { return withFile->previewImageVersion() == 1u; }));
    EXPECT_EQ(withFile->previewImagePath(), path("IMG_3.jpg"));
    EXPECT_FALSE(withFile->isPreviewImageMissing());

    // Neither source can be used here: the pyramid has no data and the master file does not exist.
    Image *nothing = photo(path("IMG_3.lrprev"), path("gone.jpg"));
    EXPECT_EQ(nothing->previewImagePath(1), QString());
    EXPECT_TRUE(nothing->isPreviewImageMissing());
    // Taken after the first failed resolution, so the comparison below counts just the reads that
    // the three further requests would cause.
    const int before = reads.load();
    for (int mode : {0, 1, 2})
        EXPECT_EQ(nothing->previewImagePath(mode), QString());
    EXPECT_EQ(reads.load(), before); // missing: no further resolution
    // A resolution that found nothing still counts as one: the version went from 0 to 1 and stays
    // there.
    EXPECT_EQ(nothing->previewImageVersion(), 1u);
}

TEST_F(ImagePreviewImageTest, ResolutionOfAnOldPreviewPathIsDroppedAndTheNewOneResolved)
{
    // Before, the dropped resolution left the loading flag set: the photo never got a preview.
    writeFile(path("old.lrprev"), "pyramid");
    writeFile(path("new.jpg"), jpegData(40, 30));
    pyramids.insert(path("old.lrprev"), jpegData(16, 16));
    Image *image = photo(path("old.lrprev"), path("master.dng"));
    holdReads = true;
    image->previewImagePath();
    // The old path must already be in the reader when the preview path changes; a change before
    // that would not test a result that arrives too late.
    ASSERT_TRUE(waitFor([this] { return reads.load() == 1; }));
    image->setPreviewPath(path("new.jpg"));
    holdReads = false;
    ImagePreviewImage::previewGenerationQueue()->waitUntilAllOperationsAreFinished();
    // An empty queue is not taken as proof that the photo has been told, so the loading flag is
    // waited for separately.
    ASSERT_TRUE(waitFor([&] { return !image->isLoadingPreviewImage(); }));
    // The old pyramid did give a valid 16 x 16 picture, so version 0 shows that the result was
    // dropped and not that the read failed.
    EXPECT_EQ(image->previewImageVersion(), 0u);
    EXPECT_EQ(image->previewImagePath(), path("new.jpg"));
    EXPECT_EQ(image->previewImageVersion(), 1u);
}

TEST_F(ImagePreviewImageTest, LightroomOrientationIsWrittenIntoTheUnchangedData)
{
    // An unset code and "AB" give 0, which leaves the data untouched. "XY" and the number 3, which
    // are not among the letter pairs listed before them, give 2 and not 0.
    const struct
    {
        QVariant code;
        int orientation;
    } table[] = {{QVariant(), 0}, {QStringLiteral("AB"), 0}, {QStringLiteral("BC"), 6}, {QStringLiteral("CD"), 4},
                 {QStringLiteral("DA"), 8}, {QStringLiteral("CB"), 5}, {QStringLiteral("DC"), 3}, {QStringLiteral("AD"), 7},
                 {QStringLiteral("XY"), 2}, {QVariant(3), 2}};
    for (const auto &row : table)
        EXPECT_EQ(ImagePreviewImage::orientationForLightroomCode(row.code), row.orientation) << row.code.toString().toStdString();

    const QByteArray jpeg = jpegData(60, 40);
    pyramids.insert(path("p.lrprev"), jpeg);
    // "AB" maps to 0, so the file must hold the reader's bytes exactly. The third argument
    // supplies the name: P1.CR2 becomes P1.jpg.
    const QString unchanged = ImagePreviewImage::previewImagePathForLightroomPyramid(
        path("p.lrprev"), QVariantMap{{QStringLiteral("orientation"), QStringLiteral("AB")}}, QStringLiteral("~/Photos/P1.CR2"));
    QFile plain(unchanged);
    ASSERT_TRUE(plain.open(QIODevice::ReadOnly));
    EXPECT_EQ(plain.readAll(), jpeg);
    EXPECT_EQ(QFileInfo(unchanged).fileName(), QStringLiteral("P1.jpg"));

    const QString turned = ImagePreviewImage::previewImagePathForLightroomPyramid(
        path("p.lrprev"), QVariantMap{{QStringLiteral("orientation"), QStringLiteral("DA")}}, QStringLiteral("/x/P2.CR2"));
    ASSERT_FALSE(turned.isEmpty());
    QByteArray output;
    // With -n ExifTool prints the number 8 and not its description; -j gives an array with one
    // object per file. A missing tag would read as 0 below and fail the comparison.
    ASSERT_EQ(runExifTool({QStringLiteral("-j"), QStringLiteral("-n"), QStringLiteral("-Orientation"), turned}, &output, nullptr), 0);
    EXPECT_EQ(QJsonDocument::fromJson(output).array().first().toObject().value(QStringLiteral("Orientation")).toInt(), 8);
    QImageReader reader(turned);
    // The stored pixels stay 60 x 40. Orientation 8 is a quarter turn, so with the transform on,
    // the reader swaps the sides to 40 x 60.
    reader.setAutoTransform(true);
    EXPECT_EQ(reader.read().size(), QSize(40, 60)); // shown upright from the tag

    // No data, no file.
    EXPECT_EQ(ImagePreviewImage::previewImagePathForLightroomPyramid(path("none.lrprev"), {}, QStringLiteral("a.jpg")), QString());
    EXPECT_TRUE(ImagePreviewImage::previewDataForLightroomPyramid(QString()).isEmpty());
    // Without a reader (the program on Linux) a pyramid gives nothing.
    ImagePreviewImage::setLightroomPyramidReader({});
    // The table still holds data for this path, so the empty answer is due to the removed reader
    // alone.
    EXPECT_TRUE(ImagePreviewImage::previewDataForLightroomPyramid(path("p.lrprev")).isEmpty());
}
