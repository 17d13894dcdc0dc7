#pragma once
// MutableSetProxy<T>: a live, mutable view of one to-many relationship of an object (what the
// generated "<relationship>Set()" accessors return). Adding or removing goes through the store:
// the inverse to-one is set or cleared, the change is recorded for undo and announced.

#include "platform/store/ManagedObject.h"

#include <QList>
#include <QSet>

template <class T>
class MutableSetProxy
{
public:
    MutableSetProxy(ManagedObject *owner, int relationshipIndex) : m_owner(owner), m_index(relationshipIndex) {}

    void add(T *object) { m_owner->addToMany(m_index, object); }
    void insert(T *object) { add(object); }
    void remove(T *object) { m_owner->removeFromMany(m_index, object); }
    void unite(const QSet<T *> &objects)
    {
        for (T *o : objects)
            add(o);
    }
    void subtract(const QSet<T *> &objects)
    {
        for (T *o : objects)
            remove(o);
    }
    void removeAll()
    {
        for (T *o : values())
            remove(o);
    }
    bool contains(T *object) const { return m_owner->toManyContains(m_index, object); }
    int count() const { return m_owner->toManyCountAt(m_index); }
    bool isEmpty() const { return count() == 0; }
    QList<T *> values() const
    {
        QList<T *> list;
        for (ManagedObject *o : m_owner->toManyAt(m_index))
            list << static_cast<T *>(o);
        return list;
    }
    QSet<T *> toSet() const
    {
        const QList<T *> list = values();
        return QSet<T *>(list.cbegin(), list.cend());
    }

private:
    ManagedObject *m_owner;
    int m_index;
};
