// A photo with several hard links is rewritten in place: ExifTool copies its new file over the
// original. Whatever ends that copy early (ExifTool dying, the program killed), the photo is its
// original or its new version afterwards, at once or at the next start or write, and the only
// complete copy is never removed.
#include "MetadataExportFixture.h"

#include "FakeExifTool.h"
#include "export/ZMInPlaceWrite.h"
#include "photos/ZMImageFiles.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *ChildPhotoEnv = "ZM_IN_PLACE_CHILD_PHOTO";
const char *ChildRecordsEnv = "ZM_IN_PLACE_CHILD_RECORDS";
const char *ChildToolEnv = "ZM_IN_PLACE_CHILD_TOOL";

// A stand-in ExifTool that answers like the real one in "-stay_open" mode. For an in-place write
// it writes "<photo>_exiftool_tmp" (every byte of the photo plus one, so no byte of the new file
// equals the old one), copies its first `bytes` bytes over the photo as ExifTool's copy-back does,
// and then runs `then` (kill itself, or wait to be killed).
QByteArray copyBackScript(qint64 bytes, const QByteArray &then)
{
    return "inplace=0; prev=\n"
           "while :; do\n"
           "  if IFS= read -r line; then\n"
           "    case \"$line\" in\n"
           "      -overwrite_original_in_place) inplace=1;;\n"
           "      -echo4) target=$prev;;\n"
           "      -execute*) n=${line#-execute}\n"
           "        if [ $inplace = 1 ]; then\n"
           "          perl -0777 -pe 'tr/\\x00-\\xff/\\x01-\\xff\\x00/' < \"$target\" > \"${target}_exiftool_tmp\"\n"
           "          head -c " + QByteArray::number(bytes) + " \"${target}_exiftool_tmp\" | dd of=\"$target\" conv=notrunc status=none\n"
           "          " + then + "\n"
           "        fi\n"
           "        inplace=0\n"
           "        printf '{ready%s}\\n' \"$n\"; printf '{zmready%s 0}\\n' \"$n\" >&2;;\n"
           "    esac\n"
           "    prev=$line\n"
           "  else sleep 0.05; fi\n"
           "done\n";
}

struct FileState
{
    QByteArray bytes;
    ino_t inode = 0;
    nlink_t links = 0;
    timespec modified{};
};

FileState state(const QString &path)
{
    FileState s;
    s.bytes = zmtest::fileBytes(path);
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
        s.inode = st.st_ino;
        s.links = st.st_nlink;
        s.modified = st.st_mtim;
    }
    return s;
}

} // namespace

class InPlaceWriteTest : public MetadataExportTest
{
protected:
    QString records;

    void SetUp() override
    {
        MetadataExportTest::SetUp();
        if (IsSkipped())
            return;
        // The writable kinds are asked of ExifTool once per run: here, while it is the real one.
        ASSERT_TRUE(vk_exifToolWritableFileExtensions().contains("jpg"));
        records = dir.filePath("records");
        ZMInPlaceWrite::setRecordsFolder(records);
    }
    void TearDown() override
    {
        ZMInPlaceWrite::setRecordsFolder({});
        ZMExifToolPool::shared().shutdown();
    }

    // A photo with a second hard link beside it; the photo's modification time set in the past.
    QString linkedPhoto(const QString &name)
    {
        const QString path = sample("Canon.jpg", name);
        EXPECT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(path + ".link").constData()), 0);
        const timespec past[2] = {{1500000000, 0}, {1500000000, 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), past, 0), 0);
        return path;
    }

    QStringList leftRecords() const { return QDir(records).entryList(QDir::AllEntries | QDir::NoDotAndDotDot); }

    void expectOriginal(const QString &path, const FileState &before)
    {
        const FileState after = state(path);
        EXPECT_TRUE(after.bytes == before.bytes) << "the photo is not its original";
        EXPECT_EQ(after.inode, before.inode);
        EXPECT_EQ(after.links, 2u);
        EXPECT_EQ(after.modified.tv_sec, before.modified.tv_sec);
        EXPECT_EQ(zmtest::fileBytes(path + ".link"), before.bytes);
        EXPECT_FALSE(QFileInfo::exists(path + "_exiftool_tmp"));
        EXPECT_TRUE(leftRecords().isEmpty()) << leftRecords().join(' ').toStdString();
    }
};

// Before: ExifTool dying during the copy-back left the photo half copied, and the program then
// removed "_exiftool_tmp", the only complete copy of the new version.
TEST_F(InPlaceWriteTest, ExifToolDyingDuringTheCopyBackLeavesTheOriginal)
{
    const qint64 size = zmtest::fileBytes(zmtest::testDataPath("photos/Canon.jpg")).size();
    for (const qint64 copied : {qint64(0), qint64(1), size / 2, size - 1, size}) {
        SCOPED_TRACE(copied);
        recorder.clear();
        const QString path = linkedPhoto(QStringLiteral("dies-%1.jpg").arg(copied));
        const FileState before = state(path);
        bool done = false;
        {
            FakeExifTool tool(copyBackScript(copied, "kill -9 $$"));
            done = run(fullPhoto(path), settings());
        }
        EXPECT_FALSE(done);
        ASSERT_EQ(recorder.details.size(), 1);
        EXPECT_EQ(recorder.details.first(), "exiftool ended unexpectedly");
        expectOriginal(path, before);
    }
}

