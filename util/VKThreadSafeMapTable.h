#pragma once
// VKThreadSafeMapTable: a key-to-value table shared between threads. Every operation takes the
// table's lock for just that operation; enumerating the keys works on a snapshot taken at the
// start, so changes made meanwhile (from any thread) neither show up in nor disturb it.
//
// Keys and values are held strongly or weakly, chosen when the table is made:
//   - std::shared_ptr<T> keys and values can be held weakly (as std::weak_ptr): the entry
//     disappears when the last outside owner lets go.
//   - QObject pointers are always tracked (QPointer): an entry whose object was destroyed is gone,
//     whichever option was chosen (a table can't own a QObject).
//   - Other types (QString, QVariant, numbers...) are values: always held strongly.
// Pointer-like keys (shared_ptr, QObject*) are compared by identity; others with operator<.
//
// A missing key or value (a null pointer, a null QString, an invalid QVariant) is ignored by
// setObject(), as is a missing key by the other calls.

#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <iterator>
#include <map>
#include <memory>
#include <type_traits>

enum class VKPointerOptions { Strong, Weak };

namespace vk_table_detail {

template<typename T>
concept QObjectPointer = std::is_pointer_v<T> && std::is_base_of_v<QObject, std::remove_cv_t<std::remove_pointer_t<T>>>;

// How a table holds one key, value or member.
template<typename T>
struct Holder
{
    static constexpr bool canBeWeak = false;
    using Id = T;
    T value;
    Holder(const T &v, bool /*weak*/) : value(v) {}
    bool isAlive() const { return true; }
    T get() const { return value; }
    static const T &id(const T &v) { return v; }
};

template<typename U>
struct Holder<std::shared_ptr<U>>
{
    static constexpr bool canBeWeak = true;
    using Id = const void *;
    std::shared_ptr<U> strong;
    std::weak_ptr<U> weak;
    Holder(const std::shared_ptr<U> &v, bool isWeak)
    {
        if (isWeak)
            weak = v;
        else
            strong = v;
    }
    bool isAlive() const { return strong || !weak.expired(); }
    std::shared_ptr<U> get() const { return strong ? strong : weak.lock(); }
    static Id id(const std::shared_ptr<U> &v) { return v.get(); }
};

template<QObjectPointer T>
struct Holder<T>
{
    static constexpr bool canBeWeak = true;
    using Id = const void *;
    QPointer<std::remove_pointer_t<T>> pointer;
    Holder(T v, bool /*weak*/) : pointer(v) {}
    bool isAlive() const { return !pointer.isNull(); }
    T get() const { return pointer.data(); }
    static Id id(T v) { return static_cast<const QObject *>(v); }
};

template<typename T>
bool isMissing(const T &v)
{
    if constexpr (std::is_pointer_v<T> || std::is_same_v<T, std::nullptr_t>)
        return v == nullptr;
    else if constexpr (requires { v.get(); v.use_count(); })
        return !v;
    else if constexpr (std::is_same_v<T, QString>)
        return v.isNull();
    else if constexpr (std::is_same_v<T, QVariant>)
        return !v.isValid();
    else
        return false;
}

// Iterates over a snapshot the iterator owns; ends at std::default_sentinel.
template<typename T>
class SnapshotIterator
{
public:
    using value_type = T;
    using difference_type = std::ptrdiff_t;

    SnapshotIterator() = default;
    explicit SnapshotIterator(QList<T> items) : m_items(std::make_shared<const QList<T>>(std::move(items))) {}
    const T &operator*() const { return m_items->at(m_index); }
    SnapshotIterator &operator++()
    {
        ++m_index;
        return *this;
    }
    void operator++(int) { ++m_index; }
    bool operator==(std::default_sentinel_t) const { return !m_items || m_index >= m_items->size(); }

private:
    std::shared_ptr<const QList<T>> m_items;
    qsizetype m_index = 0;
};

} // namespace vk_table_detail

template<typename Key, typename Value>
class VKThreadSafeMapTable
{
    using KeyHolder = vk_table_detail::Holder<Key>;
    using ValueHolder = vk_table_detail::Holder<Value>;

public:
    // `Weak` for a type that can't be held weakly (see above) is refused at compile time by the
    // named constructors, and held strongly (with a warning) here.
    VKThreadSafeMapTable(VKPointerOptions keyOptions, VKPointerOptions valueOptions)
        : m_weakKeys(keyOptions == VKPointerOptions::Weak && KeyHolder::canBeWeak)
        , m_weakValues(valueOptions == VKPointerOptions::Weak && ValueHolder::canBeWeak)
    {
        if ((keyOptions == VKPointerOptions::Weak && !KeyHolder::canBeWeak)
            || (valueOptions == VKPointerOptions::Weak && !ValueHolder::canBeWeak))
            qWarning("WARNING: VKThreadSafeMapTable: values of this type can't be held weakly; holding them strongly");
    }
    VKThreadSafeMapTable(const VKThreadSafeMapTable &) = delete;
    VKThreadSafeMapTable &operator=(const VKThreadSafeMapTable &) = delete;

