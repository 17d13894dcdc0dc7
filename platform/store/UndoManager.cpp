/*
 * Keeps undo and redo as two stacks of groups, where a group is a list of callbacks and nested
 * groups. A new registration lands in the innermost open group, and closing the outermost one
 * moves it onto the undo stack. Undo and redo pop a group, run its items backwards and gather what
 * those callbacks register in m_collector, which becomes a step on the other stack. m_state
 * decides which of the two ways a registration takes, and m_droppedEmptyGroup carries the outcome
 * of the last endUndoGrouping() over to undoNestedGroup().
 */
#include "platform/store/UndoManager.h"

#include <QDebug>
#include <QTimer>

UndoManager::UndoManager(QObject *parent) : QObject(parent) {}
UndoManager::~UndoManager() = default;

void UndoManager::registerUndo(std::function<void()> action, const void *returning)
{
    // Tested before the state, so a callback replayed while registration is disabled leaves
    // nothing on the opposite stack either.
    if (m_disabled > 0 || !action)
        return;
    m_droppedEmptyGroup = false;
    // During a replay this is the inverse of the callback now running. It goes past the open
    // groups and must not reach the clearing of the redo stack below, or the first callback of a
    // redo() would throw away the redo steps still left.
    if (m_state != State::Normal) {
        if (!m_collector)
            m_collector = std::make_unique<Group>();
        m_collector->items.push_back(Item{std::move(action), nullptr, returning});
        return;
    }
    if (m_open.empty()) {
        if (!m_groupsByEvent) {
            qWarning("UndoManager: registration outside an undo group ignored");
            return;
        }
        beginUndoGrouping();
        m_open.back()->automatic = true;
        // One timer at most is pending. If undo() closes the automatic group early and a second
        // one opens in the same turn, the pending timer closes that one.
        if (!m_closeScheduled) {
            m_closeScheduled = true;
            QTimer::singleShot(0, this, [this] {
                m_closeScheduled = false;
                closeEventGroup();
            });
        }
    }
    if (!m_redoStack.empty()) {
        m_redoStack.clear();
    }
    m_open.back()->items.push_back(Item{std::move(action), nullptr, returning});
    emit changed();
}

void UndoManager::beginUndoGrouping()
{
    m_droppedEmptyGroup = false;
    m_open.push_back(std::make_unique<Group>());
}

void UndoManager::endUndoGrouping()
{
    if (m_open.empty()) {
        qWarning("UndoManager: endUndoGrouping without an open group");
        return;
    }
    // Taken off m_open first, so that m_open.back() below is the parent and an empty m_open means
    // this was the outermost group.
    std::unique_ptr<Group> group = std::move(m_open.back());
    m_open.pop_back();
    m_droppedEmptyGroup = group->items.empty();
    if (!m_open.empty()) {
        if (!group->items.empty()) {
            // A parent without a name takes that of its first named child that recorded something:
            // after children "Move" and "Resize" it is called "Move". A later setActionName() on
            // the parent still replaces it.
            Group *parent = m_open.back().get();
            if (parent->actionName.isEmpty())
                parent->actionName = group->actionName;
            parent->items.push_back(Item{nullptr, std::move(group)});
        }
    } else {
        pushClosed(std::move(group));
    }
    emit didCloseUndoGroup();
    emit changed();
}

void UndoManager::pushClosed(std::unique_ptr<Group> group)
{
    if (group->items.empty())
        return;
    m_undoStack.push_back(std::move(group));
}

void UndoManager::closeEventGroup()
{
    // endUndoGrouping() closes the innermost group, so with an explicit group open inside the
    // automatic one it would close the wrong one; hence the test for exactly one.
    if (m_open.size() == 1 && m_open.back()->automatic)
        endUndoGrouping();
}

