#include "share/ShareSession.hpp"

#include "shared/desktop/FolderPaths.hpp"
#include "ui/launch/AppStarted.hpp"
#include "ui/launch/SingleInstance.hpp"
#include "ui/launch/SystemLog.hpp"
#include "ui/model/QtPosting.hpp"
#include "ui/texts/TransferTexts.hpp"

#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <exception>
#include <utility>

namespace twn::share {

namespace {

template <class... F>
struct SessionVisitor : F... {
    using F::operator()...;
};
// clang 14 deduces no aggregate's arguments by itself.
template <class... F>
SessionVisitor(F...) -> SessionVisitor<F...>;

std::string sessionJoined(const std::vector<std::string>& texts) {
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) joined += '\n';
        joined += texts[i];
    }
    return joined;
}

}  // namespace

std::string toString(const ShareStage& stage) {
    return std::visit(SessionVisitor{
                          [](const stage::Loading&) { return std::string("Loading"); },
                          [](const stage::AppNotSetUp&) { return std::string("AppNotSetUp"); },
                          [](const stage::NoIdentity&) { return std::string("NoIdentity"); },
                          [](const stage::StartFailed& s) { return "StartFailed(" + s.reason + ")"; },
                          [](const stage::NothingToSend&) { return std::string("NothingToSend"); },
                          [](const stage::Choosing&) { return std::string("Choosing"); },
                          [](const stage::Sending& s) { return "Sending(to=" + s.to + ")"; },
                          [](const stage::Sent& s) { return "Sent(to=" + s.to + ")"; },
                          [](const stage::Failed& s) { return "Failed(" + s.message + ")"; },
                      },
                      stage);
}

ShareSession::ShareSession(Load load, Finish finish, Options options, QObject* parent)
    : AppEvents(parent), load_(std::move(load)), finish_(std::move(finish)), options_(std::move(options)) {}

ShareSession::~ShareSession() {
    // The core ends before the session's own fields go, while the model could still reach them.
    model_.reset();
}

void ShareSession::start() {
    if (closing_ || model_) return;
    std::optional<ui::Configuration> configuration;
    try {
        configuration = options_.configuration
                            ? options_.configuration()
                            : ui::Configuration::read(ui::Configuration::Environment::ofProcess(), ui::systemLog());
    } catch (const std::exception& failure) {
        ui::systemLog().write(std::string("the share program finds no data folder: ") + failure.what());
    }
    if (!configuration || !ui::appHasStarted(configuration->places)) {
        setStage(stage::AppNotSetUp{});
        return;
    }
    // Each session records into a folder of its own, so that the application can take one over
    // while another session still writes.
    const std::string uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    records_ = shared::desktop::joinPath(configuration->places.records(), uuid);
    model_ = std::make_unique<ui::AppModel>(ui::AppSetup::forSender(*configuration, records_), this, options_.model);
    Q_EMIT modelChanged();
    connect(model_.get(), &ui::AppModel::phaseChanged, this, [this] {
        if (std::holds_alternative<ui::phase::Starting>(model_->phase())) return;
        started();
        // The model tries a failed start again: the window follows it.
        if (std::holds_alternative<stage::StartFailed>(stage_)) pickStage();
    });
    model_->start();
}

void ShareSession::started() {
    if (closing_ || loaded_) return;
    loaded_ = true;
    // Looking at the items and adding up the files' sizes asks the file system about each one, which
    // a network mount may take its time to answer: the window keeps drawing meanwhile.
    ui::runOffQt(
        this,
        [load = load_] {
            Looked looked{load ? load() : SharedItems::Loaded{}, 0};
            looked.fileBytes = totalFileSize(looked.loaded.items.files);
            return looked;
        },
        [](ShareSession& session, Looked looked) { session.looked(std::move(looked)); });
}

void ShareSession::looked(Looked looked) {
    if (closing_) return;
    items_ = std::move(looked.loaded.items);
    leftOut_ = std::move(looked.loaded.leftOut);
    fileBytes_ = looked.fileBytes;
    Q_EMIT itemsChanged();
    pickStage();
}

void ShareSession::pickStage() {
    if (closing_) return;
    if (std::holds_alternative<ui::phase::NoIdentity>(model_->phase())) {
        setStage(stage::NoIdentity{});
    } else if (const auto* failed = std::get_if<ui::phase::StartFailed>(&model_->phase())) {
        setStage(stage::StartFailed{failed->reason});
    } else if (!items_.empty()) {
        setStage(stage::Choosing{});
    } else {
        setStage(stage::NothingToSend{});
    }
}

void ShareSession::send(const shared::app::NearbyDevice& device) {
    if (!model_ || !std::holds_alternative<stage::Choosing>(stage_)) return;
    if (model_->engine() == nullptr) return;
    setStage(stage::Sending{device.shown.name});
    std::optional<std::string> text;
    if (!items_.texts.empty()) text = sessionJoined(items_.texts);
    sends_.clear();
    earlyEnds_.clear();
    listing_ = true;
    endedPeer_.reset();
    arrivedBytes_ = 0;
    sendFailure_.reset();
    cancelledHere_ = false;
    // The send may travel as several transfers, some started only once others have arrived: it has
    // ended only once every one of them has, or a close after the first end would cancel the others.
    model_->send(std::move(text), items_.files, device,
                 ui::whileAlive(this, [](ShareSession& session, ui::AppModel::Listed listed) {
                     session.sendStarted(std::move(listed));
                 }));
}

