#include "DisplayCheck.h"

#include <QByteArray>
#include <QtGlobal>

#include <xcb/xcb.h>

bool CanOpenDisplay() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith("xcb")) {
        return true; // offscreen, wayland, ...: Qt reports its own trouble there
    }
    if (platform.isEmpty() && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        return true;
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        return false;
    }
    // A stale DISPLAY (a server that has gone) is found by trying it, as Qt would.
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool connected = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return connected;
}
