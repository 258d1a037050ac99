/*
 * Tests QuestionPresenter, which shows one question at a time, either an offer prompt or a send
 * confirmation, in a panel it opens through a supplied callback. The fixture makes prompts through
 * a real PendingPrompts so their ids and requests come from it. It keeps hand-edited prompt and
 * confirmation lists that the presenter reads through lambdas, records each answer as a string in
 * `answers`, and records each opened panel as a QPointer in `opened`. Tests edit the lists, call
 * changed() to notify the presenter and run events, then check the open panel, the question it
 * shows and the answers. Other tests build OfferQuestionView directly to check its caution, detail
 * line, name cutting and plain-text names.
 */
#include "tray/MenuBarPanel.hpp"
#include "tray/OfferQuestionView.hpp"
#include "tray/QuestionPresenter.hpp"

#include "shared/app/PendingPrompts.hpp"
#include "support/LoopTest.hpp"
#include "ui/QtTestApplication.hpp"
#include "ui/texts/ByteCount.hpp"
#include "ui/texts/TransferTexts.hpp"
#include "ui/widgets/DeviceLabel.hpp"
#include "ui/widgets/SendConfirmationView.hpp"

#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace twn::tray {
namespace {

using core::admission::PromptRequest;
using core::protocol::DeviceId;
using core::protocol::message::ItemKind;
using core::protocol::message::Offer;
using core::protocol::message::OfferItem;
using core::protocol::message::TransferId;
using Prompt = QuestionPresenter::Prompt;
using Confirmation = QuestionPresenter::Confirmation;

// The comma expression makes sure a Qt test application exists at static initialization, before
// any test builds a widget; the stored true only gives the call a variable to run in.
[[maybe_unused]] const bool questionsTestApplication = (test::QtTestApplication::ensure(), true);

// A file item with the given name and size; the two trailing optionals stay empty.
OfferItem questionsFile(std::string name, std::int64_t size) {
    return OfferItem{ItemKind::File, size, std::move(name), std::nullopt, std::nullopt};
}

Offer questionsOffer(std::vector<OfferItem> items) {
    // Every offer built here carries the same transfer id, so the tests never tell offers apart by
    // it.
    return Offer{TransferId(std::string(32, 'd')), std::move(items)};
}

PromptRequest questionsRequest(std::string name, bool known,
                               Offer offer = questionsOffer({questionsFile("a.txt", 5)})) {
    // Every request uses the same device id, built from one fixed digest, so prompts differ only
    // by name, the known flag and the offer.
    const std::array<std::uint8_t, DeviceId::DIGEST_SIZE> digest{3};
    return PromptRequest{DeviceId::fromDigest(digest), std::move(name), known, false, false, std::move(offer)};
}

// Searches all descendants by object name and returns null when no part has that name.
QLabel* questionsPart(QWidget& question, const char* name) {
    return question.findChild<QLabel*>(QString::fromLatin1(name));
}

/// The name as the device label draws it.
QString questionsDeviceName(QWidget& question) {
    return question.findChild<QLabel*>(QString::fromLatin1(ui::DeviceLabel::NAME_PART))->text();
}

QPushButton* questionsButton(QWidget& question, const char* name) {
    return question.findChild<QPushButton*>(QString::fromLatin1(name));
}

/// Prompts made as the core makes them (only its pending prompts can), and lists that stand in for
/// the model's, which the tests change by hand.
class QuestionsTest : public test::LoopTest {
protected:
    void TearDown() override {
        // The asking tasks end before the loop does.
        for (const auto& prompt : pendingPrompts.pending().value()) prompt->decline();
        // Runs the loop so the declines reach the tasks held in `asking` and let them finish.
        idle();
    }

    Prompt ask(std::string name, bool known = true, Offer offer = questionsOffer({questionsFile("a.txt", 5)})) {
        // Keeps the task handle so the ask stays alive; idle() lets the task register its prompt,
        // so the last entry of pending() is the one just asked.
        asking.push_back(start(pendingPrompts.ask(questionsRequest(std::move(name), known, std::move(offer)))));
        idle();
        const shared::app::PendingPrompts::List pending = pendingPrompts.pending().value();
        // The prompt copies the id and request that PendingPrompts assigned, so an answer given
        // through the presenter names a real pending prompt.
        return Prompt{pending.back()->id(), pending.back()->request()};
    }

    /// A new question each time, as the core asks them: ids are never reused.
    Confirmation confirmation(std::string name, bool known = false) {
        shared::trust::DevicePresentation device;
        device.name = std::move(name);
        device.isKnown = known;
        device.needsSendConfirmation = true;
        // Pre-increment gives ids 1, 2, 3 and so on within one test, so no two confirmations
        // compare equal.
        return Confirmation{++lastConfirmation, device};
    }