// The program whose write the parent kills (see below): it writes one linked photo through the
// stand-in, which stops half-way through the copy-back and waits.
TEST_F(InPlaceWriteTest, ChildWritesUntilKilled)
{
    const QString path = qEnvironmentVariable(ChildPhotoEnv);
    if (path.isEmpty())
        GTEST_SKIP() << "runs only as the child of ProgramKilledDuringTheCopyBack";
    ZMInPlaceWrite::setRecordsFolder(qEnvironmentVariable(ChildRecordsEnv));
    UserDefaults::standard()->registerDefaults({{"exiftoolPath", qEnvironmentVariable(ChildToolEnv)}});
    ZMExifToolPool::shared().shutdown();
    run(fullPhoto(path), settings());
    ADD_FAILURE() << "the write ended before the program was killed";
}

// Before: a kill of the program during the copy-back (ExifTool then gets its parent-death signal)
// left the photo truncated for good. The next start, or the next write of the photo, puts the
// original back first.
TEST_F(InPlaceWriteTest, ProgramKilledDuringTheCopyBack)
{
    for (const char *next : {"start", "write"}) {
        SCOPED_TRACE(next);
        const QString path = linkedPhoto(QStringLiteral("killed-%1.jpg").arg(QLatin1String(next)));
        const FileState before = state(path);
        const QString marker = dir.filePath(QStringLiteral("copying-%1").arg(QLatin1String(next)));
        FakeExifTool tool(copyBackScript(before.bytes.size() / 2, ": > '" + QFile::encodeName(marker) + "'; exec sleep 600"));
        ZMExifToolPool::shared().shutdown();
        UserDefaults::standard()->registerDefaults({{"exiftoolPath", QVariant()}}); // this process: the real one

        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(ChildPhotoEnv, path);
        environment.insert(ChildRecordsEnv, records);
        environment.insert(ChildToolEnv, tool.path());
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=InPlaceWriteTest.ChildWritesUntilKilled"});
        ASSERT_TRUE(child.waitForStarted());
        QElapsedTimer clock;
        clock.start();
        while (!QFileInfo::exists(marker) && child.state() == QProcess::Running && clock.elapsed() < 120000)
            child.waitForFinished(50);
        ASSERT_TRUE(QFileInfo::exists(marker)) << child.readAllStandardOutput().constData()
                                               << child.readAllStandardError().constData();
        ::kill(pid_t(child.processId()), SIGKILL);
        child.waitForFinished();
        // The state the kill left: half old, half new, and a record with the original.
        ASSERT_NE(zmtest::fileBytes(path), before.bytes);
        ASSERT_EQ(leftRecords().size(), 1);

        if (qstrcmp(next, "start") == 0) {
            EXPECT_EQ(ZMInPlaceWrite::recoverInterruptedWrites(), 1);
            expectOriginal(path, before);
        } else {
            EXPECT_TRUE(run(fullPhoto(path), settings())) << recorder.details.join('\n').toStdString();
            EXPECT_EQ(readBack(path).value("XMP-dc:Title").toString(), "Opera House");
            EXPECT_EQ(jpegScanData(zmtest::fileBytes(path)), jpegScanData(before.bytes));
            EXPECT_EQ(state(path).inode, before.inode);
            EXPECT_EQ(zmtest::fileBytes(path + ".link"), zmtest::fileBytes(path));
            EXPECT_TRUE(leftRecords().isEmpty()) << leftRecords().join(' ').toStdString();
        }
        EXPECT_TRUE(leftovers(dir.path()).isEmpty()) << leftovers(dir.path()).join(' ').toStdString();
    }
}

// A record whose original cannot be put back stays, with the reason, until it can: the copy in it
// is the only complete one. One that never got as far as the write (no target) simply goes.
TEST_F(InPlaceWriteTest, RecordStaysUntilTheOriginalIsBack)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir("album"));
    const QString path = linkedPhoto("album/photo.jpg");
    const FileState before = state(path);
    QString problem;
    std::unique_ptr<ZMInPlaceWrite> write = ZMInPlaceWrite::begin(path, &problem);
    ASSERT_TRUE(write) << problem.toStdString();
    ASSERT_TRUE(zmtest::writeFileBytes(path, "half"));
    // The photo's folder is away: there is nowhere to put the original back.
    ASSERT_TRUE(QDir(dir.path()).rename("album", "away"));
    EXPECT_FALSE(write->restore(&problem));
    EXPECT_TRUE(problem.contains(path)) << problem.toStdString();
    write.reset(); // the program ends here
    ASSERT_EQ(leftRecords().size(), 1);
    QStringList problems;
    EXPECT_EQ(ZMInPlaceWrite::recoverInterruptedWrites(&problems), 0);
    EXPECT_EQ(problems.size(), 1);
    ASSERT_EQ(leftRecords().size(), 1);

    ASSERT_TRUE(QDir(dir.path()).rename("away", "album"));
    ASSERT_TRUE(QDir(records).mkdir("write-unfinished"));
    ASSERT_TRUE(zmtest::writeFileBytes(records + "/write-unfinished/original", "partial copy"));
    EXPECT_EQ(ZMInPlaceWrite::recoverInterruptedWrites(&problems), 1);
    EXPECT_EQ(zmtest::fileBytes(path), before.bytes);
    EXPECT_EQ(state(path).inode, before.inode);
    EXPECT_TRUE(leftRecords().isEmpty()) << leftRecords().join(' ').toStdString();

    // A finished write drops its record and keeps the new bytes.
    write = ZMInPlaceWrite::begin(path, &problem);
    ASSERT_TRUE(write);
    ASSERT_TRUE(zmtest::writeFileBytes(path, "new version"));
    EXPECT_TRUE(write->finish(&problem));
    EXPECT_TRUE(leftRecords().isEmpty());
    EXPECT_EQ(ZMInPlaceWrite::recoverInterruptedWrites(), 0);
    EXPECT_EQ(zmtest::fileBytes(path), "new version");
}