bool UndoManager::canUndo() const
{
    if (!m_undoStack.empty())
        return true;
    // This turn's work counts before it reaches the undo stack, because undo() closes the
    // automatic group before it pops a step.
    return m_open.size() == 1 && m_open.back()->automatic && !m_open.back()->items.empty();
}

bool UndoManager::canRedo() const { return !m_redoStack.empty(); }

// Runs the items last to first, so each callback finds the state its own change left. Items A, B,
// C run as C, B, A; their inverses are collected in that order, and a later replay runs them as A,
// B, C again. `collector` has to be m_collector itself, as in both calls, because registerUndo()
// writes only there.
void UndoManager::runGroup(Group &group, std::unique_ptr<Group> &collector)
{
    collector = std::make_unique<Group>();
    collector->actionName = group.actionName;
    for (auto it = group.items.rbegin(); it != group.items.rend(); ++it) {
        if (it->action) {
            it->action();
        } else if (it->group) {
            // A nested group: its actions run in reverse too; the redo side gets them flat, in
            // the order they were registered, which undoes them in the right order again.
            std::unique_ptr<Group> nested;
            // `collector` refers to m_collector, so it is null from here until `saved` is moved
            // back. The push below depends on that restore having happened.
            std::unique_ptr<Group> saved = std::move(m_collector);
            runGroup(*it->group, m_collector);
            nested = std::move(m_collector);
            m_collector = std::move(saved);
            if (nested && !nested->items.empty())
                collector->items.push_back(Item{nullptr, std::move(nested)});
        }
    }
}

void UndoManager::replay(Group &group, State state, std::vector<std::unique_ptr<Group>> &opposite)
{
    // While the state is not Normal, undo(), redo() and undoNestedGroup() return at once, so a
    // callback can't start a second replay inside this one.
    m_state = state;
    runGroup(group, m_collector);
    m_state = State::Normal;
    std::unique_ptr<Group> collected = std::move(m_collector);
    // Callbacks that registered nothing leave no step behind, and the replayed change then can't
    // be taken back from the opposite stack.
    if (collected && !collected->items.empty())
        opposite.push_back(std::move(collected));
}

void UndoManager::undo()
{
    if (m_state != State::Normal)
        return;
    if (m_open.size() == 1 && m_open.back()->automatic)
        endUndoGrouping();
    if (!m_open.empty()) {
        qWarning("UndoManager: undo with an open undo group; use undoNestedGroup");
        return;
    }
    if (m_undoStack.empty())
        return;
    // Popped before it runs: this local owns the group during the replay, so a callback that
    // changes or clears the stacks can't destroy the items being run.
    std::unique_ptr<Group> group = std::move(m_undoStack.back());
    m_undoStack.pop_back();
    m_droppedEmptyGroup = false;
    replay(*group, State::Undoing, m_redoStack);
    emit didUndo();
    emit changed();
}

void UndoManager::redo()
{
    if (m_state != State::Normal)
        return;
    if (m_open.size() == 1 && m_open.back()->automatic)
        endUndoGrouping();
    if (!m_open.empty() || m_redoStack.empty())
        return;
    std::unique_ptr<Group> group = std::move(m_redoStack.back());
    m_redoStack.pop_back();
    m_droppedEmptyGroup = false;
    replay(*group, State::Redoing, m_undoStack);
    emit didRedo();
    emit changed();
}

void UndoManager::undoNestedGroup()
{
    if (m_state != State::Normal)
        return;
    if (m_droppedEmptyGroup) {
        // The group just closed recorded nothing: there is nothing of it to undo, and the group
        // now on top is earlier work (a confirmed sheet, a previous edit) that must stay.
        m_droppedEmptyGroup = false;
        return;
    }
    if (m_open.empty()) {
        undo();
        return;
    }
    Group *open = m_open.back().get();
    // The most recent item must be a closed nested group; plain actions after it would belong to
    // later work and are left alone.
    if (open->items.empty() || !open->items.back().group)
        return;
    std::unique_ptr<Group> nested = std::move(open->items.back().group);
    open->items.pop_back();
    // The nested group becomes a redo step of its own, although the group it came from is still
    // open.
    replay(*nested, State::Undoing, m_redoStack);
    emit didUndo();
    emit changed();
}

