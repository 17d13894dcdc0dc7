// What goes wrong while writing into the user's photos: every original stays byte for byte, the
// photo is listed, the other photos are still written, and nothing is left behind.
#include "MetadataExportFixture.h"

#include "photos/ZMImageFiles.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

QByteArray fileHash(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

// The ExifTool processes this test process started.
QList<pid_t> exifToolChildren()
{
    QList<pid_t> pids;
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        bool ok = false;
        const pid_t pid = pid_t(it.fileName().toInt(&ok));
        if (!ok)
            continue;
        const QByteArray stat = zmtest::fileBytes(it.filePath() + "/stat");
        const qsizetype close = stat.lastIndexOf(')');
        if (close < 0)
            continue;
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (fields.size() < 2 || fields[1].toInt() != ::getpid())
            continue;
        if (zmtest::fileBytes(it.filePath() + "/cmdline").contains("exiftool"))
            pids.append(pid);
    }
    return pids;
}

} // namespace

class MetadataExportFailureTest : public MetadataExportTest
{
protected:
    void TearDown() override
    {
        // Processes started under a changed environment or limit go with the test.
        ZMExifToolPool::shared().shutdown();
    }

    // A photo elsewhere that must still be written.
    void expectOthersWritten()
    {
        recorder.clear();
        const QString other = sample("Canon.jpg", QStringLiteral("other.jpg"));
        EXPECT_TRUE(run(fullPhoto(other), settings())) << recorder.details.join('\n').toStdString();
        EXPECT_EQ(readBack(other).value("XMP-dc:Title").toString(), "Opera House");
    }
};

TEST_F(MetadataExportFailureTest, ReadOnlyVolume)
{
    TmpfsMount volume(dir.filePath("volume"), "size=1m");
    if (!volume.mounted)
        GTEST_SKIP() << "tmpfs mount refused: " << volume.reason.toStdString();
    const QString path = sample("Canon.jpg", {}, volume.path);
    const QString raw = sample("CanonRaw.cr2", {}, volume.path);
    if (!volume.remountReadOnly())
        GTEST_SKIP() << "read-only remount refused";
    const QByteArray bytes = zmtest::fileBytes(path);
    EXPECT_FALSE(run(fullPhoto(path), settings()));
    ASSERT_EQ(recorder.messages.size(), 1);
    EXPECT_EQ(recorder.messages.first(), "Failed to write photo Canon.jpg");
    EXPECT_TRUE(recorder.details.first().startsWith("Cannot write to "));
    // A sidecar that cannot be made there.
    EXPECT_FALSE(run(fullPhoto(raw), settings()));
    EXPECT_EQ(zmtest::fileBytes(path), bytes);
    EXPECT_TRUE(leftovers(volume.path).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(volume.path + "/CanonRaw.xmp"));
    expectOthersWritten();
}

TEST_F(MetadataExportFailureTest, FullDisk)
{
    TmpfsMount volume(dir.filePath("volume"), "size=64k");
    if (!volume.mounted)
        GTEST_SKIP() << "tmpfs mount refused: " << volume.reason.toStdString();
    const QString path = sample("Canon.jpg", {}, volume.path);
    const QByteArray bytes = zmtest::fileBytes(path);
    volume.fill();
    EXPECT_FALSE(run(fullPhoto(path), settings()));
    ASSERT_FALSE(recorder.messages.isEmpty());
    EXPECT_EQ(recorder.messages.first(), "Failed to tag photo Canon.jpg");
    EXPECT_EQ(zmtest::fileBytes(path), bytes);
    EXPECT_TRUE(leftovers(volume.path).isEmpty()) << leftovers(volume.path).join(' ').toStdString();
    expectOthersWritten();
}

// ExifTool killed by SIGXFSZ while it writes the new file: the run is not sent again, the half
// file is gone, the original is whole.
TEST_F(MetadataExportFailureTest, FileSizeLimit)
{
    const QString path = sample("Canon.jpg");
    const QByteArray bytes = zmtest::fileBytes(path);
    ZMExifToolPool::shared().shutdown();
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old;
    limited.rlim_cur = 4000; // the tag file fits, the rewritten photo does not
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const bool ok = run(fullPhoto(path), settings());
    ::setrlimit(RLIMIT_FSIZE, &old);
    ZMExifToolPool::shared().shutdown();
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(ok);
    ASSERT_EQ(recorder.messages.size(), 1);
    EXPECT_EQ(recorder.messages.first(), "Failed to tag photo Canon.jpg");
    EXPECT_EQ(zmtest::fileBytes(path), bytes);
    EXPECT_TRUE(leftovers(dir.path()).isEmpty()) << leftovers(dir.path()).join(' ').toStdString();
    expectOthersWritten();
}

