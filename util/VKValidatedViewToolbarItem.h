#pragma once
// Not used yet: the project window's toolbar items are validated by ZMToolbar.
// A toolbar item whose view is a control with an action. On `validate` the receiver (the
// control's explicit target, else the first object up the control's parent chain that has the
// action `action(QObject*)`) is asked `bool validateToolbarItem(QObject*)`; the item and its
// control are enabled exactly when it answers true and the receiver has the action. A receiver
// that does not answer leaves both as they are.

#include <QAbstractButton>
#include <QByteArray>
#include <QPointer>
#include <QWidgetAction>

class VKValidatedViewToolbarItem : public QWidgetAction
{
    Q_OBJECT
public:
    explicit VKValidatedViewToolbarItem(QObject *parent = nullptr);

    QAbstractButton *control() const { return m_control; }
    void setControl(QAbstractButton *control, QObject *target, const QByteArray &action);

    QObject *receiver() const;
    void validate();

private:
    QPointer<QAbstractButton> m_control;
    QPointer<QObject> m_target;
    QByteArray m_action;
};
