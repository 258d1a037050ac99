#pragma once
// How every store changes: the save of its document and the change of its memory (with what it
// publishes) happen as one step that a cancel of the caller cannot split, so memory never shows a
// change that is not on its way to disk.

#include <asio/awaitable.hpp>

#include <functional>

namespace twn::shared::storage {

/// Awaits `save`, then runs `apply`. A cancel already there when the step would begin skips it
/// whole: nothing is saved or applied. Once begun, the step runs to its end and the cancel is seen
/// at the caller's next wait. A failure of `save` skips `apply` and passes on. Whatever `save` and
/// `apply` refer to must outlive this call.
[[nodiscard]] asio::awaitable<void> saveThenApply(asio::awaitable<void> save, std::function<void()> apply);

}  // namespace twn::shared::storage
