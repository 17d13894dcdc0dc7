// The digiKam library reader: one album of 20,000 images with keywords, comments and positions
// listed through DigikamPhotoLibrary (a fixed number of queries in one read transaction, reported
// as "queries"), beside the sqlite3 shell running the same joins on the same file. The goal: the
// listing within 3x of the shell.
#include "BenchSupport.h"

#include "library/DigikamPhotoLibrary.h"
#include "platform/store/SqliteDatabase.h"
#include "tests/library/DigikamSchema.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <benchmark/benchmark.h>

namespace {

constexpr int ImageCount = 20000;

// The joins the library runs for one album, as one shell script.
const char *ShellQueries = "BEGIN;"
                           "SELECT id, identifier, specificPath FROM AlbumRoots;"
                           "SELECT id, pid, name FROM Tags;"
                           "SELECT i.id, i.name, i.category, a.albumRoot, a.relativePath, p.latitudeNumber, p.longitudeNumber, p.altitude"
                           " FROM Images i JOIN Albums a ON a.id = i.album LEFT JOIN ImagePositions p ON p.imageid = i.id"
                           " WHERE i.status = 1 AND i.category BETWEEN 1 AND 3 AND i.album = 1 ORDER BY a.albumRoot, a.relativePath, i.name;"
                           "SELECT c.imageid, c.type, c.language, c.comment FROM ImageComments c JOIN Images i ON i.id = c.imageid"
                           " WHERE c.type IN (1, 3) AND i.status = 1 AND i.category BETWEEN 1 AND 3 AND i.album = 1 ORDER BY c.id;"
                           "SELECT t.imageid, t.tagid FROM ImageTags t JOIN Images i ON i.id = t.imageid"
                           " WHERE i.status = 1 AND i.category BETWEEN 1 AND 3 AND i.album = 1 ORDER BY t.imageid, t.tagid;"
                           "COMMIT;";

// The fixture: the constructor writes the database below its own temporary folder, and the folder
// goes when the object is destroyed. `db` is local to the constructor, so the benchmarks read
// through connections of their own.
struct Library
{
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/zm_bench_digikam-XXXXXX")};
    QString database;

