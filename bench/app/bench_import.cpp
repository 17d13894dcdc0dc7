// Photo import: a folder of 10,000 small JPEGs (one 320 x 240 JPEG with a capture date and its
// offset, a GPS position and keywords written by ExifTool, copied) imported through the real
// sheets on a project window (offscreen), from the first page to the end of the timestamp page.
//   ImportAgainstBatchExifTool: five pairs, each one `exiftool -j` run with the reader's arguments
//                            over the folder followed by the wall time of the whole import into a
//                            new project, so that both meet the same load; each pair is printed
//                            with its ratio and the load (/proc/loadavg) at its start.
//   ImportIntoLargeProject:  the import into a project that already holds 50,000 other photos.
//   ImportFromPhotoLibrary:  the same photos as one album of a digiKam library (its database made
//                            beside them), imported as the media browser offers the album's photos.
// At the end the ratios are printed (the median of the pairs' ratios; the large import against the
// median empty one). Goals: empty import / batch run 0.5 or less; large project /
// empty project 1.25 or less (the duplicate lookup must not scan the project per photo); the main
// thread's CPU time (counter main_ms_per_photo) 0.5 ms a photo or less, from a folder and from a
// photo library alike.
// The files are made once in /tmp (about 100 MB) and removed afterwards.
// ZM_BENCH_PHOTOS sets another number of photos (e.g. 1000 for a quick run).
// Whatever the chain shows that waits for a user (an error list, an alert, a page asking for
// settings) is answered as a user would, with its default button, and named on stderr. A watchdog
// (ZM_BENCH_WATCHDOG seconds, 600 by default) fails the run and names what is on screen when the
// import has not ended by then, instead of waiting for ever.

#include "bench/BenchSupport.h"
#include "bench/app/BenchAnswerButton.h"

#include "app/ZMMainWindowController.h"
#include "geotag/ZMGeotagSheets.h"
#include "imaging/ZMExifToolPool.h"
#include "imaging/ZMImageUtilities.h"
#include "import/MediaBrowserLibraries.h"
#include "import/ZMImageImportSheetViewController.h"
#include "library/DigikamPhotoLibrary.h"
#include "model/Image.h"
#include "model/ZMDocument.h"
#include "platform/mediabrowser/MediaBrowserObject.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/SqliteDatabase.h"
#include "platform/store/UndoManager.h"
#include "tests/library/DigikamSchema.h"
#include "ui/ZMNavigationSheetController.h"
#include "ui/ZMParentWindow.h"
#include "ui/ZMSheetProgressViewController.h"
#include "ui/ZMUserDefaults.h"
#include "util/ZMToolRunner.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

namespace {

constexpr int kProjectPhotos = 50000;
// Batch runs and imports alternate in this many pairs.
constexpr int kPairs = 5;

int environmentNumber(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

const int kPhotos = environmentNumber("ZM_BENCH_PHOTOS", 10000);
const int kWatchdogSeconds = environmentNumber("ZM_BENCH_WATCHDOG", 600);

QString visibleTexts(QWidget *window)
{
    QStringList texts;
    for (QLabel *label : window->findChildren<QLabel *>())
        if (label->isVisible() && !label->text().isEmpty())
            texts << label->text().simplified();
    if (auto *box = qobject_cast<QMessageBox *>(window))
        texts << box->text() << box->informativeText();
    // Lists (the error list): their first rows, with the detail as the tool tip gives it.
    for (QAbstractItemView *view : window->findChildren<QAbstractItemView *>()) {
        if (qobject_cast<QHeaderView *>(view))
            continue;
        QAbstractItemModel *model = view->model();
        for (int row = 0; model && row < qMin(model->rowCount(), 5); ++row) {
            const QModelIndex index = model->index(row, 0);
            texts << index.data().toString() + QStringLiteral(" (") + index.data(Qt::ToolTipRole).toString()
                         + QLatin1Char(')');
        }
        if (model && model->rowCount() > 5)
            texts << QStringLiteral("... %1 rows").arg(model->rowCount());
    }
    texts.removeAll(QString());
    return texts.join(QStringLiteral(" | ")).left(1200);
}

// Answers what waits for a user: every visible top-level window except the project window and the
// import's own sheet while a working (progress) page is shown in it.
void answerWaitingWindows(QWidget *projectWindow, ZMNavigationSheetController *sheet)
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (!window->isVisible() || window == projectWindow)
            continue;
        if (sheet && window == sheet->window()
            && qobject_cast<ZMSheetProgressViewController *>(sheet->topSheetViewController()))
            continue;
        QAbstractButton *button = zmbench::answerButton(window);
        const char *page = sheet && window == sheet->window() && sheet->topSheetViewController()
                               ? sheet->topSheetViewController()->metaObject()->className()
                               : window->metaObject()->className();
        std::fprintf(stderr, "answered %s (%s) with \"%s\": %s\n", page, qPrintable(window->windowTitle()),
                     button ? qPrintable(button->text()) : "no button", qPrintable(visibleTexts(window)));
        if (button)
            button->click();
    }
}

