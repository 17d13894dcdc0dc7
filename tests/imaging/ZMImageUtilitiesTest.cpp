// Reading real photos through the installed ExifTool (expected values checked by hand with
// `exiftool -a -G -n`), sidecars, the image fallback, and bad input: missing files, text named
// .jpg, truncated JPEGs, a missing or hanging ExifTool.
#include "imaging/ZMExifToolPool.h"
#include "imaging/ZMImageUtilities.h"
#include "imaging/ZMTaskWrapper.h"
#include "platform/UserDefaults.h"
#include "util/ZMToolRunner.h"

#include "tests/support/FakeExifTool.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtConcurrent>

#include <csignal>
#include <future>

namespace {

QDateTime utc(const char *iso)
{
    QDateTime d = QDateTime::fromString(QLatin1String(iso), Qt::ISODateWithMs);
    d.setTimeSpec(Qt::UTC);
    return d;
}

std::string show(const QVariantMap &map)
{
    QVariantMap printable;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        printable.insert(it.key(), it->typeId() == QMetaType::QDateTime ? QVariant(it->toDateTime().toUTC().toString(Qt::ISODateWithMs)) : *it);
    return QJsonDocument(QJsonObject::fromVariantMap(printable)).toJson(QJsonDocument::Compact).toStdString();
}

// Every expected key with an equal value, and no other key.
void expectExactly(const QVariantMap &actual, const QVariantMap &expected)
{
    EXPECT_EQ(QStringList(actual.keys()), QStringList(expected.keys())) << show(actual);
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        const QVariant a = actual.value(it.key());
        if (it->typeId() == QMetaType::Double)
            EXPECT_NEAR(a.toDouble(), it->toDouble(), 1e-9) << it.key().toStdString();
        else if (it->typeId() == QMetaType::QDateTime)
            EXPECT_EQ(a.toDateTime().toMSecsSinceEpoch(), it->toDateTime().toMSecsSinceEpoch()) << it.key().toStdString();
        else
            EXPECT_EQ(a, *it) << it.key().toStdString() << " in " << show(actual);
    }
}

// Settings for this process only (the registered layer is never written to disk, so test
// processes running side by side do not see each other's stand-in tools).
void setSetting(const QString &key, const QVariant &value)
{
    UserDefaults::standard()->registerDefaults({{key, value}});
}

QString photo(const char *name)
{
    return zmtest::testDataPath(QStringLiteral("photos/") + QLatin1String(name));
}

class PhotoReading : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setSetting("iiInferTimeZoneFromGPSDateTime", true);
        setSetting("iiInferTimeZoneFromMakerNotes", true);
    }
    void TearDown() override
    {
        setSetting("iiInferTimeZoneFromGPSDateTime", QVariant());
        setSetting("iiInferTimeZoneFromMakerNotes", QVariant());
        ZMImageUtilities::setExifToolTimeout(60000);
    }
};

} // namespace

