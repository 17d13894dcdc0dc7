// The Google Earth export: building the template context and rendering the KML for 5,000 photos
// and 200,000 track points (goal: under 2 s, peak memory under 10x the written KML), and scaling
// 500 photos at the export queue's width against width 1 (goal: at least cores/2 times faster).
#include "BenchSupport.h"

#include "earth/ZMImageKeyholeExportOperation.h"
#include "earth/ZMImageKeyholeExportSheetViewController.h"
#include "model/Image.h"
#include "model/TrackLog.h"
#include "model/TrackSegment.h"
#include "platform/OperationQueue.h"
#include "platform/store/ManagedObjectContext.h"

#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Two benchmarks take their own wall time and pass it to the library in seconds. The first fills
// and saves a store, runs the export worker with its copy step replaced by one that measures the
// KML, and turns an event loop until the worker's queue is empty. The second leaves the worker out
// and puts one export operation per photo on a queue of its own, first wide and then one at a
// time, so that the two times give a speedup.
constexpr int kPhotos = 5000;
// ZM_BENCH_POINTS sets another number of track points.
const int kTrackPoints = qEnvironmentVariableIntValue("ZM_BENCH_POINTS") > 0 ? qEnvironmentVariableIntValue("ZM_BENCH_POINTS") : 200000;
constexpr int kScaledPhotos = 500;

// Photos and track points count their seconds from the same origin, so at(40) is 06:00:40 for both
// and their times can be compared directly.
QDateTime at(qint64 seconds)
{
    return QDateTime(QDate(2024, 6, 1), QTime(6, 0), Qt::UTC).addSecs(seconds);
}

// The worker with its run hook reachable, and the KML it wrote kept for measuring.
class BenchWorker : public ZMImageKeyholeExportSheetViewController
{
public:
    using ZMImageKeyholeExportSheetViewController::processExport;
    QString keptKML;
    // Stays 0 until the copy step has run and found a file, which the benchmark takes as a sign
    // that no KML was written.
    qint64 kmlBytes = 0;

protected:
    // Replaces the copy step with a block that reads the size of the KML in the given directory.
    // The block captures this, so the worker must outlive the operation.
    std::shared_ptr<Operation> copyOperationWith(const QString &directory) override
    {
        return Operation::blockOperation([this, directory] {
            kmlBytes = QFileInfo(directory + QLatin1Char('/') + kmlFilename()).size();
            // QFile::copy does not overwrite, so a file already at the target path keeps its old
            // content.
            if (qEnvironmentVariableIsSet("ZM_BENCH_KEEP_KML"))
                QFile::copy(directory + QLatin1Char('/') + kmlFilename(), qEnvironmentVariable("ZM_BENCH_KEEP_KML"));
        });
    }
    // Does nothing at the end of a run; the benchmark learns of the end by polling the queue
    // instead.
    void finishProcessing() override {}
};

// A project store with the photos the benchmark exports.
struct Project : zmbench::ProjectStore
{
    QList<Image *> images;
};

