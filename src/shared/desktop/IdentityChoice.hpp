#pragma once
// Where this device's identity is kept, chosen once per data folder and then recorded, so that the
// identity never moves silently: the Secret Service when one answers at the first start and stores
// the new identity, otherwise the file "identity.key" in the data folder. The choice is recorded
// only once the identity is stored where it names, so a first start whose keyring may not store it
// (a dismissed prompt, a collection that stays locked) keeps it in the file instead of ending with
// none. A Secret Service that appears or vanishes later changes nothing; a record that cannot be
// read stops the start instead of choosing again. A new identity is made only where none was ever
// made: once the record (or a key file, or a link in its place) says one was, a store that no longer
// holds it gives the identity as missing, until the user confirms starting as a new device. The one
// move is the user's own: the setting that keeps the identity in the key file, with the keyring
// recorded, makes a new key there and records the key file once it is written. Only a regular file
// is read as the record or the key, and opening one never waits.

#include "shared/desktop/DataFolder.hpp"
#include "shared/identity/KeptSecretStore.hpp"
#include "shared/identity/SecretStore.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/thread_pool.hpp>

namespace twn::shared::desktop {

/// What a start asks of the identity's choice.
struct IdentityChoiceRules {
    /// False where the user's setting keeps the identity in the key file, whatever is recorded.
    bool keyring = true;
    /// What an identity that was made and is missing now leads to.
    identity::KeptSecretStore::WhenMissing whenMissing = identity::KeptSecretStore::WhenMissing::Stop;
};

class IdentityChoice {
public:
    enum class Kind { SecretService, File };

    /// The record's file in the data folder; it holds one word and a line end.
    static constexpr std::string_view RECORD_NAME = "identity-store";
    static constexpr std::string_view SECRET_SERVICE_WORD = "secret-service";
    static constexpr std::string_view FILE_WORD = "file";
    /// The key file of the file choice, in the data folder.
    static constexpr std::string_view KEY_FILE_NAME = DataFolder::KEY_FILE_NAME;

    /// Asked only at the first start: whether a Secret Service answers now.
    using Probe = std::function<bool()>;
    /// The Secret Service's store of a first start; `SecretServiceStore` in the program.
    using MakeKeyring = std::function<std::unique_ptr<identity::SecretStore>()>;

    using Rules = IdentityChoiceRules;

    IdentityChoice() = delete;

    /// The recorded choice of `dataDirectory`; none while nothing is recorded. Throws
    /// identity::SecretStoreException when the record cannot be read or holds anything else.
    [[nodiscard]] static std::optional<Kind> recorded(const std::string& dataDirectory);
    /// Records `kind` durably unless a choice is recorded already (of two processes recording at
    /// once the first wins), and gives the recorded choice. Throws identity::SecretStoreException.
    static Kind record(const std::string& dataDirectory, Kind kind);

    /// Records `kind` durably in place of the recorded choice: only for the move the user's setting
    /// asks for. Throws identity::SecretStoreException.
    static void moveRecord(const std::string& dataDirectory, Kind kind);

    /// The secret store of `kind`; `io` runs its blocking work and must outlive it.
    [[nodiscard]] static std::unique_ptr<identity::SecretStore> storeFor(Kind kind, const std::string& dataDirectory,
                                                                         asio::thread_pool& io);

    /// The store of `dataDirectory`'s identity (the folder must exist): the recorded one; without a
    /// record the key file when one (or a link) is there (recorded now: an identity is never left
    /// behind); both hold an identity that was made, so finding none there is a failure of kind
    /// Missing unless `rules` say to make a new one; else
    /// a store that reads and keeps the identity in the Secret Service when `secretServiceAnswers`,
    /// falls back to the key file when the Secret Service cannot store a new one, and records where
    /// once the identity is stored there. A Secret Service that answers but cannot be read is a
    /// failure, never a reason to make a new identity. A failed choice gives a store whose every
    /// call fails with that failure, so the start reports no identity with it as the cause. Blocking.
    [[nodiscard]] static std::unique_ptr<identity::SecretStore> chosenStore(const std::string& dataDirectory,
                                                                            asio::thread_pool& io,
                                                                            const Probe& secretServiceAnswers,
                                                                            MakeKeyring makeKeyring = {},
                                                                            Rules rules = {});

    /// Whether a Secret Service on the session bus opens a session now. Blocking.
    [[nodiscard]] static bool secretServiceAnswers();
};

/// "SecretService" or "File".
[[nodiscard]] std::string toString(IdentityChoice::Kind kind);

}  // namespace twn::shared::desktop
