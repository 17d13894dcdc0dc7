// The weather and dive log sheets on a project: reading Kestrel, UDDF and GPX files, the zone the
// logs agree on, alerts for unusable files, the enabled set kept in the project, and OK writing
// the readings into the photos through the worker page.
#include "tests/support/ZMSheetTestSupport.h"

#include "model/Image.h"
#include "model/MetaAttribute.h"
#include "platform/KeyedArchive.h"
#include "platform/OperationQueue.h"
#include "platform/UserDefaults.h"
#include "tracks/ZMSupplementalLogReaders.h"
#include "tracks/ZMSupplementalLogSheetViewController.h"
#include "ui/ZMNavigationSheetController.h"
#include "ui/ZMPropertyTable.h"
#include "ui/ZMUserDefaults.h"

#include "TestSupport.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHash>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace zmsheettest;
using zmtest::sourcePath;
using zmtest::testDataPath;

namespace {

QString fixture(const char *name)
{
    return sourcePath(QStringLiteral("tests/tracks/fixtures/") + QString::fromLatin1(name));
}

// Answers every log alert with OK and keeps its texts.
struct AlertAnswerer
{
    QStringList messages;
    QStringList informative;
    QTimer timer;
    AlertAnswerer()
    {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                auto *box = qobject_cast<QMessageBox *>(widget);
                if (!box || !box->isVisible() || box->objectName() != QLatin1String("logAlert"))
                    continue;
                messages << box->text();
                informative << box->informativeText();
                box->button(QMessageBox::Ok)->click();
            }
        });
        timer.start();
    }
};

// The factory property tables, as the program registers them at start.
void registerFactoryTables()
{
    const QVariantMap factory = ZMUserDefaults::factoryDefaults();
    UserDefaults::standard()->registerDefaults({{QStringLiteral("weProperties7"), factory.value(QStringLiteral("weProperties7"))},
                                                {QStringLiteral("sdProperties7"), factory.value(QStringLiteral("sdProperties7"))}});
}

struct SheetRun
{
    SheetRun() { registerFactoryTables(); }
    Project project;
    QList<Image *> photos;
    QPointer<ZMSupplementalLogSheetViewController> page;
    QPointer<ZMNavigationSheetController> sheet;
    int code = -1;

    // The page made elsewhere, begun as begin() does.
    ZMSupplementalLogSheetViewController *adopt(ZMSupplementalLogSheetViewController *made)
    {
        page = made;
        page->setImagesProvider([this](bool) { return photos; });
        sheet = new ZMNavigationSheetController(project.sheetContext(), page);
        sheet->beginSheetWithCompletionHandler([this](ZMSheetController *, int c) { code = c; });
        return made;
    }
    template<class Page> Page *begin()
    {
        auto *made = new Page;
        adopt(made);
        return made;
    }
    bool load(const QStringList &paths)
    {
        page->loadFilePaths(paths);
        return waitFor([this] { return page && !page->isLoading(); }, 10000);
    }
    Image *photo(const QString &name, const QDateTime &time)
    {
        Image *image = project.insertPhoto(name);
        image->setValue(QStringLiteral("timestamp"), time);
        photos << image;
        return image;
    }
    bool rowAvailable(const QString &key) const
    {
        for (const QVariant &row : page->properties())
            if (row.toMap().value(QStringLiteral("key")).toString() == key)
                return row.toMap().value(QStringLiteral("available")).toBool();
        return false;
    }
};

QDateTime utc(const char *iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
}

} // namespace

