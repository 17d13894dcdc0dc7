// A photo with several hard links is rewritten in place: ExifTool copies its new file over the
// original. Whatever ends that copy early (ExifTool dying, the program killed), the photo is its
// original or its new version afterwards, at once or at the next start or write, and the only
// complete copy is never removed.
#include "MetadataExportFixture.h"

#include "FakeExifTool.h"
#include "export/ZMInPlaceWrite.h"
#include "imaging/ZMImageFiles.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QThread>

#include <csignal>
#include <functional>
#include <iostream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *ChildPhotoEnv = "ZM_IN_PLACE_CHILD_PHOTO";
const char *ChildRecordsEnv = "ZM_IN_PLACE_CHILD_RECORDS";
const char *ChildToolEnv = "ZM_IN_PLACE_CHILD_TOOL";
const char *ChildPhotosEnv = "ZM_KILL_CHILD_PHOTOS";
const char *ChildPausedEnv = "ZM_IN_PLACE_CHILD_PAUSED";

// Rounds of RandomKillsDuringLargeInPlaceWrites: none by default (one round of 30 MB photos takes
// 20 to 30 s on a busy machine); ZM_KILL_ROUNDS=N for a run by hand, ZM_KILL_SEED=S to repeat the
// kill moments of an earlier run.
constexpr int DefaultKillRounds = 0;
constexpr int PhotosPerKillRound = 2;
constexpr qint64 LargePhotoBytes = 30 * 1000 * 1000;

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
           "        if [ $inplace = 1 ] && [ ! -e \"$target\" ]; then echo \"Error: File not found - $target\" >&2\n"
           "        elif [ $inplace = 1 ]; then\n"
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

// What the stand-in of copyBackScript writes for a photo: every byte plus one.
QByteArray nextBytes(QByteArray bytes)
{
    for (char &c : bytes)
        c = char(uchar(c) + 1);
    return bytes;
}

// A JPEG of about `bytes` bytes: the sample with application segments (APP15) of random bytes after
// its own, the way large photos carry big maker notes and previews. ExifTool keeps such segments
// as they are.
QByteArray largePhoto(const QByteArray &sample, qint64 bytes)
{
    qsizetype at = 2; // past the start of image, then past the leading application segments
    while (at + 4 <= sample.size() && uchar(sample.at(at)) == 0xFF && (uchar(sample.at(at + 1)) & 0xF0) == 0xE0)
        at += 2 + ((uchar(sample.at(at + 2)) << 8) | uchar(sample.at(at + 3)));
    QByteArray segment(65535 + 2, Qt::Uninitialized);
    segment[0] = char(0xFF);
    segment[1] = char(0xEF);
    segment[2] = char(0xFF);
    segment[3] = char(0xFF);
    QRandomGenerator random(7);
    random.fillRange(reinterpret_cast<quint32 *>(segment.data() + 4), (segment.size() - 4) / 4);
    QByteArray photo = sample.left(at);
    photo.reserve(bytes + sample.size());
    while (photo.size() + segment.size() < bytes)
        photo += segment;
    return photo + sample.mid(at);
}

// The photo's bytes with the time of the write ExifTool records (XMP's MetadataDate, "now") blanked:
// two writes of the same values differ there only.
QByteArray withoutWriteTime(QByteArray bytes)
{
    static const QByteArray tag = "<xmp:MetadataDate>";
    const qsizetype at = bytes.indexOf(tag);
    const qsizetype end = at < 0 ? -1 : bytes.indexOf('<', at + tag.size());
    if (at >= 0 && end >= 0 && end - at < 64)
        bytes.replace(at + tag.size(), end - at - tag.size(), QByteArray(end - at - tag.size(), '-'));
    return bytes;
}

// The processes whose parent is `parent`.
QList<pid_t> childProcesses(pid_t parent)
{
    QList<pid_t> children;
    for (const QString &name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t pid = pid_t(name.toInt(&number));
        if (!number)
            continue;
        // "pid (command) state ppid ...": the command may hold spaces and parentheses.
        const QByteArray stat = zmtest::fileBytes(QStringLiteral("/proc/%1/stat").arg(pid));
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields.at(1).toInt() == parent)
            children.append(pid);
    }
    return children;
}

