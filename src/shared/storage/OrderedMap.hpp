#pragma once
// A map that keeps its keys in the order they first entered: putting a present key replaces its
// value in place, a new key goes to the end. Stored documents keep their rows in this order.

#include <cstddef>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace twn::shared::storage {

template <class K, class V, class Hash = std::hash<K>>
class OrderedMap {
public:
    using Entry = std::pair<K, V>;

    [[nodiscard]] const V* find(const K& key) const {
        const auto found = index_.find(key);
        return found == index_.end() ? nullptr : &entries_[found->second].second;
    }
    [[nodiscard]] bool contains(const K& key) const { return index_.contains(key); }

    /// Replaces the value of a present key at its position, or adds the key at the end.
    void put(K key, V value) {
        if (const auto found = index_.find(key); found != index_.end()) {
            entries_[found->second].second = std::move(value);
            return;
        }
        index_.emplace(key, entries_.size());
        entries_.emplace_back(std::move(key), std::move(value));
    }

    /// True when the key was there.
    bool erase(const K& key) {
        const auto found = index_.find(key);
        if (found == index_.end()) return false;
        const std::size_t position = found->second;
        index_.erase(found);
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(position));
        for (std::size_t i = position; i < entries_.size(); ++i) index_[entries_[i].first] = i;
        return true;
    }

    void clear() {
        entries_.clear();
        index_.clear();
    }

    [[nodiscard]] const std::vector<Entry>& entries() const { return entries_; }
    [[nodiscard]] std::size_t size() const { return entries_.size(); }
    [[nodiscard]] bool empty() const { return entries_.empty(); }

    /// The values in map order.
    [[nodiscard]] std::vector<V> values() const {
        std::vector<V> result;
        result.reserve(entries_.size());
        for (const auto& entry : entries_) result.push_back(entry.second);
        return result;
    }

    friend bool operator==(const OrderedMap& a, const OrderedMap& b) { return a.entries_ == b.entries_; }

private:
    std::vector<Entry> entries_;
    std::unordered_map<K, std::size_t, Hash> index_;
};

}  // namespace twn::shared::storage
