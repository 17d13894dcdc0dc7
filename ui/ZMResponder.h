#pragma once
// Action dispatch in the manner of a responder chain. An action is the name of a slot (or
// invokable method) taking the sender, `void name(QObject *sender)`. The target of an action
// sent from an object is the first object that implements it, asking the object itself, then
// its parent objects; an object on the way that offers `supplementalTargetForAction` (view
// controllers, navigation sheets) is asked for one of its children; a window whose property
// "zmWindowController" names its controller asks that controller next.

#include <QByteArray>
#include <QObject>

#include <initializer_list>

class ZMResponder
{
public:
    // True when `object` has a method `action(QObject*)`.
    static bool respondsToAction(const QObject *object, const QByteArray &action);

    // The object that takes `action` starting at `from` (see above), or nullptr.
    static QObject *targetForAction(const QByteArray &action, QObject *from, QObject *sender);

    // `from`'s own supplemental target for `action`, when it offers one.
    static QObject *supplementalTarget(QObject *from, const QByteArray &action, QObject *sender);

    // Sends `action` with `sender` to its target from `from`; false when nothing takes it (logged
    // as "doesNotRecognizeSelector: <action>").
    static bool sendAction(const QByteArray &action, QObject *from, QObject *sender);
    // Logs an action that nothing takes.
    static void logUnrecognizedAction(const QByteArray &action);

    // The target's verdict on a menu or toolbar item: the first of the validation methods
    // `bool name(QObject *item)` named in `validators` that the target has answers; true when it
    // has none of them.
    static bool validateItem(QObject *target, QObject *item, std::initializer_list<const char *> validators);
};
