#pragma once
// What the desktop programs need of the file system for their own small files and folders: the
// configuration file, the single-instance folder, and the data and download folders made ready at
// start. Failures come back in the system's words, which the programs show.

#include "shared/files/PosixFiles.hpp"

#include <string>

namespace twn::shared::desktop {

/// An open descriptor, closed when it goes.
using OwnedDescriptor = files::PosixFiles::Descriptor;

/// The system's words for `errorNumber` ("Permission denied").
[[nodiscard]] std::string systemReason(int errorNumber);

/// Makes the data folder and its documents folder, and narrows a data folder that others may enter
/// (one made by an older version, by hand or under a wide umask) to this user. Throws
/// std::runtime_error "Tarnwick cannot use the data folder <folder>: <reason>".
void prepareDataFolder(const std::string& dataDirectory);

/// Makes the download folder and the folder of partial files. Throws std::runtime_error "Tarnwick
/// cannot use the download folder <folder>: <reason>".
void prepareDownloadFolder(const std::string& receivedFiles, const std::string& partials);

}  // namespace twn::shared::desktop
