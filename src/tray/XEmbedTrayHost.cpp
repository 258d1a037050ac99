#include "tray/XEmbedTrayHost.hpp"

#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>

#include <cstdlib>
#include <string>

#include <xcb/xcb.h>
// Last: its macros of common names reach nothing of Qt's.
#include <X11/Xlib.h>

namespace twn::tray {

namespace {

/// How often the owner is asked again when it changed while its window was being followed.
constexpr int TRAY_HOST_FOLLOW_ATTEMPTS = 4;

xcb_atom_t trayHostAtom(xcb_connection_t* connection, const std::string& name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.c_str());
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (reply == nullptr) return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

xcb_window_t trayHostOwner(xcb_connection_t* connection, xcb_atom_t selection) {
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    if (reply == nullptr) return XCB_WINDOW_NONE;
    const xcb_window_t owner = reply->owner;
    std::free(reply);
    return owner;
}

/// Adds `mask` to the events this connection takes from `window`, keeping those it takes already
/// (Qt's own, on the root window).
void trayHostListen(xcb_connection_t* connection, xcb_window_t window, std::uint32_t mask) {
    xcb_get_window_attributes_reply_t* reply =
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr);
    // A window already gone: its end has been told, or is on its way.
    if (reply == nullptr) return;
    const std::uint32_t wanted = reply->your_event_mask | mask;
    const bool missing = wanted != reply->your_event_mask;
    std::free(reply);
    if (missing) xcb_change_window_attributes(connection, window, XCB_CW_EVENT_MASK, &wanted);
}

}  // namespace

std::unique_ptr<XEmbedTrayHost> XEmbedTrayHost::onQtConnection(QObject* parent) {
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 == nullptr || x11->connection() == nullptr) return nullptr;
    xcb_connection_t* connection = x11->connection();
    // The default screen of Qt's own connection, which opened the display Qt was given (by
    // -display, say), whatever $DISPLAY says. A Qt without Xlib opened $DISPLAY's.
    int screen = 0;
    if (x11->display() != nullptr) {
        screen = XDefaultScreen(x11->display());
    } else {
        char* host = nullptr;
        int display = 0;
        if (xcb_parse_display(nullptr, &host, &display, &screen) == 0) screen = 0;
        std::free(host);
    }
    const xcb_atom_t selection = trayHostAtom(connection, "_NET_SYSTEM_TRAY_S" + std::to_string(screen));
    const xcb_atom_t manager = trayHostAtom(connection, "MANAGER");
    if (selection == XCB_ATOM_NONE || manager == XCB_ATOM_NONE) return nullptr;
    xcb_screen_iterator_t roots = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int index = 0; roots.rem > 0 && index < screen; ++index) xcb_screen_next(&roots);
    if (roots.rem == 0) return nullptr;
    // A new host's announcement goes to the root window's structure listeners.
    trayHostListen(connection, roots.data->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
    std::unique_ptr<XEmbedTrayHost> watch(new XEmbedTrayHost(connection, selection, manager, parent));
    watch->follow();
    return watch;
}

XEmbedTrayHost::XEmbedTrayHost(xcb_connection_t* connection, std::uint32_t selection, std::uint32_t manager,
                               QObject* parent)
    : QObject(parent), connection_(connection), selection_(selection), manager_(manager) {
    QCoreApplication::instance()->installNativeEventFilter(this);
}

XEmbedTrayHost::~XEmbedTrayHost() = default;

void XEmbedTrayHost::follow() {
    // The owner may change between the question and the listening: asked again until it stands.
    xcb_window_t owner = trayHostOwner(connection_, selection_);
    for (int attempt = 0; attempt < TRAY_HOST_FOLLOW_ATTEMPTS && owner != XCB_WINDOW_NONE; ++attempt) {
        trayHostListen(connection_, owner, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
        const xcb_window_t now = trayHostOwner(connection_, selection_);
        if (now == owner) break;
        owner = now;
    }
    xcb_flush(connection_);
    owner_ = owner;
}

bool XEmbedTrayHost::nativeEventFilter(const QByteArray& eventType, void* message, qintptr* /*result*/) {
    if (eventType != "xcb_generic_event_t" || message == nullptr) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const bool was = present();
    switch (event->response_type & 0x7f) {
        case XCB_CLIENT_MESSAGE: {
            const auto* told = reinterpret_cast<const xcb_client_message_event_t*>(event);
            if (told->type == manager_ && told->format == 32 && told->data.data32[1] == selection_) follow();
            break;
        }
        case XCB_DESTROY_NOTIFY: {
            const auto* ended = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
            if (owner_ != XCB_WINDOW_NONE && ended->window == owner_) follow();
            break;
        }
        default:
            break;
    }
    if (present() != was) QTimer::singleShot(0, this, [this] { Q_EMIT changed(present()); });
    // Qt's own tray icon follows the same events.
    return false;
}

}  // namespace twn::tray
