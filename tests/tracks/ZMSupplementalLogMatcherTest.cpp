// Log readings applied to photos by time: the matcher's choice of log and readings, blending and
// its limits, keys a reading lacks; and the worker page on a project (values written, photos
// without a time skipped, Cancel rolling everything back).
#include "tests/support/ZMSheetTestSupport.h"

#include "model/Image.h"
#include "platform/store/ManagedObjectContext.h"
#include "tracks/ZMImageSupplementalLogSheetViewController.h"
#include "tracks/ZMSupplementalLogMatcher.h"
#include "ui/ZMNavigationSheetController.h"

#include "TestSupport.h"

#include <QPointer>
#include <QRandomGenerator>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace zmsheettest;

namespace {

// Puts a clock time on one fixed day in UTC, so the times in these tests differ only by their
// hours, minutes and seconds. The text must match "HH:mm:ss" in full: Qt turns a valid date with
// an invalid time into midnight, so a typing error gives a wrong time, not a failure.
QDateTime at(const char *time)
{
    return QDateTime(QDate(2024, 7, 1), QTime::fromString(QString::fromLatin1(time), QStringLiteral("HH:mm:ss")), Qt::UTC);
}

// Works on a copy of the values and inserts the time last, so a "timestamp" among the values would
// be replaced by the one given here.
QVariantMap reading(const char *time, const QVariantMap &values)
{
    QVariantMap r = values;
    r.insert(QStringLiteral("timestamp"), at(time));
    return r;
}

// Wraps the readings in the form the matcher and the worker page take. The readings keep the order
// given, which the test of unsorted logs relies on.
QVariantMap log(const QVariantList &readings, const QString &name = QStringLiteral("log"))
{
    return {{QStringLiteral("name"), name}, {QStringLiteral("points"), readings}};
}

const QString T = QStringLiteral("ambientTemperature");
const QString D = QStringLiteral("waterDepth");

} // namespace

// Each case is a log of its own and one photo time. A gap of 2 minutes is blended: 10:01 is
// halfway between 20 and 22, giving 21. Over a gap of 10 minutes the nearer reading is taken
// whole. The ends differ: 3 minutes before the first reading still gives 20, while 3 minutes after
// the last gives nothing.
TEST(ZMSupplementalLogMatcher, ReadingsAroundThePhoto)
{
    struct Case
    {
        const char *what;
        QVariantList readings;
        const char *photo;
        QVariant expected; // invalid: no value
    };
    const QList<Case> cases{
        {"blend of readings 2 min apart", {reading("10:00:00", {{T, 20.0}}), reading("10:02:00", {{T, 22.0}})}, "10:01:00", 21.0},
        {"nearer of readings 10 min apart", {reading("10:00:00", {{T, 20.0}}), reading("10:10:00", {{T, 22.0}})}, "10:01:00", 20.0},
        {"a tie takes the later", {reading("10:00:00", {{T, 20.0}}), reading("10:10:00", {{T, 22.0}})}, "10:05:00", 22.0},
        {"12 hours apart", {reading("00:00:00", {{T, 20.0}}), reading("12:00:00", {{T, 22.0}})}, "06:00:00", QVariant()},
        {"after the last reading", {reading("10:00:00", {{T, 20.0}}), reading("10:10:00", {{T, 22.0}})}, "10:13:00", QVariant()},
        {"3 min before the first", {reading("10:00:00", {{T, 20.0}}), reading("10:10:00", {{T, 22.0}})}, "09:57:00", 20.0},
        {"exactly the last", {reading("10:00:00", {{T, 20.0}}), reading("10:10:00", {{T, 22.0}})}, "10:10:00", 22.0},
        {"exactly the first", {reading("10:00:00", {{T, 20.0}}), reading("10:10:00", {{T, 22.0}})}, "10:00:00", 20.0},
        // Before, the blend ran on along the line: 20 -> 21 over 10 s gave -4 four minutes earlier.
        {"blend kept within its readings", {reading("10:00:00", {{T, 20.0}}), reading("10:00:10", {{T, 21.0}})}, "09:56:00", 20.0},
        {"depth kept within its readings", {reading("10:00:00", {{D, 0.0}}), reading("10:00:10", {{D, 2.0}})}, "09:56:00", 0.0},
        {"equal times: the first counts", {reading("10:00:00", {{T, 20.0}}), reading("10:00:00", {{T, 30.0}}), reading("10:10:00", {{T, 22.0}})}, "10:01:00", 20.0},
        {"no readings", {}, "10:00:00", QVariant()},
        {"a photo outside every log", {reading("10:00:00", {{T, 20.0}}), reading("10:10:00", {{T, 22.0}})}, "11:00:00", QVariant()},
    };
    for (const Case &c : cases) {
        const ZMSupplementalLogMatcher matcher({log(c.readings)});
        // Both keys are asked for in every case, though the readings of a case carry just one of
        // them, so the result can hold one value at most.
        const QVariantMap values = matcher.valuesForTime(at(c.photo), {T, D});
        const QString key = values.contains(D) ? D : T;
        // No value means an empty map, not a key with an invalid value under it.
        if (!c.expected.isValid()) {
            EXPECT_TRUE(values.isEmpty()) << c.what;
            continue;
        }
        // A missing key ends the whole test here, since reading it anyway would give 0.0, which is
        // the very value the depth case expects.
        ASSERT_TRUE(values.contains(key)) << c.what;
        EXPECT_DOUBLE_EQ(values.value(key).toDouble(), c.expected.toDouble()) << c.what;
    }
}

