/*
 * Finds and calls action methods by name through Qt's meta-object system, so a receiver needs no
 * common base class, just a slot or invokable method with the right signature. sendAction gets its
 * receiver from targetForAction, which walks up the parents using respondsToAction and
 * supplementalTarget, and then invokes it directly. validateItem uses the same kind of lookup on a
 * target already chosen.
 */
#include "ui/ZMResponder.h"

#include <QDebug>
#include <QMetaMethod>
#include <QMetaObject>

bool ZMResponder::respondsToAction(const QObject *object, const QByteArray &action)
{
    if (!object || action.isEmpty())
        return false;
    // An action named save is looked up as save(QObject*), in the normalized spelling the
    // meta-object stores. Inherited methods are found too.
    const QByteArray signature = QMetaObject::normalizedSignature(action + "(QObject*)");
    return object->metaObject()->indexOfMethod(signature.constData()) >= 0;
}

QObject *ZMResponder::supplementalTarget(QObject *from, const QByteArray &action, QObject *sender)
{
    if (!from)
        return nullptr;
    const int index = from->metaObject()->indexOfMethod("supplementalTargetForAction(QByteArray,QObject*)");
    if (index < 0)
        return nullptr;
    QObject *result = nullptr;
    // A direct call has filled result by the time it returns; if the invocation fails, result
    // stays null and the search goes on.
    from->metaObject()->method(index).invoke(from, Qt::DirectConnection, Q_RETURN_ARG(QObject *, result),
                                             Q_ARG(QByteArray, action), Q_ARG(QObject *, sender));
    return result;
}

QObject *ZMResponder::targetForAction(const QByteArray &action, QObject *from, QObject *sender)
{
    for (QObject *object = from; object; object = object->parent()) {
        if (respondsToAction(object, action))
            return object;
        if (QObject *supplemental = supplementalTarget(object, action, sender))
            return supplemental;
        // A window's controller comes after the window itself.
        if (object->isWidgetType()) {
            // The controller is asked before the walk moves on to the parent; an unset property
            // yields null and is skipped.
            if (QObject *controller = object->property("zmWindowController").value<QObject *>()) {
                if (respondsToAction(controller, action))
                    return controller;
                if (QObject *supplemental = supplementalTarget(controller, action, sender))
                    return supplemental;
            }
        }
    }
    return nullptr;
}

bool ZMResponder::sendAction(const QByteArray &action, QObject *from, QObject *sender)
{
    QObject *target = targetForAction(action, from, sender);
    if (!target) {
        logUnrecognizedAction(action);
        return false;
    }
    // The result tells whether the method could be invoked, not whether the action succeeded.
    return QMetaObject::invokeMethod(target, action.constData(), Qt::DirectConnection, Q_ARG(QObject *, sender));
}

void ZMResponder::logUnrecognizedAction(const QByteArray &action)
{
    qWarning().noquote() << QStringLiteral("doesNotRecognizeSelector: %1").arg(QString::fromLatin1(action));
}

bool ZMResponder::validateItem(QObject *target, QObject *item, std::initializer_list<const char *> validators)
{
    // With no target there is nobody to object, so the item counts as valid.
    if (!target)
        return true;
    for (const char *name : validators) {
        const int index = target->metaObject()->indexOfMethod(
            QMetaObject::normalizedSignature((QByteArray(name) + "(QObject*)").constData()).constData());
        if (index < 0)
            continue;
        // The lookup ignores the return type, so a validator that does not return bool fails to
        // invoke and the answer stays false.
        bool answer = false;
        target->metaObject()->method(index).invoke(target, Qt::DirectConnection, Q_RETURN_ARG(bool, answer),
                                                   Q_ARG(QObject *, item));
        return answer;
    }
    return true;
}
