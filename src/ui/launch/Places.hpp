#pragma once
// Where both desktop programs meet: the data folder that the tray application and the share program
// share, the hand-off folders of the share program's records inside it, and whether the identity
// key may live in the Secret Service. On Linux the shared container is the data folder itself.

#include <string>
#include <string_view>

namespace twn::ui {

class Places {
public:
    /// The folder, in the container, where each share session writes its records.
    static constexpr std::string_view RECORDS = "records";
    /// The folder, in the container, where the application keeps records while it takes them over.
    static constexpr std::string_view ADOPTING = "adopting";

    /// Throws std::invalid_argument when `container` is not an absolute path.
    Places(std::string container, bool identityInSecretService);

    /// The shared data folder, without a trailing slash.
    [[nodiscard]] const std::string& container() const noexcept { return container_; }
    /// False only when the configuration asks for the key file instead of the Secret Service.
    [[nodiscard]] bool identityInSecretService() const noexcept { return identityInSecretService_; }

    /// `container` + "/records".
    [[nodiscard]] std::string records() const;
    /// `container` + "/adopting".
    [[nodiscard]] std::string adopting() const;

    friend bool operator==(const Places&, const Places&) = default;

private:
    std::string container_;
    bool identityInSecretService_;
};

}  // namespace twn::ui
