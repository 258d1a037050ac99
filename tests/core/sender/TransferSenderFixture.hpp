#pragma once
// A transfer sender under test in virtual time: fake candidates answered by a fake device, a fake
// network monitor, seeded jitter, and the steps of running the send.

#include "core/crypto/OpenSslCryptoProvider.hpp"
#include "core/sender/OutboundTransfer.hpp"
#include "core/sender/TransferSender.hpp"
#include "support/FakeConnector.hpp"
#include "support/FakeDevice.hpp"
#include "support/FakeNetworkMonitor.hpp"
#include "support/MemoryItem.hpp"
#include "support/TestLoop.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <asio/thread_pool.hpp>

namespace twn::core::sender {

namespace message = protocol::message;
using namespace std::chrono_literals;
using test::FakeCandidate;
using test::FakeDevice;

struct TransferSenderFixture {
    static constexpr std::uint64_t SEED = 20261213;

    explicit TransferSenderFixture(std::vector<std::int64_t> sizes = {1000}, bool discovers = false)
        : connector(std::make_shared<test::FakeConnector>(discovers)) {
        std::vector<message::OfferItem> offered;
        std::vector<std::shared_ptr<OutboundItem>> sources;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            offered.push_back(message::OfferItem{message::ItemKind::File, sizes[i], "f" + std::to_string(i) + ".bin",
                                                 std::nullopt, std::nullopt});
            auto bytes =
                test::MemoryItem::pattern(static_cast<std::size_t>(sizes[i]), static_cast<std::uint8_t>(i + 1));
            sources.push_back(std::make_shared<test::MemoryItem>(std::move(bytes)));
        }
        message::Offer offer{message::TransferId("00112233445566778899aabbccddeeff"), std::move(offered)};
        transfer = std::make_shared<OutboundTransfer>(std::move(offer), std::move(sources));
    }
    TransferSenderFixture(const TransferSenderFixture&) = delete;
    TransferSenderFixture& operator=(const TransferSenderFixture&) = delete;
    ~TransferSenderFixture() {
        if (running && !running->done()) running->cancel();
        loop.idle();
        pool.join();
    }

    /// The sender, expecting the fake device unless told otherwise.
    TransferSender& make(SenderSession::Confirm confirm = nullptr, TransferSender::Met met = nullptr,
                         std::optional<protocol::DeviceId> expected = std::nullopt, bool expectDevice = true) {
        if (expectDevice && !expected) expected = device.identity().deviceId();
        auto engine = std::make_shared<std::mt19937_64>(SEED);
        TransferSender::Random random = [engine] { return (*engine)(); };
        std::shared_ptr<Connector> reaching = connector;
        if (via) reaching = via;
        sender = std::make_unique<TransferSender>(transfer, reaching, crypto::platformCryptoProvider(),
                                                  device.ourIdentity(), test::deviceHello("Us"), expected,
                                                  std::move(confirm), network, loop.clock, std::move(random),
                                                  protocol::RetrySchedule::Timing::Standard, std::move(met), pool);
        return *sender;
    }
    /// The jitters the sender draws, in order.
    static std::vector<std::chrono::milliseconds> jitters(std::size_t count) {
        std::mt19937_64 engine(SEED);
        std::vector<std::chrono::milliseconds> drawn;
        for (std::size_t i = 0; i < count; ++i) drawn.emplace_back(static_cast<std::int64_t>(engine() % 500));
        return drawn;
    }

    /// A candidate answered by the device with `script`.
    std::shared_ptr<FakeCandidate> deviceCandidate(std::string name, FakeDevice::Script script,
                                                   async::Duration delay = 0ms, const async::Signal* gate = nullptr) {
        FakeCandidate::Opener opener = [this, script] { return FakeCandidate::given(device.answer(script)); };
        return std::make_shared<FakeCandidate>(loop.clock, std::move(name), std::move(opener), delay, gate);
    }
    std::shared_ptr<FakeCandidate> candidate(std::string name, FakeCandidate::Opener opener,
                                             async::Duration delay = 0ms, const async::Signal* gate = nullptr) {
        return std::make_shared<FakeCandidate>(loop.clock, std::move(name), std::move(opener), delay, gate);
    }
    std::shared_ptr<FakeCandidate> add(std::shared_ptr<FakeCandidate> candidate) {
        connector->add(candidate);
        return candidate;
    }

    /// Starts `run` and lets it go as far as it can without time moving.
    void start() {
        if (!sender) make();
        running = loop.start(sender->run());
        loop.idle();
    }
    /// Runs until `run` has returned; gives its result's text.
    std::string result() {
        if (!running) start();
        loop.finish(*running);
        return toString(running->result());
    }
    [[nodiscard]] std::string progressText() const { return toString(sender->progress().value()); }
    /// Virtual time since the start.
    [[nodiscard]] async::Duration now() const { return loop.clock.now().sinceOrigin; }
    /// The open times of `candidate`, as durations since the start.
    static std::vector<async::Duration> opensOf(const FakeCandidate& candidate) {
        std::vector<async::Duration> times;
        for (const auto& mark : candidate.opens) times.push_back(mark.sinceOrigin);
        return times;
    }

    test::TestLoop loop;
    FakeDevice device{loop};
    asio::thread_pool pool{1};
    std::shared_ptr<test::FakeConnector> connector;
    /// When set, the sender reaches the device through this instead of `connector` (which it may wrap).
    std::shared_ptr<Connector> via;
    std::shared_ptr<test::FakeNetworkMonitor> network = std::make_shared<test::FakeNetworkMonitor>();
    std::shared_ptr<OutboundTransfer> transfer;
    std::unique_ptr<TransferSender> sender;
    std::optional<async::TaskHandle<SendResult>> running;
};

}  // namespace twn::core::sender
