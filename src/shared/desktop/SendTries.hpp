#pragma once
// One send as the user chose it, across its tries: where each chosen item stands with each device it
// was tried on, and what the next try to a device carries. The one place that decides what Try Again
// sends.
//
// A file counts as there only where the receiver said so (its Complete, or its Accept of the same
// transfer offered again listing the file as held), or where this side's own source ended the
// transfer after the file went whole: the receiver then stores what it had taken whole. Whatever
// else a failed transfer wrote whole may have been thrown away with the receiver's own failure or
// cancel, and goes again. What one device holds says nothing of another: a try to a device not tried
// before carries the whole choice.

#include "core/protocol/DeviceId.hpp"
#include "core/protocol/message/ControlMessage.hpp"
#include "core/sender/ItemsSent.hpp"
#include "core/sender/SendResult.hpp"
#include "shared/desktop/SendChoice.hpp"

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace twn::shared::desktop {

/// How one transfer of a try ended, with the part of the try it carried.
struct PartEnd {
    SendPart part;
    core::protocol::message::Offer offer;
    core::sender::SendResult result;
    core::sender::ItemsSent items;
};

class SendTries {
public:
    using DeviceId = core::protocol::DeviceId;

    enum class FileState {
        /// Not known to be with the receiver: the next try carries it.
        Missing,
        /// The receiver said it holds it.
        Arrived,
        /// Went whole before this side's own source ended its transfer; the receiver keeps it, but
        /// never said so.
        SentWhole,
    };

    /// One try: what it carries, and for each of its files the place of that file in the whole choice.
    struct Try {
        SendChoice choice;
        std::vector<std::size_t> origin;
    };

    explicit SendTries(SendChoice all = {});

    [[nodiscard]] const SendChoice& all() const { return all_; }
    /// Where each chosen file stands with `device`; all missing for a device not tried.
    [[nodiscard]] const std::vector<FileState>& files(const DeviceId& device) const { return heldBy(device).files; }
    [[nodiscard]] bool textArrived(const DeviceId& device) const { return heldBy(device).textArrived; }
    /// The files that went whole to `device` without it saying it holds them: those this side
    /// counts as kept (`SentWhole`), and those still missing that an earlier try wrote whole, which the
    /// device may have stored before it ended that transfer. In the chosen order.
    [[nodiscard]] std::vector<std::size_t> mayHaveArrived(const DeviceId& device) const;
    /// Nothing is left to send to `device`: the text (if any) and every file are with it.
    [[nodiscard]] bool done(const DeviceId& device) const;
    /// The device of the last try recorded; none before the first.
    [[nodiscard]] const std::optional<DeviceId>& lastDevice() const { return last_; }

    /// What the next try to `device` carries. A transfer it holds unfinished (the connection was
    /// lost) goes first, as itself, with every file it offered, so that the device answers with what
    /// it holds; then every other file still missing there, in the chosen order. Empty once `done`.
    [[nodiscard]] Try next(const DeviceId& device) const;

    /// Takes how the transfers of `tried`, a try to `device`, ended.
    void record(const DeviceId& device, const Try& tried, const std::vector<PartEnd>& ends);

private:
    /// A transfer the receiver holds unfinished: as offered, what of it the receiver said it holds,
    /// and the place in the whole choice of each file it offered, in its order.
    struct Unfinished {
        core::protocol::message::Offer offer;
        std::vector<bool> held;
        std::vector<std::size_t> files;
    };

    /// What one device holds of the choice.
    struct Held {
        std::vector<FileState> files;
        /// Per file: a try wrote it whole to this device while it is still missing there.
        std::vector<bool> wentWhole;
        bool textArrived = false;
        std::optional<Unfinished> unfinished;
    };

    [[nodiscard]] const Held& heldBy(const DeviceId& device) const;
    [[nodiscard]] Held& heldBy(const DeviceId& device);

    SendChoice all_;
    /// What a device not tried holds: nothing.
    Held none_;
    std::vector<std::pair<DeviceId, Held>> devices_;
    std::optional<DeviceId> last_;
};

/// The files of a try that `part` carried, by their place in the try, in its offer's order.
[[nodiscard]] std::vector<std::size_t> carriedFiles(const SendPart& part);

}  // namespace twn::shared::desktop
