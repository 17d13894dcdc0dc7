/*
 * Listens to the application's native events for an X11 close request aimed at one window and
 * answers it with that window's close(). The constructor installs the object as an
 * application-wide filter and the destructor removes it, so requests are caught only during its
 * lifetime. Events are matched against the atoms given at construction, which x11Atoms() gets from
 * the server.
 */
#include "ui/ZMWindowCloseRequests.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : XCB_ATOM_NONE;
    // The caller owns an xcb reply; free() also takes the null of a failed request.
    std::free(reply);
    return atom;
}

} // namespace

ZMWindowCloseRequests::Atoms ZMWindowCloseRequests::x11Atoms()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return {};
    return {internAtom(connection, "WM_PROTOCOLS"), internAtom(connection, "WM_DELETE_WINDOW")};
}

ZMWindowCloseRequests::ZMWindowCloseRequests(QWidget *window, Atoms atoms) : m_window(window), m_atoms(atoms)
{
    QCoreApplication::instance()->installNativeEventFilter(this);
}

ZMWindowCloseRequests::~ZMWindowCloseRequests()
{
    if (QCoreApplication *application = QCoreApplication::instance())
        application->removeNativeEventFilter(this);
}

bool ZMWindowCloseRequests::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    // The window may have been destroyed, or have no native window yet; a zero atom means there is
    // nothing to match.
    if (eventType != "xcb_generic_event_t" || !m_window || !m_window->windowHandle() || !m_atoms.deleteWindow)
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The top bit marks an event sent by another client, so it is masked off: 0xa1 counts as 0x21,
    // a client message.
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return false;
    const auto *request = static_cast<const xcb_client_message_event_t *>(message);
    if (request->format != 32 || request->type != m_atoms.protocols || request->data.data32[0] != m_atoms.deleteWindow
        || request->window != m_window->windowHandle()->winId())
        return false;
    // Not from inside the platform's event handling: closing may wait for the work and ask questions.
    QWidget *window = m_window;
    // With the window as context, the queued call is dropped if the window is destroyed first.
    QMetaObject::invokeMethod(window, [window] { window->close(); }, Qt::QueuedConnection);
    return true;
}
