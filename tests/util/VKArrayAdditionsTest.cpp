// List helpers and array-controller stepping.
#include "util/VKArrayAdditions.h"

#include <gtest/gtest.h>

using Indexes = QList<qsizetype>;

// Elements are compared position by position up to the end of the shorter list, and the differing
// indexes are returned: {1, 2, 3} against {0, 2, 4} gives 0 and 2. An invalid QVariant against a
// value counts as a change.
TEST(VKArrayAdditions, CompareOldArray)
{
    const struct
    {
        QVariantList oldList, newList;
        Indexes changed;
    } cases[] = {
        {{1, 2, 3}, {1, 2, 3}, {}},
        {{1, 2, 3}, {1, 2, 3, 4, 5}, {}},         // beyond the shorter list: never reported
        {{1, 2, 3, 9, 9}, {1, 2, 3}, {}},
        {{1, 2, 3}, {0, 2, 4}, {0, 2}},
        {{"a", QVariant()}, {"a", 1}, {1}},
        {{}, {1}, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(vk_compareOldArray(c.oldList, c.newList), c.changed);
}

// A result exists only for a list of exactly one element; none and several both give an empty
// optional. The safe add skips an invalid QVariant, so only the 3 ends up in the list.
TEST(VKArrayAdditions, SingleObjectAndSafeAdd)
{
    EXPECT_EQ(vk_singleObject(QList<int>{7}), 7);
    EXPECT_FALSE(vk_singleObject(QList<int>{}).has_value());
    EXPECT_FALSE(vk_singleObject(QList<int>{1, 2}).has_value());
    QVariantList list;
    vk_safeAddObject(list, QVariant());
    vk_safeAddObject(list, 3);
    EXPECT_EQ(list, QVariantList{3});
}

TEST(VKArrayAdditions, ValuesForKeys)
{
    const QList<QVariantMap> items{{{"name", "a"}, {"lat", 1.5}}, {}};
    auto valueForKey = [](const QVariantMap &item, const QString &key) { return item.value(key); };
    // Asking for no keys gives no result at all, not a list of empty maps.
    EXPECT_FALSE(vk_valuesForKeys(items, {}, valueForKey).has_value());
    const auto values = vk_valuesForKeys(items, {"name", "lat"}, valueForKey);
    ASSERT_TRUE(values.has_value());
    ASSERT_EQ(values->size(), 2);
    EXPECT_EQ(values->at(0).value("lat"), 1.5);
    // An element without the keys still gets every key, with the null marker.
    EXPECT_EQ(values->at(1).keys(), QStringList({"lat", "name"}));
    EXPECT_FALSE(values->at(1).value("name").isValid());
}

TEST(VKArrayAdditions, SelectionStepping)
{
    EXPECT_FALSE(vk_hasObjects(0));
    EXPECT_TRUE(vk_hasObjects(1));
    // -1 means that there is no single selected index, whether nothing or more than one is
    // selected.
    EXPECT_EQ(vk_singleSelectedIndex({3}), 3);
    EXPECT_EQ(vk_singleSelectedIndex({1, 3}), -1);
    EXPECT_EQ(vk_singleSelectedIndex({}), -1);

    // Next steps on from the last selected index and previous from the first: {1, 3} goes to 4 and
    // {2, 4} to 1. The single variants stop at the ends, the rollover ones wrap, so with 5
    // elements 4 goes to 0. With nothing selected, single next gives 1 but rollover next gives 0.
    // A count of 0 gives an empty selection.
    const struct
    {
        const char *what;
        // The stepping functions share this signature, so one table can drive them all through a
        // plain function pointer.
        QList<qsizetype> (*step)(qsizetype, const QList<qsizetype> &);
        qsizetype count;
        Indexes selection, expected;
    } cases[] = {
        {"next", vk_selectSingleNext, 5, {1}, {2}},
        {"next from several: after the last", vk_selectSingleNext, 5, {1, 3}, {4}},
        {"next at the end stays", vk_selectSingleNext, 5, {4}, {4}},
        {"next with nothing selected", vk_selectSingleNext, 5, {}, {1}},
        {"previous", vk_selectSinglePrevious, 5, {2}, {1}},
        {"previous from several: before the first", vk_selectSinglePrevious, 5, {2, 4}, {1}},
        {"previous at the start stays", vk_selectSinglePrevious, 5, {0}, {0}},
        {"rollover next at the end", vk_selectRolloverNext, 5, {4}, {0}},
        {"rollover next", vk_selectRolloverNext, 5, {2}, {3}},
        {"rollover next, nothing selected", vk_selectRolloverNext, 5, {}, {0}},
        {"rollover previous at the start", vk_selectRolloverPrevious, 5, {0}, {4}},
        {"rollover previous", vk_selectRolloverPrevious, 5, {3}, {2}},
        {"rollover with nothing arranged", vk_selectRolloverNext, 0, {}, {}},
        {"previous with nothing arranged", vk_selectSinglePrevious, 0, {}, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.step(c.count, c.selection), c.expected) << c.what;

    // The flag chooses which end of a multiple selection survives: true keeps the first index,
    // false the last. An empty selection falls back to index 0, unless there are no elements to
    // select.
    EXPECT_EQ(vk_selectSingle(5, {1, 3}, true), Indexes{1});
    EXPECT_EQ(vk_selectSingle(5, {1, 3}, false), Indexes{3});
    EXPECT_EQ(vk_selectSingle(5, {}, false), Indexes{0});
    EXPECT_EQ(vk_selectSingle(0, {}, true), Indexes{});
}

// A sort by a key read once per element orders as a stable sort comparing the keys each time:
// equal keys keep their order, and the key is read exactly once per element.
TEST(VKArrayAdditions, StableSortByKeyReadsEachKeyOnce)
{
    // The tag takes no part in the ordering; it tells elements with equal keys apart, so a lost
    // order among them becomes visible.
    struct Item
    {
        int key;
        char tag;
    };
    const QList<Item> items{{3, 'a'}, {1, 'b'}, {3, 'c'}, {0, 'd'}, {1, 'e'}, {-1, 'f'}, {3, 'g'}};
    // -1 stands for a missing key, placed last.
    const auto less = [](int a, int b) { return a < 0 || b < 0 ? a >= 0 && b < 0 : a < b; };
    QList<Item> expected = items;
    std::stable_sort(expected.begin(), expected.end(), [&](const Item &a, const Item &b) { return less(a.key, b.key); });
    QList<Item> sorted = items;
    int reads = 0;
    // The comparison receives keys, not items, so each key can be read once up front and reused.
    vk_stableSortByKey(sorted, [&reads](const Item &item) { ++reads; return item.key; }, less);
    QString expectedTags, sortedTags;
    for (const Item &item : expected)
        expectedTags += QLatin1Char(item.tag);
    for (const Item &item : sorted)
        sortedTags += QLatin1Char(item.tag);
    EXPECT_EQ(sortedTags, expectedTags);
    // The fixed text guards against both sorts being wrong in the same way: d has key 0, b and e
    // have 1, a, c and g have 3, and f has the missing key, which goes last.
    EXPECT_EQ(sortedTags, QStringLiteral("dbeacgf"));
    // Seven elements, seven reads; reading keys inside the comparison would take more.
    EXPECT_EQ(reads, items.size());
}
