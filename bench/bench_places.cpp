// Saved-places speed: 10,000 places in 100 groups with accented names (as typed into the map
// search and the inspector's fields). Goals: a search by words within 5 ms, the empty text (every
// enabled place) within 20 ms, a prefix search limited to 10 within 2 ms, so typing never stalls;
// opening the store and filling a places menu for the first time within 1 s.

#include "BenchSupport.h"

#include "model/Place.h"
#include "model/PlaceGroup.h"
#include "places/ZMPlacesManager.h"
#include "places/ZMPlacesMenuManager.h"
#include "platform/store/ManagedObjectContext.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMenu>
#include <QTemporaryDir>

#include <memory>

namespace {

constexpr int kGroups = 100;
constexpr int kPlacesPerGroup = 100;

const char *const kWords[] = {"Zürich", "Genève", "Bern", "Köln", "Málaga", "Besançon", "Łódź", "Ærøskøbing",
                              "São Paulo", "Český Krumlov", "Berlin", "Reykjavík", "Kraków", "Dubrovnik"};

QTemporaryDir *storeFolder()
{
    static QTemporaryDir dir;
    return &dir;
}

// The folder's store with the places written (once per run).
void makeStore()
{
    static bool made = false;
    if (made)
        return;
    made = true;
    ZMPlacesManager manager(storeFolder()->path());
    ManagedObjectContext *context = manager.managedObjectContext();
    int n = 0;
    for (int g = 0; g < kGroups; ++g) {
        auto *group = PlaceGroup::insertInManagedObjectContext(context);
        group->setPlaceName(QStringLiteral("Trip %1").arg(g));
        group->setPlaceSortIndexValue(g);
        for (int p = 0; p < kPlacesPerGroup; ++p, ++n) {
            auto *place = Place::insertInManagedObjectContext(context);
            const QString word = QString::fromUtf8(kWords[n % std::size(kWords)]);
            place->setPlaceName(QStringLiteral("%1 %2").arg(word).arg(n));
            place->setPlaceDefaultDescription(QStringLiteral("Café %1, %2").arg(n % 97).arg(QString::fromUtf8(kWords[(n / 7) % std::size(kWords)])));
            place->setCountry(QString::fromUtf8(kWords[(n / 3) % std::size(kWords)]), false);
            place->setLatitude(-60.0 + (n % 120));
            place->setLongitude(-170.0 + (n % 340));
            place->setPlaceSortIndexValue(p);
            place->setParent(group);
        }
        if (g % 10 == 9)
            group->setDisabledValue(true);
    }
    manager.save();
}

ZMPlacesManager &manager()
{
    makeStore();
    static ZMPlacesManager shared(storeFolder()->path());
    return shared;
}

void SearchByWords(benchmark::State &state)
{
    ZMPlacesManager &m = manager();
    int found = 0;
    for (auto _ : state)
        found = int(m.placesWithSearchString(QStringLiteral("zur  cafe"), false, false, 0)->size());
    state.counters["found"] = found;
}
BENCHMARK(SearchByWords)->Unit(benchmark::kMillisecond);

void SearchEmptyText(benchmark::State &state)
{
    ZMPlacesManager &m = manager();
    int found = 0;
    for (auto _ : state)
        found = int(m.placesWithSearchString(QString(), true, false, -1)->size());
    state.counters["found"] = found;
}
BENCHMARK(SearchEmptyText)->Unit(benchmark::kMillisecond);

void PrefixLimit10(benchmark::State &state)
{
    ZMPlacesManager &m = manager();
    int found = 0;
    for (auto _ : state)
        found = int(m.placesWithPrefix(QStringLiteral("ces"), QStringLiteral("country"), false, 10)->size());
    state.counters["found"] = found;
}
BENCHMARK(PrefixLimit10)->Unit(benchmark::kMillisecond);

// A search after one rename: only the renamed place is folded again.
void SearchAfterRename(benchmark::State &state)
{
    ZMPlacesManager &m = manager();
    Place *place = m.placesWithSearchString(QStringLiteral("bern"), false, true, 1)->first();
    int i = 0;
    for (auto _ : state) {
        place->setPlaceName(QStringLiteral("Bern renamed %1").arg(++i));
        benchmark::DoNotOptimize(m.placesWithSearchString(QStringLiteral("bern"), false, false, 10));
    }
}
BENCHMARK(SearchAfterRename)->Unit(benchmark::kMillisecond);

void OpenAndFirstMenu(benchmark::State &state)
{
    makeStore();
    for (auto _ : state) {
        ZMPlacesManager opened(storeFolder()->path());
        QMenu menu;
        ZMPlacesMenuManager menus;
        menus.setPlacesManager(&opened);
        menus.populateMenu(&menu);
        benchmark::DoNotOptimize(menu.actions().size());
    }
}
BENCHMARK(OpenAndFirstMenu)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    return zmbench::runBenchmarksWithApplication(argc, argv);
}
