#pragma once
// The program's clock: std::chrono::steady_clock, sleeps on Asio steady timers.

#include "core/async/Clock.hpp"

namespace twn::core::async {

class SteadyClock final : public Clock {
public:
    [[nodiscard]] TimeMark now() const override;

private:
    void startWait(TimeMark deadline, detail::WaiterPtr<> node, const asio::any_io_executor& executor) override;
};

}  // namespace twn::core::async
