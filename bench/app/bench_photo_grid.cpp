// The photo grid (offscreen platform).
// On a project window with 50,000 photos whose thumbnails come from a counting generator (5 ms a
// picture, on the grid's 4 workers):
//   GridOpen:   the grid tab shown, timed from the switch until the grid's first frame is drawn
//               (the main thread's hold; goal: 100 ms or less); counters: the main thread's CPU
//               time over that span, the longest single pass of the event loop in the 600 ms after
//               it (work left for later still holds the thread), requests started (goal: at most
//               the visible items plus the band of one screen above and below), visible, band.
//   GridPaging: 40 pages down, each followed by a short rest; counters: requests per resting
//               place (goal: no more than visible + band), queued operations for photos outside the
//               band once scrolling settled (goal 0), frame time p95 while thumbnails arrive (goal
//               16 ms or less), the cache's largest count and bytes (goal: within 2000 / 400 MiB).
// On 200 12-megapixel JPEGs with 160-pixel EXIF thumbnails:
//   ExifToolBatch:      one `exiftool -b -ThumbnailImage -w` over all of them (files/s).
//   EmbeddedThumbnail:  the generator where the EXIF thumbnail suffices (96 pixels), one thread
//                       (files/s; goal: twice the batch or more).
//   Decoded/180/1, Decoded/180/2: the generator at 180 points and scale 1 or 2 (a real decode), one
//                       thread (files/s).
//   TwentyOnFourWorkers: 20 photos at 180 points, scale 2, on the grid's queue of 4 (goal: 1 s or
//                       less).

#include "bench/BenchSupport.h"

#include "app/ZMMainViewController.h"
#include "app/ZMMainWindowController.h"
#include "app/ZMMasterViewController.h"
#include "model/Image.h"
#include "model/ZMDocument.h"
#include "photos/ZMImagesCollectionView.h"
#include "photos/ZMImagesCollectionViewController.h"
#include "photos/ZMImagesCollectionViewThumbnailGenerator.h"
#include "photos/ZMImagesViewController.h"
#include "platform/OperationQueue.h"
#include "platform/store/ArrayController.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/UndoManager.h"
#include "ui/ZMParentWindow.h"
#include "util/ZMToolRunner.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <memory>

namespace {

constexpr int kPhotos = 50000;

void rest(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QApplication::processEvents(QEventLoop::AllEvents, 2);
}

struct Project
{
    ZMDocument document;
    std::unique_ptr<ZMMainWindowController> controller;
    ZMImagesViewController *images = nullptr;
    ZMImagesCollectionViewController *grid = nullptr;
    std::shared_ptr<std::atomic<int>> generated = std::make_shared<std::atomic<int>>(0);
    int requests = 0;

