/*
 * Keeps the toolbar's item definitions by identifier and finds an action through the identifier it
 * carries as a dynamic property.
 */
#include "shell/ZMToolbar.h"

ZMToolbar::ZMToolbar(const QString &identifier, QWidget *parent) : QToolBar(parent), m_identifier(identifier) {}
void ZMToolbar::setItemDefinitions(const QList<ItemDefinition> &definitions)
{
    // A definition whose identifier is already known replaces the old one; definitions not in the
    // list stay.
    for (const ItemDefinition &d : definitions)
        m_definitions.insert(d.identifier, d);
}
// An unknown identifier gives a default-made definition, not an error.
ZMToolbar::ItemDefinition ZMToolbar::itemDefinition(const QString &identifier) const { return m_definitions.value(identifier); }
QStringList ZMToolbar::itemIdentifiers() const
{
    QStringList list;
    for (const QAction *item : m_items)
        list << identifierOfItem(item);
    return list;
}
QAction *ZMToolbar::itemWithIdentifier(const QString &identifier) const
{
    for (QAction *item : m_items)
        if (identifierOfItem(item) == identifier)
            return item;
    return nullptr;
}
// A null action and an action without the property both give an empty string.
QString ZMToolbar::identifierOfItem(const QAction *item) { return item ? item->property("identifier").toString() : QString(); }
void ZMToolbar::insertItemWithItemIdentifier(const QString &, int) {}
void ZMToolbar::removeItemAtIndex(int) {}
void ZMToolbar::setSelectedItemIdentifier(const QString &identifier) { m_selectedItemIdentifier = identifier; }
void ZMToolbar::setItemLabel(QAction *, const QString &, const QString &) {}
void ZMToolbar::validateVisibleItems() {}
