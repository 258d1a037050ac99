/*
 * Tests JsonDocument over a real folder and over a memory store, the marks and reports of
 * DocumentWrites, and StoredJson's compact writer against the JSON library's own dump. load
 * decodes with the given serializer; on undecodable bytes it returns the default and copies the
 * bytes to the first free or identical set-aside name. Saving stays blocked until a load succeeds
 * or its bytes are safely set aside. Failed saves and failed reads are reported through the
 * DocumentWrites callback and leave the document marked.
 */
#include "FileFixture.hpp"
#include "Row.hpp"
#include "shared/storage/DocumentException.hpp"
#include "shared/storage/DocumentWrites.hpp"
#include "shared/storage/JsonArrayPieces.hpp"
#include "shared/storage/JsonDocument.hpp"
#include "support/MemoryDocumentStore.hpp"

#include <exception>
#include <limits>
#include <memory>
#include <random>

namespace twn::shared::storage::testing {
namespace {

// Each row writes name and count and writes flag only when it is true; on reading, name and count
// are required and a missing flag means false.
JsonSerializer<std::vector<Row>> rows() {
    JsonSerializer<Row> row{
        [](const Row& r) {
            return JsonWriter().string("name", r.name).integer("count", r.count).boolean("flag", r.flag, false).take();
        },
        [](const Json& value) {
            const JsonReader reader(value);
            return Row{reader.string("name"), reader.integer("count"), reader.boolean("flag", false)};
        },
    };
    return listSerializer(std::move(row));
}

const std::string NAME = "history.json";

class JsonDocumentTest : public FileFixture {
protected:
    // Every failure DocumentWrites reports is collected so tests can count them and rethrow them.
    JsonDocumentTest() : writes([this](std::exception_ptr failure) { reports.push_back(std::move(failure)); }) {}

    std::vector<Row> load() { return loop.run(document.load()); }
    void save(const std::vector<Row>& value) { loop.run(document.save(value)); }
    // True only when NAME is the one and only name in the mark.
    [[nodiscard]] bool unreadable() const { return writes.unreadable().value() == DocumentWrites::Names{NAME}; }
    [[nodiscard]] bool unsaved() const { return writes.unsaved().value() == DocumentWrites::Names{NAME}; }

