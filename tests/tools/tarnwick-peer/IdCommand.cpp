#include "Commands.hpp"
#include "core/crypto/OpenSslCryptoProvider.hpp"
#include "shared/identity/FileSecretStore.hpp"
#include "shared/identity/LoadOrCreateIdentity.hpp"

namespace twn::test::peer {

asio::awaitable<int> runId(IdCommand command, Context context) {
    const core::crypto::OpenSslCryptoProvider crypto;
    shared::identity::FileSecretStore secrets(command.keyFile, context.io);
    const shared::identity::IdentityResult result = co_await shared::identity::loadOrCreateIdentity(crypto, secrets);
    const auto* ready = std::get_if<shared::identity::IdentityResult::Ready>(&result);
    if (ready == nullptr) {
        context.events.emit("error", {{"message", "no identity in " + command.keyFile + ": " + toString(result)}});
        co_return FAILED;
    }
    context.events.emit("id", {{"deviceId", ready->identity.deviceId().hex()},
                               {"publicKey", ready->identity.publicKey().hex()},
                               {"created", ready->created}});
    co_return 0;
}

}  // namespace twn::test::peer
