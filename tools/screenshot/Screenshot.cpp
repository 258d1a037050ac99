// twn-screenshot OUT.png [--window TITLE | --area X,Y,W,H]: writes what the X screen shows, or the part
// of it that the viewable window named TITLE covers, or the rectangle given, as a PNG. The desktop tests' eyes; needs a
// real X display.
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QStringList>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// Exit codes: 2 for bad usage, 1 for any other failure, 0 once the PNG is written.
constexpr int kUsage = 2;
constexpr int kFailed = 1;

// xcb replies are malloc'd blocks that the caller must free; this deleter lets unique_ptr own
// them.
struct FreeDeleter {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, FreeDeleter>;

// only_if_exists is 0, so the atom is created if missing; a failed request yields XCB_ATOM_NONE.
xcb_atom_t atomNamed(xcb_connection_t* connection, const char* name) {
    const ReplyPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    if (!reply) return XCB_ATOM_NONE;
    return reply->atom;
}

// Reads at most 1024 32-bit words, that is 4096 bytes, so a longer title arrives cut and will not
// equal the one sought. A missing property has type NONE, and only 8-bit data is taken as text.
std::optional<std::string> textProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property) {
    constexpr std::uint32_t kLongestTitleInWords = 1024;
    const ReplyPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, kLongestTitleInWords),
        nullptr));
    if (!reply || reply->format != 8 || reply->type == XCB_ATOM_NONE) return std::nullopt;
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

// A window manager puts the titled window inside a frame of its own, so the whole tree is searched.
std::optional<xcb_window_t> findViewable(xcb_connection_t* connection, xcb_window_t parent, const std::string& title,
                                         xcb_atom_t netWmName) {
    // The children come back in stacking order, bottom first.
    const ReplyPtr<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, parent), nullptr));
    if (!tree) return std::nullopt;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const std::vector<xcb_window_t> windows(children, children + xcb_query_tree_children_length(tree.get()));
    // The last child is the topmost: a window shown again after an older one with the same title wins.
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        const ReplyPtr<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, *it), nullptr));
        // A window that is not viewable is skipped together with everything inside it.
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
        auto name = textProperty(connection, *it, netWmName);
        // Falls back to WM_NAME when _NET_WM_NAME is absent or its atom could not be had.
        if (!name) name = textProperty(connection, *it, XCB_ATOM_WM_NAME);
        // An absent name is an empty optional and never equals the title.
        if (name == title) return *it;
        // The search is depth-first: a viewable child's subtree is searched before its lower
        // siblings.
        if (const auto inside = findViewable(connection, *it, title, netWmName)) return inside;
    }
    return std::nullopt;
}

// The geometry gives the size and the translation gives the window's origin in root coordinates;
// either request failing gives none.
std::optional<QRect> screenAreaOf(xcb_connection_t* connection, xcb_window_t root, xcb_window_t window) {
    const ReplyPtr<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
    const ReplyPtr<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, window, root, 0, 0), nullptr));
    if (!geometry || !origin) return std::nullopt;
    return QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
}

int fail(const QString& message) {
    std::fprintf(stderr, "twn-screenshot: %s\n", qPrintable(message));
    return kFailed;
}

}  // namespace

// Accepts exactly one argument, or three with --window or --area as the second.
int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const bool wholeScreen = arguments.size() == 1;
    const bool byWindow = arguments.size() == 3 && arguments[1] == "--window";
    std::optional<QRect> given;
    if (arguments.size() == 3 && arguments[1] == "--area") {
        const QStringList numbers = QString::fromStdString(arguments[2]).split(QLatin1Char(','));
        std::array<int, 4> values{};
        bool valid = numbers.size() == 4;
        // Parsing stops at the first part that is not an integer, leaving valid false.
        for (qsizetype i = 0; valid && i < 4; ++i) values[static_cast<std::size_t>(i)] = numbers[i].toInt(&valid);
        // Width and height must be positive: "10,20,300,200" gives QRect(10,20,300,200), while
        // "10,20,0,5" falls through to the usage message.
        if (valid && values[2] > 0 && values[3] > 0) given = QRect(values[0], values[1], values[2], values[3]);
    }
    if (!wholeScreen && !byWindow && !given) {
        std::fprintf(stderr, "usage: twn-screenshot OUT.png [--window TITLE | --area X,Y,W,H]\n");
        return kUsage;
    }
    // Without a display Qt would end the program from inside its platform plugin.
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return fail(QStringLiteral("no X display (DISPLAY is not set)"));
    // xcb is forced because the window search goes through Qt's X11 connection.
    qputenv("QT_QPA_PLATFORM", "xcb");

    QGuiApplication application(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    // nativeInterface gives null when the platform is not X11.
    auto* x11 = application.nativeInterface<QNativeInterface::QX11Application>();
    if (screen == nullptr || x11 == nullptr) return fail(QStringLiteral("no X screen"));

    QRect area = screen->geometry();
    if (given) {
        // The area is clipped to the screen: on 1920x1080, 1900,0,100,100 becomes 20 wide and 100
        // high.
        area = *given & screen->geometry();
        if (area.isEmpty()) return fail(QStringLiteral("the area lies outside the screen"));
    } else if (byWindow) {
        xcb_connection_t* connection = x11->connection();
        // The search starts at the root window of the connection's first screen.
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        const auto window = findViewable(connection, root, arguments[2], atomNamed(connection, "_NET_WM_NAME"));
        if (!window) return fail(QStringLiteral("no viewable window named \"%1\"").arg(arguments[2].c_str()));
        const auto windowArea = screenAreaOf(connection, root, *window);
        if (!windowArea) return fail(QStringLiteral("the window went away"));
        // A window partly off the screen is cut to the part on it.
        area = *windowArea & screen->geometry();
        if (area.isEmpty()) return fail(QStringLiteral("the window lies outside the screen"));
    }
    const QPixmap shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    if (shot.isNull()) return fail(QStringLiteral("could not read the screen"));
    // The output path is decoded from the local 8-bit encoding, as it came on the command line.
    const QString out = QString::fromLocal8Bit(arguments[0].c_str());
    if (!shot.toImage().save(out, "PNG")) return fail(QStringLiteral("cannot write %1").arg(out));
    return 0;
}
