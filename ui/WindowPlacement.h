#pragma once
// Keeps the program's windows on the screen.
//
// Installed on the application, it watches every top-level window as it is shown (and, when its
// content fixes its size, as it grows while shown): a window shown for the first time that was
// not placed by its own code is centred on the window it opens from (its parent, else the active
// window); one the program did place (a stored frame) stays there. Either way the frame is then
// moved, as little as needed, into the available area of its screen, so no window opens partly
// off-screen. Dialogs, sheets, menus and tool tips are left to Qt and the window manager.

#include <QObject>
#include <QRect>

class QWidget;

class WindowPlacement : public QObject
{
    Q_OBJECT
public:
    explicit WindowPlacement(QObject *parent = nullptr);

    // Where a window with the frame `frame` goes on a screen whose free area is `available`:
    // centred on `anchor` first when `centre` is set and `anchor` is valid, then moved inside
    // `available` (its top-left corner kept visible when it is larger than the area).
    static QRect placedFrame(const QRect &frame, const QRect &available, const QRect &anchor, bool centre);

    // Places `window` as above now; `firstShow` asks for the centring.
    static void place(QWidget *window, bool firstShow);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
