/*
 * Tests SendConfirmationView, a QuestionLayout-based view that asks whether to send to a device,
 * and ElidedName::fitInLines, which fits a name into a width and a number of lines. Parts of the
 * view are looked up by object names exported as constants (CAUTION_PART, YES_BUTTON, NAME_PART
 * and others), so the tests do not depend on how the widgets are nested. The view reports its
 * answer through the callback given to its constructor, which the tests collect into a vector. The
 * Qt application these widgets need is registered through QtTestApplication::ensure during static
 * initialisation, before any test runs.
 */
#include "ui/widgets/SendConfirmationView.hpp"

#include "ui/QtTestApplication.hpp"
#include "ui/look/ElidedName.hpp"
#include "ui/widgets/DeviceLabel.hpp"

#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QTest>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace twn::ui {
namespace {

// The comma expression runs ensure() at static initialisation; the bool only holds that call, and
// [[maybe_unused]] silences the unused-variable warning.
[[maybe_unused]] const bool sendConfirmationTestApplication = (test::QtTestApplication::ensure(), true);

// Every device built here needs a send confirmation; only its name, known flag and verified flag
// vary.
shared::trust::DevicePresentation confirmationDevice(std::string name, bool known, bool verified = false) {
    shared::trust::DevicePresentation device;
    device.name = std::move(name);
    device.isKnown = known;
    device.isVerified = verified;
    device.needsSendConfirmation = true;
    return device;
}

TEST(SendConfirmationViewTest, AsksWithTheCautionAndNoDetailWhateverTheDevice) {
    struct Case {
        const char* name;
        bool known;
        bool verified;
    };
    // All three states must give the same title and caution with no detail, while the device flags
    // pass through unchanged.
    const Case cases[] = {{"new", false, false}, {"known", true, false}, {"verified", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SendConfirmationView view(confirmationDevice("Laptop", c.known, c.verified), {});
        const QuestionLayout::Content& content = view.content();
        EXPECT_EQ(content.title, QStringLiteral("Send to this device?"));
        EXPECT_EQ(
            content.caution,
            QStringLiteral("You have not sent to this device before. Send only if you are sure it is the right one."));
        EXPECT_EQ(content.detail, std::nullopt);
        EXPECT_EQ(content.device.isKnown, c.known);
        EXPECT_EQ(content.device.isVerified, c.verified);
        // isVisibleTo checks visibility relative to the view, so this works even though the view
        // is never shown in this test.
        QLabel* caution = view.findChild<QLabel*>(QString::fromLatin1(QuestionLayout::CAUTION_PART));
        EXPECT_TRUE(caution->isVisibleTo(&view));
        EXPECT_TRUE(caution->wordWrap());
        // The detail label exists but is hidden whenever the content has no detail.
        EXPECT_FALSE(view.findChild<QLabel*>(QString::fromLatin1(QuestionLayout::DETAIL_PART))->isVisibleTo(&view));
    }
}

TEST(SendConfirmationViewTest, ButtonsAndKeysAnswerOnce) {
    struct Case {
        const char* name;
        const char* button;  // clicked, or none for a key
        Qt::Key key;
        bool expected;
    };
    const Case cases[] = {
        {"Send", QuestionLayout::YES_BUTTON, Qt::Key_unknown, true},
        {"Don't Send", QuestionLayout::NO_BUTTON, Qt::Key_unknown, false},
        {"Return", nullptr, Qt::Key_Return, true},
        {"Escape", nullptr, Qt::Key_Escape, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<bool> answers;
        // Each answer is appended to the vector; the check below expects exactly one.
        SendConfirmationView view(confirmationDevice("Laptop", false), [&](bool yes) { answers.push_back(yes); });
        // Shown so that mouse clicks and key presses reach the widgets.
        view.show();
        auto* yes = view.findChild<QPushButton*>(QString::fromLatin1(QuestionLayout::YES_BUTTON));
        auto* no = view.findChild<QPushButton*>(QString::fromLatin1(QuestionLayout::NO_BUTTON));
        ASSERT_NE(yes, nullptr);
        ASSERT_NE(no, nullptr);
        EXPECT_EQ(yes->text(), QStringLiteral("Send"));
        EXPECT_EQ(no->text(), QStringLiteral("Don't Send"));
        EXPECT_EQ(yes->accessibleName(), QStringLiteral("yes"));
        EXPECT_EQ(no->accessibleName(), QStringLiteral("no"));
        // A null button name marks the cases answered with a key instead of a click.
        if (c.button != nullptr) {
            QTest::mouseClick(view.findChild<QPushButton*>(QString::fromLatin1(c.button)), Qt::LeftButton);
        } else {
            QTest::keyClick(&view, c.key);
        }
        // A Return and an Escape sent after the first answer must add nothing, so the view ignores
        // input once it has answered.
        QTest::keyClick(&view, Qt::Key_Return);
        QTest::keyClick(&view, Qt::Key_Escape);
        EXPECT_EQ(answers, std::vector<bool>{c.expected});
        EXPECT_TRUE(view.answered());
    }
}

TEST(SendConfirmationViewTest, DeviceNameIsShownLiterally) {
    // Tags and an entity: if the label rendered rich text, the shown text would differ from the
    // name, so the text format and the text are both checked.
    const std::string name = "<b>Boss</b> &amp; <i>me</i>";
    SendConfirmationView view(confirmationDevice(name, false), {});
    view.show();
    auto* label = view.findChild<QLabel*>(QString::fromLatin1(DeviceLabel::NAME_PART));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), QString::fromStdString(name));
}

TEST(SendConfirmationViewTest, LinesAreFilledAndCutInTheMiddleOnlyWhenTheyDoNotFit) {
    const QFontMetrics metrics{QFont()};
    // The width holds 40 'x' characters of the default font. For example, 60 x's need two lines,
    // and more than 200 characters cannot fit in two.
    const int width = 40 * metrics.horizontalAdvance(QLatin1Char('x'));
    // U+2026, the horizontal ellipsis, which marks a cut.
    const QString ellipsis(QChar(0x2026));
    struct Case {
        const char* name;
        QString text;
        int lines;
        bool cut;
    };
    const Case cases[] = {
        {"fits on one line", QStringLiteral("photo.jpg"), 2, false},
        {"fills two lines", QString(60, QLatin1Char('x')), 2, false},
        {"breaks at a space", QStringLiteral("holiday photos ") + QString(30, QLatin1Char('y')), 2, false},
        {"breaks after a joiner of words",
         QString(30, QLatin1Char('a')) + QStringLiteral("_") + QString(30, QLatin1Char('b')), 2, false},
        {"too long for two lines", QStringLiteral("start-") + QString(200, QLatin1Char('z')) + QStringLiteral(".end"),
         2, true},
        {"too long for one line", QString(80, QLatin1Char('w')), 1, true},
        {"empty", QString(), 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString shown = ElidedName::fitInLines(c.text, metrics, width, c.lines);
        // Lines are separated by '\n' in the returned string; an empty result gives one empty
        // line.
        const QStringList lines = shown.split(QLatin1Char('\n'));
        EXPECT_LE(lines.size(), c.lines);
        // No line may be wider than the given width.
        for (const QString& line : lines) EXPECT_LE(metrics.horizontalAdvance(line), width);
        EXPECT_EQ(shown.contains(ellipsis), c.cut);
        if (!c.cut) {
            // Only line breaks are added, in place of a space or between two characters.
            EXPECT_TRUE(QString(shown).replace(QLatin1Char('\n'), QLatin1Char(' ')) == c.text ||
                        QString(shown).remove(QLatin1Char('\n')) == c.text);
            // A line ends where a word does when the text has such a place.
            if (lines.size() > 1 && c.text.contains(QLatin1Char('_'))) {
                // 30 a's, '_' and 30 b's: the first line ends just after the underscore, 31
                // characters, which fits in 40.
                EXPECT_TRUE(lines.front().endsWith(QLatin1Char('_')));
            }
            if (lines.size() > 1 && c.text.contains(QLatin1Char(' '))) {
                // "holiday photos " plus 30 y's: the break replaces the space, so the first line
                // is the two words without it.
                EXPECT_EQ(lines.front(), QStringLiteral("holiday photos"));
            }
        } else {
            // A middle cut keeps both ends, here "sta" at the start and "end" at the end.
            EXPECT_EQ(shown.left(3), c.text.left(3));
            EXPECT_EQ(shown.right(3), c.text.right(3));
        }
    }
}

}  // namespace
}  // namespace twn::ui