[[noreturn]] void watchdogFired(QWidget *projectWindow)
{
    std::fprintf(stderr, "watchdog: the import did not end within %d s; on screen:\n", kWatchdogSeconds);
    for (QWidget *window : QApplication::topLevelWidgets())
        if (window->isVisible() && window != projectWindow)
            std::fprintf(stderr, "  %s (%s): %s\n", window->metaObject()->className(), qPrintable(window->windowTitle()),
                         qPrintable(visibleTexts(window)));
    std::fflush(stderr);
    std::fflush(stdout);
    std::_Exit(2);
}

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
        QPainter(&image).fillRect(40, 40, 120, 80, Qt::yellow);
        const QString master = dir.filePath(QStringLiteral("master.jpg"));
        image.save(master, "JPEG", 85);
        runExifTool({"-config", "", "-q", "-q", "-overwrite_original", "-DateTimeOriginal=2024:05:01 10:20:30",
                     "-OffsetTimeOriginal=+02:00", "-GPSLatitude=47.3769", "-GPSLatitudeRef=N", "-GPSLongitude=8.5417",
                     "-GPSLongitudeRef=E", "-Keywords=Zurich", "-Keywords=Lake", "-XMP-dc:Subject=Zurich",
                     "-XMP-dc:Subject=Lake", master},
                    nullptr, nullptr);
        QFile file(master);
        file.open(QIODevice::ReadOnly);
        const QByteArray bytes = file.readAll();
        for (int i = 0; i < kPhotos; ++i) {
            const QString path = photos + QStringLiteral("/IMG_%1.JPG").arg(i, 5, 10, QLatin1Char('0'));
            QFile copy(path);
            copy.open(QIODevice::WriteOnly);
            copy.write(bytes);
            paths << path;
        }
    }
};

Folder &folder()
{
    static Folder instance;
    return instance;
}

// The folder's photos as the one album of a digiKam library whose database lies beside them, the
// library in use while it lives.
struct PhotoLibraryAlbum
{
    std::unique_ptr<DigikamPhotoLibrary> library;

    PhotoLibraryAlbum()
    {
        const QString database = folder().dir.filePath(QStringLiteral("digiKam"));
        QDir().mkpath(database);
        QFile::remove(database + QStringLiteral("/digikam4.db")); // made anew for every run
        {
            SqliteDatabase db;
            db.open(database + QStringLiteral("/digikam4.db"), SqliteDatabase::OpenMode::ReadWriteCreate);
            for (const char *sql : digikamSchema())
                db.exec(QString::fromLatin1(sql));
            db.exec(QStringLiteral("BEGIN"));
            db.exec(QStringLiteral("INSERT INTO AlbumRoots (id, label, status, type, identifier, specificPath)"
                                   " VALUES (1, 'Photos', 0, 1, 'volumeid:?path=%1', '/')")
                        .arg(QString::fromLatin1(QUrl::toPercentEncoding(folder().dir.path()))));
            db.exec(QStringLiteral("INSERT INTO Albums (id, albumRoot, relativePath) VALUES (1, 1, '/DCIM')"));
            auto image = db.prepare(QStringLiteral("INSERT INTO Images (id, album, name, status, category) VALUES (?, 1, ?, 1, 1)"));
            for (int i = 0; i < kPhotos; ++i) {
                image->reset();
                image->bindAll({i + 1, QStringLiteral("IMG_%1.JPG").arg(i, 5, 10, QLatin1Char('0'))});
                image->run();
            }
            db.exec(QStringLiteral("COMMIT"));
        }
        Error error;
        library = DigikamPhotoLibrary::open(database, &error);
        if (!library)
            std::fprintf(stderr, "the digiKam library cannot be opened: %s\n", qPrintable(error.description()));
        PhotoLibrary::setCurrent(library.get());
    }
    ~PhotoLibraryAlbum() { PhotoLibrary::setCurrent(nullptr); }