// True once `pid` has ended (gone, or a zombie no one has reaped yet).
bool hasEnded(pid_t pid)
{
    const QByteArray stat = zmtest::fileBytes(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.isEmpty())
        return true;
    const char state = stat.at(stat.lastIndexOf(')') + 2);
    return state == 'Z' || state == 'X';
}

// Every file under `root` but the records' (no link followed): path -> bytes.
QMap<QString, QByteArray> files(const QString &root)
{
    QMap<QString, QByteArray> found;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.startsWith(root + "/records/"))
            found.insert(path, QFileInfo(path).isSymLink() ? QFile::encodeName(QFileInfo(path).symLinkTarget()) : zmtest::fileBytes(path));
    }
    return found;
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

// The program whose writes RandomKillsDuringLargeInPlaceWrites interrupts: it writes the photos
// named in ZM_KILL_CHILD_PHOTOS one after the other through the real ExifTool.
TEST_F(InPlaceWriteTest, ChildWritesLargePhotos)
{
    const QString photos = qEnvironmentVariable(ChildPhotosEnv);
    if (photos.isEmpty())
        GTEST_SKIP() << "runs only as the child of RandomKillsDuringLargeInPlaceWrites";
    ZMInPlaceWrite::setRecordsFolder(qEnvironmentVariable(ChildRecordsEnv));
    for (const QString &path : photos.split(QLatin1Char('\n')))
        run(fullPhoto(path), settings());
}