    std::unique_ptr<QuestionPresenter> presenter(QuestionPresenter::OpenPanel open = {}) {
        // The first two lambdas return copies of the fixture's vectors at call time, so the
        // presenter sees an edit only when it reads the lists again. The last two record answers
        // such as "accept Phone" or "don't send Laptop".
        QuestionPresenter::Lists lists{
            [this] { return prompts; },
            [this] { return confirmations; },
            [this](const Prompt& prompt, bool accept) {
                answers.push_back((accept ? "accept " : "decline ") + prompt.request.deviceName);
            },
            [this](const Confirmation& asked, bool yes) {
                answers.push_back((yes ? "send " : "don't send ") + asked.device.name);
            },
        };
        // The default opener puts the content in a plain shown window with no margins; the layout
        // takes ownership of the released content.
        if (!open) {
            open = [](std::unique_ptr<QWidget> content) {
                auto window = std::make_unique<QWidget>();
                auto* column = new QVBoxLayout(window.get());
                column->setContentsMargins(0, 0, 0, 0);
                column->addWidget(content.release());
                window->show();
                return window;
            };
        }
        auto made = std::make_unique<QuestionPresenter>(
            std::move(lists), [this, open = std::move(open)](std::unique_ptr<QWidget> content) {
                auto window = open(std::move(content));
                opened.emplace_back(window.get());
                return window;
            });
        // Lets the presenter's first look at the lists happen before the test checks `opened`;
        // with both lists empty nothing opens.
        settle();
        return made;
    }

    /// Tells the presenter that the lists changed and lets it look at them.
    static void changed(QuestionPresenter& presenter) {
        presenter.listsChanged();
        settle();
    }
    static void settle() { QCoreApplication::processEvents(); }

    /// The question on screen now.
    static ui::QuestionLayout* question(const QuestionPresenter& presenter) {
        // Null while no panel is open; otherwise the first QuestionLayout inside the panel.
        return presenter.panel() == nullptr ? nullptr : presenter.panel()->findChild<ui::QuestionLayout*>();
    }

