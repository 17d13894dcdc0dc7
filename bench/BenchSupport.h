#pragma once
// Pieces several benchmarks share: the process's peak resident memory, what a benchmark makes in
// the temporary folder (removed at the end of the run), a folder of real-size camera JPEGs made
// once per run, the batch ExifTool run the photo readers are measured against, a project store and
// the export sheet's per-photo metadata export timed against one ExifTool run in alternating pairs,
// positions near the towns of the city database, the track logs of the matching benchmarks, the
// processors' own pauses (beside a main-thread stall), and
// the large project several benchmarks open, objects kept for the run that must go before the
// application, and the main() of benchmarks with and without widgets.

#include "bench/BenchDisplay.h"
#include "export/ZMImageMetadataExportOperation.h"
#include "export/ZMSheetExportViewController.h"
#include "imaging/ZMExifToolPool.h"
#include "imaging/ZMImageUtilities.h"
#include "model/Configuration.h"
#include "model/Image.h"
#include "model/TrackLog.h"
#include "model/WayPoint.h"
#include "model/ZMDocument.h"
#include "model/ZMModel.h"
#include "model/ZMPersistentStoreCoordinator.h"
#include "platform/OperationQueue.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/UndoManager.h"
#include "reversegeocode/VKRGGeoNamesCitiesService.h"
#include "ui/ZMSheetProgressViewController.h"
#include "util/VKTemporary.h"
#include "util/ZMToolRunner.h"

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <pthread.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QMutex>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace zmbench {

// The file `relative` in the shared sample data (BenchPaths.cpp).
QString testDataPath(const QString &relative);

// Writes out what earlier runs left for the disk (written files whose pages are not on it yet),
// so that a timed run that flushes its own writes does not wait for another's as well. Call it
// outside the time taken.
inline void settleDisk()
{
    ::sync();
}

// The first three fields of /proc/loadavg, printed beside a timed run.
inline QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    return QString::fromLatin1(file.readAll()).split(QLatin1Char(' ')).mid(0, 3).join(QLatin1Char(' '));
}

// The median of `values` (the mean of the middle two for an even count); 0 when empty.
inline double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const qsizetype middle = values.size() / 2;
    return values.size() % 2 ? values.at(middle) : (values.at(middle - 1) + values.at(middle)) / 2;
}

// A memory field of /proc/self/status ("VmRSS", "VmHWM") of this process, in MB.
inline double statusMB(const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray name = field + ':';
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

// Peak resident memory of this process in MB since the last resetPeak() (or the start).
inline double peakMB()
{
    return statusMB("VmHWM");
}

// Resident memory of this process now, in MB.
inline double residentMB()
{
    return statusMB("VmRSS");
}

// Runs this benchmark program again as a fresh process with `arguments`; the "name=value" pairs it
// prints (empty when it fails).
inline QMap<QString, double> runFreshProcess(const QStringList &arguments)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return {};
    QMap<QString, double> values;
    for (const QByteArray &field : child.readAllStandardOutput().simplified().split(' '))
        if (const qsizetype equals = field.indexOf('='); equals > 0)
            values.insert(QString::fromLatin1(field.left(equals)), field.mid(equals + 1).toDouble());
    return values;
}

// The calling thread's own CPU time in ms.
inline double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Threads that do nothing but sleep, one pinned to each processor this process may run on, each
// asking to wake every 5 ms. A wake-up that comes late tells that the machine kept that processor
// from running anything of ours for a while: a virtual machine's processor stopped by its host, or
// a processor given to other programs. Such a pause is recorded when it lasts 20 ms or more beyond
// the sleep. A main-thread stall that no pause overlapped is the program's own.
class ProcessorPauses
{
public:
    using Clock = std::chrono::steady_clock;

