// Cameras, memory cards and the media browser (offscreen platform).
//   MediaListUpdate/20000:   the camera window's media-list update for a device of 20,000 items
//                            (sort keys taken, merged with the shown list, sorted newest first);
//                            goal under 50 ms.
//   MediaListUnchanged/20000: the same update when the device's list did not change (it stops at
//                            the comparison); goal: next to nothing.
//   CardScan/10000:          listing a card of 10,000 files in 100 DCIM folders; compare with
//   FindCardScan/10000:      `find DCIM -type f` over the same card; goal within 2x of it.
//   VolumeDownload/1024:     downloading a 1 GB file from a card folder to another folder; compare
//   CopyAndSync/1024:        with `cp` plus `sync` of the same file; goal within 1.5x.
//   GridContainer/10000:     a folder of 10,000 photos as one media-browser container shown in the
//                            object grid's model; goal under 200 ms.

#include "BenchSupport.h"

#include "media/ZMImageCaptureWindowController.h"
#include "platform/CameraDevice.h"
#include "platform/VolumeCameraDevice.h"
#include "platform/mediabrowser/MediaBrowserViews.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <unistd.h>

namespace {

// Runs the event loop until `done` (or the timeout, in milliseconds).
template <class Done> void waitFor(Done done, int timeout)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeout) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Not a busy loop: the work being timed runs on other threads.
        if (!done())
            QThread::usleep(200);
    }
}

// A camera whose list is made in memory.
class ListCamera : public CameraDevice
{
public:
    explicit ListCamera(int count) : CameraDevice(QStringLiteral("Bench")), m_count(count) {}
    ~ListCamera() override { stopWorker(); }
    QString persistentIdentifier() const override { return QStringLiteral("bench"); }

protected:
    QList<CameraItemInfo> listFiles(Error *) override
    {
        QList<CameraItemInfo> files;
        const QDateTime start(QDate(2024, 5, 1), QTime(8, 0), Qt::UTC);
        for (int i = 0; i < m_count; ++i)
            files.append({QStringLiteral("IMG_%1.JPG").arg(i, 5, 10, QLatin1Char('0')), QStringLiteral("/%1").arg(i),
                          start.addSecs((i * 7919) % m_count), start.addSecs(i), 4000000, {}});
        return files;
    }
    bool readFile(const CameraItemInfo &, int, const Progress &, const std::atomic_bool &, Error *) override { return false; }

private:
    int m_count;
};

QList<CameraItem *> openedItems(ListCamera &camera)
{
    camera.requestOpenSession();
    waitFor([&] { return camera.hasOpenSession(); }, 60000);
    return camera.mediaFiles();
}

void MediaListUpdate(benchmark::State &state)
{
    ListCamera camera(int(state.range(0)));
    const QList<CameraItem *> files = openedItems(camera);
    // The window shows all but the last hundred; the device now has them all.
    const QList<CameraItem *> shown = files.mid(0, files.size() - 100);
    const SortDescriptors sort{{QStringLiteral("creationDate"), false}};
    for (auto _ : state) {
        const auto keys = ZMCameraItemArrayController::sortKeysOf(files);
        benchmark::DoNotOptimize(ZMImageCaptureWindowController::mergedMediaFiles(shown, files, keys, sort));
    }
}
BENCHMARK(MediaListUpdate)->Arg(20000)->Unit(benchmark::kMillisecond);

void MediaListUnchanged(benchmark::State &state)
{
    ListCamera camera(int(state.range(0)));
    const QList<CameraItem *> files = openedItems(camera);
    const QList<CameraItem *> previous = camera.mediaFiles();
    for (auto _ : state)
        benchmark::DoNotOptimize(files == previous);
}
BENCHMARK(MediaListUnchanged)->Arg(20000)->Unit(benchmark::kMicrosecond);

