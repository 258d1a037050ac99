#pragma once
// Why storage could not take received data, in the few kinds its user can act on.

#include <string_view>

namespace twn::core::admission {

enum class StorageCause {
    /// This program may not write there.
    NoPermission,
    /// The file system takes no writes at all.
    ReadOnly,
    /// No space is left, or none that this user may take.
    Full,
    /// Anything else: a failing disk, a folder that is gone, a conflict among our own files.
    Other,
};

/// "NoPermission", "ReadOnly", "Full", "Other".
[[nodiscard]] std::string_view toString(StorageCause cause);

}  // namespace twn::core::admission
