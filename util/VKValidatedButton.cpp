/*
 * Calls a button's action on the object that takes it and keeps the button's enabled state in step
 * with that object. A click goes through sendAction, which looks the method up by name, calls it
 * and then queues a validation of the window's buttons. The show and activation events seen by
 * event and eventFilter queue validate, which asks the same receiver.
 */
#include "util/VKValidatedButton.h"

#include <QEvent>
#include <QMetaMethod>
#include <QTimer>

namespace {

// Finds only what the meta-object knows: signals, slots and Q_INVOKABLE methods. A plain member
// function gives -1.
int methodIndex(const QObject *object, const QByteArray &name)
{
    if (!object || name.isEmpty())
        return -1;
    return object->metaObject()->indexOfMethod(QMetaObject::normalizedSignature(name + "(QObject*)").constData());
}

} // namespace

VKValidatedButton::VKValidatedButton(const QString &text, QWidget *parent) : QPushButton(text, parent)
{
    connect(this, &QPushButton::clicked, this, &VKValidatedButton::sendAction);
}

QObject *VKValidatedButton::receiver() const
{
    // A target that is set wins even when it lacks the action. Once it is destroyed the QPointer
    // is null and the parent chain is searched instead.
    if (m_target)
        return m_target;
    for (QObject *object = parent(); object; object = object->parent())
        if (methodIndex(object, m_action) >= 0)
            return object;
    return nullptr;
}

void VKValidatedButton::sendAction()
{
    if (QObject *r = receiver(); methodIndex(r, m_action) >= 0)
        r->metaObject()->method(methodIndex(r, m_action)).invoke(r, Qt::DirectConnection, Q_ARG(QObject *, this));
    QPointer<VKValidatedButton> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            validateAll(self->window());
    });
}

void VKValidatedButton::validate()
{
    if (!window()->isVisible())
        return;
    QObject *r = receiver();
    if (!r)
        return;
    bool enabled = true;
    if (methodIndex(r, m_action) < 0) {
        enabled = false;
    } else {
        // The first validator found decides alone. `answer` starts false, so a call that fails
        // disables the button.
        for (const char *validator : {"validateButton(QObject*)", "validateUserInterfaceItem(QObject*)"}) {
            const int index = r->metaObject()->indexOfMethod(validator);
            if (index < 0)
                continue;
            bool answer = false;
            r->metaObject()->method(index).invoke(r, Qt::DirectConnection, Q_RETURN_ARG(bool, answer), Q_ARG(QObject *, this));
            enabled = answer;
            break;
        }
    }
    // Done before disabling, because Qt would otherwise move the focus on to the next widget in
    // the tab order.
    if (!enabled && hasFocus())
        clearFocus();
    setEnabled(enabled);
}

void VKValidatedButton::validateAll(QWidget *window)
{
    if (!window)
        return;
    for (VKValidatedButton *button : window->findChildren<VKValidatedButton *>())
        button->validate();
}

bool VKValidatedButton::event(QEvent *event)
{
    // Follow the window the button is in.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) {
        QWidget *w = window();
        if (w != m_watchedWindow) {
            if (m_watchedWindow)
                m_watchedWindow->removeEventFilter(this);
            m_watchedWindow = w;
            if (w && w != this)
                w->installEventFilter(this);
        }
        if (event->type() == QEvent::Show)
            QTimer::singleShot(0, this, &VKValidatedButton::validate);
    }
    return QPushButton::event(event);
}

bool VKValidatedButton::eventFilter(QObject *watched, QEvent *event)
{
    // Queued, so the receiver is asked after this event has been handled; the event itself is
    // passed on.
    if (watched == m_watchedWindow && (event->type() == QEvent::WindowActivate || event->type() == QEvent::Show))
        QTimer::singleShot(0, this, &VKValidatedButton::validate);
    return QPushButton::eventFilter(watched, event);
}
