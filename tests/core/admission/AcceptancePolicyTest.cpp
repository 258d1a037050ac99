/*
 * Checks how AcceptancePolicy decides whether an incoming offer is declined, and for which reason,
 * by running decline on a test loop. The directory, storage and prompter are in-memory doubles.
 * PolicyUnderTest owns the policy with those doubles and with the two settings it reads through
 * lambdas, so a test sets fields and then calls decide, or calls startAsking to leave a question
 * open. The first table fixes the order of the steps: blocking and trust, then the live count,
 * then storage room, then the question. Later tests cover the per-minute and open-question limits,
 * cleaning of the peer's names, and cancellation.
 */
#include "core/admission/AcceptancePolicy.hpp"

#include "core/admission/Room.hpp"
#include "core/admission/StorageCause.hpp"

#include "core/crypto/OpenSslCryptoProvider.hpp"
#include "support/MemoryDeviceDirectory.hpp"
#include "support/RoomStorage.hpp"
#include "support/ScriptedPrompter.hpp"
#include "support/TestLoop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace twn::core::admission {
namespace {

using namespace std::chrono_literals;
using protocol::message::DeclineReason;
using protocol::message::Hello;
using protocol::message::ItemKind;
using protocol::message::Offer;
using protocol::message::OfferItem;
using Reason = std::optional<DeclineReason>;

// Each n fills the 32-byte key with that one value, so different n give peers with different keys
// and the same n gives the same key again.
channel::Peer peerNumber(std::uint8_t n) {
    std::array<std::uint8_t, 32> key{};
    key.fill(n);
    return channel::Peer::fromPublicKey(crypto::platformCryptoProvider(), key);
}

// Only the name and the platform vary across tests; both are the peer's text, which the policy
// cleans before it shows or keeps them.
Hello helloNamed(std::string name, std::string platform = "linux") {
    return Hello{std::move(name), std::move(platform), "1.0", 262144, {ItemKind::File, ItemKind::Text}};
}

// Built the same way each time, so two calls compare equal, which the PromptRequest checks rely
// on.
Offer offerOfOneFile() {
    const OfferItem item{ItemKind::File, 10, "a.txt", std::nullopt, std::nullopt};
    return Offer{*protocol::message::TransferId::parse(std::string(32, 'c')), {item}};
}

// Notifications take their own path, which skips the live count, the room check and the question.
Offer offerOfOneNotification() {
    const OfferItem item{ItemKind::Notification, 40, std::nullopt, std::nullopt, std::nullopt};
    return Offer{*protocol::message::TransferId::parse(std::string(32, 'd')), {item}};
}

// A directory entry named Desk whose flags are, in order, verified, blocked, automatic acceptance
// and notifications allowed.
KnownDevice device(bool verified, bool blocked = false, bool automatic = false, bool notifications = false) {
    return KnownDevice{"Desk", verified, blocked, automatic, notifications};
}

/// One policy with its doubles and the settings it reads.
struct PolicyUnderTest {
    // Runs one decision to its end; nullopt means no decline reason was given.
    Reason decide(const channel::Peer& peer, Offer offer = offerOfOneFile(), Hello hello = helloNamed("Laptop")) {
        return loop.run(policy.decline(peer, std::move(hello), std::move(offer)));
    }
    /// A decision that is left waiting for the user.
    async::TaskHandle<Reason> startAsking(const channel::Peer& peer) {
        // Letting the loop go idle runs the decision as far as the prompter, where it waits; the
        // caller answers with prompter.answer and then ends the task with loop.finish.
        auto task = loop.start(policy.decline(peer, helloNamed("Laptop"), offerOfOneFile()));
        loop.idle();
        return task;
    }
    void know(const channel::Peer& peer, KnownDevice known) {
        // Adds the entry under the peer's device id, or replaces an earlier one.
        directory.devices.insert_or_assign(peer.deviceId(), known);
    }

