// The in-place write of a photo with several hard links against the write that replaces the file.
//   WriteByReplacing: `exiftool -overwrite_original -Artist=… <photo>`: ExifTool writes a new file
//                     and renames it over the photo (what a photo with one link gets).
//   WriteInPlace:     the same ExifTool command on the copy the in-place write keeps
//                     (ZMInPlaceWrite::begin, newVersionPath, writeBack), for a photo with two links:
//                     the copy of the original, ExifTool's new version, and its pieces put into
//                     the photo's own file. Goal: within 4 times WriteByReplacing.
// The photo is a JPEG of 200 MB (the sample with application segments of random bytes, which
// ExifTool keeps as they are), made once in the temporary folder; each run writes another artist.

#include "BenchSupport.h"

#include "export/ZMInPlaceWrite.h"
#include "tests/export/LargePhoto.h"

#include <QCoreApplication>
#include <QElapsedTimer>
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

void BM_WriteByReplacing(benchmark::State &state)
{
    const QString path = photos().replaced;
    int run = 0;
    for (auto _ : state)
        exiftool(path, ++run);
    state.SetBytesProcessed(state.iterations() * kPhotoBytes);
}
BENCHMARK(BM_WriteByReplacing)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_WriteInPlace(benchmark::State &state)
{
    const QString path = photos().linked;
    int run = 0;
    double beginMs = 0, exiftoolMs = 0, writeBackMs = 0;
    for (auto _ : state) {
        QString problem;
        QElapsedTimer clock;
        clock.start();
        std::unique_ptr<ZMInPlaceWrite> write = ZMInPlaceWrite::begin(path, &problem);
        if (!write)
            qFatal("%s", qPrintable(problem));
        beginMs += double(clock.restart());
        exiftool(write->newVersionPath(), ++run);
        exiftoolMs += double(clock.restart());
        if (!write->writeBack(false, &problem))
            qFatal("%s", qPrintable(problem));
        writeBackMs += double(clock.elapsed());
    }
    // Where the time goes: the copy of the original, ExifTool, the new version put into the photo.
    state.counters["begin_ms"] = beginMs / double(state.iterations());
    state.counters["exiftool_ms"] = exiftoolMs / double(state.iterations());
    state.counters["write_back_ms"] = writeBackMs / double(state.iterations());
    state.SetBytesProcessed(state.iterations() * kPhotoBytes);
}
BENCHMARK(BM_WriteInPlace)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
