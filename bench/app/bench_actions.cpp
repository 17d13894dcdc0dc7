// The project window's item validation: every menu item and toolbar item of a window validated
// once, as a menu opening or the toolbar's update does, with 50,000 photos listed and selected.
//
// Goal: one pass over every item within 1 ms (BM_ValidateEveryItem50000Selected).
#include "bench/BenchSupport.h"

#include "app/ZMMainMenu.h"
#include "app/ZMMainViewController.h"
#include "app/ZMMainWindowController.h"
#include "model/Image.h"
#include "model/ZMDocument.h"
#include "platform/store/ArrayController.h"
#include "platform/store/ManagedObjectContext.h"
#include "ui/ZMFeatureSheetFactory.h"
#include "ui/ZMParentWindow.h"
#include "ui/ZMSheetViewController.h"
#include "ui/ZMToolbar.h"

#include <benchmark/benchmark.h>

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QTimeZone>

#include <memory>

namespace {

constexpr int kPhotos = 50000;

// Setup runs once per call and stays outside the timed loop: fill a project, open its window,
// select every photo, gather the items. Only the validation calls are measured.
void BM_ValidateEveryItem50000Selected(benchmark::State &state)
{
    // Every feature installed, so that no item stops at its missing maker.
    for (const auto &[identifier, action] : ZMMainViewController::toolbarItemActions())
        ZMFeatureSheetFactory::setSheetMaker(action, [](ZMProjectWindow *) -> ZMSheetViewController * { return nullptr; });

    auto document = std::make_unique<ZMDocument>();
    Error error;
    if (!document->initWithType(ZMDocument::TypeIdentifier, &error)) {
        state.SkipWithError("no project");
        return;
    }
    // A fixed UTC start gives each run the same data. Photo i lies i seconds later, so the last,
    // 49,999, falls at 21:53:19 the same day.
    const QDateTime start(QDate(2024, 6, 1), QTime(8, 0), QTimeZone::utc());
    for (int i = 0; i < kPhotos; ++i) {
        Image *image = document->managedObjectContext()->insert<Image>();
        image->setName(QStringLiteral("IMG_%1.JPG").arg(i));
        image->setTimestamp(start.addSecs(i));
        image->setMasterPath(QStringLiteral("/photos/IMG_%1.JPG").arg(i));
    }
    auto *controller = new ZMMainWindowController(document.get());
    new ZMMainMenu(controller, nullptr);
    QCoreApplication::processEvents();
    ArrayController *photos = controller->imagesArrayController();
    photos->setSelectedObjects(photos->arrangedObjects());
    // A shorter selection would make validation look cheaper than it is, so the run stops with an
    // error instead of reporting a time.
    if (photos->selectedObjects().size() != kPhotos) {
        state.SkipWithError("photos not listed");
        return;
    }

    // Gathered before timing, so that searching the window's object tree does not count. Items
    // without an action name are left out.
    QList<QObject *> items;
    for (QAction *item : controller->window()->findChildren<QAction *>())
        if (!ZMToolbar::actionOfItem(item).isEmpty())
            items << item;
    for (QAction *item : controller->toolbar()->items())
        if (!ZMToolbar::actionOfItem(item).isEmpty())
            items << item;

    // One iteration is a whole pass, so the reported time is for all items together. DoNotOptimize
    // keeps the unused results from being optimized away.
    for (auto _ : state)
        for (QObject *item : std::as_const(items))
            benchmark::DoNotOptimize(controller->validateUserInterfaceItem(item));
    // Divide the pass time by this for the cost per item: 500 µs over 100 items is 5 µs each.
    state.counters["items"] = double(items.size());
    // The controller holds a plain pointer to the document, so it goes first, while the unique_ptr
    // still keeps the document alive.
    delete controller;
}
// In microseconds, the 1 ms goal reads as 1000.
BENCHMARK(BM_ValidateEveryItem50000Selected)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

} // namespace

int main(int argc, char **argv)
{
    return zmbench::runBenchmarksWithApplication(argc, argv);
}
