// Fetches that compare stored values (FetchRequest::comparesStoredValues): the same objects, in
// the same order, as the accessor-based evaluation for plain attributes and to-one links, in a
// root context and in a child context with unsaved changes; only a computed getter tells them apart.

#include "StoreFixture.h"

#include "model/Camera.h"
#include "model/TrackLog.h"
#include "model/TrackSegment.h"

#include <QTimeZone>

namespace {

const QDateTime kNoon(QDate(2024, 6, 1), QTime(12, 0), QTimeZone::utc());

ManagedObjectList fetchBoth(ManagedObjectContext *context, const QString &entity, const Predicate &predicate,
                            const SortDescriptors &sort, int limit)
{
    FetchRequest plain(entity, predicate, sort, limit);
    FetchRequest stored = plain;
    stored.comparesStoredValues = true;
    Error plainError, storedError;
    const ManagedObjectList byAccessors = context->executeFetchRequest(plain, &plainError);
    const ManagedObjectList byStoredValues = context->executeFetchRequest(stored, &storedError);
    EXPECT_FALSE(plainError);
    EXPECT_FALSE(storedError);
    EXPECT_EQ(byAccessors, byStoredValues) << predicate.description().toStdString();
    return byStoredValues;
}

} // namespace

TEST(StoredValueFetch, SameResultsAsTheAccessorsForDatesAndLinks)
{
    StoreFixture f;
    auto *log = TrackLog::insertInManagedObjectContext(f.context.get());
    auto *other = TrackLog::insertInManagedObjectContext(f.context.get());
    log->setIndexValue(0);
    other->setIndexValue(1);
    for (int i = 0; i < 6; ++i) {
        auto *segment = TrackSegment::insertInManagedObjectContext(f.context.get());
        segment->setTrack(i % 2 ? other : log);
        segment->setIndexValue(i);
        segment->setBeginDate(kNoon.addSecs(600 * i));
        if (i != 4) // one segment without an end
            segment->setEndDate(kNoon.addSecs(600 * i + 300));
    }
    f.save();

    const QVariant track = QVariant::fromValue<ManagedObject *>(log);
    struct Case
    {
        Predicate predicate;
        SortDescriptors sort;
        int limit;
        int expected;
    } cases[] = {
        {Predicate::andPredicate({Predicate::equal("track", track),
                                  Predicate::compare("beginDate", Predicate::Op::LessOrEqual, kNoon.addSecs(1300))}),
         {{"beginDate", false}}, 1, 1},
        {Predicate::compare("endDate", Predicate::Op::GreaterOrEqual, kNoon.addSecs(900)), {{"endDate", true}}, 0, 4},
        {Predicate::isNil("endDate"), {}, 0, 1},
        {Predicate::compare("endDate", Predicate::Op::NotEqual, kNoon.addSecs(300)), {{"index", true}}, 0, 5},
        {Predicate::format("track.index == 0 || beginDate > %@", {kNoon.addSecs(2000)}), {{"index", true}}, 0, 4},
        // The link chooses the candidates; the other tests still apply to them.
        {Predicate::equal("track", track), {}, 0, 3},
        {Predicate::andPredicate({Predicate::equal("track", track),
                                  Predicate::equal("track", QVariant::fromValue<ManagedObject *>(other))}),
         {}, 0, 0},
        {Predicate::andPredicate({Predicate::equal("track", track), Predicate::isNotNil("endDate"),
                                  Predicate::compare("index", Predicate::Op::Greater, 0)}),
         {}, 0, 1},
    };
    for (const Case &c : cases) {
        const ManagedObjectList found = fetchBoth(f.context.get(), TrackSegment::entityName(), c.predicate, c.sort, c.limit);
        EXPECT_EQ(found.size(), c.expected) << c.predicate.description().toStdString();
    }

    // A child context with unsaved changes of its own.
    ManagedObjectContext child(f.context.get());
    const ManagedObjectList segments =
        fetchBoth(&child, TrackSegment::entityName(), Predicate::equal("index", 2), {}, 0);
    ASSERT_EQ(segments.size(), 1);
    static_cast<TrackSegment *>(segments.first())->setBeginDate(kNoon.addSecs(-600));
    EXPECT_EQ(fetchBoth(&child, TrackSegment::entityName(),
                        Predicate::compare("beginDate", Predicate::Op::Less, kNoon), {}, 0)
                  .size(),
              1);
}

TEST(StoredValueFetch, ComputedGettersAreNotConsulted)
{
    // A camera without a stored always-apply flag answers YES through its getter; the stored
    // value is absent.
    StoreFixture f;
    auto *camera = Camera::insertInManagedObjectContext(f.context.get());
    camera->setPrimitiveAlwaysApplyClockError(QVariant());
    FetchRequest request(Camera::entityName(), Predicate::isNil("alwaysApplyClockError"));
    EXPECT_TRUE(f.context->executeFetchRequest(request).isEmpty());
    request.comparesStoredValues = true;
    EXPECT_EQ(f.context->executeFetchRequest(request).size(), 1);
}
