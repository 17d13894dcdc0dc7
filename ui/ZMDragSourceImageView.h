#pragma once
// An image view that can start a drag of what it shows: a press with the left button followed by
// a drag asks the delegate to begin a dragging session (with the press event); a single click
// does nothing, and a double click sends the view's action (to its target, or up the responder
// chain without one) like a button. Presses of other buttons go to the parent widget. A drag
// offers every drop action.

#include "ui/ZMTargetAction.h"

#include <QLabel>
#include <QPoint>

#include <memory>

class QMouseEvent;
class ZMDragSourceImageView;

class ZMDragSourceImageViewDelegate
{
public:
    virtual ~ZMDragSourceImageViewDelegate() = default;
    // True when the delegate began a dragging session for the press `mouseDownEvent`.
    virtual bool dragSourceImageView(ZMDragSourceImageView *view, QMouseEvent *mouseDownEvent) = 0;
};

class ZMDragSourceImageView : public QLabel, public ZMTargetAction
{
    Q_OBJECT
public:
    explicit ZMDragSourceImageView(QWidget *parent = nullptr);
    ~ZMDragSourceImageView() override;

    // Not owned; the delegate clears itself before it goes.
    ZMDragSourceImageViewDelegate *dragSourceImageViewDelegate() const { return m_delegate; }
    void setDragSourceImageViewDelegate(ZMDragSourceImageViewDelegate *delegate) { m_delegate = delegate; }


    // The drop actions a drag from the view offers, inside and outside the program: all.
    static Qt::DropActions draggingSourceOperationMask() { return Qt::CopyAction | Qt::MoveAction | Qt::LinkAction; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    ZMDragSourceImageViewDelegate *m_delegate = nullptr;
    std::unique_ptr<QMouseEvent> m_pressEvent;
    bool m_doubleClick = false;
};
