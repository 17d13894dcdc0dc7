/*
 * Builds the nested split panes once, when the view loads, and from then on keeps the toolbar in
 * step with two inputs: the stage number held here and the dictionary of shown items in the user
 * defaults. A stage click first commits pending edits; only a successful commit changes the
 * number, whose change signal leads to applyToolbarState, which empties the bar and fills it
 * again. A change of the stored dictionary goes straight to that same rebuild. Panes, toolbar and
 * editors are held through QPointer, so each may be null before loading or after its object is
 * destroyed.
 */
#include "app/ZMMainViewController.h"

#include "app/ZMMainWindowController.h"
#include "app/ZMMasterViewController.h"
#include "map/ZMMapViewController.h"
#include "photos/ZMInspectorViewController.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "platform/VariantNumbers.h"
#include "ui/ZMFeatureSheetFactory.h"
#include "ui/ZMFieldNote.h"
#include "ui/ZMSplitViewController.h"
#include "ui/ZMTemplateIcon.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {

// The identifier lists below are function-local statics, so this constant is read when a list is
// first asked for and not while the program's static objects are still being set up.
const QString &space()
{
    return ZMToolbar::SpaceItemIdentifier;
}

// Default pane sizes for a window of about 1100 x 720 points: the inspector keeps about 280
// pixels, the map takes about half of the height of the lists column.
const QList<int> DefaultVerticalSplitSizes = {820, 280};
// Equal values ask for an even split. Together they take 640 of the 720 points, which leaves 80
// for whatever else the window shows above or below the panes.
const QList<int> DefaultHorizontalSplitSizes = {320, 320};

// Minimum pane sizes, so that no pane can be dragged away.
constexpr int MinimumMapHeight = 120;
// With the map's 120 this keeps the column at least 280 pixels high, not counting the divider.
constexpr int MinimumMasterHeight = 160;
constexpr int MinimumListsWidth = 360;
constexpr int MinimumInspectorWidth = 220;

constexpr int ToolbarIconSize = 24; // points; icons are drawn for 1x and 2x screens

// The stage a sender picks: its "tag" property, else a QAction's data. 0 when it names none.
qint64 interfaceStateTagOfSender(const QObject *sender)
{
    if (!sender)
        return 0;
    // An object without such a property answers with an invalid variant, and only then is the
    // action's data looked at. An action with no tag and data 2 therefore gives 2, the process
    // stage; a tag that is present but holds no number gives 0 and the data is not consulted.
    QVariant tag = sender->property("tag");
    if (!tag.isValid())
        if (const auto *action = qobject_cast<const QAction *>(sender))
            tag = action->data();
    if (!zmVariantHoldsNumber(tag))
        return 0;
    return tag.toLongLong();
}

// The boolean of an entry that the preferences store as a number; a text reads as such.
bool entryBoolValue(const QVariant &entry)
{
    // Compared as a double, so a stored 0.4 counts as true, where a conversion to an integer would
    // make it 0.
    if (zmVariantHoldsNumber(entry))
        return entry.toDouble() != 0;
    if (entry.typeId() == QMetaType::QString) {
        // Trimming and lower case let " YES " count as true. Words outside the three below, "on"
        // for example, read as false.
        const QString text = entry.toString().trimmed().toLower();
        return text == QLatin1String("yes") || text == QLatin1String("true") || text == QLatin1String("1");
    }
    // A missing entry ends up as false too. For the groups entry this means that a user who never
    // chose gets the toolbar with the items of all stages.
    return false;
}

// Runs once per process, through the static in localizedToolbarItemLabel, so the warning appears
// at most once and a failed load is not tried again.
QVariantMap loadToolbarItemsTable()
{
    Error error;
    const QVariant table = PropertyList::readFile(QStringLiteral(":/ToolbarItems.plist"), &error);
    // Testing the type, and not the error, also catches a file that can be read but whose root is
    // something other than a dictionary.
    if (table.typeId() != QMetaType::QVariantMap) {
        qWarning("Toolbar item labels unavailable: %s", qPrintable(error.message()));
        return {};
    }
    return table.toMap();
}

// The item's icon from its line drawing, in the palette's text colour.
QIcon toolbarIcon(const QString &identifier)
{
    // The identifiers carry their own "toolbar." prefix, so "toolbar.gpx-import" is looked up as
    // ":/toolbar/toolbar.gpx-import.svg". A new item needs a drawing named in this way.
    return zm_templateIcon(QStringLiteral(":/toolbar/%1.svg").arg(identifier), ToolbarIconSize);
}

} // namespace

