#pragma once
// The rows of a list that the user sees change in place (the devices nearby, the devices known): one
// widget per id in a box layout, so that a row keeps its place, its state and its focus while its
// item stays listed, whatever else comes or goes.

#include <QBoxLayout>
#include <QLayoutItem>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace twn::ui {

template <typename Item, typename Row>
class KeyedRows {
public:
    struct Ways {
        /// The id that keys an item's row.
        std::function<std::string(const Item&)> idOf;
        /// A new row for an item listed for the first time, a child of the layout's widget; it is
        /// presented at once.
        std::function<Row*(const Item&)> make;
        /// Shows the item as it stands now in its row, which is at `index` of the list.
        std::function<void(Row&, const Item&, std::size_t index)> present;
    };

    /// The rows stand in `layout` from `offset` on, whatever it holds before and after them.
    KeyedRows(QBoxLayout& layout, int offset, Ways ways) : layout_(layout), offset_(offset), ways_(std::move(ways)) {}

    KeyedRows(const KeyedRows&) = delete;
    KeyedRows& operator=(const KeyedRows&) = delete;

    /// Shows `items` in their order. Two items of one id are one row: the first one listed is shown.
    void show(const std::vector<Item>& items) {
        std::vector<std::string> order;
        std::set<std::string> seen;
        for (const Item& item : items) {
            std::string id = ways_.idOf(item);
            if (!seen.insert(id).second) continue;
            auto found = byId_.find(id);
            if (found == byId_.end()) found = byId_.emplace(id, ways_.make(item)).first;
            ways_.present(*found->second, item, order.size());
            order.push_back(std::move(id));
        }
        for (auto it = byId_.begin(); it != byId_.end();) {
            if (seen.contains(it->first)) {
                ++it;
                continue;
            }
            // Later, not now: the row may be the one whose press is being handled.
            it->second->hide();
            layout_.removeWidget(it->second);
            it->second->deleteLater();
            it = byId_.erase(it);
        }
        // Only rows out of place move, so that a row that stays where it was is left untouched. The
        // rows before `index` are all in place, so a row to move stands after it and taking it out
        // shifts nothing before it.
        for (std::size_t index = 0; index < order.size(); ++index) {
            Row* row = byId_.at(order[index]);
            const int at = offset_ + static_cast<int>(index);
            const QLayoutItem* item = layout_.itemAt(at);
            if (item == nullptr || item->widget() != row) {
                layout_.removeWidget(row);
                layout_.insertWidget(at, row);
            }
            row->setVisible(true);
        }
        order_ = std::move(order);
    }

    /// The rows in the order shown, with their ids.
    [[nodiscard]] std::vector<std::pair<std::string, Row*>> rows() const {
        std::vector<std::pair<std::string, Row*>> shown;
        shown.reserve(order_.size());
        for (const std::string& id : order_) shown.emplace_back(id, byId_.at(id));
        return shown;
    }
    /// The row of this id; null when it is not listed.
    [[nodiscard]] Row* find(const std::string& id) const {
        const auto found = byId_.find(id);
        return found == byId_.end() ? nullptr : found->second;
    }
    [[nodiscard]] bool empty() const { return order_.empty(); }

private:
    QBoxLayout& layout_;
    int offset_;
    Ways ways_;
    std::map<std::string, Row*> byId_;
    std::vector<std::string> order_;
};

}  // namespace twn::ui