TEST(ZMSupplementalLogSheet, WeatherLogAppliedOnOKAndItsZoneAdopted)
{
    DefaultsScope defaults{{{"weProperties7", QVariant()}, {"weLogsPath", QVariant()}}};
    SheetRun run;
    Image *photo = run.photo(QStringLiteral("IMG_1.jpg"), utc("2021-03-01T08:00:30Z"));
    photo->setValue(QStringLiteral("latitude"), 46.5);
    photo->setValue(QStringLiteral("longitude"), 7.5);
    photo->setValue(QStringLiteral("ambientPressure"), 1000.0);
    run.project.model.context->processPendingChanges();
    ZMWeatherSheetViewController *page = run.begin<ZMWeatherSheetViewController>();
    EXPECT_EQ(page->headerMessage(), QStringLiteral("Apply weather log information to 1 photo"));
    EXPECT_FALSE(page->okButtonEnabled()); // no logs yet
    for (const QVariant &row : page->properties())
        EXPECT_FALSE(row.toMap().value(QStringLiteral("available")).toBool());

    ASSERT_TRUE(run.load({fixture("kestrel-iso-offset.csv")}));
    EXPECT_EQ(page->supplementalLogNames(), QStringList{QStringLiteral("kestrel-iso-offset #1")});
    EXPECT_EQ(page->displayName(), QStringLiteral("kestrel-iso-offset.csv"));
    // The file states +02:00: the zone is taken and can't be changed.
    EXPECT_FALSE(page->enableTimeZoneMenu());
    EXPECT_FALSE(page->timeZonePopUpButton()->isEnabled());
    EXPECT_EQ(page->timeZone().secondsFromGMT(), 7200);
    EXPECT_TRUE(run.rowAvailable(QStringLiteral("ambientTemperature")));
    EXPECT_TRUE(run.rowAvailable(QStringLiteral("ambientHumidity")));
    EXPECT_FALSE(run.rowAvailable(QStringLiteral("ambientPressure")));
    EXPECT_FALSE(run.rowAvailable(QStringLiteral("coordinates")));
    saveScreenshot(run.sheet->window(), QStringLiteral("weather-sheet"));

    // The position row on: a weather log has no position, so the photo keeps its own.
    page->setPropertyEnabled(QStringLiteral("coordinates"), true);
    ASSERT_TRUE(page->okButton()->isEnabled());
    page->okButton()->click();
    ASSERT_TRUE(waitFor([&] { return run.code >= 0; }));
    EXPECT_EQ(run.code, 1);
    EXPECT_NEAR(photo->value(QStringLiteral("ambientTemperature")).toDouble(), 10.55, 1e-9);
    EXPECT_NEAR(photo->value(QStringLiteral("ambientHumidity")).toDouble(), 55.5, 1e-9);
    EXPECT_EQ(photo->value(QStringLiteral("ambientPressure")).toDouble(), 1000.0);
    EXPECT_EQ(photo->value(QStringLiteral("latitude")).toDouble(), 46.5);
    EXPECT_EQ(photo->value(QStringLiteral("longitude")).toDouble(), 7.5);

    // The project keeps the enabled set and the zone; the defaults the rows' flags.
    const QVariant set = KeyedArchive::unarchive(MetaAttribute::attributeDataForKey(QStringLiteral("weEnabledProperties"), run.project.model.context.get()));
    ASSERT_EQ(set.metaType(), QMetaType::fromType<KeyedArchiveSet>());
    EXPECT_TRUE(set.value<KeyedArchiveSet>().values.contains(QStringLiteral("coordinates")));
    EXPECT_FALSE(MetaAttribute::attributeDataForKey(QStringLiteral("ZMWeatherSheetViewController.timeZone"), run.project.model.context.get()).isEmpty());
    bool coordinatesOn = false;
    for (const QVariant &row : UserDefaults::standard()->arrayForKey(QStringLiteral("weProperties7")))
        if (row.toMap().value(QStringLiteral("key")).toString() == QLatin1String("coordinates"))
            coordinatesOn = row.toMap().value(QStringLiteral("enabled")).toBool();
    EXPECT_TRUE(coordinatesOn);
}

