#pragma once
// The receiving peer's storage for --fail-first-flush: the real one, whose first flush of received
// data fails as a disk's write-back error does (EIO), as a receiver whose disk lets it down.

#include "shared/files/FileInboundStorage.hpp"

#include <atomic>

namespace twn::test::peer {

class FailingFlushStorage final : public shared::files::FileInboundStorage {
public:
    using FileInboundStorage::FileInboundStorage;

protected:
    void flushFileSystem(shared::files::PosixFiles::Descriptor& open) const override;
    void flushFile(shared::files::PosixFiles::Descriptor& file) const override;

private:
    /// Throws the flush's failure the first time only.
    void failFirst() const;

    mutable std::atomic<bool> failed_{false};
};

}  // namespace twn::test::peer
