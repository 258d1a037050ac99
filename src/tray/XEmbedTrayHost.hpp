#pragma once
// Whether an XEmbed tray host is there on this X screen, as the X server tells it, so that nobody
// asks it over and over. A host owns the selection `_NET_SYSTEM_TRAY_S<screen>`: it announces a new
// owner with a MANAGER message to the root window, and it is gone when that owner's window is
// destroyed. The server is asked only at the start and when one of those happens.

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <cstdint>
#include <memory>

struct xcb_connection_t;

namespace twn::tray {

class XEmbedTrayHost : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    /// Follows the host on Qt's own X connection; none where Qt does not run on X.
    [[nodiscard]] static std::unique_ptr<XEmbedTrayHost> onQtConnection(QObject* parent = nullptr);
    ~XEmbedTrayHost() override;

    XEmbedTrayHost(const XEmbedTrayHost&) = delete;
    XEmbedTrayHost& operator=(const XEmbedTrayHost&) = delete;

    /// A host owns the selection now.
    [[nodiscard]] bool present() const { return owner_ != 0; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

Q_SIGNALS:
    /// A host came or went; told on a later turn of the event loop, never from inside Qt's handling
    /// of the X event.
    void changed(bool present);

private:
    XEmbedTrayHost(xcb_connection_t* connection, std::uint32_t selection, std::uint32_t manager, QObject* parent);
    /// Takes the selection's owner as it is now, and follows the end of its window.
    void follow();

    xcb_connection_t* connection_;
    std::uint32_t selection_;
    std::uint32_t manager_;
    std::uint32_t owner_ = 0;
};

}  // namespace twn::tray
