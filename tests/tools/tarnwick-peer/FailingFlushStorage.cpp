#include "FailingFlushStorage.hpp"

#include "shared/files/PosixException.hpp"

#include <cerrno>

namespace twn::test::peer {

void FailingFlushStorage::failFirst() const {
    if (!failed_.exchange(true)) throw shared::files::PosixException("cannot flush received data", EIO);
}

void FailingFlushStorage::flushFileSystem(shared::files::PosixFiles::Descriptor& open) const {
    failFirst();
    FileInboundStorage::flushFileSystem(open);
}

void FailingFlushStorage::flushFile(shared::files::PosixFiles::Descriptor& file) const {
    failFirst();
    FileInboundStorage::flushFile(file);
}

}  // namespace twn::test::peer
