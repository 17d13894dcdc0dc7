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
#include "export/ZMSheetExportViewController.h"
#include "imaging/ZMExifToolPool.h"
#include "model/Image.h"
#include "model/TrackLog.h"
#include "model/TrackSegment.h"
#include "model/ZMModel.h"
#include "model/ZMPersistentStoreCoordinator.h"
#include "platform/OperationQueue.h"
#include "platform/store/ManagedObjectContext.h"
#include "ui/ZMSheetProgressViewController.h"
#include "util/ZMToolRunner.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>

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

// A project store in a temporary folder.
struct Project
{
    QTemporaryDir dir;
    std::unique_ptr<ZMPersistentStoreCoordinator> coordinator;
    std::unique_ptr<ManagedObjectContext> context;

    Project()
    {
        coordinator = std::make_unique<ZMPersistentStoreCoordinator>(ZMModel::zemlografModel());
        Error error;
        if (!coordinator->addPersistentStore(PersistentStoreCoordinator::SQLiteStoreType, {},
                                             dir.filePath(QStringLiteral("Bench.zmproj")), {}, &error))
            qFatal("%s", qPrintable(error.description()));
        context = std::make_unique<ManagedObjectContext>();
        context->setPersistentStoreCoordinator(coordinator.get());
    }
};

QDateTime at(qint64 seconds)
{
    return QDateTime(QDate(2024, 6, 1), QTime(6, 0), Qt::UTC).addSecs(seconds);
}

struct CountingDelegate : ZMImageExportDelegate
{
    QMutex lock;
    QString firstError;
    int completed = 0;
    int failed = 0;

    void registerErrorWithMessage(const QString &message, const QString &detail) override
    {
        QMutexLocker l(&lock);
        if (firstError.isEmpty())
            firstError = message + QStringLiteral(": ") + detail;
        ++failed;
    }
    void imageOperationDidComplete(ZMImageExportOperation *, const QVariantMap &) override
    {
        QMutexLocker l(&lock);
        ++completed;
    }
};

int exportQueueWidth()
{
    return ZMSheetExportViewController::exportQueueWidth(
        ZMSheetProgressViewController::defaultQueueWidth(QThread::idealThreadCount()));
}

QList<double> g_ratios;

// One export of the photos' coordinates by the operations the export sheet runs: its wall time
// (seconds), or a negative number with `failure` set when a photo was not written.
double metadataExportOnce(const QList<Image *> &images, const ZMMetadataExportSettings &settings, QString *failure)
{
    CountingDelegate delegate;
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(exportQueueWidth());
    QElapsedTimer clock;
    clock.start();
    for (Image *image : images)
        queue.addOperation(std::make_shared<ZMImageMetadataExportOperation>(image, settings, &delegate));
    // The operations read the photos on this thread: serve them while waiting.
    while (queue.operationCount() > 0)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (delegate.completed != kPhotos) {
        *failure = QStringLiteral("%1 photos failed; first: ").arg(delegate.failed) + delegate.firstError;
        return -1;
    }
    return seconds;
}

// One ExifTool run that writes the same tags into all the photos: its wall time (seconds), or a
// negative number when it failed.
double batchExifToolOnce(const QStringList &paths)
{
    const QStringList arguments = QStringList{"-config", "", "-q", "-q", "-overwrite_original", "-GPSLatitude=47.5",
                                              "-GPSLatitudeRef=N", "-GPSLongitude=8.25", "-GPSLongitudeRef=E"}
                                  + paths;
    QElapsedTimer clock;
    clock.start();
    const int status = runExifTool(arguments, nullptr, nullptr);
    const double seconds = clock.nsecsElapsed() / 1e9;
    return status == 0 ? seconds : -1;
}

void BM_MetadataExportAgainstBatch(benchmark::State &state)
{
    const QStringList &paths = photos().paths;
    Project project;
    QList<Image *> images;
    for (int i = 0; i < paths.size(); ++i) {
        Image *image = project.context->insert<Image>();
        image->setMasterPath(paths[i]);
        image->setName(QFileInfo(paths[i]).fileName());
        image->setLatitude(47.5 + i * 1e-4);
        image->setLongitude(8.25 + i * 1e-4);
        images.append(image);
    }

    ZMMetadataExportSettings settings;
    settings.propertyKeys = {QStringLiteral("coordinates")};
    settings.imageHandling = 1;
    settings.jpegSidecarHandling = 2;
    settings.dateHandling = 1;

    QList<double> exports;
    QList<double> batches;
    for (auto _ : state) {
        const QString load = zmbench::loadAverage();
        const bool exportFirst = exports.size() % 2 == 0;
        QString failure;
        double batch = exportFirst ? 0 : batchExifToolOnce(paths);
        const double exported = metadataExportOnce(images, settings, &failure);
        if (exportFirst)
            batch = batchExifToolOnce(paths);
        state.SetIterationTime(std::max(exported, 0.0));
        if (exported < 0 || batch < 0) {
            state.SkipWithError(qPrintable(exported < 0 ? failure : QStringLiteral("the batch run failed")));
            break;
        }
        exports << exported;
        batches << batch;
        g_ratios << exported / batch;
        std::printf("pair %lld (%s first): export %.2f s, batch exiftool %.2f s, export / batch %.2f (load %s)\n",
                    static_cast<long long>(g_ratios.size()), exportFirst ? "export" : "batch", exported, batch,
                    exported / batch, qPrintable(load));
        std::fflush(stdout);
    }
    if (exports.isEmpty())
        return;
    state.counters["photos_per_s"] = kPhotos / zmbench::median(exports);
    state.counters["batch_photos_per_s"] = kPhotos / zmbench::median(batches);
    state.counters["median_ratio"] = zmbench::median(g_ratios);
    state.counters["queue_width"] = exportQueueWidth();
    state.counters["exiftool_processes"] = ZMExifToolPool::shared().processCount();
}

void BM_GPXExport(benchmark::State &state)
{
    Project project;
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
