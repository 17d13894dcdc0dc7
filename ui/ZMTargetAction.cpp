/*
 * Dispatches a control's action; a live target that does not respond ends the attempt, with no
 * fallback to the responder chain.
 */
#include "ui/ZMTargetAction.h"

#include "ui/ZMResponder.h"

bool ZMTargetAction::send(QObject *from, QObject *sender) const
{
    if (m_action.isEmpty())
        return false;
    if (QObject *target = m_target.data()) {
        if (!ZMResponder::respondsToAction(target, m_action))
            return false;
        return QMetaObject::invokeMethod(target, m_action.constData(), Qt::DirectConnection, Q_ARG(QObject *, sender));
    }
    return ZMResponder::sendAction(m_action, from, sender);
}
