// What goes wrong while writing into the user's photos: every original stays byte for byte, the
// photo is listed, the other photos are still written, and nothing is left behind.
#include "MetadataExportFixture.h"

#include "FakeExifTool.h"

#include "export/ZMInPlaceWrite.h"
#include "imaging/ZMImageFiles.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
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

// Stops a child process and waits until the system shows it stopped (or gone).
void stopProcess(pid_t pid)
{
    if (::kill(pid, SIGSTOP) != 0)
        return;
    const QString statPath = QStringLiteral("/proc/%1/stat").arg(pid);
    for (int i = 0; i < 10000; ++i) {
        const QByteArray stat = zmtest::fileBytes(statPath);
        const qsizetype close = stat.lastIndexOf(')');
        if (close < 0 || close + 2 >= stat.size() || QByteArray("TtZX").contains(stat.at(close + 2)))
            return;
        QThread::usleep(100);
    }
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
    EXPECT_EQ(recorder.details.first(), "Cannot write to " + path + ": Read-only file system"); // the system's reason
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
    // Before: only ExifTool's "Error writing output file".
    EXPECT_TRUE(recorder.details.first().contains(QStringLiteral("the disk holding %1 is full").arg(volume.path)))
        << recorder.details.first().toStdString();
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
            // Stopped first, and killed only if the copy is still unfinished then: on a slow or busy
            // machine ExifTool can put the copy in place between the look and the kill, and the
            // photo is then rightly the new version.
            const QList<pid_t> children = exifToolChildren();
            for (pid_t pid : children)
                stopProcess(pid);
            const bool unfinished = QFileInfo::exists(temporary);
            for (pid_t pid : children)
                if (::kill(pid, unfinished ? SIGKILL : SIGCONT) == 0 && unfinished)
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

// Before: with ExifTool missing from the start, its empty list of writable kinds was kept for the
// run, so every photo was "of an unsupported file type", also after ExifTool was installed.
TEST_F(MetadataExportFailureTest, MissingExifToolIsTheReasonGivenAndAskedAgainLater)
{
    const QString path = sample("Canon.jpg");
    const QByteArray bytes = zmtest::fileBytes(path);
    const QByteArray oldPath = qgetenv("PATH");
    ZMExifToolPool::shared().shutdown();
    qputenv("PATH", QFile::encodeName(dir.path()));
    const bool withoutTool = run(fullPhoto(path), settings());
    ZMExifToolPool::shared().shutdown();
    qputenv("PATH", oldPath);
    EXPECT_FALSE(withoutTool);
    ASSERT_FALSE(recorder.messages.isEmpty());
    // Before: the line read "Could not find helper tool: exiftool / The file was skipped", without the
    // photo and without how to get the tool.
    EXPECT_EQ(recorder.messages.first(), "Failed to tag photo Canon.jpg");
    EXPECT_EQ(recorder.details.first(), "Could not find helper tool: exiftool. Install exiftool (package "
                                        "\u201clibimage-exiftool-perl\u201d) or name its path in the setting "
                                        "\"exiftoolPath\". The file was skipped.");
    EXPECT_EQ(zmtest::fileBytes(path), bytes);

    // ExifTool is back: the next save asks again and writes.
    recorder.clear();
    EXPECT_TRUE(run(fullPhoto(path), settings())) << recorder.messages.join('\n').toStdString();
    EXPECT_TRUE(recorder.messages.isEmpty());

    // Gone once more, with the kinds it writes known by now: the write itself finds it missing and
    // says so in the same words, with what to do. (It said only "Could not find helper tool:
    // exiftool".)
    const QByteArray written = zmtest::fileBytes(path);
    recorder.clear();
    ZMExifToolPool::shared().shutdown();
    qputenv("PATH", QFile::encodeName(dir.path()));
    const bool goneAgain = run(fullPhoto(path), settings());
    ZMExifToolPool::shared().shutdown();
    qputenv("PATH", oldPath);
    EXPECT_FALSE(goneAgain);
    ASSERT_FALSE(recorder.messages.isEmpty());
    EXPECT_EQ(recorder.messages.first(), "Failed to tag photo Canon.jpg");
    EXPECT_EQ(recorder.details.first(), "Could not find helper tool: exiftool. Install exiftool (package "
                                        "\u201clibimage-exiftool-perl\u201d) or name its path in the setting "
                                        "\"exiftoolPath\". The file was skipped.");
    EXPECT_EQ(zmtest::fileBytes(path), written);
}

// Before: the repair command ("-P ... -unsafe ...") had no overwrite option and left
// "<file>_original" next to every repaired photo. A file ExifTool refuses goes through the repair,
// also one with several links, written in place.
TEST_F(MetadataExportFailureTest, RefusedFileGoesThroughTheRepairWithoutLeftovers)
{
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "linked" : "single");
        recorder.clear();
        const QString path = dir.filePath(linked ? "broken-linked.jpg" : "broken.jpg");
        QByteArray bytes = zmtest::fileBytes(zmtest::testDataPath("photos/Canon.jpg"));
        bytes.truncate(40); // a JPEG start with a cut EXIF block
        ASSERT_TRUE(zmtest::writeFileBytes(path, bytes));
        if (linked)
            ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(path + ".link").constData()), 0);
        EXPECT_FALSE(run(fullPhoto(path), settings()));
        ASSERT_EQ(recorder.messages.size(), 1);
        EXPECT_EQ(recorder.messages.first(), QStringLiteral("Failed to tag photo %1").arg(QFileInfo(path).fileName()));
        EXPECT_EQ(zmtest::fileBytes(path), bytes);
        EXPECT_TRUE(leftovers(dir.path()).isEmpty()) << leftovers(dir.path()).join(' ').toStdString();
    }
}