TEST_F(PhotoReading, SamplePhotosGiveTheirMetadata)
{
    struct Case
    {
        const char *file;
        QVariantMap properties;
        QVariantMap info;
    };
    const QList<Case> cases = {
        // GPS time 17:17:58.65Z against the clock's 18:18:05.813: one hour east of UTC.
        {"Apple.jpg",
         {{"altitude", 72.36649215}, {"dateTime", utc("2016-09-28T17:18:05.813")}, {"dateTimeString", "2016:09:28 18:18:05.813"},
          {"heading", 342.0498753}, {"latitude", 53.3828472222222}, {"longitude", -1.45667777777778}, {"speed", 0.0}},
         {{"dateTime", utc("2016-09-28T17:18:05.813")}, {"totalOffsetSeconds", 3599.997}}},
        {"Canon.jpg", {{"dateTimeString", "2003:12:04 06:46:52"}}, {}},
        {"CanonRaw.cr2", {{"dateTimeString", "2005:08:03 18:59:18"}}, {}},
        {"FujiFilm.jpg", {{"copyright", ""}, {"dateTimeString", "2001:05:19 18:36:41"}}, {}},
        // Position from the EXIF pair with its W reference; IPTC place names (blank city and state).
        {"GPS.jpg",
         {{"artist", "Ian Britton"}, {"city", " "}, {"copyright", "ian Britton - FreeFoto.com"}, {"country", "United Kingdom"},
          {"dateTimeString", "2002:07:13 15:58:28"}, {"keywordStrings", QStringList{"Communications"}},
          {"label", "Communications"}, {"latitude", 54.9896666666667}, {"longLabel", "Communications"},
          {"longitude", -1.91416666666667}, {"province", " "}},
         {}},
        {"Nikon.jpg", {{"dateTimeString", "2001:08:01 12:57:23"}}, {}},
        {"Olympus.jpg", {{"dateTimeString", "1999:12:06 16:38:40"}, {"longLabel", "OLYMPUS DIGITAL CAMERA         "}}, {}},
        {"Panasonic.rw2", {{"dateTimeString", "2008:08:06 15:21:56"}}, {}},
        {"Pentax.jpg", {{"dateTimeString", "2008:03:02 12:01:23"}}, {}},
        {"Sony.jpg", {{"dateTimeString", "2003:12:18 13:51:33"}}, {}},
        // The sidecar XMP.xmp wins: its create date with zone, its keywords and rights; the rest
        // from the file (title, caption, creator, XMP place names).
        {"XMP.jpg",
         {{"artist", "Phil Harvey"}, {"city", "Kingston"}, {"copyright", "© Copyright Phil Harvey"}, {"country", "Canada"},
          {"dateTime", utc("2005-11-21T16:07:14")}, {"dateTimeString", "2005:11:21 17:07:14+01:00"},
          {"keywordStrings", QStringList{"test1", "&-&amp;-&"}}, {"label", "Test IPTC picture"},
          {"longLabel", "A witty caption"}, {"province", "Ont"}},
         {{"dateTime", utc("2005-11-21T16:07:14")}, {"totalOffsetSeconds", 3600.0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        QVariantMap info, error;
        const std::optional<QVariantMap> result = ZMImageUtilities::propertiesWithPath(photo(c.file), &info, &error);
        ASSERT_TRUE(result.has_value());
        expectExactly(*result, c.properties);
        expectExactly(info, c.info);
        EXPECT_TRUE(error.isEmpty());
    }
}

// Videos and files whose dates ExifTool reads outside EXIF and XMP, made here by ffmpeg (which
// writes a video's creation_time where its format keeps it) and ExifTool. Each used to fall
// through to the file's creation date, the day it was copied.
TEST_F(PhotoReading, VideosAndOtherFormatsGiveTheirOwnCaptureTime)
{
    const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
    ASSERT_FALSE(ffmpeg.isEmpty()) << "ffmpeg is not installed (scripts/setup installs it)";
    QTemporaryDir dir;
    struct Case
    {
        const char *file;
        QStringList making; // ffmpeg's output options before the path; empty: a JPEG tagged by ExifTool
        QStringList tags;   // ExifTool assignments
        QVariantMap properties;
        QVariantMap info;
    };
    const QStringList video = {"-c:v", "mpeg4"};
    const QList<Case> cases = {
        // QuickTime:CreateDate, UTC by the format (an Android phone writes nothing else).
        {"phone.mp4", video + QStringList{"-metadata", "creation_time=2021-07-04T16:30:00Z"}, {},
         {{"dateTime", utc("2021-07-04T16:30:00")}, {"dateTimeString", "2021:07:04 16:30:00"}},
         {{"dateTime", utc("2021-07-04T16:30:00")}, {"totalOffsetSeconds", 0.0}}},
        {"camera.mov", video + QStringList{"-metadata", "creation_time=2021-07-04T16:30:00Z"}, {},
         {{"dateTime", utc("2021-07-04T16:30:00")}, {"dateTimeString", "2021:07:04 16:30:00"}},
         {{"dateTime", utc("2021-07-04T16:30:00")}, {"totalOffsetSeconds", 0.0}}},
        // Matroska:DateTimeOriginal "2021:07:04 16:30:00Z".
        {"clip.mkv", video + QStringList{"-metadata", "creation_time=2021-07-04T16:30:00Z"}, {},
         {{"dateTime", utc("2021-07-04T16:30:00")}, {"dateTimeString", "2021:07:04 16:30:00Z"}},
         {{"dateTime", utc("2021-07-04T16:30:00")}, {"totalOffsetSeconds", 0.0}}},
        // RIFF:DateCreated and DV:DateTimeOriginal: the camera's clock without zone.
        {"clip.avi", video + QStringList{"-metadata", "date=2021-07-04 18:30:00"}, {},
         {{"dateTimeString", "2021:07:04 18:30:00"}}, {}},
        {"tape.dv", {"-s", "720x576", "-r", "25", "-pix_fmt", "yuv420p", "-target", "pal-dv", "-metadata",
                     "creation_time=2021-07-04T18:30:00"}, {},
         {{"dateTimeString", "2021:07:04 18:30:00"}}, {}},
        // A day-only XMP DateCreated, the time of day in IPTC.
        {"day.jpg", {}, {"-XMP-photoshop:DateCreated=2021:07:04", "-IPTC:TimeCreated=18:30:00+02:00"},
         {{"dateTime", utc("2021-07-04T16:30:00")}, {"dateTimeString", "2021:07:04 18:30:00+02:00"}},
         {{"dateTime", utc("2021-07-04T16:30:00")}, {"totalOffsetSeconds", 7200.0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = dir.filePath(QLatin1String(c.file));
        if (c.making.isEmpty()) {
            QImage image(8, 8, QImage::Format_RGB32);
            image.fill(Qt::white);
            ASSERT_TRUE(image.save(path, "JPEG"));
        } else {
            ASSERT_EQ(vk_runTaskAtPath(ffmpeg,
                                       QStringList{"-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                                   "color=c=black:s=16x16:r=10:d=0.1"}
                                           + c.making + QStringList{path},
                                       {}, static_cast<QByteArray *>(nullptr), nullptr),
                      0);
        }
        if (!c.tags.isEmpty()) {
            ASSERT_EQ(runExifTool(QStringList{"-q", "-overwrite_original"} + c.tags + QStringList{path}, nullptr, nullptr), 0);
        }
        QVariantMap info, error;
        const std::optional<QVariantMap> result = ZMImageUtilities::propertiesWithPath(path, &info, &error);
        ASSERT_TRUE(result.has_value());
        expectExactly(*result, c.properties);
        expectExactly(info, c.info);
    }
}

TEST_F(PhotoReading, ArgumentListIsExactlyTheReadCommand)
{
    const QStringList jpeg = ZMImageUtilities::vk_imagePropertiesExifToolArguments("/photos/a.jpg");
    ASSERT_EQ(jpeg.size(), 121); // -config, its value, 118 options and tag requests, the path
    EXPECT_EQ(jpeg.mid(0, 10), QStringList({"-config", "", "-S", "-n", "-m", "-q", "-q", "-j", "-a", "-G"}));
    EXPECT_EQ(jpeg.last(), "/photos/a.jpg");
    EXPECT_FALSE(jpeg.contains("-XMP:GPSLatitudeRef"));
    EXPECT_EQ(jpeg.count("-Composite:GPSAltitude"), 2);

    const QStringList sidecar = ZMImageUtilities::vk_imagePropertiesExifToolArguments("/photos/a.XMP");
    ASSERT_EQ(sidecar.size(), 123);
    EXPECT_EQ(sidecar.indexOf("-XMP:GPSLatitudeRef"), 33);
    EXPECT_EQ(sidecar.indexOf("-XMP:GPSLongitudeRef"), 34);

    const QStringList raw = ZMImageUtilities::vk_imagePropertiesExifToolArguments("/photos/P1.RW2");
    EXPECT_TRUE(raw.at(1).endsWith("ExifToolImportLenient.config")) << raw.at(1).toStdString();
    QFile config(raw.at(1));
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    EXPECT_TRUE(config.readAll().contains("%Image::ExifTool::UserDefined::Options"));

    // A path that ExifTool could take for an option is made absolute; "-" stays standard input.
    EXPECT_EQ(ZMImageUtilities::vk_imagePropertiesExifToolArguments("-x.jpg").last(), QDir::current().absoluteFilePath("-x.jpg"));
    EXPECT_EQ(ZMImageUtilities::vk_imagePropertiesExifToolArguments("-").last(), "-");
    EXPECT_TRUE(ZMImageUtilities::vk_imagePropertiesExifToolArguments("").isEmpty());
}

// The stay-open processes must answer exactly what one ExifTool process per photo answers.
TEST_F(PhotoReading, PersistentProcessesAnswerLikeSingleRuns)
{
    const QStringList files = QDir(zmtest::testDataPath("photos")).entryList(QDir::Files);
    for (const QString &name : files) {
        SCOPED_TRACE(name.toStdString());
        const QStringList arguments = ZMImageUtilities::vk_imagePropertiesExifToolArguments(photo(name.toUtf8().constData()));
        QByteArray singleOut, singleErr, pooledOut, pooledErr;
        const int single = runExifTool(arguments, &singleOut, &singleErr);
        const int pooled = ZMExifToolPool::shared().run(arguments, &pooledOut, &pooledErr, nullptr, 60000);
        EXPECT_EQ(pooled, single);
        EXPECT_EQ(pooledOut, singleOut);
        EXPECT_EQ(pooledErr, singleErr);
    }
    // An error and its status come back per command as well.
    QByteArray out = "untouched", err;
    EXPECT_EQ(ZMExifToolPool::shared().run({"-config", "", "-j", "/nonexistent/\nodd name.jpg"}, &out, &err, nullptr, 60000), 1);
    EXPECT_EQ(out, "untouched");
    EXPECT_TRUE(err.startsWith("Error: File not found - /nonexistent/\nodd name.jpg")) << err.constData();
}

// Before: every argument went as a "#[CSTR]" line, and ExifTool 12.57 leaves "\$" and "\@" escaped
// in those: "-tagsfromfile @" and every name with '$' or '@' arrived changed. Each text below must
// come back from "-echo" as it was sent; one that no line form carries fails before it is sent.
TEST_F(PhotoReading, ArgumentsReachExifToolExactly)
{
    const QStringList exact = {"photo@2x.jpg", "cost$5.jpg", "$(id)", "@", "back\\slash\\", "\\n and \\$ as text",
                               "line\nbreak", "tab\there", "#hash", " leading space", "trailing space ", "carriage\r",
                               "-XMP:Title = spaced", "-XMP:Title= spaced", "-XMP:Title=plain", "quote\"d", "",
                               QString::fromUtf8("Zürich 東京"), "-execute", "#[CSTR]literal"};
    for (const QString &text : exact) {
        SCOPED_TRACE(text.toStdString());
        QByteArray out, err;
        Error error;
        ASSERT_EQ(ZMExifToolPool::shared().run({"-echo", text}, &out, &err, &error, 60000), 0)
            << error.description().toStdString();
        EXPECT_EQ(out, text.toUtf8() + '\n');
        EXPECT_TRUE(err.isEmpty()) << err.constData();
    }
    // A line break or white space at the start needs a "#[CSTR]" line, which cannot carry '$' or '@'.
    for (const QString &text : {QStringLiteral("new\nline$.jpg"), QStringLiteral(" @lead"), QStringLiteral("#$")}) {
        SCOPED_TRACE(text.toStdString());
        QByteArray out = "untouched";
        Error error;
        EXPECT_EQ(ZMExifToolPool::shared().run({"-echo", text}, &out, nullptr, &error, 60000), -1);
        EXPECT_EQ(error.code(), ZMToolRunnerBadArgument);
        EXPECT_TRUE(error.message().contains("cannot be given")) << error.message().toStdString();
        EXPECT_EQ(out, "untouched");
    }
    QByteArray out;
    EXPECT_EQ(ZMExifToolPool::shared().run({"-echo", "still answering"}, &out, nullptr, nullptr, 60000), 0);
    EXPECT_EQ(out, "still answering\n");
}

TEST_F(PhotoReading, ManyThreadsReadTheSameResults)
{
    QStringList paths;
    for (int i = 0; i < 6; ++i)
        for (const char *name : {"Apple.jpg", "GPS.jpg", "XMP.jpg", "Panasonic.rw2"})
            paths << photo(name);
    const QList<QVariantMap> serial = [&] {
        QList<QVariantMap> list;
        for (const QString &p : paths)
            list << *ZMImageUtilities::propertiesWithPath(p, nullptr);
        return list;
    }();
    const QList<QVariantMap> parallel = QtConcurrent::blockingMapped(paths, [](const QString &p) {
        return ZMImageUtilities::propertiesWithPath(p, nullptr).value_or(QVariantMap{{"failed", true}});
    });
    EXPECT_EQ(parallel, serial);
}

TEST_F(PhotoReading, MissingFileGivesReadError)
{
    QVariantMap error, info{{"kept", true}};
    EXPECT_FALSE(ZMImageUtilities::propertiesWithPath("/nonexistent/folder/photo.jpg", &info, &error).has_value());
    EXPECT_EQ(error.value("error").toInt(), 2);
    EXPECT_EQ(error.value("path").toString(), "/nonexistent/folder/photo.jpg");
    EXPECT_EQ(error.value("name").toString(), "photo.jpg");
    EXPECT_EQ(info, QVariantMap({{"kept", true}}));
}

TEST_F(PhotoReading, TextNamedJpegAndTruncatedJpegGiveNoCrash)
{
    QTemporaryDir dir;
    const QString text = dir.filePath("notes.jpg");
    QFile file(text);
    file.open(QIODevice::WriteOnly);
    file.write("just some text\n");
    file.close();
    QVariantMap error;
    std::optional<QVariantMap> result = ZMImageUtilities::propertiesWithPath(text, &error);
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->contains("latitude"));
    EXPECT_FALSE(result->contains("dateTime"));

    QFile source(photo("Apple.jpg"));
    source.open(QIODevice::ReadOnly);
    for (int length : {0, 2, 20, 300, 1000, 2000}) {
        SCOPED_TRACE(length);
        const QString truncated = dir.filePath(QStringLiteral("cut%1.jpg").arg(length));
        QFile cut(truncated);
        cut.open(QIODevice::WriteOnly);
        source.seek(0);
        cut.write(source.read(length));
        cut.close();
        result = ZMImageUtilities::propertiesWithPath(truncated, &error);
        ASSERT_TRUE(result.has_value());
    }
}

// With ExifTool unavailable the image reader and our EXIF reader fill in what they can.
TEST_F(PhotoReading, FallbackWhenExifToolIsMissing)
{
    const QByteArray savedPath = qgetenv("PATH");
    qputenv("PATH", "/nonexistent");
    setSetting("exiftoolPath", "/nonexistent/exiftool");
    ZMExifToolPool::shared().shutdown();
    QVariantMap info;
    const std::optional<QVariantMap> gps = ZMImageUtilities::propertiesWithPath(photo("GPS.jpg"), &info, nullptr);
    const std::optional<QVariantMap> apple = ZMImageUtilities::propertiesWithPath(photo("Apple.jpg"), nullptr);
    qputenv("PATH", savedPath);
    setSetting("exiftoolPath", QVariant());
    ZMExifToolPool::shared().shutdown();

    ASSERT_TRUE(gps.has_value());
    expectExactly(*gps, {{"artist", "Ian Britton"}, {"city", " "}, {"copyright", "ian Britton - FreeFoto.com"},
                         {"country", "United Kingdom"}, {"dateTimeString", "2002:07:13 15:58:28"},
                         {"keywordStrings", QStringList{"Communications"}}, {"label", "Communications"},
                         {"latitude", 54.9896666666667}, {"longLabel", "Communications"},
                         {"longitude", -1.91416666666667}, {"province", " "}});
    EXPECT_TRUE(info.isEmpty());
    ASSERT_TRUE(apple.has_value());
    EXPECT_NEAR(apple->value("altitude").toDouble(), 72.36649215, 1e-6);
    EXPECT_EQ(apple->value("dateTimeString").toString(), "2016:09:28 18:18:05");
}

// A hanging ExifTool is a failure after the time-out (before, nothing stopped the wait), and the
// read still returns through the fallback.
TEST_F(PhotoReading, HangingExifToolTimesOut)
{
    FakeExifTool hang("sleep 30\n");
    ZMImageUtilities::setExifToolTimeout(500);
    QElapsedTimer clock;
    clock.start();
    const std::optional<QVariantMap> result = ZMImageUtilities::propertiesWithPath(photo("Canon.jpg"), nullptr);
    EXPECT_LT(clock.elapsed(), zmtest::kEventWaitMs); // well before the 30 s
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->value("dateTimeString").toString(), "2003:12:04 06:46:52"); // from the fallback

    QByteArray out;
    Error error;
    EXPECT_EQ(ZMExifToolPool::shared().run({"-ver"}, &out, nullptr, &error, 300), -1);
    EXPECT_TRUE(error.is(ZMToolRunnerErrorDomain, ZMToolRunnerTimedOut));
}

TEST_F(PhotoReading, CrashingExifToolIsReplacedAndReported)
{
    FakeExifTool crash("read line; kill -9 $$\n");
    QByteArray out;
    Error error;
    EXPECT_EQ(ZMExifToolPool::shared().run({"-ver"}, &out, nullptr, &error, 5000), -1);
    EXPECT_TRUE(error.is(ZMToolRunnerErrorDomain, ZMToolRunnerCrashed)) << error.description().toStdString();
    EXPECT_EQ(ZMExifToolPool::shared().processCount(), 0);
}

// A process that was busy when the pool was shut down gives its place back when its command ends;
// before, each such process took a place for good, so a pool that had been shut down during work
// (a changed ExifTool path) could leave every later caller waiting forever.
TEST_F(PhotoReading, ShuttingDownDuringACommandKeepsThePoolUsable)
{
    FakeExifTool slow("while IFS= read -r line; do\n"
                      "  case \"$line\" in\n"
                      "    -execute*) n=${line#-execute}; sleep 1; printf '{ready%s}\\n' \"$n\"; printf '{zmready%s 0}\\n' \"$n\" >&2;;\n"
                      "  esac\n"
                      "done\n");
    auto pool = std::make_unique<ZMExifToolPool>();
    pool->setMaxProcesses(1);
    auto busy = std::async(std::launch::async, [&] { return pool->run({"-ver"}, nullptr, nullptr, nullptr, 10000); });
    QElapsedTimer clock;
    clock.start();
    while (pool->processCount() == 0 && clock.elapsed() < zmtest::kEventWaitMs)
        QThread::msleep(10);
    pool->shutdown();
    EXPECT_EQ(busy.get(), 0);

    auto next = std::async(std::launch::async, [&] { return pool->run({"-ver"}, nullptr, nullptr, nullptr, 10000); });
    const bool answered = next.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(answered) << "a caller waited for a place the shut-down process never gave back";
    if (!answered)
        pool->setMaxProcesses(2); // lets the stuck caller go, so the test ends
    EXPECT_EQ(next.get(), 0);
    EXPECT_LE(pool->processCount(), 1);
}

// ExifTool in "-stay_open" mode keeps polling its input after the input closes, so a pool process
// would outlive a program that ends without shutting the pool down: a crash, a kill, or simply the
// end of main, since the shared pool is never destroyed. The child below starts one through the
// shared pool and then ends either way; its ExifTool must end with it.
namespace {
const char *PoolChildPidFileEnv = "ZM_POOL_CHILD_PIDFILE";
const char *PoolChildEndingEnv = "ZM_POOL_CHILD_ENDING";
} // namespace

TEST(ExifToolLifetime, PoolChild)
{
    const QString pidFile = qEnvironmentVariable(PoolChildPidFileEnv);
    if (pidFile.isEmpty())
        GTEST_SKIP() << "runs only as the child of PoolProcessesEndWithTheProgram";
    // Answers each command, and at the end of its input polls for more, as ExifTool does.
    FakeExifTool tool("echo $$ > '" + QFile::encodeName(pidFile) + "'\n"
                      "while :; do\n"
                      "  if IFS= read -r line; then\n"
                      "    case \"$line\" in\n"
                      "      -execute*) n=${line#-execute}; printf '{ready%s}\\n' \"$n\"; printf '{zmready%s 0}\\n' \"$n\" >&2;;\n"
                      "    esac\n"
                      "  else sleep 0.05; fi\n"
                      "done\n");
    ASSERT_EQ(ZMExifToolPool::shared().run({"-ver"}, nullptr, nullptr, nullptr, 10000), 0);
    std::fputs("started\n", stdout);
    std::fflush(stdout);
    if (qEnvironmentVariable(PoolChildEndingEnv) == "exits")
        std::exit(0); // the pool as the program leaves it: never shut down
    for (;;)
        QThread::sleep(1); // until the parent kills it
}

TEST(ExifToolLifetime, PoolProcessesEndWithTheProgram)
{
    QTemporaryDir dir;
    const QString pidFile = dir.filePath("exiftool.pid");
    const auto running = [](pid_t pid) {
        // A process that has ended but is not yet reaped by its new parent counts as ended.
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        return close > 0 && line.size() > close + 2 && line.at(close + 2) != 'Z';
    };
    for (const QString &ending : {QStringLiteral("killed"), QStringLiteral("exits")}) {
        QFile::remove(pidFile);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(PoolChildPidFileEnv, pidFile);
        environment.insert(PoolChildEndingEnv, ending);
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=ExifToolLifetime.PoolChild"});
        ASSERT_TRUE(child.waitForStarted());
        QByteArray output;
        while (!output.contains("started\n") && child.waitForReadyRead(20000))
            output += child.readAllStandardOutput();
        ASSERT_TRUE(output.contains("started\n")) << output.constData() << child.readAllStandardError().constData();
        if (ending == "killed")
            ::kill(pid_t(child.processId()), SIGKILL);
        ASSERT_TRUE(child.waitForFinished(20000)) << ending.toStdString();

        QFile file(pidFile);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << ending.toStdString();
        const pid_t tool = pid_t(file.readAll().trimmed().toInt());
        ASSERT_GT(tool, 0);
        QElapsedTimer clock;
        clock.start();
        while (running(tool) && clock.elapsed() < zmtest::kEventWaitMs)
            QThread::msleep(20);
        EXPECT_FALSE(running(tool)) << "the program " << ending.toStdString() << ", its ExifTool " << tool << " stayed";
        if (running(tool))
            ::kill(tool, SIGKILL);
    }
}

TEST_F(PhotoReading, XmpTextIsReadThroughStandardInput)
{
    QFile sidecar(photo("XMP.xmp"));
    ASSERT_TRUE(sidecar.open(QIODevice::ReadOnly));
    QVariantMap info;
    const std::optional<QVariantMap> result =
        ZMImageUtilities::propertiesForPath("/photos/lightroom.dng", QString::fromUtf8(sidecar.readAll()), &info);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->value("keywordStrings").toStringList(), QStringList({"test1", "&-&amp;-&"}));
    EXPECT_EQ(result->value("dateTimeString").toString(), "2005:11:21 17:07:14+01:00");
    EXPECT_EQ(info.value("totalOffsetSeconds").toDouble(), 3600.0);

    EXPECT_FALSE(ZMImageUtilities::propertiesForPath("/photos/x.dng", QString(), nullptr).has_value());
}

TEST(ZMTaskWrapper, RunsChildWithInputAndCollectsOutput)
{
    ZMTaskWrapper task("/bin/sh", {"-c", "od -An -c; echo oops >&2; exit 3"}, "hi", {});
    Error error;
    ASSERT_TRUE(task.runTask(&error));
    EXPECT_TRUE(task.isFinished());
    EXPECT_EQ(task.returnCode(), 3);
    EXPECT_EQ(task.outputString().simplified(), "h i \\n \\0"); // text, line feed, NUL
    EXPECT_EQ(task.errorString(), "oops\n");
}

TEST(ZMTaskWrapper, SilentChildLeavesOutputAbsent)
{
    ZMTaskWrapper task("/bin/true", {}, {}, {});
    ASSERT_TRUE(task.runTask());
    EXPECT_EQ(task.returnCode(), 0);
    EXPECT_TRUE(task.outputString().isNull());
    EXPECT_TRUE(task.errorString().isNull());
}

// Before, a child that never finished was taken for a finished run with empty output.
TEST(ZMTaskWrapper, UnresponsiveChildIsAFailure)
{
    ZMTaskWrapper task("/bin/sleep", {"30"}, {}, {});
    task.setTimeout(300);
    Error error;
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(task.runTask(&error));
    EXPECT_LT(clock.elapsed(), zmtest::kEventWaitMs); // well before the 30 s
    EXPECT_FALSE(task.isFinished());
    EXPECT_TRUE(error.is(ZMToolRunnerErrorDomain, ZMToolRunnerTimedOut));

    ZMTaskWrapper none(QString(), {}, {}, {});
    EXPECT_FALSE(none.runTask());
    ZMTaskWrapper missing("/nonexistent/tool", {}, {}, {});
    EXPECT_FALSE(missing.runTask());
}
