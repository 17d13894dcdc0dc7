// A photo with several hard links is rewritten in place: ExifTool writes its new version into a
// copy of ours, which the program copies into the photo's own file. Whatever ends that early
// (ExifTool dying, the program killed, a full disk), the photo is its original or its new version
// afterwards, at once or at the next start or write, and the only complete copy is never removed.
#include "MetadataExportFixture.h"

#include "FakeExifTool.h"
#include "LargePhoto.h"
#include "export/ZMInPlaceWrite.h"
#include "imaging/ZMImageFiles.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <atomic>
#include <csignal>
#include <cstring>
#include <functional>
#include <thread>
#include <limits>
#include <iostream>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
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

// A stand-in ExifTool that answers like the real one in "-stay_open" mode. For a write ("-overwrite_original"
// or "-overwrite_original_in_place") it writes "<file>_exiftool_tmp" (every byte of the file plus
// one, so no byte of the new file equals the old one), copies its first `bytes` bytes over the file
// as ExifTool's copy-back does, and then runs `then` (kill itself, wait to be killed, finish; it may
// set `status` to the exit status it answers with). For a write into a new file ("-o <new> <file>")
// it does the same with <new> in place of the file: the new version goes whole into
// "<new>_exiftool_tmp" and its first `bytes` bytes into <new> (all of them: the write ended; fewer:
// it was cut short), and `then` runs with <new> as its target and <file> as its source.
QByteArray copyBackScript(qint64 bytes, const QByteArray &then)
{
    return "inplace=0; prev=; out=\n"
           "while :; do\n"
           "  if IFS= read -r line; then\n"
           "    [ \"$prev\" = -o ] && out=$line\n"
           "    case \"$line\" in\n"
           "      -overwrite_original_in_place|-overwrite_original) inplace=1;;\n"
           "      -echo4) target=$prev;;\n"
           "      -execute*) n=${line#-execute}\n"
           "        if { [ $inplace = 1 ] || [ -n \"$out\" ]; } && [ ! -e \"$target\" ]; then echo \"Error: File not found - $target\" >&2\n"
           "        elif [ -n \"$out\" ]; then\n"
           "          perl -0777 -pe 'tr/\\x00-\\xff/\\x01-\\xff\\x00/' < \"$target\" > \"${out}_exiftool_tmp\"\n"
           "          head -c " + QByteArray::number(bytes) + " \"${out}_exiftool_tmp\" > \"$out\"\n"
           "          source=$target; target=$out\n"
           "          " + then + "\n"
           "        elif [ $inplace = 1 ]; then\n"
           "          perl -0777 -pe 'tr/\\x00-\\xff/\\x01-\\xff\\x00/' < \"$target\" > \"${target}_exiftool_tmp\"\n"
           "          head -c " + QByteArray::number(bytes) + " \"${target}_exiftool_tmp\" | dd of=\"$target\" conv=notrunc status=none\n"
           "          " + then + "\n"
           "        fi\n"
           "        inplace=0; out=\n"
           "        printf '{ready%s}\\n' \"$n\"; printf '{zmready%s %s}\\n' \"$n\" \"${status:-0}\" >&2; status=0;;\n"
           "    esac\n"
           "    prev=$line\n"
           "  else sleep 0.05; fi\n"
           "done\n";
}

// copyBackScript's `then` for a write that ends well: its new file is all there.
const QByteArray Finished = "rm -f \"${target}_exiftool_tmp\"";
constexpr qint64 Everything = std::numeric_limits<qint32>::max();

// What the stand-in of copyBackScript writes for a photo: every byte plus one.
QByteArray nextBytes(QByteArray bytes)
{
    for (char &c : bytes)
        c = char(uchar(c) + 1);
    return bytes;
}

