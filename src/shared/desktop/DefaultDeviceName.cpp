/*
 * Picks a default device name from what the machine reports. readMachineInfo reads at most
 * MAX_MACHINE_INFO_SIZE bytes of the machine-info file, and thisHostName asks the system for its
 * host name; each gives none when it fails. choose prefers a non-blank PRETTY_HOSTNAME parsed by
 * prettyHostName, then a non-blank host name, then FALLBACK. isBlank decides what counts as blank
 * by decoding UTF-8 and testing for Unicode whitespace.
 */
#include "shared/desktop/DefaultDeviceName.hpp"

#include <cstdint>
#include <fstream>
#include <iterator>

#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>
#include <climits>

namespace twn::shared::desktop {

namespace {

bool isLineSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

/// Characters a backslash escapes inside double quotes; before any other the backslash stays.
bool escapedInDoubleQuotes(char c) {
    return c == '"' || c == '\\' || c == '`' || c == '$' || c == '\n';
}

std::optional<std::string> readMachineInfo() {
    std::ifstream in(DefaultDeviceName::MACHINE_INFO_PATH, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text;
    // The buffer is sized to the cap and then shrunk to the bytes actually read, so a longer file
    // is cut short instead of being read whole.
    text.resize(DefaultDeviceName::MAX_MACHINE_INFO_SIZE);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

std::optional<std::string> thisHostName() {
    char name[HOST_NAME_MAX + 1] = {};
    // One byte is held back so the zeroed buffer stays terminated even when the name fills the
    // rest of it.
    if (::gethostname(name, sizeof name - 1) != 0) return std::nullopt;
    return std::string(name);
}

}  // namespace

std::optional<std::string> DefaultDeviceName::prettyHostName(std::string_view text) {
    // Each PRETTY_HOSTNAME line overwrites this, so the last one wins.
    std::optional<std::string> found;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        while (i < n && (isLineSpace(text[i]) || text[i] == '\n')) ++i;
        if (i == n) break;
        if (text[i] == '#' || text[i] == ';') {
            while (i < n && text[i] != '\n') ++i;
            continue;
        }
        const std::size_t keyStart = i;
        while (i < n && text[i] != '=' && text[i] != '\n') ++i;
        // A line without '=' is skipped; the next pass steps over its newline.
        if (i == n || text[i] == '\n') continue;  // no assignment on this line
        std::size_t keyEnd = i;
        while (keyEnd > keyStart && isLineSpace(text[keyEnd - 1])) --keyEnd;
        const std::string_view key = text.substr(keyStart, keyEnd - keyStart);
        ++i;
        while (i < n && isLineSpace(text[i])) ++i;

        // Unquoted trailing whitespace is dropped; whatever was quoted or escaped is kept.
        std::string value;
        std::size_t kept = 0;
        while (i < n && text[i] != '\n') {
            const char c = text[i];
            if (c == '\\') {
                if (i + 1 < n && text[i + 1] != '\n') value += text[i + 1];
                i += 2;
                kept = value.size();
            } else if (c == '\'') {
                // Single quotes copy everything literally, newlines included, up to the closing
                // quote.
                for (++i; i < n && text[i] != '\''; ++i) value += text[i];
                ++i;
                kept = value.size();
            } else if (c == '"') {
                for (++i; i < n && text[i] != '"'; ++i) {
                    if (text[i] == '\\' && i + 1 < n && escapedInDoubleQuotes(text[i + 1])) {
                        ++i;
                        // An escaped newline inside double quotes continues the line and adds
                        // nothing.
                        if (text[i] == '\n') continue;
                    }
                    value += text[i];
                }
                ++i;
                kept = value.size();
            } else {
                value += c;
                ++i;
                if (!isLineSpace(c)) kept = value.size();
            }
        }
        value.resize(kept);
        if (key == PRETTY_HOSTNAME_KEY) found = std::move(value);
    }
    return found;
}

bool DefaultDeviceName::isBlank(std::string_view name) {
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(name.size());
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(name.data(), i, length, c);
        // U8_NEXT yields a negative code point for ill-formed UTF-8, which counts as not blank. A
        // name made only of tabs or U+3000 spaces is blank.
        if (c < 0 || !u_isUWhiteSpace(c)) return false;
    }
    return true;
}

std::string DefaultDeviceName::choose(const std::optional<std::string>& machineInfo,
                                      const std::optional<std::string>& hostName) {
    if (machineInfo) {
        auto pretty = prettyHostName(*machineInfo);
        // A blank pretty name falls through to the host name.
        if (pretty && !isBlank(*pretty)) return *pretty;
    }
    if (hostName && !isBlank(*hostName)) return *hostName;
    return std::string(FALLBACK);
}

std::string DefaultDeviceName::ofThisMachine() {
    return choose(readMachineInfo(), thisHostName());
}

}  // namespace twn::shared::desktop
