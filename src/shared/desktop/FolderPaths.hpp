#pragma once
// Folder names as the environment and the user's files give them: "/home/ann/" and "/home/ann" are
// one folder, and the root stays "/".

#include <string>
#include <string_view>

namespace twn::shared::desktop {

[[nodiscard]] inline std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

/// `folder` + "/" + `name`, with one slash whatever `folder` ends with.
[[nodiscard]] inline std::string joinPath(const std::string& folder, std::string_view name) {
    std::string joined = withoutTrailingSlashes(folder);
    if (joined.empty() || joined.back() != '/') joined += '/';
    return joined += name;
}

}  // namespace twn::shared::desktop