// No pane exists yet after construction. They are made in viewDidLoad, and until then the pane
// accessors return null.
ZMMainViewController::ZMMainViewController(QWidget *parent) : ZMViewController(parent) {}

ZMMainViewController::~ZMMainViewController()
{
    // The toolbar may outlive this controller: it must not call back into it.
    if (m_toolbar && m_toolbar->delegate() == this)
        m_toolbar->setDelegate(nullptr);
}

// ---- Identifier lists ------------------------------------------------------------------------

const QStringList &ZMMainViewController::groupItemIdentifiers()
{
    // The order is a contract: position 0 belongs to stage 1, and so on. toolbarItemDefinitions
    // numbers the tags along this list and applyToolbarState looks up the selected item at state -
    // 1, so reordering the list would select and send the wrong stage.
    static const QStringList list = {QStringLiteral("toolbar.group.load"), QStringLiteral("toolbar.group.process"),
                                     QStringLiteral("toolbar.group.output")};
    return list;
}

// Stands in for the user's choice when the stage items are inserted. Since each is on here, no
// entry in the stored dictionary can hide the items needed to change the stage.
const QVariantMap &ZMMainViewController::groupItemDefaults()
{
    static const QVariantMap defaults = [] {
        QVariantMap map;
        for (const QString &identifier : groupItemIdentifiers())
            map.insert(identifier, true);
        return map;
    }();
    return defaults;
}

// Spaces pass through the same lookup as the items beside them. Without an entry of its own a
// space is inserted even when its neighbours are switched off.
const QStringList &ZMMainViewController::loadItemIdentifiers()
{
    static const QStringList list = {QStringLiteral("toolbar.media-browser"), space(),
                                     QStringLiteral("toolbar.folder-import"), QStringLiteral("toolbar.camera-setup"),
                                     QStringLiteral("toolbar.gpx-import")};
    return list;
}

// The order is the order on screen. The two spaces divide the items into groups of four, two and
// two.
const QStringList &ZMMainViewController::processItemIdentifiers()
{
    static const QStringList list = {
        QStringLiteral("toolbar.gpx-geocode"),      QStringLiteral("toolbar.gap-geocode"),
        QStringLiteral("toolbar.great-circle-geocode"), QStringLiteral("toolbar.earth-geocode"),
        space(),
        QStringLiteral("toolbar.scuba-enhance"),    QStringLiteral("toolbar.weather-enhance"),
        space(),
        QStringLiteral("toolbar.reverse-geocode"),  QStringLiteral("toolbar.altitude-lookup")};
    return list;
}

const QStringList &ZMMainViewController::outputItemIdentifiers()
{
    static const QStringList list = {QStringLiteral("toolbar.exif-export"), QStringLiteral("toolbar.library-export"),
                                     space(),
                                     QStringLiteral("toolbar.earth-export"), QStringLiteral("toolbar.csv-export"),
                                     QStringLiteral("toolbar.gpx-export")};
    return list;
}

// The table's text is itself the source text for the translator, so it is shown as it stands when
// no translation is installed.
QString ZMMainViewController::localizedToolbarItemLabel(const QString &identifier)
{
    static const QVariantMap table = loadToolbarItemsTable();
    const QVariant label = table.value(identifier);
    if (label.typeId() != QMetaType::QString)
        return identifier;
    return QCoreApplication::translate("ToolbarItems", label.toString().toUtf8().constData());
}

// A feature item gets its definition only through this list. An identifier added to one of the
// stage lists must also appear here, or toolbarItemDefinitions leaves it out.
const QList<std::pair<QString, QByteArray>> &ZMMainViewController::toolbarItemActions()
{
    return ZMFeatureSheetFactory::toolbarItemActions();
}

QList<ZMToolbar::ItemDefinition> ZMMainViewController::toolbarItemDefinitions()
{
    const auto &actions = toolbarItemActions();
    QList<ZMToolbar::ItemDefinition> definitions;
    // The tags run 1, 2, 3 and so equal Load, Process and Output, the only values
    // selectInterfaceStateAction accepts. Feature items get 0, which is no stage.
    int tag = Load;
    for (const QString &identifier : groupItemIdentifiers())
        definitions.append({identifier, localizedToolbarItemLabel(identifier), toolbarIcon(identifier),
                            "selectInterfaceStateAction", tag++});
    for (const auto &[identifier, action] : actions)
        definitions.append({identifier, localizedToolbarItemLabel(identifier), toolbarIcon(identifier), action, 0});
    return definitions;
}