// Before: only text starting with "Error:" counted, so a message with status 0 (as ExifTool answers
// "Error opening JSON file ...") passed for a written photo and its "needs export" flag was cleared.
TEST_F(MetadataExportFailureTest, AnyMessageFromExifToolFailsThePhoto)
{
    const QString path = sample("Canon.jpg");
    const QByteArray bytes = zmtest::fileBytes(path);
    ASSERT_TRUE(vk_exifToolWritableFileExtensions().contains("jpg"));
    for (const QByteArray &said : {QByteArray("Error opening JSON file tags-1.json"), QByteArray("Warning: [minor] odd"),
                                   QByteArray("Nothing written")}) {
        SCOPED_TRACE(said.toStdString());
        recorder.clear();
        bool done = true;
        {
            FakeExifTool tool("while IFS= read -r line; do\n"
                              "  case \"$line\" in\n"
                              "    -execute*) n=${line#-execute}; echo '" + said + "' >&2;"
                              " printf '{ready%s}\\n' \"$n\"; printf '{zmready%s 0}\\n' \"$n\" >&2;;\n"
                              "  esac\n"
                              "done\n");
            done = run(fullPhoto(path), settings());
        }
        EXPECT_FALSE(done);
        ASSERT_EQ(recorder.details.size(), 1);
        EXPECT_EQ(recorder.details.first(), QString::fromUtf8(said));
        EXPECT_EQ(zmtest::fileBytes(path), bytes);
    }
}

// Before: the repair run's "-tagsfromfile @" reached ExifTool as "\@" and failed even on a sound
// photo. A photo with a damaged IFD0 entry is refused at first and written after the repair, also
// one with several links (written in place: the repair and the tags go into its new version).
TEST_F(MetadataExportFailureTest, RepairRunRebuildsARefusedPhoto)
{
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "linked" : "single");
        recorder.clear();
        const QString path = dir.filePath(linked ? "damaged-linked.jpg" : "damaged.jpg");
        QByteArray bytes = zmtest::fileBytes(zmtest::testDataPath("photos/Canon.jpg"));
        ASSERT_EQ(bytes.mid(0x16, 4), QByteArray("\x0f\x01\x02\x00", 4)); // IFD0 entry 0: Make, string
        bytes[0x18] = '\0';                                                   // format 0: no such format
        ASSERT_TRUE(zmtest::writeFileBytes(path, bytes));
        struct stat before, after;
        if (linked)
            ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(path + ".link").constData()), 0);
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
        EXPECT_TRUE(run(fullPhoto(path), settings())) << recorder.details.join('\n').toStdString();
        EXPECT_EQ(readBack(path).value("XMP-dc:Title").toString(), "Opera House");
        EXPECT_EQ(jpegScanData(zmtest::fileBytes(path)), jpegScanData(bytes));
        EXPECT_TRUE(leftovers(dir.path()).isEmpty()) << leftovers(dir.path()).join(' ').toStdString();
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &after), 0);
        if (linked) {
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_nlink, 2u);
        }
    }
}

// Before: a repair that failed as well replaced the first run's message with its own empty answer
// ("exiftool exited with status 1"); the first run's message says what is wrong, and names the
// photo (not a copy of it, for one written in place).
TEST_F(MetadataExportFailureTest, FailedRepairShowsTheFirstError)
{
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "linked" : "single");
        recorder.clear();
        const QString path = dir.filePath(linked ? "broken-linked.jpg" : "broken.jpg");
        QByteArray bytes = zmtest::fileBytes(zmtest::testDataPath("photos/Canon.jpg"));
        bytes.truncate(40);
        ASSERT_TRUE(zmtest::writeFileBytes(path, bytes));
        QByteArray firstError;
        ASSERT_EQ(runExifTool({"-m", "-q", "-q", "-overwrite_original", "-XMP:Title=x", path}, nullptr, &firstError), 1);
        if (linked)
            ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(path + ".link").constData()), 0);
        EXPECT_FALSE(run(fullPhoto(path), settings()));
        ASSERT_EQ(recorder.details.size(), 1);
        EXPECT_EQ(recorder.details.first(), QString::fromUtf8(firstError).trimmed());
    }
}