    ProcessorPauses()
    {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
            return;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (!CPU_ISSET(cpu, &allowed))
                continue;
            m_sleepers.emplace_back([this, cpu] { sleep(cpu); });
        }
    }
    ~ProcessorPauses() { stop(); }
    ProcessorPauses(const ProcessorPauses &) = delete;
    ProcessorPauses &operator=(const ProcessorPauses &) = delete;

    void stop()
    {
        m_stopping = true;
        for (std::thread &sleeper : m_sleepers)
            if (sleeper.joinable())
                sleeper.join();
    }
    // The longest pause, in ms (read after stop()).
    double longestMs() const
    {
        double longest = 0;
        for (const auto &[from, to] : m_pauses)
            longest = std::max(longest, std::chrono::duration<double, std::milli>(to - from).count());
        return longest;
    }
    // Whether a pause overlapped the time from `from` to `to` (read after stop()).
    bool overlaps(Clock::time_point from, Clock::time_point to) const
    {
        return std::any_of(m_pauses.begin(), m_pauses.end(),
                           [&](const auto &pause) { return pause.first < to && from < pause.second; });
    }

private:
    static constexpr auto Period = std::chrono::milliseconds(5);
    static constexpr auto Recorded = std::chrono::milliseconds(20);

    void sleep(int cpu)
    {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
        std::vector<std::pair<Clock::time_point, Clock::time_point>> pauses;
        Clock::time_point last = Clock::now();
        while (!m_stopping) {
            std::this_thread::sleep_for(Period);
            const Clock::time_point now = Clock::now();
            if (now - last - Period >= Recorded)
                pauses.emplace_back(last + Period, now);
            last = now;
        }
        std::lock_guard lock(m_lock);
        m_pauses.insert(m_pauses.end(), pauses.begin(), pauses.end());
    }

    std::atomic<bool> m_stopping = false;
    std::vector<std::thread> m_sleepers;
    std::mutex m_lock;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> m_pauses;
};

inline void resetPeak()
{
    if (FILE *f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

// A `width` x `height` picture with enough detail to compress like a photo (the same every run).
inline QImage detailedPicture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb((x / 12 + y / 9) & 0xff, (y / 7) & 0xff, int(random.bounded(256)));
    }
    return image;
}

// `count` copies of the file `master` in `folder`, named IMG_0000.jpg, IMG_0001.jpg ...; their paths.
inline QStringList copiesOfFile(const QString &master, const QDir &folder, int count)
{
    QFile file(master);
    file.open(QIODevice::ReadOnly);
    const QByteArray bytes = file.readAll();
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        const QString path = folder.filePath(QStringLiteral("IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
        QFile copy(path);
        copy.open(QIODevice::WriteOnly);
        copy.write(bytes);
        paths << path;
    }
    return paths;
}

// `count` copies of a 3000 x 2000 JPEG (about 1.5 MB, detailed enough to compress like a photo)
// carrying the metadata of a real camera photo: EXIF with maker notes and XMP from the sample
// XMP.jpg, GPS from Apple.jpg. Made in /tmp, removed with the object.
struct CameraPhotos
{
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/zm_bench_photos-XXXXXX")};
    QStringList paths;

    explicit CameraPhotos(int count)
    {
        const QString master = dir.filePath(QStringLiteral("master.jpg"));
        detailedPicture(3000, 2000).save(master, "JPEG", 90);
        const QString source = testDataPath(QStringLiteral("photos/XMP.jpg"));
        const QString gps = testDataPath(QStringLiteral("photos/Apple.jpg"));
        runExifTool({"-config", "", "-q", "-q", "-overwrite_original", "-tagsFromFile", source, "-all:all",
                     "-tagsFromFile", gps, "-gps:all", master},
                    nullptr, nullptr);
        paths = copiesOfFile(master, QDir(dir.path()), count);
    }
};

// Times one ExifTool run per iteration over `inputs` (files or folders) with the arguments the
// photo reader gives `firstPath`, as the speed the readers are measured against; the run fails
// unless it reports `photos` photos. Returns the mean seconds a run and sets "photos_per_s".
inline double runBatchExifTool(benchmark::State &state, const QString &firstPath, const QStringList &inputs, int photos)
{
    QStringList arguments = ZMImageUtilities::vk_imagePropertiesExifToolArguments(firstPath);
    arguments.removeLast();
    arguments += inputs;
    double total = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        QByteArray output;
        const int status = runExifTool(arguments, &output, nullptr);
        const double seconds = clock.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        total += seconds;
        if (status != 0 || output.count("\"SourceFile\"") != photos)
            state.SkipWithError("the batch run failed");
    }
    const double mean = total / double(state.iterations());
    state.counters["photos_per_s"] = photos / mean;
    return mean;
}

