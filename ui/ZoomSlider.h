#pragma once
// A thin horizontal slider: a 3-pixel bar with rounded ends (radius 2), the track in a faint
// label colour and the part up to the value in a stronger one; the knob as the style draws it.

#include <QSlider>

class ZoomSlider : public QSlider
{
    Q_OBJECT
public:
    explicit ZoomSlider(QWidget *parent = nullptr);

    // Width of the filled part for a control `controlWidth` wide: (width - 8) x the value's share.
    static double filledWidth(int controlWidth, int value, int minimum, int maximum);

protected:
    void paintEvent(QPaintEvent *event) override;
};