// A TIFF-based raw file of about `bytes` bytes: the sample with random bytes after its end, which
// ExifTool keeps as they are.
QByteArray largeRaw(const QByteArray &sample, qint64 bytes)
{
    QByteArray trailer((std::max<qint64>(bytes - sample.size(), 0) + 3) / 4 * 4, Qt::Uninitialized);
    QRandomGenerator(11).fillRange(reinterpret_cast<quint32 *>(trailer.data()), trailer.size() / 4);
    return sample + trailer;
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

// Stops the program's copy of the new version into `photo` half-way: `pause` runs there (it may
// wait, or never return), then the copy goes on. The marker "<photo>.copying" says it got there.
void pauseHalfWay(const QString &photo, std::function<void()> pause)
{
    const qint64 half = QFileInfo(photo).size() / 2;
    ZMInPlaceWrite::setWriteHook([photo, half, pause](qint64 at, qint64 *length) {
        if (at < half) {
            *length = std::min(*length, half - at);
        } else if (at == half) {
            zmtest::writeFileBytes(photo + ".copying", {});
            pause();
        }
        return 0;
    });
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
        ZMInPlaceWrite::setWriteHook({});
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

    // The settings, with raw files and videos written themselves (no sidecar).
    static ZMMetadataExportSettings intoThePhoto()
    {
        ZMMetadataExportSettings s = settings();
        s.rawSidecarHandling = 2;
        s.videoSidecarHandling = 2;
        return s;
    }

    // What a write killed part-way through its copy-back leaves: a record with the new version (every
    // byte plus one) described and kept in it, and the photo's first `copied` bytes of it. Returns
    // the record.
    QString tornByTheCopyBack(const QString &path, qint64 copied)
    {
        QString problem;
        std::unique_ptr<ZMInPlaceWrite> write = ZMInPlaceWrite::begin(path, &problem);
        EXPECT_TRUE(write) << problem.toStdString();
        return write ? tear(write.get(), path, copied) : QString(); // the program is killed
    }
    // The same for a write under way.
    QString tear(ZMInPlaceWrite *write, const QString &path, qint64 copied)
    {
        const QByteArray next = nextBytes(zmtest::fileBytes(path));
        const QString record = QFileInfo(write->newVersionPath()).path();
        EXPECT_TRUE(zmtest::writeFileBytes(write->newVersionPath(), next));
        QByteArray text = zmtest::fileBytes(record + "/record");
        text.replace("begun ", "new-size " + QByteArray::number(next.size()) + "\nnew-sha256 "
                                   + QCryptographicHash::hash(next, QCryptographicHash::Sha256).toHex() + "\nbegun ");
        EXPECT_TRUE(zmtest::writeFileBytes(record + "/record", text));
        QFile photo(path);
        EXPECT_TRUE(photo.open(QIODevice::ReadWrite));
        photo.write(next.left(copied));
        return record;
    }
};

// Before: ExifTool dying during the copy-back left the photo half copied, and the program then
// removed "_exiftool_tmp", the only complete copy of the new version. Now ExifTool writes a copy of
// ours: dying anywhere in it leaves the photo as it was.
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
// stand-in, and its own copy of the new version into the photo stops half-way and waits.
TEST_F(InPlaceWriteTest, ChildWritesUntilKilled)
{
    const QString path = qEnvironmentVariable(ChildPhotoEnv);
    if (path.isEmpty())
        GTEST_SKIP() << "runs only as the child of ProgramKilledDuringTheCopyBack";
    ZMInPlaceWrite::setRecordsFolder(qEnvironmentVariable(ChildRecordsEnv));
    UserDefaults::standard()->registerDefaults({{"exiftoolPath", qEnvironmentVariable(ChildToolEnv)}});
    ZMExifToolPool::shared().shutdown();
    pauseHalfWay(path, [] { QThread::sleep(600); });
    run(fullPhoto(path), intoThePhoto());
    ADD_FAILURE() << "the write ended before the program was killed";
}

// Before: a kill of the program during the copy-back (ExifTool then gets its parent-death signal)
// left the photo truncated for good, and then photos of kinds the system's type database does not
// know (.mpo, .thm, .srw) stayed torn after the next start. The next start, or the next write of
// the photo, puts the original back first.
TEST_F(InPlaceWriteTest, ProgramKilledDuringTheCopyBack)
{
    const struct
    {
        const char *next;
        const char *extension;
    } cases[] = {{"start", "jpg"}, {"write", "jpg"}, {"start", "mpo"}, {"start", "thm"}, {"start", "srw"}};
    for (const auto &[next, extension] : cases) {
        SCOPED_TRACE(std::string(next) + " " + extension);
        const QString path = linkedPhoto(QStringLiteral("killed-%1.%2").arg(QLatin1String(next), QLatin1String(extension)));
        const FileState before = state(path);
        const QString marker = path + ".copying";
        FakeExifTool tool(copyBackScript(Everything, Finished));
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
        ASSERT_EQ(zmtest::fileBytes(path).left(before.bytes.size() / 2), nextBytes(before.bytes).left(before.bytes.size() / 2));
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
        run(fullPhoto(path), intoThePhoto());
}

// Large photos (30 MB) with a second hard link, written in place by the real ExifTool; at a random
// moment the program is killed (its ExifTool then gets the parent-death signal) or only its
// ExifTool is. After the next start's recovery every photo is its original or the new version
// written without interruption, byte for byte, still with both links, and nothing of the write is
// left (two writes of the same values differ only in the write time ExifTool records). Half the
// kills fall once ExifTool's new version is complete (while it goes into the photo), the others
// anywhere in the run. The rounds take the kinds in turn: JPEG, raw files the system's type database
// does not know (.srw, .iiq: a Canon raw's bytes) and MPO.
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

    // Each kind's photo and its new version: the same write, not interrupted.
    struct Kind
    {
        QString extension;
        QByteArray original;
        QByteArray newVersion;
        qint64 writeMs = 0;
        int originals = 0, newVersions = 0, torn = 0; // after the rounds of this kind
    };
    QList<Kind> kinds;
    for (const char *extension : {"jpg", "srw", "iiq", "mpo"}) {
        SCOPED_TRACE(extension);
        Kind kind;
        kind.extension = QLatin1String(extension);
        const bool raw = kind.extension == "srw" || kind.extension == "iiq";
        kind.original = raw ? largeRaw(zmtest::fileBytes(zmtest::testDataPath("photos/CanonRaw.cr2")), LargePhotoBytes)
                            : largePhoto(zmtest::fileBytes(zmtest::testDataPath("photos/Canon.jpg")), LargePhotoBytes);
        const QString reference = dir.filePath("reference." + kind.extension);
        ASSERT_TRUE(zmtest::writeFileBytes(reference, kind.original));
        ASSERT_EQ(::link(QFile::encodeName(reference).constData(), QFile::encodeName(reference + ".link").constData()), 0);
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(run(fullPhoto(reference), intoThePhoto())) << recorder.details.join('\n').toStdString();
        kind.writeMs = clock.elapsed();
        kind.newVersion = withoutWriteTime(zmtest::fileBytes(reference));
        ASSERT_NE(kind.newVersion, kind.original);
        ASSERT_EQ(readBack(reference).value("XMP-dc:Title").toString(), "Opera House");
        QFile::remove(reference);
        QFile::remove(reference + ".link");
        kinds.append(kind);
    }

    const QString temporaryFolder = dir.filePath("tmp");
    ASSERT_TRUE(QDir().mkpath(temporaryFolder));
    int checked = 0, originals = 0, newVersions = 0, torn = 0, failures = 0;
    for (int round = 0; round < roundCount; ++round) {
        Kind &kind = kinds[round % kinds.size()];
        const QByteArray &original = kind.original;
        const QByteArray &newVersion = kind.newVersion;
        SCOPED_TRACE(QStringLiteral("round %1, .%2").arg(round).arg(kind.extension).toStdString());
        QStringList paths;
        QList<ino_t> inodes;
        for (int i = 0; i < PhotosPerKillRound; ++i) {
            const QString path = dir.filePath(QStringLiteral("round-%1-%2.%3").arg(round).arg(i).arg(kind.extension));
            ASSERT_TRUE(zmtest::writeFileBytes(path, original));
            ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(path + ".link").constData()), 0);
            paths.append(path);
            inodes.append(state(path).inode);
        }
        const bool killProgram = random.bounded(2) == 0;
        const bool duringCopyBack = random.bounded(2) == 0;
        // ExifTool's new version is complete in the copy it rewrote: the program copies it into the photo.
        const auto newVersionComplete = [&] {
            for (const QString &record : leftRecords())
                if (QFileInfo(records + "/" + record + "/new." + kind.extension).size() == newVersion.size())
                    return true;
            return false;
        };
        const int delayMs = duringCopyBack ? random.bounded(400) : random.bounded(int(kind.writeMs * PhotosPerKillRound) + 1);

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
            while (child.state() == QProcess::Running && !newVersionComplete())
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
            const bool isTorn = bytes != original && withoutWriteTime(bytes) != newVersion;
            torn += isTorn;
            kind.torn += isTorn;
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
                ++kind.originals;
            } else if (withoutWriteTime(after.bytes) == newVersion) {
                ++newVersions;
                ++kind.newVersions;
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
    for (const Kind &kind : std::as_const(kinds))
        std::cout << "  ." << kind.extension.toStdString() << ": originals " << kind.originals << ", new versions "
                  << kind.newVersions << ", torn before the recovery " << kind.torn << std::endl;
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
    ASSERT_FALSE(tear(write.get(), path, before.bytes.size() / 2).isEmpty());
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
// stand-in; its copy of the new version into the photo pauses half-way until it is released. The
// write must succeed.
TEST_F(InPlaceWriteTest, ChildWritesThroughThePause)
{
    const QString path = qEnvironmentVariable(ChildPausedEnv);
    if (path.isEmpty())
        GTEST_SKIP() << "runs only as the child of AnotherInstancesLiveWriteIsLeftToIt";
    ZMInPlaceWrite::setRecordsFolder(qEnvironmentVariable(ChildRecordsEnv));
    UserDefaults::standard()->registerDefaults({{"exiftoolPath", qEnvironmentVariable(ChildToolEnv)}});
    ZMExifToolPool::shared().shutdown();
    pauseHalfWay(path, [path] {
        while (!QFileInfo::exists(path + ".release"))
            QThread::msleep(20);
    });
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
    const QString marker = path + ".copying";
    const QString release = path + ".release";
    FakeExifTool tool(copyBackScript(Everything, Finished));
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
// folder was readable by everyone. Then a torn photo whose metadata changed (its mode, a third
// link, a save over its name, another device number) lost both its record and ExifTool's new
// version. A record is restored only when it proves the photo is the one its write left and its
// copy whole; it goes, with the new version, only once the photo's bytes are its original's or its
// new version's; what is kept is told about once.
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
    // The photo's own file given `bytes` (by the user, say), then its mode changed.
    const auto rewrittenThenChmodded = [](const QString &path, const QByteArray &bytes) {
        QFile photo(path);
        ASSERT_TRUE(photo.open(QIODevice::ReadWrite));
        photo.write(bytes);
        photo.close();
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0);
    };
    // The write's program ended an hour ago: what changed the photo since was not the write.
    const auto endedAnHourAgo = [](const QString &record) {
        const timespec hourAgo[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(record + "/lock").constData(), hourAgo, 0), 0);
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
         AsLeft, Stays, true, "replaced by another file", false},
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
        {"photo replaced since (the way editors save)",
         [&](const QString &, const QString &path) {
             ASSERT_TRUE(zmtest::writeFileBytes(path + ".new", "the user's new photo"));
             ASSERT_EQ(::rename(QFile::encodeName(path + ".new").constData(), QFile::encodeName(path).constData()), 0);
         },
         AsLeft, Stays, true, "replaced by another file", false},
        {"torn photo saved again under its name",
         [&](const QString &, const QString &path) {
             ASSERT_TRUE(QFile::copy(path, path + ".new"));
             ASSERT_EQ(::rename(QFile::encodeName(path + ".new").constData(), QFile::encodeName(path).constData()), 0);
         },
         AsLeft, Stays, true, "replaced by another file", false},
        {"torn photo's mode changed",
         [&](const QString &record, const QString &path) {
             endedAnHourAgo(record);
             ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0);
         },
         AsLeft, Stays, true, "changed after the write ended", false},
        {"torn photo got a third link",
         [&](const QString &record, const QString &path) {
             endedAnHourAgo(record);
             ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(path + ".third").constData()), 0);
         },
         AsLeft, Stays, true, "changed after the write ended", false},
        {"torn photo under another device number",
         [&](const QString &record, const QString &path) {
             struct stat st;
             ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
             editRecord(record, "device " + QByteArray::number(quint64(st.st_dev)), "device " + QByteArray::number(quint64(st.st_dev) + 1));
         },
         AsLeft, Stays, true, "another device", false},
        {"photo holds its original again, its mode changed",
         [&](const QString &record, const QString &path) {
             endedAnHourAgo(record);
             rewrittenThenChmodded(path, zmtest::fileBytes(record + "/original"));
         },
         AsLeft, Goes, false, "", false},
        {"photo holds its new version, its mode changed",
         [&](const QString &record, const QString &path) {
             endedAnHourAgo(record);
             const QByteArray next = zmtest::fileBytes(path + "_exiftool_tmp");
             QByteArray text = zmtest::fileBytes(record + "/record");
             text.replace("begun ", "new-size " + QByteArray::number(next.size()) + "\nnew-sha256 "
                                        + QCryptographicHash::hash(next, QCryptographicHash::Sha256).toHex() + "\nbegun ");
             ASSERT_TRUE(zmtest::writeFileBytes(record + "/record", text));
             rewrittenThenChmodded(path, next);
         },
         AsLeft, Goes, false, "", false},
        {"photo changed after the write ended",
         [&](const QString &record, const QString &path) {
             endedAnHourAgo(record);
             ASSERT_TRUE(zmtest::writeFileBytes(path, "the user's edit"));
         },
         AsLeft, Stays, true, "changed after the write ended", false},
        {"photo deleted since",
         [&](const QString &, const QString &path) { ASSERT_TRUE(QFile::remove(path)); },
         Gone, Stays, true, "is gone", false},
        {"empty copy of the original",
         [&](const QString &record, const QString &) { ASSERT_TRUE(zmtest::writeFileBytes(record + "/original", {})); },
         AsLeft, Stays, true, "incomplete", false},
        {"damaged copy of the original",
         [&](const QString &record, const QString &) {
             QByteArray bytes = zmtest::fileBytes(record + "/original");
             bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x55);
             ASSERT_TRUE(zmtest::writeFileBytes(record + "/original", bytes));
         },
         AsLeft, Stays, true, "incomplete", false},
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
            // An earlier version's write, whose ExifTool copied its new version into the photo itself
            // ("<name>_exiftool_tmp"), cut short: its record keeps no new version, and names the
            // photo in "target" too.
            ASSERT_FALSE(QFileInfo::exists(write->newVersionPath()));
            ASSERT_TRUE(zmtest::writeFileBytes(QFileInfo(write->newVersionPath()).path() + "/target", QFile::encodeName(path)));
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

