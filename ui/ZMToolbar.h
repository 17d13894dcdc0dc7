#pragma once
// The project window's toolbar: items named by identifiers, inserted and removed by index, one
// selectable item shown as selected. Items come from a table of definitions (label, icon, the
// action they send through ZMResponder from the window); the two space identifiers give a fixed
// and a flexible space. A delegate lists the selectable, allowed and default identifiers.
//
// Every item is a QAction of this toolbar whose property "identifier" names it; an item triggers
// its definition's action through ZMResponder with the item as sender (its "tag" property and
// data carry the definition's tag). An identifier without a definition shows its identifier as
// label and stays disabled.

#include <QAction>
#include <QByteArray>
#include <QIcon>
#include <QMainWindow>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QToolBar>

#include <functional>

class ZMToolbar;

class ZMToolbarDelegate
{
public:
    virtual ~ZMToolbarDelegate() = default;
    virtual QStringList toolbarSelectableItemIdentifiers(ZMToolbar *toolbar) = 0;
    virtual QStringList toolbarAllowedItemIdentifiers(ZMToolbar *toolbar) = 0;
    virtual QStringList toolbarDefaultItemIdentifiers(ZMToolbar *toolbar) = 0;
};

class ZMToolbar : public QToolBar
{
    Q_OBJECT
public:
    static inline const QString SpaceItemIdentifier = QStringLiteral("NSToolbarSpaceItem");
    static inline const QString FlexibleSpaceItemIdentifier = QStringLiteral("NSToolbarFlexibleSpaceItem");

    struct ItemDefinition
    {
        QString identifier;
        QString label;
        QIcon icon;
        QByteArray action; // sent with the item as sender
        int tag = 0;
    };

    explicit ZMToolbar(const QString &identifier, QWidget *parent = nullptr);

    QString identifier() const { return m_identifier; }
    ZMToolbarDelegate *delegate() const { return m_delegate; }
    // Runs an item's action (given as a function) when the item is triggered; by default at once.
    // The project window passes it through its end-of-editing step.
    using ActionPerformer = std::function<void(const std::function<void()> &perform)>;
    void setActionPerformer(ActionPerformer performer) { m_actionPerformer = std::move(performer); }
    void setDelegate(ZMToolbarDelegate *delegate) { m_delegate = delegate; }

    // The definitions items are made from (the window's layout registers them).
    void setItemDefinitions(const QList<ItemDefinition> &definitions);
    ItemDefinition itemDefinition(const QString &identifier) const;

    // Shown items, in order (spaces included, by their identifiers).
    QStringList itemIdentifiers() const;
    QList<QAction *> items() const { return m_items; }
    QAction *itemWithIdentifier(const QString &identifier) const;
    static QString identifierOfItem(const QAction *item);
    // The action an item sends: its "action" property (menu items), else the definition of the
    // toolbar it belongs to (toolbar items); empty when neither names one.
    static QByteArray actionOfItem(QObject *item);
    void insertItemWithItemIdentifier(const QString &identifier, int index);
    void removeItemAtIndex(int index);

    QString selectedItemIdentifier() const { return m_selectedItemIdentifier; }
    void setSelectedItemIdentifier(const QString &identifier);

    // Label, palette label and tool tip of an item.
    void setItemLabel(QAction *item, const QString &label, const QString &toolTip);

    // Enables each item by asking its action's target through ZMResponder (from the window's
    // focused widget, else its content): an item is enabled when a target takes its action and,
    // when the target has `bool validateToolbarItem(QObject*)` (or validateUserInterfaceItem),
    // that answers true. Spaces are left alone; an item without an action is disabled. An item is
    // validated as well when it is inserted, and again when triggered: a target that no longer
    // takes the action leaves it disabled and nothing is sent.
    void validateVisibleItems();

signals:
    void itemsChanged();
    void selectedItemIdentifierChanged();

private:
    QObject *actionOrigin() const;
    // Enables or disables one item as validateVisibleItems does; its new state.
    bool validateItem(QAction *item);

    QString m_identifier;
    ZMToolbarDelegate *m_delegate = nullptr;
    QMap<QString, ItemDefinition> m_definitions;
    QList<QAction *> m_items;
    QString m_selectedItemIdentifier;
    ActionPerformer m_actionPerformer;
};
