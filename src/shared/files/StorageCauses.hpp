#pragma once
// What a failed file-system step means to the user of received files: one of the few storage causes
// the interface can put in plain words.

#include "core/admission/StorageCause.hpp"

#include <exception>
#include <optional>
#include <string>

namespace twn::shared::files {

class StorageCauses {
public:
    StorageCauses() = delete;

    /// The cause an error number of a file-system call stands for.
    [[nodiscard]] static core::admission::StorageCause ofError(int errorNumber);
    /// The cause of a storage failure: that of the file-system error at its root, through the causes
    /// that storage failures carry; Other when it has none.
    [[nodiscard]] static core::admission::StorageCause of(const std::exception_ptr& failure);
    /// Why this process may not add or remove entries in the folder `path`, or none when it may. It
    /// asks the file system's permission check and writes nothing, so it leaves nothing behind
    /// whenever the machine stops.
    [[nodiscard]] static std::optional<core::admission::StorageCause> cannotWriteIn(const std::string& path);
};

}  // namespace twn::shared::files
