#pragma once
// What tarnwick-peer tells its driver: one JSON object per line on standard output, each with an
// "event" field, flushed at once so a driver reading the pipe sees it as it happens.

#include <nlohmann/json.hpp>

#include <cstdio>
#include <mutex>
#include <string>

namespace twn::test::peer {

class Events {
public:
    explicit Events(std::FILE* out = stdout) : out_(out) {}
    Events(const Events&) = delete;
    Events& operator=(const Events&) = delete;

    /// Writes `{"event": name, ...fields}` as one line. Any thread. Text that is not UTF-8 (a file
    /// name as the file system has it) is written with replacement characters.
    void emit(const std::string& name, nlohmann::json fields = nlohmann::json::object());

private:
    std::mutex mutex_;
    std::FILE* out_;
};

}  // namespace twn::test::peer
