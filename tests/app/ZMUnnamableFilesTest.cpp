// A file whose name is not valid UTF-8 ("a\xff.jpg") beside its twin, the same name with U+FFFD
// ("a\xef\xbf\xbd.jpg"): the name reads as the twin's text, so before, a folder holding both gave
// one photo (the twin) and said nothing of the other, a dropped one was read from its twin (the
// camera set-up showed the twin's capture time), and without the twin the readers said the file
// did not exist. Every way a name reaches a reader is run here against both folders, with and
// without the twin: the other file is never read in its place, each file gets its own result or a
// refusal naming it, its bad bytes shown escaped.
#include "ImportTestSupport.h"

#include "geotag/ZMCameraSheetDropView.h"
#include "imaging/ZMImageUtilities.h"
#include "import/ZMImageImportSheetViewController.h"
#include "model/WayPoint.h"
#include "platform/Error.h"
#include "tracks/ZMTrackImportSheetViewController.h"
#include "ui/ZMAppServices.h"
#include "ui/ZMMasterViewContentController.h"

#include <QDropEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QUrl>

#include <fcntl.h>
#include <unistd.h>

using namespace zmimporttest;
using zmsheettest::Project;

namespace {

// Makes `name` (raw bytes, through a char* name) in `folder` holding `bytes`; its path as bytes.
QByteArray makeFile(const QString &folder, const QByteArray &name, const QByteArray &bytes)
{
    const QByteArray path = QFile::encodeName(folder) + '/' + name;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0) << path.constData();
    EXPECT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
    ::close(fd);
    return path;
}

QByteArray gpx(const char *name)
{
    return QByteArray("<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"test\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n"
                      "<wpt lat=\"48.1\" lon=\"11.5\"><time>2020-05-01T10:00:00Z</time><name>")
           + name + "</name></wpt>\n</gpx>\n";
}

// What a reader gave: whose data it read ("bad": the file that is not UTF-8, "twin") and what it said.
struct Outcome
{
    QStringList read;
    QStringList said;
};

// Which of the two files `text` holds: the photos' capture days, the logs' way point names.
QString whose(const QString &text)
{
    if (text.contains(QLatin1String("2003:12:18")) || text.contains(QLatin1String("2003-12-18")) || text == QLatin1String("twin"))
        return QStringLiteral("twin");
    if (text.contains(QLatin1String("2003:12:04")) || text.contains(QLatin1String("2003-12-04")) || text == QLatin1String("bad"))
        return QStringLiteral("bad");
    return {};
}

// Runs an import sheet's `page` to its end; what its project then holds, as `whoseData` tells.
template <class Entity, class Page>
Outcome runImport(Page *page, const std::function<QString(Entity *)> &whoseData)
{
    Project project;
    SheetRun run;
    run.begin(project, page);
    EXPECT_TRUE(run.finish());
    Outcome outcome;
    for (Entity *object : project.model.all<Entity>())
        outcome.read << whose(whoseData(object));
    outcome.said = run.messages;
    return outcome;
}

Outcome importPhotos(const QStringList &paths)
{
    auto *page = new ZMImageImportSheetViewController;
    page->setFileAndFolderPaths(paths);
    return runImport<Image>(page, [](Image *image) { return image->dateTimeString(); });
}

Outcome importTrackLogs(const QStringList &paths)
{
    auto *page = new ZMTrackImportSheetViewController;
    page->setFilePaths(paths);
    return runImport<WayPoint>(page, [](WayPoint *point) { return point->name(); });
}

// The errors shown to the user while `work` runs.
QStringList presentedDuring(const std::function<void()> &work)
{
    QStringList said;
    ZMAppServices::setErrorPresenter([&said](const Error &error, QWidget *) { said << error.message() + QLatin1Char('|') + error.recoverySuggestion(); });
    work();
    ZMAppServices::setErrorPresenter({});
    return said;
}

QMimeData *dragOf(const QUrl &url)
{
    auto *data = new QMimeData;
    data->setUrls({url});
    return data;
}

// The camera set-up's drop area, its sheet standing in: reads each photo it is given.
class CameraSheet : public ZMCameraSheetDropViewDelegate
{
public:
    Outcome outcome;
    bool cameraSheetDropView(ZMCameraSheetDropView *, const QStringList &files) override
    {
        for (const QString &path : files)
            if (const std::optional<QVariantMap> properties = ZMImageUtilities::propertiesWithPath(path, nullptr))
                outcome.read << whose(QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(*properties)).toJson()));
        return !files.isEmpty();
    }
};

} // namespace

