/*
 * Builds test ids by repeating one character 32 times, and a one-file offer under such a transfer
 * id.
 */
#include "StoreTestSupport.hpp"

namespace twn::test {

core::protocol::DeviceId deviceId(char digit) {
    // The parse result is dereferenced as it is, so `digit` must be one that forms a valid id, as
    // a hex digit does.
    return *core::protocol::DeviceId::parse(std::string(32, digit));
}

core::protocol::message::TransferId transferId(char digit) {
    // A TransferId is built straight from the string, with no parse step.
    return core::protocol::message::TransferId(std::string(32, digit));
}

core::protocol::message::Offer fileOffer(char transferDigit, std::int64_t size) {
    core::protocol::message::OfferItem item{core::protocol::message::ItemKind::File, size, std::string("a.txt"),
                                            std::int64_t{1000}, std::nullopt};
    return core::protocol::message::Offer{transferId(transferDigit), {item}};
}

}  // namespace twn::test
