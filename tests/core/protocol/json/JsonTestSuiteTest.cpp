// Runs every file of the public JSON parsing test suite through the strict reader, wrapped as
// the value of a one-member object because the reader accepts only a top-level object.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "core/protocol/json/StrictJson.hpp"

namespace twn::core::protocol::json {
namespace {

// TWN_TEST_DATA_DIR is a preprocessor macro naming the data root; in the suite's file names, y_
// marks documents that must be accepted, n_ ones that must be refused, and i_ ones left to the
// implementation.
const std::filesystem::path SUITE = std::filesystem::path(TWN_TEST_DATA_DIR) / "JSONTestSuite" / "test_parsing";

// Every message the reader may give; a refusal with any other text fails the test, so a new reader
// message must be added here.
const std::set<std::string> READER_MESSAGES = {
    "invalid UTF-8",         "not a JSON object",    "content after the object",
    "unexpected end",        "unexpected character", "expected a key",
    "duplicate key",         "expected ':'",         "expected ','",
    "nesting deeper than 8", "malformed number",     "control character in a string",
    "unknown escape",        "bad \\u escape",       "unpaired surrogate",
};

/// The files that the suite leaves to the implementation and that this reader refuses,
/// with the refusal each one gets.
const std::map<std::string, std::string> REFUSED_IMPLEMENTATION_CASES = {
    {"i_object_key_lone_2nd_surrogate.json", "unpaired surrogate"},
    {"i_string_1st_surrogate_but_2nd_missing.json", "unpaired surrogate"},
    {"i_string_1st_valid_surrogate_2nd_invalid.json", "unpaired surrogate"},
    {"i_string_incomplete_surrogate_and_escape_valid.json", "unpaired surrogate"},
    {"i_string_incomplete_surrogate_pair.json", "unpaired surrogate"},
    {"i_string_incomplete_surrogates_escape_valid.json", "unpaired surrogate"},
    {"i_string_invalid_lonely_surrogate.json", "unpaired surrogate"},
    {"i_string_invalid_surrogate.json", "unpaired surrogate"},
    {"i_string_inverted_surrogates_U+1D11E.json", "unpaired surrogate"},
    {"i_string_lone_second_surrogate.json", "unpaired surrogate"},
    {"i_string_UTF-16LE_with_BOM.json", "invalid UTF-8"},
    {"i_string_UTF-8_invalid_sequence.json", "invalid UTF-8"},
    {"i_string_UTF8_surrogate_U+D800.json", "invalid UTF-8"},
    {"i_string_invalid_utf-8.json", "invalid UTF-8"},
    {"i_string_iso_latin_1.json", "invalid UTF-8"},
    {"i_string_lone_utf8_continuation_byte.json", "invalid UTF-8"},
    {"i_string_not_in_unicode_range.json", "invalid UTF-8"},
    {"i_string_overlong_sequence_2_bytes.json", "invalid UTF-8"},
    {"i_string_overlong_sequence_6_bytes.json", "invalid UTF-8"},
    {"i_string_overlong_sequence_6_bytes_null.json", "invalid UTF-8"},
    {"i_string_truncated-utf-8.json", "invalid UTF-8"},
    {"i_string_utf16BE_no_BOM.json", "invalid UTF-8"},
    {"i_string_utf16LE_no_BOM.json", "invalid UTF-8"},
    {"i_structure_500_nested_arrays.json", "nesting deeper than 8"},
    // The byte-order mark is an ordinary character, not whitespace, so the value is missing.
    {"i_structure_UTF-8_BOM_empty_object.json", "unexpected character"},
};

/// The refusal of the wrapped file, or none when the reader accepts it.
std::optional<std::string> refusalOf(const std::filesystem::path& file) {
    // Binary mode reads the bytes unaltered, which matters for the UTF-16 and invalid UTF-8 files.
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Wrapping a value under the key v makes any top-level value an object member; it also puts
    // the file's content one nesting level deeper.
    const std::string wrapped = "{\"v\":" + bytes + "}";
    try {
        (void)StrictJson::parseObject(std::string_view(wrapped));
    } catch (const JsonViolation& violation) {
        // Only JsonViolation is caught; any other exception escapes and fails the test.
        return std::string(violation.what());
    }
    return std::nullopt;
}

TEST(JsonTestSuiteTest, EveryFileGetsTheExpectedAnswer) {
    // ASSERT stops the test when the suite folder is absent, instead of letting an empty loop
    // pass.
    ASSERT_TRUE(std::filesystem::is_directory(SUITE)) << SUITE;
    std::set<std::string> seenImplementationCases;
    bool anyFile = false;
    for (const auto& entry : std::filesystem::directory_iterator(SUITE)) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        anyFile = true;
        const std::optional<std::string> refusal = refusalOf(entry.path());
        if (refusal) {
            EXPECT_TRUE(READER_MESSAGES.contains(*refusal)) << *refusal;
        }
        if (name.starts_with("y_")) {
            // The suite accepts duplicated keys, but this reader refuses them with "duplicate
            // key".
            if (name.find("duplicated_key") != std::string::npos) {
                EXPECT_EQ(refusal, "duplicate key");
            } else {
                EXPECT_EQ(refusal, std::nullopt);
            }
        } else if (name.starts_with("n_")) {
            // For n_ files any refusal will do, as long as its message is a known one.
            EXPECT_NE(refusal, std::nullopt);
        } else if (name.starts_with("i_number_")) {
            // Every implementation-defined number file must be accepted; whether a number fits is
            // left to the integer accessor, as JsonValueTest checks.
            EXPECT_EQ(refusal, std::nullopt);
        } else if (name.starts_with("i_")) {
            seenImplementationCases.insert(name);
            const auto expected = REFUSED_IMPLEMENTATION_CASES.find(name);
            // A new i_ file in the suite fails here until its expected refusal is added to the
            // map.
            ASSERT_NE(expected, REFUSED_IMPLEMENTATION_CASES.end()) << "no expectation for this file";
            EXPECT_EQ(refusal, expected->second);
        } else {
            ADD_FAILURE() << "file of an unknown class";
        }
    }
    // Guards against an empty directory making the loop pass vacuously.
    EXPECT_TRUE(anyFile);
    // Catches map entries whose file is no longer in the suite.
    for (const auto& [name, message] : REFUSED_IMPLEMENTATION_CASES) {
        EXPECT_TRUE(seenImplementationCases.contains(name)) << name << " is missing from the suite";
    }
}

}  // namespace
}  // namespace twn::core::protocol::json