    Project()
    {
        document.initWithType(ZMDocument::TypeIdentifier);
        ManagedObjectContext *context = document.managedObjectContext();
        context->undoManager()->disableUndoRegistration();
        const QDateTime start(QDate(2024, 5, 1), QTime(8, 0), Qt::UTC);
        for (int i = 0; i < kPhotos; ++i) {
            auto *image = context->insert<Image>();
            image->setValue(QStringLiteral("name"), QStringLiteral("IMG_%1.JPG").arg(i, 5, 10, QLatin1Char('0')));
            image->setValue(QStringLiteral("timestamp"), start.addSecs(i));
            image->setPreviewImagePath(QStringLiteral("/tmp/zm-bench-grid-%1.jpg").arg(i));
        }
        context->processPendingChanges();
        context->undoManager()->enableUndoRegistration();
        controller = std::make_unique<ZMMainWindowController>(&document);
        if (!controller->imagesArrayController()->managedObjectContext())
            controller->imagesArrayController()->setManagedObjectContext(context);
        images = controller->mainViewController()->masterViewController()->imagesViewController();
        images->selectTabAtIndex(ZMImagesViewController::TableTab);
        grid = images->imagesCollectionViewController();
        auto counter = generated;
        grid->setThumbnailGenerator([counter](const QString &, int pixels, const std::function<bool()> &) {
            ++*counter;
            QThread::msleep(5);
            ZMImagesCollectionViewThumbnailGenerator::Result result;
            result.image = QImage(pixels, pixels * 3 / 4, QImage::Format_RGB32);
            result.image.fill(Qt::darkCyan);
            result.outcome = ZMImagesCollectionViewThumbnailGenerator::Thumbnail;
            return result;
        });
        QObject::connect(grid, &ZMImagesCollectionViewController::thumbnailRequested, grid, [this] { ++requests; });
        controller->window()->resize(1200, 900);
        controller->showWindow();
        rest(100);
    }
};

// Closed before the application ends (the window's last acts reach the screens).
Project &project() { return zmbench::keptForRun<Project>(); }

// Queued operations whose photo is outside the rows of the screen and one screen around it.
int queuedOutsideBand(Project &p)
{
    const auto [first, last] = p.grid->visibleRows();
    const int screen = last - first + 1;
    QSet<Image *> band;
    for (int row = std::max(0, first - screen); row <= last + screen; ++row)
        if (Image *image = p.grid->imageAtIndexPath(row))
            band.insert(image);
    int outside = 0;
    for (Image *image : p.grid->imagesWithThumbnailOperations())
        if (!band.contains(image))
            ++outside;
    return outside;
}

// Counts the paint events of a widget.
class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

void BM_GridOpen(benchmark::State &state)
{
    Project &p = project();
    QWidget *viewport = p.grid->imagesCollectionView()->viewport();
    double cpuMs = 0;
    double longestPassMs = 0;
    double busyAfterMs = 0;
    int paintsBefore = 0;
    for (auto _ : state) {
        p.images->selectTabAtIndex(ZMImagesViewController::TableTab);
        p.grid->imagesCollectionView()->scrollToBeginningOfDocument();
        rest(50);
        p.grid->emptyThumbnailCache();
        p.requests = 0;
        PaintCounter frames;
        viewport->installEventFilter(&frames);
        QElapsedTimer clock;
        clock.start();
        const double cpuBefore = zmbench::threadCpuMs();
        p.images->selectTabAtIndex(ZMImagesViewController::GridTab);
        // The first frame that shows photos (a frame of the empty grid does not count).
        while ((frames.paints == 0 || p.grid->itemCount() == 0) && clock.elapsed() < 10000)
            QApplication::processEvents();
        paintsBefore = frames.paints;
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        cpuMs += zmbench::threadCpuMs() - cpuBefore;
        viewport->removeEventFilter(&frames);
        if (frames.paints == 0)
            state.SkipWithError("the grid drew no frame within 10 s");
        // What is left for the event loop after the first frame.
        QElapsedTimer rested;
        rested.start();
        while (rested.elapsed() < 600) {
            QElapsedTimer pass;
            pass.start();
            QApplication::processEvents();
            const double passMs = pass.nsecsElapsed() / 1e6;
            longestPassMs = std::max(longestPassMs, passMs);
            if (passMs >= 1)
                busyAfterMs += passMs;
        }
    }
    const auto [first, last] = p.grid->visibleRows();
    state.counters["firstFrameCpuMs"] = cpuMs / double(state.iterations());
    state.counters["longestPassAfterMs"] = longestPassMs;
    state.counters["busyAfterMs"] = busyAfterMs / double(state.iterations());
    state.counters["paints"] = paintsBefore;
    state.counters["requests"] = p.requests;
    state.counters["visible"] = last - first + 1;
    state.counters["visiblePlusBand"] = std::min(kPhotos, 3 * (last - first + 1));
}

void BM_GridPaging(benchmark::State &state)
{
    Project &p = project();
    p.images->selectTabAtIndex(ZMImagesViewController::GridTab);
    ZMImagesCollectionView *view = p.grid->imagesCollectionView();
    view->scrollToBeginningOfDocument();
    rest(600);
    QList<double> frames;
    int maxRequests = 0;
    int maxOutside = 0;
    int maxCount = 0;
    qint64 maxCost = 0;
    for (auto _ : state) {
        for (int page = 0; page < 40; ++page) {
            p.requests = 0;
            view->verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
            // Frames while the thumbnails of the new place arrive.
            QElapsedTimer rested;
            rested.start();
            while (rested.elapsed() < 300) {
                QApplication::processEvents(QEventLoop::AllEvents, 2);
                QElapsedTimer frame;
                frame.start();
                view->viewport()->repaint();
                frames << frame.nsecsElapsed() / 1e6;
            }
            maxRequests = std::max(maxRequests, p.requests);
            maxOutside = std::max(maxOutside, queuedOutsideBand(p));
            maxCount = std::max(maxCount, p.grid->thumbnailCacheCount());
            maxCost = std::max(maxCost, p.grid->thumbnailCacheCost());
        }
    }
    std::sort(frames.begin(), frames.end());
    const auto [first, last] = p.grid->visibleRows();
    state.counters["requestsPerRest"] = maxRequests;
    state.counters["visiblePlusBand"] = 3 * (last - first + 1);
    state.counters["queuedOutsideBand"] = maxOutside;
    state.counters["frameP95ms"] = frames.isEmpty() ? 0 : frames.at(int(frames.size() * 0.95));
    state.counters["cacheCount"] = maxCount;
    state.counters["cacheMiB"] = double(maxCost) / (1024 * 1024);
}

// ---- Real files ---------------------------------------------------------------------------------

constexpr int kFiles = 200;

struct Files
{
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/zm_bench_grid-XXXXXX")};
    QStringList paths;

