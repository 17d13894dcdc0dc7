// The shared run of the geotagging progress sheets on a real project: the photos' steps on the
// main thread in order, in slices with turns of the event loop between them, the progress count,
// the final step after the last photo, a deleted photo left out, and a stop after which no step
// runs.
#include "GeotagSheetFixture.h"

#include "geotag/ZMGeocodingProgressSheetViewController.h"
#include "platform/MainThread.h"
#include "platform/OperationQueue.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QProgressBar>
#include <QThread>
#include <QTimer>

#include <algorithm>

using namespace geotagtest;

namespace {

// What a run did; kept outside the page, which goes with its sheet.
struct Record
{
    QStringList steps;     // the photos' names in the order their steps ran
    int stepsAtFinal = -1; // how many steps had run when the final step ran
    int stopAfter = -1;    // Cancel from within this step (counted from 1)
    qint64 busyNanoseconds = 100'000; // work per photo
    bool stepsOffMainThread = false;
};

class RecordingRun : public ZMGeocodingProgressSheetViewController
{
public:
    QList<Image *> photos;
    Record *record = nullptr;

protected:
    OperationQueue *createOperationQueue() override { return createSerialQueue(); }

    void startProcessing() override
    {
        ZMGeocodingProgressSheetViewController::startProcessing();
        Record *r = record;
        queuePhotoSteps(photos, int(photos.size()), [this, r](Image *photo) {
            r->stepsOffMainThread = r->stepsOffMainThread || QThread::currentThread() != qApp->thread();
            r->steps.append(photo->name());
            // Some work per photo, so that the run needs several slices.
            QElapsedTimer busy;
            busy.start();
            while (busy.nsecsElapsed() < r->busyNanoseconds) {
            }
            if (int(r->steps.size()) == r->stopAfter)
                cancel();
        }, [r] { r->stepsAtFinal = int(r->steps.size()); });
    }
};

struct RunFixture
{
    GeotagProject project;
    QStringList names;
    Record record;
    RecordingRun *run = new RecordingRun;

    explicit RunFixture(int count)
    {
        run->record = &record;
        for (int i = 0; i < count; ++i) {
            names.append(QStringLiteral("p%1.jpg").arg(i));
            run->photos.append(project.photo(names.last(), minutes(i % 60)));
        }
        project.context()->processPendingChanges();
    }
};

} // namespace

TEST(ZMGeocodingProgressRun, StepsRunInOrderInSlicesThenTheFinalStep)
{
    RunFixture f(2000);
    // Deleted after being queued: left out, still counted as done.
    f.project.context()->deleteObject(f.run->photos.at(7));
    QStringList expected = f.names;
    expected.removeAt(7);

    int maximumShown = 0;
    QObject::connect(f.run->progressBar(), &QProgressBar::valueChanged, [&](int value) {
        maximumShown = std::max(maximumShown, value);
    });
    // Turns of the event loop while some photos are done and others not yet.
    int turnsDuringRun = 0;
    QTimer ticker;
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (!f.record.steps.isEmpty() && f.record.steps.size() < expected.size())
            ++turnsDuringRun;
    });
    ticker.start();
    f.project.begin(f.run);
    ASSERT_TRUE(waitFor([&] { return f.project.ended > 0; }, 60000));

    EXPECT_EQ(f.project.endedCode, 1);
    EXPECT_EQ(f.record.steps, expected);
    EXPECT_FALSE(f.record.stepsOffMainThread);
    EXPECT_EQ(f.record.stepsAtFinal, expected.size());
    EXPECT_EQ(maximumShown, 2000);
    EXPECT_GT(turnsDuringRun, 0);
}

TEST(ZMGeocodingProgressRun, NoStepRunsAfterAStop)
{
    RunFixture f(1500);
    f.record.stopAfter = 300;
    f.project.begin(f.run);
    ASSERT_TRUE(waitFor([&] { return f.project.ended > 0; }, 60000));
    settle(100);

    EXPECT_EQ(f.project.endedCode, 0);
    EXPECT_EQ(f.record.steps, f.names.mid(0, 300));
    EXPECT_EQ(f.record.stepsAtFinal, -1);
}

// More photos than the queue takes at once: the operations join it as photos are taken, every
// step runs once and in order, then the final step.
TEST(ZMGeocodingProgressRun, ManyPhotosJoinTheQueueAsTheyAreTaken)
{
    RunFixture f(9000);
    f.record.busyNanoseconds = 0;
    f.project.begin(f.run);
    ASSERT_TRUE(waitFor([&] { return f.project.ended > 0; }, 120000));

    EXPECT_EQ(f.project.endedCode, 1);
    EXPECT_EQ(f.record.steps, f.names);
    EXPECT_EQ(f.record.stepsAtFinal, 9000);
}

namespace {

// An operation that ends on the main thread, as a lookup does when its answer is delivered there.
class AnsweredOnMainThread : public Operation
{
public:
    bool isAsynchronous() const override { return true; }

protected:
    void main() override
    {
        std::weak_ptr<Operation> self = weak_from_this();
        MainThread::post([self] {
            if (const std::shared_ptr<Operation> operation = self.lock())
                operation->finish();
        });
    }
};

class SteppedRun : public ZMGeocodingProgressSheetViewController
{
public:
    int count = 0;
    QList<int> *steps = nullptr;

protected:
    void startProcessing() override
    {
        ZMGeocodingProgressSheetViewController::startProcessing();
        QList<std::shared_ptr<Operation>> operations;
        auto indexes = std::make_shared<QHash<const Operation *, int>>();
        for (int i = 0; i < count; ++i) {
            operations.append(std::make_shared<AnsweredOnMainThread>());
            indexes->insert(operations.last().get(), i);
        }
        QList<int> *s = steps;
        queueSteppedOperations(operations, count, [s, indexes](Operation *finished) {
            s->append(indexes->value(finished));
            // Slower than the answers come in: they pile up on the main thread.
            QElapsedTimer busy;
            busy.start();
            while (busy.nsecsElapsed() < 300'000) {
            }
            return 1;
        });
    }
};

} // namespace

// Operations that end on the main thread hand their work over there at once, however far behind
// the steps are: the main thread does not wait for itself, and every step runs once.
TEST(ZMGeocodingProgressRun, OperationsEndingOnTheMainThreadHandOverWithoutWaiting)
{
    GeotagProject project;
    QList<int> steps;
    auto *run = new SteppedRun;
    run->count = 6000;
    run->steps = &steps;
    project.begin(run);
    ASSERT_TRUE(waitFor([&] { return project.ended > 0; }, 120000));

    EXPECT_EQ(project.endedCode, 1);
    ASSERT_EQ(steps.size(), 6000);
    std::sort(steps.begin(), steps.end());
    for (int i = 0; i < 6000; ++i)
        ASSERT_EQ(steps.at(i), i);
}
