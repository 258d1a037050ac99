#pragma once
// An offer that the copies of one inbound record share: a record is copied between the store, the
// published list of records and every caller, and its offer (up to hundreds of items with their
// names) is by far its largest part. The ledger holds up to hundreds of records for hours, so the
// offer is kept packed, its items one after another in one buffer (about 60 bytes an item with its
// name, against 150 as OfferItems), and is rebuilt on reading. Nothing can change a shared offer;
// giving a record another offer replaces it for that record alone. Two are equal when their
// contents are.

#include "core/protocol/message/ControlMessage.hpp"
#include "core/protocol/message/TransferId.hpp"

#include <cstddef>
#include <memory>
#include <string>

namespace twn::core::admission {

class SharedOffer {
public:
    /// Takes the offer in, so that records are built from an Offer as before.
    SharedOffer(const protocol::message::Offer& offer);  // NOLINT(google-explicit-constructor)
    // Copies only: a moved-from record must still hold an offer, as one holding an Offer did.
    SharedOffer(const SharedOffer&) = default;
    SharedOffer& operator=(const SharedOffer&) = default;
    ~SharedOffer() = default;

    /// The offer, rebuilt: a value of the caller's own. Costs a pass over every item; take it once
    /// where it is read more than once.
    [[nodiscard]] protocol::message::Offer operator*() const;
    [[nodiscard]] const protocol::message::TransferId& transferId() const { return packed_->transferId; }
    [[nodiscard]] std::size_t itemCount() const { return packed_->itemCount; }
    /// Whether both are copies of one shared offer, not only equal ones.
    [[nodiscard]] bool sharedWith(const SharedOffer& other) const { return packed_ == other.packed_; }

    friend bool operator==(const SharedOffer& a, const SharedOffer& b) {
        // The packing is one to one: equal offers pack to equal bytes.
        return a.packed_ == b.packed_ ||
               (a.packed_->transferId == b.packed_->transferId && a.packed_->items == b.packed_->items);
    }

private:
    struct Packed {
        protocol::message::TransferId transferId;
        std::size_t itemCount = 0;
        /// Per item: kind, which optional fields are present, size, then those present of
        /// modifiedAt, name and mediaType, texts as their length and bytes.
        std::string items;
    };

    std::shared_ptr<const Packed> packed_;
};

}  // namespace twn::core::admission
