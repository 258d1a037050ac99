#include "shared/app/Browsing.hpp"

#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "core/async/Cancellation.hpp"
#include "core/discovery/Advertisement.hpp"
#include "shared/app/EngineConstants.hpp"

namespace twn::shared::app {

using core::discovery::BrowseEvent;
using core::discovery::DeviceRegistry;

namespace {

asio::awaitable<void> applyEvent(DeviceRegistry* registry, BrowseEvent event) {
    registry->apply(event);
    co_return;
}

// A stream whose only pull runs `work` and gives nothing: how a piece of work becomes the
// upstream of a shared stream.
template <class T>
class WorkOnly final : public core::async::StreamSource<T> {
public:
    explicit WorkOnly(std::function<asio::awaitable<void>()> work) : work_(std::move(work)) {}
    asio::awaitable<std::optional<T>> next() override {
        co_await work_();
        co_return std::nullopt;
    }

private:
    std::function<asio::awaitable<void>()> work_;
};

}  // namespace

Browsing::Browsing(core::async::TaskScope& scope, core::discovery::ServiceBrowser& browser, DeviceRegistry& registry,
                   NameRefresh& names, core::async::Clock& clock)
    : browser_(browser), registry_(registry), names_(names), clock_(clock), shared_(scope, [this] {
          return core::async::Stream<Nothing>(
              std::make_shared<WorkOnly<Nothing>>([this] { return browseWithNames(); }));
      }) {}

asio::awaitable<void> Browsing::hold() {
    for (;;) {
        auto held = shared_.subscribe();
        // The run gives no values; it ends only by a failure, which passes on here.
        while (co_await held.next()) {
        }
    }
}

asio::awaitable<void> Browsing::browseWithNames() {
    auto body = [this](core::async::TaskScope& group) -> asio::awaitable<void> {
        group.launch(names_.run());
        co_await browseUntilCancelled();
    };
    co_await core::async::TaskScope::run(core::async::TaskScope::Kind::FailTogether, std::move(body));
}

asio::awaitable<void> Browsing::browseUntilCancelled() {
    DeviceRegistry* registry = &registry_;
    const core::discovery::ServiceBrowser::Collector collect = [registry](BrowseEvent event) {
        return applyEvent(registry, std::move(event));
    };
    for (;;) {
        std::exception_ptr failure;
        try {
            std::string serviceType(core::discovery::Advertisement::SERVICE_TYPE);
            co_await browser_.browse(std::move(serviceType), collect);
        } catch (const std::bad_alloc&) {
            failure = std::current_exception();
        } catch (...) {
            // Only the runtime's own errors pass on. Any other failure is retried below, like a browse
            // that ended by itself: a backend that broke once may work again, and without a browse no
            // device could be picked until the program restarts.
            if (core::async::isCancellation(std::current_exception())) failure = std::current_exception();
        }
        registry_.clear();
        if (failure) std::rethrow_exception(failure);
        co_await clock_.sleepFor(EngineConstants::BROWSE_RETRY);
    }
}

}  // namespace twn::shared::app