// A project store in a temporary folder.
struct ProjectStore
{
    QTemporaryDir dir;
    std::unique_ptr<ZMPersistentStoreCoordinator> coordinator;
    std::unique_ptr<ManagedObjectContext> context;

    ProjectStore()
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

// The export sheet's side of its operations: counts the photos written and keeps the first error.
struct CountingExportDelegate : ZMImageExportDelegate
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

// How many photos the export sheet writes at once on this machine.
inline int exportQueueWidth()
{
    return ZMSheetExportViewController::exportQueueWidth(
        ZMSheetProgressViewController::defaultQueueWidth(QThread::idealThreadCount()));
}

// The export of the photos' coordinates into the photos themselves (no sidecar), the modification
// date updated: a photo with several hard links is written in place.
inline ZMMetadataExportSettings coordinatesExportSettings()
{
    ZMMetadataExportSettings settings;
    settings.propertyKeys = {QStringLiteral("coordinates")};
    settings.imageHandling = 1;
    settings.jpegSidecarHandling = 2;
    settings.dateHandling = 1;
    return settings;
}

// One export of `images` by the operations the export sheet runs, on a queue as wide as the
// sheet's, all ExifTool runs through the shared process pool: its wall time (seconds), or a
// negative number with `failure` set when a photo was not written.
inline double metadataExportOnce(const QList<Image *> &images, const ZMMetadataExportSettings &settings, QString *failure)
{
    CountingExportDelegate delegate;
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(exportQueueWidth());
    QElapsedTimer clock;
    clock.start();
    for (Image *image : images)
        queue.addOperation(std::make_shared<ZMImageMetadataExportOperation>(image, settings, &delegate));
    // The operations read the photos on this thread: serve them while waiting.
    while (queue.operationCount() > 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (delegate.completed != images.size()) {
        *failure = QStringLiteral("%1 photos failed; first: ").arg(delegate.failed) + delegate.firstError;
        return -1;
    }
    return seconds;
}

// Times the export of `photos` photos (`exportOnce`) against one ExifTool run writing the same
// photos (`batchOnce`) in pairs, which goes first alternating so that both meet the same load;
// each returns its wall time in seconds, or a negative number with its failure set. Each pair is
// printed with the load at its start; the iteration time is the export's. `ratios` gets each
// pair's export / batch (for the summary main prints); the counters are the photos a second
// either way, the median ratio, the queue's width and the ExifTool processes of the pool.
inline void timeExportAgainstBatch(benchmark::State &state, int photos, const std::function<double(QString *)> &exportOnce,
                                   const std::function<double(QString *)> &batchOnce, QList<double> &ratios)
{
    QList<double> exports;
    QList<double> batches;
    for (auto _ : state) {
        const QString load = loadAverage();
        const bool exportFirst = exports.size() % 2 == 0;
        QString exportFailure, batchFailure;
        // Each side starts with nothing of the other's still on its way to the disk.
        const auto settled = [](const std::function<double(QString *)> &run, QString *failure) {
            settleDisk();
            return run(failure);
        };
        double batch = exportFirst ? 0 : settled(batchOnce, &batchFailure);
        const double exported = batch < 0 ? -1 : settled(exportOnce, &exportFailure);
        if (exportFirst && exported >= 0)
            batch = settled(batchOnce, &batchFailure);
        state.SetIterationTime(std::max(exported, 0.0));
        if (exported < 0 || batch < 0) {
            state.SkipWithError(qPrintable(batch < 0 ? batchFailure : exportFailure));
            break;
        }
        exports << exported;
        batches << batch;
        ratios << exported / batch;
        std::printf("pair %lld (%s first): export %.2f s, batch exiftool %.2f s, export / batch %.2f (load %s)\n",
                    static_cast<long long>(ratios.size()), exportFirst ? "export" : "batch", exported, batch,
                    exported / batch, qPrintable(load));
        std::fflush(stdout);
    }
    if (exports.isEmpty())
        return;
    state.counters["photos_per_s"] = photos / median(exports);
    state.counters["batch_photos_per_s"] = photos / median(batches);
    state.counters["median_ratio"] = median(ratios);
    state.counters["queue_width"] = exportQueueWidth();
    state.counters["exiftool_processes"] = ZMExifToolPool::shared().processCount();
}

// `count` positions near the towns of the shipped city database (a town's position moved up to
// about 5 km, the latitude kept within ±`latitudeLimit` degrees), the same every run; empty
// without the database.
inline std::vector<VKCoordinate2D> positionsNearTowns(int count, double latitudeLimit)
{
    std::vector<VKCoordinate2D> towns;
    sqlite3 *db = nullptr;
    const QByteArray path = QFile::encodeName(VKRGGeoNamesCitiesService::shippedCitiesDatabasePath());
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(db, "SELECT latitudeRad, longitudeRad FROM geonames", -1, &stmt, nullptr);
        while (stmt && sqlite3_step(stmt) == SQLITE_ROW)
            towns.push_back({sqlite3_column_double(stmt, 0) * 180.0 / M_PI, sqlite3_column_double(stmt, 1) * 180.0 / M_PI});
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    std::vector<VKCoordinate2D> positions;
    if (towns.empty())
        return positions;
    std::mt19937 random(20261214);
    std::uniform_int_distribution<size_t> pick(0, towns.size() - 1);
    std::uniform_real_distribution<double> jitter(-0.045, 0.045);
    for (int i = 0; i < count; ++i) {
        VKCoordinate2D c = towns[pick(random)];
        c.latitude = std::clamp(c.latitude + jitter(random), -latitudeLimit, latitudeLimit);
        c.longitude += jitter(random);
        positions.push_back(c);
    }
    return positions;
}

// Track logs for the matching benchmarks: `logs` logs of `segmentsPerLog` segments of
// `pointsPerSegment` points, a point every 5 seconds from `start` (latitude rising, longitude
// swinging, altitude, speed and heading). Gaps between segments alternate between 25 minutes
// (joined; beyond a 20-minute magnetic limit the nearer point serves) and 1 hour (segment edges
// only); logs are joined across 20 minutes. Returns the end of the span (20 minutes after the last
// point), or an invalid time when a log could not be made.
inline QDateTime addBenchTrackLogs(ManagedObjectContext *context, const QDateTime &start, int logs, int segmentsPerLog,
                                   int pointsPerSegment)
{
    constexpr int pointSeconds = 5;
    QDateTime time = start;
    for (int l = 0; l < logs; ++l) {
        QVariantList segments;
        const QDateTime logBegin = time;
        for (int s = 0; s < segmentsPerLog; ++s) {
            QVariantList points;
            points.reserve(pointsPerSegment);
            const QDateTime segmentBegin = time;
            for (int p = 0; p < pointsPerSegment; ++p) {
                const double i = double((l * segmentsPerLog + s) * pointsPerSegment + p);
                points.append(QVariantMap{{"timestamp", time}, {"latitude", 46.0 + i * 1e-6},
                                          {"longitude", 7.0 + std::sin(i * 1e-4)}, {"altitude", 500.0 + (p % 300)},
                                          {"speed", 1.5}, {"heading", double(p % 360)}});
                if (p + 1 < pointsPerSegment)
                    time = time.addSecs(pointSeconds);
            }
            segments.append(QVariantMap{{"beginDate", segmentBegin}, {"endDate", time}, {"points", points}});
            time = time.addSecs(s % 2 == 0 ? 1500 : 3600);
        }
        time = time.addSecs(-((segmentsPerLog - 1) % 2 == 0 ? 1500 : 3600)); // no gap after the last
        if (!TrackLog::trackLogFromProperties({{"beginDate", logBegin}, {"endDate", time}, {"segments", segments}},
                                              context))
            return {};
        time = time.addSecs(1200);
    }
    return time;
}

// A large project as the program saves it: 50,000 photos (names, paths, times, positions, place
// names), `trackLogs` track logs of 10 segments of `pointsPerSegment` points each (5,000 unless
// told: 20 logs of 1,000,000 points in all, stored as the GPX import stores them) and 1,000 waypoints, with the project's camera and
// matching configuration (set up when `configurationSetUp`, as after the user confirmed the
// track-geocoding settings). Saved at `path`; false when it could not be made.
struct LargeProject
{
    static constexpr int Photos = 50000;
    static constexpr int SegmentsPerLog = 10;
    static constexpr int PointsPerSegment = 5000;
    static constexpr int WayPoints = 1000;
    static QDateTime start() { return QDateTime(QDate(2024, 6, 1), QTime(0, 0), Qt::UTC); }
};

inline bool makeLargeProject(const QString &path, int trackLogs, bool configurationSetUp,
                             int pointsPerSegment = LargeProject::PointsPerSegment)
{
    QFile::remove(path);
    ZMDocument document;
    Error error;
    if (!document.initWithType(ZMDocument::TypeIdentifier, &error))
        return false;
    ManagedObjectContext *c = document.managedObjectContext();
    c->undoManager()->disableUndoRegistration();
    const QDateTime start = LargeProject::start();
    if (!addBenchTrackLogs(c, start, trackLogs, LargeProject::SegmentsPerLog, pointsPerSegment).isValid())
        return false;
    for (int i = 0; i < LargeProject::WayPoints; ++i) {
        auto *w = c->insert<WayPoint>();
        w->setName(QStringLiteral("WP %1").arg(i));
        w->setLatitude(46.0 + i * 0.001);
        w->setLongitude(7.0 + i * 0.001);
        w->setTimestamp(start.addSecs(qint64(i) * 1000));
    }
    for (int i = 0; i < LargeProject::Photos; ++i) {
        auto *img = c->insert<Image>();
        const QString number = QStringLiteral("%1").arg(i, 5, 10, QLatin1Char('0'));
        img->setName(QStringLiteral("IMG_") + number + QStringLiteral(".JPG"));
        img->setMasterPath(QStringLiteral("~/Pictures/2024/Trip/IMG_") + number + QStringLiteral(".JPG"));
        img->setPreviewPath(QStringLiteral("~/Pictures/2024/Trip/IMG_") + number + QStringLiteral(".JPG"));
        img->setSourceIdentifier(QStringLiteral("com.lumera.mediora.folder.Pictures.image:/Trip%1").arg(i % 50));
        img->setImageIdentifier(QStringLiteral("/home/me/Pictures/2024/Trip/IMG_") + number + QStringLiteral(".JPG"));
        img->setDateTimeString(QStringLiteral("2024:06:01 10:00:00"));
        img->setTimestamp(start.addSecs(qint64(i) * 20));
        img->setLatitude(46.5 + i * 1e-5);
        img->setLongitude(7.5 + i * 1e-5);
        img->setAltitude(1200.5);
        img->setMediaTypeValue(1);
        img->setCity(QStringLiteral("Interlaken"));
        img->setCountry(QStringLiteral("Switzerland"));
        img->setCountryCode(QStringLiteral("CH"));
    }
    if (configurationSetUp)
        Configuration::configurationInContext(c)->setIsSetUpValue(true);
    c->processPendingChanges();
    c->undoManager()->enableUndoRegistration();
    return document.saveToURL(path, ZMDocument::TypeIdentifier, ZMDocument::SaveOperation::SaveAs, &error);
}

// Makes the large project file at `path` (makeLargeProject) in a child process unless it exists,
// before the benchmark's own application is made; whether the file is there.
inline bool makeLargeProjectFileOnce(int argc, char **argv, const QString &path, int trackLogs, bool configurationSetUp)
{
    if (QFile::exists(path))
        return true;
    const pid_t child = fork();
    if (child == 0) {
        QCoreApplication app(argc, argv);
        const bool made = makeLargeProject(path, trackLogs, configurationSetUp);
        vk_detail::removeSharedTemporaryFolder(); // _exit skips what normal termination does
        _exit(made ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return QFile::exists(path);
}

// Steps run after the benchmarks and before the application ends (see keptForRun).
inline std::vector<std::function<void()>> &endOfRunSteps()
{
    static std::vector<std::function<void()>> steps;
    return steps;
}

inline void runEndOfRunSteps()
{
    auto &steps = endOfRunSteps();
    while (!steps.empty()) {
        const std::function<void()> step = std::move(steps.back());
        steps.pop_back();
        step();
    }
}

// Whether this run keeps what the benchmarks make in the temporary folder for later runs
// (ZM_BENCH_KEEP_CACHE=1 in the environment), so that a series of runs makes its large files
// once. Without it every run removes what it made when its benchmarks have run.
inline bool keepsCache()
{
    return qEnvironmentVariableIntValue("ZM_BENCH_KEEP_CACHE") != 0;
}

// `name` in the temporary folder, for a file or folder a benchmark makes once and reuses within
// the run (and in later runs when keepsCache()): removed at the end of the run otherwise.
inline QString cachePath(const QString &name)
{
    static std::set<QString> removed;
    const QString path = QDir::temp().filePath(name);
    if (!keepsCache() && removed.insert(path).second)
        endOfRunSteps().push_back([path] {
            if (QFileInfo(path).isDir())
                QDir(path).removeRecursively();
            else
                QFile::remove(path);
        });
    return path;
}

// One `T` for the whole run, made on first use and destroyed when the benchmarks have run, while
// the application still exists: a project window must not outlive the application (its last
// acts reach the screens, which go with the application).
template <class T>
T &keptForRun()
{
    static T *made = [] {
        auto *t = new T;
        endOfRunSteps().push_back([t] { delete t; });
        return t;
    }();
    return *made;
}

// One `P` for the whole run, made and opened (P::open() -> bool) on first use and destroyed with
// what it made when the benchmarks have run; nullptr when opening failed.
template <class P>
P *openedOnce()
{
    static P *opened = [] {
        auto *made = new P;
        if (!made->open()) {
            delete made;
            return static_cast<P *>(nullptr);
        }
        endOfRunSteps().push_back([made] { delete made; });
        return made;
    }();
    return opened;
}

// Notes when a widget of `window` first paints (install it on the application).
class FirstPaint : public QObject
{
public:
    QPointer<QWidget> window;
    QElapsedTimer clock;
    qint64 paintedAt = -1;

    bool eventFilter(QObject *receiver, QEvent *event) override
    {
        if (paintedAt < 0 && window && event->type() == QEvent::Paint && receiver->isWidgetType()
            && static_cast<QWidget *>(receiver)->window() == window)
            paintedAt = clock.nsecsElapsed();
        return false;
    }
};

// The longest the main thread went without running its event loop while it ran: a timer due
// every millisecond notes the gaps between its ticks.
class MainThreadSlices : public QObject
{
public:
    MainThreadSlices()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (m_last >= 0)
                m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
    }
    void start()
    {
        m_longest = 0;
        m_last = -1;
        m_clock.start();
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    double longestMs() const { return m_longest / 1e6; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    qint64 m_longest = 0;
};

// main() of a benchmark that needs widgets (offscreen unless BenchDisplay.h's setting says
// otherwise), in an application of class `App` (a QApplication); `setUp` runs once the
// application exists.
template <class App = QApplication>
int runBenchmarksWithApplication(int argc, char **argv, const std::function<void()> &setUp = {})
{
    chooseBenchDisplay();
    App app(argc, argv);
    if (setUp)
        setUp();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    runEndOfRunSteps();
    return 0;
}

// main() of a benchmark without widgets.
inline int runBenchmarksWithCoreApplication(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    runEndOfRunSteps();
    return 0;
}

} // namespace zmbench