// Before: the pool sent a command once more when its process died without output, and a write
// run with "-q -q" prints none: a killed write was written again.
TEST_F(MetadataExportFailureTest, KilledWhileWritingALargeFile)
{
    const QString path = dir.filePath("large.jpg");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(zmtest::fileBytes(zmtest::testDataPath("photos/Canon.jpg")));
        const QByteArray block(1 << 20, '\0');
        for (int i = 0; i < 200; ++i)
            ASSERT_EQ(file.write(block), block.size());
    }
    const QByteArray hash = fileHash(path);
    Image *image = fullPhoto(path);
    std::atomic<bool> done = false;
    std::atomic<bool> ok = false;
    auto operation = std::make_shared<ZMImageMetadataExportOperation>(image, settings(), &recorder);
    std::thread worker([&] {
        operation->start();
        ok = recorder.completed > 0;
        done = true;
    });
    const QString temporary = path + "_exiftool_tmp";
    QElapsedTimer clock;
    clock.start();
    int killed = 0;
    while (!done && clock.elapsed() < 120000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (!killed && QFileInfo(temporary).size() > (1 << 20)) {
            for (pid_t pid : exifToolChildren())
                if (::kill(pid, SIGKILL) == 0)
                    ++killed;
        }
    }
    worker.join();
    if (!killed)
        GTEST_SKIP() << "ExifTool finished before it could be stopped";
    EXPECT_FALSE(ok);
    ASSERT_EQ(recorder.messages.size(), 1);
    EXPECT_EQ(recorder.messages.first(), "Failed to tag photo large.jpg");
    EXPECT_EQ(fileHash(path), hash);
    EXPECT_FALSE(QFileInfo::exists(temporary));
    EXPECT_TRUE(leftovers(dir.path()).isEmpty()) << leftovers(dir.path()).join(' ').toStdString();
    QFile::remove(path);
}

TEST_F(MetadataExportFailureTest, NoExifTool)
{
    const QString path = sample("Canon.jpg");
    const QByteArray bytes = zmtest::fileBytes(path);
    // The writable kinds are asked of ExifTool once per run: here, while it is still there.
    ASSERT_TRUE(vk_exifToolWritableFileExtensions().contains("jpg"));
    const QByteArray oldPath = qgetenv("PATH");
    ZMExifToolPool::shared().shutdown();
    qputenv("PATH", QFile::encodeName(dir.path()));
    bool ok = false;
    {
        DefaultsScope defaults({{"exiftoolPath", dir.filePath("no-such-exiftool")}});
        ok = run(fullPhoto(path), settings());
        ZMExifToolPool::shared().shutdown();
    }
    qputenv("PATH", oldPath);
    EXPECT_FALSE(ok);
    ASSERT_FALSE(recorder.messages.isEmpty());
    EXPECT_EQ(recorder.messages.first(), "Failed to tag photo Canon.jpg");
    EXPECT_FALSE(recorder.details.first().isEmpty());
    EXPECT_EQ(zmtest::fileBytes(path), bytes);
    expectOthersWritten();
}

// Before: the repair command ("-P ... -unsafe ...") had no overwrite option and left
// "<file>_original" next to every repaired photo. A file ExifTool refuses goes through the repair.
TEST_F(MetadataExportFailureTest, RefusedFileGoesThroughTheRepairWithoutLeftovers)
{
    const QString path = dir.filePath("broken.jpg");
    QByteArray bytes = zmtest::fileBytes(zmtest::testDataPath("photos/Canon.jpg"));
    bytes.truncate(40); // a JPEG start with a cut EXIF block
    ASSERT_TRUE(zmtest::writeFileBytes(path, bytes));
    EXPECT_FALSE(run(fullPhoto(path), settings()));
    ASSERT_EQ(recorder.messages.size(), 1);
    EXPECT_EQ(recorder.messages.first(), "Failed to tag photo broken.jpg");
    EXPECT_EQ(zmtest::fileBytes(path), bytes);
    EXPECT_TRUE(leftovers(dir.path()).isEmpty()) << leftovers(dir.path()).join(' ').toStdString();
}