// Until the new version is described, a record shows whose write it is but needs no copy on disk:
// nothing has gone into the photo yet. A program killed then (by a power cut, say, before its copy
// reached the disk) leaves a record that goes at the next start without a look at its copy, and a
// photo as it was. Only then does anything of the copy's reach the other versions of the program.
TEST_F(InPlaceWriteTest, ARecordLeftBeforeTheNewVersionIsDescribedNeedsNoCopy)
{
    const struct
    {
        const char *name;
        std::function<void(const QString &original)> powerCut;
    } cases[] = {
        {"the copy whole", {}},
        {"the copy empty", [](const QString &original) { ASSERT_TRUE(zmtest::writeFileBytes(original, {})); }},
        {"the copy half there",
         [](const QString &original) { ASSERT_TRUE(QFile::resize(original, QFileInfo(original).size() / 2)); }},
    };
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = linkedPhoto(QStringLiteral("undescribed-%1.jpg").arg(++index));
        const FileState before = state(path);
        QString problem;
        {
            std::unique_ptr<ZMInPlaceWrite> write = ZMInPlaceWrite::begin(path, &problem);
            ASSERT_TRUE(write) << problem.toStdString();
            ASSERT_EQ(leftRecords().size(), 1);
            const QString record = records + "/" + leftRecords().first();
            EXPECT_TRUE(zmtest::fileBytes(record + "/record").contains(QFile::encodeName(path).toPercentEncoding("/")));
            EXPECT_FALSE(zmtest::fileBytes(record + "/record").contains("new-sha256"));
            EXPECT_FALSE(QFileInfo::exists(record + "/target")) << "earlier versions trust a copy they find beside it";
            if (c.powerCut)
                c.powerCut(record + "/original");
        } // the program is killed
        QStringList problems, restored;
        EXPECT_EQ(ZMInPlaceWrite::recoverInterruptedWrites(&problems, &restored), 0);
        EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
        EXPECT_TRUE(leftRecords().isEmpty()) << leftRecords().join(' ').toStdString();
        const FileState after = state(path);
        EXPECT_TRUE(after.bytes == before.bytes);
        EXPECT_EQ(after.inode, before.inode);
        EXPECT_EQ(after.links, 2u);
    }
}

