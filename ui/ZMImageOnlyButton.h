#pragma once
// The small button that text fields carry inside them (badges, editor buttons): flat, image
// only, the image unscaled, never taking the keyboard focus, with the arrow cursor over it.

#include <QToolButton>

class ZMImageOnlyButton : public QToolButton
{
    Q_OBJECT
public:
    explicit ZMImageOnlyButton(QWidget *parent = nullptr);

    // Shows `image` in `frame` (the image's own size).
    void place(const QPixmap &image, const QRect &frame);
};
