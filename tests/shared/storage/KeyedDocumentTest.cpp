#include "Row.hpp"
#include "shared/storage/DocumentWrites.hpp"
#include "shared/storage/JsonFields.hpp"
#include "shared/storage/KeyedDocument.hpp"
#include "support/LoopTest.hpp"
#include "support/MemoryDocumentStore.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace twn::shared::storage::testing {
namespace {

JsonSerializer<Row> rowSerializer() {
    return objectSerializer<Row>({
        field("name", &Row::name),
        defaultedField("count", &Row::count),
        defaultedField("flag", &Row::flag),
    });
}

std::string text(const Bytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

TEST(JsonFields, EachFieldIsWrittenAndReadByItsOneDescription) {
    struct Case {
        const char* name;
        Row row;
        std::string json;
    };
    const Case cases[] = {
        {"defaults left out", Row{"a", 0, false}, R"({"name":"a"})"},
        {"every field", Row{"b", -3, true}, R"({"name":"b","count":-3,"flag":true})"},
        {"empty text kept", Row{"", 7, false}, R"({"name":"","count":7})"},
    };
    const auto serializer = rowSerializer();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text(StoredJson::dump(serializer.encode(c.row))), c.json);
        EXPECT_EQ(serializer.decode(StoredJson::parse(StoredJson::dump(serializer.encode(c.row)))), c.row);
    }
}

TEST(JsonFields, ARowThatBreaksAFieldsRuleDoesNotDecode) {
    const char* const rows[] = {
        R"({"count":1})",                // a required text is missing
        R"({"name":"a","flag":1})",      // an integer where a Boolean belongs
        R"({"name":"a","count":true})",  // a Boolean where an integer belongs
        R"({"name":"a","count":1.5})",   // a float where an integer belongs
    };
    const auto list = listSerializer(rowSerializer());
    for (const char* row : rows) {
        SCOPED_TRACE(row);
        const std::string document = std::string("[") + row + "]";
        const Bytes bytes(document.begin(), document.end());
        EXPECT_FALSE(decodeDocument(list, bytes).has_value());
    }
}

TEST(JsonArrayBytes, GivesTheBytesOfTheWholeArray) {
    const std::vector<std::vector<Json>> cases{
        {},
        {Json::object()},
        {JsonWriter().string("a", "x").take(), Json::array(), JsonWriter().integer("n", -1).take()},
        {JsonWriter().string("bad", std::string("a\xFF") + "b").take(), JsonWriter().string("é", "\n").take()},
    };
    for (const auto& elements : cases) {
        JsonArrayBytes bytes;
        Json whole = Json::array();
        for (const auto& element : elements) {
            bytes.addWritten(StoredJson::dump(element));
            whole.push_back(element);
        }
        EXPECT_EQ(text(bytes.take()), text(StoredJson::dump(whole)));
    }
}

class KeyedDocumentTest : public test::LoopTest {
protected:
    using Document = KeyedDocument<std::string, Row, Row>;

    static Document::Rows rows() {
        return {
            rowSerializer(),
            [](const Row& row) { return row.name.empty() ? std::optional<Row>() : std::optional<Row>(row); },
            [](const Row& row) { return row; },
            [](const Row& row) { return row.name; },
        };
    }

    /// What the document would hold if it were written whole from `values`.
    static std::string wholeList(const std::vector<Row>& values) {
        return text(encodeDocument(Document::serializer(rows()), values));
    }

    test::MemoryDocumentStore store;
    DocumentWrites writes{nullptr};
    Document document{store, NAME, rows(), writes};
    static constexpr const char* NAME = "keyed.json";
};

