// Export speed and memory.
//   MetadataExport: 1,000 real-size camera JPEGs (made like bench_photos') get their coordinates
//                   written by the per-photo export operation on a queue as wide as the export
//                   sheet's, all ExifTool runs through the shared process pool.
//   BatchExifTool:  one `exiftool -overwrite_original -GPSLatitude=... <the 1,000 files>` run,
//                   the fastest ExifTool writes them.
//   At the end the ratio MetadataExport / BatchExifTool is printed (goal: 1.5 or less).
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

double g_exportSeconds = 0;
double g_batchSeconds = 0;

void BM_MetadataExport(benchmark::State &state)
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

    double total = 0;
    for (auto _ : state) {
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
        state.SetIterationTime(seconds);
        total += seconds;
        if (delegate.completed != kPhotos)
            state.SkipWithError(qPrintable(QStringLiteral("%1 photos failed; first: %2").arg(delegate.failed).arg(delegate.firstError)));
    }
    g_exportSeconds = total / double(state.iterations());
    state.counters["photos_per_s"] = kPhotos / g_exportSeconds;
    state.counters["queue_width"] = exportQueueWidth();
    state.counters["exiftool_processes"] = ZMExifToolPool::shared().processCount();
}

void BM_BatchExifTool(benchmark::State &state)
{
    const QStringList &paths = photos().paths;
    const QStringList arguments = QStringList{"-config", "", "-q", "-q", "-overwrite_original", "-GPSLatitude=47.5",
                                              "-GPSLatitudeRef=N", "-GPSLongitude=8.25", "-GPSLongitudeRef=E"}
                                  + paths;
    double total = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const int status = runExifTool(arguments, nullptr, nullptr);
        const double seconds = clock.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        total += seconds;
        if (status != 0)
            state.SkipWithError("the batch run failed");
    }
    g_batchSeconds = total / double(state.iterations());
    state.counters["photos_per_s"] = kPhotos / g_batchSeconds;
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

BENCHMARK(BM_MetadataExport)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_BatchExifTool)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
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
    if (g_exportSeconds > 0 && g_batchSeconds > 0)
        std::printf("metadata export / batch exiftool = %.2f (%.2f s / %.2f s for %d photos)\n",
                    g_exportSeconds / g_batchSeconds, g_exportSeconds, g_batchSeconds, kPhotos);
    ZMExifToolPool::shared().shutdown();
    return 0;
}
