#pragma once
// Stored content is not what the offer announced (a notification item that is no notification);
// the receiving conversation answers it with Error "invalid_message".

#include <optional>
#include <stdexcept>
#include <string>

namespace twn::core::admission {

class InvalidContentException : public std::runtime_error {
public:
    explicit InvalidContentException(std::optional<std::string> message = std::nullopt);

    [[nodiscard]] bool hasMessage() const noexcept { return hasMessage_; }

    /// The failure of a notification item whose bytes do not form a notification payload.
    [[nodiscard]] static InvalidContentException notANotification();

private:
    bool hasMessage_;
};

}  // namespace twn::core::admission
