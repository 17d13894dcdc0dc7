#pragma once
// Whether two lists hold equal values in the same order.
//
// Not QList's ==: it compares two empty lists of plain values (pointers, numbers), one that kept
// its storage and one that has none, by handing memcmp a null pointer.

#include <QList>

#include <algorithm>

template<typename T>
bool sameElements(const QList<T> &a, const QList<T> &b)
{
    return a.size() == b.size() && std::equal(a.cbegin(), a.cend(), b.cbegin());
}
