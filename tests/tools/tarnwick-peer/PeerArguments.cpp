#include "PeerArguments.hpp"

#include "core/crypto/PublicKey.hpp"

#include <asio/ip/address.hpp>

#include <charconv>
#include <limits>
#include <system_error>

namespace twn::test::peer {

namespace {

using core::protocol::DeviceId;
using core::protocol::message::NotificationPayload;

/// The options of one command, read in order; each value-taking option takes the next argument.
class Options {
public:
    Options(const std::vector<std::string>& arguments, std::size_t from) : arguments_(arguments), at_(from) {}

    [[nodiscard]] bool done() const { return at_ >= arguments_.size(); }
    [[nodiscard]] const std::string& peek() const { return arguments_[at_]; }
    std::string take() { return arguments_[at_++]; }
    std::string valueOf(const std::string& option) {
        if (done()) throw UsageError(option + " needs a value");
        return take();
    }

private:
    const std::vector<std::string>& arguments_;
    std::size_t at_;
};

std::int64_t number(const std::string& option, const std::string& text, std::int64_t min, std::int64_t max) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < min || value > max) {
        throw UsageError(option + " takes a whole number from " + std::to_string(min) + " to " + std::to_string(max) +
                         ", not \"" + text + "\"");
    }
    return value;
}

std::uint16_t port(const std::string& option, const std::string& text) {
    return static_cast<std::uint16_t>(number(option, text, 1, std::numeric_limits<std::uint16_t>::max()));
}

std::string address(const std::string& option, const std::string& text) {
    std::error_code error;
    (void)asio::ip::make_address(text, error);
    if (error) throw UsageError(option + " takes a numeric IP address, not \"" + text + "\"");
    return text;
}

DeviceId deviceId(const std::string& option, const std::string& text) {
    std::optional<DeviceId> id = DeviceId::parse(text);
    if (!id) throw UsageError(option + " takes a device id of 32 lowercase hex characters, not \"" + text + "\"");
    return *id;
}

/// HOST:PORT, an IPv6 host in brackets ("[::1]:5000").
core::discovery::Endpoint endpoint(const std::string& option, const std::string& text) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) throw UsageError(option + " takes HOST:PORT, not \"" + text + "\"");
    std::string host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return core::discovery::Endpoint{.address = address(option, host), .port = port(option, text.substr(colon + 1))};
}

/// Reads one of the trigger options into `triggers`; false when `option` is none of them.
bool trigger(Options& options, const std::string& option, Triggers& triggers) {
    constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
    if (option == "--hold-at") {
        triggers.holdAt = number(option, options.valueOf(option), 0, MAX);
    } else if (option == "--hold-for") {
        triggers.holdForSeconds = number(option, options.valueOf(option), 0, 24 * 3600);
    } else if (option == "--cancel-at") {
        triggers.cancelAt = number(option, options.valueOf(option), 0, MAX);
    } else {
        return false;
    }
    return true;
}

void checkTriggers(const Triggers& triggers) {
    if (triggers.holdAt.has_value() != triggers.holdForSeconds.has_value()) {
        throw UsageError("--hold-at and --hold-for go together");
    }
}

[[noreturn]] void unknown(const std::string& command, const std::string& option) {
    throw UsageError("unknown option for " + command + ": \"" + option + "\"");
}

IdCommand parseId(Options options) {
    std::optional<std::string> keyFile;
    while (!options.done()) {
        const std::string option = options.take();
        if (option == "--key-file") {
            keyFile = options.valueOf(option);
        } else {
            unknown("id", option);
        }
    }
    if (!keyFile) throw UsageError("id needs --key-file");
    return IdCommand{.keyFile = *keyFile};
}

