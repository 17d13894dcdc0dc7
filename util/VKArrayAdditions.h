#pragma once
// List helpers and the selection stepping of array controllers.
//
// The stepping functions work on plain index lists: `count` is the number of arranged objects,
// `selection` the selected indexes (ascending); each answers the new selection. An array
// controller applies the result; selecting the first or last object is deferred by the controller
// to the next pass of the event loop.

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <algorithm>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

// The only element of a one-element list, else nothing.
template<typename T>
std::optional<T> vk_singleObject(const QList<T> &list)
{
    if (list.size() == 1)
        return list.first();
    return std::nullopt;
}

// The positions, below the shorter length, at which the two lists hold different values
// (ascending). Positions beyond the shorter list are never reported.
template<typename T>
QList<qsizetype> vk_compareOldArray(const QList<T> &oldList, const QList<T> &newList)
{
    QList<qsizetype> changed;
    const qsizetype common = std::min(oldList.size(), newList.size());
    for (qsizetype i = 0; i < common; ++i) {
        if (!(oldList.at(i) == newList.at(i)))
            changed.append(i);
    }
    return changed;
}

// Sorts `list` stably by `keyOf(element)`, ordered by `less`, reading each element's key once:
// a comparison that reads a photo's stored value anew costs n log n reads, seconds' worth of the
// window's time for tens of thousands of photos. The order is that of std::stable_sort with
// less(keyOf(a), keyOf(b)).
template<typename T, typename KeyOf, typename Less>
void vk_stableSortByKey(QList<T> &list, KeyOf keyOf, Less less)
{
    using Key = std::decay_t<std::invoke_result_t<KeyOf &, const T &>>;
    std::vector<std::pair<Key, qsizetype>> keyed;
    keyed.reserve(size_t(list.size()));
    for (qsizetype i = 0; i < list.size(); ++i)
        keyed.emplace_back(keyOf(list.at(i)), i);
    std::stable_sort(keyed.begin(), keyed.end(), [&less](const auto &a, const auto &b) { return less(a.first, b.first); });
    QList<T> sorted;
    sorted.reserve(list.size());
    for (const auto &entry : keyed)
        sorted.append(list.at(entry.second));
    list = std::move(sorted);
}

// Appends `value` unless it is missing (an invalid QVariant).
void vk_safeAddObject(QVariantList &list, const QVariant &value);

// One map per element, mapping each key to `valueForKey(element, key)` (an invalid QVariant, the
// null marker, for a missing value); nothing when `keys` is empty.
template<typename T, typename ValueForKey>
std::optional<QList<QVariantMap>> vk_valuesForKeys(const QList<T> &list, const QStringList &keys,
                                                   ValueForKey valueForKey)
{
    if (keys.isEmpty())
        return std::nullopt;
    QList<QVariantMap> result;
    result.reserve(list.size());
    for (const T &element : list) {
        QVariantMap values;
        for (const QString &key : keys)
            values.insert(key, valueForKey(element, key));
        result.append(values);
    }
    return result;
}

// Array-controller stepping.
bool vk_hasObjects(qsizetype count);
// The selected index when exactly one is selected, else -1.
qsizetype vk_singleSelectedIndex(const QList<qsizetype> &selection);
// Reduces the selection to its first (`first`) or last index; {0} when nothing is selected;
// unchanged (empty) when there are no objects.
QList<qsizetype> vk_selectSingle(qsizetype count, const QList<qsizetype> &selection, bool first);
// Reduces to the first selected index, then steps to the previous object when there is one.
QList<qsizetype> vk_selectSinglePrevious(qsizetype count, const QList<qsizetype> &selection);
// Reduces to the last selected index, then steps to the next object when there is one.
QList<qsizetype> vk_selectSingleNext(qsizetype count, const QList<qsizetype> &selection);
// Whether a previous / next object can be selected from the selection.
bool vk_canSelectPrevious(qsizetype count, const QList<qsizetype> &selection);
bool vk_canSelectNext(qsizetype count, const QList<qsizetype> &selection);
// As the single steps; at the start (end), or with nothing selected, wraps to the last (first)
// object. Nothing arranged: the selection is returned unchanged.
QList<qsizetype> vk_selectRolloverPrevious(qsizetype count, const QList<qsizetype> &selection);
QList<qsizetype> vk_selectRolloverNext(qsizetype count, const QList<qsizetype> &selection);