    static std::unique_ptr<VKThreadSafeMapTable> mapTableWithKeyOptions(VKPointerOptions keyOptions,
                                                                        VKPointerOptions valueOptions)
    {
        return std::make_unique<VKThreadSafeMapTable>(keyOptions, valueOptions);
    }
    static std::unique_ptr<VKThreadSafeMapTable> strongToStrongObjectsMapTable()
    {
        return mapTableWithKeyOptions(VKPointerOptions::Strong, VKPointerOptions::Strong);
    }
    static std::unique_ptr<VKThreadSafeMapTable> weakToStrongObjectsMapTable()
        requires KeyHolder::canBeWeak
    {
        return mapTableWithKeyOptions(VKPointerOptions::Weak, VKPointerOptions::Strong);
    }
    static std::unique_ptr<VKThreadSafeMapTable> strongToWeakObjectsMapTable()
        requires ValueHolder::canBeWeak
    {
        return mapTableWithKeyOptions(VKPointerOptions::Strong, VKPointerOptions::Weak);
    }
    static std::unique_ptr<VKThreadSafeMapTable> weakToWeakObjectsMapTable()
        requires(KeyHolder::canBeWeak && ValueHolder::canBeWeak)
    {
        return mapTableWithKeyOptions(VKPointerOptions::Weak, VKPointerOptions::Weak);
    }

    bool holdsKeysWeakly() const { return m_weakKeys; }
    bool holdsValuesWeakly() const { return m_weakValues; }

    // Ignores a missing key or value (an existing entry stays as it is).
    void setObject(const Value &value, const Key &key)
    {
        if (vk_table_detail::isMissing(key) || vk_table_detail::isMissing(value))
            return;
        Entries released; // whatever is replaced is destroyed after the lock is released
        QMutexLocker locker(&m_mutex);
        auto it = m_entries.find(KeyHolder::id(key));
        if (it != m_entries.end()) {
            released.emplace(it->first, std::move(it->second));
            m_entries.erase(it);
        }
        m_entries.emplace(KeyHolder::id(key), Entry{KeyHolder(key, m_weakKeys), ValueHolder(value, m_weakValues)});
    }

    // The value, or a missing one (null, empty) when there is none or it is gone.
    Value objectForKey(const Key &key) const
    {
        if (vk_table_detail::isMissing(key))
            return Value{};
        QMutexLocker locker(&m_mutex);
        auto it = m_entries.find(KeyHolder::id(key));
        if (it == m_entries.end() || !it->second.key.isAlive())
            return Value{};
        return it->second.value.get();
    }

    void removeObjectForKey(const Key &key)
    {
        if (vk_table_detail::isMissing(key))
            return;
        Entries released;
        QMutexLocker locker(&m_mutex);
        auto it = m_entries.find(KeyHolder::id(key));
        if (it == m_entries.end())
            return;
        released.emplace(it->first, std::move(it->second));
        m_entries.erase(it);
    }

    void removeAllObjects()
    {
        Entries released;
        QMutexLocker locker(&m_mutex);
        released.swap(m_entries);
    }

    // Entries whose weakly held key or value is gone don't count.
    int count() const
    {
        Entries released;
        QMutexLocker locker(&m_mutex);
        purge(&released);
        return int(m_entries.size());
    }

    // A snapshot of the keys (of live entries).
    QList<Key> keyEnumerator() const
    {
        QList<Key> keys;
        Entries released;
        QMutexLocker locker(&m_mutex);
        purge(&released);
        keys.reserve(qsizetype(m_entries.size()));
        for (const auto &[id, entry] : m_entries)
            keys.append(entry.key.get());
        return keys;
    }

    // for (const Key &key : table): over a snapshot taken when the loop starts.
    vk_table_detail::SnapshotIterator<Key> begin() const { return vk_table_detail::SnapshotIterator<Key>(keyEnumerator()); }
    std::default_sentinel_t end() const { return {}; }

private:
    struct Entry
    {
        KeyHolder key;
        ValueHolder value;
    };
    using Entries = std::map<typename KeyHolder::Id, Entry>;

    // Moves entries with a vanished key or value into `released` (destroyed by the caller after
    // the lock is released).
    void purge(Entries *released) const
    {
        if (!m_weakKeys && !m_weakValues && !std::is_pointer_v<Key> && !std::is_pointer_v<Value>)
            return;
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            if (it->second.key.isAlive() && it->second.value.isAlive()) {
                ++it;
                continue;
            }
            released->emplace(it->first, std::move(it->second));
            it = m_entries.erase(it);
        }
    }

    const bool m_weakKeys;
    const bool m_weakValues;
    mutable QMutex m_mutex;
    mutable Entries m_entries;
};