// Large photos (30 MB) with a second hard link, written in place by the real ExifTool; at a random
// moment the program is killed (its ExifTool then gets the parent-death signal) or only its
// ExifTool is. After the next start's recovery every photo is its original or the new version
// written without interruption, byte for byte, still with both links, and nothing of the write is
// left (two writes of the same values differ only in the write time ExifTool records). Half the
// kills fall while ExifTool copies its finished file back over the photo, the others anywhere in
// the run.
TEST_F(InPlaceWriteTest, RandomKillsDuringLargeInPlaceWrites)
{
    bool set = false;
    const int rounds = std::max(0, qEnvironmentVariableIntValue("ZM_KILL_ROUNDS", &set));
    const int roundCount = set ? rounds : DefaultKillRounds;
    if (roundCount == 0)
        GTEST_SKIP() << "set ZM_KILL_ROUNDS to the number of rounds";
    const quint32 seed = qEnvironmentVariableIsSet("ZM_KILL_SEED") ? qgetenv("ZM_KILL_SEED").toUInt()
                                                                     : QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    RecordProperty("seed", std::to_string(seed));

    const QByteArray original = largePhoto(zmtest::fileBytes(zmtest::testDataPath("photos/Canon.jpg")), LargePhotoBytes);
    // The new version: the same write, not interrupted.
    const QString reference = dir.filePath("reference.jpg");
    ASSERT_TRUE(zmtest::writeFileBytes(reference, original));
    ASSERT_EQ(::link(QFile::encodeName(reference).constData(), QFile::encodeName(reference + ".link").constData()), 0);
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(run(fullPhoto(reference), settings())) << recorder.details.join('\n').toStdString();
    const qint64 writeMs = clock.elapsed();
    const QByteArray newVersion = withoutWriteTime(zmtest::fileBytes(reference));
    ASSERT_NE(newVersion, original);
    ASSERT_EQ(readBack(reference).value("XMP-dc:Title").toString(), "Opera House");
    QFile::remove(reference);
    QFile::remove(reference + ".link");

    const QString temporaryFolder = dir.filePath("tmp");
    ASSERT_TRUE(QDir().mkpath(temporaryFolder));
    int checked = 0, originals = 0, newVersions = 0, torn = 0, failures = 0;
    for (int round = 0; round < roundCount; ++round) {
        SCOPED_TRACE(round);
        QStringList paths;
        QList<ino_t> inodes;
        for (int i = 0; i < PhotosPerKillRound; ++i) {
            const QString path = dir.filePath(QStringLiteral("round-%1-%2.jpg").arg(round).arg(i));
            ASSERT_TRUE(zmtest::writeFileBytes(path, original));
            ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(path + ".link").constData()), 0);
            paths.append(path);
            inodes.append(state(path).inode);
        }
        const bool killProgram = random.bounded(2) == 0;
        const bool duringCopyBack = random.bounded(2) == 0;
        const QString watched = paths.at(random.bounded(PhotosPerKillRound)) + "_exiftool_tmp";
        const int delayMs = duringCopyBack ? random.bounded(400) : random.bounded(int(writeMs * PhotosPerKillRound) + 1);

        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(ChildPhotosEnv, paths.join('\n'));
        environment.insert(ChildRecordsEnv, records);
        environment.insert("TMPDIR", temporaryFolder);
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=InPlaceWriteTest.ChildWritesLargePhotos"});
        ASSERT_TRUE(child.waitForStarted());
        const pid_t childPid = pid_t(child.processId());
        if (duringCopyBack) {
            // ExifTool's new file is complete: the copy-back starts or runs.
            while (child.state() == QProcess::Running && QFileInfo(watched).size() != newVersion.size())
                child.waitForFinished(2);
        }
        child.waitForFinished(delayMs);
        QList<pid_t> tools = childProcesses(childPid);
        if (killProgram) {
            ::kill(childPid, SIGKILL);
        } else {
            for (pid_t tool : std::as_const(tools))
                ::kill(tool, SIGKILL);
        }
        // (A program that finished its writes before the kill has ended already.)
        ASSERT_TRUE(child.state() == QProcess::NotRunning || child.waitForFinished(10 * zmtest::kEventWaitMs))
            << "the program did not end";
        const QByteArray childOutput = child.readAllStandardOutput() + child.readAllStandardError();
        // Its ExifTool ends on the parent-death signal; the next start comes after that.
        for (pid_t tool : std::as_const(tools))
            ASSERT_TRUE(zmtest::waitFor([tool] { return hasEnded(tool); }, 3 * zmtest::kEventWaitMs)) << "ExifTool lives on";
        for (const QString &path : std::as_const(paths)) {
            const QByteArray bytes = zmtest::fileBytes(path);
            torn += bytes != original && withoutWriteTime(bytes) != newVersion;
        }

        QStringList problems;
        ZMInPlaceWrite::recoverInterruptedWrites(&problems);
        EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
        for (int i = 0; i < paths.size(); ++i) {
            const QString &path = paths.at(i);
            SCOPED_TRACE(path.toStdString());
            const FileState after = state(path);
            ++checked;
            if (after.bytes == original) {
                ++originals;
            } else if (withoutWriteTime(after.bytes) == newVersion) {
                ++newVersions;
            } else {
                ++failures;
                ADD_FAILURE() << "neither the original (" << original.size() << " bytes) nor the new version ("
                              << newVersion.size() << " bytes): " << after.bytes.size() << " bytes, title \""
                              << readBack(path).value("XMP-dc:Title").toString().toStdString() << "\", "
                              << (killProgram ? "program" : "ExifTool") << " killed after " << delayMs << " ms"
                              << (duringCopyBack ? " of the copy-back" : "") << "; the program wrote:\n"
                              << childOutput.constData();
            }
            EXPECT_EQ(after.inode, inodes.at(i));
            EXPECT_EQ(after.links, 2u);
            EXPECT_TRUE(zmtest::fileBytes(path + ".link") == after.bytes);
            EXPECT_FALSE(QFileInfo::exists(path + "_exiftool_tmp"));
            QFile::remove(path);
            QFile::remove(path + ".link");
        }
        EXPECT_TRUE(leftRecords().isEmpty()) << leftRecords().join(' ').toStdString();
        EXPECT_TRUE(leftovers(dir.path()).isEmpty()) << leftovers(dir.path()).join(' ').toStdString();
    }
    std::cout << "In-place kill rounds: " << roundCount << ", photos checked: " << checked << ", originals: " << originals
              << ", new versions: " << newVersions << ", torn before the recovery: " << torn << ", failures: " << failures
              << " (seed " << seed << ")" << std::endl;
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

