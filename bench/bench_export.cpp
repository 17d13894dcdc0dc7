// Export speed and memory.
//   MetadataExportAgainstBatch: pairs of two runs over 1,000 real-size camera JPEGs (made like
//                   bench_photos'), which goes first alternating, so that both meet the same load:
//                   the export, where the per-photo export operation writes their coordinates on a
//                   queue as wide as the export sheet's, all ExifTool runs through the shared
//                   process pool; and one `exiftool -overwrite_original -GPSLatitude=... <the 1,000
//                   files>` run, the fastest ExifTool writes them. Each pair is printed with the
//                   load at its start; the time is the export's. At the end the median of the
//                   pairs' ratios export / batch is printed (goal: 1.5 or less).
//   GPXExport:      a GPX file of 5,000 positioned photos and a project of 200,000 track points
//                   (built from the store and written; goal: under 2 s), with
//                   peak_over_file = the memory the export added at its peak / the file's size
//                   (goal: under 10).
// The photos are made once in /tmp (about 1.5 GB) and removed afterwards.

#include "BenchSupport.h"

#include "export/ZMGPXExportOperation.h"
#include "export/ZMImageGPXExportSheetViewController.h"
#include "export/ZMImageMetadataExportOperation.h"
#include "imaging/ZMExifToolPool.h"
#include "model/Image.h"
#include "model/TrackLog.h"
#include "model/TrackSegment.h"
#include "platform/store/ManagedObjectContext.h"
#include "util/ZMToolRunner.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

constexpr int kPhotos = 1000;
constexpr int kGPXPhotos = 5000;
constexpr int kTracks = 20;
constexpr int kPointsPerTrack = 10000;

zmbench::CameraPhotos &photos()
{
    static zmbench::CameraPhotos instance(kPhotos);
    return instance;
}

QDateTime at(qint64 seconds)
{
    return QDateTime(QDate(2024, 6, 1), QTime(6, 0), Qt::UTC).addSecs(seconds);
}

QList<double> g_ratios;

// One ExifTool run that writes the same tags into all the photos: its wall time (seconds), or a
// negative number with `failure` set when it failed.
double batchExifToolOnce(const QStringList &paths, QString *failure)
{
    const QStringList arguments = QStringList{"-config", "", "-q", "-q", "-overwrite_original", "-GPSLatitude=47.5",
                                              "-GPSLatitudeRef=N", "-GPSLongitude=8.25", "-GPSLongitudeRef=E"}
                                  + paths;
    QElapsedTimer clock;
    clock.start();
    const int status = runExifTool(arguments, nullptr, nullptr);
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (status == 0)
        return seconds;
    *failure = QStringLiteral("the batch run failed");
    return -1;
}

void BM_MetadataExportAgainstBatch(benchmark::State &state)
{
    const QStringList &paths = photos().paths;
    zmbench::ProjectStore project;
    QList<Image *> images;
    for (int i = 0; i < paths.size(); ++i) {
        Image *image = project.context->insert<Image>();
        image->setMasterPath(paths[i]);
        image->setName(QFileInfo(paths[i]).fileName());
        image->setLatitude(47.5 + i * 1e-4);
        image->setLongitude(8.25 + i * 1e-4);
        images.append(image);
    }
    const ZMMetadataExportSettings settings = zmbench::coordinatesExportSettings();
    zmbench::timeExportAgainstBatch(
        state, kPhotos, [&](QString *failure) { return zmbench::metadataExportOnce(images, settings, failure); },
        [&](QString *failure) { return batchExifToolOnce(paths, failure); }, g_ratios);
}

void BM_GPXExport(benchmark::State &state)
{
    zmbench::ProjectStore project;
    QList<Image *> images;
    for (int i = 0; i < kGPXPhotos; ++i) {
        Image *image = project.context->insert<Image>();
        image->setName(QStringLiteral("IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
        image->setMasterPath(QStringLiteral("~/Pictures/Trip/") + image->name());
        image->setLatitude(46.0 + i * 1e-4);
        image->setLongitude(7.0 + i * 1e-4);
        image->setAltitude(500.0 + i % 300);
        image->setTimestamp(at(qint64(i) * 40));
        image->setLabel(QStringLiteral("Photo %1").arg(i));
        images.append(image);
    }
    for (int t = 0; t < kTracks; ++t) {
        auto *log = project.context->insert<TrackLog>();
        log->setName(QStringLiteral("Day %1").arg(t + 1));
        log->setIndex(t);
        auto *segment = project.context->insert<TrackSegment>();
        segment->setTrack(log);
        segment->setIndex(0);
        QVariantList points;
        points.reserve(kPointsPerTrack);
        const qint64 start = qint64(t) * kPointsPerTrack;
        for (int p = 0; p < kPointsPerTrack; ++p) {
            const qint64 n = start + p;
            points.append(QVariantMap{{"latitude", 46.0 + n * 2e-6}, {"longitude", 7.0 + n * 2e-6},
                                      {"altitude", 500.0 + n % 700}, {"timestamp", at(n)}});
        }
        segment->setPoints(points);
        segment->setBeginDate(at(start));
        segment->setEndDate(at(start + kPointsPerTrack - 1));
        log->setBeginDate(segment->beginDate());
        log->setEndDate(segment->endDate());
    }
    Error error;
    if (!project.context->save(&error))
        qFatal("%s", qPrintable(error.description()));

    ZMGPXExportSettings settings;
    settings.generateWaypoints = true;
    settings.generateTrackLog = true;
    settings.includeTrackLog = true;
    settings.includeWaypoints = true;
    const QString path = project.dir.filePath(QStringLiteral("export.gpx"));
    double addedMB = 0;
    for (auto _ : state) {
        zmbench::resetPeak();
        const double before = zmbench::peakMB(); // the resident memory now
        auto document = ZMGPXExportOperation::gpxForImageArray(images, settings, project.context.get(), &error);
        QString message;
        if (!document || !ZMImageGPXExportSheetViewController::writeDocument(*document, path, &message))
            state.SkipWithError(qPrintable(document ? message : error.description()));
        document.reset();
        addedMB = std::max(addedMB, zmbench::peakMB() - before);
    }
    const double fileMB = QFileInfo(path).size() / (1024.0 * 1024.0);
    state.counters["file_MB"] = fileMB;
    state.counters["added_peak_MB"] = addedMB;
    state.counters["peak_over_file"] = fileMB > 0 ? addedMB / fileMB : 0;
}

BENCHMARK(BM_MetadataExportAgainstBatch)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);
BENCHMARK(BM_GPXExport)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!g_ratios.isEmpty())
        std::printf("metadata export / batch exiftool = %.2f (median of %lld alternated pairs for %d photos; goal 1.5 or less)\n",
                    zmbench::median(g_ratios), static_cast<long long>(g_ratios.size()), kPhotos);
    ZMExifToolPool::shared().shutdown();
    return 0;
}
