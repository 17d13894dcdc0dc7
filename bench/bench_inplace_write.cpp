// The in-place write of a photo with several hard links against the write that replaces the file
// and against ExifTool's own in-place write.
//   WriteByReplacing: `exiftool -overwrite_original -Artist=… <photo>`: ExifTool writes a new file
//                     and renames it over the photo (what a photo with one link gets).
//   WriteInPlace:     the same ExifTool command reading the copy the in-place write keeps and
//                     writing a new file ("-o": ZMInPlaceWrite::begin, originalPath,
//                     newVersionPath, writeBack), for a photo with two links:
//                     the copy of the original, ExifTool's new version, and its pieces put into
//                     the photo's own file, with where the time goes. Goal: within 4 times
//                     WriteByReplacing.
//   The photo is a JPEG of 200 MB (the sample with application segments of random bytes, which
//   ExifTool keeps as they are); each run writes another artist.
//   VideoByReplacing, VideoInPlace: the same for a video of 1 GiB (an MP4 of noise, its movie
//                     header at the end as cameras write it), two links. Goal: within 4 times.
//   ExifToolInPlace200, WriteInPlace200: 200 JPEGs of 29 MB, each with a second link, written by
//                     one `exiftool -overwrite_original_in_place -Artist=… <200 photos>`, and one
//                     after the other as the program writes them (the same command through the
//                     ExifTool pool, reading each in-place write's copy). Goal: within 2 times.
//   ExportInPlace200: what the user waits for with those 200 photos: their coordinates written by
//                     the export sheet's per-photo operations on a queue as wide as the sheet's
//                     (Images of a project store; each photo goes the in-place way, and the run
//                     fails unless each still shares its file with its ".link" and holds the new
//                     latitude), against one `exiftool -overwrite_original_in_place -j=<the same
//                     tags> <200 photos>`, in pairs, which goes first alternating, each printed
//                     with the load at its start; the time is the export's. At the end the median
//                     of the pairs' ratios export / ExifTool is printed. Goal: within 2 times.
// Every timed run starts with nothing an earlier one wrote still on its way to the disk: ExifTool's
// writes are not flushed, the in-place write flushes its own, and neither waits for the other's.
// Everything is made once in the temporary folder (TMPDIR: put it on the disk that matters; the
// three sets take about 7 GB, and the 200 photos' in-place writes need room for copies of those
// being written), each set when its first benchmark runs; --benchmark_filter picks.

#include "BenchSupport.h"

#include "export/ZMImageMetadataExportOperation.h"
#include "export/ZMInPlaceWrite.h"
#include "imaging/ZMExifToolPool.h"
#include "model/Image.h"
#include "tests/export/LargePhoto.h"
#include "util/ZMToolRunner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 kPhotoBytes = 200 * 1000 * 1000;

// A JPEG of about `bytes` bytes, made of the Canon sample.
QByteArray largePhoto(qint64 bytes)
{
    QFile file(zmbench::testDataPath(QStringLiteral("photos/Canon.jpg")));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("no sample photo");
    return ::largePhoto(file.readAll(), bytes);
}

struct Photos
{
    QTemporaryDir dir;
    QString replaced, linked;

    Photos()
    {
        const QByteArray bytes = largePhoto(kPhotoBytes);
        replaced = dir.filePath(QStringLiteral("replaced.jpg"));
        linked = dir.filePath(QStringLiteral("linked.jpg"));
        for (const QString &path : {replaced, linked}) {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush())
                qFatal("cannot make %s", qPrintable(path));
        }
        if (::link(QFile::encodeName(linked).constData(), QFile::encodeName(linked + QStringLiteral(".link")).constData()) != 0)
            qFatal("cannot link %s", qPrintable(linked));
        ZMInPlaceWrite::setRecordsFolder(dir.filePath(QStringLiteral("records")));
    }
};

Photos &photos()
{
    static Photos instance;
    return instance;
}

// ExifTool's command for another artist: `files` rewritten ("-overwrite_original", one file), or
// read and written as a new file ("-o <new> <file>", as the in-place write has it).
QStringList artistCommand(int run, const QStringList &files)
{
    const QStringList replacing = files.size() == 1 ? QStringList{QStringLiteral("-overwrite_original")} : QStringList{};
    return QStringList{QStringLiteral("-q")} + replacing + QStringList{QStringLiteral("-Artist=Artist %1").arg(run)} + files;
}

