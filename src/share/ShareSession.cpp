#include "share/ShareSession.hpp"

#include "shared/desktop/FolderPaths.hpp"
#include "ui/launch/AppStarted.hpp"
#include "ui/launch/SingleInstance.hpp"
#include "ui/launch/SystemLog.hpp"
#include "ui/model/QtPosting.hpp"
#include "ui/texts/TransferTexts.hpp"

#include "shared/desktop/DataFolder.hpp"

#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <exception>
#include <utility>

#include <sys/stat.h>

namespace twn::share {

namespace {

/// The key file's path in `dataDirectory` when what is there is neither a file nor a link, which
/// the application never takes for a key.
std::optional<std::string> keyThatIsNoKey(const std::string& dataDirectory) {
    const std::string path = shared::desktop::joinPath(dataDirectory, shared::desktop::DataFolder::KEY_FILE_NAME);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return std::nullopt;
    return path;
}

template <class... F>
struct SessionVisitor : F... {
    using F::operator()...;
};
// clang 14 deduces no aggregate's arguments by itself.
template <class... F>
SessionVisitor(F...) -> SessionVisitor<F...>;

/// “a.bin”, “b.bin” and “c.bin” up to a few names, else how many.
std::string sessionNamed(const std::vector<std::string>& paths) {
    if (paths.size() > ShareSession::NAMED_FILES) return ui::fileCountText(paths.size());
    std::string named;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i > 0) named += i + 1 == paths.size() ? " and " : ", ";
        named += "\u201C" + ui::fileNameOf(paths[i]) + "\u201D";
    }
    return named;
}

std::string sessionJoined(const std::vector<std::string>& texts) {
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) joined += '\n';
        joined += texts[i];
    }
    return joined;
}

/// Why a try did not start, in the words a transfer that ended for the same reason has: a file that
/// cannot be read is said so whether the send found it before it started or while it ran.
std::string refusalMessage(const ui::AppModel::Listed& listed, const std::string& device) {
    if (listed.refused) {
        if (const auto* unreadable = std::get_if<shared::desktop::send_refusal::Unreadable>(&*listed.refused)) {
            return ui::NOT_SENT_TO + device + ": " + ui::sourceTroubleText(ui::fileNameOf(unreadable->path), true);
        }
    }
    return listed.failure.value_or(std::string());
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
                          [](const stage::Sent& s) {
                              return "Sent(to=" + s.to + (s.note.empty() ? std::string() : ", " + s.note) + ")";
                          },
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
        // The application may have been opened and stopped at a key that is no key: that, not
        // opening it, is what to do something about.
        if (configuration) {
            if (auto blocked = keyThatIsNoKey(configuration->places.container())) {
                setStage(stage::NoIdentity{*blocked + std::string(NOT_A_KEY)});
                return;
            }
        }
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
            Looked looked{load ? load() : SharedItems::Loaded{}, {}};
            looked.fileSizes = fileSizes(looked.loaded.items.files);
            return looked;
        },
        [](ShareSession& session, Looked looked) { session.looked(std::move(looked)); });
}

