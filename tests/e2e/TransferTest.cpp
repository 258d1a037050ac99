// Two tarnwick-peer processes over loopback: what a sender sends arrives whole, once, under a clean
// name, whatever happens to either process on the way.

#include "PeerFixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>

namespace twn::test::e2e {
namespace {

namespace fs = std::filesystem;

/// Reads the receiver's inbound-transfer records: whether one of them is in `state`.
bool inboundRecordIn(const std::string& data, const std::string& state) {
    std::ifstream in(data + "/documents/inbound-transfers.json");
    const nlohmann::json document = nlohmann::json::parse(in, nullptr, false);
    bool found = false;
    std::function<void(const nlohmann::json&)> look = [&](const nlohmann::json& value) {
        if (value.is_object() && value.value("state", "") == state) found = true;
        if (value.is_structured()) {
            for (const auto& inner : value) look(inner);
        }
    };
    look(document);
    return found;
}

using LoopbackTransferTest = PeerFixture;

TEST_F(LoopbackTransferTest, FilesTextAndANotificationArriveWholeAndNothingElseIsLeft) {
    const std::string hostileName = ".. \x1b[2J\u202Etxt.exe\t.";
    const std::vector<std::pair<std::string, std::int64_t>> files = {
        {"empty.bin", 0}, {"random.bin", 64 * MiB}, {hostileName, 3000}};
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < files.size(); ++i) {
        paths.push_back(source + "/" + files[i].first);
        writeRandomFile(paths.back(), files[i].second, i + 1);
    }
    auto receiver = startReceiver();

    auto sendFiles = startSend(paths);
    const auto result = sendFiles->waitFor("result");
    ASSERT_EQ(sendFiles->wait(), 0) << sendFiles->errors() << (result ? result->dump() : "");
    const auto ended = receiver->waitFor("ended");
    ASSERT_TRUE(ended.has_value()) << receiver->errors();
    EXPECT_TRUE(ended->value("completed", false)) << ended->dump();
    const nlohmann::json items = ended->value("items", nlohmann::json::array());
    ASSERT_EQ(items.size(), files.size()) << ended->dump();
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string placed = items[i].value("path", "");
        EXPECT_EQ(fs::path(placed).parent_path(), fs::path(into)) << placed;
        EXPECT_EQ(items[i].value("size", std::int64_t{-1}), files[i].second);
        EXPECT_EQ(items[i].value("sha256", ""), sha256Of(paths[i]));
        EXPECT_EQ(sha256Of(placed), sha256Of(paths[i]));
    }
    // The hostile name was cleaned: no control characters, no hidden file, no bidirectional override.
    const std::string cleaned = fs::path(items[2].value("path", "")).filename().string();
    EXPECT_NE(cleaned.front(), '.') << cleaned;
    EXPECT_EQ(cleaned.find_first_of("\x1b\t"), std::string::npos) << cleaned;
    EXPECT_EQ(cleaned.find("\u202E"), std::string::npos) << cleaned;

    auto sendText = startSend({"--text", "grüße\nfrom the other side"});
    EXPECT_EQ(sendText->wait(), 0) << sendText->errors();
    const auto text = receiver->waitFor("text");
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->value("text", ""), "grüße\nfrom the other side");
    EXPECT_EQ(text->value("sender", ""), senderId);

    auto sendNotification =
        startSend({"--notification", R"({"appName":"Messages","title":"Ada","text":"on my way","postedAt":17})"});
    EXPECT_EQ(sendNotification->wait(), 0) << sendNotification->errors();
    const auto notification = receiver->waitFor("notification");
    ASSERT_TRUE(notification.has_value());
    EXPECT_EQ(notification->value("appName", ""), "Messages");
    EXPECT_EQ(notification->value("title", ""), "Ada");
    EXPECT_EQ(notification->value("text", ""), "on my way");

    receiver->signal(SIGTERM);
    EXPECT_EQ(receiver->wait(), 0) << receiver->errors();
    EXPECT_EQ(entriesOf(into).size(), files.size());
    EXPECT_EQ(entriesOf(receiverData + "/partials"), std::vector<std::string>{});
    // Nothing was written beside the destination and the two data folders.
    EXPECT_EQ(entriesOf(folder.path()),
              (std::vector<std::string>{"into", "receiver", "receiver.key", "sender", "sender.key", "source"}));
}

