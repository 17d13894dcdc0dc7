// Photo import: a folder of 10,000 small JPEGs (one 320 x 240 JPEG with a capture date and its
// offset, a GPS position and keywords written by ExifTool, copied) imported through the real
// sheets on a project window (offscreen), from the first page to the end of the timestamp page.
//   ImportIntoEmptyProject:  wall time of the whole import into a new project.
//   ImportIntoLargeProject:  the same into a project that already holds 50,000 other photos.
//   BatchExifTool:           one `exiftool -j` run with the reader's arguments over the folder.
// At the end the ratios are printed. Goals: empty import / batch run 0.5 or less; large project /
// empty project 1.25 or less (the duplicate lookup must not scan the project per photo).
// The files are made once in /tmp (about 100 MB) and removed afterwards.

#include "import/ZMImageImportSheetViewController.h"
#include "model/Image.h"
#include "model/ZMDocument.h"
#include "photos/ZMExifToolPool.h"
#include "photos/ZMImageUtilities.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/UndoManager.h"
#include "shell/ZMMainWindowController.h"
#include "shell/ZMNavigationSheetController.h"
#include "shell/ZMParentWindow.h"
#include "util/ZMToolRunner.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

// Measures the import of one generated folder into an empty and a filled project, and a single
// ExifTool run over the same folder as the yardstick. The folder is made on first use and shared
// by all three benchmarks, while each import gets a new project with its own window. Each
// benchmark leaves its mean seconds in a global, and main prints the ratios from these once the
// benchmarks have run.
constexpr int kPhotos = 10000;
constexpr int kProjectPhotos = 50000;

// Makes one tagged master and copies its bytes, so that a single ExifTool run is enough for 10,000
// files. The temporary directory goes when the object is destroyed.
struct Folder
{
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/zm_bench_import-XXXXXX")};
    QString photos;
    QStringList paths;

    Folder()
    {
        photos = dir.filePath(QStringLiteral("DCIM"));
        QDir().mkpath(photos);
        QImage image(320, 240, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        // The painter is a temporary that ends with this statement, so the image is no longer
        // being painted on when it is saved.
        QPainter(&image).fillRect(40, 40, 120, 80, Qt::yellow);
        // Lies beside the DCIM folder and not in it, so neither the import nor the batch run
        // counts it as a photo.
        const QString master = dir.filePath(QStringLiteral("master.jpg"));
        image.save(master, "JPEG", 85);
        // Repeating -Keywords and -XMP-dc:Subject writes two entries into each list, and
        // -overwrite_original leaves no backup copy beside the master.
        runExifTool({"-config", "", "-q", "-q", "-overwrite_original", "-DateTimeOriginal=2024:05:01 10:20:30",
                     "-OffsetTimeOriginal=+02:00", "-GPSLatitude=47.3769", "-GPSLatitudeRef=N", "-GPSLongitude=8.5417",
                     "-GPSLongitudeRef=E", "-Keywords=Zurich", "-Keywords=Lake", "-XMP-dc:Subject=Zurich",
                     "-XMP-dc:Subject=Lake", master},
                    nullptr, nullptr);
        QFile file(master);
        file.open(QIODevice::ReadOnly);
        // Read only after ExifTool has finished, so that the copies carry the tags.
        const QByteArray bytes = file.readAll();
        for (int i = 0; i < kPhotos; ++i) {
            // Padded to five digits, so number 42 becomes IMG_00042.JPG.
            const QString path = photos + QStringLiteral("/IMG_%1.JPG").arg(i, 5, 10, QLatin1Char('0'));
            QFile copy(path);
            copy.open(QIODevice::WriteOnly);
            copy.write(bytes);
            paths << path;
        }
    }
};

// Made at the first call, which is slow; the benchmarks therefore call it before they start their
// clocks.
Folder &folder()
{
    static Folder instance;
    return instance;
}

struct Project
{
    ZMDocument document;
    // Declared after the document it points to, so it is destroyed before it.
    std::unique_ptr<ZMMainWindowController> controller;

    explicit Project(int photos)
    {
        document.initWithType(ZMDocument::TypeIdentifier);
        ManagedObjectContext *context = document.managedObjectContext();
        // Undo registration stays off until the pending changes of the filling have been
        // processed, and is on again when the import runs.
        context->undoManager()->disableUndoRegistration();
        for (int i = 0; i < photos; ++i) {
            auto *image = context->insert<Image>();
            // These paths lie outside the imported folder, so the older photos are different ones
            // although their first 10,000 names, such as IMG_00042.JPG, occur in both.
            const QString path = QStringLiteral("~/Pictures/Older/IMG_%1.JPG").arg(i, 5, 10, QLatin1Char('0'));
            image->setValue(QStringLiteral("sourceIdentifier"), QStringLiteral("/"));
            image->setValue(QStringLiteral("imageIdentifier"), path);
            image->setValue(QStringLiteral("previewPath"), path);
            image->setValue(QStringLiteral("masterPath"), path);
            image->setValue(QStringLiteral("name"), QStringLiteral("IMG_%1.JPG").arg(i, 5, 10, QLatin1Char('0')));
        }
        context->processPendingChanges();
        context->undoManager()->enableUndoRegistration();
        controller = std::make_unique<ZMMainWindowController>(&document);
        controller->window()->resize(1200, 800);
        controller->showWindow();
    }