// ---- Panes ---------------------------------------------------------------------------------

ZMImagesViewController *ZMMainViewController::imagesViewController() const
{
    // Null until the master pane is loaded, and again once it has been destroyed, so callers have
    // to test the result. The two accessors below behave the same way.
    return m_masterViewController ? m_masterViewController->imagesViewController() : nullptr;
}

ZMTracksViewController *ZMMainViewController::tracksViewController() const
{
    return m_masterViewController ? m_masterViewController->tracksViewController() : nullptr;
}

ZMWayPointsViewController *ZMMainViewController::wayPointsViewController() const
{
    return m_masterViewController ? m_masterViewController->wayPointsViewController() : nullptr;
}

ZMMasterViewController *ZMMainViewController::masterViewController() const
{
    return m_masterViewController;
}

ZMMapViewController *ZMMainViewController::mapViewController() const
{
    return m_mapViewController;
}

ZMInspectorViewController *ZMMainViewController::inspectorViewController() const
{
    return m_inspectorViewController;
}

ZMSplitViewController *ZMMainViewController::verticalSplitViewController() const
{
    return m_verticalSplitViewController;
}

ZMSplitViewController *ZMMainViewController::horizontalSplitViewController() const
{
    return m_horizontalSplitViewController;
}

// Virtual, so that a subclass can put its own pane in place. An override must store a pane through
// the setter, because viewDidLoad uses the pointer straight after the three loaders without
// testing it.
void ZMMainViewController::loadMapViewController()
{
    setMapViewController(new ZMMapViewController);
}

void ZMMainViewController::loadMasterViewController()
{
    setMasterViewController(new ZMMasterViewController);
}

void ZMMainViewController::loadInspectorViewController()
{
    setInspectorViewController(new ZMInspectorViewController);
}

// Only the pointer is replaced. The setter neither deletes a former pane nor puts the new one into
// a split view, so it has its effect on the layout only when called before viewDidLoad builds the
// splits.
void ZMMainViewController::setMapViewController(ZMMapViewController *controller)
{
    m_mapViewController = controller;
}

void ZMMainViewController::setMasterViewController(ZMMasterViewController *controller)
{
    m_masterViewController = controller;
}

void ZMMainViewController::setInspectorViewController(ZMInspectorViewController *controller)
{
    m_inspectorViewController = controller;
}

