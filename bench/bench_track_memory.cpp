// Track memory: what a long logger track costs once the program uses it. A project holding one
// log of 3,000,000 points (one segment, a point a second for some five weeks: time, latitude,
// longitude, altitude, speed and heading) is written in the stored form the GPX import writes,
// saved, and opened again as a user opens it. Then, one stage after the other:
//   stored   the segment's stored points are read from the project file;
//   matcher  10,000 photos are placed along the log by the matcher (which reads the points);
//   line     the camera sheet draws the segment's line from its stored points;
//   map      the map pane's provider shows the segment's track line, fitted into view, and draws
//            it (the path the project window's map takes; a map drawn once before, so that its
//            base layer is not counted);
//   export   the photo GPX export gathers the log's track (two photos, at the log's first and last
//            second, so that the whole log is in its window) and writes its file;
//   kml      the Google Earth export makes the log's track entries for the same window and renders
//            them into a KML file with the "Photos" template.
//
// Reported per stage: the peak resident memory (VmHWM) above what the process held when the stage
// began, per point (stored_bytes_per_point, matcher_bytes_per_point, line_bytes_per_point,
// map_bytes_per_point, export_bytes_per_point, kml_bytes_per_point), the matcher stage's wall
// time and the written files' sizes per point. Goal: each stage costs at most 64 bytes per point
// beyond the stored form.
//
// TrackSession measures what a user who opens the project, shows the map and matches photos pays,
// each stage in a process of its own (so that no stage is charged for memory an earlier one
// left, nor hides what it takes in memory an earlier one freed) and all three in one process:
//   open     the project is opened and the segment's stored points read and decoded, as the
//            project window does when it opens a project;
//   map      (after an open) the map pane's provider shows the segment's line, fitted into view,
//            and draws it (a map drawn once before, so that its base layer is not counted);
//   match    (after an open) 10,000 photos are placed along the log by the matcher.
// Reported per point: each stage's peak above what its process held when the stage began
// (open_fresh_bytes_per_point, map_fresh_bytes_per_point, match_fresh_bytes_per_point), the
// peak of one process that runs all three above what it held before the open
// (session_bytes_per_point), the stored form read into memory (stored_bytes_per_point) and what
// the session takes beyond it (session_beyond_stored_bytes_per_point; goal: at most 64).
//
// ZM_BENCH_KEEP=<folder> keeps the written GPX and KML files there (to compare the files of two
// builds byte for byte).

#include "BenchSupport.h"

#include "earth/ZMKMLTrackEntries.h"
#include "export/ZMGPXExportOperation.h"
#include "export/ZMImageGPXExportSheetViewController.h"
#include "export/ZMTemplateRendering.h"

#include "geotag/ZMCameraSheetViewController.h"
#include "geotag/ZMImageGeocodingSheetViewController.h"
#include "map/ZMAppleMapProviderViewController.h"
#include "map/ZMAppleMapView.h"
#include "map/ZMPolyline.h"
#include "model/Configuration.h"
#include "model/Image.h"
#include "model/TrackLog.h"
#include "model/TrackSegment.h"
#include "model/ZMModel.h"
#include "model/ZMPersistentStoreCoordinator.h"
#include "platform/PropertyListArrayWriter.h"
#include "platform/store/ManagedObjectContext.h"
#include "util/ZMDateFormatter.h"

#include <benchmark/benchmark.h>

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>

#include <QApplication>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>

namespace {

constexpr qint64 kPoints = 3000000;
constexpr int kPhotos = 10000;
const QDateTime kStart(QDate(2024, 6, 1), QTime(0, 0), QTimeZone::utc());

// The log's points in their stored form, written as the GPX import writes them (keys in order).
QByteArray storedPoints()
{
    Error error;
    const QByteArray bytes = PropertyList::DictionaryArrayWriter::write(
        [](PropertyList::DictionaryArrayWriter &writer) {
            const qint64 start = kStart.toMSecsSinceEpoch();
            for (qint64 i = 0; i < kPoints; ++i) {
                writer.addReal(QStringLiteral("altitude"), 500.0 + double(i % 300));
                writer.addReal(QStringLiteral("heading"), double(i % 360));
                writer.addReal(QStringLiteral("latitude"), 46.0 + double(i) * 1e-7);
                writer.addReal(QStringLiteral("longitude"), 7.0 + std::sin(double(i) * 1e-5));
                writer.addReal(QStringLiteral("speed"), 1.5 + double(i % 7) * 0.25);
                writer.addDate(QStringLiteral("timestamp"), start + i * 1000);
                writer.endDictionary();
            }
        },
        &error);
    if (error)
        qWarning() << error.description();
    return bytes;
}

struct Project
{
    QTemporaryDir dir;
    QString file; // a project made by another process, when set
    std::unique_ptr<ZMPersistentStoreCoordinator> coordinator;
    std::unique_ptr<ManagedObjectContext> context;

