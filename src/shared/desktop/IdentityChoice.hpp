#pragma once
// Where this device's identity is kept, chosen once per data folder and then recorded, so that the
// identity never moves silently: the Secret Service when one answers at the first start, otherwise
// the file "identity.key" in the data folder. A Secret Service that appears or vanishes later
// changes nothing; a record that cannot be read stops the start instead of choosing again.

#include "shared/identity/SecretStore.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <asio/thread_pool.hpp>

namespace twn::shared::desktop {

class IdentityChoice {
public:
    enum class Kind { SecretService, File };

    /// The record's file in the data folder; it holds one word and a line end.
    static constexpr std::string_view RECORD_NAME = "identity-store";
    static constexpr std::string_view SECRET_SERVICE_WORD = "secret-service";
    static constexpr std::string_view FILE_WORD = "file";
    /// The key file of the file choice, in the data folder.
    static constexpr std::string_view KEY_FILE_NAME = "identity.key";

    /// Asked only at the first start: whether a Secret Service answers now.
    using Probe = std::function<bool()>;

    IdentityChoice() = delete;

    /// The recorded choice of `dataDirectory` (which must exist). Without a record: the file when a
    /// key file is already there (an identity is never left behind), else the Secret Service when
    /// `secretServiceAnswers`, else the file; the choice is recorded durably before it is used, and
    /// of two processes choosing at once the first record wins. Throws identity::SecretStoreException
    /// when the record cannot be read or written or holds anything else.
    [[nodiscard]] static Kind choose(const std::string& dataDirectory, const Probe& secretServiceAnswers);

    /// The secret store of `kind`; `io` runs its blocking work and must outlive it.
    [[nodiscard]] static std::unique_ptr<identity::SecretStore> storeFor(Kind kind, const std::string& dataDirectory,
                                                                         asio::thread_pool& io);

    /// `choose`, then `storeFor`. A failed choice gives a store whose every call fails with that
    /// failure, so the start reports no identity with it as the cause. Blocking.
    [[nodiscard]] static std::unique_ptr<identity::SecretStore> chosenStore(const std::string& dataDirectory,
                                                                            asio::thread_pool& io,
                                                                            const Probe& secretServiceAnswers);

    /// Whether a Secret Service on the session bus opens a session now. Blocking.
    [[nodiscard]] static bool secretServiceAnswers();
};

/// "SecretService" or "File".
[[nodiscard]] std::string toString(IdentityChoice::Kind kind);

}  // namespace twn::shared::desktop