// The program that writes while another instance starts (see below): one linked photo through the
// stand-in, which pauses half-way through the copy-back until it is released. The write must succeed.
TEST_F(InPlaceWriteTest, ChildWritesThroughThePause)
{
    const QString path = qEnvironmentVariable(ChildPausedEnv);
    if (path.isEmpty())
        GTEST_SKIP() << "runs only as the child of AnotherInstancesLiveWriteIsLeftToIt";
    ZMInPlaceWrite::setRecordsFolder(qEnvironmentVariable(ChildRecordsEnv));
    UserDefaults::standard()->registerDefaults({{"exiftoolPath", qEnvironmentVariable(ChildToolEnv)}});
    ZMExifToolPool::shared().shutdown();
    EXPECT_TRUE(run(fullPhoto(path), settings())) << recorder.details.join('\n').toStdString();
}

// Before: a second instance starting (another XDG_RUNTIME_DIR, another machine on the same home)
// took the record of the first one's live write for a left one and put the original back during
// the copy-back; the writer then said the photo was done. A live record's lock keeps it its
// writer's: the start leaves it, a write of the same photo here is refused, and the writer finishes.
TEST_F(InPlaceWriteTest, AnotherInstancesLiveWriteIsLeftToIt)
{
    const QString path = linkedPhoto("live.jpg");
    const FileState before = state(path);
    const QString marker = dir.filePath("copying");
    const QString release = dir.filePath("release");
    const QByteArray pause = ": > '" + QFile::encodeName(marker) + "'; while [ ! -e '" + QFile::encodeName(release)
                             + "' ]; do sleep 0.02; done; dd if=\"${target}_exiftool_tmp\" of=\"$target\" conv=notrunc "
                               "status=none; rm -f \"${target}_exiftool_tmp\"";
    FakeExifTool tool(copyBackScript(before.bytes.size() / 2, pause));
    ZMExifToolPool::shared().shutdown();
    UserDefaults::standard()->registerDefaults({{"exiftoolPath", QVariant()}}); // this process: the real one

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(ChildPausedEnv, path);
    environment.insert(ChildRecordsEnv, records);
    environment.insert(ChildToolEnv, tool.path());
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=InPlaceWriteTest.ChildWritesThroughThePause"});
    ASSERT_TRUE(child.waitForStarted());
    QElapsedTimer clock;
    clock.start();
    while (!QFileInfo::exists(marker) && child.state() == QProcess::Running && clock.elapsed() < 120000)
        child.waitForFinished(50);
    ASSERT_TRUE(QFileInfo::exists(marker)) << child.readAllStandardOutput().constData();
    const QByteArray half = zmtest::fileBytes(path);
    ASSERT_NE(half, before.bytes);

    // The other instance starts, twice (its lock is touched meanwhile), and tries the same photo.
    for (int i = 0; i < 2; ++i) {
        QStringList problems, restored;
        EXPECT_EQ(ZMInPlaceWrite::recoverInterruptedWrites(&problems, &restored), 0);
        EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
        EXPECT_TRUE(zmtest::fileBytes(path) == half) << "the original was put back under its writer";
        EXPECT_EQ(leftRecords().size(), 1);
        QThread::msleep(1100);
    }
    EXPECT_FALSE(run(fullPhoto(path), settings()));
    ASSERT_EQ(recorder.details.size(), 1);
    EXPECT_TRUE(recorder.details.first().contains("is being written by another run")) << recorder.details.first().toStdString();
    EXPECT_TRUE(zmtest::fileBytes(path) == half);

    ASSERT_TRUE(zmtest::writeFileBytes(release, {}));
    ASSERT_TRUE(child.waitForFinished(120000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().constData();
    const FileState after = state(path);
    EXPECT_TRUE(after.bytes == nextBytes(before.bytes)) << "the new version is not whole";
    EXPECT_EQ(after.inode, before.inode);
    EXPECT_EQ(after.links, 2u);
    EXPECT_TRUE(leftRecords().isEmpty()) << leftRecords().join(' ').toStdString();
    EXPECT_EQ(ZMInPlaceWrite::recoverInterruptedWrites(), 0);
    EXPECT_TRUE(zmtest::fileBytes(path) == after.bytes);
}

// Before: every left record was restored as it stood: it could name any file (one that is no
// photo, another photo, a relative path made in the working folder, a path through a folder link),
// revert a photo replaced or changed since, make a deleted photo again, truncate a photo to an
// empty copy; a record that could not be restored stayed and no one was told; the records'
// folder was readable by everyone. A record is restored only when it proves the photo is the one
// its write left and its copy whole; what is not restored is told about once, and what is settled
// goes.
TEST_F(InPlaceWriteTest, LeftRecordsAreRestoredOnlyWhenTheyProveThePhotoIsTheirs)
{
    enum Photo { Original, AsLeft, Gone };
    enum Record { Goes, Stays };
    struct Case
    {
        const char *name;
        std::function<void(const QString &record, const QString &path)> change; // after the kill
        Photo photo;
        Record record;
        bool told;
        const char *says;
        bool temporaryGoes; // ExifTool's temporary file, made by the write
    };
    const QString elsewhere = dir.filePath("elsewhere.jpg");
    const auto editRecord = [](const QString &record, const QByteArray &from, const QByteArray &to) {
        QByteArray text = zmtest::fileBytes(record + "/record");
        ASSERT_TRUE(text.contains(from));
        ASSERT_TRUE(zmtest::writeFileBytes(record + "/record", text.replace(from, to)));
    };
    const Case cases[] = {
        {"left by the write", {}, Original, Goes, false, "", true},
        {"names a file that is no photo",
         [&](const QString &record, const QString &path) {
             const QString notes = QFileInfo(path).path() + "/notes.txt";
             ASSERT_TRUE(QFile::rename(path, notes));
             ASSERT_TRUE(QFile::rename(path + ".link", notes + ".link"));
             editRecord(record, QFileInfo(path).fileName().toUtf8(), "notes.txt");
         },
         AsLeft, Stays, true, "is no photo", false},
        {"names another photo",
         [&](const QString &record, const QString &path) {
             ASSERT_TRUE(QFile::copy(path, elsewhere));
             editRecord(record, QFile::encodeName(path).toPercentEncoding("/"), QFile::encodeName(elsewhere).toPercentEncoding("/"));
         },
         AsLeft, Goes, true, "replaced by another file", false},
        {"names a relative path",
         [&](const QString &record, const QString &path) {
             editRecord(record, QFile::encodeName(path).toPercentEncoding("/"), "relative.jpg");
         },
         AsLeft, Stays, true, "not a record", false},
        {"names a path through a folder link",
         [&](const QString &, const QString &path) {
             const QString folder = QFileInfo(path).path();
             ASSERT_TRUE(QDir().rename(folder, folder + "-real"));
             ASSERT_TRUE(QFile::link(folder + "-real", folder));
         },
         AsLeft, Stays, true, "symbolic link", false},
        {"photo replaced since",
         [&](const QString &, const QString &path) {
             ASSERT_TRUE(zmtest::writeFileBytes(path + ".new", "the user's new photo"));
             ASSERT_EQ(::rename(QFile::encodeName(path + ".new").constData(), QFile::encodeName(path).constData()), 0);
         },
         AsLeft, Goes, true, "replaced by another file", true},
        {"photo changed after the write ended",
         [&](const QString &record, const QString &path) {
             const timespec hourAgo[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(record + "/lock").constData(), hourAgo, 0), 0);
             ASSERT_TRUE(zmtest::writeFileBytes(path, "the user's edit"));
         },
         AsLeft, Goes, true, "changed after the write ended", false},
        {"photo deleted since",
         [&](const QString &, const QString &path) { ASSERT_TRUE(QFile::remove(path)); },
         Gone, Stays, true, "is gone", true},
        {"empty copy of the original",
         [&](const QString &record, const QString &) { ASSERT_TRUE(zmtest::writeFileBytes(record + "/original", {})); },
         AsLeft, Goes, true, "incomplete", true},
        {"damaged copy of the original",
         [&](const QString &record, const QString &) {
             QByteArray bytes = zmtest::fileBytes(record + "/original");
             bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x55);
             ASSERT_TRUE(zmtest::writeFileBytes(record + "/original", bytes));
         },
         AsLeft, Goes, true, "incomplete", true},
        {"an earlier version's record",
         [&](const QString &record, const QString &) {
             ASSERT_TRUE(QFile::remove(record + "/record"));
             ASSERT_TRUE(QFile::remove(record + "/lock"));
         },
         AsLeft, Stays, true, "earlier version", false},
        {"a description without its lock",
         [&](const QString &record, const QString &) { ASSERT_TRUE(QFile::remove(record + "/lock")); },
         AsLeft, Stays, true, "not a record", false},
    };
    // A records folder made by an earlier version, readable by everyone.
    ASSERT_TRUE(QDir().mkpath(records));
    ASSERT_TRUE(QFile::setPermissions(records, QFileDevice::Permissions(0x7755)));
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString album = dir.filePath(QStringLiteral("album-%1").arg(++index));
        ASSERT_TRUE(QDir().mkpath(album));
        const QString path = linkedPhoto(QStringLiteral("album-%1/photo.jpg").arg(index));
        const FileState before = state(path);
        QString problem;
        {
            std::unique_ptr<ZMInPlaceWrite> write = ZMInPlaceWrite::begin(path, &problem);
            ASSERT_TRUE(write) << problem.toStdString();
            struct stat st;
            ASSERT_EQ(::stat(QFile::encodeName(records).constData(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0700u);
            // ExifTool's copy-back, cut short.
            QFile photo(path);
            ASSERT_TRUE(photo.open(QIODevice::ReadWrite));
            photo.write(nextBytes(before.bytes.left(before.bytes.size() / 2)));
            photo.close();
            ASSERT_TRUE(zmtest::writeFileBytes(path + "_exiftool_tmp", nextBytes(before.bytes)));
        } // the program is killed
        ASSERT_EQ(leftRecords().size(), 1);
        const QString record = records + "/" + leftRecords().first();
        if (c.change)
            c.change(record, path);
        // Where the photo is now, and every file but the records.
        const QString realPath = QFileInfo(QFileInfo(path).path()).isSymLink() ? album + "-real/photo.jpg"
                                 : QFileInfo::exists(album + "/notes.txt")       ? album + "/notes.txt"
                                                                                 : path;
        const QByteArray left = zmtest::fileBytes(realPath);
        QMap<QString, QByteArray> expected = files(dir.path());
        if (c.photo == Original) {
            expected[path] = before.bytes;
            expected[path + ".link"] = before.bytes;
        }
        if (c.temporaryGoes) {
            ASSERT_EQ(expected.remove(path + "_exiftool_tmp"), 1);
        }

        QStringList problems, restored;
        EXPECT_EQ(ZMInPlaceWrite::recoverInterruptedWrites(&problems, &restored), c.photo == Original ? 1 : 0);
        switch (c.photo) {
        case Original:
            EXPECT_TRUE(zmtest::fileBytes(path) == before.bytes);
            EXPECT_EQ(state(path).inode, before.inode);
            EXPECT_EQ(restored, QStringList{path});
            break;
        case AsLeft:
            EXPECT_TRUE(zmtest::fileBytes(realPath) == left) << "the photo was changed";
            break;
        case Gone:
            EXPECT_FALSE(QFileInfo::exists(path)) << "a deleted photo was made again";
            EXPECT_EQ(state(path + ".link").links, 1u);
            break;
        }
        EXPECT_FALSE(QFileInfo::exists(QDir::currentPath() + "/relative.jpg"));
        EXPECT_TRUE(files(dir.path()) == expected) << QStringList(files(dir.path()).keys()).join(' ').toStdString();
        if (c.told) {
            ASSERT_EQ(problems.size(), 1) << problems.join('\n').toStdString();
            EXPECT_TRUE(problems.first().contains(c.says)) << problems.first().toStdString();
        } else {
            EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
        }
        EXPECT_EQ(leftRecords().size(), c.record == Stays ? 1 : 0);

        // The next start tells nothing again and changes nothing.
        const QByteArray settled = zmtest::fileBytes(realPath);
        problems.clear();
        EXPECT_EQ(ZMInPlaceWrite::recoverInterruptedWrites(&problems), 0);
        EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
        EXPECT_TRUE(zmtest::fileBytes(realPath) == settled);
        EXPECT_EQ(leftRecords().size(), c.record == Stays ? 1 : 0);
        ASSERT_TRUE(QDir(records).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(records));
        QFile::remove(elsewhere);
    }
}

// The start-up's one message: what was put back and what was not, told once.
TEST_F(InPlaceWriteTest, TheUserIsToldOnce)
{
    const QString path = linkedPhoto("told.jpg");
    const QString gone = linkedPhoto("gone.jpg");
    QString problem;
    for (const QString &photo : {path, gone}) {
        std::unique_ptr<ZMInPlaceWrite> write = ZMInPlaceWrite::begin(photo, &problem);
        ASSERT_TRUE(write) << problem.toStdString();
        ASSERT_TRUE(zmtest::writeFileBytes(photo, "half"));
    }
    ASSERT_TRUE(QFile::remove(gone));
    const Error told = ZMInPlaceWrite::recoverInterruptedWritesForUser();
    ASSERT_FALSE(told.isNull());
    EXPECT_TRUE(told.message().contains("Not every photo")) << told.message().toStdString();
    EXPECT_TRUE(told.recoverySuggestion().contains(path + " was put back")) << told.recoverySuggestion().toStdString();
    EXPECT_TRUE(told.recoverySuggestion().contains(gone + " was not put back: it is gone")) << told.recoverySuggestion().toStdString();
    EXPECT_TRUE(ZMInPlaceWrite::recoverInterruptedWritesForUser().isNull());
    EXPECT_FALSE(QFileInfo::exists(gone));
    EXPECT_EQ(leftRecords().size(), 1);
}

// Before: a photo deleted while it was written in place came back, unlinked from its other name,
// and ExifTool's temporary file stayed. The photo stays gone, the temporary file of the write
// goes, the copy of the original stays with its record and the failure says where.
TEST_F(InPlaceWriteTest, PhotoDeletedDuringItsInPlaceWriteIsNotMadeAgain)
{
    const QString path = linkedPhoto("deleted.jpg");
    const FileState before = state(path);
    bool done = false;
    {
        FakeExifTool tool(copyBackScript(0, "rm -f \"$target\"; echo 'Warning: Error opening file for writing' >&2"));
        done = run(fullPhoto(path), settings());
    }
    EXPECT_FALSE(done);
    EXPECT_FALSE(QFileInfo::exists(path)) << "the deleted photo was made again";
    EXPECT_FALSE(QFileInfo::exists(path + "_exiftool_tmp"));
    EXPECT_TRUE(zmtest::fileBytes(path + ".link") == before.bytes);
    ASSERT_EQ(recorder.details.size(), 1);
    EXPECT_TRUE(recorder.details.first().contains("is gone")) << recorder.details.first().toStdString();
    ASSERT_EQ(leftRecords().size(), 1);
    EXPECT_TRUE(recorder.details.first().contains(records + "/" + leftRecords().first()));
    EXPECT_TRUE(zmtest::fileBytes(records + "/" + leftRecords().first() + "/original") == before.bytes);
}