    Files()
    {
        // A 4000 x 3000 picture with enough detail to compress like a photo, and its 160-pixel
        // EXIF thumbnail.
        const QImage image = zmbench::detailedPicture(4000, 3000);
        const QString master = dir.filePath(QStringLiteral("master.jpg"));
        const QString thumb = dir.filePath(QStringLiteral("thumb.jpg"));
        image.save(master, "JPEG", 90);
        image.scaled(160, 120, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).save(thumb, "JPEG", 85);
        runExifTool({"-config", "", "-q", "-q", "-overwrite_original", "-ThumbnailImage<=" + thumb, master}, nullptr, nullptr);
        paths = zmbench::copiesOfFile(master, QDir(dir.path()), kFiles);
    }
};

Files &files()
{
    static Files instance;
    return instance;
}

void BM_ExifToolBatch(benchmark::State &state)
{
    Files &f = files();
    const QString out = f.dir.filePath(QStringLiteral("out"));
    QDir().mkpath(out);
    for (auto _ : state) {
        QStringList arguments{"-config", "", "-q", "-q", "-b", "-ThumbnailImage", "-w", out + QStringLiteral("/%f_thumb.jpg"), "-overwrite_original"};
        arguments << f.paths;
        runExifTool(arguments, nullptr, nullptr);
        state.PauseTiming();
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        state.ResumeTiming();
    }
    state.counters["files/s"] = benchmark::Counter(double(kFiles) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_EmbeddedThumbnail(benchmark::State &state)
{
    Files &f = files();
    for (auto _ : state)
        for (const QString &path : f.paths)
            benchmark::DoNotOptimize(ZMImagesCollectionViewThumbnailGenerator::thumbnail(path, 96));
    state.counters["files/s"] = benchmark::Counter(double(kFiles) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_Decoded(benchmark::State &state)
{
    Files &f = files();
    const int pixels = int(state.range(0) * state.range(1));
    const QStringList some = f.paths.mid(0, 40);
    for (auto _ : state)
        for (const QString &path : some)
            benchmark::DoNotOptimize(ZMImagesCollectionViewThumbnailGenerator::thumbnail(path, pixels));
    state.counters["files/s"] = benchmark::Counter(double(some.size()) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_TwentyOnFourWorkers(benchmark::State &state)
{
    Files &f = files();
    for (auto _ : state) {
        OperationQueue queue;
        queue.setMaxConcurrentOperationCount(ZMImagesCollectionViewController::ThumbnailQueueWidth);
        for (int i = 0; i < 20; ++i) {
            const QString path = f.paths.at(i);
            queue.addOperationWithBlock([path] { benchmark::DoNotOptimize(ZMImagesCollectionViewThumbnailGenerator::thumbnail(path, 360)); });
        }
        queue.waitUntilAllOperationsAreFinished();
    }
}

BENCHMARK(BM_GridOpen)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_GridPaging)->Unit(benchmark::kMillisecond)->Iterations(1);
// Rates by wall time: ExifTool and the workers spend their time outside the timing thread.
BENCHMARK(BM_ExifToolBatch)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_EmbeddedThumbnail)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_Decoded)->Args({180, 1})->Args({180, 2})->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_TwentyOnFourWorkers)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return zmbench::runBenchmarksWithApplication(argc, argv);
}
