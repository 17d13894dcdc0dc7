#pragma once
// A handle that reports vertical drags to its delegate: for each mouse move while the button is
// down, the distance from the previous position in window coordinates, positive upwards. The
// pointer shows the up-down resize cursor over it.

#include <QPoint>
#include <QWidget>

class DragHandle;

class DragHandleDelegate
{
public:
    virtual ~DragHandleDelegate() = default;
    virtual void dragHandle(DragHandle *handle, double didMove) = 0;
};

class DragHandle : public QWidget
{
    Q_OBJECT
public:
    explicit DragHandle(QWidget *parent = nullptr);

    DragHandleDelegate *delegate() const { return m_delegate; }
    void setDelegate(DragHandleDelegate *delegate) { m_delegate = delegate; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    DragHandleDelegate *m_delegate = nullptr;
    bool m_tracking = false;
    QPointF m_last;
};
