#pragma once
// An image view that acts like a button: releasing the mouse on it sends its action (to its
// target, or up the responder chain without one) with the view as sender. Without an action the
// release is handled as usual.

#include "shell/ZMTargetAction.h"

#include <QLabel>

class ZMPreviewImageView : public QLabel
{
    Q_OBJECT
public:
    explicit ZMPreviewImageView(QWidget *parent = nullptr);

    QObject *target() const { return m_targetAction.target(); }
    void setTarget(QObject *target) { m_targetAction.setTarget(target); }
    QByteArray action() const { return m_targetAction.action(); }
    void setAction(const QByteArray &action) { m_targetAction.setAction(action); }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    ZMTargetAction m_targetAction;
};
