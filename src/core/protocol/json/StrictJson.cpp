/*
 * Reading a peer's JSON object takes two passes. The first checks that the whole input is
 * well-formed UTF-8. The second is a recursive-descent Reader that walks the bytes once, building
 * JsonValue trees in place and throwing JsonViolation at the first error, so a caller never gets a
 * partial object. Nesting level picks a per-level scratch vector for the container being read, and
 * that scratch is reused by each container read later at the same level. Because the UTF-8 pass
 * runs first, the Reader copies non-ASCII bytes without looking at them and only has to decode
 * escapes.
 */
#include "core/protocol/json/StrictJson.hpp"

#include "core/protocol/json/Utf8Sequence.hpp"

#include <array>
#include <cstring>
#include <iterator>
#include <set>

namespace twn::core::protocol::json {
namespace {

// Raises the reader's single exception type with one of its fixed messages.
[[noreturn]] void fail(const char* message) {
    throw JsonViolation(message);
}

/// True for the bytes that a string copies as they are: everything but the quotation mark,
/// the backslash and the control characters below U+0020.
constexpr std::array<bool, 256> PLAIN_STRING_BYTES = [] {
    std::array<bool, 256> table{};
    for (int b = 0x20; b < 256; ++b) table[static_cast<std::size_t>(b)] = true;
    table['"'] = false;
    table['\\'] = false;
    return table;
}();

bool isWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

/// RFC 3629 well-formedness of the whole input: no stray continuation byte, truncated
/// sequence, overlong form, encoded surrogate or value above U+10FFFF.
bool isWellFormedUtf8(const unsigned char* p, const unsigned char* end) {
    // Each pass of the loop either skips a run of ASCII or consumes one multi-byte sequence whose
    // length utf8SequenceLength checks. A negative result there means ill-formed bytes, and the
    // whole input is refused.
    while (p < end) {
        // ASCII runs are the common case; take them eight bytes at a time.
        while (end - p >= 8) {
            std::uint64_t word;
            // memcpy reads the eight bytes without assuming any alignment of p.
            std::memcpy(&word, p, sizeof word);
            // The mask keeps the top bit of each of the eight bytes, so any non-zero result means
            // at least one byte is 0x80 or above. The loop then drops to the byte-by-byte path
            // below.
            if ((word & 0x8080808080808080ULL) != 0) break;
            p += 8;
        }
        if (p == end) break;
        if (*p < 0x80) {
            ++p;
            continue;
        }
        // The lead byte is 0x80 or above here, which is what utf8SequenceLength expects.
        const int length = utf8SequenceLength(p, end);
        if (length < 0) return false;
        p += length;
    }
    return true;
}

void appendUtf8(std::string& out, std::uint32_t scalar) {
    if (scalar < 0x80) {
        out.push_back(static_cast<char>(scalar));
    } else if (scalar < 0x800) {
        const char bytes[] = {static_cast<char>(0xC0 | (scalar >> 6)), static_cast<char>(0x80 | (scalar & 0x3F))};
        out.append(bytes, 2);
    } else if (scalar < 0x10000) {
        const char bytes[] = {static_cast<char>(0xE0 | (scalar >> 12)),
                              static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)),
                              static_cast<char>(0x80 | (scalar & 0x3F))};
        out.append(bytes, 3);
    } else {
        const char bytes[] = {
            static_cast<char>(0xF0 | (scalar >> 18)), static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)),
            static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)), static_cast<char>(0x80 | (scalar & 0x3F))};
        out.append(bytes, 4);
    }
}

