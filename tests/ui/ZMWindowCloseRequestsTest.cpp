// The window manager's request to close a window, taken while a window-modal one blocks it, closes
// that window and nothing else: other messages of the same kind (the window manager's ping) and
// requests for another window go on to the platform untouched, and once the taker is gone, or the
// window is, nothing is taken.
#include "TestSupport.h"

#include "ui/ZMWindowCloseRequests.h"

#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

namespace {

constexpr ZMWindowCloseRequests::Atoms Atoms{301, 302};
constexpr quint32 PingAtom = 303; // _NET_WM_PING, sent with WM_PROTOCOLS too

xcb_window_t idOf(QWidget &window) { return static_cast<xcb_window_t>(window.windowHandle()->winId()); }

// Delivers a client message as the X server does to the program; true when it was taken.
bool deliver(xcb_window_t window, quint32 type, quint32 protocol, quint8 format = 32)
{
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE | 0x80; // as sent by another client
    message.format = format;
    message.window = window;
    message.type = type;
    message.data.data32[0] = protocol;
    qintptr result = 0;
    const bool taken = QAbstractEventDispatcher::instance()->filterNativeEvent("xcb_generic_event_t", &message, &result);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    return taken;
}

} // namespace

TEST(WindowCloseRequestsTest, ClosesTheWindowAskedForOnlyOnItsCloseRequest)
{
    QWidget window;
    QWidget other;
    window.show();
    other.show();
    const struct Case
    {
        const char *label;
        xcb_window_t target;
        quint32 type;
        quint32 protocol;
        quint8 format;
        bool closes;
    } cases[] = {
        {"ping", idOf(window), Atoms.protocols, PingAtom, 32, false},
        {"another window's close request", idOf(other), Atoms.protocols, Atoms.deleteWindow, 32, false},
        {"another message type", idOf(window), PingAtom, Atoms.deleteWindow, 32, false},
        {"not 32-bit data", idOf(window), Atoms.protocols, Atoms.deleteWindow, 8, false},
        {"the close request", idOf(window), Atoms.protocols, Atoms.deleteWindow, 32, true},
    };
    ZMWindowCloseRequests requests(&window, Atoms);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(deliver(c.target, c.type, c.protocol, c.format), c.closes);
        EXPECT_EQ(window.isVisible(), !c.closes);
        EXPECT_TRUE(other.isVisible());
    }
}

TEST(WindowCloseRequestsTest, TakesNothingOnceTheWindowOrTheTakerIsGone)
{
    auto *window = new QWidget;
    window->show();
    const xcb_window_t gone = idOf(*window);
    {
        ZMWindowCloseRequests requests(window, Atoms);
        delete window;
        EXPECT_FALSE(deliver(gone, Atoms.protocols, Atoms.deleteWindow));
    }
    QWidget kept;
    kept.show();
    {
        ZMWindowCloseRequests requests(&kept, Atoms);
    }
    EXPECT_FALSE(deliver(idOf(kept), Atoms.protocols, Atoms.deleteWindow));
    EXPECT_TRUE(kept.isVisible());
}
