/*
 * Steps a selection of ascending indexes through a list of `count` objects. The single steps first
 * reduce the selection to one index and stay there at an end; the rollover steps test the
 * selection as given and wrap instead. No state is kept: each call answers from its arguments.
 */
#include "util/VKArrayAdditions.h"

void vk_safeAddObject(QVariantList &list, const QVariant &value)
{
    if (value.isValid())
        list.append(value);
}

bool vk_hasObjects(qsizetype count)
{
    return count > 0;
}

qsizetype vk_singleSelectedIndex(const QList<qsizetype> &selection)
{
    return selection.size() == 1 ? selection.first() : -1;
}

QList<qsizetype> vk_selectSingle(qsizetype count, const QList<qsizetype> &selection, bool first)
{
    if (count <= 0)
        return selection;
    if (selection.isEmpty())
        return {0};
    return {first ? selection.first() : selection.last()};
}

bool vk_canSelectPrevious(qsizetype count, const QList<qsizetype> &selection)
{
    return count > 0 && !selection.isEmpty() && selection.first() > 0;
}

bool vk_canSelectNext(qsizetype count, const QList<qsizetype> &selection)
{
    return count > 0 && !selection.isEmpty() && selection.last() + 1 < count;
}

QList<qsizetype> vk_selectSinglePrevious(qsizetype count, const QList<qsizetype> &selection)
{
    // With {2, 4} of five objects the selection reduces to {2} and the answer is {1}; from {0} it
    // stays {0}.
    const QList<qsizetype> single = vk_selectSingle(count, selection, true);
    if (vk_canSelectPrevious(count, single))
        return {single.first() - 1};
    return single;
}

QList<qsizetype> vk_selectSingleNext(qsizetype count, const QList<qsizetype> &selection)
{
    const QList<qsizetype> single = vk_selectSingle(count, selection, false);
    if (vk_canSelectNext(count, single))
        return {single.first() + 1};
    return single;
}

QList<qsizetype> vk_selectRolloverPrevious(qsizetype count, const QList<qsizetype> &selection)
{
    if (count <= 0)
        return selection;
    // An empty selection fails this test and so wraps to the last object, where
    // vk_selectSinglePrevious() would answer {0}.
    if (vk_canSelectPrevious(count, selection))
        return vk_selectSinglePrevious(count, selection);
    return {count - 1};
}

QList<qsizetype> vk_selectRolloverNext(qsizetype count, const QList<qsizetype> &selection)
{
    if (count <= 0)
        return selection;
    // The last index decides: {1, 4} of five objects wraps to {0}, while {1, 3} goes on to {4}.
    if (vk_canSelectNext(count, selection))
        return vk_selectSingleNext(count, selection);
    return {0};
}