    test::TestLoop loop;
    test::MemoryDeviceDirectory directory;
    test::RoomStorage storage;
    test::ScriptedPrompter prompter;
    // The policy reads these two through the lambdas below at each decision, so a test may change
    // them after the policy is built.
    bool knownDevicesOnly = false;
    std::int32_t live = 0;
    /// What the policy told of each offer it declined for the storage.
    std::vector<std::pair<protocol::DeviceId, Room>> noRoom;
    // Declared last because members are built in declaration order, and the references and lambdas
    // it takes must point at members that already exist.
    AcceptancePolicy policy{
        directory,
        storage,
        prompter,
        [this] { return knownDevicesOnly; },
        [this] { return live; },
        loop.clock,
        [this](const protocol::DeviceId& id, const Offer&, const Room& room) { noRoom.emplace_back(id, room); }};
};

// Single-scenario tests call decide, know and the doubles directly, as inherited members.
class AcceptancePolicyTest : public ::testing::Test, protected PolicyUnderTest {};

TEST_F(AcceptancePolicyTest, DecidesByTheFirstStepThatGivesAnAnswer) {
    struct Case {
        const char* name;
        std::optional<KnownDevice> known;
        bool knownDevicesOnly = false;
        std::int32_t live = 0;
        bool room = true;
        bool notification = false;
        std::optional<bool> userSays;
        Reason expected;
        bool asked = false;
        bool seen = false;
        bool roomAsked = false;
    };
    // Row fields in order: name, known entry, knownDevicesOnly, live count, room, notification,
    // the user's answer, the expected reason, then whether the prompter, the sightings and the
    // storage were each asked. Reading down: a blocked device is refused before anything is asked
    // or seen. Eight live transfers give Busy before the room check, while seven go on. A verified
    // automatic device is accepted unasked. A notification from a verified, allowed device passes
    // with eight live transfers and no room, and the storage is never asked.
    const Case cases[] = {
        {"blocked, even verified with automatic acceptance", device(true, true, true, true), false, 0, true, false,
         true, DeclineReason::NotAllowed},
        {"blocked notification", device(true, true, false, true), false, 0, true, true, true,
         DeclineReason::NotAllowed},
        {"unknown with known devices only", std::nullopt, true, 0, true, false, true, DeclineReason::NotAllowed},
        {"unknown, user says yes", std::nullopt, false, 0, true, false, true, std::nullopt, true, false, true},
        {"unknown, user says no", std::nullopt, false, 0, true, false, false, DeclineReason::Rejected, true, false,
         true},
        {"known unverified, user says yes", device(false), true, 0, true, false, true, std::nullopt, true, true, true},
        {"8 live before the room check", device(false), false, 8, false, false, true, DeclineReason::Busy, false, true,
         false},
        {"7 live goes on", device(false), false, 7, true, false, true, std::nullopt, true, true, true},
        {"no room", std::nullopt, false, 0, false, false, true, DeclineReason::TooLarge, false, false, true},
        {"verified with automatic acceptance", device(true, false, true), false, 7, true, false, false, std::nullopt,
         false, true, true},
        {"unverified with automatic acceptance is asked", device(false, false, true), false, 0, true, false, false,
         DeclineReason::Rejected, true, true, true},
        {"notification, verified and allowed, 8 live and no room", device(true, false, false, true), false, 8, false,
         true, false, std::nullopt, false, true, false},
        {"notification from an unknown device", std::nullopt, false, 0, true, true, true, DeclineReason::NotAllowed},
        {"notification, allowed but unverified", device(false, false, false, true), false, 0, true, true, true,
         DeclineReason::NotAllowed, false, true},
        {"notification, verified but not allowed", device(true, false, true, false), false, 0, true, true, true,
         DeclineReason::NotAllowed, false, true},
    };
    const channel::Peer sender = peerNumber(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh PolicyUnderTest for each row, so no limit, mark or record carries from one row
        // into the next.
        PolicyUnderTest t;
        if (c.known) t.know(sender, *c.known);
        t.knownDevicesOnly = c.knownDevicesOnly;
        t.live = c.live;
        // Without room the storage answers TooLittle, which only matters to rows that get as far
        // as the room check.
        t.storage.room = c.room ? Room(Room::Enough{}) : Room(Room::TooLittle{10, 3});
        t.prompter.answerNow = c.userSays;

        EXPECT_EQ(t.decide(sender, c.notification ? offerOfOneNotification() : offerOfOneFile()), c.expected);
        EXPECT_EQ(t.prompter.asked.size(), c.asked ? 1U : 0U);
        // An unknown device is never seen; a blocked one is refused before it is seen, even when
        // it is verified.
        EXPECT_EQ(t.directory.sightings.size(), c.seen ? 1U : 0U);
        EXPECT_EQ(t.storage.roomAsked.size(), c.roomAsked ? 1U : 0U);
        // A device is remembered only when the user was asked and said yes; a verified device
        // accepted automatically is not remembered.
        const bool remembered = c.asked && c.expected == std::nullopt;
        ASSERT_EQ(t.directory.remembered.size(), remembered ? 1U : 0U);
        if (remembered) {
            // The directory keeps the raw public-key bytes together with the cleaned hello name.
            const std::vector<std::uint8_t> key(sender.publicKey().begin(), sender.publicKey().end());
            EXPECT_EQ(t.directory.remembered[0],
                      (test::MemoryDeviceDirectory::Remembered{sender.deviceId(), key, "Laptop"}));
        }
    }
}

// The prompter answers no, so any offer that reaches the question ends Rejected. Only offers
// stopped by the storage reach the noRoom callback, with the storage's own Room value.
TEST_F(AcceptancePolicyTest, AnOfferTheStorageCannotTakeIsDeclinedBeforeAnyQuestionWithTheStoragesAnswerTold) {
    struct Case {
        const char* name;
        Room room;
        Reason expected;
        bool told;
    };
    const Case cases[] = {
        {"enough", Room::Enough{}, DeclineReason::Rejected, false},
        {"too little", Room::TooLittle{10, 9}, DeclineReason::TooLarge, true},
        {"no permission", Room::Unwritable{StorageCause::NoPermission}, DeclineReason::TooLarge, true},
        {"read-only", Room::Unwritable{StorageCause::ReadOnly}, DeclineReason::TooLarge, true},
    };
    const channel::Peer sender = peerNumber(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PolicyUnderTest t;
        t.storage.room = c.room;
        t.prompter.answerNow = false;
        EXPECT_EQ(t.decide(sender), c.expected);
        // The question comes only after the storage found enough room, so a storage decline means
        // nothing was asked.
        EXPECT_EQ(t.prompter.asked.size(), c.told ? 0U : 1U);
        using Told = std::vector<std::pair<protocol::DeviceId, Room>>;
        const Told expected = c.told ? Told{{sender.deviceId(), c.room}} : Told{};
        EXPECT_EQ(t.noRoom, expected);
    }
    // A decline for another reason is not the storage's.
    PolicyUnderTest busy;
    // Busy is decided before the room is checked, so the callback stays silent even though the
    // storage would refuse.
    busy.live = 8;
    busy.storage.room = Room::TooLittle{10, 9};
    EXPECT_EQ(busy.decide(sender), DeclineReason::Busy);
    EXPECT_TRUE(busy.noRoom.empty());
}

TEST_F(AcceptancePolicyTest, OffersDeclinedForRoomAreToldNoOftenerThanQuestionsWouldBeAsked) {
    storage.room = Room::TooLittle{10, 9};
    const channel::Peer stranger = peerNumber(1);
    const channel::Peer known = peerNumber(2);
    const channel::Peer trusted = peerNumber(3);
    know(known, device(false));
    know(trusted, device(true));
    // Each round offers a file from a stranger, an unverified known device and a verified one, all
    // with too little room, so every offer ends TooLarge whether it is told or not.
    for (int i = 0; i < AcceptancePolicy::MAX_PROMPTS_PER_MINUTE + 2; ++i) {
        for (const channel::Peer* peer : {&stranger, &known, &trusted}) {
            EXPECT_EQ(decide(*peer), DeclineReason::TooLarge);
        }
    }
    const auto toldOf = [this](const channel::Peer& peer) {
        return std::count_if(noRoom.begin(), noRoom.end(),
                             [&](const auto& told) { return told.first == peer.deviceId(); });
    };
    // Telling counts against the question limits: the stranger and the unverified device are told
    // only MAX_PROMPTS_PER_MINUTE times. The verified device has no per-minute limit and is told
    // of every offer.
    EXPECT_EQ(toldOf(stranger), AcceptancePolicy::MAX_PROMPTS_PER_MINUTE);
    EXPECT_EQ(toldOf(known), AcceptancePolicy::MAX_PROMPTS_PER_MINUTE);
    EXPECT_EQ(toldOf(trusted), AcceptancePolicy::MAX_PROMPTS_PER_MINUTE + 2);
    // They count as questions: a stranger told of five offers is asked nothing more this minute.
    storage.room = Room::Enough{};
    // A new unknown device with enough room is refused Busy, because the stranger's told offers
    // used up the limit that unknown devices share.
    EXPECT_EQ(decide(peerNumber(4)), DeclineReason::Busy);
    loop.advance(1min);
    storage.room = Room::TooLittle{10, 9};
    // A minute later the marks have expired and the stranger is told again.
    EXPECT_EQ(decide(stranger), DeclineReason::TooLarge);
    EXPECT_EQ(toldOf(stranger), AcceptancePolicy::MAX_PROMPTS_PER_MINUTE + 1);
}

TEST_F(AcceptancePolicyTest, AKnownDeviceIsShownUnderItsOwnNameAndRememberedUnderItsHelloName) {
    const channel::Peer sender = peerNumber(1);
    know(sender, device(true));
    prompter.answerNow = true;
    // The hello name has a leading space, an inner tab and a trailing newline, and it cleans to
    // Laptop.
    EXPECT_EQ(decide(sender, offerOfOneFile(), helloNamed(" Lap\ttop\n")), std::nullopt);
    ASSERT_EQ(prompter.asked.size(), 1U);
    // The question shows the directory's name, Desk, not the name the peer sent. A verified device
    // without automatic acceptance is still asked.
    EXPECT_EQ(prompter.asked[0], (PromptRequest{sender.deviceId(), "Desk", true, true, false, offerOfOneFile()}));
    ASSERT_EQ(directory.sightings.size(), 1U);
    // The sighting and, after the yes, the remembered entry both take the cleaned hello name.
    EXPECT_EQ(directory.sightings[0].second, "Laptop");
    ASSERT_EQ(directory.remembered.size(), 1U);
    EXPECT_EQ(directory.remembered[0].name, "Laptop");
}

TEST_F(AcceptancePolicyTest, AHelloNameThatCleansToNothingGivesWayToThePlatformWord) {
    const channel::Peer sender = peerNumber(1);
    prompter.answerNow = true;
    // The platform word is the peer's text too: it is cleaned before it is shown or kept.
    EXPECT_EQ(decide(sender, offerOfOneFile(), helloNamed("\u200b\r\n \u0007", "mac\nos\u202e")), std::nullopt);
    ASSERT_EQ(prompter.asked.size(), 1U);
    // An unknown device's question carries the cleaned platform word as its name.
    EXPECT_EQ(prompter.asked[0], (PromptRequest{sender.deviceId(), "macos", false, false, false, offerOfOneFile()}));
    ASSERT_EQ(directory.remembered.size(), 1U);
    EXPECT_EQ(directory.remembered[0].name, "macos");
}

TEST_F(AcceptancePolicyTest, ANameConfusableWithAnotherKnownDeviceIsFlagged) {
    know(peerNumber(9), KnownDevice{"Laptop (2)", true, false, false, false});
    prompter.answerNow = false;
    struct Case {
        const char* hello;
        bool collides;
    };
    // Against the known name Laptop (2), full-width capitals and a lower-case spelling are
    // flagged, while Laptop 2 and Desk are not.
    const Case cases[] = {{"ＬＡＰＴＯＰ", true}, {"laptop", true}, {"Laptop 2", false}, {"Desk", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hello);
        const std::size_t before = prompter.asked.size();
        // The sender is an unknown device answered no each time, so every round asks exactly one
        // more question.
        EXPECT_EQ(decide(peerNumber(1), offerOfOneFile(), helloNamed(c.hello)), DeclineReason::Rejected);
        ASSERT_EQ(prompter.asked.size(), before + 1);
        EXPECT_EQ(prompter.asked.back().nameUsedByAnotherDevice, c.collides);
        loop.advance(1min);  // out of the unknown devices' per-minute limit
    }
}

TEST_F(AcceptancePolicyTest, NotificationsAreLimitedToThirtyPerMinutePerDeviceAndNothingElse) {
    const channel::Peer phone = peerNumber(1);
    const channel::Peer otherPhone = peerNumber(2);
    know(phone, device(true, false, false, true));
    know(otherPhone, device(true, false, false, true));
    // Eight live transfers and no room would decline a file; a notification passes regardless of
    // both.
    live = 8;
    storage.room = Room::TooLittle{40, 0};
    // Decisions one second apart fill the phone's window, so afterwards the clock stands 30 s
    // after the first mark.
    for (int i = 0; i < AcceptancePolicy::MAX_NOTIFICATIONS_PER_MINUTE; ++i) {
        EXPECT_EQ(decide(phone, offerOfOneNotification()), std::nullopt) << i;
        loop.advance(1s);
    }
    EXPECT_EQ(decide(phone, offerOfOneNotification()), DeclineReason::Busy);
    // The limit is per device: the other phone's window is still empty.
    EXPECT_EQ(decide(otherPhone, offerOfOneNotification()), std::nullopt);
    // The first mark is now 30 s old; exactly one minute after it, it no longer counts.
    loop.advance(29s);
    EXPECT_EQ(decide(phone, offerOfOneNotification()), DeclineReason::Busy);
    loop.advance(1s);
    // At 60 s the first mark drops out and one notification passes. The next one is Busy because
    // the mark from 1 s still counts. The Busy declines at 30 s and 59 s left no marks, or this
    // decision would be Busy too.
    EXPECT_EQ(decide(phone, offerOfOneNotification()), std::nullopt);
    EXPECT_EQ(decide(phone, offerOfOneNotification()), DeclineReason::Busy);
    // Neither the prompter nor the storage is consulted for a notification.
    EXPECT_TRUE(prompter.asked.empty());
    EXPECT_TRUE(storage.roomAsked.empty());
}

TEST_F(AcceptancePolicyTest, QuestionsAboutUnknownDevicesAreLimitedTogether) {
    std::vector<async::TaskHandle<Reason>> open;
    // Three questions about three different unknown devices are left open.
    for (std::uint8_t n = 1; n <= 3; ++n) open.push_back(startAsking(peerNumber(n)));
    EXPECT_EQ(prompter.openCount(), 3U);
    // A fourth unknown device is refused Busy while three are open. That refusal asks nothing and
    // leaves no mark, which is why a fourth and a fifth question still fit this minute.
    EXPECT_EQ(decide(peerNumber(4)), DeclineReason::Busy);
    EXPECT_EQ(prompter.asked.size(), 3U);

    // Answering the first question frees an open slot, but its mark stays for the minute.
    prompter.answer(0, true);
    loop.finish(open[0]);
    EXPECT_EQ(open[0].result(), std::nullopt);
    open.push_back(startAsking(peerNumber(5)));  // the fourth question of this minute
    EXPECT_EQ(prompter.asked.size(), 4U);
    prompter.answer(1, false);
    prompter.answer(2, false);
    prompter.answer(3, false);
    for (auto& task : open) loop.finish(task);
    prompter.answerNow = false;
    EXPECT_EQ(decide(peerNumber(6)), DeclineReason::Rejected);  // the fifth
    EXPECT_EQ(decide(peerNumber(7)), DeclineReason::Busy);      // the sixth, none open
    EXPECT_EQ(prompter.asked.size(), 5U);
    loop.advance(1min);
    // A minute on, the marks have expired and peer 7 is asked.
    EXPECT_EQ(decide(peerNumber(7)), DeclineReason::Rejected);
}

TEST_F(AcceptancePolicyTest, QuestionsAboutOneKnownDeviceAreLimitedByItsTrust) {
    struct Case {
        const char* name;
        bool verified;
        int answeredInOneMinute;
    };
    // Unverified: 3 open and 5 per minute; verified: 3 open and no per-minute limit.
    const Case cases[] = {{"unverified", false, 5}, {"verified", true, 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PolicyUnderTest t;
        const channel::Peer known = peerNumber(1);
        t.know(known, device(c.verified));

        std::vector<async::TaskHandle<Reason>> open;
        // Three open questions fill this device's open limit, so a further decision about it is
        // Busy.
        for (int i = 0; i < 3; ++i) open.push_back(t.startAsking(known));
        EXPECT_EQ(t.prompter.openCount(), 3U);
        EXPECT_EQ(t.decide(known), DeclineReason::Busy);
        // Other senders have limits of their own.
        open.push_back(t.startAsking(peerNumber(2)));
        EXPECT_EQ(t.prompter.openCount(), 4U);
        for (std::size_t i = 0; i < 4; ++i) t.prompter.answer(i, false);
        for (auto& task : open) t.loop.finish(task);

        t.prompter.answerNow = false;
        // The three answered questions already count this minute, so the loop adds
        // answeredInOneMinute minus 3 more, all answered no: 2 for the unverified device and 17
        // for the verified one.
        for (int i = 3; i < c.answeredInOneMinute; ++i) EXPECT_EQ(t.decide(known), DeclineReason::Rejected) << i;
        if (!c.verified) {
            // For the unverified device the next question is Busy; a minute later it is asked
            // again.
            EXPECT_EQ(t.decide(known), DeclineReason::Busy);
            t.loop.advance(1min);
            EXPECT_EQ(t.decide(known), DeclineReason::Rejected);
        }
    }
}

TEST_F(AcceptancePolicyTest, ACancelledQuestionGivesBackItsOpenCountButKeepsItsMark) {
    const channel::Peer known = peerNumber(1);
    know(known, device(false));
    std::vector<async::TaskHandle<Reason>> unknownAsks;
    std::vector<async::TaskHandle<Reason>> knownAsks;
    for (std::uint8_t n = 2; n <= 4; ++n) unknownAsks.push_back(startAsking(peerNumber(n)));
    for (int i = 0; i < 3; ++i) knownAsks.push_back(startAsking(known));
    // Three unknown devices and one known device with three questions fill both open limits.
    EXPECT_EQ(prompter.openCount(), 6U);

    // The senders cancel: the deciding tasks end with the cancel, not with an answer.
    for (auto* tasks : {&unknownAsks, &knownAsks}) {
        for (auto& task : *tasks) task.cancel();
    }
    loop.idle();
    for (auto* tasks : {&unknownAsks, &knownAsks}) {
        for (auto& task : *tasks) EXPECT_TRUE(test::endedCancelled(task));
    }
    // Every cancelled question is closed at the prompter, and nothing is remembered because no one
    // said yes.
    EXPECT_EQ(prompter.openCount(), 0U);
    EXPECT_TRUE(directory.remembered.empty());

    // Open counts are back to 0; the marks of the cancelled questions still count per minute.
    prompter.answerNow = true;
    // The three cancelled marks leave room for two more unknown questions this minute, so the
    // third is Busy. The known device, with three marks of its own, also gets exactly two more.
    EXPECT_EQ(decide(peerNumber(5)), std::nullopt);
    EXPECT_EQ(decide(peerNumber(6)), std::nullopt);
    EXPECT_EQ(decide(peerNumber(7)), DeclineReason::Busy);
    EXPECT_EQ(decide(known), std::nullopt);
    EXPECT_EQ(decide(known), std::nullopt);
    EXPECT_EQ(decide(known), DeclineReason::Busy);
}

TEST_F(AcceptancePolicyTest, AStorageFailurePassesThroughUnchanged) {
    storage.roomFailure = std::make_exception_ptr(std::runtime_error("volume gone"));
    prompter.answerNow = true;
    // The storage's exception comes out of decide as it was thrown, and because the room check
    // comes before the question, the prompter is never asked.
    EXPECT_THROW((void)decide(peerNumber(1)), std::runtime_error);
    EXPECT_TRUE(prompter.asked.empty());
}

}  // namespace
}  // namespace twn::core::admission