TEST_F(KeyedDocumentTest, EachChangeWritesTheWholeListInKeyOrder) {
    const Row a{"a", 1};
    const Row b{"b", 2, true};
    const Row c{"c", 3, false};
    const Row newA{"a", 10};
    struct Step {
        const char* name;
        std::function<asio::awaitable<void>(Document&)> change;
        std::vector<Row> expected;
    };
    const Step steps[] = {
        {"first put", [&](Document& d) { return d.put(a); }, {a}},
        {"new keys go last", [&](Document& d) { return d.put(b); }, {a, b}},
        {"third", [&](Document& d) { return d.put(c); }, {a, b, c}},
        {"a present key keeps its place", [&](Document& d) { return d.put(newA); }, {newA, b, c}},
        {"erase from the middle", [](Document& d) { return d.erase("b"); }, {newA, c}},
        {"erase the first", [](Document& d) { return d.erase("a"); }, {c}},
        {"a key erased comes back last", [&](Document& d) { return d.put(a); }, {c, a}},
        {"rows kept from earlier saves given up",
         [&](Document& d) {
             d.forgetWrittenRows();
             return d.put(b);
         },
         {c, a, b}},
        {"a changed row after that", [&](Document& d) { return d.put(newA); }, {c, newA, b}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        run(step.change(document));
        EXPECT_EQ(store.text(NAME), wholeList(step.expected));
        EXPECT_EQ(run(document.values()), step.expected);
    }
    Document reread{store, NAME, rows(), writes};
    EXPECT_EQ(run(reread.values()), (std::vector<Row>{c, newA, b}));
    EXPECT_EQ(run(reread.find("a")), newA);
    EXPECT_EQ(run(reread.find("d")), std::nullopt);
}

TEST_F(KeyedDocumentTest, ErasingAnAbsentKeyWritesNothing) {
    run(document.put(Row{"a", 1}));
    const auto writesBefore = store.written.size();
    run(document.erase("b"));
    EXPECT_EQ(store.written.size(), writesBefore);
}

TEST_F(KeyedDocumentTest, ReadingDropsRejectedRowsAndTheNextChangeLeavesThemOut) {
    store.put(NAME, R"([{"name":"a"},{"name":""},{"name":"b","count":2}])");
    EXPECT_EQ(run(document.values()), (std::vector<Row>{{"a"}, {"b", 2}}));
    run(document.put(Row{"c"}));
    EXPECT_EQ(store.text(NAME), R"([{"name":"a"},{"name":"b","count":2},{"name":"c"}])");
}

TEST_F(KeyedDocumentTest, AFailedWriteStillChangesMemoryAndMarksTheDocumentUnsaved) {
    run(document.put(Row{"a", 1}));
    store.failingWrites.insert(NAME);
    run(document.put(Row{"b", 2}));
    EXPECT_EQ(run(document.values()), (std::vector<Row>{{"a", 1}, {"b", 2}}));
    EXPECT_EQ(writes.unsaved().value(), DocumentWrites::Names{NAME});
    EXPECT_EQ(store.text(NAME), R"([{"name":"a","count":1}])");
}

// A save takes the room the last one had while the list still fits it: a room grown by a row at
// every save is a block larger than any freed so far, which glibc maps afresh and unmaps at its
// free, so each save of a large ledger faulted in all of its pages again.
TEST_F(KeyedDocumentTest, SavesOfAGrowingListMostlyReuseTheRoomOfTheOneBefore) {
    const std::string padding(1000, 'x');
    std::vector<Row> all;
    const auto putRow = [&](int i) {
        all.push_back(Row{"row" + std::to_string(i) + padding, i});
        run(document.put(all.back()));
    };
    for (int i = 0; i < 64; ++i) putRow(i);
    constexpr int SAVES = 24;
    int newRooms = 0;
    std::size_t room = store.files.at(NAME).capacity();
    for (int i = 64; i < 64 + SAVES; ++i) {
        putRow(i);
        const std::size_t now = store.files.at(NAME).capacity();
        if (now != room) ++newRooms;
        room = now;
    }
    EXPECT_LE(newRooms, SAVES / 3);
    EXPECT_EQ(store.text(NAME), wholeList(all));
}

}  // namespace
}  // namespace twn::shared::storage::testing
