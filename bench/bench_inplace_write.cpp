// The in-place write of a photo with several hard links against the write that replaces the file
// and against ExifTool's own in-place write.
//   WriteByReplacing: `exiftool -overwrite_original -Artist=… <photo>`: ExifTool writes a new file
//                     and renames it over the photo (what a photo with one link gets).
//   WriteInPlace:     the same ExifTool command on the copy the in-place write keeps
//                     (ZMInPlaceWrite::begin, newVersionPath, writeBack), for a photo with two links:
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
//                     ExifTool pool on each in-place write's copy). Goal: within 2 times.
// Everything is made once in the temporary folder (TMPDIR: put it on the disk that matters; the
// three sets take about 7 GB), each set when its first benchmark runs; --benchmark_filter picks.

#include "BenchSupport.h"

#include "export/ZMInPlaceWrite.h"
#include "imaging/ZMExifToolPool.h"
#include "tests/export/LargePhoto.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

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

void exiftool(const QString &path, int run)
{
    QProcess process;
    process.start(QStringLiteral("exiftool"), {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                                               QStringLiteral("-Artist=Artist %1").arg(run), path});
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        qFatal("exiftool failed on %s: %s", qPrintable(path), process.readAllStandardError().constData());
}

// ExifTool's write of `path` (`bytes` long) that replaces the file, another artist each run.
void byReplacing(benchmark::State &state, const QString &path, qint64 bytes)
{
    int run = 0;
    for (auto _ : state)
        exiftool(path, ++run);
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
    if (pool) {
        QByteArray output, errorOutput;
        Error error;
        const QStringList arguments = {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                                       QStringLiteral("-Artist=Artist %1").arg(run), write->newVersionPath()};
        if (ZMExifToolPool::shared().run(arguments, &output, &errorOutput, &error, -1, false) != 0)
            qFatal("exiftool failed on %s: %s", qPrintable(path), errorOutput.constData());
    } else {
        exiftool(write->newVersionPath(), run);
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
    for (auto _ : state)
        writeInPlace(path, ++run, false, ms);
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
        ++run;
        for (const QString &path : paths)
            writeInPlace(path, run, true, ms);
    }
    countSteps(state, ms);
    state.SetBytesProcessed(state.iterations() * kSetPhotos * kSetPhotoBytes);
}
BENCHMARK(BM_WriteInPlace200)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
