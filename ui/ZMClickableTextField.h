#pragma once
// No pane places one yet: the program's links are labels that open their link themselves.
// A text label that acts like a link: releasing the mouse on it sends its action (to its target,
// or up the responder chain without one) with the label as sender. When there is no action, or
// nothing takes it, the release is handled as usual.

#include "ui/ZMTargetAction.h"

#include <QLabel>

class ZMClickableTextField : public QLabel, public ZMTargetAction
{
    Q_OBJECT
public:
    explicit ZMClickableTextField(QWidget *parent = nullptr);


protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
};
