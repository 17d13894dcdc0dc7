/*
 * Enables a toolbar item and its control together from one answer of the object that takes the
 * control's action. validate finds that object through receiver, asks it, and sets both states.
 */
#include "util/VKValidatedViewToolbarItem.h"

#include <QMetaMethod>

namespace {
int methodIndex(const QObject *object, const QByteArray &signature)
{
    return object ? object->metaObject()->indexOfMethod(QMetaObject::normalizedSignature(signature.constData()).constData()) : -1;
}
} // namespace

VKValidatedViewToolbarItem::VKValidatedViewToolbarItem(QObject *parent) : QWidgetAction(parent) {}

void VKValidatedViewToolbarItem::setControl(QAbstractButton *control, QObject *target, const QByteArray &action)
{
    m_control = control;
    m_target = target;
    m_action = action;
    // QWidgetAction takes ownership of the control. m_control is a QPointer, so it turns null when
    // the control is destroyed.
    setDefaultWidget(control);
}

QObject *VKValidatedViewToolbarItem::receiver() const
{
    if (m_target)
        return m_target;
    for (QObject *object = m_control ? m_control->parent() : nullptr; object; object = object->parent())
        if (methodIndex(object, m_action + "(QObject*)") >= 0)
            return object;
    return nullptr;
}

void VKValidatedViewToolbarItem::validate()
{
    if (!m_control || m_action.isEmpty())
        return;
    QObject *r = receiver();
    const int validator = methodIndex(r, "validateToolbarItem(QObject*)");
    if (validator < 0)
        return;
    bool answer = false;
    r->metaObject()->method(validator).invoke(r, Qt::DirectConnection, Q_RETURN_ARG(bool, answer), Q_ARG(QObject *, this));
    // An explicit target may lack the action, so this is checked here too; the parent search in
    // receiver returns only objects that have it.
    const bool enabled = answer && methodIndex(r, m_action + "(QObject*)") >= 0;
    setEnabled(enabled);
    m_control->setEnabled(enabled);
}