// Before: a "<photo>_exiftool_tmp" left by a killed run made ExifTool refuse the photo for good,
// and one the user had made (a plain file, a second link to another photo) was removed as if an
// earlier write had left it. Only the one a record of a killed write of ours names goes; anything
// else stays and is named as what blocks the photo.
TEST_F(MetadataExportFailureTest, LeftoverTemporaryFiles)
{
    enum Kind { File, SymbolicLink, HardLink, KilledWrite };
    struct Case
    {
        const char *name;
        qint64 age;    // seconds before now (negative: after the run started)
        Kind kind;
        bool written;
    };
    const Case cases[] = {
        {"old", 3600, File, false},
        {"new", -3600, File, false},
        {"link", 3600, SymbolicLink, false},
        {"second link", 3600, HardLink, false},
        {"killed write", 0, KilledWrite, true},
    };
    ZMInPlaceWrite::setRecordsFolder(dir.filePath("records"));
    const QString other = sample("Canon.jpg", QStringLiteral("someone's.jpg"));
    const QByteArray otherBytes = zmtest::fileBytes(other);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        recorder.clear();
        const QString path = sample("Canon.jpg", QStringLiteral("%1.jpg").arg(QLatin1String(c.name)));
        const QByteArray bytes = zmtest::fileBytes(path);
        const QString temporary = path + "_exiftool_tmp";
        switch (c.kind) {
        case SymbolicLink:
            ASSERT_TRUE(QFile::link(dir.filePath("elsewhere"), temporary));
            break;
        case HardLink:
            ASSERT_EQ(::link(QFile::encodeName(other).constData(), QFile::encodeName(temporary).constData()), 0);
            break;
        case File:
            ASSERT_TRUE(zmtest::writeFileBytes(temporary, "half a photo"));
            break;
        case KilledWrite: {
            QString problem;
            std::unique_ptr<ZMInPlaceWrite> write = ZMInPlaceWrite::begin(path, &problem, false);
            ASSERT_TRUE(write) << problem.toStdString();
            ASSERT_TRUE(zmtest::writeFileBytes(temporary, "half a photo"));
            break; // the program is killed
        }
        }
        if (c.kind != KilledWrite) {
            const timespec when[2] = {{time(nullptr) - c.age, 0}, {time(nullptr) - c.age, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(temporary).constData(), when, AT_SYMLINK_NOFOLLOW), 0);
        }
        const bool done = run(fullPhoto(path), settings());
        EXPECT_EQ(done, c.written);
        if (c.written) {
            EXPECT_EQ(readBack(path).value("XMP-dc:Title").toString(), "Opera House");
            EXPECT_FALSE(QFileInfo::exists(temporary));
        } else {
            ASSERT_EQ(recorder.details.size(), 1);
            EXPECT_TRUE(recorder.details.first().contains(temporary + " is in the way")) << recorder.details.first().toStdString();
            EXPECT_EQ(zmtest::fileBytes(path), bytes);
            EXPECT_TRUE(QFileInfo(temporary).isSymLink() || zmtest::fileBytes(temporary) == "half a photo"
                        || zmtest::fileBytes(temporary) == otherBytes);
            QFile::remove(temporary);
        }
        EXPECT_TRUE(QDir(dir.filePath("records")).isEmpty());
    }
    EXPECT_EQ(zmtest::fileBytes(other), otherBytes);
    ZMInPlaceWrite::setRecordsFolder({});
}

// A photo whose file is gone said "Cannot resolve alias at …", words of another system: it says
// that the file no longer exists.
TEST_F(MetadataExportFailureTest, APhotoWhoseFileIsGoneSaysSo)
{
    const QString notAFolder = sample("Canon.jpg", QStringLiteral("plain [1].jpg"));
    const QString cases[] = {dir.filePath(QStringLiteral("gone [1] %2.jpg")), notAFolder + QStringLiteral("/IMG_1.jpg")};
    for (const QString &path : cases) {
        SCOPED_TRACE(path.toStdString());
        recorder.clear();
        EXPECT_FALSE(run(fullPhoto(path), settings()));
        ASSERT_EQ(recorder.details.size(), 1);
        EXPECT_EQ(recorder.details.first(), QStringLiteral("The file %1 no longer exists").arg(path));
    }
}
