#pragma once
// No window places one yet: the panes enable their buttons themselves.
// A push button that enables itself from the object that takes its action. The action is a
// method `action(QObject *sender)` of the explicit target or, without one, of the first object
// up the button's parent chain that has it. The button validates when its window is shown or
// activated, after each of its clicks (on the next pass of the event loop) and on `validate`:
// - no receiver: the state stays as it is;
// - a receiver without the action: disabled;
// - a receiver with `bool validateButton(QObject*)` (asked first) or
//   `bool validateUserInterfaceItem(QObject*)`: enabled exactly when it answers true;
// - otherwise enabled.
// A button that is disabled also gives up the keyboard focus.

#include <QByteArray>
#include <QPointer>
#include <QPushButton>

class VKValidatedButton : public QPushButton
{
    Q_OBJECT
public:
    explicit VKValidatedButton(const QString &text = {}, QWidget *parent = nullptr);

    QObject *target() const { return m_target; }
    void setTarget(QObject *target) { m_target = target; }
    QByteArray action() const { return m_action; }
    void setAction(const QByteArray &action) { m_action = action; }

    // The object that would receive the action.
    QObject *receiver() const;
    void validate();
    // Validates every validated button in `window`.
    static void validateAll(QWidget *window);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void sendAction();

    QPointer<QObject> m_target;
    QByteArray m_action;
    QPointer<QWidget> m_watchedWindow;
};
