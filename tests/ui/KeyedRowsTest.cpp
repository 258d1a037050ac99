/*
 * Checks that KeyedRows keeps exactly one row widget per id, in the listed order, inside a layout
 * that also holds a note before the rows and a stretch after them. KeyedRowsBox builds that layout
 * and hands KeyedRows three callbacks: idOf keys each item, make creates a label and counts how
 * often each id was made, and present writes the item's figure and position into the row. Each
 * case shows one list and then another. Before the second show, every row's layout item is marked
 * with right alignment, so a row that was taken out and put back loses the mark. The test then
 * checks order, widget identity, text, index, and that rows whose ids left are hidden at once and
 * deleted only once deferred deletions are processed.
 */
#include "ui/widgets/KeyedRows.hpp"

#include "ui/QtTestApplication.hpp"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace twn::ui {
namespace {

// Makes sure a Qt application exists before any test here creates widgets.
[[maybe_unused]] const bool keyedRowsTestApplication = (test::QtTestApplication::ensure(), true);

struct KeyedRowsItem {
    std::string id;
    int figure = 0;
};

/// A list as a view has it: a note before the rows, a stretch after them.
class KeyedRowsBox {
public:
    // box_ is declared before layout_ and rows_, so the box exists when the layout is parented to
    // it. The note and stretch are added after rows_ is built; the rows then sit from layout index
    // 1 onward, as the checks below expect.
    KeyedRowsBox()
        : layout_(new QVBoxLayout(&box_)),
          rows_(*layout_, 1,
                {
                    .idOf = [](const KeyedRowsItem& item) { return item.id; },
                    .make =
                        [this](const KeyedRowsItem& item) {
                            // Counts creations per id, so the test can prove a kept row is never
                            // made a second time.
                            ++made_[item.id];
                            return new QLabel(&box_);
                        },
                    .present =
                        [](QLabel& row, const KeyedRowsItem& item, std::size_t index) {
                            row.setText(QString::number(item.figure));
                            // Stores the position present was given, so the test can compare it
                            // with the row's place in the list.
                            row.setProperty("index", static_cast<int>(index));
                        },
                }) {
        layout_->addWidget(new QLabel(QStringLiteral("none"), &box_));
        layout_->addStretch(1);
    }