    std::vector<std::exception_ptr> reports;
    DocumentWrites writes;
    // The default is a single row named "default", which every fallback load returns.
    JsonDocument<std::vector<Row>> document{store, NAME, rows(), {Row{"default", 0, false}}, writes};
};

const std::vector<Row> VALUE{{"a", 1, true}, {"b", 2, false}};

TEST_F(JsonDocumentTest, AMissingDocumentLoadsAsTheDefaultAndTheFirstSaveCreatesIt) {
    EXPECT_EQ(load(), (std::vector<Row>{{"default", 0, false}}));
    EXPECT_TRUE(entries().empty());
    EXPECT_TRUE(writes.unreadable().value().empty());
    save(VALUE);
    // Row b's false flag equals the default and is left out of the stored bytes.
    EXPECT_EQ(contents(NAME), R"([{"name":"a","count":1,"flag":true},{"name":"b","count":2}])");
    EXPECT_EQ(load(), VALUE);
}

TEST_F(JsonDocumentTest, SavingBeforeTheFirstLoadWritesNothing) {
    putFile(NAME, "[not json");
    save(VALUE);
    // A save before any load cannot know the document is safe to replace, so it leaves the file
    // alone and marks it unsaved without a report.
    EXPECT_EQ(contents(NAME), "[not json");
    EXPECT_TRUE(unsaved());
    EXPECT_TRUE(reports.empty());
}

TEST_F(JsonDocumentTest, UndecodableDocumentsAreSetAsideByteForByteAndGiveTheDefault) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty file", ""},
        {"opening bracket", "["},
        {"object where an array belongs", R"({"name":"a","count":1})"},
        {"invalid UTF-8 in a text", "[{\"name\":\"\xC3\x28\",\"count\":1}]"},
        {"invalid UTF-8 outside a text", "[\xFF]"},
        {"missing required key", R"([{"name":"a"}])"},
        {"number where a text belongs", R"([{"name":5,"count":1}])"},
        {"2^63", R"([{"name":"a","count":9223372036854775808}])"},
        {"float where an integer belongs", R"([{"name":"a","count":1.0}])"},
        {"Boolean where an integer belongs", R"([{"name":"a","count":true}])"},
        {"integer where a Boolean belongs", R"([{"name":"a","count":1,"flag":1}])"},
        {"null for a required text", R"([{"name":null,"count":1}])"},
        {"null for a defaulted Boolean", R"([{"name":"a","count":1,"flag":null}])"},
        {"comment", "[/* */]"},
        {"trailing comma", R"([{"name":"a","count":1},])"},
        {"lone surrogate", R"([{"name":"\ud800","count":1}])"},
        {"NaN", R"([{"name":"a","count":NaN}])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty folder so no set-aside copy from an earlier case is
        // reused.
        std::filesystem::remove_all(folder);
        putFile(NAME, c.bytes);
        EXPECT_EQ(load(), (std::vector<Row>{{"default", 0, false}}));
        // The original stays in place and the copy goes under the first set-aside name.
        EXPECT_EQ(entries(), (std::vector<std::string>{NAME, NAME + ".unreadable"}));
        EXPECT_EQ(contents(NAME + ".unreadable"), c.bytes);
        EXPECT_TRUE(unreadable());
        EXPECT_TRUE(reports.empty());
        // Saving is allowed again: the bytes are safe.
        save(VALUE);
        EXPECT_EQ(load(), VALUE);
        EXPECT_EQ(contents(NAME + ".unreadable"), c.bytes);
        EXPECT_TRUE(writes.unreadable().value().empty());
    }
}

TEST_F(JsonDocumentTest, ExtraKeysAreIgnoredAndGoneAfterTheNextSave) {
    // Unknown keys are skipped and -0 reads as the integer 0.
    putFile(NAME, R"([{"future":[1,{"x":null}],"name":"a","count":-0,"flag":false}])");
    EXPECT_EQ(load(), (std::vector<Row>{{"a", 0, false}}));
    // Saving what was loaded rewrites the row without the unknown key and with the false flag
    // omitted.
    save(load());
    EXPECT_EQ(contents(NAME), R"([{"name":"a","count":0}])");
}

TEST_F(JsonDocumentTest, TheSameBytesAtALaterStartReuseTheirCopy) {
    putFile(NAME, "[");
    (void)load();
    const auto before = entries();
    (void)load();
    // The identical copy under .unreadable is found, so no second copy is made.
    EXPECT_EQ(entries(), before);
}

// .unreadable holds other bytes, so the free .1 is taken, even though .2 already holds the same
// bytes.
TEST_F(JsonDocumentTest, SetAsideNamesAreTriedInOrderAndTheFirstFreeOrIdenticalWins) {
    putFile(NAME, "[");
    putFile(NAME + ".unreadable", "other");
    putFile(NAME + ".unreadable.2", "[");
    (void)load();
    EXPECT_EQ(contents(NAME + ".unreadable.1"), "[");
    EXPECT_EQ(contents(NAME + ".unreadable"), "other");

    std::filesystem::remove(path(NAME + ".unreadable.1"));
    std::filesystem::remove(path(NAME + ".unreadable.2"));
    putFile(NAME + ".unreadable.1", "else");
    putFile(NAME + ".unreadable.2", "[");
    const auto before = entries();
    (void)load();
    EXPECT_EQ(entries(), before);  // the identical copy under .2 is enough
}

TEST_F(JsonDocumentTest, WithAllTenNamesTakenSavingIsBlockedAndTheDocumentNeverChanges) {
    putFile(NAME, "[");
    // Every set-aside name gets different bytes, so none is free and none is identical.
    for (const auto& name : JsonDocumentBase::setAsideNames(NAME)) putFile(name, "other " + name);
    EXPECT_EQ(load(), (std::vector<Row>{{"default", 0, false}}));
    EXPECT_TRUE(unreadable());
    // Twenty blocked saves neither change the document nor report anything.
    for (int i = 0; i < 20; ++i) save(VALUE);
    EXPECT_EQ(contents(NAME), "[");
    EXPECT_TRUE(unsaved());
    EXPECT_TRUE(reports.empty());
    // The document plus ten set-aside copies, none of them new.
    EXPECT_EQ(entries().size(), 11u);
    // A later load that finds the document fixed allows saving again.
    putFile(NAME, "[]");
    EXPECT_EQ(load(), std::vector<Row>{});
    save(VALUE);
    EXPECT_EQ(load(), VALUE);
    EXPECT_TRUE(writes.unsaved().value().empty());
}

TEST_F(JsonDocumentTest, AFailedReadIsReportedAndBlocksSavingUntilAGoodLoad) {
    // A folder at the document's path makes the read fail: the failure is reported once and the
    // default is returned.
    std::filesystem::create_directories(path(NAME));
    EXPECT_EQ(load(), (std::vector<Row>{{"default", 0, false}}));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_THROW(std::rethrow_exception(reports[0]), DocumentException);
    EXPECT_TRUE(unreadable());
    save(VALUE);
    EXPECT_TRUE(unsaved());
    EXPECT_TRUE(std::filesystem::is_directory(path(NAME)));
    // The blocked save adds no report of its own.
    EXPECT_EQ(reports.size(), 1u);
    std::filesystem::remove(path(NAME));
    (void)load();
    save(VALUE);
    EXPECT_EQ(load(), VALUE);
}

TEST(JsonDocumentMemoryTest, EveryFailedSaveIsReportedAndTheMarkStaysUntilASaveSucceeds) {
    test::TestLoop loop;
    test::MemoryDocumentStore documents;
    std::vector<std::exception_ptr> reports;
    DocumentWrites writes([&](std::exception_ptr failure) { reports.push_back(std::move(failure)); });
    // The default here is an empty list.
    JsonDocument<std::vector<Row>> document{documents, NAME, rows(), {}, writes};
    (void)loop.run(document.load());
    documents.failingWrites.insert(NAME);
    loop.run(document.save(VALUE));
    loop.run(document.save(VALUE));
    // Each failed save reports its own failure, while the unsaved mark is set only once.
    EXPECT_EQ(reports.size(), 2u);
    EXPECT_EQ(writes.unsaved().value(), DocumentWrites::Names{NAME});
    documents.failingWrites.clear();
    // A successful save clears the mark without a report.
    loop.run(document.save(VALUE));
    EXPECT_TRUE(writes.unsaved().value().empty());
    EXPECT_EQ(reports.size(), 2u);
}

TEST(JsonDocumentMemoryTest, AFailureWhileSettingAsideIsReportedAndBlocksSaving) {
    test::TestLoop loop;
    test::MemoryDocumentStore documents;
    std::vector<std::exception_ptr> reports;
    DocumentWrites writes([&](std::exception_ptr failure) { reports.push_back(std::move(failure)); });
    JsonDocument<std::vector<Row>> document{documents, NAME, rows(), {}, writes};
    documents.put(NAME, "[");
    // Only the set-aside write fails: the load reports it, and the later save must not overwrite
    // the bytes that were never copied.
    documents.failingWrites.insert(NAME + ".unreadable");
    (void)loop.run(document.load());
    EXPECT_EQ(reports.size(), 1u);
    loop.run(document.save(VALUE));
    EXPECT_EQ(documents.text(NAME), "[");
    EXPECT_EQ(writes.unsaved().value(), DocumentWrites::Names{NAME});
}

TEST(DocumentWritesTest, MarksKeepTheirOrderAndRepeatsChangeNothing) {
    int reported = 0;
    DocumentWrites writes([&](std::exception_ptr) { ++reported; });
    // Only a non-null failure is reported, and a repeated mark neither duplicates the name nor
    // moves it to the end.
    writes.markUnsaved("b.json", nullptr);
    writes.markUnsaved("a.json", std::make_exception_ptr(DocumentException("document a.json: failed")));
    writes.markUnsaved("b.json", nullptr);
    EXPECT_EQ(writes.unsaved().value(), (DocumentWrites::Names{"b.json", "a.json"}));
    // Marking as saved a name that was never marked changes nothing.
    writes.markSaved("c.json");
    writes.markSaved("b.json");
    EXPECT_EQ(writes.unsaved().value(), (DocumentWrites::Names{"a.json"}));
    EXPECT_EQ(reported, 1);
    writes.markUnreadable("x.json", nullptr);
    writes.markReadable("x.json");
    EXPECT_TRUE(writes.unreadable().value().empty());
}

TEST(StoredJsonTest, WritingIsCompactInDeclarationOrderAndLeavesOutDefaults) {
    // Keys come out in call order; a nullopt, a value equal to its given default and the
    // default-only calls are left out, while the int64 minimum is kept exact.
    const Json value = JsonWriter()
                           .string("z", "é")
                           .optionalString("none", std::nullopt)
                           .boolean("a", false, false)
                           .integer("big", -9223372036854775807LL - 1)
                           .integer("zero", 0, 0)
                           .take();
    const auto bytes = StoredJson::dump(value);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "{\"z\":\"\xC3\xA9\",\"big\":-9223372036854775808}");
    // A writer with no keys gives the two bytes of an empty object.
    EXPECT_EQ(StoredJson::dump(JsonWriter().take()), (Bytes{'{', '}'}));
}

