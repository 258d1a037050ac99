#pragma once
// Keeps one question panel on screen while the user has a question to answer: the oldest incoming
// offer first, a send confirmation only when no offer waits. A question keeps its panel (its place
// and its focus) for as long as it is the one shown; another question gets a new panel, and the
// panel closes only when its question leaves the lists, never by an answer directly.

#include "shared/desktop/OfferQuestion.hpp"
#include "shared/desktop/SendQuestion.hpp"
#include "ui/model/AppModel.hpp"

#include <QObject>
#include <QWidget>

#include <functional>
#include <memory>
#include <variant>
#include <vector>

namespace twn::tray {

class QuestionPresenter : public QObject {
    Q_OBJECT
public:
    using Prompt = shared::desktop::OfferQuestion;
    using Confirmation = shared::desktop::SendQuestion;
    /// The question shown, by its id: none, an offer or a send confirmation.
    using Question = std::variant<std::monostate, Prompt, Confirmation>;

    /// Where the questions come from and where their answers go.
    struct Lists {
        /// Both lists oldest first, as they stand now.
        std::function<std::vector<Prompt>()> prompts;
        std::function<std::vector<Confirmation>()> confirmations;
        std::function<void(const Prompt&, bool accept)> answerPrompt;
        std::function<void(const Confirmation&, bool yes)> answerConfirmation;
    };
    /// Shows a window holding `content` and gives it; the presenter owns it from then and closes it.
    using OpenPanel = std::function<std::unique_ptr<QWidget>(std::unique_ptr<QWidget> content)>;

    /// Follows the model's `prompts` and `confirmations`, and shows each question in a question
    /// panel (`MenuBarPanel` in its question mode) by the pointer.
    explicit QuestionPresenter(ui::AppModel& model, QObject* parent = nullptr);
    /// Follows whatever `lists` reads; whoever changes those lists calls `listsChanged`.
    QuestionPresenter(Lists lists, OpenPanel open, QObject* parent = nullptr);
    /// Closes the panel.
    ~QuestionPresenter() override;

    QuestionPresenter(const QuestionPresenter&) = delete;
    QuestionPresenter& operator=(const QuestionPresenter&) = delete;

    /// The program's panel: `content` in a `MenuBarPanel` in its question mode, shown by the pointer.
    [[nodiscard]] static std::unique_ptr<QWidget> openQuestionPanel(std::unique_ptr<QWidget> content);

    /// A list changed: the presenter looks again on the next turn of the event loop. Never at once:
    /// an answer changes the lists from inside the panel's own button, which must not be destroyed
    /// under it; several changes in one turn are looked at once.
    void listsChanged();

    [[nodiscard]] const Question& shown() const { return shown_; }
    /// The panel on screen now, or none.
    [[nodiscard]] QWidget* panel() const { return panel_.get(); }

private:
    void present();
    [[nodiscard]] std::unique_ptr<QWidget> contentFor(const Question& question);

    Lists lists_;
    OpenPanel open_;
    Question shown_;
    std::unique_ptr<QWidget> panel_;
    bool planned_ = false;
};

}  // namespace twn::tray
