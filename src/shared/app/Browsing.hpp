#pragma once
// Browsing on demand: one DNS-SD browse, shared by everyone who needs the device list (the device
// picker, the share sheet, the sends), running only while at least one of them holds it. The browse
// feeds the device registry and brings name refresh with it; every stop clears the registry, so a
// device stays listed only while a browse that saw it runs.

#include <variant>

#include <asio/awaitable.hpp>

#include "core/async/Clock.hpp"
#include "core/async/SharedStream.hpp"
#include "core/async/TaskScope.hpp"
#include "core/discovery/DeviceRegistry.hpp"
#include "core/discovery/ServiceBrowser.hpp"
#include "shared/app/NameRefresh.hpp"

namespace twn::shared::app {

class Browsing {
public:
    /// Each browsing run is a task of `scope`; everything given must outlive this, and `scope` must be
    /// cancelled and joined before this is destroyed.
    Browsing(core::async::TaskScope& scope, core::discovery::ServiceBrowser& browser,
             core::discovery::DeviceRegistry& registry, NameRefresh& names, core::async::Clock& clock);
    Browsing(const Browsing&) = delete;
    Browsing& operator=(const Browsing&) = delete;

    /// Keeps browsing going until the calling task is cancelled. The first holder starts it; when the
    /// last one leaves it stops at once and the registry is cleared. Fails only with an error of the
    /// runtime (std::bad_alloc); any other failure of a browse is retried while somebody holds it.
    [[nodiscard]] asio::awaitable<void> hold();

    /// How many hold browsing now.
    [[nodiscard]] std::size_t holders() const { return shared_.subscribers(); }

private:
    // The shared stream carries no values: what matters is the work that runs while it is held.
    using Nothing = std::monostate;

    // One run of browsing: name refresh next to the browse loop, ending together.
    [[nodiscard]] asio::awaitable<void> browseWithNames();
    // Browses for good, clearing the registry and starting again after every end or failure but the
    // runtime's own.
    [[nodiscard]] asio::awaitable<void> browseUntilCancelled();

    core::discovery::ServiceBrowser& browser_;
    core::discovery::DeviceRegistry& registry_;
    NameRefresh& names_;
    core::async::Clock& clock_;
    core::async::SharedStream<Nothing> shared_;
};

}  // namespace twn::shared::app
