#pragma once
// HelpItem: a topic of the help contents, read from the property list "help_mac" (a dictionary
// whose "items" holds the top-level topics). A topic dictionary has "anchor" (its anchor in the help
// page, and its identity), "name" (the title; empty when absent), "searchIndex" (kept, unused) and
// "items" (its subtopics in order). A topic without a string "anchor" is left out with its
// subtopics; a missing or malformed "items" counts as no subtopics.

#include <QList>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

class Error;

class HelpItem
{
public:
    using List = QList<std::shared_ptr<HelpItem>>;

    static inline const QString ResourcePath = QStringLiteral(":/help/help_mac.plist");

    HelpItem(const QString &anchor, const QString &name, std::optional<QString> searchIndex, HelpItem *parent);

    const QString &anchor() const { return m_anchor; }
    const QString &name() const { return m_name; }
    const std::optional<QString> &searchIndex() const { return m_searchIndex; }
    // The topic holding this one; nullptr for a top-level topic. Owned by the tree.
    HelpItem *parent() const { return m_parent; }
    const List &children() const { return m_children; }

    // The top-level topics of a "help_mac" dictionary.
    static List itemsFromPropertyList(const QVariant &plist);
    // The top-level topics of the resource; empty (and the error) when it can't be read.
    static List readResource(const QString &path = ResourcePath, Error *error = nullptr);
    // The first topic with exactly this anchor, breadth-first; nullptr when none has it.
    static HelpItem *findAnchor(const List &items, const QString &anchor);

    // Two topics are the same when their anchors are.
    bool operator==(const HelpItem &other) const { return m_anchor == other.m_anchor; }

private:
    static List build(const QVariant &items, HelpItem *parent);

    QString m_anchor;
    QString m_name;
    std::optional<QString> m_searchIndex;
    HelpItem *m_parent = nullptr;
    List m_children;
};

inline size_t qHash(const HelpItem &item, size_t seed = 0) { return qHash(item.anchor(), seed); }
