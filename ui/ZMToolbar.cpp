/*
 * Builds toolbar items from registered definitions and keeps them in a list that follows the order
 * of the toolbar's actions. Definitions have to be registered before insertion, because label,
 * icon and action are read when the item is made. Validation looks the action up by identifier,
 * searches for a target from the focused widget and sets the enabled state. Triggering an item
 * repeats that check before the action is sent, directly or through the performer.
 */
#include "ui/ZMToolbar.h"

#include "ui/ZMResponder.h"
#include "ui/ZMSheetController.h"

#include <QWidget>

namespace {

constexpr int kFixedSpaceWidth = 12;

} // namespace

ZMToolbar::ZMToolbar(const QString &identifier, QWidget *parent) : QToolBar(parent), m_identifier(identifier)
{
    setObjectName(identifier);
    setMovable(false);
    setFloatable(false);
    setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
}

// Adds to the table: a known identifier gets its definition replaced and the others stay. Items
// already made keep their label and the action they captured.
void ZMToolbar::setItemDefinitions(const QList<ItemDefinition> &definitions)
{
    for (const ItemDefinition &d : definitions)
        m_definitions.insert(d.identifier, d);
}

// An unknown identifier gives a default definition, whose action is empty.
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

QString ZMToolbar::identifierOfItem(const QAction *item) { return item ? item->property("identifier").toString() : QString(); }

QObject *ZMToolbar::actionOrigin() const
{
    // Actions start where the user is: the focused widget of the window, else its content.
    QWidget *w = window();
    // A window remembers its focus child while it is inactive, so this can answer even when
    // another window has the keyboard.
    if (QWidget *focus = w ? w->focusWidget() : nullptr)
        return focus;
    if (auto *mainWindow = qobject_cast<QMainWindow *>(w); mainWindow && mainWindow->centralWidget())
        return mainWindow->centralWidget();
    return w;
}

void ZMToolbar::insertItemWithItemIdentifier(const QString &identifier, int index)
{
    index = qBound(0, index, int(m_items.size()));
    // Null at the end of the list, which makes Qt append: with 3 items, index 9 is cut to 3 and no
    // item stands there.
    QAction *before = m_items.value(index, nullptr);
    QAction *item = nullptr;
    if (identifier == SpaceItemIdentifier || identifier == FlexibleSpaceItemIdentifier) {
        auto *space = new QWidget(this);
        if (identifier == SpaceItemIdentifier)
            space->setFixedWidth(kFixedSpaceWidth);
        else
            space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        item = insertWidget(before, space);
    } else {
        const ItemDefinition definition = m_definitions.value(identifier);
        const QString label = definition.label.isEmpty() ? identifier : definition.label;
        item = new QAction(definition.icon, label, this);
        item->setIconText(label);
        item->setToolTip(label);
        item->setData(definition.tag);
        item->setProperty("tag", definition.tag);
        const QByteArray action = definition.action;
        connect(item, &QAction::triggered, this, [this, item, action] {
            // A command acts only where its target takes it now, whatever the item showed.
            if (action.isEmpty() || !validateItem(item))
                return;
            // The performer may run the function later, when the widget or the item is gone; the
            // pointers are null by then and nothing is sent. The origin is fixed now, before the
            // performer can move the focus.
            QPointer<QObject> origin(actionOrigin());
            QPointer<QAction> sender(item);
            auto perform = [origin, sender, action, name = item->iconText()] {
                // A sheet the item begins is undone under the item's name.
                const ZMSheetController::CommandNameScope scope(name);
                if (origin && sender)
                    ZMResponder::sendAction(action, origin, sender);
            };
            if (m_actionPerformer)
                m_actionPerformer(perform);
            else
                perform();
        });
        insertAction(before, item);
    }
    // Has to be set before validateItem, which finds the definition through this property.
    item->setProperty("identifier", identifier);
    // A new item starts as its target says, not enabled by default: the toolbar is rebuilt
    // whenever its items or grouping change.
    validateItem(item);
    // The selected identifier can be set before its item exists, or outlive a removed one, so a
    // new item picks the state up here.
    if (identifier == m_selectedItemIdentifier && !identifier.isEmpty()) {
        item->setCheckable(true);
        item->setChecked(true);
    }
    m_items.insert(index, item);
    emit itemsChanged();
}

void ZMToolbar::removeItemAtIndex(int index)
{
    if (index < 0 || index >= m_items.size())
        return;
    // Taken out of the list before it is deleted, so slots of itemsChanged do not meet a dangling
    // pointer.
    QAction *item = m_items.takeAt(index);
    removeAction(item);
    // A space's widget goes with its action.
    delete item;
    emit itemsChanged();
}

void ZMToolbar::setSelectedItemIdentifier(const QString &identifier)
{
    if (identifier == m_selectedItemIdentifier)
        return;
    m_selectedItemIdentifier = identifier;
    for (QAction *item : std::as_const(m_items)) {
        const bool selected = !identifier.isEmpty() && identifierOfItem(item) == identifier;
        // Items that are not selected are made uncheckable, so triggering them does not toggle a
        // check mark.
        item->setCheckable(selected);
        item->setChecked(selected);
    }
    emit selectedItemIdentifierChanged();
}

void ZMToolbar::setItemLabel(QAction *item, const QString &label, const QString &toolTip)
{
    if (!item)
        return;
    item->setText(label);
    item->setIconText(label);
    item->setToolTip(toolTip);
}

QByteArray ZMToolbar::actionOfItem(QObject *item)
{
    if (!item)
        return {};
    const QByteArray action = item->property("action").toByteArray();
    if (!action.isEmpty())
        return action;
    if (auto *qaction = qobject_cast<QAction *>(item)) {
        // An action can be attached to menus and other widgets too; the first ZMToolbar found
        // answers, even if its definition has no action.
        for (QObject *owner : qaction->associatedObjects())
            if (auto *toolbar = qobject_cast<ZMToolbar *>(owner))
                return toolbar->itemDefinition(identifierOfItem(qaction)).action;
    }
    return {};
}

bool ZMToolbar::validateItem(QAction *item)
{
    const QString identifier = identifierOfItem(item);
    // Spaces and null report false with no state touched, so false does not always mean that an
    // item was disabled.
    if (!item || identifier == SpaceItemIdentifier || identifier == FlexibleSpaceItemIdentifier)
        return false;
    const QByteArray action = m_definitions.value(identifier).action;
    // The search starts from the current focus, so the same item can be enabled in one place and
    // disabled in another.
    QObject *target = action.isEmpty() ? nullptr : ZMResponder::targetForAction(action, actionOrigin(), item);
    const bool enabled = target && ZMResponder::validateItem(target, item, {"validateToolbarItem", "validateUserInterfaceItem"});
    item->setEnabled(enabled);
    return enabled;
}

void ZMToolbar::validateVisibleItems()
{
    for (QAction *item : std::as_const(m_items))
        validateItem(item);
}