TEST(StoredJsonTest, IllFormedUtf8IsWrittenAsReplacementCharacters) {
    // The ill-formed byte becomes the replacement character's three bytes, and the text around it
    // is kept.
    const auto bytes = StoredJson::dump(JsonWriter().string("n", std::string("a\xFF") + "b").take());
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              "{\"n\":\"a\xEF\xBF\xBD"
              "b\"}");
}

// The library's own compact writer is the reference: stored documents must keep their exact bytes.
std::string libraryDump(const Json& value) {
    // Indent -1 means no whitespace at all, false keeps non-ASCII as raw UTF-8, and replace
    // substitutes ill-formed bytes instead of throwing.
    return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::string ourDump(const Json& value) {
    const auto bytes = StoredJson::dump(value);
    return {bytes.begin(), bytes.end()};
}

TEST(StoredJsonTest, WritesTheSameBytesAsTheLibrary) {
    std::string everyControl;
    // Every byte from 0 to 0x1F, each of which the writer has to escape.
    for (char c = 0; c < 0x20; ++c) everyControl += c;
    const std::vector<std::string> texts = {
        "",
        "plain",
        everyControl + "\x7F",
        "quote \" back \\ slash / solidus",
        "\xC2\x80 \xDF\xBF \xE0\xA0\x80 \xEF\xBF\xBF \xF0\x90\x80\x80 \xF4\x8F\xBF\xBF",  // each form's ends
        "IMG_0001 (copy).jpg \xE2\x80\x94 caf\xC3\xA9 \xF0\x9F\x93\xB7",
        // Ill-formed: overlong, surrogate, past U+10FFFF, cut short (also at the end), lone continuation.
        "\xC0\x80",
        "\xE0\x80\x80",
        "\xED\xA0\x80x",
        "\xF4\x90\x80\x80",
        "\xF5",
        "a\xE2\x82",
        "\xE2\x82z",
        "\x80\x80"
        "a",
        "ok\xFF\xFEok\"",
        "\xF0\x9F\x93",
        std::string(20, 'a') + "\xC3",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(::testing::PrintToString(text));
        // Each text is used as a key and as values, next to empty containers, so key escaping and
        // nesting are compared as well.
        const Json value = {{text, text}, {"list", Json::array({text, Json::object(), Json::array()})}};
        EXPECT_EQ(ourDump(value), libraryDump(value));
    }
    // Booleans, null, both int64 limits, the uint64 maximum, a fraction, negative zero and a large
    // exponent must all format the same way.
    const Json scalars = Json::array({true, false, nullptr, 0, -1, std::numeric_limits<std::int64_t>::min(),
                                      std::numeric_limits<std::int64_t>::max(),
                                      std::numeric_limits<std::uint64_t>::max(), 1.5, -0.0, 1e300});
    EXPECT_EQ(ourDump(scalars), libraryDump(scalars));
}

TEST(StoredJsonTest, WritesTheSameBytesAsTheLibraryForRandomTexts) {
    // Bytes drawn mostly from those where UTF-8 forms begin, end or break.
    const std::vector<std::uint8_t> interesting = {0x00, 0x1F, 0x20, '"',  '\\', 'a',  0x7F, 0x80,
                                                   0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xDF,
                                                   0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
    std::mt19937 random(20261214);
    for (int round = 0; round < 3000; ++round) {
        // Texts of 0 to 23 bytes.
        std::string text(random() % 24, '\0');
        for (char& c : text) {
            // About one byte in three is fully random and the rest come from the list above.
            c = static_cast<char>(random() % 3 == 0 ? random() % 256 : interesting[random() % interesting.size()]);
        }
        const Json value = {{text, text}};
        ASSERT_EQ(ourDump(value), libraryDump(value)) << ::testing::PrintToString(text);
        // Joining the dumped object and the dumped text as array pieces must give the library's
        // dump of the two-element array, brackets and comma included.
        JsonArrayPieces array;
        array.add(std::make_shared<const Bytes>(StoredJson::dump(value)));
        array.add(std::make_shared<const Bytes>(StoredJson::dump(text)));
        const auto bytes = joined(array.take());
        ASSERT_EQ(std::string(bytes.begin(), bytes.end()), libraryDump(Json::array({value, text})));
    }
}

}  // namespace
}  // namespace twn::shared::storage::testing