    // The album's photos as the media browser's "Libraries" section shows them (the caller owns them).
    static QList<MediaBrowserObject *> objects()
    {
        QString unavailable;
        const QList<GenericLibrary::Album> albums = GenericLibrary::currentPhotoLibraryProvider().albums(&unavailable);
        return albums.isEmpty() ? QList<MediaBrowserObject *>() : albums.first().objects(1);
    }
};

struct Project
{
    ZMDocument document;
    std::unique_ptr<ZMMainWindowController> controller;

    explicit Project(int photos)
    {
        document.initWithType(ZMDocument::TypeIdentifier);
        ManagedObjectContext *context = document.managedObjectContext();
        context->undoManager()->disableUndoRegistration();
        for (int i = 0; i < photos; ++i) {
            auto *image = context->insert<Image>();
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

    // Imports what `choose` gives the first page through the sheets; the number of photos in the
    // project afterwards.
    int import(const std::function<void(ZMImageImportSheetViewController *)> &choose)
    {
        auto *page = new ZMImageImportSheetViewController;
        choose(page);
        auto *sheet = new ZMNavigationSheetController(controller->sheetContext(), page);
        QEventLoop loop;
        bool ended = false;
        QPointer<ZMNavigationSheetController> shown(sheet);
        QWidget *projectWindow = controller->window();
        QTimer answering;
        answering.setInterval(200);
        QObject::connect(&answering, &QTimer::timeout, [&] { answerWaitingWindows(projectWindow, shown); });
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [projectWindow] { watchdogFired(projectWindow); });
        sheet->beginSheetWithCompletionHandler([&](ZMSheetController *, int code) {
            ended = true;
            if (code != ZMSheetController::OK)
                std::fprintf(stderr, "the import sheet ended with %d\n", code);
            loop.quit();
        });
        answering.start();
        watchdog.start(kWatchdogSeconds * 1000);
        if (!ended)
            loop.exec();
        return int(document.managedObjectContext()->countForFetchRequest(FetchRequest(Image::entityName())));
    }
};

double g_emptySeconds = 0;
double g_largeSeconds = 0;

// One import into a new project with `projectPhotos` photos: its wall time (seconds) and the main
// thread's CPU time (ms); false when the project does not end with every photo.
bool importOnce(int projectPhotos, const std::function<void(ZMImageImportSheetViewController *)> &choose, double *seconds,
                double *mainMs)
{
    Project project(projectPhotos);
    QElapsedTimer clock;
    clock.start();
    const double cpuBefore = zmbench::threadCpuMs();
    const int count = project.import(choose);
    *seconds = clock.nsecsElapsed() / 1e9;
    *mainMs = zmbench::threadCpuMs() - cpuBefore;
    return count == projectPhotos + kPhotos;
}

void runImport(benchmark::State &state, int projectPhotos, double *seconds,
               const std::function<void(ZMImageImportSheetViewController *)> &choose)
{
    double total = 0;
    double mainMs = 0;
    for (auto _ : state) {
        double elapsed = 0;
        double ms = 0;
        if (!importOnce(projectPhotos, choose, &elapsed, &ms))
            state.SkipWithError("the import did not bring every photo");
        mainMs += ms;
        state.SetIterationTime(elapsed);
        total += elapsed;
    }
    *seconds = total / double(state.iterations());
    state.counters["photos_per_s"] = kPhotos / *seconds;
    // The main thread's CPU time per photo (goal 0.5 ms or less).
    state.counters["main_ms_per_photo"] = mainMs / double(state.iterations()) / kPhotos;
}

void importFolder(ZMImageImportSheetViewController *page) { page->setFileAndFolderPaths({folder().photos}); }

void BM_ImportIntoLargeProject(benchmark::State &state) { runImport(state, kProjectPhotos, &g_largeSeconds, importFolder); }

void BM_ImportFromPhotoLibrary(benchmark::State &state)
{
    const PhotoLibraryAlbum album;
    if (!album.library) {
        state.SkipWithError("the digiKam library cannot be opened");
        return;
    }
    QList<MediaBrowserObject *> objects = PhotoLibraryAlbum::objects();
    if (objects.size() != kPhotos) {
        state.SkipWithError("the album does not list every photo");
        qDeleteAll(objects);
        return;
    }
    QVariantList chosen;
    for (MediaBrowserObject *object : std::as_const(objects))
        chosen << QVariant::fromValue<QObject *>(object);
    double seconds = 0;
    runImport(state, 0, &seconds, [&chosen](ZMImageImportSheetViewController *page) { page->setMediaBrowserObjects(chosen); });
    qDeleteAll(objects);
}

using zmbench::loadAverage;
using zmbench::median;

// One batch ExifTool run with the reader's arguments over the folder: its wall time (seconds), or
// a negative number when it failed or did not report every photo.
double batchExifToolOnce()
{
    QStringList arguments = ZMImageUtilities::vk_imagePropertiesExifToolArguments(folder().paths.first());
    arguments.removeLast();
    arguments << folder().photos;
    QElapsedTimer clock;
    clock.start();
    QByteArray output;
    const int status = runExifTool(arguments, &output, nullptr);
    const double seconds = clock.nsecsElapsed() / 1e9;
    return status == 0 && output.count("\"SourceFile\"") == kPhotos ? seconds : -1;
}

QList<double> g_ratios;

// Each iteration is a pair: the batch run, then the import into an empty project, so that both
// meet the same load. Each pair is printed with the load at its start; the time is the import's.
void BM_ImportAgainstBatchExifTool(benchmark::State &state)
{
    QList<double> batches;
    QList<double> imports;
    double mainMs = 0;
    for (auto _ : state) {
        const QString load = loadAverage();
        const double batch = batchExifToolOnce();
        double import = 0;
        double ms = 0;
        const bool complete = importOnce(0, importFolder, &import, &ms);
        state.SetIterationTime(import);
        if (batch <= 0 || !complete) {
            state.SkipWithError(batch <= 0 ? "the batch run failed" : "the import did not bring every photo");
            break;
        }
        batches << batch;
        imports << import;
        mainMs += ms;
        g_ratios << import / batch;
        std::printf("pair %lld: batch exiftool %.2f s, import %.2f s, import / batch %.2f (load %s)\n",
                    static_cast<long long>(g_ratios.size()), batch, import, import / batch, qPrintable(load));
        std::fflush(stdout);
    }
    if (imports.isEmpty())
        return;
    g_emptySeconds = median(imports);
    state.counters["batch_photos_per_s"] = kPhotos / median(batches);
    state.counters["photos_per_s"] = kPhotos / g_emptySeconds;
    state.counters["median_ratio"] = median(g_ratios);
    state.counters["main_ms_per_photo"] = mainMs / double(imports.size()) / kPhotos;
}

BENCHMARK(BM_ImportAgainstBatchExifTool)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kPairs);
BENCHMARK(BM_ImportIntoLargeProject)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_ImportFromPhotoLibrary)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    zmbench::chooseBenchDisplay();
    // Factory settings as the application has them, none of the user's.
    QTemporaryDir settings(QDir::tempPath() + QStringLiteral("/zm_bench_import_settings-XXXXXX"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(settings.path()));
    QApplication app(argc, argv);
    ZMUserDefaults::initialize();
    // The sheets of the chain: the import, then the camera set-up, timestamps and geotagging pages.
    ZMImageImportSheetViewController::install();
    ZMGeotagSheets::install();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!g_ratios.isEmpty())
        std::printf("import / batch exiftool = %.2f (median of %lld alternated pairs for %d photos; goal 0.5 or less)\n",
                    median(g_ratios), static_cast<long long>(g_ratios.size()), kPhotos);
    if (g_emptySeconds > 0 && g_largeSeconds > 0)
        std::printf("import into %d photos / into none = %.2f (%.2f s / %.2f s; goal 1.25 or less)\n", kProjectPhotos,
                    g_largeSeconds / g_emptySeconds, g_largeSeconds, g_emptySeconds);
    ZMExifToolPool::shared().shutdown();
    return 0;
}