TEST(ZMSupplementalLogSheet, UnusableFilesAreReportedAndEmptyTheRun)
{
    DefaultsScope defaults{{{"weProperties7", QVariant()}, {"weLogsPath", QVariant()}}};
    QTemporaryDir dir;
    const QString text = dir.filePath(QStringLiteral("notes.csv"));
    ASSERT_TRUE(zmtest::writeFileBytes(text, "just,some\ntext,here\n"));
    SheetRun run;
    run.photo(QStringLiteral("IMG_1.jpg"), utc("2021-03-01T08:00:30Z"));
    ZMWeatherSheetViewController *page = run.begin<ZMWeatherSheetViewController>();
    AlertAnswerer alerts;
    ASSERT_TRUE(run.load({fixture("kestrel-iso-offset.csv"), text, fixture("kestrel-5500-24hour.csv")}));
    EXPECT_EQ(alerts.messages, QStringList{QStringLiteral("“notes.csv” does not appear to be a Kestrel file")});
    EXPECT_TRUE(page->supplementalLogProperties().isEmpty());
    EXPECT_EQ(page->displayName(), QStringLiteral("kestrel-iso-offset.csv,…"));
    EXPECT_FALSE(page->okButtonEnabled());

    // A GPX file with only positions and heights meets no weather row without "coordinates".
    alerts.messages.clear();
    alerts.informative.clear();
    ASSERT_TRUE(run.load({testDataPath(QStringLiteral("tracks/gpx_garmin_extensions.gpx"))}));
    EXPECT_TRUE(alerts.messages.isEmpty());
    EXPECT_FALSE(page->supplementalLogProperties().isEmpty());
    UserDefaults::standard()->setValue(QStringLiteral("weProperties7"),
                                       QVariantList{QVariantMap{{"key", "ambientTemperature"}, {"enabled", true}}});
    page->loadDefaults();
    ASSERT_TRUE(run.load({testDataPath(QStringLiteral("tracks/gpx_garmin_extensions.gpx"))}));
    EXPECT_EQ(alerts.messages, QStringList{QStringLiteral("Found no usable data in file “gpx_garmin_extensions.gpx”")});
    EXPECT_EQ(alerts.informative, QStringList{QStringLiteral("File contains no weather information.")});
    // Air temperature from a Garmin file is taken; GPX leaves the zone alone.
    ASSERT_TRUE(run.load({testDataPath(QStringLiteral("tracks/garminconnect.gpx"))}));
    EXPECT_EQ(page->supplementalLogProperties().size(), 1);
    EXPECT_TRUE(run.rowAvailable(QStringLiteral("ambientTemperature")));
    EXPECT_TRUE(page->enableTimeZoneMenu());
}

// Before, the log's name took its number by a second QString::arg over the file's name: a "%2" in
// the name became the number ("Lyon%2C France.csv" gave "Lyon1C France #1").
TEST(ZMSupplementalLogSheet, LogsAreNamedAfterTheirFilesAsTheyAre)
{
    DefaultsScope defaults{{{"weProperties7", QVariant()}, {"weLogsPath", QVariant()}}};
    QTemporaryDir dir;
    SheetRun run;
    run.photo(QStringLiteral("IMG_1.jpg"), utc("2021-03-01T08:00:30Z"));
    ZMWeatherSheetViewController *page = run.begin<ZMWeatherSheetViewController>();
    for (const char *raw : {"Lyon%2C France", "Tour%1x", "trip[1]", "a*b?c", "{x,y} & z", "100%"}) {
        SCOPED_TRACE(raw);
        const QString base = QString::fromUtf8(raw);
        const QString path = dir.filePath(base + QStringLiteral(".csv"));
        ASSERT_TRUE(QFile::copy(fixture("kestrel-iso-offset.csv"), path));
        ASSERT_TRUE(run.load({path}));
        EXPECT_EQ(page->supplementalLogNames(), QStringList{base + QStringLiteral(" #1")});
    }
}

TEST(ZMSupplementalLogSheet, EnabledSetOfTheProjectAndItsMisfits)
{
    DefaultsScope defaults{{{"sdProperties7", QVariant()}}};
    SheetRun run;
    run.photo(QStringLiteral("IMG_1.jpg"), utc("2021-03-01T08:00:30Z"));
    ManagedObjectContext *context = run.project.model.context.get();
    // A set saying "heading" only, and "coordinates" (which the defaults decide).
    MetaAttribute::setAttributeData(KeyedArchive::archive(QVariant::fromValue(KeyedArchiveSet{{QStringLiteral("heading"), QStringLiteral("coordinates")}})),
                                    QStringLiteral("sdEnabledProperties"), context);
    ZMScubaSheetViewController *page = run.begin<ZMScubaSheetViewController>();
    QHash<QString, bool> flags;
    for (const QVariant &row : page->properties())
        flags.insert(row.toMap().value("key").toString(), row.toMap().value("enabled").toBool());
    EXPECT_TRUE(flags.value(QStringLiteral("heading")));
    EXPECT_FALSE(flags.value(QStringLiteral("waterDepth")));
    EXPECT_FALSE(flags.value(QStringLiteral("coordinates")));
    run.sheet->window()->close();
    page->cancel();
    waitFor([&] { return run.code >= 0; });

    // An array instead of a set is logged and ignored.
    SheetRun second;
    MetaAttribute::setAttributeData(KeyedArchive::archive(QVariantList{QStringLiteral("heading")}), QStringLiteral("sdEnabledProperties"),
                                    second.project.model.context.get());
    LogCapture log;
    ZMScubaSheetViewController *other = second.begin<ZMScubaSheetViewController>();
    EXPECT_TRUE(std::any_of(log.lines.begin(), log.lines.end(), [](const QString &line) { return line.startsWith(QStringLiteral("Scuba unarchiver error: ")); }));
    for (const QVariant &row : other->properties()) {
        if (row.toMap().value("key").toString() == QLatin1String("waterDepth")) {
            EXPECT_TRUE(row.toMap().value("enabled").toBool());
        }
    }

    // Dives become logs under their own names.
    ASSERT_TRUE(second.load({fixture("dives.uddf")}));
    EXPECT_FALSE(other->supplementalLogNames().isEmpty());
    EXPECT_TRUE(second.rowAvailable(QStringLiteral("waterDepth")));
}

