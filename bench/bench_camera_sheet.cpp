// The camera set-up sheet: its opening on long imported logs, building a track line and the click
// hit test.
//
// Goals: the sheet opened on one imported log of 1,000,000 points and 20 of 100,000 paints within
// 100 ms of the command, and neither that nor the guess of the photos' zone nor the lines make any
// log's stored form (BM_SheetOpensOnImportedLogs); a track of 1,000,000 points never blocks the
// main thread over 50 ms (the main thread only reads the segment's points or stored bytes,
// BM_ReadSegmentOnMainThread1M, and adds the line to the map, BM_AddLineOnMainThread; decoding and
// building happen on a worker); a click hit test over 100 lines takes under 5 ms
// (BM_HitTest100Lines).
#include "BenchSupport.h"

#include "geotag/ZMCameraSheetViewController.h"
#include "map/MapModel.h"
#include "map/ZMPolyline.h"
#include "model/Camera.h"
#include "model/TrackLog.h"
#include "model/TrackSegment.h"
#include "model/ZMDocument.h"
#include "model/ZMTrackPoints.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/OnDemandValue.h"
#include "ui/ZMNavigationSheetController.h"
#include "ui/ZMSheetContext.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QTimeZone>

#include <cmath>

namespace {

QVariantList trackPoints(int count, double latitude, double longitude)
{
    const QDateTime start(QDate(2024, 6, 1), QTime(8, 0), QTimeZone::utc());
    QVariantList points;
    points.reserve(count);
    for (int i = 0; i < count; ++i) {
        const double t = i / double(count);
        points.append(QVariantMap{{QStringLiteral("latitude"), latitude + 2.0 * t + 0.01 * std::sin(i * 0.01)},
                                  {QStringLiteral("longitude"), longitude + 3.0 * t + 0.01 * std::cos(i * 0.013)},
                                  {QStringLiteral("timestamp"), start.addSecs(i)}});
    }
    return points;
}

void BM_BuildLineOnWorker1M(benchmark::State &state)
{
    const QVariantList points = trackPoints(1000000, 45, 5);
    for (auto _ : state)
        benchmark::DoNotOptimize(ZMCameraSheetViewController::createTrackLineWithPoints(points));
}
BENCHMARK(BM_BuildLineOnWorker1M)->Unit(benchmark::kMillisecond)->Iterations(3);

// A project with one segment of 1,000,000 points.
struct SegmentProject
{
    ZMDocument document;
    TrackSegment *segment = nullptr;

    bool open()
    {
        Error error;
        if (!document.initWithType(ZMDocument::TypeIdentifier, &error))
            return false;
        segment = document.managedObjectContext()->insert<TrackSegment>();
        segment->setPoints(trackPoints(1000000, 45, 5));
        return true;
    }
};

void BM_ReadSegmentOnMainThread1M(benchmark::State &state)
{
    SegmentProject *p = zmbench::openedOnce<SegmentProject>();
    if (!p) {
        state.SkipWithError("could not build the project");
        return;
    }
    for (auto _ : state) {
        // As in a project just opened: the points not decoded yet.
        p->segment->setPointsCache(std::nullopt);
        benchmark::DoNotOptimize(ZMCameraSheetViewController::readTrackLinePoints(p->segment));
    }
}
BENCHMARK(BM_ReadSegmentOnMainThread1M)->Unit(benchmark::kMillisecond);

void BM_DecodeAndBuildLineOnWorker1M(benchmark::State &state)
{
    SegmentProject *p = zmbench::openedOnce<SegmentProject>();
    if (!p) {
        state.SkipWithError("could not build the project");
        return;
    }
    const ZMCameraSheetViewController::TrackLinePoints stored{std::nullopt, p->segment->trackPointArray()};
    for (auto _ : state)
        benchmark::DoNotOptimize(ZMCameraSheetViewController::createTrackLine(stored));
}
BENCHMARK(BM_DecodeAndBuildLineOnWorker1M)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_AddLineOnMainThread(benchmark::State &state)
{
    const MapPolylinePtr line = ZMCameraSheetViewController::createTrackLineWithPoints(trackPoints(1000000, 45, 5));
    for (auto _ : state) {
        MapModel model;
        model.setViewSize({800, 300});
        model.addOverlay(line, ZMCameraSheetViewController::trackLineColor(), 3.0);
        benchmark::DoNotOptimize(model.overlays().size());
    }
}
BENCHMARK(BM_AddLineOnMainThread)->Unit(benchmark::kMillisecond)->Iterations(5);

// A project with logs as the GPX import leaves them (each segment holding its decoded points, its
// stored form made from them only when read or saved): one of 1,000,000 points near Phoenix, then
// 20 of 100,000 points, a point a second; on a shown project window. No photo has a position and
// the camera is not set up, as before the first geotagging: the sheet guesses the photos' zone
// from the first log.
struct ImportedLogsProject
{
    ZMDocument document;
    QMainWindow window;
    qint64 points = 0;

    bool open()
    {
        Error error;
        if (!document.initWithType(ZMDocument::TypeIdentifier, &error))
            return false;
        QDateTime start(QDate(2024, 6, 1), QTime(6, 0), QTimeZone::utc());
        if (!addLog(start, 1000000, 33.4, -112.1))
            return false;
        for (int i = 0; i < 20; ++i) {
            start = start.addSecs(1000000 + 3600);
            if (!addLog(start, 100000, 36.0 + 0.1 * i, -110.0))
                return false;
        }
        document.undoManager()->removeAllActions();
        window.setCentralWidget(new QLabel(QStringLiteral("Photos")));
        window.setGeometry(100, 100, 1000, 700);
        window.show();
        QCoreApplication::processEvents();
        return true;
    }