    QVBoxLayout& layout() { return *layout_; }
    KeyedRows<KeyedRowsItem, QLabel>& rows() { return rows_; }
    [[nodiscard]] int made(const std::string& id) const { return made_.contains(id) ? made_.at(id) : 0; }

private:
    QWidget box_;
    QVBoxLayout* layout_;
    KeyedRows<KeyedRowsItem, QLabel> rows_;
    std::map<std::string, int> made_;
};

/// The items of IDS; each is shown with a figure of its own, so a row shows which item it was given.
std::vector<KeyedRowsItem> keyedRowsItems(const std::vector<std::string>& ids, int firstFigure) {
    std::vector<KeyedRowsItem> items;
    // Figures follow list positions: ids {b, a, b} with firstFigure 200 get 200, 201 and 202.
    for (const std::string& id : ids) items.push_back({id, firstFigure + static_cast<int>(items.size())});
    return items;
}

struct KeyedRowsCase {
    std::string_view name;
    std::vector<std::string> before;
    std::vector<std::string> after;
    /// The rows listed before and after that the change must leave where they stand in the layout.
    std::vector<std::string> untouched;
};

TEST(KeyedRowsTest, KeepsARowPerIdInTheListedOrderAndMovesOnlyRowsOutOfPlace) {
    // untouched lists the rows that must keep their layout item. In "the first goes last" (a,b,c
    // to b,c,a), only a stays where it is while b and c are moved in front of it. In the duplicate
    // case, {b,a,b} gives rows b then a, and b shows 200.
    const KeyedRowsCase cases[] = {
        {"first rows", {}, {"a", "b", "c"}, {}},
        {"the same list again", {"a", "b", "c"}, {"a", "b", "c"}, {"a", "b", "c"}},
        {"one goes from the middle", {"a", "b", "c"}, {"a", "c"}, {"a", "c"}},
        {"one comes in the middle", {"a", "c"}, {"a", "b", "c"}, {"a", "c"}},
        {"the last comes first", {"a", "b", "c"}, {"c", "a", "b"}, {"a", "b"}},
        {"the first goes last", {"a", "b", "c"}, {"b", "c", "a"}, {"a"}},
        {"two swap", {"a", "b"}, {"b", "a"}, {"a"}},
        {"all go", {"a", "b"}, {}, {}},
        {"all new", {"a", "b"}, {"c", "d"}, {}},
        {"an id listed twice is one row, the first listed", {"a"}, {"b", "a", "b"}, {}},
    };
    for (const KeyedRowsCase& c : cases) {
        SCOPED_TRACE(c.name);
        KeyedRowsBox box;
        box.rows().show(keyedRowsItems(c.before, 100));
        std::map<std::string, QPointer<QLabel>> rowBefore;
        for (const auto& [id, row] : box.rows().rows()) {
            rowBefore[id] = row;
            // What the layout holds for a row goes with its place in it: a row taken out and put
            // back comes without it.
            box.layout().setAlignment(row, Qt::AlignRight);
        }

        const std::vector<KeyedRowsItem> after = keyedRowsItems(c.after, 200);
        box.rows().show(after);

        // The expected order drops repeated ids and keeps each at its first listing.
        std::vector<std::string> expected;
        for (const std::string& id : c.after) {
            if (std::find(expected.begin(), expected.end(), id) == expected.end()) expected.push_back(id);
        }
        const auto rows = box.rows().rows();
        ASSERT_EQ(rows.size(), expected.size());
        EXPECT_EQ(box.rows().empty(), expected.empty());
        // The layout holds the note, then one item per row, then the stretch: 2 + rows.
        ASSERT_EQ(box.layout().count(), static_cast<int>(expected.size()) + 2) << "the note, the rows, the stretch";
        EXPECT_EQ(box.layout().itemAt(0)->widget()->property("text").toString(), QStringLiteral("none"));
        EXPECT_NE(box.layout().itemAt(box.layout().count() - 1)->spacerItem(), nullptr);
        for (std::size_t index = 0; index < expected.size(); ++index) {
            const std::string& id = expected[index];
            SCOPED_TRACE(id);
            // first is the position of the id's first listing, so the row should show 200 + first;
            // for {b,a,b}, b shows "200" and a shows "201".
            const int first = static_cast<int>(std::find(c.after.begin(), c.after.end(), id) - c.after.begin());
            EXPECT_EQ(rows[index].first, id);
            QLabel* row = rows[index].second;
            EXPECT_EQ(box.layout().itemAt(1 + static_cast<int>(index))->widget(), row);
            EXPECT_EQ(box.rows().find(id), row);
            EXPECT_FALSE(row->isHidden());
            EXPECT_EQ(row->text(), QString::number(200 + first)) << "shows the first item listed with its id";
            EXPECT_EQ(row->property("index").toInt(), static_cast<int>(index));
            EXPECT_EQ(box.made(id), 1) << "a row is made once and kept";
            if (rowBefore.contains(id)) {
                EXPECT_EQ(rowBefore.at(id).data(), row) << "a kept row is the same widget";
            }
        }
        for (const std::string& id : c.untouched) {
            // indexOf finds the row's current place, and itemAt gives the layout item whose
            // alignment was set before the change.
            const QLayoutItem* item = box.layout().itemAt(box.layout().indexOf(box.rows().find(id)));
            EXPECT_EQ(item->alignment(), Qt::AlignRight) << id << " was taken out of the layout and put back";
        }
        // A row whose id went is hidden and out of the layout at once, and deleted only later: it may
        // be the one whose press is being handled.
        std::vector<QPointer<QLabel>> dropped;
        // Only ids that existed before the change can have been dropped; any id still expected is
        // skipped.
        for (const auto& [id, row] : rowBefore) {
            if (std::find(expected.begin(), expected.end(), id) != expected.end()) continue;
            SCOPED_TRACE(id);
            EXPECT_EQ(box.rows().find(id), nullptr);
            ASSERT_FALSE(row.isNull()) << "deleted at once";
            EXPECT_TRUE(row->isHidden());
            EXPECT_EQ(box.layout().indexOf(row.data()), -1);
            dropped.push_back(row);
        }
        // Processing deferred deletions here must destroy every dropped row, which the QPointers
        // then show as null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (const QPointer<QLabel>& row : dropped) EXPECT_TRUE(row.isNull()) << "never deleted";
    }
}

}  // namespace
}  // namespace twn::ui