// The start-up's one message: what was put back and what was not, told once.
TEST_F(InPlaceWriteTest, TheUserIsToldOnce)
{
    const QString path = linkedPhoto("told.jpg");
    const QString gone = linkedPhoto("gone.jpg");
    for (const QString &photo : {path, gone})
        ASSERT_FALSE(tornByTheCopyBack(photo, 100).isEmpty());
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
// and ExifTool's temporary file stayed. The photo stays gone, nothing is left beside it, the copy
// of the original stays with its record and the failure says where.
TEST_F(InPlaceWriteTest, PhotoDeletedDuringItsInPlaceWriteIsNotMadeAgain)
{
    const QString path = linkedPhoto("deleted.jpg");
    const FileState before = state(path);
    bool done = false;
    {
        FakeExifTool tool(copyBackScript(Everything, Finished + "; rm -f '" + QFile::encodeName(path) + "'"));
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

// Before: ExifTool's copy-back over a photo with several links failed at its end (a full disk), its
// fallback renamed its new file over the photo's name and, under "-q -q", it said nothing: the name
// became a new file with one link, the other link kept half a photo, the record went and the write
// counted as done. The stand-in does what ExifTool did, to the file it writes; ExifTool now only
// ever writes a file of ours, and the photo keeps its file and both links, with the whole new
// version in it.
TEST_F(InPlaceWriteTest, AFallbackThatBreaksTheLinkIsNoSuccess)
{
    const QString path = linkedPhoto("fallback.jpg");
    const FileState before = state(path);
    bool done = false;
    {
        FakeExifTool tool(copyBackScript(before.bytes.size() / 2, "mv -f \"${target}_exiftool_tmp\" \"$target\""));
        done = run(fullPhoto(path), settings());
    }
    const FileState after = state(path);
    EXPECT_EQ(after.inode, before.inode) << "the photo's name leads to another file";
    EXPECT_EQ(after.links, 2u);
    EXPECT_TRUE(zmtest::fileBytes(path + ".link") == after.bytes) << "the other link holds something else";
    EXPECT_TRUE(done) << recorder.details.join('\n').toStdString();
    EXPECT_TRUE(after.bytes == nextBytes(before.bytes)) << "the photo is not its new version";
    EXPECT_TRUE(leftRecords().isEmpty()) << leftRecords().join(' ').toStdString();
    EXPECT_TRUE(leftovers(dir.path()).isEmpty()) << leftovers(dir.path()).join(' ').toStdString();
}

// A disk that fills up (or fails, or the user's quota is used up) while the new version goes into
// the photo, at any byte: the original's bytes go back into the same file, the write fails saying
// why, and nothing is left. (Before, a quota used up was told as a full disk.)
TEST_F(InPlaceWriteTest, AFullDiskPartWayPutsTheOriginalBack)
{
    const qint64 size = zmtest::fileBytes(zmtest::testDataPath("photos/Canon.jpg")).size();
    struct Case
    {
        qint64 stop;
        int error;
        const char *says;
    };
    const Case cases[] = {
        {0, ENOSPC, "the disk holding it is full"},       {1, ENOSPC, "the disk holding it is full"},
        {size / 2, ENOSPC, "the disk holding it is full"}, {size, ENOSPC, "the disk holding it is full"},
        {size + 100, EDQUOT, "your disk quota is exceeded on the disk holding it"}, {size / 2, EIO, "Input/output error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stop);
        recorder.clear();
        const QString path = linkedPhoto(QStringLiteral("full-%1-%2.jpg").arg(c.stop).arg(c.error));
        const FileState before = state(path);
        ZMInPlaceWrite::setWriteHook([&c](qint64 at, qint64 *length) {
            if (at + *length <= c.stop)
                return 0;
            *length = std::max<qint64>(0, c.stop - at);
            return c.error;
        });
        EXPECT_FALSE(run(fullPhoto(path), settings()));
        ZMInPlaceWrite::setWriteHook({});
        ASSERT_EQ(recorder.details.size(), 1);
        EXPECT_TRUE(recorder.details.first().contains(c.says)) << recorder.details.first().toStdString();
        EXPECT_TRUE(recorder.details.first().contains("It is as it was before")) << recorder.details.first().toStdString();
        expectOriginal(path, before);
        EXPECT_TRUE(leftovers(dir.path()).isEmpty()) << leftovers(dir.path()).join(' ').toStdString();
    }
}

// Before: on a disk with room for ExifTool's new file but not for the photo's growth, the real
// ExifTool broke the link and left a torn photo, and the write counted as done. On a small disk of
// its own (a tmpfs; as root only), with room for the new version beside the photo or not even for
// its growth, the photo keeps its file, both links and whole bytes: its new version when the write
// says it is done, else its original, with the full disk named.
TEST_F(InPlaceWriteTest, ANearlyFullDiskKeepsThePhotoWhole)
{
    const TmpfsMount mount(dir.filePath("disk"), "size=512k,mode=0700");
    if (!mount.mounted)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << mount.reason.toStdString();
    const QString disk = mount.path;

    // The new version's size, written on the test's own disk.
    const QString reference = linkedPhoto("reference.jpg");
    ASSERT_TRUE(run(fullPhoto(reference), settings())) << recorder.details.join('\n').toStdString();
    const QByteArray original = zmtest::fileBytes(zmtest::testDataPath("photos/Canon.jpg"));
    const qint64 newSize = QFileInfo(reference).size();
    struct statvfs empty;
    ASSERT_EQ(::statvfs(QFile::encodeName(disk).constData(), &empty), 0);
    const qint64 block = qint64(empty.f_frsize);
    const auto blocks = [block](qint64 bytes) { return (bytes + block - 1) / block; };
    const qint64 growth = blocks(newSize) - blocks(original.size());
    ASSERT_GT(growth, 0) << "the new version must need more room than the photo";

    struct Case
    {
        const char *name;
        qint64 freeBlocks;
        bool done;
    };
    const Case cases[] = {
        {"room for the new version beside the photo", blocks(newSize), true},
        {"less than its growth", growth - 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        recorder.clear();
        const QString path = sample("Canon.jpg", "photo.jpg", disk);
        ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(path + ".link").constData()), 0);
        const FileState before = state(path);
        struct statvfs now;
        ASSERT_EQ(::statvfs(QFile::encodeName(disk).constData(), &now), 0);
        const QString filler = disk + "/filler";
        ASSERT_TRUE(zmtest::writeFileBytes(filler, QByteArray((qint64(now.f_bavail) - c.freeBlocks) * block, 'x')));
        ASSERT_EQ(::statvfs(QFile::encodeName(disk).constData(), &now), 0);
        ASSERT_EQ(qint64(now.f_bavail), c.freeBlocks);

        const bool done = run(fullPhoto(path), settings());
        const FileState after = state(path);
        EXPECT_EQ(after.inode, before.inode) << "the photo's name leads to another file";
        EXPECT_EQ(after.links, 2u);
        EXPECT_TRUE(zmtest::fileBytes(path + ".link") == after.bytes) << "the other link holds something else";
        EXPECT_EQ(done, c.done) << recorder.details.join('\n').toStdString();
        if (done) {
            EXPECT_EQ(after.bytes.size(), newSize);
            EXPECT_EQ(readBack(path).value("XMP-dc:Title").toString(), "Opera House");
            EXPECT_EQ(jpegScanData(after.bytes), jpegScanData(original));
        } else {
            EXPECT_TRUE(after.bytes == before.bytes) << "the photo is not its original";
            ASSERT_EQ(recorder.details.size(), 1);
            EXPECT_TRUE(recorder.details.first().contains("full")) << recorder.details.first().toStdString();
        }
        EXPECT_TRUE(leftRecords().isEmpty()) << leftRecords().join(' ').toStdString();
        EXPECT_TRUE(leftovers(disk).isEmpty()) << leftovers(disk).join(' ').toStdString();
        for (const QString &name : QDir(disk).entryList(QDir::Files | QDir::Hidden | QDir::System))
            QFile::remove(disk + "/" + name);
    }
}

// Before: a FIFO named like a record's description or its copy of the original made every start
// wait, before any window, for a writer that never came, and every in-place write with it. The
// record is told about and kept; the start and the write go on.
TEST_F(InPlaceWriteTest, AFifoInARecordHoldsNothingUp)
{
    for (const char *name : {"record", "original"}) {
        SCOPED_TRACE(name);
        const QString path = linkedPhoto(QStringLiteral("fifo-%1.jpg").arg(QLatin1String(name)));
        QString problem;
        {
            std::unique_ptr<ZMInPlaceWrite> write = ZMInPlaceWrite::begin(path, &problem);
            ASSERT_TRUE(write) << problem.toStdString();
            ASSERT_TRUE(zmtest::writeFileBytes(path, "half"));
        } // the program is killed
        ASSERT_EQ(leftRecords().size(), 1);
        const QString fifo = records + "/" + leftRecords().first() + "/" + name;
        ASSERT_TRUE(QFile::remove(fifo));
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

        // Whoever waits on the FIFO is let go after a while, and the test fails.
        std::atomic<bool> finished{false}, hung{false};
        std::thread watchdog([&] {
            for (int waited = 0; !finished; waited += 50) {
                QThread::msleep(50);
                if (waited < 10000 || finished)
                    continue;
                hung = true;
                const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0)
                    ::close(fd);
            }
        });
        QStringList problems;
        ZMInPlaceWrite::recoverInterruptedWrites(&problems);
        const QString other = linkedPhoto(QStringLiteral("other-%1.jpg").arg(QLatin1String(name)));
        const bool written = run(fullPhoto(other), settings());
        finished = true;
        watchdog.join();
        EXPECT_FALSE(hung) << "waited on the FIFO";
        ASSERT_EQ(problems.size(), 1);
        EXPECT_TRUE(problems.first().contains(records + "/" + leftRecords().first())) << problems.first().toStdString();
        EXPECT_TRUE(written) << recorder.details.join('\n').toStdString();
        EXPECT_EQ(zmtest::fileBytes(path), "half") << "the photo was changed from a record that cannot be read";
        ASSERT_TRUE(QDir(records).removeRecursively());
    }
}

// A record kept because the photo's bytes prove nothing is tried again at each start, told about
// once, and goes once the photo holds its original (here put back by the user).
TEST_F(InPlaceWriteTest, AKeptRecordGoesOnceThePhotoIsProven)
{
    const QString path = linkedPhoto("proven.jpg");
    const FileState before = state(path);
    QString problem;
    {
        std::unique_ptr<ZMInPlaceWrite> write = ZMInPlaceWrite::begin(path, &problem);
        ASSERT_TRUE(write) << problem.toStdString();
        ASSERT_TRUE(zmtest::writeFileBytes(path, nextBytes(before.bytes).left(before.bytes.size() / 2)));
    }
    ASSERT_EQ(leftRecords().size(), 1);
    const QString record = records + "/" + leftRecords().first();
    const timespec hourAgo[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(record + "/lock").constData(), hourAgo, 0), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0);

    QStringList problems;
    EXPECT_EQ(ZMInPlaceWrite::recoverInterruptedWrites(&problems), 0);
    ASSERT_EQ(problems.size(), 1);
    EXPECT_TRUE(problems.first().contains(record)) << problems.first().toStdString();
    problems.clear();
    EXPECT_EQ(ZMInPlaceWrite::recoverInterruptedWrites(&problems), 0);
    EXPECT_TRUE(problems.isEmpty());
    EXPECT_EQ(leftRecords().size(), 1);
    EXPECT_TRUE(zmtest::fileBytes(record + "/original") == before.bytes);

    QFile photo(path);
    ASSERT_TRUE(photo.open(QIODevice::WriteOnly));
    photo.write(zmtest::fileBytes(record + "/original"));
    photo.close();
    EXPECT_EQ(ZMInPlaceWrite::recoverInterruptedWrites(&problems), 0);
    EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
    EXPECT_TRUE(leftRecords().isEmpty()) << leftRecords().join(' ').toStdString();
    EXPECT_TRUE(zmtest::fileBytes(path) == before.bytes);
}

// Before: a record of a photo whose kind the system's type database does not know (.srw, .iiq, .mpo
// and 34 more of the kinds the program writes, and XMP sidecars) was "no photo" to the start: one
// left while ExifTool made its copy (the photo untouched) was kept for good, told about at every
// start and held up every later write of the photo; one left during the copy-back left the photo
// torn. The writer's own list of kinds is the one the start goes by, and the photo's bytes settle it.
TEST_F(InPlaceWriteTest, EveryKindTheWriterTakesIsSettledByThePhotosBytes)
{
    QStringList extensions(vk_exifToolPhotoFileExtensions().begin(), vk_exifToolPhotoFileExtensions().end());
    extensions.sort();
    QStringList torn = {"jpg", "srw", "iiq", "rwl", "mef", "mos", "erf", "fff", "gpr", "mpo", "thm", "ori", "insp", "psb"};
    for (const QString &named : std::as_const(torn))
        EXPECT_TRUE(extensions.contains(named)) << named.toStdString();
    torn << "SRW" << "Mpo" << "xmp"; // any case; XMP sidecars
    extensions << "SRW" << "Mpo" << "xmp";
    for (const QString &extension : std::as_const(extensions)) {
        SCOPED_TRACE(extension.toStdString());
        // -1: killed while ExifTool made its copy; else the bytes of the new version in the photo.
        for (const qint64 copied : {qint64(-1), qint64(0), qint64(1000)}) {
            SCOPED_TRACE(copied);
            if (copied >= 0 && !torn.contains(extension))
                continue;
            const QString path = linkedPhoto(QStringLiteral("kind-%1.%2").arg(copied + 1).arg(extension));
            const FileState before = state(path);
            QString problem;
            if (copied < 0)
                ASSERT_TRUE(ZMInPlaceWrite::begin(path, &problem)) << problem.toStdString(); // and the program is killed
            else
                ASSERT_FALSE(tornByTheCopyBack(path, copied).isEmpty());
            QStringList problems, restored;
            ZMInPlaceWrite::recoverInterruptedWrites(&problems, &restored);
            EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
            EXPECT_EQ(restored, copied > 0 ? QStringList{path} : QStringList());
            expectOriginal(path, before);
            EXPECT_TRUE(ZMInPlaceWrite::recoverInterruptedWrite(path, &problem)) << problem.toStdString();
        }
    }
}

// Before: another program's change to the photo while its new version went in was lost: one made
// just before the first byte was written over and the write said it was done; one made part-way
// was written over, by the rest of the copy or by the original put back, and the message said "It
// is as it was before". Bytes neither of the original nor of the new version are never written
// over: the photo is left as it is and the user told that another program changed it; the copies
// stay (and the next start leaves them) once bytes of ours are in it. The write hook stands in for
// the other program.
TEST_F(InPlaceWriteTest, AnotherProgramsChangeDuringTheCopyBackIsNeverWrittenOver)
{
    constexpr qint64 Block = 1 << 20; // what the program copies at a time
    const QByteArray original = largePhoto(zmtest::fileBytes(zmtest::testDataPath("photos/Canon.jpg")), 4 * Block);
    const QByteArray change = "written by another program";
    struct Case
    {
        const char *name;
        qint64 when;  // the byte of the copy about to be written
        qint64 where; // the other program writes there
        bool oursIn;  // bytes of the new version are in the photo before the change is found
    };
    const Case cases[] = {
        {"just before the first byte", 0, 2 * Block + 100, false},
        {"at the first byte", 0, 0, false},
        {"ahead of the copy", Block, 3 * Block + 5, true},
        {"at the byte about to be written", 2 * Block, 2 * Block, true},
        {"behind the copy", 3 * Block, Block / 2, true},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        recorder.clear();
        const QString path = dir.filePath(QStringLiteral("changed-%1.jpg").arg(++index));
        ASSERT_TRUE(zmtest::writeFileBytes(path, original));
        ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(path + ".link").constData()), 0);
        const FileState before = state(path);
        QByteArray changed; // the photo right after the other program's change
        ZMInPlaceWrite::setWriteHook([&](qint64 at, qint64 *) {
            if (at == c.when && changed.isEmpty()) {
                QFile photo(path);
                EXPECT_TRUE(photo.open(QIODevice::ReadWrite));
                photo.seek(c.where);
                photo.write(change);
                photo.close();
                changed = zmtest::fileBytes(path);
            }
            return 0;
        });
        bool done = false;
        {
            FakeExifTool tool(copyBackScript(Everything, Finished));
            done = run(fullPhoto(path), settings());
        }
        ZMInPlaceWrite::setWriteHook({});
        ASSERT_FALSE(changed.isEmpty());
        EXPECT_FALSE(done) << "the write said it was done";
        ASSERT_EQ(recorder.details.size(), 1);
        const QString says = recorder.details.first();
        EXPECT_TRUE(says.contains("changed by another program") || says.contains("another program changed it")) << says.toStdString();
        EXPECT_FALSE(says.contains("as it was before")) << says.toStdString();
        const FileState after = state(path);
        EXPECT_TRUE(after.bytes.mid(c.where, change.size()) == change) << "the other program's change was written over";
        if (!c.oursIn)
            EXPECT_TRUE(after.bytes == changed) << "the photo is not as the other program left it";
        EXPECT_EQ(after.inode, before.inode);
        EXPECT_EQ(after.links, 2u);
        EXPECT_TRUE(zmtest::fileBytes(path + ".link") == after.bytes);
        if (!c.oursIn) {
            EXPECT_TRUE(leftRecords().isEmpty()) << leftRecords().join(' ').toStdString();
            continue;
        }
        // The copies stay, named, and the next start leaves the photo and them as they are.
        ASSERT_EQ(leftRecords().size(), 1);
        const QString record = records + "/" + leftRecords().first();
        EXPECT_TRUE(says.contains(record)) << says.toStdString();
        EXPECT_TRUE(zmtest::fileBytes(record + "/original") == original);
        EXPECT_TRUE(zmtest::fileBytes(record + "/new.jpg") == nextBytes(original));
        QStringList problems;
        EXPECT_EQ(ZMInPlaceWrite::recoverInterruptedWrites(&problems), 0);
        ASSERT_EQ(problems.size(), 1);
        EXPECT_TRUE(problems.first().contains("another program changed it")) << problems.first().toStdString();
        EXPECT_TRUE(zmtest::fileBytes(path) == after.bytes);
        EXPECT_EQ(leftRecords().size(), 1);
        ASSERT_TRUE(QDir(records).removeRecursively());
    }

    // A kill part-way through the copy-back, and another program's change in the part not yet
    // copied: the next start leaves the photo and the copies.
    const QString path = linkedPhoto("killed-and-changed.jpg");
    const qint64 size = QFileInfo(path).size();
    const QString record = tornByTheCopyBack(path, size / 2);
    ASSERT_FALSE(record.isEmpty());
    {
        QFile photo(path);
        ASSERT_TRUE(photo.open(QIODevice::ReadWrite));
        photo.seek(size * 3 / 4);
        photo.write("x");
    }
    const QByteArray left = zmtest::fileBytes(path);
    QStringList problems;
    EXPECT_EQ(ZMInPlaceWrite::recoverInterruptedWrites(&problems), 0);
    ASSERT_EQ(problems.size(), 1);
    EXPECT_TRUE(problems.first().contains("another program changed it")) << problems.first().toStdString();
    EXPECT_TRUE(zmtest::fileBytes(path) == left) << "the other program's change was written over";
    EXPECT_EQ(leftRecords().size(), 1);
}

