#pragma once
// A stored list of rows, one per key, kept in memory in the order the keys first came. A change
// writes the whole list but neither copies the values in memory nor holds the list as one JSON
// value: each row is written in turn from the values as they stand, with the one that changes put
// in its place; the values change in place once the bytes are saved.
//
// The bytes of each row are kept once written, so that a change encodes only its own row: a large
// list (the inbound ledger holds offers of hundreds of items) changes on every transfer, and
// encoding every row again made each save cost as much as the whole list. The document is saved
// from those bytes as they are, never joined into one buffer first. They are given up when the
// allocator's quiet release runs, so an idle process holds only its values.

#include "shared/storage/CachedDocument.hpp"
#include "shared/storage/JsonArrayPieces.hpp"
#include "shared/storage/OrderedMap.hpp"
#include "shared/storage/QuietRelease.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace twn::shared::storage {

template <class Key, class Value, class Row, class Hash = std::hash<Key>>
class KeyedDocument {
public:
    using Map = OrderedMap<Key, Value, Hash>;

    /// How a value is kept as a row.
    struct Rows {
        JsonSerializer<Row> row;
        /// None drops the row when the document is read.
        std::function<std::optional<Value>(const Row&)> toValue;
        std::function<Row(const Value&)> toRow;
        std::function<Key(const Value&)> keyOf;
    };

    /// Reads nothing until the first operation.
    KeyedDocument(DocumentStore& documents, std::string name, Rows rows, DocumentWrites& writes)
        : rows_(std::move(rows)),
          document_(documents, std::move(name), form(rows_), writes),
          forgetting_(QuietRelease::allocator().beforeRelease([this] { forgetWrittenRows(); })) {}
    KeyedDocument(const KeyedDocument&) = delete;
    KeyedDocument& operator=(const KeyedDocument&) = delete;

    [[nodiscard]] static JsonSerializer<std::vector<Row>> serializer(const Rows& rows) {
        return listSerializer(rows.row);
    }

    /// Every value, in the order of their keys.
    asio::awaitable<std::vector<Value>> values() {
        const auto all = [](const Map& map) { return map.values(); };
        co_return co_await document_.read(all);
    }

    asio::awaitable<std::optional<Value>> find(Key key) {
        const auto valueOfKey = [&key](const Map& map) {
            const Value* found = map.find(key);
            return found == nullptr ? std::optional<Value>() : std::optional<Value>(*found);
        };
        co_return co_await document_.read(valueOfKey);
    }

    /// Replaces the value of its key in place, or adds it at the end.
    asio::awaitable<void> put(Value value) {
        auto shared = std::make_shared<Value>(std::move(value));
        std::function<std::optional<Change>(const Map&)> plan = [this, shared](const Map& map) {
            const Key key = rows_.keyOf(*shared);
            WrittenRow row = written(*shared);
            JsonArrayPieces pieces(map.size() + 1);
            {
                const std::scoped_lock lock(writtenMutex_);
                for (const auto& [existing, current] : map.entries()) {
                    pieces.add(existing == key ? row : writtenUnderLock(existing, current));
                }
            }
            if (!map.contains(key)) pieces.add(row);
            return std::optional<Change>(Change{pieces.take(), [this, key, shared, row](Map& values) {
                                                    values.put(key, std::move(*shared));
                                                    const std::scoped_lock lock(writtenMutex_);
                                                    written_.insert_or_assign(key, row);
                                                }});
        };
        co_await document_.change(std::move(plan));
    }

    /// Removes the value of `key`; an absent key changes nothing.
    asio::awaitable<void> erase(Key key) {
        std::function<std::optional<Change>(const Map&)> plan = [this, &key](const Map& map) {
            if (!map.contains(key)) return std::optional<Change>();
            JsonArrayPieces pieces(map.size());
            {
                const std::scoped_lock lock(writtenMutex_);
                for (const auto& [existing, current] : map.entries()) {
                    if (!(existing == key)) pieces.add(writtenUnderLock(existing, current));
                }
            }
            return std::optional<Change>(Change{pieces.take(), [this, key](Map& values) {
                                                    values.erase(key);
                                                    const std::scoped_lock lock(writtenMutex_);
                                                    written_.erase(key);
                                                }});
        };
        co_await document_.change(std::move(plan));
    }

    /// Gives up the rows' bytes kept from earlier saves; the next change writes every row afresh.
    void forgetWrittenRows() {
        const std::scoped_lock lock(writtenMutex_);
        std::unordered_map<Key, WrittenRow, Hash>().swap(written_);
    }

private:
    using Document = CachedDocument<Map, std::vector<Row>>;
    /// A row's bytes, shared with the saves under way that write them.
    using WrittenRow = std::shared_ptr<const Bytes>;
    using Change = typename Document::Change;

    static StoredForm<Map, std::vector<Row>> form(const Rows& rows) {
        return {
            serializer(rows),
            [toValue = rows.toValue, keyOf = rows.keyOf](std::vector<Row> stored) {
                Map map;
                for (const Row& row : stored) {
                    if (auto value = toValue(row)) {
                        Key key = keyOf(*value);
                        map.put(std::move(key), std::move(*value));
                    }
                }
                return map;
            },
            [toRow = rows.toRow](const Map& map) {
                std::vector<Row> stored;
                stored.reserve(map.size());
                for (const auto& entry : map.entries()) stored.push_back(toRow(entry.second));
                return stored;
            },
        };
    }

    [[nodiscard]] WrittenRow written(const Value& value) const {
        Bytes row = encodeDocument(rows_.row, rows_.toRow(value));
        row.shrink_to_fit();
        return std::make_shared<const Bytes>(std::move(row));
    }

    // The bytes of a value that is not changing: kept from an earlier save, or written now and kept.
    [[nodiscard]] const WrittenRow& writtenUnderLock(const Key& key, const Value& value) {
        auto found = written_.find(key);
        if (found == written_.end()) found = written_.emplace(key, written(value)).first;
        return found->second;
    }

    Rows rows_;
    Document document_;
    // The bytes of rows as last saved, by key; changed only with the value of their key, under the
    // document's lock, and dropped whole from the release's thread.
    std::mutex writtenMutex_;
    std::unordered_map<Key, WrittenRow, Hash> written_;
    // Last: no drop can run once the rest starts to go.
    QuietRelease::Hook forgetting_;
};

}  // namespace twn::shared::storage
