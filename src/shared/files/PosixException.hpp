#pragma once
// A failed file-system call: the step and the path it failed on, then the system's text for the
// error number.

#include <stdexcept>
#include <string>

namespace twn::shared::files {

class PosixException : public std::runtime_error {
public:
    /// `what` + ": " + the system's text for `errorNumber`.
    PosixException(const std::string& what, int errorNumber);
    /// The same with the calling thread's errno at this moment.
    explicit PosixException(const std::string& what);

    [[nodiscard]] int errorNumber() const noexcept { return errorNumber_; }

    /// The system's text for `errorNumber`, or "error " and the number when it has none.
    [[nodiscard]] static std::string reason(int errorNumber);

private:
    int errorNumber_;
};

}  // namespace twn::shared::files