    bool addLog(const QDateTime &start, int count, double latitude, double longitude)
    {
        ZMTrackPointsBuilder builder(count);
        for (int i = 0; i < count; ++i) {
            const double t = i / double(count);
            builder.addReal(QStringLiteral("altitude"), 400 + 100 * std::sin(i * 0.001));
            builder.addReal(QStringLiteral("latitude"), latitude + 0.5 * t + 0.001 * std::sin(i * 0.01));
            builder.addReal(QStringLiteral("longitude"), longitude + 0.8 * t + 0.001 * std::cos(i * 0.013));
            builder.addDate(QStringLiteral("timestamp"), start.toMSecsSinceEpoch() + i * 1000LL);
            builder.endPoint();
        }
        const QDateTime end = start.addSecs(count - 1);
        const QVariantMap segment{{QStringLiteral("beginDate"), start},
                                  {QStringLiteral("endDate"), end},
                                  {TrackSegment::decodedPointsKey(), QVariant::fromValue(builder.finish())}};
        points += count;
        return TrackLog::trackLogFromProperties({{QStringLiteral("beginDate"), start},
                                                 {QStringLiteral("endDate"), end},
                                                 {QStringLiteral("segments"), QVariantList{segment}}},
                                                document.managedObjectContext());
    }
};

// From the command to the sheet's first painted frame (the time reported), then on until every
// log's line is on its map; "lines_ms" is that. "made" counts the stored forms made whole from the
// command until the sheet was cancelled (goal 0); "mem_MB" the growth of the peak memory meanwhile.
// The first opening of the run (cold: the city database read for the zone guess) is reported apart.
void BM_SheetOpensOnImportedLogs(benchmark::State &state)
{
    ImportedLogsProject *p = zmbench::openedOnce<ImportedLogsProject>();
    if (!p) {
        state.SkipWithError("could not build the project");
        return;
    }
    ZMNavigationSheetController::setAnimatesPushes(false);
    const quint64 madeBefore = OnDemandValue::madeWholeCount();
    QList<double> sheetMs, linesMs;
    double peakGrowth = 0;
    for (auto _ : state) {
        const double peakBefore = zmbench::peakMB();
        zmbench::FirstPaint paint;
        qApp->installEventFilter(&paint);
        bool ended = false;
        paint.clock.start();
        auto *page = new ZMCameraSheetViewController;
        QPointer<ZMNavigationSheetController> sheet =
            new ZMNavigationSheetController(ZMSheetContext::forDocument(&p->document, &p->window), page);
        sheet->beginSheetWithCompletionHandler([&ended](ZMSheetController *, int) { ended = true; });
        paint.window = sheet->window();
        while (paint.paintedAt < 0 && paint.clock.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double shown = paint.paintedAt / 1e6;
        while (page->trackPolylines().size() < 21 && paint.clock.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double lines = paint.clock.nsecsElapsed() / 1e6;
        qApp->removeEventFilter(&paint);
        state.SetIterationTime(shown / 1000);
        if (paint.paintedAt < 0 || page->trackPolylines().size() < 21) {
            state.SkipWithError("the sheet or its lines did not come");
            break;
        }
        sheetMs << shown;
        linesMs << lines;
        peakGrowth = std::max(peakGrowth, zmbench::peakMB() - peakBefore);
        std::fprintf(stderr, "opening %lld: sheet %.1f ms, lines %.1f ms, zone %s\n", qlonglong(sheetMs.size()), shown, lines,
                     qPrintable(page->photoTimeZone().name()));
        page->cancel();
        while (!ended && paint.clock.elapsed() < 90000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    ZMNavigationSheetController::setAnimatesPushes(true);
    if (sheetMs.isEmpty())
        return;
    state.counters["first_ms"] = sheetMs.first();
    state.counters["later_median_ms"] = zmbench::median(sheetMs.mid(1));
    state.counters["lines_median_ms"] = zmbench::median(linesMs);
    state.counters["made"] = double(OnDemandValue::madeWholeCount() - madeBefore);
    state.counters["mem_MB"] = peakGrowth;
    state.counters["points"] = double(p->points);
    state.SetLabel(QStringLiteral("load %1").arg(zmbench::loadAverage()).toStdString());
}
BENCHMARK(BM_SheetOpensOnImportedLogs)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);

void BM_HitTest100Lines(benchmark::State &state)
{
    MapModel model;
    model.setViewSize({800, 300});
    QList<MapPolylinePtr> lines;
    for (int i = 0; i < 100; ++i) {
        // Lines of 2,000 points side by side, all in view.
        lines.append(ZMCameraSheetViewController::createTrackLineWithPoints(trackPoints(2000, 45 + i * 0.02, 5)));
        model.addOverlay(lines.last(), ZMCameraSheetViewController::trackLineColor(), 3.0);
    }
    model.setVisibleMapRect(model.overlayFor(lines.first())->boundingMapRect.united(
        model.overlayFor(lines.last())->boundingMapRect));
    const QPointF click = model.viewPointForCoordinate({46.0, 6.5});
    for (auto _ : state)
        benchmark::DoNotOptimize(ZMCameraSheetViewController::trackPointHit(model, lines, click));
}
BENCHMARK(BM_HitTest100Lines)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Factory settings, none of the user's (a zone the user set would stop the guess).
    QTemporaryDir settings(QDir::tempPath() + QStringLiteral("/zm_bench_camera_sheet_settings-XXXXXX"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(settings.path()));
    return zmbench::runBenchmarksWithApplication(argc, argv);
}
