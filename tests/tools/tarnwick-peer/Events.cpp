#include "Events.hpp"

namespace twn::test::peer {

void Events::emit(const std::string& name, nlohmann::json fields) {
    nlohmann::json line = nlohmann::json::object();
    line["event"] = name;
    for (auto& [key, value] : fields.items()) line[key] = std::move(value);
    const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fflush(out_);
}

}  // namespace twn::test::peer