// Readings are chosen for each key separately, so one photo can take its depth, temperature and
// place from three different readings.
TEST(ZMSupplementalLogMatcher, KeysTheReadingsCarry)
{
    const QString city = QStringLiteral("city");
    const QString latitude = QStringLiteral("latitude");
    // A dive log writes the temperature only when it changes.
    const ZMSupplementalLogMatcher dive({log({
        reading("10:00:00", {{D, 5.0}, {T, 20.0}, {city, QStringLiteral("Cairns")}}),
        reading("10:05:00", {{D, 6.0}}),
        reading("10:10:00", {{D, 7.0}, {T, 18.0}}),
        reading("10:10:20", {{D, 8.0}, {city, QStringLiteral("Port Douglas")}}),
        reading("10:11:00", {{D, 9.0}, {city, QStringLiteral("Mossman")}}),
    })});
    // Nearer reading 10:05 has no temperature: the readings that carry one count (10:10 is nearer).
    QVariantMap values = dive.valuesForTime(at("10:05:30"), {D, T, latitude, city});
    // 10:05 and 10:10 are five minutes apart, too far to blend: the nearer 6.0 is taken whole,
    // where a blend would give 6.1.
    EXPECT_EQ(values.value(D).toDouble(), 6.0);
    // The readings with a temperature are 5:30 before and 4:30 after the photo, so the later one
    // supplies 18.
    EXPECT_EQ(values.value(T).toDouble(), 18.0);
    // No reading carries a position: the photo keeps its own (before, it was cleared).
    EXPECT_FALSE(values.contains(latitude));
    // The nearer of the readings that name a place (10:10:20 is nearer than 10:00).
    EXPECT_EQ(values.value(city).toString(), QStringLiteral("Port Douglas"));
    // After the last temperature the last one holds; text is never blended.
    values = dive.valuesForTime(at("10:10:40"), {D, T, city});
    // Halfway between 10:10:20 with 8 and 10:11:00 with 9, which are close enough to blend.
    EXPECT_DOUBLE_EQ(values.value(D).toDouble(), 8.5);
    EXPECT_EQ(values.value(T).toDouble(), 18.0);
    // The two places around this time are 40 seconds apart, where numbers would be blended. Text
    // then gives no value at all, not the nearer or the later one.
    EXPECT_FALSE(values.contains(city));
    // Exactly on a reading there is nothing to blend, so its text is taken.
    values = dive.valuesForTime(at("10:10:20"), {city});
    EXPECT_EQ(values.value(city).toString(), QStringLiteral("Port Douglas"));

    // Blending with only one number takes it.
    const ZMSupplementalLogMatcher half({log({reading("10:00:00", {{T, 20.0}, {D, 1.0}}), reading("10:01:00", {{D, 3.0}, {T, QStringLiteral("n/a")}})})});
    // Halfway between the readings: "n/a" is no number, so the temperature is the 20 of the other
    // side, unweighted, while the depth blends 1 and 3 into 2.
    values = half.valuesForTime(at("10:00:30"), {T, D});
    EXPECT_EQ(values.value(T).toDouble(), 20.0);
    EXPECT_EQ(values.value(D).toDouble(), 2.0);
}