ReceiveCommand parseReceive(Options options) {
    ReceiveCommand command;
    std::optional<std::string> data, into;
    std::optional<std::uint16_t> listenPort;
    while (!options.done()) {
        const std::string option = options.take();
        if (option == "--data") {
            data = options.valueOf(option);
        } else if (option == "--into") {
            into = options.valueOf(option);
        } else if (option == "--port") {
            listenPort = port(option, options.valueOf(option));
        } else if (option == "--host") {
            command.host = address(option, options.valueOf(option));
        } else if (option == "--key-file") {
            command.keyFile = options.valueOf(option);
        } else if (option == "--trust") {
            const std::string trusted = options.valueOf(option);
            if (!core::protocol::isLowercaseHex(trusted, DeviceId::HEX_LENGTH) &&
                !core::protocol::isLowercaseHex(trusted, 2 * core::crypto::PublicKey::SIZE)) {
                throw UsageError("--trust takes a device id (32 lowercase hex) or a public key (64), not \"" + trusted +
                                 "\"");
            }
            command.trust.push_back(trusted);
        } else if (option == "--answer-prompts") {
            const std::string answer = options.valueOf(option);
            if (answer != "yes" && answer != "no") throw UsageError("--answer-prompts takes yes or no");
            command.answerPrompts = answer == "yes";
        } else if (option == "--advertise") {
            command.advertise = true;
        } else if (option == "--name") {
            command.name = options.valueOf(option);
            if (command.name.empty()) throw UsageError("--name takes a device name");
        } else if (option == "--fail-first-flush") {
            command.failFirstFlush = true;
        } else if (!trigger(options, option, command.triggers)) {
            unknown("receive", option);
        }
    }
    if (!data || !into || !listenPort) throw UsageError("receive needs --data, --into and --port");
    if (data->empty() || into->empty()) throw UsageError("--data and --into take a folder");
    checkTriggers(command.triggers);
    command.data = *data;
    command.into = *into;
    command.port = *listenPort;
    return command;
}

SendCommand parseSend(Options options) {
    std::optional<std::variant<core::discovery::Endpoint, std::string>> target;
    std::optional<DeviceId> expect;
    std::optional<std::string> keyFile, data;
    std::vector<SendContent> contents;
    std::vector<std::string> files;
    Triggers triggers;
    bool onlyFiles = false;
    while (!options.done()) {
        const std::string option = options.take();
        if (onlyFiles || option.empty() || option.front() != '-') {
            files.push_back(option);
        } else if (option == "--") {
            onlyFiles = true;
        } else if (option == "--to" || option == "--discover") {
            if (target) throw UsageError("give one of --to and --discover, once");
            const std::string value = options.valueOf(option);
            if (option == "--to") {
                target = endpoint(option, value);
            } else {
                if (value.empty()) throw UsageError("--discover takes a device name");
                target = value;
            }
        } else if (option == "--expect") {
            expect = deviceId(option, options.valueOf(option));
        } else if (option == "--key-file") {
            keyFile = options.valueOf(option);
        } else if (option == "--data") {
            data = options.valueOf(option);
        } else if (option == "--text") {
            contents.emplace_back(send_content::Text{options.valueOf(option)});
        } else if (option == "--notification") {
            const std::string json = options.valueOf(option);
            const std::span bytes(reinterpret_cast<const std::uint8_t*>(json.data()), json.size());
            auto parsed = NotificationPayload::parse(bytes);
            auto* valid = std::get_if<core::protocol::message::Valid<NotificationPayload>>(&parsed);
            if (valid == nullptr) throw UsageError("--notification takes a notification object: " + toString(parsed));
            contents.emplace_back(send_content::Notification{valid->value});
        } else if (!trigger(options, option, triggers)) {
            unknown("send", option);
        }
    }
    if (!files.empty()) contents.emplace_back(send_content::Files{files});
    if (!target) throw UsageError("send needs --to HOST:PORT or --discover NAME");
    if (!expect) throw UsageError("send needs --expect ID");
    if (contents.size() != 1) throw UsageError("send takes one of --text, --notification or files");
    checkTriggers(triggers);
    return SendCommand{.target = std::move(*target),
                       .expect = std::move(*expect),
                       .keyFile = std::move(keyFile),
                       .data = std::move(data),
                       .content = std::move(contents.front()),
                       .triggers = triggers};
}

}  // namespace

Command parseArguments(const std::vector<std::string>& arguments) {
    if (arguments.empty()) throw UsageError("no command given");
    const std::string& command = arguments.front();
    if (command == "id") return parseId(Options(arguments, 1));
    if (command == "receive") return parseReceive(Options(arguments, 1));
    if (command == "send") return parseSend(Options(arguments, 1));
    throw UsageError("unknown command \"" + command + "\"");
}

std::string usage() {
    return "usage:\n"
           "  tarnwick-peer id --key-file K\n"
           "  tarnwick-peer receive --data DIR --into DIR --port P [--host ADDRESS] [--key-file K]\n"
           "                [--trust ID]... [--answer-prompts yes|no] [--advertise] [--name NAME] "
           "[--fail-first-flush]\n"
           "                [--hold-at BYTES --hold-for SECONDS] [--cancel-at BYTES]\n"
           "  tarnwick-peer send (--to HOST:PORT | --discover NAME) --expect ID [--key-file K] [--data DIR]\n"
           "                (--text T | --notification JSON | FILE...)\n"
           "                [--hold-at BYTES --hold-for SECONDS] [--cancel-at BYTES]\n";
}

}  // namespace twn::test::peer