    Library()
    {
        database = dir.filePath(QStringLiteral("digikam4.db"));
        SqliteDatabase db;
        db.open(database, SqliteDatabase::OpenMode::ReadWriteCreate);
        for (const char *sql : digikamSchema())
            db.exec(QString::fromLatin1(sql));
        // One transaction around all the inserts: about 140,000 image rows (7 for each of 20,000
        // images) would otherwise each be a commit of its own.
        db.exec(QStringLiteral("BEGIN"));
        // Percent-encoding turns a quote in the path into %27, so it cannot end the SQL string. It
        // also yields sequences such as %2F, which a second arg() call would take for a place
        // marker.
        db.exec(QStringLiteral("INSERT INTO AlbumRoots VALUES (1, 'Pictures', 0, 1, 'volumeid:?path=%1', '/', 1)")
                    .arg(QString::fromLatin1(QUrl::toPercentEncoding(dir.path()))));
        db.exec(QStringLiteral("INSERT INTO Albums (id, albumRoot, relativePath) VALUES (1, 1, '/2024')"));
        // Tag 2 hangs under tag 1, and each image gets it below beside its keywords.
        db.exec(QStringLiteral("INSERT INTO Tags (id, pid, name) VALUES (1, 0, '_Digikam_Internal_Tags_'), (2, 1, 'Color Label Red')"));
        // Ids 10 to 59, the range that 10 + n % 50 reaches in the image loop; both must change
        // together.
        for (int tag = 10; tag < 60; ++tag)
            db.exec(QStringLiteral("INSERT INTO Tags (id, pid, name) VALUES (%1, 0, 'Keyword %1')").arg(tag));
        // Album 1, status 1 and category 1 pass the filters of ShellQueries; other values could
        // drop the images from the shell's result.
        auto image = db.prepare(QStringLiteral("INSERT INTO Images (id, album, name, status, category) VALUES (?, 1, ?, 1, 1)"));
        auto comment = db.prepare(QStringLiteral("INSERT INTO ImageComments (imageid, type, language, comment) VALUES (?, ?, 'x-default', ?)"));
        auto position = db.prepare(QStringLiteral("INSERT INTO ImagePositions (imageid, latitudeNumber, longitudeNumber, altitude) VALUES (?, ?, ?, ?)"));
        auto tag = db.prepare(QStringLiteral("INSERT INTO ImageTags (imageid, tagid) VALUES (?, ?)"));
        for (int id = 1; id <= ImageCount; ++id) {
            // SQLite takes new bindings only after a statement that has run is reset.
            image->reset();
            // Padded to five digits, so that sorting by name is sorting by id: image 7 is
            // IMG_00007.JPG and the last one IMG_20000.JPG.
            image->bindAll({id, QStringLiteral("IMG_%1.JPG").arg(id, 5, 10, QLatin1Char('0'))});
            image->run();
            for (int type : {1, 3}) {
                comment->reset();
                comment->bindAll({id, type, QStringLiteral("Text %1 of image %2").arg(type).arg(id)});
                comment->run();
            }
            position->reset();
            // Image 20000 gets latitude 40.2, longitude 9.8 and altitude 100.
            position->bindAll({id, 40.0 + id * 1e-5, 10.0 - id * 1e-5, 100.0 + id % 50});
            position->run();
            // Image 3 gets tags 13, 31 and 2.
            for (int t : {10 + id % 50, 10 + (id * 7) % 50, 2}) {
                tag->reset();
                tag->bindAll({id, t});
                tag->run();
            }
        }
        db.exec(QStringLiteral("COMMIT"));
    }
};

// Made at the first call and shared by both benchmarks, so a filtered run builds the data once
// too.
Library &library()
{
    static Library made;
    return made;
}

void BM_ListAlbumOf20000(benchmark::State &state)
{
    Error error;
    // Building the data and opening the library happen before the loop and are not timed.
    std::unique_ptr<DigikamPhotoLibrary> opened = DigikamPhotoLibrary::open(library().dir.path(), &error);
    if (!opened) {
        state.SkipWithError(qPrintable(error.message()));
        return;
    }
    int queries = 0;
    for (auto _ : state) {
        // The counter runs on over the iterations, so the difference is what one listing took; the
        // last iteration's is reported.
        const int before = opened->queryCount();
        const auto assets = opened->fetchAssetsInAlbum(QStringLiteral("1"));
        queries = opened->queryCount() - before;
        if (assets.size() != ImageCount)
            state.SkipWithError("wrong number of assets");
        benchmark::DoNotOptimize(assets);
    }
    state.counters["queries"] = queries;
    state.counters["assets"] = ImageCount;
}
BENCHMARK(BM_ListAlbumOf20000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sqlite3ShellSameJoins(benchmark::State &state)
{
    // Looked up before library() is called, so without the shell no data is made for this
    // benchmark.
    const QString shell = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (shell.isEmpty()) {
        state.SkipWithError("sqlite3 is not installed");
        return;
    }
    // Makes the data outside the timed loop when this benchmark runs alone.
    library();
    // Each iteration times the whole process: its start, opening the file, the queries and
    // printing their rows as text.
    for (auto _ : state) {
        QProcess process;
        process.start(shell, {QStringLiteral("-readonly"), library().database, QString::fromLatin1(ShellQueries)});
        // -1 waits without the default limit of 30 seconds.
        process.waitForFinished(-1);
        benchmark::DoNotOptimize(process.readAllStandardOutput().size());
    }
}
// The shell works in another process, whose CPU time is not this thread's, so wall time is
// measured, as for the listing.
BENCHMARK(BM_Sqlite3ShellSameJoins)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return zmbench::runBenchmarksWithCoreApplication(argc, argv);
}