void exiftool(const QStringList &files, int run)
{
    QProcess process;
    process.start(QStringLiteral("exiftool"), artistCommand(run, files));
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        qFatal("exiftool failed on %s: %s", qPrintable(files.last()), process.readAllStandardError().constData());
}

// ExifTool's write of `path` (`bytes` long) that replaces the file, another artist each run.
// Outside the time taken: nothing an earlier run wrote is still on its way to the disk
// (zmbench::settleDisk), so each run waits only for its own writes.
void settle(benchmark::State &state)
{
    state.PauseTiming();
    zmbench::settleDisk();
    state.ResumeTiming();
}

void byReplacing(benchmark::State &state, const QString &path, qint64 bytes)
{
    int run = 0;
    for (auto _ : state) {
        settle(state);
        exiftool({path}, ++run);
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_WriteByReplacing(benchmark::State &state)
{
    byReplacing(state, photos().replaced, kPhotoBytes);
}
BENCHMARK(BM_WriteByReplacing)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// One in-place write of `path` as the program does it: the copy kept, ExifTool's command on it
// (a process of its own, or the pool's), the new version put into the photo. Adds the times of
// the three steps to `ms`.
void writeInPlace(const QString &path, int run, bool pool, double ms[3])
{
    QString problem;
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<ZMInPlaceWrite> write = ZMInPlaceWrite::begin(path, &problem);
    if (!write)
        qFatal("%s", qPrintable(problem));
    ms[0] += double(clock.restart());
    const QStringList files = {QStringLiteral("-o"), write->newVersionPath(), write->originalPath()};
    if (pool) {
        QByteArray output, errorOutput;
        Error error;
        if (ZMExifToolPool::shared().run(artistCommand(run, files), &output, &errorOutput, &error, -1, false) != 0)
            qFatal("exiftool failed on %s: %s", qPrintable(path), errorOutput.constData());
    } else {
        exiftool(files, run);
    }
    ms[1] += double(clock.restart());
    if (!write->writeBack(false, &problem))
        qFatal("%s", qPrintable(problem));
    ms[2] += double(clock.elapsed());
}

// Where the time goes: the copy of the original, ExifTool, the new version put into the photo.
void countSteps(benchmark::State &state, const double ms[3])
{
    state.counters["begin_ms"] = ms[0] / double(state.iterations());
    state.counters["exiftool_ms"] = ms[1] / double(state.iterations());
    state.counters["write_back_ms"] = ms[2] / double(state.iterations());
}

// The in-place write of `path` (`bytes` long), another artist each run, with where the time goes.
void inPlace(benchmark::State &state, const QString &path, qint64 bytes)
{
    int run = 0;
    double ms[3] = {};
    for (auto _ : state) {
        settle(state);
        writeInPlace(path, ++run, false, ms);
    }
    countSteps(state, ms);
    state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_WriteInPlace(benchmark::State &state)
{
    inPlace(state, photos().linked, kPhotoBytes);
}
BENCHMARK(BM_WriteInPlace)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

constexpr qint64 kVideoBytes = qint64(1) << 30;

// A video of about 1 GiB: a short MP4 of noise (Motion JPEG) made by ffmpeg and repeated by it.
struct Videos
{
    QTemporaryDir dir;
    QString replaced, linked;

    Videos()
    {
        const QString piece = dir.filePath(QStringLiteral("piece.mp4"));
        replaced = dir.filePath(QStringLiteral("replaced.mp4"));
        linked = dir.filePath(QStringLiteral("linked.mp4"));
        ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                QStringLiteral("color=c=gray:s=1280x720:r=25,noise=alls=80:allf=t+u"), QStringLiteral("-frames:v"),
                QStringLiteral("40"), QStringLiteral("-c:v"), QStringLiteral("mjpeg"), QStringLiteral("-q:v"), QStringLiteral("1"), piece});
        const qint64 pieceBytes = QFileInfo(piece).size();
        ffmpeg({QStringLiteral("-stream_loop"), QString::number(kVideoBytes / pieceBytes), QStringLiteral("-i"), piece,
                QStringLiteral("-c"), QStringLiteral("copy"), replaced});
        if (!QFile::copy(replaced, linked)
            || ::link(QFile::encodeName(linked).constData(), QFile::encodeName(linked + QStringLiteral(".link")).constData()) != 0)
            qFatal("cannot link %s", qPrintable(linked));
        QFile::remove(piece);
        ZMInPlaceWrite::setRecordsFolder(dir.filePath(QStringLiteral("records")));
    }
    static void ffmpeg(QStringList arguments)
    {
        QProcess process;
        process.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")} + arguments);
        if (!process.waitForFinished(-1) || process.exitCode() != 0)
            qFatal("ffmpeg failed: %s", process.readAllStandardError().constData());
    }
};

Videos &videos()
{
    static Videos instance;
    return instance;
}

void BM_VideoByReplacing(benchmark::State &state)
{
    byReplacing(state, videos().replaced, kVideoBytes);
}
BENCHMARK(BM_VideoByReplacing)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_VideoInPlace(benchmark::State &state)
{
    inPlace(state, videos().linked, kVideoBytes);
}
BENCHMARK(BM_VideoInPlace)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

constexpr int kSetPhotos = 200;
constexpr qint64 kSetPhotoBytes = 29 * 1000 * 1000;

// 200 photos of 29 MB, each with a second link.
struct PhotoSet
{
    QTemporaryDir dir;
    QStringList paths;

    PhotoSet()
    {
        const QByteArray bytes = largePhoto(kSetPhotoBytes);
        for (int i = 0; i < kSetPhotos; ++i) {
            const QString path = dir.filePath(QStringLiteral("photo-%1.jpg").arg(i));
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush()
                || ::link(QFile::encodeName(path).constData(), QFile::encodeName(path + QStringLiteral(".link")).constData()) != 0)
                qFatal("cannot make %s", qPrintable(path));
            paths << path;
        }
        ZMInPlaceWrite::setRecordsFolder(dir.filePath(QStringLiteral("records")));
    }
};

