// The camera set-up sheet on logs as an import leaves them: each segment holds its decoded points,
// and its stored form (the binary property list a save writes) is made from them only when read.
// Opening the sheet, guessing the photos' zone from the first log's position and drawing the
// lines keep to the decoded points: no log's stored form is made.

#include "CameraSheetFixture.h"

#include "model/TrackLog.h"
#include "model/TrackSegment.h"
#include "model/ZMTrackPoints.h"
#include "platform/store/OnDemandValue.h"

using namespace geotagtest;

namespace {

// A log as an import makes it: `count` points a minute apart from `from` minutes after noon,
// around `latitude`, `longitude`, in one segment of decoded points; with no point at all when
// `count` is 0 (its segment then holds no points).
TrackLog *importedLog(ManagedObjectContext *context, int from, int count, double latitude, double longitude)
{
    QVariantMap segment{{"beginDate", minutes(from)}, {"endDate", minutes(from + std::max(count - 1, 0))}};
    if (count > 0) {
        ZMTrackPointsBuilder points(count);
        for (int i = 0; i < count; ++i) {
            points.addReal(QStringLiteral("latitude"), latitude + i * 1e-4);
            points.addReal(QStringLiteral("longitude"), longitude + i * 1e-4);
            points.addDate(QStringLiteral("timestamp"), minutes(from + i).toMSecsSinceEpoch());
            points.endPoint();
        }
        segment.insert(TrackSegment::decodedPointsKey(), QVariant::fromValue(points.finish()));
    }
    return TrackLog::trackLogFromProperties(
        {{"beginDate", segment.value("beginDate")}, {"endDate", segment.value("endDate")}, {"segments", QVariantList{segment}}},
        context);
}

} // namespace

// Before, the sheet fetched the segments "with points" by a test that made each segment's whole
// stored form on the main thread (95 MB for a log of a million points) only to say it was there.
TEST_F(CameraSheetTest, ImportedLogsGiveThePhotoZoneAndLinesWithoutTheirStoredForm)
{
    // The earliest segment holds no points: the zone comes from the next one, near Phoenix.
    ASSERT_TRUE(importedLog(project.context(), -30, 0, 0, 0));
    ASSERT_TRUE(importedLog(project.context(), 0, 2000, 33.448, -112.074));
    ASSERT_TRUE(importedLog(project.context(), 3000, 500, 52.52, 13.405));
    const quint64 madeBefore = OnDemandValue::madeWholeCount();

    auto *page = new ZMCameraSheetViewController;
    QPointer<ZMNavigationSheetController> sheet = show(page);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(QStringLiteral("America/Phoenix"), page->photoTimeZone().name());
    ASSERT_TRUE(waitFor([&] { return page->trackPolylines().size() == 2; }));
    EXPECT_EQ(OnDemandValue::madeWholeCount(), madeBefore);

    page->cancel();
    ASSERT_TRUE(project.waitForEnd());
    EXPECT_EQ(OnDemandValue::madeWholeCount(), madeBefore);
    // What the sheet read is what a save writes.
    for (TrackSegment *segment : project.context()->fetch<TrackSegment>(FetchRequest(TrackSegment::entityName())))
        if (segment->beginDate() == minutes(0))
            EXPECT_EQ(ZMTrackPoints::fromStoredData(segment->trackPointArray())->size(), 2000);
}
