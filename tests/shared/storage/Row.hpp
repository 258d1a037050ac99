#pragma once
// The row the document tests store: a required text, an integer and a Boolean that are left out at
// their defaults.

#include <cstdint>
#include <string>

namespace twn::shared::storage::testing {

struct Row {
    std::string name;
    std::int64_t count = 0;
    bool flag = false;
    friend bool operator==(const Row&, const Row&) = default;
};

}  // namespace twn::shared::storage::testing
