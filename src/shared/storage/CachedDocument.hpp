#pragma once
// One stored JSON document held in memory: the value it holds, the lock that orders every read and
// change of it, and the change itself, saved then applied as one step that a cancel of the caller
// cannot split. Storage trouble is marked in DocumentWrites and never reaches the owner.
//
// The value lives either here, read from the document at the first use, or in an Observable that
// the owner publishes, read from the document only when the owner calls `load`; before that,
// changes start from what the Observable holds and are not saved over bytes nobody has read.

#include "core/async/AsyncMutex.hpp"
#include "core/async/Observable.hpp"
#include "shared/storage/DocumentStore.hpp"
#include "shared/storage/DocumentWrites.hpp"
#include "shared/storage/JsonDocument.hpp"
#include "shared/storage/SaveThenApply.hpp"
#include "shared/storage/StoredJson.hpp"

#include <asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

namespace twn::shared::storage {

/// How a value is kept in the document: `Stored` is what the serializer writes, `empty` what a
/// missing or undecodable document holds.
template <class Value, class Stored>
struct StoredForm {
    JsonSerializer<Stored> serializer;
    std::function<Value(Stored)> toValue;
    std::function<Stored(const Value&)> toStored;
    Stored empty{};
};

template <class Value, class Stored>
class CachedDocument final : private JsonDocumentBase {
public:
    /// One change: the document's bytes once it is made, and what it does to the value in memory.
    struct Change {
        DocumentPieces bytes;
        std::function<void(Value&)> apply;
    };

    /// Keeps the value here and reads the document at the first `read` or `change`. Does no file work.
    CachedDocument(DocumentStore& documents, std::string name, StoredForm<Value, Stored> form, DocumentWrites& writes)
        : JsonDocumentBase(documents, std::move(name), writes), form_(std::move(form)) {}
    /// Keeps the value in `published`, which must outlive this; reads the document only in `load`.
    CachedDocument(DocumentStore& documents, std::string name, StoredForm<Value, Stored> form, DocumentWrites& writes,
                   core::async::Observable<Value>& published)
        : JsonDocumentBase(documents, std::move(name), writes), form_(std::move(form)), published_(&published) {}

    using JsonDocumentBase::name;

    /// Reads the document again and holds (and publishes) what it gives; writes nothing.
    asio::awaitable<void> load() {
        auto guard = co_await mutex_.scopedLock();
        co_await loadUnderLock();
    }

    /// What `inspect` makes of the value, under the lock.
    template <class Inspect>
    asio::awaitable<std::invoke_result_t<Inspect, const Value&>> read(Inspect inspect) {
        auto guard = co_await mutex_.scopedLock();
        co_await loadedOnce();
        if (published_ == nullptr) co_return inspect(std::as_const(*cache_));
        const Value current = published_->value();
        co_return inspect(current);
    }

    /// Asks `plan` under the lock what to change, if anything, then saves and applies it. `plan`
    /// must not call back into this document.
    asio::awaitable<void> change(std::function<std::optional<Change>(const Value&)> plan) {
        auto guard = co_await mutex_.scopedLock();
        co_await loadedOnce();
        std::optional<Change> planned;
        if (published_ == nullptr) {
            planned = plan(std::as_const(*cache_));
        } else {
            const Value current = published_->value();
            planned = plan(current);
        }
        if (!planned) co_return;
        auto save = saveBytes(std::move(planned->bytes));
        std::function<void()> apply = [this, &planned] { applyUnderLock(planned->apply); };
        co_await saveThenApply(std::move(save), std::move(apply));
    }

    /// Replaces the value with what `next` gives; none, or a value equal to the current one, changes nothing.
    asio::awaitable<void> replace(std::function<std::optional<Value>(const Value&)> next) {
        std::function<std::optional<Change>(const Value&)> plan = [this, &next](const Value& current) {
            std::optional<Value> replacement = next(current);
            if (!replacement || *replacement == current) return std::optional<Change>();
            DocumentPieces bytes = onePiece(encode(*replacement));
            auto shared = std::make_shared<Value>(std::move(*replacement));
            return std::optional<Change>(
                Change{std::move(bytes), [shared](Value& value) { value = std::move(*shared); }});
        };
        co_await change(std::move(plan));
    }

    /// The whole document's bytes for `value`.
    [[nodiscard]] Bytes encode(const Value& value) const {
        return encodeDocument(form_.serializer, form_.toStored(value));
    }

    [[nodiscard]] const JsonSerializer<Stored>& serializer() const { return form_.serializer; }

private:
    asio::awaitable<void> loadedOnce() {
        if (published_ == nullptr && !cache_) co_await loadUnderLock();
    }

    asio::awaitable<void> loadUnderLock() {
        std::size_t size = 0;
        {
            std::optional<Stored> decoded;
            const std::function<bool(std::span<const std::uint8_t>)> accept = [&](std::span<const std::uint8_t> bytes) {
                size = bytes.size();
                decoded = decodeDocument(form_.serializer, bytes);
                return decoded.has_value();
            };
            co_await loadBytes(accept);
            Value value = form_.toValue(decoded ? std::move(*decoded) : form_.empty);
            if (published_ == nullptr) {
                cache_ = std::move(value);
            } else {
                published_->set(std::move(value));
            }
        }
        releaseFreedMemory(size);
    }

    void applyUnderLock(const std::function<void(Value&)>& apply) {
        if (published_ == nullptr) {
            apply(*cache_);
            return;
        }
        Value next = published_->value();
        apply(next);
        published_->set(std::move(next));
    }

    StoredForm<Value, Stored> form_;
    core::async::Observable<Value>* published_ = nullptr;
    core::async::AsyncMutex mutex_;
    std::optional<Value> cache_;
};

}  // namespace twn::shared::storage