// The two longitudes lie 0.2 degrees apart across the 180th meridian, the two headings 20 degrees
// apart across north. A plain average would give 0 and 180, the opposite side in both cases.
TEST(ZMSupplementalLogMatcher, AnglesBlendTheShortWay)
{
    const QString longitude = QStringLiteral("longitude");
    const QString heading = QStringLiteral("heading");
    const ZMSupplementalLogMatcher matcher({log({reading("10:00:00", {{longitude, 179.9}, {heading, 350.0}}),
                                                 reading("10:01:00", {{longitude, -179.9}, {heading, 10.0}})})});
    const QVariantMap values = matcher.valuesForTime(at("10:00:30"), {longitude, heading});
    // The sign is dropped because 180 and -180 are the same meridian. The heading below has no
    // such freedom: it has to come out as 0, not 360.
    EXPECT_NEAR(std::abs(values.value(longitude).toDouble()), 180.0, 1e-9);
    EXPECT_NEAR(values.value(heading).toDouble(), 0.0, 1e-9);
    // A quarter of the way shows the direction as well: 179.9 + 0.05 and 350 + 5. A plain blend
    // would give 89.95 and 265.
    const QVariantMap quarter = matcher.valuesForTime(at("10:00:15"), {longitude, heading});
    EXPECT_NEAR(quarter.value(longitude).toDouble(), 179.95, 1e-9);
    EXPECT_NEAR(quarter.value(heading).toDouble(), 355.0, 1e-9);
}

// Every reading of a log has the same temperature, so the value found tells which log was used.
// All three logs cover 10:00: one lasts two hours, the other two ten minutes each.
TEST(ZMSupplementalLogMatcher, OverlappingLogsTakeTheShorter)
{
    const QVariantMap longLog = log({reading("09:00:00", {{T, 1.0}}), reading("11:00:00", {{T, 1.0}})}, QStringLiteral("long"));
    const QVariantMap shortLog = log({reading("09:55:00", {{T, 2.0}}), reading("10:05:00", {{T, 2.0}})}, QStringLiteral("short"));
    const QVariantMap sameLater = log({reading("09:56:00", {{T, 3.0}}), reading("10:06:00", {{T, 3.0}})}, QStringLiteral("later"));
    EXPECT_EQ(ZMSupplementalLogMatcher({longLog, shortLog}).valuesForTime(at("10:00:00"), {T}).value(T).toDouble(), 2.0);
    // Two logs are equally short here. The expected 2 belongs to the one that begins a minute
    // earlier, though it comes last in the list.
    EXPECT_EQ(ZMSupplementalLogMatcher({sameLater, longLog, shortLog}).valuesForTime(at("10:00:00"), {T}).value(T).toDouble(), 2.0);
    // Within five minutes of a log that ends before the photo.
    EXPECT_EQ(ZMSupplementalLogMatcher({shortLog}).valuesForTime(at("10:05:00"), {T}).value(T).toDouble(), 2.0);
    // Six minutes after the log's last reading.
    EXPECT_TRUE(ZMSupplementalLogMatcher({shortLog}).valuesForTime(at("10:11:00"), {T}).isEmpty());
    // A log whose readings have no time gives nothing and stops nothing.
    QVariantMap untimed{{QStringLiteral("points"), QVariantList{QVariantMap{{T, 5.0}}}}};
    const ZMSupplementalLogMatcher mixed({untimed, shortLog});
    // The count covers only logs with timed readings, so it can be lower than the number of logs
    // passed in.
    EXPECT_EQ(mixed.logCount(), 1);
}