// Before: the folder of a photo replaced by a symbolic link to it while ExifTool wrote (a folder
// moved and linked back) left the photo whole, yet the write said it "was not put back" and both
// copies stayed. Nothing is written through the link; the photo, read through it, is still its
// original, so the write says what happened and the copies go.
TEST_F(InPlaceWriteTest, AFolderReplacedByALinkDuringTheWriteLeavesNoCopies)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir("album"));
    const QString path = linkedPhoto("album/photo.jpg");
    const FileState before = state(path);
    const QByteArray album = QFile::encodeName(dir.filePath("album"));
    bool done = false;
    {
        FakeExifTool tool(copyBackScript(Everything, Finished + "; mv '" + album + "' '" + album + "-real'; ln -s '" + album
                                                          + "-real' '" + album + "'"));
        done = run(fullPhoto(path), settings());
    }
    EXPECT_FALSE(done);
    ASSERT_TRUE(QFileInfo(dir.filePath("album")).isSymLink());
    ASSERT_EQ(recorder.details.size(), 1);
    const QString says = recorder.details.first();
    EXPECT_TRUE(says.contains("symbolic link")) << says.toStdString();
    EXPECT_TRUE(says.contains("It is as it was before")) << says.toStdString();
    EXPECT_FALSE(says.contains("not put back")) << says.toStdString();
    const FileState after = state(dir.filePath("album-real/photo.jpg"));
    EXPECT_TRUE(after.bytes == before.bytes);
    EXPECT_EQ(after.inode, before.inode);
    EXPECT_EQ(after.links, 2u);
    EXPECT_TRUE(leftRecords().isEmpty()) << leftRecords().join(' ').toStdString();
    EXPECT_TRUE(leftovers(dir.filePath("album-real")).isEmpty());
}

