/*
 * Tests three pieces of JSON storage: the field descriptions of a three-field row, the joining of
 * separately encoded array pieces, and a keyed document that keeps rows as one JSON array. Each
 * KeyedDocumentTest case shares one memory store, one DocumentWrites built with nullptr, and one
 * document named keyed.json. Coroutines are driven to completion with run from the loop fixture.
 * The keyed tests compare the stored bytes with what encoding the expected list whole would give,
 * so every change is checked against a full rewrite in the expected order. A store that records
 * the pieces of each save then shows, by pointer identity, which row bytes a save reuses.
 */
#include "Row.hpp"
#include "shared/storage/DocumentWrites.hpp"
#include "shared/storage/JsonArrayPieces.hpp"
#include "shared/storage/JsonFields.hpp"
#include "shared/storage/KeyedDocument.hpp"
#include "support/LoopTest.hpp"
#include "support/MemoryDocumentStore.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace twn::shared::storage::testing {
namespace {

// Name is a required field; count and flag are defaulted fields, which the first test shows are
// left out of the JSON at 0 and false. The fields appear in the output in the order listed here.
JsonSerializer<Row> rowSerializer() {
    return objectSerializer<Row>({
        field("name", &Row::name),
        defaultedField("count", &Row::count),
        defaultedField("flag", &Row::flag),
    });
}

// Copies the bytes into a string, so comparisons are by content and failures print readable JSON.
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
        // Checks the exact text: defaults are omitted, while an empty name is still written
        // because only defaulted fields are dropped.
        EXPECT_EQ(text(StoredJson::dump(serializer.encode(c.row))), c.json);
        // Round trip: the encoded bytes are parsed back and decoded, and each case must give back
        // an equal row, defaults included.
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
    // Each bad row is decoded inside a list. One field that breaks its rule must make the whole
    // document fail to decode rather than drop just that row.
    const auto list = listSerializer(rowSerializer());
    for (const char* row : rows) {
        SCOPED_TRACE(row);
        // Wraps the row in a one-element array, because the list serializer decodes only a whole
        // array.
        const std::string document = std::string("[") + row + "]";
        const Bytes bytes(document.begin(), document.end());
        EXPECT_FALSE(decodeDocument(list, bytes).has_value());
    }
}

TEST(JsonArrayPieces, GiveTheBytesOfTheWholeArray) {
    // The cases run from an empty array to mixed elements. The last case holds a byte that is not
    // valid UTF-8 and a non-ASCII key, so the joined pieces must match whatever the whole-array
    // dump does with them.
    const std::vector<std::vector<Json>> cases{
        {},
        {Json::object()},
        {JsonWriter().string("a", "x").take(), Json::array(), JsonWriter().integer("n", -1).take()},
        {JsonWriter().string("bad", std::string("a\xFF") + "b").take(), JsonWriter().string("é", "\n").take()},
    };
    // One pieces object serves every case, so take must leave it empty for the next case.
    JsonArrayPieces pieces;
    for (const auto& elements : cases) {
        Json whole = Json::array();
        for (const auto& element : elements) {
            pieces.add(std::make_shared<const Bytes>(StoredJson::dump(element)));
            whole.push_back(element);
        }
        // Taken again by the next case: each starts from an empty array.
        EXPECT_EQ(text(joined(pieces.take())), text(StoredJson::dump(whole)));
    }
}

class KeyedDocumentTest : public test::LoopTest {
protected:
    using Document = KeyedDocument<std::string, Row, Row>;

    // The second lambda turns a row with an empty name into nullopt; the reading test shows such a
    // row is dropped. The third passes a row through unchanged, and the fourth keys each row by
    // its name.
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
        // Encodes the list in one pass with the document's own serializer, as the reference for
        // what each save must have written.
        return text(encodeDocument(Document::serializer(rows()), values));
    }

    test::MemoryDocumentStore store;
    DocumentWrites writes{nullptr};
    // Declared after store and writes because members are built in declaration order and the
    // document is given both. NAME is static, so declaring it later does not matter.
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
    // Expected orders: a new key is appended, a put of a present key replaces the row in its
    // place, and an erased key that is put again goes to the end.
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
             // Giving up the kept row bytes must change neither order nor content: b still lands
             // after c and a.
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
        // The in-memory values must agree with the stored bytes after every step, not only after a
        // reread.
        EXPECT_EQ(run(document.values()), step.expected);
    }
    // A second document over the same store reads the last save back, so the written order is also
    // the order after a restart. find gives nullopt for a key never stored.
    Document reread{store, NAME, rows(), writes};
    EXPECT_EQ(run(reread.values()), (std::vector<Row>{c, newA, b}));
    EXPECT_EQ(run(reread.find("a")), newA);
    EXPECT_EQ(run(reread.find("d")), std::nullopt);
}

TEST_F(KeyedDocumentTest, ErasingAnAbsentKeyWritesNothing) {
    run(document.put(Row{"a", 1}));
    // Counts the writes so far; erasing a key that is not there must add none.
    const auto writesBefore = store.written.size();
    run(document.erase("b"));
    EXPECT_EQ(store.written.size(), writesBefore);
}