void ShareSession::looked(Looked looked) {
    if (closing_) return;
    items_ = std::move(looked.loaded.items);
    leftOut_ = std::move(looked.loaded.leftOut);
    fileSizes_ = std::move(looked.fileSizes);
    fileBytes_ = addedSizes(fileSizes_);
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

shared::desktop::SendChoice ShareSession::allItems() const {
    shared::desktop::SendChoice all;
    if (!items_.texts.empty()) all.text = sessionJoined(items_.texts);
    all.files = items_.files;
    return all;
}

shared::desktop::SendChoice ShareSession::nextSend() const {
    if (retry_ && tries_.lastDevice()) return tries_.next(*tries_.lastDevice()).choice;
    return allItems();
}

shared::desktop::SendTries::Try ShareSession::shownTry() const {
    // The same thing before, during and after a try: what Try Again sends is what the try then carries.
    if (tryDevice_ && (std::holds_alternative<stage::Sending>(stage_) || std::holds_alternative<stage::Sent>(stage_))) {
        return try_;
    }
    if (retry_ && tries_.lastDevice()) return tries_.next(*tries_.lastDevice());
    shared::desktop::SendTries::Try all{allItems(), {}};
    for (std::size_t i = 0; i < items_.files.size(); ++i) all.origin.push_back(i);
    return all;
}

SharedItems ShareSession::nextItems() const {
    const shared::desktop::SendChoice shown = shownTry().choice;
    SharedItems items;
    items.files = shown.files;
    if (shown.text) items.texts = items_.texts;
    return items;
}

std::int64_t ShareSession::nextFileBytes() const {
    std::vector<std::int64_t> sizes;
    for (const std::size_t file : shownTry().origin) {
        if (file < fileSizes_.size()) sizes.push_back(fileSizes_[file]);
    }
    return addedSizes(sizes);
}

std::string ShareSession::nextNote() const {
    if (!retry_ || !tries_.lastDevice()) return {};
    const shared::desktop::SendChoice next = nextSend();
    const bool everything = next.files.size() == items_.files.size() && next.text.has_value() == !items_.texts.empty();
    return everything ? std::string() : std::string(OTHER_DEVICE_GETS_ALL);
}

void ShareSession::send(const shared::app::NearbyDevice& device) {
    if (!model_ || !std::holds_alternative<stage::Choosing>(stage_)) return;
    if (model_->engine() == nullptr) return;
    if (!retry_) tries_ = shared::desktop::SendTries(allItems());
    // What one device holds says nothing of another: a try to a device not tried before carries everything.
    tryDevice_ = device.id;
    tryDeviceName_ = device.shown.name;
    try_ = tries_.next(device.id);
    // What is with the receiver from an earlier try stays counted: the bar runs once over every file.
    arrivedBytes_ = 0;
    std::vector<bool> carried(fileSizes_.size(), false);
    for (const std::size_t file : try_.origin) {
        if (file < carried.size()) carried[file] = true;
    }
    const std::vector<shared::desktop::SendTries::FileState>& held = tries_.files(device.id);
    for (std::size_t i = 0; i < held.size() && i < fileSizes_.size(); ++i) {
        if (!carried[i] && held[i] != shared::desktop::SendTries::FileState::Missing) arrivedBytes_ += fileSizes_[i];
    }
    retry_ = false;
    setStage(stage::Sending{device.shown.name});
    sends_.clear();
    earlyEnds_.clear();
    listed_.clear();
    ends_.clear();
    listing_ = true;
    endedPeer_.reset();
    sendFailure_.reset();
    cancelledHere_ = false;
    // The send may travel as several transfers, some started only once others have arrived: it has
    // ended only once every one of them has, or a close after the first end would cancel the others.
    model_->send(try_.choice.text, try_.choice.files, device,
                 ui::whileAlive(this, [](ShareSession& session,
                                         ui::AppModel::Listed listed) { session.sendStarted(std::move(listed)); }),
                 try_.choice.resumes);
}

void ShareSession::sendStarted(ui::AppModel::Listed listed) {
    if (!listing_) return;
    listing_ = listed.more;
    // A part that could not start ends the send like a part that did not arrive; the parts that
    // did start are followed to their end all the same.
    if (listed.failure && !sendFailure_) sendFailure_ = refusalMessage(listed, tryDeviceName_);
    for (const shared::desktop::SendPart& part : listed.parts) {
        sends_.push_back(part.transferId);
        listed_.push_back(part);
    }
    Q_EMIT sendsChanged();
    std::vector<shared::app::EndedTransfer> early = std::move(earlyEnds_);
    earlyEnds_.clear();
    for (const shared::app::EndedTransfer& ended : early) sendEnded(ended);
    if (!sends_.empty() || listing_) return;
    if (listed_.empty()) {
        // Nothing was listed, so no end follows: the window must not wait for one.
        retry_ = true;
        setStage(stage::Failed{failureMessage(sendFailure_.value_or(SEND_NOT_STARTED))});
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
    const auto part = std::find_if(listed_.begin(), listed_.end(), [&](const shared::desktop::SendPart& listed) {
        return listed.transferId == ended.offer().transferId;
    });
    if (part != listed_.end())
        ends_.push_back(shared::desktop::PartEnd{*part, ended.offer(), result, ended.itemsSent()});
    if (std::holds_alternative<core::sender::send_result::Completed>(result)) {
        for (const auto& item : ended.offer().items) {
            if (item.kind == core::protocol::message::ItemKind::File) arrivedBytes_ += item.size;
        }
    } else if (cancelled != nullptr && !cancelled->byPeer) {
        cancelledHere_ = true;
    } else if (const std::optional<std::string> text = ui::notSentText(ended); text && !sendFailure_) {
        sendFailure_ = ui::NOT_SENT_TO + *endedPeer_ + ": " + *text;
    }
    Q_EMIT sendsChanged();
    if (sends_.empty() && !listing_) concludeSend();
}

void ShareSession::concludeSend() {
    if (tryDevice_) tries_.record(*tryDevice_, try_, ends_);
    if (tryDevice_ && tries_.done(*tryDevice_)) {
        // What only this side counts as there stays in doubt to the end, in the words it had.
        setStage(stage::Sent{endedPeer_.value_or(tryDeviceName_), sentWholeLine()});
        closeSoon();
        return;
    }
    if (!sendFailure_ && cancelledHere_) {
        setStage(stage::Choosing{});
        return;
    }
    // Try Again sends only what is not with the receiver; the window says what is.
    retry_ = true;
    setStage(stage::Failed{failureMessage(sendFailure_.value_or(SEND_NOT_STARTED))});
}

std::string ShareSession::failureMessage(const std::string& failure) const {
    using FileState = shared::desktop::SendTries::FileState;
    if (!tryDevice_) return failure;
    const std::vector<FileState>& states = tries_.files(*tryDevice_);
    std::string message = failure;
    const auto filesArrived = static_cast<std::size_t>(std::count(states.begin(), states.end(), FileState::Arrived));
    std::string what;
    if (tries_.all().text && tries_.textArrived(*tryDevice_)) what = THE_TEXT;
    if (filesArrived > 0) {
        if (!what.empty()) what += " and ";
        what += std::to_string(filesArrived) + " of " + ui::fileCountText(states.size());
    }
    if (!what.empty()) message += "\n" + (ARRIVED + what);
    if (const std::string whole = sentWholeLine(); !whole.empty()) message += "\n" + whole;
    return message;
}

std::string ShareSession::sentWholeLine() const {
    if (!tryDevice_) return {};
    std::vector<std::string> whole;
    for (const std::size_t file : tries_.mayHaveArrived(*tryDevice_)) whole.push_back(tries_.all().files[file]);
    if (whole.empty()) return {};
    return SENT_WHOLE + sessionNamed(whole);
}

void ShareSession::sendFailed(const std::string& message, const std::string&) {
    // The session's own send learns of this with its listing, beside what of it did start.
    if (listing_ || !sends_.empty()) return;
    setStage(stage::Failed{message});
}

}  // namespace twn::share