// Before: a full disk under the records named the record folder of the write, removed by the time
// the user read it, or no folder at all. The records' own folder is named. (On a small disk of its
// own: as root only.)
TEST_F(InPlaceWriteTest, AFullRecordsFolderIsNamed)
{
    const TmpfsMount mount(dir.filePath("records-disk"), "size=256k,mode=0700");
    if (!mount.mounted)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << mount.reason.toStdString();
    records = mount.path;
    ZMInPlaceWrite::setRecordsFolder(records);
    // ExifTool's new file does not fit (the stand-in fills the disk and says what ExifTool says),
    // and then not even the copy of the original.
    const QByteArray fills = "cat /dev/zero > '" + QFile::encodeName(records) + "/filler' 2>/dev/null; ";
    for (const bool fullBefore : {false, true}) {
        SCOPED_TRACE(fullBefore);
        recorder.clear();
        const QString path = linkedPhoto(QStringLiteral("full-records-%1.jpg").arg(fullBefore));
        const FileState before = state(path);
        if (fullBefore)
            mount.fill();
        bool done = false;
        {
            FakeExifTool tool(copyBackScript(0, fills + "echo \"Error: Error writing output file - $target\" >&2; status=1"));
            done = run(fullPhoto(path), settings());
        }
        EXPECT_FALSE(done);
        ASSERT_EQ(recorder.details.size(), 1);
        const QString says = recorder.details.first();
        EXPECT_TRUE(says.contains(records + (fullBefore ? "\u201d: No space left on device." : " is full"))) << says.toStdString();
        EXPECT_FALSE(says.contains(records + "/")) << says.toStdString();
        QFile::remove(records + "/filler");
        expectOriginal(path, before);
    }
}

namespace {

// copyBackScript's `then` that stops the stand-in until the test has done its part (see
// DuringExifToolsRun).
const QByteArray WaitForTheTest = ": > \"$target.ready\"; while [ ! -e \"$target.go\" ]; do sleep 0.01; done";

// Another program at work while ExifTool writes: once the stand-in waits (WaitForTheTest), `change`
// runs on a thread of its own and the stand-in goes on.
class DuringExifToolsRun
{
public:
    DuringExifToolsRun(const QString &records, std::function<void()> change)
        : m_thread([this, records, change] {
              while (!m_finished) {
                  QDirIterator it(records, {"*.ready"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
                  if (it.hasNext()) {
                      const QString ready = it.next();
                      change();
                      m_changed = true;
                      zmtest::writeFileBytes(ready.chopped(int(strlen(".ready"))) + ".go", {});
                      return;
                  }
                  QThread::msleep(5);
              }
          })
    {
    }
    ~DuringExifToolsRun()
    {
        m_finished = true;
        m_thread.join();
    }
    bool changed() const { return m_changed; }

private:
    std::atomic<bool> m_finished{false}, m_changed{false};
    std::thread m_thread;
};

// Writes `bytes` over the photo's own bytes at `at`, the way an editor writing in place does.
void editInPlace(const QString &path, qint64 at, const QByteArray &bytes)
{
    QFile photo(path);
    ASSERT_TRUE(photo.open(QIODevice::ReadWrite));
    ASSERT_TRUE(photo.seek(at));
    ASSERT_EQ(photo.write(bytes), bytes.size());
}

// Bytes for an edit of `bytes` at `at`: none of them the original's nor the stand-in's new version's there.
QByteArray anotherProgramsBytes(const QByteArray &original, qint64 at, qint64 size)
{
    QByteArray edit = original.mid(at, size);
    for (char &c : edit)
        c = char(uchar(c) + 7);
    return edit;
}

} // namespace

// Before: another program's edit of the photo made while our ExifTool wrote its copy was put back
// to the original: by the next start when the program was killed before its copy-back ("… was put
// back as it was before"), or at once when ExifTool died ("exiftool ended unexpectedly"). Nothing of
// ours goes into the photo before the new version is described in the record: a photo that is not
// its original until then holds another program's bytes, and is left as it is, with the user told.
TEST_F(InPlaceWriteTest, AnotherProgramsEditDuringExifToolsRunIsKept)
{
    enum Then { ProgramKilled, ExifToolDies, ExifToolFinishes };
    const struct
    {
        const char *name;
        Then then;
    } cases[] = {{"the program is killed before its copy-back", ProgramKilled},
                 {"ExifTool dies", ExifToolDies},
                 {"ExifTool finishes", ExifToolFinishes}};
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        recorder.clear();
        const QString path = linkedPhoto(QStringLiteral("edited-%1.jpg").arg(++index));
        const FileState before = state(path);
        const QByteArray edit = anotherProgramsBytes(before.bytes, 200, 16);
        QByteArray edited = before.bytes;
        edited.replace(200, edit.size(), edit);
        const auto otherProgram = [&] { editInPlace(path, 200, edit); };
        if (c.then == ProgramKilled) {
            QString problem;
            std::unique_ptr<ZMInPlaceWrite> write = ZMInPlaceWrite::begin(path, &problem);
            ASSERT_TRUE(write) << problem.toStdString();
            ASSERT_TRUE(zmtest::writeFileBytes(write->newVersionPath(), nextBytes(before.bytes))); // ExifTool's work
            otherProgram();
            // and the program is killed
        } else {
            FakeExifTool tool(copyBackScript(Everything, WaitForTheTest + "; " + Finished + (c.then == ExifToolDies ? "; kill -9 $$" : "")));
            DuringExifToolsRun other(records, otherProgram);
            EXPECT_FALSE(run(fullPhoto(path), settings()));
            EXPECT_TRUE(other.changed());
            ASSERT_EQ(recorder.details.size(), 1);
            const QString says = recorder.details.first();
            EXPECT_TRUE(says.contains("changed by another program") || says.contains("another program changed it")) << says.toStdString();
            EXPECT_FALSE(says.contains("as it was before")) << says.toStdString();
        }
        EXPECT_TRUE(zmtest::fileBytes(path) == edited) << "the other program's edit is gone";
        QStringList problems, restored;
        EXPECT_EQ(ZMInPlaceWrite::recoverInterruptedWrites(&problems, &restored), 0);
        EXPECT_TRUE(restored.isEmpty()) << restored.join('\n').toStdString();
        if (!leftRecords().isEmpty() && c.then == ProgramKilled) {
            ASSERT_EQ(problems.size(), 1);
            EXPECT_TRUE(problems.first().contains("another program changed it")) << problems.first().toStdString();
        }
        const FileState after = state(path);
        EXPECT_TRUE(after.bytes == edited) << "the other program's edit is gone";
        EXPECT_EQ(after.inode, before.inode);
        EXPECT_TRUE(zmtest::fileBytes(path + ".link") == edited);
        ASSERT_TRUE(QDir(records).removeRecursively());
    }
}

// Before: the whole photo was compared before its first piece was written, so a change to that
// piece made while the rest was compared was written over and the write said it was done; a
// change past the end of a shorter new version was cut off, and the write said it was done; the
// start-up put the original back without looking, over a change made while it copied. Every piece
// is checked right before it is written over and read back right after, and what a cut takes is
// checked too: another program's bytes are never written over, whenever they come. The write hook
// (or a thread started from it) stands in for the other program.
TEST_F(InPlaceWriteTest, AnotherProgramsChangeIsNeverWrittenOverWheneverItComes)
{
    constexpr qint64 Block = 1 << 20;
    const QByteArray original = largePhoto(zmtest::fileBytes(zmtest::testDataPath("photos/Canon.jpg")), 32 * Block);
    const qint64 size = original.size();
    const QByteArray change = "written by another program";
    enum When { WhileTheFirstPieceGoesIn, PastAShorterNewVersion, DuringTheStartsRestore, AheadOfTheStartsRestore };
    const struct
    {
        const char *name;
        When when;
        qint64 where; // the other program writes there
    } cases[] = {
        {"into the first piece while the copy reads on", WhileTheFirstPieceGoesIn, 100},
        {"past the end of a shorter new version", PastAShorterNewVersion, size - 100},
        {"behind the start's restore", DuringTheStartsRestore, 100},
        {"ahead of the start's restore, in what the copy tore", AheadOfTheStartsRestore, 3 * Block + 7},
    };
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        recorder.clear();
        const QString path = dir.filePath(QStringLiteral("raced-%1.jpg").arg(++index));
        ASSERT_TRUE(zmtest::writeFileBytes(path, original));
        ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(path + ".link").constData()), 0);
        const ino_t inode = state(path).inode;
        std::atomic<bool> changed{false};
        std::thread other;
        const auto otherProgram = [&] {
            editInPlace(path, c.where, change);
            changed = true;
        };
        bool done = false;
        QStringList problems;
        if (c.when == WhileTheFirstPieceGoesIn || c.when == PastAShorterNewVersion) {
            ZMInPlaceWrite::setWriteHook([&](qint64 at, qint64 *) {
                if (c.when == WhileTheFirstPieceGoesIn && at == 0 && !other.joinable()) {
                    // The other program changes the first piece once the program has read on past
                    // it (the second piece back in memory), before or after its first write.
                    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
                    EXPECT_GE(fd, 0);
                    EXPECT_EQ(::fdatasync(fd), 0);
                    EXPECT_EQ(::posix_fadvise(fd, Block, 0, POSIX_FADV_DONTNEED), 0);
                    void *map = ::mmap(nullptr, size_t(size), PROT_READ, MAP_SHARED, fd, 0);
                    ::close(fd);
                    EXPECT_NE(map, MAP_FAILED);
                    other = std::thread([&, map] {
                        unsigned char resident = 0;
                        for (int waited = 0; waited < 60000; ++waited) {
                            if (::mincore(static_cast<char *>(map) + Block, 1, &resident) != 0 || (resident & 1))
                                break;
                            QThread::usleep(20);
                        }
                        otherProgram();
                        ::munmap(map, size_t(size));
                    });
                } else if (c.when == PastAShorterNewVersion && at > 0 && !changed) {
                    otherProgram();
                }
                return 0;
            });
            FakeExifTool tool(copyBackScript(Everything, Finished + (c.when == PastAShorterNewVersion ? "; truncate -s -4096 \"$target\"" : "")));
            done = run(fullPhoto(path), settings());
            if (other.joinable())
                other.join();
        } else {
            // Killed part-way through the copy-back; the start puts the original back.
            const QString record = tornByTheCopyBack(path, c.when == AheadOfTheStartsRestore ? 4 * Block : size / 2);
            ASSERT_FALSE(record.isEmpty());
            ZMInPlaceWrite::setWriteHook([&](qint64 at, qint64 *) {
                if (at >= (c.when == DuringTheStartsRestore ? 2 * Block : 0) && !changed)
                    otherProgram();
                return 0;
            });
            EXPECT_EQ(ZMInPlaceWrite::recoverInterruptedWrites(&problems), 0);
        }
        ZMInPlaceWrite::setWriteHook({});
        ASSERT_TRUE(changed);
        const QByteArray after = zmtest::fileBytes(path);
        EXPECT_TRUE(after.mid(c.where, change.size()) == change) << "the other program's change was written over";
        EXPECT_EQ(state(path).inode, inode);
        EXPECT_TRUE(zmtest::fileBytes(path + ".link") == after);
        if (c.when == WhileTheFirstPieceGoesIn) {
            // Found before the first byte went in: nothing of ours is in the photo.
            EXPECT_FALSE(done) << "the write said it was done";
            ASSERT_EQ(recorder.details.size(), 1);
            EXPECT_TRUE(recorder.details.first().contains("changed by another program")) << recorder.details.first().toStdString();
            QByteArray changed = original;
            changed.replace(c.where, change.size(), change);
            EXPECT_TRUE(after == changed) << "the photo is not as the other program left it";
            EXPECT_TRUE(leftRecords().isEmpty()) << leftRecords().join(' ').toStdString();
            continue;
        }
        if (c.when == PastAShorterNewVersion) {
            EXPECT_FALSE(done) << "the write said it was done";
            ASSERT_EQ(recorder.details.size(), 1);
            problems = recorder.details;
        }
        ASSERT_EQ(problems.size(), 1);
        EXPECT_TRUE(problems.first().contains("another program changed it")) << problems.first().toStdString();
        // The copies stay, and the next start leaves the photo and them as they are.
        ASSERT_EQ(leftRecords().size(), 1);
        const QString record = records + "/" + leftRecords().first();
        EXPECT_TRUE(problems.first().contains(record)) << problems.first().toStdString();
        EXPECT_TRUE(zmtest::fileBytes(record + "/original") == original);
        EXPECT_EQ(ZMInPlaceWrite::recoverInterruptedWrites(), 0);
        EXPECT_TRUE(zmtest::fileBytes(path) == after);
        ASSERT_TRUE(QDir(records).removeRecursively());
    }
}

