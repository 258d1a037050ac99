#pragma once
// The application's setup over a temporary folder, as the model tests start it.

#include "ui/launch/AppSetup.hpp"

#include <filesystem>

namespace twn::test {

/// Data in `root`/data with its key file there, files received into `root`/Downloads.
inline ui::AppSetup appSetupIn(const std::filesystem::path& root) {
    ui::AppSetup setup;
    setup.dataDirectory = root / "data";
    setup.role = ui::AppSetup::App{root / "Downloads", root / "Downloads/.tarnwick-partial"};
    setup.version = "1.0";
    setup.identity = ui::AppSetup::File{root / "data/identity.key"};
    return setup;
}

}  // namespace twn::test