void ZMMainViewController::loadView()
{
    // A plain view; the split views fill it.
    auto *layout = new QVBoxLayout(this);
    // A layout's default margins would leave a border around the panes. viewDidLoad relies on this
    // layout being installed when it adds the outer split view.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void ZMMainViewController::viewDidLoad()
{
    ZMViewController::viewDidLoad();

    // The panes come first because everything below dereferences them: the minimum sizes, then the
    // split views they are added to.
    loadMapViewController();
    loadMasterViewController();
    loadInspectorViewController();
    m_mapViewController->setMinimumHeight(MinimumMapHeight);
    m_masterViewController->setMinimumHeight(MinimumMasterHeight);
    m_inspectorViewController->setMinimumWidth(MinimumInspectorWidth);

    // Side by side: the lists column, then the inspector.
    m_verticalSplitViewController = new ZMSplitViewController(this);
    // The flag describes the divider and not the arrangement: true places panes side by side,
    // false stacks them.
    m_verticalSplitViewController->setVertical(true);
    layout()->addWidget(m_verticalSplitViewController);
    addChildViewController(m_verticalSplitViewController);

    // Top to bottom: the map, then the master pane.
    m_horizontalSplitViewController = new ZMSplitViewController;
    m_horizontalSplitViewController->setVertical(false);
    m_horizontalSplitViewController->setMinimumWidth(MinimumListsWidth);

    // The numbers decide where extra space goes. The master pane's 270 is below the map's 290, so
    // added height goes to the lists first; the column's 280 is below the inspector's 285, so
    // added width goes to the column.
    m_horizontalSplitViewController->addSplitViewItem(m_mapViewController, MapHoldingPriority);
    m_horizontalSplitViewController->addSplitViewItem(m_masterViewController, MasterHoldingPriority);
    m_verticalSplitViewController->addSplitViewItem(m_horizontalSplitViewController, ListsHoldingPriority);
    m_verticalSplitViewController->addSplitViewItem(m_inspectorViewController, InspectorHoldingPriority);

    // The sizes match the items by position, so they follow the order of the addSplitViewItem
    // calls: 820 for the lists column and 280 for the inspector.
    m_verticalSplitViewController->setDefaultSizes(DefaultVerticalSplitSizes);
    m_horizontalSplitViewController->setDefaultSizes(DefaultHorizontalSplitSizes);
    m_verticalSplitViewController->setAutosaveName(VerticalSplitViewAutosaveName);
    m_horizontalSplitViewController->setAutosaveName(HorizontalSplitViewAutosaveName);

    // Connected only now, so a stage set before the view loads emits its signal without rebuilding
    // anything. The call at the end of showEvent makes up for that.
    connect(this, &ZMMainViewController::interfaceStateChanged, this, &ZMMainViewController::interfaceStateDidChange);
    // Relabels only the items already in the bar. Items inserted later bring their labels from the
    // definitions.
    updateToolbarItems();
    connect(UserDefaults::standard(), &UserDefaults::valueChanged, this, [this](const QString &key) {
        // The groups switch is an entry inside this dictionary, so this one key covers both kinds
        // of change. Before a stage is chosen the rebuild returns at once.
        if (key == ToolbarItemsKey)
            applyToolbarState();
    });
}

void ZMMainViewController::showEvent(QShowEvent *event)
{
    // A spontaneous event comes from the window system, for instance when a minimized window is
    // restored. The stage and the toolbar are still in place then and are left alone.
    if (event->spontaneous()) {
        ZMViewController::showEvent(event);
        return;
    }
    // Must come before the stage is set, since loading the view makes the connection that carries
    // a stage change to the toolbar.
    loadViewIfNeeded();
    // Every window opens at the load stage; the stage is not stored.
    if (m_interfaceState == NotChosen)
        setInterfaceState(Load);
    ZMViewController::showEvent(event);
    // Needed when the stage was chosen before the view loaded or the window is shown again: in
    // both cases no change signal arrives to rebuild the toolbar.
    applyInterfaceState(false);
}

void ZMMainViewController::persistConfiguration(ManagedObjectContext *context)
{
    // Panes that are not loaded are skipped, so a call before the view loads does nothing.
    if (m_masterViewController)
        m_masterViewController->persistConfiguration(context);
    if (m_mapViewController)
        m_mapViewController->persistConfiguration(context);
    if (m_inspectorViewController)
        m_inspectorViewController->persistConfiguration(context);
}

// ---- Editing -------------------------------------------------------------------------------

void ZMMainViewController::objectDidBeginEditing(QObject *editor)
{
    // An editor that announces itself twice is kept once. Null is refused because a null entry
    // would look like an editor that has been destroyed.
    if (editor && !m_editors.contains(editor))
        m_editors.append(editor);
}

void ZMMainViewController::objectDidEndEditing(QObject *editor)
{
    m_editors.removeAll(editor);
}

// Stops at the first refusal, so editors registered before the refusing one have already committed
// by then. Editors stay registered after a commit; only objectDidEndEditing or discardEditing
// takes a living one out.
bool ZMMainViewController::commitEditing()
{
    // A text a field of the window refused is not given up by a commit (see ZMFieldInput.h).
    if (QWidget *refusing = ZMFieldNote::refusingField(window())) {
        ZMFieldNote::returnToRefusingField(refusing);
        return false;
    }
    m_editors.removeAll(nullptr);
    for (const QPointer<QObject> &editor : std::as_const(m_editors)) {
        // Tested again inside the loop because committing one editor can destroy another that
        // comes later.
        if (!editor)
            continue;
        // The lookup wants the exact normalized signature and sees only slots and invokable
        // methods, so an ordinary C++ method of this name would be passed over.
        if (editor->metaObject()->indexOfMethod("commitEditing()") >= 0) {
            // Starts as false so that a call that could not be made counts as a refusal. The
            // direct connection makes the answer available on return.
            bool committed = false;
            QMetaObject::invokeMethod(editor, "commitEditing", Qt::DirectConnection, Q_RETURN_ARG(bool, committed));
            if (!committed)
                return false;
        } else if (const auto *field = qobject_cast<const QLineEdit *>(editor)) {
            // A line edit is only asked here, nothing is written. Without a validator or an input
            // mask it accepts every text.
            if (!field->hasAcceptableInput())
                return false;
        } else if (const auto *spinBox = qobject_cast<const QAbstractSpinBox *>(editor)) {
            if (!spinBox->hasAcceptableInput())
                return false;
        }
    }
    // An empty list succeeds, and an editor that fits none of the three cases does not hold up the
    // commit.
    return true;
}

void ZMMainViewController::discardEditing()
{
    // Works on a copy and empties the list first, so an editor that reports the end of its edit
    // while discarding does not change the list being walked. Editors without the method, such as
    // a plain line edit, are just forgotten and keep their text.
    const QList<QPointer<QObject>> editors = m_editors;
    m_editors.clear();
    for (const QPointer<QObject> &editor : editors)
        if (editor && editor->metaObject()->indexOfMethod("discardEditing()") >= 0)
            QMetaObject::invokeMethod(editor, "discardEditing", Qt::DirectConnection);
}

void ZMMainViewController::commitEditingAndThen(const std::function<void(bool didCommit)> &block)
{
    ZMProjectWindow *windowController =
        m_masterViewController ? m_masterViewController->mainWindowController() : nullptr;
    // Without a master pane, or before it has been given its window controller, the editors are
    // committed directly and the block always runs, with false after a refusal.
    if (!windowController) {
        block(commitEditing());
        return;
    }
    // The window controller commits the focused field first and skips the block when the field
    // refuses; a refused commit changes nothing, so nothing needs to be told.
    QPointer<ZMMainViewController> guard(this);
    windowController->endEditingAndExecuteBlock([guard, block] {
        // Ending the edit runs the field's own handlers, which may destroy this controller before
        // the block's turn comes.
        if (guard)
            block(guard->commitEditing());
    });
}

// ---- Interface state -------------------------------------------------------------------------

void ZMMainViewController::setInterfaceState(qint64 state)
{
    const qint64 old = m_interfaceState;
    // Stored before the signal goes out because the rebuild reads this field and not the signal's
    // argument. Values outside 1 to 3 are stored as well; applyToolbarState ignores them.
    m_interfaceState = state;
    if (old != state)
        emit interfaceStateChanged(state, old);
}

void ZMMainViewController::selectInterfaceStateAction(QObject *sender)
{
    const qint64 state = interfaceStateTagOfSender(sender);
    if (state < Load || state > Output)
        return; // not a stage: a sender without a proper tag
    // Also needed after the commit below, since the handlers it runs can take this controller away
    // before the check mark is restored.
    QPointer<ZMMainViewController> guard(this);
    commitEditingAndThen([guard, state](bool didCommit) {
        if (guard)
            guard->didCommitForSelectInterfaceStateAction(didCommit, state);
    });
    // A click toggles the checkable (selected) stage item before its action arrives; when the
    // stage stays, the item must still show as selected.
    if (ZMToolbar *bar = guard ? guard->toolbar() : nullptr)
        if (QAction *selected = bar->itemWithIdentifier(bar->selectedItemIdentifier()))
            if (selected->isCheckable() && !selected->isChecked())
                selected->setChecked(true);
}

void ZMMainViewController::didCommitForSelectInterfaceStateAction(bool didCommit, qint64 state)
{
    if (didCommit)
        setInterfaceState(state);
}

void ZMMainViewController::interfaceStateDidChange(qint64 newState, qint64 oldState)
{
    if (newState != oldState)
        applyInterfaceState(oldState != NotChosen);
}

void ZMMainViewController::applyInterfaceState(bool)
{
    if (m_interfaceState != NotChosen)
        applyToolbarState();
}

// ---- Toolbar -------------------------------------------------------------------------------

ZMToolbar *ZMMainViewController::toolbar() const
{
    if (m_toolbar)
        return m_toolbar;
    // Before the view is placed in a window, window() returns this view itself, the cast fails and
    // the result is null. Only direct children count, so a toolbar nested inside another widget is
    // not picked up.
    if (const auto *mainWindow = qobject_cast<const QMainWindow *>(window()))
        return mainWindow->findChild<ZMToolbar *>(QString(), Qt::FindDirectChildrenOnly);
    return nullptr;
}

void ZMMainViewController::setToolbar(ZMToolbar *toolbar)
{
    if (m_toolbar == toolbar)
        return;
    // The old bar is released only while this controller is still its delegate, so a delegate set
    // by someone else stays.
    if (m_toolbar && m_toolbar->delegate() == this)
        m_toolbar->setDelegate(nullptr);
    m_toolbar = toolbar;
    if (!toolbar)
        return;
    // The definitions go in before applyToolbarState inserts by identifier, as that is where an
    // item's label, icon and action come from.
    toolbar->setItemDefinitions(toolbarItemDefinitions());
    toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolbar->setIconSize(QSize(ToolbarIconSize, ToolbarIconSize));
    toolbar->setDelegate(this);
}

void ZMMainViewController::updateToolbarItems()
{
    ZMToolbar *bar = toolbar();
    if (!bar)
        return;
    for (QAction *item : bar->items()) {
        const QString identifier = ZMToolbar::identifierOfItem(item);
        // Spaces have no entry in the label table and would otherwise be labelled with their raw
        // identifier.
        if (identifier == ZMToolbar::SpaceItemIdentifier || identifier == ZMToolbar::FlexibleSpaceItemIdentifier)
            continue;
        const QString label = localizedToolbarItemLabel(identifier);
        bar->setItemLabel(item, label, label);
    }
}

void ZMMainViewController::applyToolbarState()
{
    const qint64 state = m_interfaceState;
    if (state < Load || state > Output)
        return;
    // Read afresh at each rebuild, so nothing here has to be kept in step with the stored choice.
    const QVariantMap choice = UserDefaults::standard()->dictionaryForKey(ToolbarItemsKey);
    const bool grouped = entryBoolValue(choice.value(ToolbarGroupsKey));

    ZMToolbar *bar = toolbar();
    if (!bar)
        return;
    // Runs from the last item to the first, because removing an item moves the ones behind it:
    // with three items the order is 2, 1, 0 and no index goes stale.
    for (int index = int(bar->items().size()) - 1; index >= 0; --index)
        bar->removeItemAtIndex(index);

    int index = 0;
    if (grouped) {
        insertToolbarIdentifiers(groupItemIdentifiers(), groupItemDefaults(), &index);
        // The three stage items take places 0 to 2, so this space lands at 3 and the stage's first
        // item at 4.
        bar->insertItemWithItemIdentifier(ZMToolbar::FlexibleSpaceItemIdentifier, index++);
        const QStringList &stageItems = state == Load      ? loadItemIdentifiers()
                                        : state == Process ? processItemIdentifiers()
                                                           : outputItemIdentifiers();
        insertToolbarIdentifiers(stageItems, choice, &index);
        // Stages count from 1 and the list from 0: stage 2 selects the item at 1. It comes after
        // the inserts because the item has to be in the bar.
        bar->setSelectedItemIdentifier(groupItemIdentifiers().at(state - 1));
    } else {
        insertToolbarIdentifiers(loadItemIdentifiers(), choice, &index);
        bar->insertItemWithItemIdentifier(ZMToolbar::FlexibleSpaceItemIdentifier, index++);
        insertToolbarIdentifiers(processItemIdentifiers(), choice, &index);
        bar->insertItemWithItemIdentifier(ZMToolbar::FlexibleSpaceItemIdentifier, index++);
        insertToolbarIdentifiers(outputItemIdentifiers(), choice, &index);
    }
}

void ZMMainViewController::insertToolbarIdentifiers(const QStringList &identifiers, const QVariantMap &choice, int *index)
{
    ZMToolbar *bar = toolbar();
    if (!bar || !index)
        return;
    for (const QString &identifier : identifiers) {
        const QVariant entry = choice.value(identifier);
        // Only a number that reads as zero hides an item. The index stays where it is, so the next
        // shown item takes the place and no gap appears.
        if (zmVariantHoldsNumber(entry) && !entryBoolValue(entry))
            continue; // switched off by the user
        bar->insertItemWithItemIdentifier(identifier, *index);
        ++*index;
    }
}

// Only stage items can show as selected; a feature item starts something and leaves no state
// behind.
QStringList ZMMainViewController::toolbarSelectableItemIdentifiers(ZMToolbar *)
{
    return groupItemIdentifiers();
}

QStringList ZMMainViewController::toolbarAllowedItemIdentifiers(ZMToolbar *)
{
    return groupItemIdentifiers();
}

QStringList ZMMainViewController::toolbarDefaultItemIdentifiers(ZMToolbar *)
{
    return groupItemIdentifiers();
}