// Before: an extended attribute set on the photo while ExifTool wrote (as sync tools do), its
// access time set (`touch -a`) or a backup tool's extra hard link refused the write: "changed by
// another program". Only the photo's bytes decide.
TEST_F(InPlaceWriteTest, ChangesThatLeaveTheBytesAloneRefuseNoWrite)
{
    const struct
    {
        const char *name;
        std::function<void(const QString &)> change;
    } cases[] = {
        {"an extended attribute",
         [](const QString &path) {
             const int set = ::setxattr(QFile::encodeName(path).constData(), "user.synced", "1", 1, 0);
             if (set != 0 && (errno == ENOTSUP || errno == EOPNOTSUPP)) // no user attributes here: its mode then
                 ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
             else
                 ASSERT_EQ(set, 0) << std::strerror(errno);
         }},
        {"its access time", [](const QString &path) {
             const timespec times[2] = {{time(nullptr) + 60, 0}, {0, UTIME_OMIT}};
             ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
         }},
        {"a third link", [](const QString &path) {
             ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(path + ".backup").constData()), 0);
         }},
    };
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        recorder.clear();
        const QString path = linkedPhoto(QStringLiteral("touched-%1.jpg").arg(++index));
        const FileState before = state(path);
        bool done = false;
        {
            FakeExifTool tool(copyBackScript(Everything, WaitForTheTest + "; " + Finished));
            DuringExifToolsRun other(records, [&] { c.change(path); });
            done = run(fullPhoto(path), settings());
            EXPECT_TRUE(other.changed());
        }
        EXPECT_TRUE(done) << recorder.details.join('\n').toStdString();
        const FileState after = state(path);
        EXPECT_TRUE(after.bytes == nextBytes(before.bytes)) << "the photo is not its new version";
        EXPECT_EQ(after.inode, before.inode);
        EXPECT_TRUE(zmtest::fileBytes(path + ".link") == after.bytes);
        EXPECT_TRUE(leftRecords().isEmpty()) << leftRecords().join(' ').toStdString();
    }
}

