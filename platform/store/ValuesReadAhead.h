#pragma once
// ValuesReadAhead: large ("lazy") binary values of a store's rows, read by their keys on a thread
// of their own (through a read-only connection of its own, see LazyValueReader) while the caller
// goes on; each is taken later, waited for if it is not read yet.
//
// It reads what the file holds when it gets there: the caller makes sure the rows keep their
// values meanwhile (the objects they belong to are deleted, and a deleted object is not written).
// It reads only the file the store has open as it starts (fileIdentity()), never another that
// another program has put at the store's path. A value that could not be read, or that the file
// holds as none, is not given: the caller reads it again itself and learns why.

#include "platform/store/SqliteDatabase.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <future>
#include <optional>
#include <vector>

class EntityDescription;
class PersistentStore;

class ValuesReadAhead
{
public:
    struct Request
    {
        const EntityDescription *entity; // the object's entity (its table is its root's)
        QString attribute;               // a lazy Binary attribute of it
        qint64 key;                      // the row's key (Z_PK)
    };

    // Starts reading the values of `requests` from the file of `store`, in their order;
    // `finished` (may be empty) is then called on the reading thread.
    ValuesReadAhead(const PersistentStore *store, std::vector<Request> requests, std::function<void()> finished);
    // Stops the reading and waits for it.
    ~ValuesReadAhead();
    ValuesReadAhead(const ValuesReadAhead &) = delete;
    ValuesReadAhead &operator=(const ValuesReadAhead &) = delete;

    // The file the values are read from.
    const FileIdentity &fileIdentity() const { return m_file; }
    // Whether the reading is over; already so when `finished` is called.
    bool isFinished() const;
    // The value of request `index` (waiting until it is read): its bytes, nothing when it could
    // not be read or the file holds none. Given once: a later call gives nothing.
    std::optional<QByteArray> take(size_t index);
    // Asks the reading to stop after the value it is reading, and waits for it.
    void stop();

private:
    FileIdentity m_file;
    std::vector<Request> m_requests;
    std::vector<std::optional<QByteArray>> m_values;
    std::atomic<bool> m_stop = false;
    std::atomic<bool> m_read = false; // every value read (or the reading stopped)
    std::function<void()> m_finished;
    std::future<void> m_done;
};
