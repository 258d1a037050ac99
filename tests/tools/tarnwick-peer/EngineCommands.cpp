#include "Commands.hpp"

namespace twn::test::peer {

asio::awaitable<int> runReceive(ReceiveCommand /*command*/, Context context) {
    context.events.emit("error", {{"message", "receive needs the engine, which this build lacks"}});
    co_return FAILED;
}

asio::awaitable<int> runSend(SendCommand /*command*/, Context context) {
    context.events.emit("error", {{"message", "send needs the engine, which this build lacks"}});
    co_return FAILED;
}

}  // namespace twn::test::peer
