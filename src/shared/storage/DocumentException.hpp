#pragma once
// A failed read, write or delete of a stored document. Its message names the document, never the
// path: "document settings.json: Permission denied".

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace twn::shared::storage {

class DocumentException : public std::runtime_error {
public:
    explicit DocumentException(std::optional<std::string> message, std::exception_ptr cause = nullptr);

    [[nodiscard]] const std::optional<std::string>& message() const noexcept { return message_; }
    /// The failure that led to this one, or null (the file store never gives one).
    [[nodiscard]] const std::exception_ptr& cause() const noexcept { return cause_; }

private:
    std::optional<std::string> message_;
    std::exception_ptr cause_;
};

}  // namespace twn::shared::storage
