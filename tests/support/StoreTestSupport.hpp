#pragma once
// What the tests of the stores share: the test loop, an in-memory document store, the trouble
// record with every report kept, and device ids and offers to fill documents with.

#include "MemoryDocumentStore.hpp"
#include "TestLoop.hpp"
#include "core/protocol/DeviceId.hpp"
#include "core/protocol/message/ControlMessage.hpp"
#include "shared/storage/DocumentWrites.hpp"

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace twn::test {

/// A valid id made of one repeated hex digit: deviceId('a') is "aaaa...a".
[[nodiscard]] core::protocol::DeviceId deviceId(char digit);
[[nodiscard]] core::protocol::message::TransferId transferId(char digit);
/// An offer of one file "a.txt" of `size` bytes modified at 1000.
[[nodiscard]] core::protocol::message::Offer fileOffer(char transferDigit, std::int64_t size = 3);

class StoreFixtureBase {
public:
    StoreFixtureBase() : writes([this](std::exception_ptr failure) { reports.push_back(failure); }) {}

    TestLoop loop;
    MemoryDocumentStore documents;
    std::vector<std::exception_ptr> reports;
    shared::storage::DocumentWrites writes;
    std::int64_t now = 1'700'000'000'000;
};

}  // namespace twn::test
