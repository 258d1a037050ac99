#pragma once
// The one failure of reading peer JSON: a syntax error of the strict reader or a type or range
// error of a field accessor. Its message is the detail a malformed-message result carries.

#include <stdexcept>
#include <string>

namespace twn::core::protocol::json {

class JsonViolation : public std::runtime_error {
public:
    explicit JsonViolation(const std::string& message) : std::runtime_error(message) {}
    explicit JsonViolation(const char* message) : std::runtime_error(message) {}
};

}  // namespace twn::core::protocol::json
