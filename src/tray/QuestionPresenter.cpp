/*
 * Shows the single most urgent question from two lists in its own panel. The model constructor
 * wraps the model in guarded lambdas to fill a Lists, and sends both change signals to
 * listsChanged. listsChanged only schedules one queued present per event-loop turn. present picks
 * the front prompt, or else the front confirmation, and replaces the panel only when that choice
 * differs from the one shown. contentFor builds the view, whose button hands the answer back
 * through Lists.
 */
#include "tray/QuestionPresenter.hpp"

#include "tray/MenuBarPanel.hpp"
#include "tray/OfferQuestionView.hpp"
#include "ui/widgets/SendConfirmationView.hpp"

#include <QMetaObject>
#include <QPointer>
#include <QRect>

namespace twn::tray {
// Each lambda holds a QPointer, so after the model is destroyed the lists read as empty and
// answers are dropped.
QuestionPresenter::QuestionPresenter(ui::AppModel& model, QObject* parent)
    : QuestionPresenter(
          Lists{
              [model = QPointer<ui::AppModel>(&model)] { return model ? model->prompts() : std::vector<Prompt>{}; },
              [model = QPointer<ui::AppModel>(&model)] {
                  return model ? model->confirmations() : std::vector<Confirmation>{};
              },
              [model = QPointer<ui::AppModel>(&model)](const Prompt& prompt, bool accept) {
                  if (model) model->answerPrompt(prompt, accept);
              },
              [model = QPointer<ui::AppModel>(&model)](const Confirmation& confirmation, bool yes) {
                  if (model) model->answer(confirmation, yes);
              },
          },
          &QuestionPresenter::openQuestionPanel, parent) {
    connect(&model, &ui::AppModel::promptsChanged, this, &QuestionPresenter::listsChanged);
    connect(&model, &ui::AppModel::confirmationsChanged, this, &QuestionPresenter::listsChanged);
}

QuestionPresenter::QuestionPresenter(Lists lists, OpenPanel open, QObject* parent)
    : QObject(parent), lists_(std::move(lists)), open_(std::move(open)) {
    // Questions already open when the presenter is made are shown too.
    listsChanged();
}

// Most trays do not tell where their icon is, so the panel opens by the pointer.
std::unique_ptr<QWidget> QuestionPresenter::openQuestionPanel(std::unique_ptr<QWidget> content) {
    // The content is released into the panel, which takes it over; the presenter keeps only the
    // panel.
    auto panel = std::make_unique<MenuBarPanel>(MenuBarPanel::Mode::Question, content.release());
    panel->showNear(QRect());
    return panel;
}

QuestionPresenter::~QuestionPresenter() {
    // The panel is closed before the unique_ptr destroys it.
    if (panel_) panel_->close();
}

void QuestionPresenter::listsChanged() {
    // Coalesces changes: three signals in one turn schedule a single present.
    if (planned_) return;
    planned_ = true;
    QMetaObject::invokeMethod(this, &QuestionPresenter::present, Qt::QueuedConnection);
}

void QuestionPresenter::present() {
    // Cleared first, so a change made while presenting schedules a fresh look.
    planned_ = false;
    Question chosen;
    if (const auto prompts = lists_.prompts(); !prompts.empty()) {
        chosen = prompts.front();
    } else if (const auto confirmations = lists_.confirmations(); !confirmations.empty()) {
        chosen = confirmations.front();
    }
    // A question is the same by its id, which is never reused.
    if (chosen == shown_) return;

    // Only a different chosen question closes the old panel; an answer closes it later, once its
    // question leaves the lists.
    if (panel_) {
        panel_->close();
        panel_.reset();
    }
    shown_ = chosen;
    // No question left, so the panel stays closed.
    if (std::holds_alternative<std::monostate>(shown_)) return;
    panel_ = open_(contentFor(shown_));
}

std::unique_ptr<QWidget> QuestionPresenter::contentFor(const Question& question) {
    if (const auto* prompt = std::get_if<Prompt>(&question)) {
        // Answered by id: a question already gone takes no answer.
        return std::make_unique<OfferQuestionView>(
            prompt->request, [this, asked = *prompt](bool accept) { lists_.answerPrompt(asked, accept); });
    }
    // present never passes the empty alternative, so a non-prompt question here is a confirmation.
    const auto& confirmation = std::get<Confirmation>(question);
    return std::make_unique<ui::SendConfirmationView>(
        confirmation.device, [this, asked = confirmation](bool yes) { lists_.answerConfirmation(asked, yes); });
}

}  // namespace twn::tray
