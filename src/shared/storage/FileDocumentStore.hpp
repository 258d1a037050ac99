#pragma once
// The document store over one folder: each document is the file of its name there. Every file
// operation runs on the offload pool; a write goes through a hidden temporary file that is synced,
// renamed over the document and followed by a sync of the folder, so a power cut leaves the old
// document or the new one. New folders get mode 0700, documents 0600.

#include "shared/storage/DocumentStore.hpp"

#include <asio/thread_pool.hpp>

#include <sys/types.h>
#include <string>

namespace twn::shared::storage {

class FileDocumentStore final : public DocumentStore {
public:
    static constexpr mode_t FOLDER_MODE = 0700;
    static constexpr mode_t DOCUMENT_MODE = 0600;

    /// Does no file work; `directory` need not exist before the first write, and an empty one throws
    /// std::invalid_argument. `pool` runs the file work and must outlive every operation.
    FileDocumentStore(std::string directory, asio::thread_pool& pool);

    [[nodiscard]] const std::string& directory() const { return directory_; }

    asio::awaitable<void> remove(std::string name) override;
    asio::awaitable<std::optional<Bytes>> read(std::string name) override;
    asio::awaitable<void> write(std::string name, Bytes content) override;
    /// Writes the pieces as they are, none copied.
    asio::awaitable<void> writePieces(std::string name, DocumentPieces pieces) override;

private:
    std::string directory_;
    asio::thread_pool& pool_;
};

}  // namespace twn::shared::storage