PhotoSet &photoSet()
{
    static PhotoSet instance;
    return instance;
}

void BM_ExifToolInPlace200(benchmark::State &state)
{
    const QStringList paths = photoSet().paths;
    int run = 0;
    for (auto _ : state) {
        settle(state);
        QProcess process;
        process.start(QStringLiteral("exiftool"), QStringList{QStringLiteral("-q"), QStringLiteral("-overwrite_original_in_place"),
                                                              QStringLiteral("-Artist=Artist %1").arg(++run)}
                                                      + paths);
        if (!process.waitForFinished(-1) || process.exitCode() != 0)
            qFatal("exiftool failed: %s", process.readAllStandardError().constData());
    }
    state.SetBytesProcessed(state.iterations() * kSetPhotos * kSetPhotoBytes);
}
BENCHMARK(BM_ExifToolInPlace200)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_WriteInPlace200(benchmark::State &state)
{
    const QStringList paths = photoSet().paths;
    int run = 0;
    double ms[3] = {};
    for (auto _ : state) {
        settle(state);
        ++run;
        for (const QString &path : paths)
            writeInPlace(path, run, true, ms);
    }
    countSteps(state, ms);
    state.SetBytesProcessed(state.iterations() * kSetPhotos * kSetPhotoBytes);
}
BENCHMARK(BM_WriteInPlace200)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

QList<double> g_ratios;

// Empty when every photo of `paths` still shares its file with its ".link" (it was written in
// place) and holds `latitude` as read back by ExifTool; else what is wrong.
QString wrongInPlace(const QStringList &paths, double latitude)
{
    for (const QString &path : paths) {
        struct stat photo, link;
        if (::stat(QFile::encodeName(path).constData(), &photo) != 0
            || ::stat(QFile::encodeName(path + QStringLiteral(".link")).constData(), &link) != 0
            || photo.st_dev != link.st_dev || photo.st_ino != link.st_ino)
            return QStringLiteral("%1 no longer shares its file with its .link").arg(path);
    }
    QByteArray output;
    if (runExifTool(QStringList{"-config", "", "-q", "-q", "-j", "-n", "-GPS:GPSLatitude"} + paths, &output, nullptr) != 0)
        return QStringLiteral("ExifTool could not read the photos back");
    QSet<QString> holding;
    for (const QJsonValue &entry : QJsonDocument::fromJson(output).array()) {
        const QJsonObject photo = entry.toObject();
        const QString path = photo.value(QStringLiteral("SourceFile")).toString();
        const QJsonValue read = photo.value(QStringLiteral("GPSLatitude"));
        if (!read.isDouble() || std::fabs(read.toDouble() - latitude) > 1e-6)
            return QStringLiteral("%1 holds latitude %2 instead of %3")
                .arg(path, read.toVariant().toString(), QString::number(latitude, 'f', 6));
        holding.insert(path);
    }
    if (holding.size() != paths.size())
        return QStringLiteral("ExifTool read %1 of the %2 photos back").arg(holding.size()).arg(paths.size());
    return {};
}

