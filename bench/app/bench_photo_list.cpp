// The photo list and the inspector on a project window with 50,000 photos (offscreen platform).
//   PaintTable:          the table painted once after it is shown (goal: 300 ms or less).
//   Sort:                a new first sort key (goal: 150 ms or less).
//   FlipDirection:       the same key turned round (goal: a quarter of Sort or less).
//   FlagAll:             every photo flagged by the toggle, one undo step (goal: 2 s or less).
//   SelectAll:           all photos selected, header and inspector updated (goal: 300 ms or less).
//   CompletionKeystroke: the completion list of a city field for one typed letter (goal: 50 ms).
//   DragStart:           what a drag of 10,000 photos carries and shows (goal: 100 ms or less).

#include "bench/BenchSupport.h"

#include "app/ZMMainViewController.h"
#include "app/ZMMainWindowController.h"
#include "app/ZMMasterViewController.h"
#include "model/Image.h"
#include "model/ZMDocument.h"
#include "photos/ZMImagesTableView.h"
#include "photos/ZMImagesViewController.h"
#include "photos/ZMInspectorAutocompletionHelper.h"
#include "photos/ZMInspectorViewController.h"
#include "platform/store/ArrayController.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/UndoManager.h"
#include "ui/ZMParentWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMimeData>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int kPhotos = 50000;

struct Project
{
    ZMDocument document;
    std::unique_ptr<ZMMainWindowController> controller;
    ZMImagesViewController *images = nullptr;

    Project()
    {
        document.initWithType(ZMDocument::TypeIdentifier);
        ManagedObjectContext *context = document.managedObjectContext();
        context->undoManager()->disableUndoRegistration();
        const QStringList cities{"Paris", "Prague", "Porto", "Bern", "Berlin", "Zurich"};
        const QDateTime start(QDate(2024, 5, 1), QTime(8, 0), Qt::UTC);
        for (int i = 0; i < kPhotos; ++i) {
            auto *image = context->insert<Image>();
            image->setValue(QStringLiteral("name"), QStringLiteral("IMG_%1.JPG").arg(i, 5, 10, QLatin1Char('0')));
            image->setValue(QStringLiteral("timestamp"), start.addSecs(i / 3));
            image->setValue(QStringLiteral("latitude"), 47.0 + i * 1e-5);
            image->setValue(QStringLiteral("longitude"), 8.0 + i * 1e-5);
            image->setValue(QStringLiteral("city"), cities.at(i % cities.size()));
        }
        context->processPendingChanges();
        context->undoManager()->enableUndoRegistration();
        controller = std::make_unique<ZMMainWindowController>(&document);
        if (!controller->imagesArrayController()->managedObjectContext())
            controller->imagesArrayController()->setManagedObjectContext(context);
        images = controller->mainViewController()->masterViewController()->imagesViewController();
        images->selectTabAtIndex(ZMImagesViewController::TableTab);
        controller->window()->resize(1200, 800);
    }
};

// Closed before the application ends (the window's last acts reach the screens).
Project &project() { return zmbench::keptForRun<Project>(); }

void BM_PaintTable(benchmark::State &state)
{
    Project &p = project();
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        p.controller->showWindow();
        QApplication::processEvents();
        p.images->imagesTableView()->viewport()->grab();
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        p.controller->window()->hide();
        QApplication::processEvents();
    }
}

void BM_Sort(benchmark::State &state)
{
    ArrayController *list = project().controller->imagesArrayController();
    bool byName = false;
    for (auto _ : state) {
        list->setSortDescriptors({{byName ? QStringLiteral("name") : QStringLiteral("latitude"), true},
                                  {QStringLiteral("timestamp"), true}});
        byName = !byName;
    }
}

void BM_FlipDirection(benchmark::State &state)
{
    ArrayController *list = project().controller->imagesArrayController();
    list->setSortDescriptors({{QStringLiteral("timestamp"), true}, {QStringLiteral("name"), true}});
    bool ascending = true;
    for (auto _ : state) {
        ascending = !ascending;
        list->setSortDescriptors({{QStringLiteral("timestamp"), ascending}, {QStringLiteral("name"), true}});
    }
}

void BM_FlagAll(benchmark::State &state)
{
    Project &p = project();
    ArrayController *list = p.controller->imagesArrayController();
    list->selectAll();
    for (auto _ : state) {
        p.images->toggleImageFlags(nullptr);
        QApplication::processEvents();
    }
}

void BM_SelectAll(benchmark::State &state)
{
    Project &p = project();
    ArrayController *list = p.controller->imagesArrayController();
    for (auto _ : state) {
        list->clearSelection();
        QApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        list->selectAll();
        QApplication::processEvents();
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
    }
}

void BM_CompletionKeystroke(benchmark::State &state)
{
    Project &p = project();
    ZMInspectorViewController *inspector = p.controller->mainViewController()->inspectorViewController();
    ZMInspectorAutocompletionHelper *city = inspector->autocompletionHelper(QStringLiteral("city"));
    for (auto _ : state)
        benchmark::DoNotOptimize(city->completions(QStringLiteral("P")));
}

void BM_DragStart(benchmark::State &state)
{
    Project &p = project();
    const QList<Image *> all = p.images->arrangedImages();
    const QList<Image *> dragged = all.mid(0, 10000);
    for (auto _ : state) {
        std::unique_ptr<QMimeData> data(ZMImagesViewController::dragMimeData(dragged));
        benchmark::DoNotOptimize(ZMImagesViewController::dragPixmap(dragged));
    }
}

BENCHMARK(BM_PaintTable)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_Sort)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_FlipDirection)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_FlagAll)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SelectAll)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_CompletionKeystroke)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_DragStart)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    return zmbench::runBenchmarksWithApplication(argc, argv);
}