    shared::app::PendingPrompts pendingPrompts;
    // Handles of the ask tasks; they live until TearDown declines their prompts.
    std::vector<core::async::TaskHandle<bool>> asking;
    std::vector<Prompt> prompts;
    std::vector<Confirmation> confirmations;
    std::uint64_t lastConfirmation = 0;
    std::vector<std::string> answers;
    /// Every panel the presenter opened, in order; null once it is gone.
    std::vector<QPointer<QWidget>> opened;
};

TEST_F(QuestionsTest, OfferPreemptsConfirmationWhichComesBackInANewPanel) {
    confirmations = {confirmation("Laptop")};
    auto shown = presenter();
    ASSERT_EQ(opened.size(), 1U);
    EXPECT_EQ(question(*shown)->content().title, QString::fromUtf8(ui::SendConfirmationView::TITLE));
    EXPECT_EQ(questionsDeviceName(*question(*shown)), QStringLiteral("Laptop"));

    // An offer arriving while a confirmation is on screen closes that panel, so opened[0] is null,
    // and opens a second panel for the offer.
    prompts = {ask("Phone")};
    changed(*shown);
    ASSERT_EQ(opened.size(), 2U);
    EXPECT_TRUE(opened[0].isNull());
    EXPECT_EQ(question(*shown)->content().title, QString::fromUtf8(OfferQuestionView::TITLE));
    EXPECT_EQ(questionsDeviceName(*question(*shown)), QStringLiteral("Phone"));

    // The answer goes to the core; the panel waits for the question to leave its list.
    questionsButton(*shown->panel(), ui::QuestionLayout::YES_BUTTON)->click();
    settle();
    EXPECT_EQ(answers, (std::vector<std::string>{"accept Phone"}));
    // Answering opens nothing new and leaves the offer's panel open until the list change.
    EXPECT_EQ(opened.size(), 2U);
    EXPECT_FALSE(opened[1].isNull());

    // Once the answered offer leaves its list, its panel closes and a third panel shows the
    // confirmation still waiting.
    prompts.clear();
    changed(*shown);
    ASSERT_EQ(opened.size(), 3U);
    EXPECT_TRUE(opened[1].isNull());
    EXPECT_EQ(std::get<Confirmation>(shown->shown()), confirmations.front());
    EXPECT_EQ(questionsDeviceName(*question(*shown)), QStringLiteral("Laptop"));
}

TEST_F(QuestionsTest, OldestOfferIsShownAndTheYoungerFollowsInANewPanel) {
    // Both offers come before the confirmation, and the oldest offer is shown first.
    prompts = {ask("Older"), ask("Younger")};
    confirmations = {confirmation("Laptop")};
    auto shown = presenter();
    EXPECT_EQ(questionsDeviceName(*question(*shown)), QStringLiteral("Older"));

    // Escape declines "Older"; the test then removes it from the list, as the core would, before
    // notifying the presenter.
    QTest::keyClick(question(*shown), Qt::Key_Escape);
    prompts.erase(prompts.begin());
    changed(*shown);
    EXPECT_EQ(answers, (std::vector<std::string>{"decline Older"}));
    ASSERT_EQ(opened.size(), 2U);
    EXPECT_TRUE(opened[0].isNull());
    EXPECT_EQ(questionsDeviceName(*question(*shown)), QStringLiteral("Younger"));
}

// Each change below keeps "Phone" as the oldest question, so the same panel object must stay open
// and visible through all of them.
TEST_F(QuestionsTest, ChangeThatLeavesTheOldestQuestionKeepsItsPanel) {
    prompts = {ask("Phone")};
    auto shown = presenter();
    ASSERT_EQ(opened.size(), 1U);
    QWidget* const first = shown->panel();

    struct Change {
        const char* name;
        std::function<void()> make;
    };
    const Change changes[] = {
        {"another offer behind it", [this] { prompts.push_back(ask("Tablet")); }},
        {"a send confirmation", [this] { confirmations.push_back(confirmation("Laptop")); }},
        {"a younger question leaves", [this] { prompts.pop_back(); }},
        {"nothing at all", [] {}},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        c.make();
        changed(*shown);
        EXPECT_EQ(opened.size(), 1U);
        EXPECT_FALSE(opened[0].isNull());
        EXPECT_EQ(shown->panel(), first);
        EXPECT_TRUE(first->isVisible());
    }
    // None of the changes may answer the question on screen.
    EXPECT_TRUE(answers.empty());
}

TEST_F(QuestionsTest, WithdrawnOfferClosesItsPanelWithoutAnAnswer) {
    prompts = {ask("Phone")};
    auto shown = presenter();
    ASSERT_EQ(opened.size(), 1U);

    // Removing the offer without any answer closes its panel, and shown() holds no question.
    prompts.clear();
    changed(*shown);
    EXPECT_TRUE(opened[0].isNull());
    EXPECT_EQ(shown->panel(), nullptr);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(shown->shown()));
    EXPECT_TRUE(answers.empty());
}

TEST_F(QuestionsTest, QuestionPanelStaysOnTopUntilItsQuestionLeaves) {
    prompts = {ask("Phone", false)};
    // Uses the presenter's own opener instead of the fixture's plain window, so the real
    // MenuBarPanel is checked.
    auto shown = presenter(&QuestionPresenter::openQuestionPanel);
    auto* panel = qobject_cast<MenuBarPanel*>(shown->panel());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->mode(), MenuBarPanel::Mode::Question);
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(panel->isVisible());
    // The panel takes its size once; the wrapped caution must fit in it whole.
    QLabel* caution = questionsPart(*question(*shown), ui::QuestionLayout::CAUTION_PART);
    ASSERT_TRUE(caution->isVisible());
    // The caution label is at least as tall as its wrapped text needs at its current width, so no
    // line is clipped.
    EXPECT_GE(caution->height(), caution->heightForWidth(caution->width()));
    // The panel's fixed height covers the whole question laid out at QuestionLayout::WIDTH.
    EXPECT_GE(panel->panelSize().height(), question(*shown)->heightForWidth(ui::QuestionLayout::WIDTH));

    // Escape is the question's "no", not the window's close.
    QTest::keyClick(question(*shown), Qt::Key_Escape);
    settle();
    EXPECT_EQ(answers, (std::vector<std::string>{"decline Phone"}));
    // After the answer the panel stays up until the question leaves its list.
    EXPECT_TRUE(panel->isVisible());

    prompts.clear();
    changed(*shown);
    EXPECT_TRUE(opened[0].isNull());
}

// Both changes come in one turn of the loop, before any events run, so the presenter opens one
// panel, and the offer wins over the confirmation.
TEST_F(QuestionsTest, SeveralChangesInOneTurnOpenOnePanel) {
    auto shown = presenter();
    EXPECT_TRUE(opened.empty());
    confirmations = {confirmation("Laptop")};
    shown->listsChanged();
    prompts = {ask("Phone")};
    shown->listsChanged();
    settle();
    ASSERT_EQ(opened.size(), 1U);
    EXPECT_EQ(questionsDeviceName(*question(*shown)), QStringLiteral("Phone"));
}

