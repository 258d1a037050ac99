#include "shared/files/PosixException.hpp"

#include <cerrno>
#include <cstring>

namespace twn::shared::files {

PosixException::PosixException(const std::string& what, int errorNumber)
    : std::runtime_error(what + ": " + reason(errorNumber)), errorNumber_(errorNumber) {}

PosixException::PosixException(const std::string& what) : PosixException(what, errno) {}

std::string PosixException::reason(int errorNumber) {
    char buffer[256];
    // The GNU strerror_r: thread-safe, and it answers "Unknown error N" for numbers it lacks.
    const char* text = strerror_r(errorNumber, buffer, sizeof buffer);
    if (text == nullptr || *text == '\0' || std::strncmp(text, "Unknown error", 13) == 0) {
        return "error " + std::to_string(errorNumber);
    }
    return text;
}

}  // namespace twn::shared::files
