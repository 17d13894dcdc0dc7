/*
 * Decodes stored track points ahead of need by passing jobs from the main thread to worker
 * threads. A job sits both in a hash, where the main thread finds it by row, and in a queue, which
 * the workers empty from the front. One mutex covers the queue and the job stages, so a job is
 * claimed either by a worker or by the caller that wants its points. Whether a segment may be read
 * from the store is checked when it is queued and again when its points are handed out.
 */
#include "model/ZMTrackPointsLoader.h"

#include "model/TrackSegment.h"
#include "platform/store/LazyValueReader.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/PersistentStoreCoordinator.h"

#include <QHash>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Job
{
    // A worker moves a job from Queued through Taken to Done. A job claimed by take() stops at
    // Taken, and its points stay empty.
    enum class Stage { Queued, Taken, Done };
    qint64 key = 0; // the segment's row
    Stage stage = Stage::Queued;
    std::optional<ZMTrackPoints> points;
};

} // namespace

struct ZMTrackPointsLoader::State
{
    const PersistentStore *store = nullptr;
    int threadCount = 1;
    std::vector<std::unique_ptr<LazyValueReader>> readers; // one per thread
    std::vector<std::thread> threads;
    QHash<qint64, std::shared_ptr<Job>> jobs; // main thread only

    std::mutex mutex; // guards the queue, `stopping` and every job's stage and points
    std::condition_variable queued;
    std::condition_variable decoded;
    std::deque<std::shared_ptr<Job>> queue;
    bool stopping = false;

    void work(LazyValueReader *reader);
};

void ZMTrackPointsLoader::State::work(LazyValueReader *reader)
{
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock lock(mutex);
            queued.wait(lock, [&] { return stopping || !queue.empty(); });
            if (stopping)
                return;
            job = std::move(queue.front());
            queue.pop_front();
            // take() cannot pull a job out of the middle of the queue, so it only marks it; the
            // marked entry is dropped here.
            if (job->stage != Job::Stage::Queued)
                continue; // the main thread took it
            job->stage = Job::Stage::Taken;
        }
        // A value that cannot be read or decoded is left to the segment, which reports it.
        std::optional<ZMTrackPoints> points;
        // Reading and decoding run without the lock, so other workers and the main thread can go
        // on meanwhile.
        const std::optional<QByteArray> stored = reader->read(job->key, nullptr);
        if (stored && !stored->isNull())
            points = ZMTrackPoints::fromStoredData(*stored);
        {
            std::lock_guard lock(mutex);
            job->points = std::move(points);
            job->stage = Job::Stage::Done;
        }
        decoded.notify_all();
    }
}

ZMTrackPointsLoader::ZMTrackPointsLoader(const PersistentStore *store, int threads) : d(std::make_shared<State>())
{
    d->store = store;
    // With no thread at all, a take() that waits would never return.
    d->threadCount = std::max(threads, 1);
}

ZMTrackPointsLoader::~ZMTrackPointsLoader()
{
    {
        std::lock_guard lock(d->mutex);
        d->stopping = true;
        d->queue.clear();
    }
    d->queued.notify_all();
    // The threads hold plain pointers to the state and its readers, so they must end before the
    // state is released.
    for (std::thread &thread : d->threads)
        thread.join();
}

const PersistentStore *ZMTrackPointsLoader::storeReadingPoints(TrackSegment *segment)
{
    if (!segment || !segment->isInContext() || segment->hasChanges() || segment->objectID().isTemporaryID())
        return nullptr;
    ManagedObjectContext *context = segment->managedObjectContext();
    if (!context || context->parentContext())
        return nullptr;
    const PersistentStoreCoordinator *coordinator = context->persistentStoreCoordinator();
    return coordinator ? coordinator->persistentStoreForIdentifier(segment->objectID().storeIdentifier()) : nullptr;
}

void ZMTrackPointsLoader::enqueue(const QList<TrackSegment *> &segments)
{
    std::vector<std::shared_ptr<Job>> added;
    for (TrackSegment *segment : segments) {
        const qint64 key = segment->objectID().referenceNumber();
        // A job stays in the hash until take(), even once decoded, so queuing its segment again
        // before that adds nothing.
        if (storeReadingPoints(segment) != d->store || d->jobs.contains(key))
            continue;
        auto job = std::make_shared<Job>();
        job->key = key;
        d->jobs.insert(key, job);
        added.push_back(std::move(job));
    }
    if (added.empty())
        return;
    {
        std::lock_guard lock(d->mutex);
        d->queue.insert(d->queue.end(), added.begin(), added.end());
    }
    d->queued.notify_all();
    const TrackSegment *any = segments.first();
    // Threads grow with the jobs not yet taken: with a limit of 4, two segments start two threads,
    // and three more queued later bring them to four. A thread started after the notification
    // misses nothing, since it checks the queue before sleeping.
    while (int(d->threads.size()) < std::min<int>(d->threadCount, int(d->jobs.size()))) {
        d->readers.push_back(std::make_unique<LazyValueReader>(
            d->store, any->entity(), TrackSegmentAttributes::trackPointArray()));
        State *state = d.get();
        LazyValueReader *reader = d->readers.back().get();
        d->threads.emplace_back([state, reader] { state->work(reader); });
    }
}

std::optional<ZMTrackPoints> ZMTrackPointsLoader::take(TrackSegment *segment, bool wait)
{
    // This removes the job, so a second call for the same segment finds nothing unless it was
    // queued again.
    const std::shared_ptr<Job> job = d->jobs.take(segment->objectID().referenceNumber());
    if (!job)
        return std::nullopt;
    std::unique_lock lock(d->mutex);
    if (job->stage == Job::Stage::Queued && !wait) {
        job->stage = Job::Stage::Taken; // no thread has begun on it: the caller reads it now
        return std::nullopt;
    }
    d->decoded.wait(lock, [&] { return job->stage == Job::Stage::Done; });
    std::optional<ZMTrackPoints> points = std::move(job->points);
    lock.unlock();
    // A segment changed since it was queued holds other points than the file.
    if (storeReadingPoints(segment) != d->store)
        return std::nullopt;
    return points;
}
