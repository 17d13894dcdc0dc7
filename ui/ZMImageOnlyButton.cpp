/*
 * Sets up a flat icon button that starts hidden, since it has no image until place() gives it one
 * with its geometry and shows it.
 */
#include "ui/ZMImageOnlyButton.h"

ZMImageOnlyButton::ZMImageOnlyButton(QWidget *parent) : QToolButton(parent)
{
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0px; margin: 0px; }"));
    hide();
}

void ZMImageOnlyButton::place(const QPixmap &image, const QRect &frame)
{
    setIcon(QIcon(image));
    setIconSize(frame.size());
    setGeometry(frame);
    show();
}