void UndoManager::disableUndoRegistration() { ++m_disabled; }

void UndoManager::enableUndoRegistration()
{
    if (m_disabled > 0)
        --m_disabled;
    else
        qWarning("UndoManager: enableUndoRegistration without a matching disable");
}

void UndoManager::setActionName(const QString &name)
{
    // With no group open the name goes to the newest closed step, so a change can be named after
    // its group has closed. With no step either, the name is dropped.
    if (!m_open.empty())
        m_open.back()->actionName = name;
    else if (!m_undoStack.empty())
        m_undoStack.back()->actionName = name;
    emit changed();
}

void UndoManager::performAsOneStep(UndoManager *undo, const QString &actionName, const std::function<void()> &change)
{
    if (undo)
        undo->beginUndoGrouping();
    change();
    if (undo) {
        // Set after `change` has run, so this name wins over one that `change` gave the group or
        // that came up from a nested group. If `change` recorded nothing, endUndoGrouping() drops
        // the group and no step appears. Inside an automatic group the result is an item of that
        // turn's step, not a step of its own.
        undo->setActionName(actionName);
        undo->endUndoGrouping();
    }
}

QString UndoManager::undoActionName() const
{
    if (m_open.size() == 1 && m_open.back()->automatic && !m_open.back()->items.empty())
        return m_open.back()->actionName;
    return m_undoStack.empty() ? QString() : m_undoStack.back()->actionName;
}

QString UndoManager::redoActionName() const
{
    return m_redoStack.empty() ? QString() : m_redoStack.back()->actionName;
}

void UndoManager::removeAllActions()
{
    m_undoStack.clear();
    m_redoStack.clear();
    // Groups opened explicitly go too: an endUndoGrouping() that then finds no group open only
    // logs a warning.
    m_open.clear();
    m_droppedEmptyGroup = false;
    emit changed();
}

// Looks into nested groups as well, so one match at any depth marks the whole step.
bool UndoManager::returnsAny(const Group &group, const QSet<const void *> &objects)
{
    for (const Item &item : group.items)
        if ((item.returning && objects.contains(item.returning)) || (item.group && returnsAny(*item.group, objects)))
            return true;
    return false;
}

bool UndoManager::removeStepsReturning(const QSet<const void *> &objects)
{
    if (objects.isEmpty())
        return false;
    // The step of this turn of the event loop is a step like the others.
    closeEventGroup();
    bool removed = false;
    // The newest step that holds one goes with everything below it on its stack.
    const auto removeFrom = [&](std::vector<std::unique_ptr<Group>> &stack) {
        // The newest step is at the back. With five steps and the newest match at index 2, indexes
        // 0 to 2 are erased and 3 and 4 stay; older matches fall within the same erase.
        for (size_t i = stack.size(); i-- > 0;) {
            if (returnsAny(*stack[i], objects)) {
                stack.erase(stack.begin(), stack.begin() + std::ptrdiff_t(i) + 1);
                removed = true;
                return;
            }
        }
    };
    removeFrom(m_undoStack);
    removeFrom(m_redoStack);
    // Searches from the innermost group outwards. Groups inside the matching one hold later work
    // and keep it. The cleared groups stay open, so the endUndoGrouping() calls still to come find
    // them.
    for (size_t level = m_open.size(); level-- > 0;) {
        if (returnsAny(*m_open[level], objects)) {
            for (size_t outer = 0; outer <= level; ++outer)
                m_open[outer]->items.clear();
            m_undoStack.clear();
            removed = true;
            break;
        }
    }
    if (removed) {
        m_droppedEmptyGroup = false;
        emit changed();
    }
    return removed;
}