// The project is built and saved before the loop, so none of that counts towards the reported
// time.
void BM_KMLContextAndRendering(benchmark::State &state)
{
    Project project;
    for (int i = 0; i < kPhotos; ++i) {
        Image *image = project.context->insert<Image>();
        image->setName(QStringLiteral("IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
        image->setMasterPath(project.dir.filePath(QStringLiteral("missing/") + image->name()));
        image->setMediaType(qint64(1));
        image->setLatitude(46.0 + i * 1e-4);
        image->setLongitude(7.0 + i * 1e-4);
        image->setAltitude(500.0 + i % 300);
        // One photo every 40 s puts the last one, number 4,999, at 199,960 s, just inside the
        // default track, which ends at 199,999 s.
        image->setTimestamp(at(qint64(i) * 40));
        // The angle brackets and the ampersand are special characters in XML, so these labels
        // exercise the escaping too.
        image->setLabel(QStringLiteral("Photo <%1> & more").arg(i));
        project.images.append(image);
    }
    auto *log = project.context->insert<TrackLog>();
    log->setName(QStringLiteral("Trip"));
    log->setIndex(0);
    auto *segment = TrackSegment::createWithParentTrack(log);
    QVariantList points;
    points.reserve(kTrackPoints);
    for (int p = 0; p < kTrackPoints; ++p)
        points.append(QVariantMap{{"latitude", 46.0 + p * 2e-6}, {"longitude", 7.0 + p * 2e-6},
                                  {"altitude", 500.0 + p % 700}, {"timestamp", at(p)}});
    segment->setPoints(points);
    segment->setBeginDate(at(0));
    // There is one point per second starting at 0, hence the minus one: 200,000 points end at
    // 199,999 s, which is 13:33:19 on 3 June.
    segment->setEndDate(at(kTrackPoints - 1));
    log->setBeginDate(at(0));
    log->setEndDate(at(kTrackPoints - 1));
    Error error;
    if (!project.context->save(&error))
        qFatal("%s", qPrintable(error.description()));

    double addedMB = 0, fileMB = 0;
    for (auto _ : state) {
        BenchWorker worker;
        worker.setImages(project.images);
        worker.setTemplatePath(QStringLiteral(":/KML Templates/Photos"));
        worker.setIncludeTrackLog(true);
        worker.setPrefixMinutes(60);
        worker.setSuffixMinutes(60);
        // The order matters: the peak is reset and then read as the baseline, so that the
        // difference taken after the export leaves out what building the project needed.
        zmbench::resetPeak();
        const double before = zmbench::peakMB();
        QElapsedTimer clock;
        clock.start();
        worker.processExport();
        // The photo operations find no files (the goal is the context and the KML). The loop
        // sleeps between its checks, so that it leaves the processors to the export.
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            if (worker.operationQueue()->operationCount() == 0)
                loop.quit();
        });
        // The timer fires only inside exec(), so a queue that is already empty still ends the loop
        // at the first check. The polling can add about 5 ms to the measured time.
        check.start(5);
        loop.exec();
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        addedMB = std::max(addedMB, zmbench::peakMB() - before);
        fileMB = worker.kmlBytes / (1024.0 * 1024.0);
        if (worker.kmlBytes == 0)
            state.SkipWithError("no KML was written");
        // Delivers events that are still pending while the worker exists.
        QApplication::processEvents();
    }
    state.counters["kml_MB"] = fileMB;
    state.counters["track_points"] = kTrackPoints;
    state.counters["added_peak_MB"] = addedMB;
    // Without a KML file the ratio is reported as 0 instead of dividing by zero.
    state.counters["peak_over_kml"] = fileMB > 0 ? addedMB / fileMB : 0;
}

struct NoErrors : ZMImageKeyholeExportDelegate
{
    // All operations of a run share this delegate and may report from several threads at once,
    // hence the atomic.
    std::atomic<int> errors{0};
    void registerErrorWithMessage(const QString &, const QString &) override { ++errors; }
};

// Returns the wall time in seconds from before the first operation is added until the last has
// finished, on a new queue of the given width.
double scaleAll(const QList<Image *> &images, const QString &folder, int width)
{
    NoErrors delegate;
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(width);
    QElapsedTimer clock;
    clock.start();
    // Gives each operation its own target name, since the source photos repeat. It restarts at 0
    // in each call, so a second call on the same folder uses the same names again.
    int n = 0;
    for (Image *image : images)
        queue.addOperation(std::make_shared<ZMImageKeyholeExportOperation>(
            image, folder, true, false, QStringLiteral("images/%1.jpg").arg(n++), QString(), 800, &delegate));
    // The operations hold a pointer to the local delegate, so the function must not return before
    // they are done.
    queue.waitUntilAllOperationsAreFinished();
    const double seconds = clock.nsecsElapsed() / 1e9;
    // Failures are only logged; the time is returned all the same.
    if (delegate.errors > 0)
        qWarning("%d photos failed", int(delegate.errors));
    return seconds;
}

void BM_KMLScalingWidth(benchmark::State &state)
{
    // Static, so that the camera photos are made once even if the library calls this function
    // again.
    static zmbench::CameraPhotos photos(8);
    Project project;
    QList<Image *> images;
    for (int i = 0; i < kScaledPhotos; ++i) {
        Image *image = project.context->insert<Image>();
        image->setName(QStringLiteral("P%1").arg(i));
        // The few files are reused in turn: with eight of them, image 11 takes path 3.
        image->setMasterPath(photos.paths[i % photos.paths.size()]);
        images.append(image);
    }
    QTemporaryDir out;
    // The target names begin with "images/", so that folder is made before the operations start.
    QDir(out.path()).mkpath(QStringLiteral("images"));
    const int width = zmbench::exportQueueWidth();
    double wide = 0, narrow = 0;
    for (auto _ : state) {
        wide = scaleAll(images, out.path(), width);
        narrow = scaleAll(images, out.path(), 1);
        // Only the wide run is the reported time; the narrow one shows up in the speedup alone.
        // For example, 40 s narrow against 8 s wide gives 5.
        state.SetIterationTime(wide);
    }
    state.counters["queue_width"] = width;
    state.counters["speedup"] = wide > 0 ? narrow / wide : 0;
    state.counters["goal_speedup"] = QThread::idealThreadCount() / 2.0;
}

} // namespace

// UseManualTime makes the library report the value given to SetIterationTime, so making and
// destroying the worker are left out.
BENCHMARK(BM_KMLContextAndRendering)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_KMLScalingWidth)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

int main(int argc, char **argv)
{
    return zmbench::runBenchmarksWithApplication(argc, argv);
}
