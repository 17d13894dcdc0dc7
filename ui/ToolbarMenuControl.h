#pragma once
// A segmented toolbar control whose segments that carry a menu open it on the click itself
// (no press-and-hold); the other segments send `segmentClicked`.

#include <QList>
#include <QWidget>

class QMenu;
class QToolButton;

class ToolbarMenuControl : public QWidget
{
    Q_OBJECT
public:
    explicit ToolbarMenuControl(QWidget *parent = nullptr);

    // Adds a segment; with a menu the segment opens it at once.
    QToolButton *addSegment(const QIcon &icon, const QString &text, QMenu *menu = nullptr);
    QToolButton *segment(int index) const { return m_segments.value(index); }
    int segmentCount() const { return int(m_segments.size()); }

signals:
    void segmentClicked(int index);

private:
    QList<QToolButton *> m_segments;
};