// New files chosen through the file button while a run is still reading: the panel holds the
// reading queue, the run's remaining reads are cancelled, and only the new files' logs are kept
// (no mix of the two, no alert for the dropped run).
TEST(ZMSupplementalLogSheet, ChoosingNewFilesWhileReadingCancelsTheRemainingReads)
{
    DefaultsScope defaults{{{"weProperties7", QVariant()}, {"weLogsPath", QVariant()}}};
    QTemporaryDir dir;
    QFile source(fixture("kestrel-iso-offset.csv"));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray bytes = source.readAll();
    QStringList first;
    for (int i = 0; i < 30; ++i) {
        first << dir.filePath(QStringLiteral("first-%1.csv").arg(i));
        ASSERT_TRUE(zmtest::writeFileBytes(first.last(), bytes));
    }
    SheetRun run;
    run.photo(QStringLiteral("IMG_1.jpg"), utc("2021-03-01T08:00:30Z"));
    ZMWeatherSheetViewController *page = run.begin<ZMWeatherSheetViewController>();
    AlertAnswerer alerts;

    page->loadFilePaths(first);
    // Right after the run has queued its reads (the first read waits for the main thread to take
    // its result), the file button.
    QList<std::shared_ptr<Operation>> queued;
    QList<bool> started;
    QTimer::singleShot(0, page, [&] {
        queued = page->operationQueue()->operations();
        for (const std::shared_ptr<Operation> &operation : std::as_const(queued))
            started << (operation->isExecuting() || operation->isFinished());
        page->selectFiles(nullptr);
    });
    QPointer<QFileDialog> panel;
    ASSERT_TRUE(waitFor([&] { return (panel = run.sheet->window()->findChild<QFileDialog *>(QStringLiteral("logsOpenPanel"))) && panel->isVisible(); }));
    EXPECT_TRUE(page->operationQueue()->isSuspended());
    ASSERT_EQ(queued.size(), first.size() + 1); // the reads and the run's end
    // Typed into the panel's name field, as a user may.
    auto *nameField = panel->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(nameField);
    nameField->setText(fixture("kestrel-5500-24hour.csv"));
    static_cast<QDialog *>(panel.data())->accept(); // QFileDialog's own is protected
    ASSERT_TRUE(waitFor([&] { return !page->isLoading(); }, 10000));
    settle(50);

    EXPECT_FALSE(page->operationQueue()->isSuspended());
    // The queue is serial and the first read can't end before the main thread takes its result:
    // every later operation was still waiting when the panel came up.
    for (qsizetype i = 1; i < queued.size(); ++i) {
        EXPECT_FALSE(started[i]) << i;
        EXPECT_TRUE(queued[i]->isCancelled()) << i;
    }
    EXPECT_TRUE(alerts.messages.isEmpty());
    EXPECT_EQ(page->displayName(), QStringLiteral("kestrel-5500-24hour.csv"));
    ASSERT_FALSE(page->supplementalLogNames().isEmpty());
    for (const QString &name : page->supplementalLogNames())
        EXPECT_TRUE(name.startsWith(QStringLiteral("kestrel-5500-24hour"))) << name.toStdString();
}

