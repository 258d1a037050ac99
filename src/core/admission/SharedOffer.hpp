#pragma once
// An offer that the copies of one inbound record share: a record is copied between the store, the
// published list of records and every caller, and its offer (up to hundreds of items with their
// names) is by far its largest part. Nothing can change a shared offer; giving a record another
// offer replaces it for that record alone. Two are equal when their contents are.

#include "core/protocol/message/ControlMessage.hpp"

#include <memory>
#include <utility>

namespace twn::core::admission {

class SharedOffer {
public:
    /// Takes the offer in, so that records are built from an Offer as before.
    SharedOffer(protocol::message::Offer offer)  // NOLINT(google-explicit-constructor)
        : offer_(std::make_shared<const protocol::message::Offer>(std::move(offer))) {}
    // Copies only: a moved-from record must still hold an offer, as one holding an Offer did.
    SharedOffer(const SharedOffer&) = default;
    SharedOffer& operator=(const SharedOffer&) = default;
    ~SharedOffer() = default;

    [[nodiscard]] const protocol::message::Offer& operator*() const { return *offer_; }
    [[nodiscard]] const protocol::message::Offer* operator->() const { return offer_.get(); }

    friend bool operator==(const SharedOffer& a, const SharedOffer& b) {
        return a.offer_ == b.offer_ || *a.offer_ == *b.offer_;
    }

private:
    std::shared_ptr<const protocol::message::Offer> offer_;
};

}  // namespace twn::core::admission