// Logs in time order are prepared in one pass, others sorted first: both must give the same.
// Keys carried by every reading, by every reading until some point, first from some point on,
// now and then (with text and values that aren't numbers), or only by a reading without a time.
TEST(ZMSupplementalLogMatcher, ReadingsInAnyOrderGiveTheSameValues)
{
    // The fixed seed gives the same data on each run, so a failure can be repeated. Adding or
    // removing a draw anywhere below changes all the data after it.
    QRandomGenerator random(31);
    const QStringList keys{D, T, QStringLiteral("heading"), QStringLiteral("location"), QStringLiteral("humidity"),
                           QStringLiteral("visibility")};
    for (int set = 0; set < 40; ++set) {
        QVariantList inOrder, reversed;
        for (int l = 0; l < 1 + set % 3; ++l) {
            QVariantList readings;
            const int count = 1 + int(random.bounded(300));
            QDateTime time = at("08:00:00").addSecs(qint64(random.bounded(7200)));
            for (int i = 0; i < count; ++i) {
                // The step is at least 1 ms, so no two readings of a log share a time. With equal
                // times the first one counts, and reversing the list would then rightly change the
                // result. About one step in twenty is drawn from up to 400 seconds, the others
                // from up to 30, which mixes close readings with wide gaps.
                time = time.addMSecs(1 + qint64(random.bounded(random.bounded(20) == 0 ? 400000 : 30000)));
                QVariantMap r;
                if (random.bounded(25) != 0)
                    r.insert(QStringLiteral("timestamp"), time);
                r.insert(D, random.bounded(40.0));
                if (i < count / 2)
                    r.insert(keys[2], random.bounded(360.0));
                if (i > count / 3)
                    r.insert(keys[4], random.bounded(100.0));
                if (random.bounded(5) == 0)
                    r.insert(T, random.bounded(8) == 0 ? QVariant(std::nan("")) : QVariant(random.bounded(30.0)));
                if (random.bounded(9) == 0)
                    r.insert(keys[3], QStringLiteral("Reef %1").arg(i));
                // In even sets the last reading loses its time and is the only one to carry
                // keys[5], so that key exists in the log without any time to match it by.
                if (i == count - 1 && set % 2 == 0) {
                    r.remove(QStringLiteral("timestamp"));
                    r.insert(keys[5], 10.0);
                }
                readings.append(r);
            }
            // Stored before the reversal, which works in place on the same list.
            inOrder.append(log(readings));
            std::reverse(readings.begin(), readings.end());
            reversed.append(log(readings));
        }
        const ZMSupplementalLogMatcher one(inOrder), sorted(reversed);
        ASSERT_EQ(one.logCount(), sorted.logCount());
        for (int p = 0; p < 300; ++p) {
            const QDateTime photo = at("08:00:00").addMSecs(qint64(random.bounded(6.0 * 3600 * 1000)));
            const QVariantMap a = one.valuesForTime(photo, QSet<QString>(keys.cbegin(), keys.cend()));
            const QVariantMap b = sorted.valuesForTime(photo, QSet<QString>(keys.cbegin(), keys.cend()));
            // A QMap lists its keys sorted, so the two lists can be compared directly. Comparing
            // them first also catches a key that only the second map has, which the loop below
            // would miss.
            ASSERT_EQ(a.keys(), b.keys()) << set << " " << qPrintable(photo.toString(Qt::ISODateWithMs));
            // Compared as text, because the values mix numbers with strings and a NaN would not
            // equal itself.
            for (auto it = a.cbegin(); it != a.cend(); ++it)
                EXPECT_EQ(it.value().toString(), b.value(it.key()).toString()) << set << " " << qPrintable(it.key());
        }
    }
}

namespace {

// Runs the worker page in a sheet on a project of its own. The code stays -1 until the sheet ends,
// so tests wait for it to reach 0 or more. The completion handler writes into this object, which
// must therefore outlive the sheet. The QPointers own nothing and turn null if the page or sheet
// is deleted.
struct WorkerRun
{
    Project project;
    QPointer<ZMNavigationSheetController> sheet;
    QPointer<ZMImageSupplementalLogSheetViewController> worker;
    int code = -1;

    void start(const QList<Image *> &images, const QVariantList &logs, const QSet<QString> &keys)
    {
        // The page gets its photos, logs and keys before the sheet that shows it begins.
        worker = new ZMImageSupplementalLogSheetViewController;
        worker->setImages(images);
        worker->setSupplementalLogs(logs);
        worker->setValueKeys(keys);
        worker->setMatchingMode(1);
        sheet = new ZMNavigationSheetController(project.sheetContext(), worker);
        sheet->beginSheetWithCompletionHandler([this](ZMSheetController *, int c) { code = c; });
    }
};

} // namespace