// Every kind of log in the readers' table reaches a sheet: its reader reads a sample, exactly one
// sheet reads the sample into logs, that sheet's file panel offers the kind's files and names it,
// and the kind's property rows have factory rows with display names.
TEST(ZMSupplementalLogSheet, EveryReaderInTheTableReachesItsSheet)
{
    using Kind = ZMSupplementalLogReader::Kind;
    DefaultsScope defaults{{{"weProperties7", QVariant()}, {"weLogsPath", QVariant()},
                            {"sdProperties7", QVariant()}, {"sdLogsPath", QVariant()}}};
    const QHash<Kind, const char *> samples{{Kind::Kestrel, "kestrel-5500-24hour.csv"}, {Kind::UDDF, "dives.uddf"}};
    const QList<std::function<ZMSupplementalLogSheetViewController *()>> sheets{
        [] { return new ZMWeatherSheetViewController; },
        [] { return new ZMScubaSheetViewController; },
    };
    ASSERT_FALSE(ZMSupplementalLogReaders::all().isEmpty());
    for (const ZMSupplementalLogReader &reader : ZMSupplementalLogReaders::all()) {
        SCOPED_TRACE(reader.name.toStdString());
        ASSERT_TRUE(samples.contains(reader.kind)) << "every kind has a sample here";
        const QString path = fixture(samples.value(reader.kind));
        EXPECT_EQ(&ZMSupplementalLogReaders::forKind(reader.kind), &reader);
        EXPECT_TRUE(reader.extensions.contains(QFileInfo(path).suffix().toLower()));

        // The reader.
        ASSERT_TRUE(reader.makeParser);
        ASSERT_TRUE(reader.reprocess);
        const std::unique_ptr<ZMSupplementalLogParser> parser = reader.makeParser(QUrl::fromLocalFile(path), QTimeZone::utc());
        ASSERT_TRUE(parser->parseFile());
        EXPECT_FALSE(parser->supplementalLogPropertyArray().isEmpty());

        // Its property rows.
        const QVariantList rows = ZMUserDefaults::factoryDefaults().value(reader.propertiesKey).toList();
        EXPECT_FALSE(rows.isEmpty()) << reader.propertiesKey.toStdString();
        const QVariantMap names = ZMPropertyTable::displayNames(reader.namesResource);
        for (const QVariant &row : rows) {
            const QString key = row.toMap().value(QStringLiteral("key")).toString();
            EXPECT_TRUE(names.contains(key)) << key.toStdString();
        }

        // Exactly one sheet reads this kind, with these rows.
        int readers = 0;
        for (const auto &make : sheets) {
            std::unique_ptr<ZMSupplementalLogSheetViewController> probe(make());
            if (probe->traits().reader != reader.kind)
                continue;
            ++readers;
            EXPECT_EQ(probe->traits().propertiesKey, reader.propertiesKey);
            EXPECT_EQ(probe->traits().namesResource, reader.namesResource);
            probe.reset();

            SheetRun run;
            run.photo(QStringLiteral("IMG_1.jpg"), utc("2021-03-01T08:00:30Z"));
            ZMSupplementalLogSheetViewController *page = run.adopt(make());
            AlertAnswerer alerts;
            ASSERT_TRUE(run.load({path}));
            EXPECT_TRUE(alerts.messages.isEmpty()) << alerts.messages.join(QLatin1Char('\n')).toStdString();
            EXPECT_FALSE(page->supplementalLogProperties().isEmpty());
            EXPECT_EQ(page->supplementalLogDateFormats().size(), page->supplementalLogProperties().size());

            page->selectFiles(nullptr);
            QFileDialog *panel = run.sheet->window()->findChild<QFileDialog *>(QStringLiteral("logsOpenPanel"));
            ASSERT_NE(panel, nullptr);
            EXPECT_EQ(panel->nameFilters(), QStringList{reader.nameFilter()});
            const QString filter = reader.nameFilter();
            EXPECT_TRUE(filter.contains(QLatin1String("*.gpx")));
            for (const QString &extension : reader.extensions)
                EXPECT_TRUE(filter.contains(QStringLiteral("*.") + extension)) << extension.toStdString();
            EXPECT_TRUE(panel->windowTitle().contains(reader.name)) << panel->windowTitle().toStdString();
            panel->reject();
            EXPECT_TRUE(waitFor([&] { return !page->operationQueue()->isSuspended(); }));
            run.sheet->window()->close();
        }
        EXPECT_EQ(readers, 1);
    }
}