TEST_F(KeyedDocumentTest, ReadingDropsRejectedRowsAndTheNextChangeLeavesThemOut) {
    // The middle row has an empty name, which the filter from rows() rejects. Reading keeps a and
    // b, with b's count of 2, and the save after putting c leaves the rejected row out.
    store.put(NAME, R"([{"name":"a"},{"name":""},{"name":"b","count":2}])");
    EXPECT_EQ(run(document.values()), (std::vector<Row>{{"a"}, {"b", 2}}));
    run(document.put(Row{"c"}));
    EXPECT_EQ(store.text(NAME), R"([{"name":"a"},{"name":"b","count":2},{"name":"c"}])");
}

TEST_F(KeyedDocumentTest, AFailedWriteStillChangesMemoryAndMarksTheDocumentUnsaved) {
    run(document.put(Row{"a", 1}));
    // From here every write of keyed.json fails. The put still changes memory, DocumentWrites
    // lists the name as unsaved, and the store keeps the bytes of the first save.
    store.failingWrites.insert(NAME);
    run(document.put(Row{"b", 2}));
    EXPECT_EQ(run(document.values()), (std::vector<Row>{{"a", 1}, {"b", 2}}));
    EXPECT_EQ(writes.unsaved().value(), DocumentWrites::Names{NAME});
    EXPECT_EQ(store.text(NAME), R"([{"name":"a","count":1}])");
}

/// Keeps the pieces of the last save as they came, to tell which bytes a save shares with the one
/// before it.
class PiecesStore final : public DocumentStore {
public:
    asio::awaitable<void> remove(std::string) override { co_return; }
    asio::awaitable<std::optional<Bytes>> read(std::string) override { co_return std::nullopt; }
    asio::awaitable<void> write(std::string, Bytes content) override {
        // A plain write becomes a single piece, for which rows() finds nothing between brackets.
        last = onePiece(std::move(content));
        co_return;
    }
    asio::awaitable<void> writePieces(std::string, DocumentPieces pieces) override {
        last = std::move(pieces);
        co_return;
    }

    /// The rows of the last save: every second piece, between the brackets and commas.
    [[nodiscard]] std::vector<const Bytes*> rows() const {
        std::vector<const Bytes*> rows;
        // For n rows a save is expected to hold 2n+1 pieces: bracket, row, comma, and so on, then
        // the closing bracket. With 64 rows that is 129 pieces, and the odd indexes 1 through 127
        // are the 64 rows.
        for (std::size_t i = 1; i + 1 < last.size(); i += 2) rows.push_back(last[i].get());
        return rows;
    }

    DocumentPieces last;
};

// A save of a long list writes the bytes of the rows it does not change as they were kept, neither
// encoded again nor copied into one buffer of the whole document; each save is still the whole
// list as it stands.
TEST_F(KeyedDocumentTest, ASaveSharesTheBytesOfEveryRowItDoesNotChange) {
    PiecesStore pieces;
    Document kept{pieces, NAME, rows(), writes};
    std::vector<Row> all;
    // Each put adds a new key, so the rows are appended in order row0 to row63.
    for (int i = 0; i < 64; ++i) {
        all.push_back(Row{"row" + std::to_string(i), i});
        run(kept.put(all.back()));
    }
    const std::vector<const Bytes*> before = pieces.rows();
    ASSERT_EQ(before.size(), 64U);

    all[10].count = -1;
    run(kept.put(all[10]));
    std::vector<const Bytes*> after = pieces.rows();
    ASSERT_EQ(after.size(), 64U);
    // Sharing is judged by pointer: every row but index 10 must be the same Bytes object as in the
    // save before, and row 10 a new one.
    for (std::size_t i = 0; i < 64; ++i) EXPECT_EQ(after[i] == before[i], i != 10) << i;
    EXPECT_EQ(text(joined(pieces.last)), wholeList(all));

    run(kept.erase("row3"));
    all.erase(all.begin() + 3);
    // After row3 is erased, the row that was at index 4 moves to index 3 and is still the same
    // object.
    EXPECT_EQ(pieces.rows()[3], after[4]);
    EXPECT_EQ(text(joined(pieces.last)), wholeList(all));

    // Once the kept bytes are given up, every row is written afresh, to the same bytes.
    kept.forgetWrittenRows();
    // Pointers of the last save, taken before the next put, to compare with the rows written after
    // the kept bytes were dropped.
    after = pieces.rows();
    all.push_back(Row{"last", 1});
    run(kept.put(all.back()));
    // Compares only the rows that existed before; the appended row at the end has nothing to
    // compare with.
    for (std::size_t i = 0; i < after.size(); ++i) EXPECT_NE(pieces.rows()[i], after[i]) << i;
    EXPECT_EQ(text(joined(pieces.last)), wholeList(all));
}

}  // namespace
}  // namespace twn::shared::storage::testing