TEST_F(LoopbackTransferTest, MoreFilesThanAnOfferCarriesGoAsConsecutiveTransfersInOrder) {
    constexpr std::size_t count = 1201;
    constexpr std::size_t perOffer = 500;
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < count; ++i) {
        paths.push_back(source + "/file-" + std::to_string(i) + ".bin");
        writeRandomFile(paths.back(), static_cast<std::int64_t>(1 + i % 97), i + 100);
    }
    auto receiver = startReceiver();

    auto send = startSend(paths);
    // Each transfer carries the next run of the files, in the order given, and every byte arrives.
    // The receiver's events are read as they come: its output is a pipe that a long event fills.
    const std::size_t transfers = (count + perOffer - 1) / perOffer;
    std::vector<nlohmann::json> runs;
    for (std::size_t t = 0; t < transfers; ++t) {
        const auto ended = receiver->waitFor("ended");
        ASSERT_TRUE(ended.has_value()) << receiver->errors();
        EXPECT_TRUE(ended->value("completed", false)) << ended->dump();
        runs.push_back(ended->value("items", nlohmann::json::array()));
    }
    // The receiver tells of an end once it has recorded it, and a short transfer that follows may be
    // recorded first: the runs are put in order by the first file each carries.
    const auto firstOf = [&paths](const nlohmann::json& items) {
        const fs::path first = items.empty() ? fs::path() : fs::path(items.front().value("path", "")).filename();
        return std::find_if(paths.begin(), paths.end(),
                            [&first](const std::string& path) { return fs::path(path).filename() == first; }) -
               paths.begin();
    };
    std::sort(runs.begin(), runs.end(),
              [&firstOf](const nlohmann::json& a, const nlohmann::json& b) { return firstOf(a) < firstOf(b); });
    std::size_t next = 0;
    for (std::size_t t = 0; t < transfers; ++t) {
        const nlohmann::json& items = runs[t];
        ASSERT_EQ(items.size(), std::min(perOffer, count - next)) << "transfer " << t + 1;
        for (const auto& item : items) {
            const std::string placed = item.value("path", "");
            EXPECT_EQ(fs::path(placed).filename(), fs::path(paths[next]).filename());
            EXPECT_EQ(sha256Of(placed), sha256Of(paths[next])) << placed;
            ++next;
        }
    }
    ASSERT_EQ(send->wait(), 0) << send->errors();
    std::vector<nlohmann::json> results;
    for (const auto& event : send->events()) {
        if (event.value("event", "") == "result") results.push_back(event);
    }
    ASSERT_EQ(results.size(), transfers);
    for (std::size_t t = 0; t < transfers; ++t) {
        EXPECT_TRUE(results[t].value("completed", false)) << results[t].dump();
        EXPECT_EQ(results[t].value("transfer", std::size_t{0}), t + 1);
        EXPECT_EQ(results[t].value("transfers", std::size_t{0}), transfers);
    }
    receiver->signal(SIGTERM);
    EXPECT_EQ(receiver->wait(), 0) << receiver->errors();
    EXPECT_EQ(entriesOf(into).size(), count);
    EXPECT_EQ(entriesOf(receiverData + "/partials"), std::vector<std::string>{});
}

TEST_F(LoopbackTransferTest, AReceiverKilledThreeTimesIsResumedByTheSendersRetries) {
    const std::int64_t size = 256 * MiB;
    const std::string path = source + "/large.bin";
    writeRandomFile(path, size, 7);
    // Each receiver but the last holds the transfer at its quarter until it is killed: a kill that
    // followed the progress could come after the end.
    const auto holdingAt = [&](int quarter) {
        return std::vector<std::string>{"--hold-at", std::to_string(quarter * size / 4), "--hold-for", "600"};
    };
    auto receiver = startReceiver(holdingAt(1));
    auto send = startSend({path});
    ASSERT_TRUE(send->waitFor("connected").has_value()) << send->errors();

    for (int kill = 1; kill <= 3; ++kill) {
        ASSERT_TRUE(receiver->waitFor("hold").has_value()) << receiver->errors();
        receiver->signal(SIGKILL);
        receiver->wait();
        receiver = startReceiver(kill < 3 ? holdingAt(kill + 1) : std::vector<std::string>{});
        // The sender's next connection starts from what the restarted receiver already holds.
        const auto connected = send->waitFor("connected");
        ASSERT_TRUE(connected.has_value()) << send->errors();
        EXPECT_GT(connected->value("heldBytes", std::int64_t{0}), 0) << connected->dump();
    }
    EXPECT_EQ(send->wait(), 0) << send->errors();
    const auto ended = receiver->waitFor("ended");
    ASSERT_TRUE(ended.has_value());
    EXPECT_TRUE(ended->value("completed", false)) << ended->dump();
    receiver->signal(SIGTERM);
    EXPECT_EQ(receiver->wait(), 0);

    EXPECT_EQ(entriesOf(into), std::vector<std::string>{"large.bin"});
    EXPECT_EQ(sha256Of(into + "/large.bin"), sha256Of(path));
    EXPECT_EQ(entriesOf(receiverData + "/partials"), std::vector<std::string>{});
    EXPECT_TRUE(inboundRecordIn(receiverData, "completed"));
}