bool isHighSurrogate(std::uint32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(std::uint32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

/// Small objects find a duplicate key by scanning their members; larger ones switch to an
/// ordered index so that an object with many thousands of keys stays O(n log n). An ordered
/// index rather than a hash table, because a peer can choose keys that collide in a fixed hash.
constexpr std::size_t LINEAR_KEY_SEARCH_LIMIT = 16;

// Holds the cursor and the scratch vectors for one parse, so each Reader is used for a single
// document.
class Reader {
public:
    Reader(const char* begin, const char* end) : p_(begin), end_(end) {}

    // Only an object may be the top-level value. Whitespace may surround it, but nothing else may
    // follow it.
    JsonObject readDocument() {
        skipWhitespace();
        if (p_ == end_) fail("unexpected end");
        if (*p_ != '{') fail("not a JSON object");
        JsonObject object;
        // The top-level object is level 1, which is why the scratch arrays have MAX_DEPTH + 1
        // slots and slot 0 is unused.
        readObject(1, object);
        skipWhitespace();
        if (p_ != end_) fail("content after the object");
        return object;
    }

private:
    // Orders member indices by key rather than storing pointers or copies. Because it goes through
    // the vector pointer each time, the index stays valid when emplace_back reallocates the
    // vector.
    struct KeyLess {
        const std::vector<JsonMember>* members;
        bool operator()(std::size_t a, std::size_t b) const { return (*members)[a].key < (*members)[b].key; }
    };

    void skipWhitespace() {
        while (p_ != end_ && isWhitespace(*p_)) ++p_;
    }

    void expect(char c) {
        if (p_ == end_) fail("unexpected end");
        if (*p_++ != c) {
            const std::string message = std::string("expected '") + c + "'";
            throw JsonViolation(message);
        }
    }

    // The members and elements of the container being read at each level are gathered in
    // scratch vectors that live for the whole parse, then moved into an exactly sized vector.
    // Values are read in place, so nothing is moved twice.
    void readObject(int level, JsonObject& object) {
        ++p_;  // the "{"
        skipWhitespace();
        // An empty object returns without touching this level's scratch vector.
        if (p_ != end_ && *p_ == '}') {
            ++p_;
            return;
        }
        // Deeper containers use other slots, so the reference `member` taken below stays valid
        // while its value is read.
        std::vector<JsonMember>& members = memberScratch_[static_cast<std::size_t>(level)];
        members.clear();
        std::set<std::size_t, KeyLess> index(KeyLess{&members});
        while (true) {
            skipWhitespace();
            if (p_ == end_) fail("unexpected end");
            if (*p_ != '"') fail("expected a key");
            JsonMember& member = members.emplace_back();
            readString(member.key);
            skipWhitespace();
            expect(':');
            skipWhitespace();
            // The check runs before the value is read, but it only fails after the value is read.
            // An error inside the value is therefore reported before the duplicate key.
            const bool duplicate = isDuplicateKey(members, index);
            readValue(level, member.value);
            if (duplicate) fail("duplicate key");
            skipWhitespace();
            if (p_ != end_ && *p_ == '}') {
                ++p_;
                break;
            }
            expect(',');
        }
        object.members.reserve(members.size());
        std::move(members.begin(), members.end(), std::back_inserter(object.members));
        members.clear();
    }

    /// Whether the last member's key is already among the earlier ones; indexes it if not.
    static bool isDuplicateKey(const std::vector<JsonMember>& members, std::set<std::size_t, KeyLess>& index) {
        // Called right after emplace_back, so the vector is never empty and `last` cannot wrap.
        const std::size_t last = members.size() - 1;
        const std::string& key = members[last].key;
        // Up to 16 members a linear scan is used. The 17th member builds the index from all
        // earlier members once, and later members are only inserted.
        if (members.size() <= LINEAR_KEY_SEARCH_LIMIT) {
            for (std::size_t i = 0; i < last; ++i) {
                if (members[i].key == key) return true;
            }
            return false;
        }
        if (index.empty()) {
            for (std::size_t i = 0; i < last; ++i) index.insert(i);
        }
        // A failed insert means an equal key is already indexed.
        return !index.insert(last).second;
    }

    void readValue(int level, JsonValue& out) {
        if (p_ == end_) fail("unexpected end");
        JsonValue::Variant& value = out.variant();
        switch (*p_) {
            case '"':
                readString(value.emplace<JsonText>().value);
                return;
            case '[':
                // level counts the container being read. A nested container would be level + 1, so
                // from level 8 none is allowed. For example, an array at level 8 may hold strings
                // but not another array.
                if (level >= StrictJson::MAX_DEPTH) fail("nesting deeper than 8");
                readArray(level + 1, value.emplace<JsonArray>());
                return;
            case '{':
                if (level >= StrictJson::MAX_DEPTH) fail("nesting deeper than 8");
                readObject(level + 1, value.emplace<JsonObject>());
                return;
            case 't':
                readWord("true");
                value.emplace<JsonBool>(JsonBool{true});
                return;
            case 'f':
                readWord("false");
                value.emplace<JsonBool>(JsonBool{false});
                return;
            case 'n':
                readWord("null");
                value.emplace<JsonNull>();
                return;
            default:
                if (*p_ == '-' || isDigit(*p_)) {
                    readNumber(value.emplace<JsonNumber>().literal);
                    return;
                }
                fail("unexpected character");
        }
    }

    void readArray(int level, JsonArray& array) {
        ++p_;  // the "["
        skipWhitespace();
        if (p_ != end_ && *p_ == ']') {
            ++p_;
            return;
        }
        std::vector<JsonValue>& elements = elementScratch_[static_cast<std::size_t>(level)];
        elements.clear();
        while (true) {
            skipWhitespace();
            // The element is read straight into its slot in the scratch vector. Whitespace is
            // skipped before it, and readValue itself refuses a ']' right after a comma.
            readValue(level, elements.emplace_back());
            skipWhitespace();
            if (p_ != end_ && *p_ == ']') {
                ++p_;
                break;
            }
            expect(',');
        }
        array.elements.reserve(elements.size());
        std::move(elements.begin(), elements.end(), std::back_inserter(array.elements));
        elements.clear();
    }

    void readWord(std::string_view word) {
        // Compares only as many bytes as remain, so a word cut off at the end of the input is
        // refused rather than read past.
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) {
            fail("unexpected character");
        }
        p_ += word.size();
    }

    void readDigits() {
        if (p_ == end_ || !isDigit(*p_)) fail("malformed number");
        while (p_ != end_ && isDigit(*p_)) ++p_;
    }

    void readNumber(std::string& literal) {
        const char* start = p_;
        if (*p_ == '-') ++p_;
        // A leading zero is taken alone. In "01" only "0" becomes the literal, and the '1' that is
        // left then fails as a missing ',' or '}' in the caller.
        if (p_ != end_ && *p_ == '0') {
            ++p_;
        } else {
            // A lone '-' fails here as a malformed number.
            readDigits();
        }
        if (p_ != end_ && *p_ == '.') {
            ++p_;
            readDigits();
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            readDigits();
        }
        // Only the literal text is kept. Checking its range is left to whoever reads the field.
        literal.assign(start, p_);
    }

    std::uint32_t readHexUnit() {
        std::uint32_t unit = 0;
        for (int i = 0; i < 4; ++i) {
            if (p_ == end_) fail("unexpected end");
            const char c = *p_++;
            std::uint32_t digit;
            if (c >= '0' && c <= '9') {
                digit = static_cast<std::uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                digit = static_cast<std::uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                digit = static_cast<std::uint32_t>(c - 'A' + 10);
            } else {
                fail("bad \\u escape");
            }
            // Each hex digit shifts in four bits, so "00e9" yields 0xE9.
            unit = unit << 4 | digit;
        }
        return unit;
    }

    // The input is already known to be well-formed UTF-8, so every byte from 0x80 up is copied
    // as it is; only escapes produce code points, and only "\u" escapes can produce surrogates.
    void readString(std::string& out) {
        ++p_;  // the opening quotation mark
        const char* runStart = p_;
        while (p_ != end_ && PLAIN_STRING_BYTES[static_cast<unsigned char>(*p_)]) ++p_;
        if (p_ != end_ && *p_ == '"') {
            // Most strings hold no escape: take them in one piece.
            out.assign(runStart, p_);
            ++p_;
            return;
        }
        std::uint32_t pendingHigh = 0;  // a high surrogate waiting for its low half
        bool unpaired = false;
        while (true) {
            while (p_ != end_ && PLAIN_STRING_BYTES[static_cast<unsigned char>(*p_)]) ++p_;
            if (p_ == end_) fail("unexpected end");
            // Any plain byte between a high-surrogate escape and the next escape leaves that high
            // surrogate unpaired.
            if (p_ != runStart && pendingHigh != 0) {
                unpaired = true;
                pendingHigh = 0;
            }
            // The plain bytes since the last escape are flushed before the escape is handled, so
            // the output stays in input order.
            out.append(runStart, p_);
            const char c = *p_++;
            if (c == '"') break;
            // Stopping on anything other than a quote or backslash means a raw control byte below
            // 0x20.
            if (c != '\\') fail("control character in a string");
            if (p_ == end_) fail("unexpected end");
            const char escape = *p_++;
            if (escape == 'u') {
                const std::uint32_t unit = readHexUnit();
                if (pendingHigh != 0) {
                    if (isLowSurrogate(unit)) {
                        appendUtf8(out, 0x10000 + ((pendingHigh - 0xD800) << 10) + (unit - 0xDC00));
                        pendingHigh = 0;
                        runStart = p_;
                        continue;
                    }
                    // A high surrogate followed by another non-low unit is unpaired. The new unit
                    // is then handled on its own below.
                    unpaired = true;
                    pendingHigh = 0;
                }
                if (isHighSurrogate(unit)) {
                    pendingHigh = unit;
                } else if (isLowSurrogate(unit)) {
                    // A low surrogate with no high one before it is unpaired.
                    unpaired = true;
                } else {
                    appendUtf8(out, unit);
                }
            } else {
                if (pendingHigh != 0) {
                    unpaired = true;
                    pendingHigh = 0;
                }
                switch (escape) {
                    case '"':
                        out.push_back('"');
                        break;
                    case '\\':
                        out.push_back('\\');
                        break;
                    case '/':
                        out.push_back('/');
                        break;
                    case 'b':
                        out.push_back('\b');
                        break;
                    case 'f':
                        out.push_back('\f');
                        break;
                    case 'n':
                        out.push_back('\n');
                        break;
                    case 'r':
                        out.push_back('\r');
                        break;
                    case 't':
                        out.push_back('\t');
                        break;
                    default:
                        fail("unknown escape");
                }
            }
            runStart = p_;
        }
        // The surrogate failure is raised only once the string has ended, so an earlier syntax
        // error in the string, such as a bad escape, is reported first. A high surrogate just
        // before the closing quote also counts as unpaired.
        if (unpaired || pendingHigh != 0) fail("unpaired surrogate");
    }

    const char* p_;
    const char* end_;
    // Indexed by nesting level 1..MAX_DEPTH. Each vector keeps its capacity for the whole parse,
    // which is what lets later containers avoid repeated growth.
    std::array<std::vector<JsonMember>, StrictJson::MAX_DEPTH + 1> memberScratch_;
    std::array<std::vector<JsonValue>, StrictJson::MAX_DEPTH + 1> elementScratch_;
};

}  // namespace

JsonObject StrictJson::parseObject(std::span<const std::uint8_t> bytes) {
    const auto* begin = bytes.data();
    const auto* end = begin + bytes.size();
    // The UTF-8 check covers all input bytes before any parsing starts.
    if (!isWellFormedUtf8(begin, end)) fail("invalid UTF-8");
    Reader reader(reinterpret_cast<const char*>(begin), reinterpret_cast<const char*>(end));
    return reader.readDocument();
}

JsonObject StrictJson::parseObject(std::string_view text) {
    // The text's bytes are handed to the byte overload unchanged and get the same UTF-8 check.
    return parseObject(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace twn::core::protocol::json
