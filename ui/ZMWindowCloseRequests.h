#pragma once
// ZMWindowCloseRequests: the close box of a window while a window-modal one blocks it. Qt drops a
// close request from the window manager for a blocked window before any widget sees it; while one
// of these is alive, such a request for `window` is carried out as the window's own close(), once
// the event loop is back, just as the close box does on a window nothing blocks. The requests are
// the X11 ones (a WM_PROTOCOLS client message saying WM_DELETE_WINDOW); elsewhere there is none.

#include <QAbstractNativeEventFilter>
#include <QPointer>
#include <QtGlobal>

class QWidget;

class ZMWindowCloseRequests : public QAbstractNativeEventFilter
{
public:
    struct Atoms
    {
        quint32 protocols = 0;    // WM_PROTOCOLS
        quint32 deleteWindow = 0; // WM_DELETE_WINDOW
    };
    // The atoms of the X server the program shows its windows on; none (zero) on another platform.
    static Atoms x11Atoms();

    // Takes the requests for `window` (a top-level) until destroyed.
    ZMWindowCloseRequests(QWidget *window, Atoms atoms);
    ~ZMWindowCloseRequests() override;
    ZMWindowCloseRequests(const ZMWindowCloseRequests &) = delete;
    ZMWindowCloseRequests &operator=(const ZMWindowCloseRequests &) = delete;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    QPointer<QWidget> m_window;
    Atoms m_atoms;
};
