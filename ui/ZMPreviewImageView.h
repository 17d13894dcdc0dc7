#pragma once
// No pane places one yet: the inspector's picture is a ZMDragSourceImageView.
// An image view that acts like a button: releasing the mouse on it sends its action (to its
// target, or up the responder chain without one) with the view as sender. Without an action the
// release is handled as usual.

#include "ui/ZMTargetAction.h"

#include <QLabel>

class ZMPreviewImageView : public QLabel, public ZMTargetAction
{
    Q_OBJECT
public:
    explicit ZMPreviewImageView(QWidget *parent = nullptr);


protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
};
