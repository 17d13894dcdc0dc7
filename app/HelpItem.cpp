/*
 * Turns a property list value into a tree of topics and finds a topic in it by anchor. Reading a
 * file hands its dictionary to a recursive build that checks the type of each value before using
 * it, so malformed entries are skipped instead of failing the whole list. Each topic owns its
 * subtopics through shared pointers and knows its parent by plain pointer only.
 */
#include "app/HelpItem.h"

#include "platform/Error.h"
#include "platform/PropertyList.h"

#include <QQueue>
#include <QVariantMap>

HelpItem::HelpItem(const QString &anchor, const QString &name, std::optional<QString> searchIndex, HelpItem *parent)
    : m_anchor(anchor), m_name(name), m_searchIndex(std::move(searchIndex)), m_parent(parent)
{
}

HelpItem::List HelpItem::build(const QVariant &items, HelpItem *parent)
{
    List result;
    if (items.typeId() != QMetaType::QVariantList)
        return result;
    for (const QVariant &entry : items.toList()) {
        if (entry.typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap dictionary = entry.toMap();
        const QVariant anchor = dictionary.value(QStringLiteral("anchor"));
        if (anchor.typeId() != QMetaType::QString)
            continue;
        const QVariant name = dictionary.value(QStringLiteral("name"));
        const QVariant searchIndex = dictionary.value(QStringLiteral("searchIndex"));
        auto item = std::make_shared<HelpItem>(anchor.toString(), name.typeId() == QMetaType::QString ? name.toString() : QString(),
                                               searchIndex.typeId() == QMetaType::QString ? std::optional<QString>(searchIndex.toString())
                                                                                          : std::nullopt,
                                               parent);
        // The subtopics store this item's address as their parent, so it must exist before they
        // are built. Moving the shared pointer into the list afterwards leaves that address valid.
        item->m_children = build(dictionary.value(QStringLiteral("items")), item.get());
        result.append(std::move(item));
    }
    return result;
}

HelpItem::List HelpItem::itemsFromPropertyList(const QVariant &plist)
{
    return build(plist.toMap().value(QStringLiteral("items")), nullptr);
}

HelpItem::List HelpItem::readResource(const QString &path, Error *error)
{
    Error readError;
    const QVariant plist = PropertyList::readFile(path, &readError);
    // Anything but a dictionary counts as a failed read, an array at the top included.
    if (plist.typeId() != QMetaType::QVariantMap) {
        qWarning("Help contents unavailable: %s", qPrintable(readError.message()));
        if (error)
            *error = readError;
        return {};
    }
    return itemsFromPropertyList(plist);
}

HelpItem *HelpItem::findAnchor(const List &items, const QString &anchor)
{
    // Queuing whole levels in turn lets a top-level topic win over a nested one with the same
    // anchor.
    QQueue<HelpItem *> queue;
    for (const auto &item : items)
        queue.enqueue(item.get());
    while (!queue.isEmpty()) {
        HelpItem *item = queue.dequeue();
        if (item->anchor() == anchor)
            return item;
        for (const auto &child : item->children())
            queue.enqueue(child.get());
    }
    return nullptr;
}
