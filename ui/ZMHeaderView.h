#pragma once
// A header bar: a grey fill (0.925 light, 0.275 dark, the bar colour of ZMToolbarView) with
// optional one-pixel hairlines along the top and the bottom edge (grey 0.79 light, 0.137 dark).
// The fill is on and both borders are off until told otherwise. On a screen of scale 1 the
// lines run through the middle of the edge pixel rows; on finer screens they lie on the edges.

#include <QColor>
#include <QWidget>

class ZMHeaderView : public QWidget
{
    Q_OBJECT
public:
    explicit ZMHeaderView(QWidget *parent = nullptr);

    bool drawsFill() const { return m_drawsFill; }
    void setDrawsFill(bool flag);
    bool drawsTopBorder() const { return m_drawsTopBorder; }
    void setDrawsTopBorder(bool flag);
    bool drawsBottomBorder() const { return m_drawsBottomBorder; }
    void setDrawsBottomBorder(bool flag);

    static QColor fillColor(bool dark);
    static QColor borderColor(bool dark);
    // Distance of a border line from its edge for a screen of `devicePixelRatio`.
    static qreal borderInset(qreal devicePixelRatio);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_drawsFill = true;
    bool m_drawsTopBorder = false;
    bool m_drawsBottomBorder = false;
};