TEST(ZMUnnamableFiles, EveryReaderReadsItsOwnFileOrRefusesItByName)
{
    HomeScope home;
    DefaultsScope defaults{{{"folderScanDepth", 5}, {"gpxParserAssumeUTC", true}}};
    const QString folder = home.path(QStringLiteral("in"));
    QDir().mkpath(folder);
    const QString logs = home.path(QStringLiteral("logs"));
    QDir().mkpath(logs);
    const QByteArray canon = zmtest::fileBytes(zmtest::testDataPath(QStringLiteral("photos/Canon.jpg")));
    const QByteArray sony = zmtest::fileBytes(zmtest::testDataPath(QStringLiteral("photos/Sony.jpg")));
    const QByteArray bad = makeFile(folder, "a\xff.jpg", canon);
    const QByteArray badLog = makeFile(logs, "a\xff.gpx", gpx("bad"));
    const QString twinText = folder + QStringLiteral("/a\ufffd.jpg");
    const QString twinLogText = logs + QStringLiteral("/a\ufffd.gpx");
    const QUrl badURL = QUrl::fromEncoded("file://" + bad.toPercentEncoding("/"));

    enum Takes { Listing, Bytes, Text }; // how the reader gets the name
    struct Reader
    {
        const char *name;
        Takes takes;
        std::function<Outcome()> run;
    };
    const Reader readers[] = {
        {"photo folder import", Listing, [&] { return importPhotos({folder}); }},
        {"track log folder import", Listing, [&] { return importTrackLogs({logs}); }},
        {"photo chosen by its text (open panel, hand-over)", Text, [&] { return importPhotos({twinText}); }},
        {"track log chosen by its text", Text, [&] { return importTrackLogs({twinLogText}); }},
        {"ExifTool read of a stored path", Text,
         [&] {
             Outcome outcome;
             QVariantMap error;
             if (const std::optional<QVariantMap> properties = ZMImageUtilities::propertiesWithPath(twinText, &error))
                 outcome.read << whose(QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(*properties)).toJson()));
             else
                 outcome.said << error.value(QStringLiteral("reason")).toString();
             return outcome;
         }},
        {"drop onto the photo list", Bytes,
         [&] {
             Outcome outcome;
             std::unique_ptr<QMimeData> data(dragOf(badURL));
             QWidget window;
             outcome.said = presentedDuring([&] {
                 const QStringList paths = ZMMasterViewContentController::filePathsFromMimeData(data.get());
                 ZMMasterViewContentController::refuseUnnamableFiles(data.get(), &window);
                 if (!paths.isEmpty()) {
                     const Outcome imported = importPhotos(paths);
                     outcome.read = imported.read;
                 }
             });
             return outcome;
         }},
        {"drop onto the camera set-up", Bytes,
         [&] {
             ZMCameraSheetDropView view;
             CameraSheet sheet;
             view.setDelegate(&sheet);
             std::unique_ptr<QMimeData> data(dragOf(badURL));
             const QStringList said = presentedDuring([&] {
                 QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
                 QApplication::sendEvent(&view, &enter);
                 EXPECT_TRUE(enter.isAccepted()); // taken, so that the refusal is said
                 QDropEvent drop(QPointF(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
                 QApplication::sendEvent(&view, &drop);
             });
             sheet.outcome.said = said;
             return sheet.outcome;
         }},
    };

    const QString named = QStringLiteral("a\\xFF.");
    for (const bool twinThere : {true, false}) {
        QList<QByteArray> twins;
        if (twinThere)
            twins = {makeFile(folder, "a\xef\xbf\xbd.jpg", sony), makeFile(logs, "a\xef\xbf\xbd.gpx", gpx("twin"))};
        for (const Reader &reader : readers) {
            SCOPED_TRACE(std::string(reader.name) + (twinThere ? ", twin there" : ", no twin"));
            const Outcome outcome = reader.run();
            const QString said = outcome.said.join(QLatin1Char('\n'));
            // Never the other file's data in place of the one named.
            EXPECT_FALSE(outcome.read.contains(QStringLiteral("bad"))) << outcome.read.join(' ').toStdString();
            // The twin is read only as itself: listed, or named by its own text.
            const bool twinRead = twinThere && reader.takes != Bytes;
            EXPECT_EQ(outcome.read, twinRead ? QStringList{QStringLiteral("twin")} : QStringList()) << said.toStdString();
            // The file that is not UTF-8 is refused by name wherever it is met: listed, dropped,
            // or its text standing for it (no twin by that name).
            const bool refused = reader.takes != Text || !twinThere;
            EXPECT_EQ(said.contains(named) && said.contains(QStringLiteral("not valid UTF-8")), refused) << said.toStdString();
            EXPECT_FALSE(said.contains(QStringLiteral("does not exist"))) << said.toStdString();
        }
        for (const QByteArray &twin : twins)
            ::unlink(twin.constData());
    }
    for (const QByteArray &path : {bad, badLog})
        ::unlink(path.constData());
}
