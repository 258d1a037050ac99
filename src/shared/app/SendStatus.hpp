#pragma once
// The status a send's row shows, following its progress and who holds it. A held send shows the
// bytes it had moved when last seen moving, as the progress of a held send carries none.

#include "core/sender/SendProgress.hpp"
#include "core/session/Paused.hpp"
#include "shared/app/ActiveTransfer.hpp"

#include <cstdint>
#include <optional>

namespace twn::shared::app {

class SendStatus {
public:
    /// `offeredBytes`: the sum of the offer's item sizes, the total a held send shows.
    explicit SendStatus(std::int64_t offeredBytes) : offeredBytes_(offeredBytes) {}

    /// The status for the send's current progress and holds; none once it has ended.
    [[nodiscard]] std::optional<ActiveTransfer::Status> next(const core::sender::SendProgress& progress,
                                                             const std::optional<core::session::Paused>& paused);

    /// The status of a send nobody holds; none once it has ended.
    [[nodiscard]] static std::optional<ActiveTransfer::Status> unheld(const core::sender::SendProgress& progress);

private:
    const std::int64_t offeredBytes_;
    std::int64_t lastSentBytes_ = 0;
};

}  // namespace twn::shared::app
