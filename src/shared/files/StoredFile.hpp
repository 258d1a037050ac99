#pragma once
// A received file placed in the destination folder, as the user interface is told of it.

#include "core/protocol/DeviceId.hpp"
#include "core/protocol/message/TransferId.hpp"

#include <string>

namespace twn::shared::files {

struct StoredFile {
    core::protocol::DeviceId sender;
    core::protocol::message::TransferId transferId;
    /// The full path of the placed file (bytes as the file system has them).
    std::string path;
};

}  // namespace twn::shared::files
