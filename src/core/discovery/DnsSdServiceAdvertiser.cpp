#include "core/discovery/DnsSdServiceAdvertiser.hpp"

#include <memory>
#include <stdexcept>
#include <vector>

#include "core/async/OneShot.hpp"
#include "core/async/Uncancellable.hpp"
#include "core/discovery/DiscoveryException.hpp"
#include "core/discovery/TxtRecord.hpp"

namespace twn::core::discovery {
namespace {

// Keeps the first error of a registration; later ones change nothing.
class FirstError final : public RegisterReplies {
public:
    void registrationFailed(int code) override { code_.complete(code); }
    [[nodiscard]] asio::awaitable<int> wait() { return code_.wait(); }

private:
    async::OneShot<int> code_;
};

}  // namespace

asio::awaitable<void> DnsSdServiceAdvertiser::advertise(Advertisement advertisement) {
    // DNS-SD carries the port in 16 bits: a larger one would be announced as some other port.
    if (advertisement.port < 0 || advertisement.port > 65535) throw std::invalid_argument("port out of range");
    const std::vector<std::uint8_t> txt = TxtRecord::encode(advertisement.txt);
    if (txt.size() > MAX_TXT_RECORD_SIZE) throw std::invalid_argument("TXT record is too long");
    FirstError firstError;
    const std::unique_ptr<Registration> registration = backend_.registerService(advertisement, txt, firstError);
    const int code = co_await async::withCleanup(firstError.wait(), registration->withdraw());
    throw DiscoveryException::withdrawn(code);
}

}  // namespace twn::core::discovery
