#pragma once
// One send as the user chose it, across its tries: where each chosen item stands with the receiver,
// and what the next try carries. The one place that decides what Try Again sends.
//
// A file counts as there only where the receiver said so (its Complete, or its Accept of the same
// transfer offered again listing the file as held), or where this side's own source ended the
// transfer after the file went whole: the receiver then stores what it had taken whole. Whatever
// else a failed transfer wrote whole may have been thrown away with the receiver's own failure or
// cancel, and goes again.

#include "core/protocol/message/ControlMessage.hpp"
#include "core/sender/ItemsSent.hpp"
#include "core/sender/SendResult.hpp"
#include "shared/desktop/SendChoice.hpp"

#include <cstddef>
#include <optional>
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
    enum class FileState {
        /// Not known to be with the receiver: the next try carries it.
        Missing,
        /// The receiver said it holds it.
        Arrived,
        /// Went whole before this side's own source ended its transfer; the receiver keeps it.
        SentWhole,
    };

    /// One try: what it carries, and for each of its files the place of that file in the whole choice.
    struct Try {
        SendChoice choice;
        std::vector<std::size_t> origin;
    };

    explicit SendTries(SendChoice all = {});

    [[nodiscard]] const SendChoice& all() const { return all_; }
    [[nodiscard]] const std::vector<FileState>& files() const { return files_; }
    [[nodiscard]] bool textArrived() const { return textArrived_; }
    /// Nothing is left to send: the text (if any) and every file are with the receiver.
    [[nodiscard]] bool done() const;

    /// What the next try carries. A transfer the receiver holds unfinished (the connection was lost)
    /// goes first, as itself, with every file it offered, so that the receiver answers with what it
    /// holds; then every other file still missing, in the chosen order. Empty once `done`.
    [[nodiscard]] Try next() const;

    /// Takes how the transfers of `tried` ended.
    void record(const Try& tried, const std::vector<PartEnd>& ends);

private:
    /// A transfer the receiver holds unfinished: as offered, what of it the receiver said it holds,
    /// and the place in the whole choice of each file it offered, in its order.
    struct Unfinished {
        core::protocol::message::Offer offer;
        std::vector<bool> held;
        std::vector<std::size_t> files;
    };

    void arrived(std::size_t file);

    SendChoice all_;
    std::vector<FileState> files_;
    bool textArrived_ = false;
    std::optional<Unfinished> unfinished_;
};

/// The files of a try that `part` carried, by their place in the try, in its offer's order.
[[nodiscard]] std::vector<std::size_t> carriedFiles(const SendPart& part);

}  // namespace twn::shared::desktop
