/*
 * Reads a list of column values in one background task and hands each out once. The constructor
 * sets up the readers on the calling thread, and the task then fills m_values in request order.
 * take() waits for the whole task, not just for its own value, so m_values is never touched from
 * two threads at once.
 */
#include "platform/store/ValuesReadAhead.h"

#include "platform/Error.h"
#include "platform/store/EntityDescription.h"
#include "platform/store/LazyValueReader.h"
#include "platform/store/PersistentStoreCoordinator.h"

#include <QHash>
#include <QPair>

#include <memory>

ValuesReadAhead::ValuesReadAhead(const PersistentStore *store, std::vector<Request> requests, std::function<void()> finished)
    : m_file(store->fileIdentity()), m_requests(std::move(requests)), m_values(m_requests.size()), m_finished(std::move(finished))
{
    // One reader (one connection, one prepared statement) per table and column.
    auto readers = std::make_shared<QHash<QPair<const EntityDescription *, QString>, std::shared_ptr<LazyValueReader>>>();
    for (const Request &request : m_requests) {
        // Keyed by the root entity, so requests for different subentities of one root share a
        // reader.
        std::shared_ptr<LazyValueReader> &reader = (*readers)[{request.entity->rootEntity(), request.attribute}];
        if (!reader)
            reader = std::make_shared<LazyValueReader>(store, request.entity->rootEntity(), request.attribute);
    }
    m_done = std::async(std::launch::async, [this, readers] {
        for (size_t i = 0; i < m_requests.size() && !m_stop.load(std::memory_order_relaxed); ++i) {
            const Request &request = m_requests[i];
            Error error;
            std::optional<QByteArray> value = readers->value({request.entity->rootEntity(), request.attribute})->read(request.key, &error);
            if (value && !value->isNull())
                m_values[i] = std::move(value);
        }
        readers->clear(); // the connections close on this thread
        // Finished before `finished` is told: what it starts on another thread may ask at once,
        // before this task has returned and its future is ready.
        m_read.store(true, std::memory_order_release);
        if (m_finished)
            m_finished();
    });
}

ValuesReadAhead::~ValuesReadAhead()
{
    stop();
}

bool ValuesReadAhead::isFinished() const
{
    return m_read.load(std::memory_order_acquire) || !m_done.valid() || m_done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// Must not be called from within `finished`: the future becomes ready only after that has
// returned, so the wait would never end.
std::optional<QByteArray> ValuesReadAhead::take(size_t index)
{
    if (m_done.valid())
        m_done.wait();
    if (index >= m_values.size())
        return std::nullopt;
    std::optional<QByteArray> value = std::move(m_values[index]);
    // A moved-from optional still counts as holding a value; the reset is what makes a second call
    // give nothing.
    m_values[index].reset();
    return value;
}

void ValuesReadAhead::stop()
{
    // Requests not reached stay empty, and take() gives nothing for them. Waiting leaves the
    // future valid, so stop() can be called again, as the destructor does.
    m_stop = true;
    if (m_done.valid())
        m_done.wait();
}