    // Imports the folder through the sheets; the number of photos in the project afterwards.
    int import(const QString &path)
    {
        auto *page = new ZMImageImportSheetViewController;
        page->setFileAndFolderPaths({path});
        auto *sheet = new ZMNavigationSheetController(controller->sheetContext(), page);
        QEventLoop loop;
        // The handler may run before beginSheetWithCompletionHandler returns. A quit() before
        // exec() has no effect, so without this flag the loop would then wait forever.
        bool ended = false;
        sheet->beginSheetWithCompletionHandler([&](ZMSheetController *, int) {
            ended = true;
            loop.quit();
        });
        if (!ended)
            loop.exec();
        // Counts all photos in the project, the older ones included, so the caller must add those
        // to the number it expects.
        return int(document.managedObjectContext()->countForFetchRequest(FetchRequest(Image::entityName())));
    }
};

// The three times stay 0 until their benchmark has run, so a ratio is left out when a filter skips
// one of its two sides.
double g_emptySeconds = 0;
double g_largeSeconds = 0;
double g_batchSeconds = 0;

// Shared by both import benchmarks; stores the mean seconds per import in the given variable.
void runImport(benchmark::State &state, int projectPhotos, double *seconds)
{
    const QString path = folder().photos;
    double total = 0;
    for (auto _ : state) {
        // A new project for each iteration, so no import meets photos of an earlier one. Filling
        // it and opening its window come before the clock starts.
        Project project(projectPhotos);
        QElapsedTimer clock;
        clock.start();
        const int count = project.import(path);
        const double elapsed = clock.nsecsElapsed() / 1e9;
        state.SetIterationTime(elapsed);
        total += elapsed;
        // A photo left out, for instance as a supposed duplicate, fails the run: the large project
        // must end with 50,000 + 10,000 = 60,000.
        if (count != projectPhotos + kPhotos)
            state.SkipWithError("the import did not bring every photo");
    }
    *seconds = total / double(state.iterations());
    state.counters["photos_per_s"] = kPhotos / *seconds;
}

void BM_ImportIntoEmptyProject(benchmark::State &state) { runImport(state, 0, &g_emptySeconds); }
void BM_ImportIntoLargeProject(benchmark::State &state) { runImport(state, kProjectPhotos, &g_largeSeconds); }

void BM_BatchExifTool(benchmark::State &state)
{
    const QStringList &paths = folder().paths;
    // The arguments are made for one photo, then its path at the end is replaced by the folder.
    // One process thus reads the same properties from all the files; this relies on the path being
    // the last argument.
    QStringList arguments = ZMImageUtilities::vk_imagePropertiesExifToolArguments(paths.first());
    arguments.removeLast();
    arguments << folder().photos;
    double total = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        QByteArray output;
        const int status = runExifTool(arguments, &output, nullptr);
        const double seconds = clock.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        total += seconds;
        // The JSON output has one SourceFile key per file, so counting the quoted key shows
        // whether all 10,000 were read, even when the exit status is 0.
        if (status != 0 || output.count("\"SourceFile\"") != kPhotos)
            state.SkipWithError("the batch run failed");
    }
    g_batchSeconds = total / double(state.iterations());
    state.counters["photos_per_s"] = kPhotos / g_batchSeconds;
}

// Benchmarks run in the order of registration, so the batch run comes before the imports unless a
// filter leaves it out.
BENCHMARK(BM_BatchExifTool)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_ImportIntoEmptyProject)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_ImportIntoLargeProject)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    // Must be set before the QApplication is made, because Qt picks its platform plugin there.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ZMImageImportSheetViewController::install();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // For example, an import of 4 s against a batch run of 10 s prints 0.40, which meets the goal.
    if (g_emptySeconds > 0 && g_batchSeconds > 0)
        std::printf("import / batch exiftool = %.2f (%.2f s / %.2f s for %d photos; goal 0.5 or less)\n",
                    g_emptySeconds / g_batchSeconds, g_emptySeconds, g_batchSeconds, kPhotos);
    if (g_emptySeconds > 0 && g_largeSeconds > 0)
        std::printf("import into %d photos / into none = %.2f (%.2f s / %.2f s; goal 1.25 or less)\n", kProjectPhotos,
                    g_largeSeconds / g_emptySeconds, g_largeSeconds, g_emptySeconds);
    // Ends the shared pool explicitly while the application object still exists, not during static
    // destruction.
    ZMExifToolPool::shared().shutdown();
    return 0;
}