// Each case starts from empty lists and a fresh presenter, presses one key on the question or on a
// focused button, then presses the opposite key.
TEST_F(QuestionsTest, KeysAnswerWhereverTheFocusIs) {
    struct Case {
        const char* name;
        bool offer;
        const char* target;  // a button, or none for the question itself
        Qt::Key key;
        std::string expected;
    };
    const Case cases[] = {
        {"Return on an offer", true, nullptr, Qt::Key_Return, "accept Phone"},
        {"Enter on an offer", true, nullptr, Qt::Key_Enter, "accept Phone"},
        {"Escape on an offer", true, nullptr, Qt::Key_Escape, "decline Phone"},
        {"Return on the focused no button", true, ui::QuestionLayout::NO_BUTTON, Qt::Key_Return, "accept Phone"},
        {"Escape on the focused yes button", true, ui::QuestionLayout::YES_BUTTON, Qt::Key_Escape, "decline Phone"},
        {"Return on a confirmation", false, nullptr, Qt::Key_Return, "send Laptop"},
        {"Escape on a confirmation", false, ui::QuestionLayout::YES_BUTTON, Qt::Key_Escape, "don't send Laptop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answers.clear();
        opened.clear();
        // Clears both lists so each case shows only its own question.
        prompts.clear();
        confirmations.clear();
        if (c.offer) {
            prompts = {ask("Phone")};
        } else {
            confirmations = {confirmation("Laptop")};
        }
        auto shown = presenter();
        ASSERT_NE(question(*shown), nullptr);
        QWidget* target =
            c.target == nullptr ? static_cast<QWidget*>(question(*shown)) : questionsButton(*shown->panel(), c.target);
        QTest::keyClick(target, c.key);
        // A second key before the panel closes does not answer again.
        QTest::keyClick(question(*shown), c.key == Qt::Key_Escape ? Qt::Key_Return : Qt::Key_Escape);
        settle();
        EXPECT_EQ(answers, (std::vector<std::string>{c.expected}));
    }
}

// Each button is found by its object name; its accessible name equals that name, and its text
// depends on the kind of question.
TEST_F(QuestionsTest, ButtonsAreFoundByTheirNames) {
    struct Case {
        const char* name;
        bool offer;
        QString no;
        QString yes;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"offer", true, QStringLiteral("Decline"), QStringLiteral("Accept"), {"decline Phone", "accept Phone"}},
        {"confirmation",
         false,
         QStringLiteral("Don't Send"),
         QStringLiteral("Send"),
         {"don't send Laptop", "send Laptop"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The no button first, then (a question answered once) the yes button of a new question.
        answers.clear();
        for (const char* button : {ui::QuestionLayout::NO_BUTTON, ui::QuestionLayout::YES_BUTTON}) {
            prompts.clear();
            confirmations.clear();
            if (c.offer) {
                prompts = {ask("Phone")};
            } else {
                confirmations = {confirmation("Laptop")};
            }
            // A new presenter per button, since a question already answered takes no second
            // answer.
            auto shown = presenter();
            QPushButton* found = questionsButton(*shown->panel(), button);
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->accessibleName(), QString::fromLatin1(button));
            // Compares by content; the names are C strings, so comparing the pointers would not be
            // reliable.
            const bool no = std::string_view(button) == ui::QuestionLayout::NO_BUTTON;
            EXPECT_EQ(found->text(), no ? c.no : c.yes);
            QTest::mouseClick(found, Qt::LeftButton);
        }
        EXPECT_EQ(answers, c.expected);
    }
}

// The caution appears only for an offer from an unknown device; for a known one the label is
// hidden and content() has no caution.
TEST_F(QuestionsTest, CautionOnlyForAnOfferFromAnUnknownDevice) {
    struct Case {
        const char* name;
        bool known;
        std::optional<QString> caution;
    };
    const Case cases[] = {
        {"unknown", false, QString::fromUtf8(OfferQuestionView::CAUTION)},
        {"known", true, std::nullopt},
    };
    // Pins the exact wording of the caution.
    EXPECT_EQ(QString::fromUtf8(OfferQuestionView::CAUTION),
              QStringLiteral("You have never accepted anything from this device. Accept only if you expect it."));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OfferQuestionView view(questionsRequest("Phone", c.known), {});
        EXPECT_EQ(view.content().caution, c.caution);
        QLabel* caution = questionsPart(view, ui::QuestionLayout::CAUTION_PART);
        EXPECT_EQ(caution->isVisibleTo(&view), c.caution.has_value());
        if (c.caution) {
            EXPECT_EQ(caution->text(), *c.caution);
        }
    }
}

