#pragma once
// Not used yet: the photo grid keeps each photo's thumbnail operations in a hash of its own.
// VKThreadSafeHashTable: a set of objects, held weakly, shared between threads. A member
// disappears when its object is gone (the last std::shared_ptr released, or the QObject
// destroyed). Every operation takes the table's lock for just that operation; allObjects() and
// enumeration work on a snapshot.

#include "util/VKThreadSafeMapTable.h"

template<typename T>
class VKThreadSafeHashTable
{
    using Holder = vk_table_detail::Holder<T>;
    static_assert(Holder::canBeWeak, "members must be std::shared_ptr or QObject pointers");

public:
    VKThreadSafeHashTable() = default; // "initWithWeakObjects": the only kind there is
    VKThreadSafeHashTable(const VKThreadSafeHashTable &) = delete;
    VKThreadSafeHashTable &operator=(const VKThreadSafeHashTable &) = delete;

    static std::unique_ptr<VKThreadSafeHashTable> weakObjectsHashTable()
    {
        return std::make_unique<VKThreadSafeHashTable>();
    }

    // Ignores a missing (null) object.
    void addObject(const T &object)
    {
        if (vk_table_detail::isMissing(object))
            return;
        QMutexLocker locker(&m_mutex);
        m_members.insert_or_assign(Holder::id(object), Holder(object, true));
    }

    void removeObject(const T &object)
    {
        if (vk_table_detail::isMissing(object))
            return;
        QMutexLocker locker(&m_mutex);
        m_members.erase(Holder::id(object));
    }

    bool containsObject(const T &object) const
    {
        if (vk_table_detail::isMissing(object))
            return false;
        QMutexLocker locker(&m_mutex);
        auto it = m_members.find(Holder::id(object));
        return it != m_members.end() && it->second.isAlive();
    }

    // A snapshot of the members still alive.
    QList<T> allObjects() const
    {
        QList<T> objects;
        QMutexLocker locker(&m_mutex);
        purge();
        objects.reserve(qsizetype(m_members.size()));
        for (const auto &[id, holder] : m_members) {
            T object = holder.get();
            if (!vk_table_detail::isMissing(object))
                objects.append(std::move(object));
        }
        return objects;
    }

    int count() const
    {
        QMutexLocker locker(&m_mutex);
        purge();
        return int(m_members.size());
    }

    // for (const T &member : table): over a snapshot taken when the loop starts.
    vk_table_detail::SnapshotIterator<T> begin() const { return vk_table_detail::SnapshotIterator<T>(allObjects()); }
    std::default_sentinel_t end() const { return {}; }

private:
    void purge() const
    {
        std::erase_if(m_members, [](const auto &member) { return !member.second.isAlive(); });
    }

    mutable QMutex m_mutex;
    mutable std::map<typename Holder::Id, Holder> m_members;
};
