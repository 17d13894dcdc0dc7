#pragma once
// A plain bar background: calibrated grey 0.925 in a light appearance, 0.275 in a dark one.
// It stretches with its container.

#include <QColor>
#include <QWidget>

class ZMToolbarView : public QWidget
{
    Q_OBJECT
public:
    explicit ZMToolbarView(QWidget *parent = nullptr);
    static QColor fillColor(bool dark);

protected:
    void paintEvent(QPaintEvent *event) override;
};