    QString path() const { return file.isEmpty() ? dir.filePath(QStringLiteral("Logger.zmproj")) : file; }

    bool open()
    {
        coordinator = std::make_unique<ZMPersistentStoreCoordinator>(ZMModel::zemlografModel());
        Error error;
        if (!coordinator->addPersistentStore(PersistentStoreCoordinator::SQLiteStoreType, {}, path(), {}, &error)) {
            qWarning() << error.description();
            return false;
        }
        context = std::make_unique<ManagedObjectContext>();
        context->setPersistentStoreCoordinator(coordinator.get());
        context->setUndoManager(nullptr);
        return true;
    }

    void close()
    {
        context.reset();
        coordinator.reset();
    }

    // Writes the project with its log and closes it.
    bool make()
    {
        if (!open())
            return false;
        Configuration *configuration = Configuration::configurationInContext(context.get());
        if (!configuration)
            return false;
        configuration->setMatchingLimitSecondsValue(600);
        const QDateTime end = kStart.addSecs(kPoints - 1);
        const QVariantMap segment{{"beginDate", kStart}, {"endDate", end}, {"trackPointArray", storedPoints()}};
        if (!TrackLog::trackLogFromProperties({{"beginDate", kStart}, {"endDate", end}, {"segments", QVariantList{segment}}},
                                              context.get()))
            return false;
        Error error;
        if (!context->save(&error)) {
            qWarning() << error.description();
            return false;
        }
        close();
        return true;
    }
};

// Peak resident memory (MB) while `stage` runs, above what the process held when it began.
template <class Stage>
double stagePeakMB(Stage &&stage)
{
    zmbench::resetPeak();
    const double before = zmbench::peakMB();
    stage();
    return zmbench::peakMB() - before;
}

double perPoint(double megabytes) { return megabytes * 1024.0 * 1024.0 / double(kPoints); }

// The size of a written file per point; a copy is kept in ZM_BENCH_KEEP when it is set.
double filePerPoint(const QString &path)
{
    if (qEnvironmentVariableIsSet("ZM_BENCH_KEEP")) {
        const QString copy = qEnvironmentVariable("ZM_BENCH_KEEP") + QLatin1Char('/') + QFileInfo(path).fileName();
        QFile::remove(copy);
        QFile::copy(path, copy);
    }
    return double(QFileInfo(path).size()) / double(kPoints);
}

void TrackMemory(benchmark::State &state)
{
    Project project;
    if (!project.make() || !project.open()) {
        state.SkipWithError("could not build the project");
        return;
    }
    const QList<TrackSegment *> segments =
        project.context->fetch<TrackSegment>(FetchRequest(TrackSegment::entityName()));
    if (segments.size() != 1) {
        state.SkipWithError("the project has no log");
        return;
    }
    TrackSegment *segment = segments.first();
    std::mt19937 random(20240601u);
    std::uniform_int_distribution<qint64> second(0, kPoints - 1);
    QList<QDateTime> photoTimes;
    for (int i = 0; i < kPhotos; ++i)
        photoTimes.append(kStart.addMSecs(second(random) * 1000 + 500));
    const QStringList keys{"latitude", "longitude", "altitude", "speed", "heading"};

    for (auto _ : state) {
        QByteArray stored;
        const double storedMB = stagePeakMB([&] { stored = segment->trackPointArray(); });
        qint64 matched = 0;
        double matcherSeconds = 0;
        const double matcherMB = stagePeakMB([&] {
            QElapsedTimer clock;
            clock.start();
            for (const QDateTime &t : std::as_const(photoTimes)) {
                Error error;
                matched += ZMImageGeocodingSheetViewController::trackLocationValuesWithKeys(keys, t,
                                                                                            project.context.get(), &error)
                    ? 1
                    : 0;
            }
            matcherSeconds = clock.nsecsElapsed() / 1e9;
        });
        MapPolylinePtr line;
        const double lineMB = stagePeakMB([&] {
            line = ZMCameraSheetViewController::createTrackLine({std::nullopt, stored});
        });
        state.counters["points"] = double(kPoints);
        state.counters["stored_bytes_per_point"] = double(stored.size()) / double(kPoints);
        state.counters["stored_read_bytes_per_point"] = perPoint(storedMB);
        state.counters["matcher_bytes_per_point"] = perPoint(matcherMB);
        state.counters["matcher_seconds"] = matcherSeconds;
        state.counters["matched"] = double(matched);
        state.counters["line_bytes_per_point"] = perPoint(lineMB);
        state.counters["line_vertices"] = line ? double(line->pointCount()) : 0;
        line.reset();

        ZMAppleMapProviderViewController provider;
        provider.resize(1200, 800);
        provider.loadViewIfNeeded();
        provider.mapView()->grab();
        const double mapMB = stagePeakMB([&] {
            provider.createTrackLineWithSegments({segment}, true);
            provider.mapView()->grab();
        });
        state.counters["map_bytes_per_point"] = perPoint(mapMB);
        state.counters["map_vertices"] =
            provider.trackPolylines().isEmpty() ? 0 : double(provider.trackPolylines().first()->pointCount());

        QList<Image *> photos;
        for (const QDateTime &t : {kStart, kStart.addSecs(kPoints - 1)}) {
            auto *photo = project.context->insert<Image>();
            photo->setTimestamp(t);
            photos.append(photo);
        }
        ZMGPXExportSettings settings;
        settings.includeTrackLog = true;
        const QString gpxPath = project.dir.filePath(QStringLiteral("Logger.gpx"));
        const double exportMB = stagePeakMB([&] {
            Error error;
            const auto gpx = ZMGPXExportOperation::gpxForImageArray(photos, settings, project.context.get(), &error);
            QString message;
            if (!gpx)
                qWarning() << error.description();
            else if (!ZMImageGPXExportSheetViewController::writeDocument(*gpx, gpxPath, &message))
                qWarning() << message;
        });
        state.counters["export_bytes_per_point"] = perPoint(exportMB);
        state.counters["export_file_bytes_per_point"] = filePerPoint(gpxPath);

        const QString kmlPath = project.dir.filePath(QStringLiteral("Logger.kml"));
        const QDateTime windowStart = kStart, windowEnd = kStart.addSecs(kPoints - 1);
        const auto localized = std::make_shared<const ZMDateFormatter>();
        const double kmlMB = stagePeakMB([&] {
            QVariantList entries;
            for (TrackLog *log : ZMKMLTrackEntries::trackLogsInWindow(project.context.get(), windowStart, windowEnd))
                entries += ZMKMLTrackEntries::entriesForLog(log, windowStart, windowEnd, localized);
            QString message;
            if (!zm_renderTemplateFile(QStringLiteral(":/KML Templates/Photos/doc.mustache"),
                                       {{"tracks", entries}, {"tracks?", true}}, kmlPath, &zm_xmlEscape, &message))
                qWarning() << message;
        });
        state.counters["kml_bytes_per_point"] = perPoint(kmlMB);
        state.counters["kml_file_bytes_per_point"] = filePerPoint(kmlPath);
    }
}
BENCHMARK(TrackMemory)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

QList<QDateTime> photoTimes()
{
    std::mt19937 random(20240601u);
    std::uniform_int_distribution<qint64> second(0, kPoints - 1);
    QList<QDateTime> times;
    for (int i = 0; i < kPhotos; ++i)
        times.append(kStart.addMSecs(second(random) * 1000 + 500));
    return times;
}

// --stages PATH STAGES: the child of TrackSession. Opens the project at PATH and runs the stages
// (comma-separated, of open, map and match, in that order; map and match open the project first
// when open is not among them). Prints "<stage>_MB=" for each stage named (its peak above what
// the process held when it began), "session_MB=" (the peak of the stages named, together, above
// what the process held before them) and "stored_bytes=".
int stagesInChild(const QString &path, const QStringList &stages)
{
    // A map drawn once before anything is measured, so that its base layer is not counted.
    auto provider = std::make_unique<ZMAppleMapProviderViewController>();
    provider->resize(1200, 800);
    provider->loadViewIfNeeded();
    provider->mapView()->grab();
    const QList<QDateTime> times = photoTimes();
    const QStringList keys{"latitude", "longitude", "altitude", "speed", "heading"};

    Project project;
    project.file = path;
    TrackSegment *segment = nullptr;
    qint64 storedBytes = 0;
    qint64 mapVertices = 0;
    bool failed = false;
    QMap<QString, std::function<void()>> run;
    run.insert(QStringLiteral("open"), [&] {
        const QList<TrackSegment *> segments = project.open()
            ? project.context->fetch<TrackSegment>(FetchRequest(TrackSegment::entityName()))
            : QList<TrackSegment *>();
        segment = segments.size() == 1 ? segments.first() : nullptr;
        if (!segment || segment->trackPoints().size() != kPoints) {
            failed = true;
            return;
        }
        storedBytes = segment->trackPointArray().size();
    });
    run.insert(QStringLiteral("map"), [&] {
        provider->createTrackLineWithSegments({segment}, true);
        provider->mapView()->grab();
        failed = failed || provider->trackPolylines().isEmpty();
        if (!failed)
            mapVertices = provider->trackPolylines().first()->pointCount();
    });
    run.insert(QStringLiteral("match"), [&] {
        qint64 matched = 0;
        for (const QDateTime &t : times) {
            Error error;
            matched += ZMImageGeocodingSheetViewController::trackLocationValuesWithKeys(keys, t, project.context.get(), &error)
                ? 1
                : 0;
        }
        failed = failed || matched == 0;
    });

    if (!stages.contains(QStringLiteral("open")))
        run.value(QStringLiteral("open"))();
    // Each stage's peak from a reset at its start; the stages follow one another, so the peak
    // of them together is the greatest of theirs.
    QStringList printed;
    const double before = zmbench::residentMB();
    double sessionPeak = before;
    for (const QString &stage : {QStringLiteral("open"), QStringLiteral("map"), QStringLiteral("match")}) {
        if (!stages.contains(stage) || failed)
            continue;
        zmbench::resetPeak();
        const double stageBefore = zmbench::residentMB();
        run.value(stage)();
        const double stagePeak = zmbench::peakMB();
        printed.append(QStringLiteral("%1_MB=%2").arg(stage).arg(stagePeak - stageBefore));
        sessionPeak = std::max(sessionPeak, stagePeak);
    }
    if (failed) {
        std::fprintf(stderr, "the stages failed\n");
        return 1;
    }
    printed.append(QStringLiteral("session_MB=%1").arg(sessionPeak - before));
    printed.append(QStringLiteral("stored_bytes=%1").arg(storedBytes));
    if (mapVertices > 0)
        printed.append(QStringLiteral("map_vertices=%1").arg(mapVertices));
    std::printf("%s\n", qPrintable(printed.join(QLatin1Char(' '))));
    std::fflush(stdout);
    provider.reset();
    project.close();
    return 0;
}

void TrackSession(benchmark::State &state)
{
    Project project;
    if (!project.make()) {
        state.SkipWithError("could not build the project");
        return;
    }
    const double points = double(kPoints);
    auto perPointOf = [&](const QMap<QString, double> &values, const QString &name) {
        return values.value(name) * 1024.0 * 1024.0 / points;
    };
    for (auto _ : state) {
        for (const QString &stage : {QStringLiteral("open"), QStringLiteral("map"), QStringLiteral("match")}) {
            const QMap<QString, double> values = zmbench::runFreshProcess({QStringLiteral("--stages"), project.path(), stage});
            if (!values.contains(stage + QStringLiteral("_MB"))) {
                state.SkipWithError(qPrintable(QStringLiteral("the %1 stage failed").arg(stage)));
                return;
            }
            state.counters[(stage + QStringLiteral("_fresh_bytes_per_point")).toStdString()] =
                perPointOf(values, stage + QStringLiteral("_MB"));
        }
        const QMap<QString, double> session =
            zmbench::runFreshProcess({QStringLiteral("--stages"), project.path(), QStringLiteral("open,map,match")});
        if (!session.contains(QStringLiteral("session_MB"))) {
            state.SkipWithError("the session failed");
            return;
        }
        const double stored = session.value(QStringLiteral("stored_bytes")) / points;
        const double total = perPointOf(session, QStringLiteral("session_MB"));
        state.counters["points"] = points;
        state.counters["stored_bytes_per_point"] = stored;
        state.counters["session_bytes_per_point"] = total;
        state.counters["session_beyond_stored_bytes_per_point"] = total - stored;
    }
}
BENCHMARK(TrackSession)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--stages") == 0) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        return stagesInChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]).split(QLatin1Char(',')));
    }
    return zmbench::runBenchmarksWithApplication(argc, argv);
}
