/*
 * Holds the shared data folder with trailing slashes removed and derives its records and adopting
 * subfolders by joining fixed names onto it; the constructor rejects an empty or relative folder
 * with std::invalid_argument.
 */
#include "ui/launch/Places.hpp"

#include "shared/desktop/FolderPaths.hpp"

#include <stdexcept>
#include <utility>

namespace twn::ui {

Places::Places(std::string container, bool identityInSecretService)
    : container_(shared::desktop::withoutTrailingSlashes(std::move(container))),
      identityInSecretService_(identityInSecretService) {
    if (container_.empty() || container_.front() != '/') {
        throw std::invalid_argument("the shared folder must be an absolute path");
    }
}

std::string Places::records() const {
    return shared::desktop::joinPath(container_, RECORDS);
}

std::string Places::adopting() const {
    return shared::desktop::joinPath(container_, ADOPTING);
}

}  // namespace twn::ui