// A card of `count` small files in 100 folders, made once.
const QString &cardRoot(int count)
{
    static QTemporaryDir dir;
    static int made = 0;
    if (made != count) {
        QDir(dir.path()).removeRecursively();
        for (int i = 0; i < count; ++i) {
            const QString folder = dir.filePath(QStringLiteral("DCIM/%1CANON").arg(100 + i % 100));
            QDir().mkpath(folder);
            QFile file(folder + QStringLiteral("/IMG_%1.JPG").arg(i, 5, 10, QLatin1Char('0')));
            file.open(QIODevice::WriteOnly);
            file.write("x");
        }
        made = count;
    }
    static const QString path = dir.path();
    return path;
}

void CardScan(benchmark::State &state)
{
    const QString root = cardRoot(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(VolumeCameraDevice::scanDCIM(root));
}
BENCHMARK(CardScan)->Arg(10000)->Unit(benchmark::kMillisecond);

void FindCardScan(benchmark::State &state)
{
    const QString root = cardRoot(int(state.range(0)));
    for (auto _ : state) {
        QProcess find;
        find.setStandardOutputFile(QProcess::nullDevice());
        find.start(QStringLiteral("find"), {root + QStringLiteral("/DCIM"), QStringLiteral("-type"), QStringLiteral("f")});
        find.waitForFinished(-1);
    }
}
BENCHMARK(FindCardScan)->Arg(10000)->Unit(benchmark::kMillisecond);

// A card with one file of `megabytes`.
QString bigCard(QTemporaryDir &dir, int megabytes)
{
    const QString folder = dir.filePath(QStringLiteral("DCIM/100BENCH"));
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/MVI_0001.MOV"));
    file.open(QIODevice::WriteOnly);
    QByteArray block(1 << 20, 'v');
    for (int i = 0; i < megabytes; ++i) {
        block[0] = char(i);
        file.write(block);
    }
    // On the disk before the clock starts, so that its write-back does not share the timing.
    file.flush();
    ::fsync(file.handle());
    return dir.path();
}

void VolumeDownload(benchmark::State &state)
{
    QTemporaryDir card;
    const QString root = bigCard(card, int(state.range(0)));
    VolumeCameraDevice device(root, QStringLiteral("CARD"));
    device.requestOpenSession();
    waitFor([&] { return device.hasOpenSession(); }, 60000);
    CameraItem *item = device.mediaFiles().value(0);
    for (auto _ : state) {
        QTemporaryDir target;
        bool done = false;
        device.requestDownloadFile(item, {{CameraDevice::DownloadsDirectoryURL, QUrl::fromLocalFile(target.path())}},
                                   [&](CameraItem *, const Error &, const QVariantMap &) { done = true; });
        waitFor([&] { return done; }, 600000);
    }
}
BENCHMARK(VolumeDownload)->Arg(1024)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void CopyAndSync(benchmark::State &state)
{
    QTemporaryDir card;
    const QString root = bigCard(card, int(state.range(0)));
    for (auto _ : state) {
        QTemporaryDir target;
        QProcess::execute(QStringLiteral("cp"), {root + QStringLiteral("/DCIM/100BENCH/MVI_0001.MOV"), target.path()});
        QProcess::execute(QStringLiteral("sync"), {target.filePath(QStringLiteral("MVI_0001.MOV"))});
    }
}
BENCHMARK(CopyAndSync)->Arg(1024)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void GridContainer(benchmark::State &state)
{
    QTemporaryDir folder;
    for (int i = 0; i < state.range(0); ++i) {
        QFile file(folder.filePath(QStringLiteral("IMG_%1.JPG").arg(i, 5, 10, QLatin1Char('0'))));
        file.open(QIODevice::WriteOnly);
    }
    for (auto _ : state) {
        MediaBrowserContainer container(folder.path(), QStringLiteral("photos"));
        container.setObjects(mediaBrowserFolderObjects(folder.path(), MediaBrowserFolderFilter::defaultFilter(MediaBrowserObject::Image)));
        MediaBrowserGridModel model;
        model.setContainer(&container);
        benchmark::DoNotOptimize(model.rowCount());
    }
}
BENCHMARK(GridContainer)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return zmbench::runBenchmarksWithApplication(argc, argv);
}