// ExifTool's own in-place write of `paths` with the tags the export writes into `image` (its tag
// file, every photo the same), with the export's options: its wall time (seconds), or a negative
// number with `failure` set.
double exifToolInPlaceOnce(Image *image, const ZMMetadataExportSettings &settings, const QStringList &paths,
                           const QString &tagFile, QString *failure)
{
    const QVariantMap dictionary = ZMImageMetadataExportOperation(image, settings, nullptr).attributesForImage(nullptr);
    const QByteArray tags = QJsonDocument(QJsonArray{QJsonObject::fromVariantMap(dictionary)}).toJson(QJsonDocument::Compact);
    QFile file(tagFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(tags) != tags.size() || !file.flush()) {
        *failure = QStringLiteral("cannot write %1").arg(tagFile);
        return -1;
    }
    file.close();
    const QStringList arguments =
        QStringList{"-config", ZMImageMetadataExportOperation::exifToolConfigFile(), "-m", "-a", "-f", "-q", "-q",
                    "-overwrite_original_in_place", "-charset", "IPTC=UTF8", QStringLiteral("-j=%1").arg(tagFile)}
        + paths;
    QElapsedTimer clock;
    clock.start();
    QByteArray errorOutput;
    const int status = runExifTool(arguments, nullptr, &errorOutput);
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (status != 0 || !errorOutput.trimmed().isEmpty()) {
        *failure = QStringLiteral("exiftool failed: ") + QString::fromUtf8(errorOutput);
        return -1;
    }
    return seconds;
}

void BM_ExportInPlace200(benchmark::State &state)
{
    const QStringList paths = photoSet().paths;
    zmbench::ProjectStore project;
    QList<Image *> images;
    for (const QString &path : paths) {
        Image *image = project.context->insert<Image>();
        image->setMasterPath(path);
        image->setName(QFileInfo(path).fileName());
        images.append(image);
    }
    const ZMMetadataExportSettings settings = zmbench::coordinatesExportSettings();
    // Every write, the export's or ExifTool's, puts other coordinates into all the photos, so that
    // the latitude read back shows that this write reached each photo.
    int writes = 0;
    const auto nextCoordinates = [&] {
        ++writes;
        for (Image *image : std::as_const(images)) {
            image->setLatitude(47.5 + writes * 1e-4);
            image->setLongitude(8.25 + writes * 1e-4);
        }
        return 47.5 + writes * 1e-4;
    };
    const auto checked = [&](double seconds, double latitude, QString *failure) {
        if (seconds < 0)
            return seconds;
        *failure = wrongInPlace(paths, latitude);
        return failure->isEmpty() ? seconds : -1;
    };
    const QString tagFile = project.dir.filePath(QStringLiteral("tags.json"));
    zmbench::timeExportAgainstBatch(
        state, kSetPhotos,
        [&](QString *failure) {
            const double latitude = nextCoordinates();
            return checked(zmbench::metadataExportOnce(images, settings, failure), latitude, failure);
        },
        [&](QString *failure) {
            const double latitude = nextCoordinates();
            return checked(exifToolInPlaceOnce(images.first(), settings, paths, tagFile, failure), latitude, failure);
        },
        g_ratios);
}
BENCHMARK(BM_ExportInPlace200)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!g_ratios.isEmpty())
        std::printf("export in place / exiftool in place = %.2f (median of %lld alternated pairs for %d photos; goal 2 or less)\n",
                    zmbench::median(g_ratios), static_cast<long long>(g_ratios.size()), kSetPhotos);
    ZMExifToolPool::shared().shutdown();
    return 0;
}