TEST_F(LoopbackTransferTest, ANewSendAfterTheSenderWasKilledTakesOverThePartialFile) {
    const std::int64_t size = 128 * MiB;
    const std::string path = source + "/large.bin";
    writeRandomFile(path, size, 9);
    auto receiver = startReceiver();
    // Held halfway until it is killed: a kill that followed the progress could come after the end.
    auto first = startSend({"--hold-at", std::to_string(size / 2), "--hold-for", "600", path});
    ASSERT_TRUE(first->waitFor("hold").has_value()) << first->errors();
    first->signal(SIGKILL);
    first->wait();

    auto second = startSend({path});
    const auto connected = second->waitFor("connected");
    ASSERT_TRUE(connected.has_value()) << second->errors();
    EXPECT_GT(connected->value("heldBytes", std::int64_t{0}), 0) << connected->dump();
    EXPECT_EQ(second->wait(), 0) << second->errors();
    receiver->signal(SIGTERM);
    EXPECT_EQ(receiver->wait(), 0);
    EXPECT_EQ(entriesOf(into), std::vector<std::string>{"large.bin"});
    EXPECT_EQ(sha256Of(into + "/large.bin"), sha256Of(path));
    EXPECT_EQ(entriesOf(receiverData + "/partials"), std::vector<std::string>{});
}

TEST_F(LoopbackTransferTest, HoldsDelayAndCancelsEndTheTransferFromEitherSide) {
    const std::int64_t size = 32 * MiB;
    const std::string path = source + "/file.bin";
    writeRandomFile(path, size, 11);
    const std::string mark = std::to_string(8 * MiB);
    struct Case {
        std::string name;
        std::vector<std::string> receiverFlags;
        std::vector<std::string> senderFlags;
        bool completes;
    };
    const std::vector<Case> cases = {
        {"receiver holds", {"--hold-at", mark, "--hold-for", "1"}, {}, true},
        {"sender holds", {}, {"--hold-at", mark, "--hold-for", "1"}, true},
        {"receiver cancels", {"--cancel-at", mark}, {}, false},
        {"sender cancels", {}, {"--cancel-at", mark}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(into);
        fs::create_directories(into);
        auto receiver = startReceiver(c.receiverFlags);
        auto send = startSend([&] {
            std::vector<std::string> arguments = c.senderFlags;
            arguments.push_back(path);
            return arguments;
        }());
        const auto result = send->waitFor("result");
        EXPECT_EQ(send->wait(), c.completes ? 0 : 1) << send->errors();
        ASSERT_TRUE(result.has_value());
        const auto ended = receiver->waitFor("ended");
        ASSERT_TRUE(ended.has_value()) << receiver->errors();
        EXPECT_EQ(ended->value("completed", !c.completes), c.completes) << ended->dump();
        if (!c.receiverFlags.empty() || !c.senderFlags.empty()) {
            const std::string action = c.name.ends_with("holds") ? "hold" : "cancel";
            PeerProcess& acting = c.receiverFlags.empty() ? *send : *receiver;
            const bool acted = std::any_of(acting.events().begin(), acting.events().end(),
                                           [&](const nlohmann::json& e) { return e.value("event", "") == action; });
            EXPECT_TRUE(acted);
        }
        receiver->signal(SIGTERM);
        EXPECT_EQ(receiver->wait(), 0);
        EXPECT_EQ(entriesOf(into).size(), c.completes ? 1U : 0U);
        EXPECT_EQ(entriesOf(receiverData + "/partials"), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace twn::test::e2e
