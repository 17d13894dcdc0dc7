/*
 * Ties a pin to its store object by way of the object's context, and hands out blank pins from
 * shared blocks. `prepare` has a pool worker fill a mutex-guarded queue; `make` uses up its
 * current block, then takes a queued one or allocates its own; `finish` drops what is left. Only
 * the `Prepared` state is shared with the worker: the stock's own members have no lock, so its
 * calls belong on one thread.
 */
#include "map/ZMPinAnnotation.h"

#include "platform/store/ManagedObject.h"
#include "platform/store/ManagedObjectContext.h"

#include <QMutex>
#include <QThreadPool>

#include <atomic>
#include <deque>

ManagedObject *ZMPinAnnotation::reference() const
{
    return m_objectGuard ? m_object : nullptr;
}

void ZMPinAnnotation::setReference(ManagedObject *object)
{
    m_object = object;
    m_objectGuard = object ? object->managedObjectContext() : nullptr;
    // An object without a context has nothing to guard it, so it is dropped here and `reference()`
    // answers nullptr.
    if (!m_objectGuard)
        m_object = nullptr;
}

// ---- Stock of blank pins ---------------------------------------------------------------------------

struct ZMPinAnnotationStock::Prepared
{
    QMutex mutex;
    std::deque<std::shared_ptr<ZMPinAnnotation[]>> blocks;
    std::atomic<bool> stop{false};
};

namespace {
constexpr qsizetype kMinimumPreparedBlocks = 4;
}

ZMPinAnnotationStock::ZMPinAnnotationStock() = default;

ZMPinAnnotationStock::~ZMPinAnnotationStock() { finish(); }

void ZMPinAnnotationStock::prepare(qsizetype count)
{
    // Rounds up to whole blocks: 769 pins give (769 + 255) / 256 = 4 and start the worker, 768
    // give 3 and leave the work to `make`.
    const qsizetype blocks = (count + kBlockSize - 1) / kBlockSize;
    if (m_prepared || blocks < kMinimumPreparedBlocks)
        return;
    auto prepared = std::make_shared<Prepared>();
    m_prepared = prepared;
    // The worker holds the shared state, so a stock that goes first leaves it nothing dangling;
    // blank pins hold no data tied to a thread.
    QThreadPool::globalInstance()->start([prepared, blocks] {
        for (qsizetype i = 0; i < blocks && !prepared->stop.load(std::memory_order_relaxed); ++i) {
            // Built before the lock is taken, so `make` can be held up by a push but not by 256
            // constructions.
            std::shared_ptr<ZMPinAnnotation[]> block(new ZMPinAnnotation[kBlockSize]);
            const QMutexLocker locker(&prepared->mutex);
            prepared->blocks.push_back(std::move(block));
        }
    });
}

ZMPinAnnotationPtr ZMPinAnnotationStock::make()
{
    if (!m_block || m_used == kBlockSize) {
        m_block.reset();
        m_blockPrepared = false;
        if (m_prepared) {
            const QMutexLocker locker(&m_prepared->mutex);
            if (!m_prepared->blocks.empty()) {
                m_block = std::move(m_prepared->blocks.front());
                m_prepared->blocks.pop_front();
                m_blockPrepared = true;
            }
        }
        if (!m_block)
            m_block = std::shared_ptr<ZMPinAnnotation[]>(new ZMPinAnnotation[kBlockSize]);
        m_used = 0;
    }
    if (m_blockPrepared)
        ++m_preparedTaken;
    return ZMPinAnnotationPtr(m_block, &m_block[m_used++]);
}

void ZMPinAnnotationStock::finish()
{
    m_block.reset();
    m_used = 0;
    m_blockPrepared = false;
    if (!m_prepared)
        return;
    m_prepared->stop.store(true, std::memory_order_relaxed);
    std::deque<std::shared_ptr<ZMPinAnnotation[]>> unused;
    {
        // Swapped out under the lock, so the pins are destroyed after its release. A block still
        // being built may be queued later; it goes with the shared state.
        const QMutexLocker locker(&m_prepared->mutex);
        unused.swap(m_prepared->blocks);
    }
    m_prepared.reset();
}
