#pragma once
// The target and action of a control: an action is a method `action(QObject *sender)` (see
// ZMResponder). With a target the action goes to that object; without one (or once the target
// is gone) it takes the responder-chain way from the control that sends it.

#include <QByteArray>
#include <QObject>
#include <QPointer>

class ZMTargetAction
{
public:
    QObject *target() const { return m_target; }
    void setTarget(QObject *target) { m_target = target; }
    QByteArray action() const { return m_action; }
    void setAction(const QByteArray &action) { m_action = action; }
    bool hasAction() const { return !m_action.isEmpty(); }

    // Sends the action with `sender`; `from` starts the responder-chain search when there is no
    // target. False when there is no action or nothing takes it.
    bool send(QObject *from, QObject *sender) const;

private:
    QPointer<QObject> m_target;
    QByteArray m_action;
};