void ShareSession::sendStarted(ui::AppModel::Listed listed) {
    if (!listing_) return;
    listing_ = listed.more;
    sends_.insert(sends_.end(), listed.transfers.begin(), listed.transfers.end());
    Q_EMIT sendsChanged();
    std::vector<shared::app::EndedTransfer> early = std::move(earlyEnds_);
    earlyEnds_.clear();
    for (const shared::app::EndedTransfer& ended : early) sendEnded(ended);
    if (!sends_.empty() || listing_) return;
    if (!endedPeer_) {
        // Nothing was listed, so no end follows: the window must not wait for one.
        setStage(stage::Failed{SEND_NOT_STARTED});
        return;
    }
    concludeSend();
}

void ShareSession::tryAgain() {
    if (std::holds_alternative<stage::Failed>(stage_)) setStage(stage::Choosing{});
}

void ShareSession::close() {
    if (closing_) return;
    closing_ = true;
    Q_EMIT closingChanged();
    if (!model_) {
        // On the next turn, like the closing with a model, so a press never ends under its button.
        QTimer::singleShot(0, this, [this] { finishClosing(); });
        return;
    }
    // The core is closed only after its sends were cancelled, and the program ends only after every
    // task of the core has ended: nothing is left half-written.
    model_->cancelSending(ui::whileAlive(this, [](ShareSession& session, shared::desktop::Outcome<void>) {
        session.model_->shutdown(ui::whileAlive(
            &session, [](ShareSession& closed, shared::desktop::Outcome<void>) { closed.finishClosing(); }));
    }));
}

void ShareSession::finishClosing() {
    const QString folder =
        options_.instanceFolder.isEmpty() ? ui::SingleInstance::defaultFolder() : options_.instanceFolder;
    // Telling waits for the application's answer, up to its limit: off the Qt thread, so the window
    // stays drawn meanwhile.
    ui::runOffQt(
        this,
        [folder] {
            const ui::SingleInstance application(folder);
            // Nobody listening is the usual case: the application takes the records over at its next start.
            (void)application.tell(ui::SingleInstance::Word::Records);
        },
        [](ShareSession& session) {
            if (session.finish_) session.finish_();
        });
}

void ShareSession::closeSoon() {
    QTimer::singleShot(options_.closeDelay, this, [this] { close(); });
}

void ShareSession::setStage(ShareStage stage) {
    if (stage == stage_) return;
    stage_ = std::move(stage);
    Q_EMIT stageChanged();
}

void ShareSession::receivedText(const std::string&, const std::string&) {}

void ShareSession::receivedNotification(const core::protocol::message::NotificationPayload&, const std::string&) {}

void ShareSession::transferEnded(const shared::app::EndedTransfer& ended, const std::vector<std::string>&) {
    if (ended.incoming() || !ended.sent() || closing_) return;
    if (listing_ && std::find(sends_.begin(), sends_.end(), ended.offer().transferId) == sends_.end()) {
        earlyEnds_.push_back(ended);
        return;
    }
    sendEnded(ended);
}

void ShareSession::sendEnded(const shared::app::EndedTransfer& ended) {
    const auto found = std::find(sends_.begin(), sends_.end(), ended.offer().transferId);
    if (found == sends_.end()) return;
    sends_.erase(found);
    endedPeer_ = ui::endedPeerName(ended);
    const core::sender::SendResult& result = *ended.sent();
    const auto* cancelled = std::get_if<core::sender::send_result::Cancelled>(&result);
    if (std::holds_alternative<core::sender::send_result::Completed>(result)) {
        for (const auto& item : ended.offer().items) {
            if (item.kind == core::protocol::message::ItemKind::File) arrivedBytes_ += item.size;
        }
    } else if (cancelled != nullptr && !cancelled->byPeer) {
        cancelledHere_ = true;
    } else if (const std::optional<std::string> text = ui::sendResultText(result); text && !sendFailure_) {
        sendFailure_ = ui::NOT_SENT_TO + *endedPeer_ + ": " + *text;
    }
    Q_EMIT sendsChanged();
    if (sends_.empty() && !listing_) concludeSend();
}

void ShareSession::concludeSend() {
    if (sendFailure_) {
        setStage(stage::Failed{*sendFailure_});
    } else if (cancelledHere_) {
        setStage(stage::Choosing{});
    } else {
        setStage(stage::Sent{endedPeer_.value_or(std::string())});
        closeSoon();
    }
}

void ShareSession::sendFailed(const std::string& message, const std::string&) {
    // Nothing was sent, so no end follows.
    listing_ = false;
    sends_.clear();
    earlyEnds_.clear();
    setStage(stage::Failed{message});
}

}  // namespace twn::share
