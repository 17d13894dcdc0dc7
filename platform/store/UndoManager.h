#pragma once
// UndoManager: records undo actions in groups.
//
// - By default (groupsByEvent) the first registration of a turn of the event loop opens a group
//   that is closed on the next turn, so everything one user action changes is one undo step.
// - beginUndoGrouping()/endUndoGrouping() nest; a nested group becomes one item of its parent.
//   undoNestedGroup() undoes the most recent group inside the open group (or, with no group
//   open, the last top-level group): a sheet's Cancel. Called right after endUndoGrouping() it
//   undoes exactly the group just closed, and nothing when that group recorded nothing (an empty
//   group is dropped, and the group before it belongs to earlier work).
// - disableUndoRegistration()/enableUndoRegistration() is a counter; while it is above zero
//   nothing is recorded.
// - Actions registered while undoing go to the redo stack and vice versa; a new registration
//   outside undo/redo clears the redo stack.

#include <QObject>
#include <QSet>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

class UndoManager : public QObject
{
    Q_OBJECT
public:
    explicit UndoManager(QObject *parent = nullptr);
    ~UndoManager() override;

    // `returning`, when given, is the object `action` brings back into its store (its deletion or
    // its insertion taken back): removeStepsReturning() finds the steps by it.
    void registerUndo(std::function<void()> action, const void *returning = nullptr);

    void beginUndoGrouping();
    void endUndoGrouping();
    int groupingLevel() const { return int(m_open.size()); }
    bool groupsByEvent() const { return m_groupsByEvent; }
    void setGroupsByEvent(bool on) { m_groupsByEvent = on; }
    // Closes the group opened automatically for this turn of the event loop (if it is the only
    // open group). Called on the next turn; tests may call it directly.
    void closeEventGroup();

    bool canUndo() const;
    bool canRedo() const;
    void undo();
    void redo();
    void undoNestedGroup();

    bool isUndoing() const { return m_state == State::Undoing; }
    bool isRedoing() const { return m_state == State::Redoing; }
    void disableUndoRegistration();
    void enableUndoRegistration();
    bool isUndoRegistrationEnabled() const { return m_disabled == 0; }

    void setActionName(const QString &name);
    // Runs `change` as one undo step named `actionName` (Edit's "Undo <name>"); without an undo
    // manager it only runs it.
    static void performAsOneStep(UndoManager *undo, const QString &actionName, const std::function<void()> &change);
    QString undoActionName() const;
    QString redoActionName() const;
    void removeAllActions();
    // Takes off the stacks every step that would bring back one of `objects` (objects that can no
    // longer come back whole), with every step that could only run after it: on the undo stack
    // the steps older than it, on the redo stack those redone after it. A step can't come back in
    // part, and the steps beyond it were recorded on the state it made. Should a group still open
    // hold one, what the open groups recorded goes, and the whole undo stack. True when anything
    // was taken off.
    bool removeStepsReturning(const QSet<const void *> &objects);
    int undoCount() const { return int(m_undoStack.size()); }
    int redoCount() const { return int(m_redoStack.size()); }

signals:
    // Something that may change canUndo()/canRedo() or the action names happened.
    void changed();
    void didUndo();
    void didRedo();
    void didCloseUndoGroup();

private:
    struct Group;
    struct Item
    {
        std::function<void()> action;
        std::unique_ptr<Group> group;
        const void *returning = nullptr;
    };
    struct Group
    {
        QString actionName;
        // A deque: a large group (a batch of thousands of changes) grows without ever moving
        // what it already holds in one long step.
        std::deque<Item> items;
        bool automatic = false;
    };
    enum class State { Normal, Undoing, Redoing };

    void runGroup(Group &group, std::unique_ptr<Group> &collector);
    // Runs `group` in `state`; what it registers becomes one group on `opposite` (unless empty).
    void replay(Group &group, State state, std::vector<std::unique_ptr<Group>> &opposite);
    void pushClosed(std::unique_ptr<Group> group);
    static bool returnsAny(const Group &group, const QSet<const void *> &objects);

    std::vector<std::unique_ptr<Group>> m_undoStack;
    std::vector<std::unique_ptr<Group>> m_redoStack;
    std::vector<std::unique_ptr<Group>> m_open;
    std::unique_ptr<Group> m_collector; // receives registrations while undoing/redoing
    State m_state = State::Normal;
    int m_disabled = 0;
    bool m_groupsByEvent = true;
    bool m_closeScheduled = false;
    // Set by endUndoGrouping() when the group it closed recorded nothing and was dropped; cleared
    // by every other call that changes the stacks.
    bool m_droppedEmptyGroup = false;
};