// The detail is the item summary, the separator, then the total size in decimal units: 2,500,000
// bytes gives "2.5 MB", and 1000 + 2000 + 3000 gives "6 kB".
TEST_F(QuestionsTest, DetailSaysWhatAndHowMuch) {
    const QString dot = QString::fromUtf8(ui::STATUS_SEPARATOR);
    struct Case {
        const char* name;
        Offer offer;
        QString expected;
    };
    const Case cases[] = {
        {"one file", questionsOffer({questionsFile("photo.jpg", 2'500'000)}),
         QStringLiteral("photo.jpg") + dot + QStringLiteral("2.5 MB")},
        {"three files", questionsOffer({questionsFile("a", 1000), questionsFile("b", 2000), questionsFile("c", 3000)}),
         QStringLiteral("3 files") + dot + QStringLiteral("6 kB")},
        {"a text", questionsOffer({OfferItem{ItemKind::Text, 12, std::nullopt, std::nullopt, std::nullopt}}),
         QStringLiteral("Text") + dot + QStringLiteral("12 bytes")},
        {"a size no offer can have", questionsOffer({questionsFile("odd", -5)}),
         QStringLiteral("odd") + dot + QStringLiteral("0 bytes")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OfferQuestionView view(questionsRequest("Phone", true, c.offer), {});
        EXPECT_EQ(view.content().detail, c.expected);
        EXPECT_EQ(questionsPart(view, ui::QuestionLayout::DETAIL_PART)->text(), c.expected);
    }
}

TEST_F(QuestionsTest, LongFileNameIsCutInTheMiddleWithinTwoLines) {
    // A name of 318 characters: "holiday-" (8), 300 x's and "-final.mkv" (10).
    const std::string name = "holiday-" + std::string(300, 'x') + "-final.mkv";
    OfferQuestionView view(questionsRequest("Phone", true, questionsOffer({questionsFile(name, 1000)})), {});
    QLabel* detail = questionsPart(view, ui::QuestionLayout::DETAIL_PART);
    const QStringList lines = detail->text().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2);
    // The text width inside the question's padding, which each line must fit.
    const int width = ui::QuestionLayout::WIDTH - 2 * ui::QuestionLayout::PADDING;
    for (const QString& line : lines) EXPECT_LE(detail->fontMetrics().horizontalAdvance(line), width);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("holiday-")));
    // An ellipsis marks where the middle of the name was cut.
    EXPECT_TRUE(detail->text().contains(QChar(0x2026)));
    // The end stays: the extension and the size.
    EXPECT_TRUE(lines[1].endsWith(view.content().detail->right(16))) << lines[1].toStdString();
    EXPECT_TRUE(
        lines[1].endsWith(QStringLiteral(".mkv") + QString::fromUtf8(ui::STATUS_SEPARATOR) + QStringLiteral("1 kB")));
    // The accessible name holds the full, uncut detail, and a tooltip is set as well.
    EXPECT_EQ(detail->accessibleName(), *view.content().detail);
    EXPECT_FALSE(detail->toolTip().isEmpty());
}

// A device name with markup and a file name with entities are shown as they are: both labels use
// plain text, so nothing is rendered or unescaped.
TEST_F(QuestionsTest, HostileNamesAreShownLiterally) {
    const std::string device = "<b>Boss</b> &amp; <img src=x>";
    // Angle brackets never reach a file name (the safe local name replaces them); entities do.
    const std::string file = "notes &amp; &lt;b&gt;plan.txt";
    OfferQuestionView view(questionsRequest(device, false, questionsOffer({questionsFile(file, 10)})), {});
    view.show();
    QLabel* name = view.findChild<QLabel*>(QString::fromLatin1(ui::DeviceLabel::NAME_PART));
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    EXPECT_EQ(name->text(), QString::fromStdString(device));
    QLabel* detail = questionsPart(view, ui::QuestionLayout::DETAIL_PART);
    EXPECT_EQ(detail->textFormat(), Qt::PlainText);
    // The detail starts with itemSummary's text, which must still hold the entity spelled out.
    const std::string summary = ui::itemSummary(questionsOffer({questionsFile(file, 10)}));
    ASSERT_NE(summary.find("&lt;b&gt;"), std::string::npos);
    EXPECT_TRUE(detail->text().startsWith(QString::fromStdString(summary)));
}

}  // namespace
}  // namespace twn::tray