TEST(ZMImageSupplementalLogSheetViewController, WritesEachPhotoAndSkipsPhotosWithoutTime)
{
    WorkerRun run;
    QList<Image *> photos;
    for (int i = 0; i < 5; ++i) {
        Image *photo = run.project.insertPhoto(QStringLiteral("IMG_%1.jpg").arg(i));
        photo->setValue(QStringLiteral("timestamp"), at("10:00:00").addSecs(i * 30));
        // A depth that no reading could give, so a photo the run left out would show.
        photo->setValue(D, 99.0);
        photos << photo;
    }
    Image *untimed = run.project.insertPhoto(QStringLiteral("untimed.jpg"));
    untimed->setValue(D, 99.0);
    photos << untimed;
    // The readings are two minutes apart and the photos 30 seconds, so photo i lies i/4 of the way
    // along: depth 4 * i/4 = i, temperature 20 + 2 * i/4. The last photo falls exactly on the
    // second reading.
    run.start(photos, {log({reading("10:00:00", {{D, 0.0}, {T, 20.0}}), reading("10:02:00", {{D, 4.0}, {T, 22.0}})})},
              {D, T, QStringLiteral("latitude")});
    ASSERT_TRUE(waitFor([&] { return run.code >= 0; }));
    EXPECT_EQ(run.code, 1);
    for (int i = 0; i < 5; ++i) {
        EXPECT_DOUBLE_EQ(photos.at(i)->value(D).toDouble(), i * 1.0) << i;
        EXPECT_DOUBLE_EQ(photos.at(i)->value(T).toDouble(), 20.0 + i * 0.5) << i;
        EXPECT_FALSE(photos.at(i)->value(QStringLiteral("latitude")).isValid());
    }
    // Without a time there is nothing to match, and the photo's own depth has to survive the run.
    EXPECT_EQ(untimed->value(D).toDouble(), 99.0);
}

TEST(ZMImageSupplementalLogSheetViewController, CancelRestoresEveryPhoto)
{
    WorkerRun run;
    QList<Image *> photos;
    QVariantList readings;
    for (int i = 0; i < 2000; ++i)
        readings << QVariantMap{{QStringLiteral("timestamp"), at("10:00:00").addSecs(i)}, {D, double(i)}};
    // The last photo is at 1596 seconds, well inside the 2000 seconds of readings, so each photo
    // would get a depth if the run went on. None has one beforehand, so restored means no value.
    for (int i = 0; i < 400; ++i) {
        Image *photo = run.project.insertPhoto(QStringLiteral("IMG_%1.jpg").arg(i));
        photo->setValue(QStringLiteral("timestamp"), at("10:00:00").addSecs(i * 4));
        photos << photo;
    }
    run.project.model.context->processPendingChanges();
    run.start(photos, {log(readings)}, {D});
    // Cancelled from within the 50th photo's write: some photos have their values, the others'
    // are still to come (looking at the progress bar from time to time instead, a run this short
    // may end in between).
    QSet<ManagedObject *> written;
    bool cancelled = false;
    // With the worker as context object the connection ends when the page is deleted. The handler
    // uses local variables by reference and has to run during the write itself for the click to
    // land mid-run.
    QObject::connect(run.project.model.context.get(), &ManagedObjectContext::objectValueChanged, run.worker,
                     [&](ManagedObject *object, const QString &key) {
                         if (key != D || cancelled)
                             return;
                         // A set, so a photo written twice counts once towards the 50.
                         written.insert(object);
                         if (written.size() < 50)
                             return;
                         // Set before the click: restoring the depths may report value changes
                         // too, and those must neither be counted nor click again.
                         cancelled = true;
                         run.worker->cancelButton()->click();
                     });
    ASSERT_TRUE(waitFor([&] { return run.code >= 0; }));
    // Shows that the run was really stopped halfway. The code tells the two endings apart: 0 after
    // Cancel, 1 after a full run.
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(run.code, 0);
    for (Image *photo : std::as_const(photos))
        EXPECT_FALSE(photo->value(D).isValid());
}