// Before: the new version went into the photo whole, every byte written: a sparse video ended
// fully allocated, the records held two full copies of it beside ExifTool's, and one whose holes
// did not fit on its disk filled the disk, failed part-way and was then written whole again with
// its original. Only the pieces that differ go in (holes stay holes, in the photo and in the
// records), and a new version that does not fit is refused before a byte of the photo changes.
// On a small disk of its own (a tmpfs; as root only).
TEST_F(InPlaceWriteTest, ASparsePhotoKeepsItsHolesAndOneThatCannotFitIsRefusedFirst)
{
    const TmpfsMount mount(dir.filePath("sparse-disk"), "size=8m,mode=0700");
    if (!mount.mounted)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << mount.reason.toStdString();
    constexpr qint64 Block = 1 << 20;
    constexpr qint64 Size = 24 * Block; // three times the disk
    const QByteArray data = zmtest::fileBytes(zmtest::testDataPath("photos/Canon.jpg"));
    const auto allocated = [](const QString &path) {
        struct stat st;
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? qint64(st.st_blocks) * 512 : qint64(-1);
    };
    const auto freeBytes = [&] {
        struct statvfs disk;
        return ::statvfs(QFile::encodeName(mount.path).constData(), &disk) == 0 ? qint64(disk.f_bavail) * qint64(disk.f_frsize) : -1;
    };
    // ExifTool's new version: the photo as it was (its holes kept) but for "NEW" at `at`.
    const auto dd = [](qint64 at) {
        return "cp --sparse=always \"$source\" \"$target\"; printf 'NEW' | dd of=\"$target\" bs=1 seek=" + QByteArray::number(at)
               + " conv=notrunc status=none";
    };
    const struct
    {
        const char *name;
        QByteArray then;
        bool done;
        qint64 changedAt; // -1: every byte
    } cases[] = {
        {"a change in its data", Finished + "; " + dd(100), true, 100},
        {"a change inside a hole", Finished + "; " + dd(12 * Block + 5), true, 12 * Block + 5},
        {"every byte changed", Finished, false, -1},
    };
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        recorder.clear();
        // The sample's bytes, then a hole to the end but for a few bytes there.
        const QString path = mount.path + QStringLiteral("/video-%1.jpg").arg(++index);
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(data);
            ASSERT_TRUE(file.resize(Size - 4096));
            ASSERT_TRUE(file.seek(Size - 4096));
            file.write(QByteArray(4096, 'e'));
        }
        ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(path + ".link").constData()), 0);
        const FileState before = state(path);
        const qint64 allocatedBefore = allocated(path);
        ASSERT_LT(allocatedBefore, 2 * Block);
        const qint64 freeBefore = freeBytes();
        qint64 recordsHeld = -1; // by the records while the new version goes in
        ZMInPlaceWrite::setWriteHook([&](qint64, qint64 *) {
            if (recordsHeld < 0) {
                recordsHeld = 0;
                QDirIterator it(records, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
                while (it.hasNext())
                    recordsHeld += allocated(it.next());
            }
            return 0;
        });
        bool done = false;
        {
            FakeExifTool tool(copyBackScript(c.changedAt < 0 ? Everything : 0, c.then));
            done = run(fullPhoto(path), settings());
        }
        ZMInPlaceWrite::setWriteHook({});
        EXPECT_EQ(done, c.done) << recorder.details.join('\n').toStdString();
        const FileState after = state(path);
        EXPECT_EQ(after.inode, before.inode);
        EXPECT_EQ(after.links, 2u);
        if (done) {
            QByteArray expected = before.bytes;
            expected.replace(c.changedAt, 3, "NEW");
            EXPECT_TRUE(after.bytes == expected) << "the photo is not its new version";
            EXPECT_LE(allocated(path), allocatedBefore + 64 * 1024) << "its holes were filled";
            EXPECT_GE(recordsHeld, 0);
            EXPECT_LE(recordsHeld, 2 * allocatedBefore + 64 * 1024) << "the records hold its holes";
        } else {
            EXPECT_TRUE(after.bytes == before.bytes) << "the photo is not its original";
            EXPECT_EQ(allocated(path), allocatedBefore) << "its holes were filled";
            EXPECT_EQ(freeBytes(), freeBefore) << "the disk was left fuller";
            EXPECT_EQ(recordsHeld, -1) << "a byte was written";
            ASSERT_EQ(recorder.details.size(), 1);
            EXPECT_TRUE(recorder.details.first().contains("the disk holding it is full")) << recorder.details.first().toStdString();
            EXPECT_TRUE(recorder.details.first().contains("It is as it was before")) << recorder.details.first().toStdString();
        }
        EXPECT_TRUE(leftRecords().isEmpty()) << leftRecords().join(' ').toStdString();
        QFile::remove(path);
        QFile::remove(path + ".link");
    }
}

// The copies are made and their SHA-256s taken in one pass over the photo, and the new version is
// compared and hashed in one pass over it: the photo then holds exactly what ExifTool's own
// in-place write leaves in a twin of it, byte for byte, and the record describes both versions as
// their bytes are. Sizes around the passes' runs (8 MiB), a JPEG that grows (the first artist) and
// one that keeps its size (only a few bytes change), one with runs of zeros (holes in the copies); no write hook, so each
// piece's bytes are looked at once before they are written over.
TEST_F(InPlaceWriteTest, TheNewVersionIsWhatExifToolsOwnInPlaceWriteLeaves)
{
    constexpr qint64 Run = 8 << 20;
    const QByteArray sample = zmtest::fileBytes(zmtest::testDataPath("photos/Canon.jpg"));
    const auto sha256 = [](const QByteArray &bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex(); };
    const auto field = [](const QByteArray &record, const QByteArray &key) {
        for (const QByteArray &line : record.split('\n'))
            if (line.startsWith(key + ' '))
                return line.mid(key.size() + 1);
        return QByteArray();
    };
    const auto exiftool = [](const QStringList &arguments) {
        QProcess process;
        process.start(QStringLiteral("exiftool"), arguments);
        return process.waitForFinished(-1) && process.exitCode() == 0 && process.readAllStandardError().isEmpty();
    };
    // A large photo whose application segments hold zeros: the copies leave such blocks as holes.
    const auto withZeros = [](QByteArray bytes) {
        const QByteArray header("\xFF\xEF\xFF\xFF", 4);
        for (qsizetype at = bytes.indexOf(header); at >= 0 && bytes.mid(at, 4) == header; at += 65537)
            std::memset(bytes.data() + at + 4, 0, 65533);
        return bytes;
    };
    const struct
    {
        const char *name;
        QByteArray bytes;
        int writes; // the first grows the photo, the next ones keep its size
    } cases[] = {
        {"the sample", sample, 1},
        {"one run and a few bytes", largePhoto(sample, Run + 5), 1},
        {"three runs and a part, written twice", largePhoto(sample, 3 * Run + 123457), 2},
        {"segments of zeros", withZeros(largePhoto(sample, 2 * Run)), 1},
    };
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("ours-%1.jpg").arg(++index));
        const QString twin = dir.filePath(QStringLiteral("theirs-%1.jpg").arg(index));
        for (const QString &file : {path, twin}) {
            ASSERT_TRUE(zmtest::writeFileBytes(file, c.bytes));
            ASSERT_EQ(::link(QFile::encodeName(file).constData(), QFile::encodeName(file + ".link").constData()), 0);
        }
        for (int write = 1; write <= c.writes; ++write) {
            const QString artist = QStringLiteral("-Artist=Artist %1").arg(write);
            ASSERT_TRUE(exiftool({QStringLiteral("-q"), QStringLiteral("-overwrite_original_in_place"), artist, twin}));
            const FileState before = state(path);
            QString problem;
            std::unique_ptr<ZMInPlaceWrite> kept = ZMInPlaceWrite::begin(path, &problem);
            ASSERT_TRUE(kept) << problem.toStdString();
            const QString record = QFileInfo(kept->newVersionPath()).path();
            const QByteArray described = zmtest::fileBytes(record + "/record");
            EXPECT_EQ(field(described, "size").toLongLong(), before.bytes.size());
            EXPECT_EQ(field(described, "sha256"), sha256(before.bytes));
            EXPECT_TRUE(zmtest::fileBytes(record + "/original") == before.bytes);
            EXPECT_FALSE(QFileInfo::exists(kept->newVersionPath()));
            ASSERT_TRUE(exiftool({QStringLiteral("-q"), artist, QStringLiteral("-o"), kept->newVersionPath(), kept->originalPath()}));
            EXPECT_TRUE(zmtest::fileBytes(record + "/original") == before.bytes) << "ExifTool wrote into the copy it read";
            const QByteArray theirs = zmtest::fileBytes(twin);
            // The second write looks at the record as its first piece is about to go in.
            QByteArray describedNew;
            if (write == 2)
                ZMInPlaceWrite::setWriteHook([&](qint64, qint64 *) {
                    if (describedNew.isEmpty())
                        describedNew = zmtest::fileBytes(record + "/record");
                    return 0;
                });
            ASSERT_TRUE(kept->writeBack(false, &problem)) << problem.toStdString();
            ZMInPlaceWrite::setWriteHook({});
            if (write == 2) {
                EXPECT_EQ(field(describedNew, "new-size").toLongLong(), theirs.size());
                EXPECT_EQ(field(describedNew, "new-sha256"), sha256(theirs));
            }
            const FileState after = state(path);
            EXPECT_TRUE(after.bytes == theirs) << "the photo is not what ExifTool's in-place write leaves";
            EXPECT_EQ(after.inode, before.inode);
            EXPECT_EQ(after.links, 2u);
            EXPECT_TRUE(leftRecords().isEmpty()) << leftRecords().join(' ').toStdString();
            if (write == 1)
                EXPECT_NE(after.bytes.size(), before.bytes.size()) << "the first artist does not grow the photo";
            else
                EXPECT_EQ(after.bytes.size(), before.bytes.size());
        }
    }
}
