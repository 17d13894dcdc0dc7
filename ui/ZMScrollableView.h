#pragma once
// No pane places one yet: the panes make and place their ZMHeaderView bars themselves.
// A view that supplies a header bar as its separator line: `headerView` makes, on first use, a
// ZMHeaderView one pixel high across the view's width with a top hairline and no fill. The view
// does not place the bar anywhere; whoever asks for it adds it where the line belongs.

#include <QPointer>
#include <QWidget>

class ZMHeaderView;

class ZMScrollableView : public QWidget
{
    Q_OBJECT
public:
    explicit ZMScrollableView(QWidget *parent = nullptr);
    ~ZMScrollableView() override;

    ZMHeaderView *headerView();
    // Replaces the bar; the view owns a bar that nobody has taken into a layout or parent.
    void setHeaderView(ZMHeaderView *headerView);

private:
    void releaseHeaderView();

    QPointer<ZMHeaderView> m_headerView;
};
