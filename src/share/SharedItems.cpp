/*
 * Turns the share program's command line into what it will send. CommandLine::parse splits the raw
 * arguments into paths or URIs, given texts and standard-input markers. classify then looks at
 * each one: first as a path on disk, then as a URI, then as text. SharedItems::load sorts the
 * results into files and texts and keeps every unusable argument, as it was given, with its
 * reason. The size helpers and readStandardInput let the caller measure the files and read "-"
 * input before loading. Only the URI pattern in itemsOfPathOrUri is shared, built once on first
 * use.
 */
#include "share/SharedItems.hpp"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace twn::share {

namespace {

using namespace shared_argument;

// Passing the size keeps every byte of the std::string, embedded nulls included, and reads it as
// UTF-8.
QString itemsText(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Joins a relative path to the working folder without doubling the slash: "a.txt" with "/home/u"
// gives "/home/u/a.txt", and with "/home/u/" the same. An empty folder leaves the path as it is.
std::string itemsAbsolute(const std::string& path, const std::string& workingFolder) {
    if (!path.empty() && path.front() == '/') return path;
    if (workingFolder.empty() || workingFolder.back() == '/') return workingFolder + path;
    return workingFolder + "/" + path;
}

/// What a path names: none when nothing is there, else whether it is a regular file this process
/// may read, and if not, what it is.
enum class PathFacts { Missing, Readable, Dangling, Folder, NotAFile, Unreadable };

// stat follows symbolic links, so a failure is checked again with lstat to tell a link whose
// target is gone from nothing at all. access then checks read permission on the file the link
// points to.
PathFacts itemsLook(const std::string& path) {
    struct stat facts {};
    if (::stat(path.c_str(), &facts) != 0) {
        struct stat link {};
        // A dangling symbolic link is still something the user named as a path.
        return ::lstat(path.c_str(), &link) == 0 ? PathFacts::Dangling : PathFacts::Missing;
    }
    if (S_ISDIR(facts.st_mode)) return PathFacts::Folder;
    if (!S_ISREG(facts.st_mode)) return PathFacts::NotAFile;
    return ::access(path.c_str(), R_OK) == 0 ? PathFacts::Readable : PathFacts::Unreadable;
}

ClassifiedItem itemsUnusable(LeftOutReason reason) {
    return {ItemKind::Unusable, {}, reason};
}

// A dangling link lands on the same reason as a missing path, so the user is told "not found" for
// both.
ClassifiedItem itemsFileOrUnusable(PathFacts facts, std::string path) {
    switch (facts) {
        case PathFacts::Readable:
            return {ItemKind::File, std::move(path)};
        case PathFacts::Folder:
            return itemsUnusable(LeftOutReason::Folder);
        case PathFacts::NotAFile:
            return itemsUnusable(LeftOutReason::NotAFile);
        case PathFacts::Unreadable:
            return itemsUnusable(LeftOutReason::Unreadable);
        case PathFacts::Missing:
        case PathFacts::Dangling:
            break;
    }
    return itemsUnusable(LeftOutReason::Missing);
}

// The path is tried before any URI reading, so a file that exists in the working folder under a
// name like "http:x" is sent as a file. A dangling link also stops here, because it is not
// Missing, and is reported without a URI attempt.
ClassifiedItem itemsOfPathOrUri(const std::string& value, const std::string& workingFolder) {
    if (value.empty()) return itemsUnusable(LeftOutReason::Empty);
    const std::string asPath = itemsAbsolute(value, workingFolder);
    if (const PathFacts facts = itemsLook(asPath); facts != PathFacts::Missing) {
        return itemsFileOrUnusable(facts, asPath);
    }
    // This is the URI scheme form: a letter, then letters, digits, '+', '.' or '-', then a colon.
    // It is built once for all calls.
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    const QString text = itemsText(value);
    // Not a path that is there, and not a link: taken for a path that is not found.
    if (!scheme.match(text).hasMatch()) return itemsUnusable(LeftOutReason::Missing);
    const QUrl url(text, QUrl::StrictMode);
    // StrictMode rejects malformed input such as bad percent escapes, and such text is reported as
    // a path that is not found.
    if (!url.isValid()) return itemsUnusable(LeftOutReason::Missing);
    if (url.scheme() == QLatin1String("file")) {
        // Another machine's file is not ours to read, even when a share of it is mounted here.
        if (!url.host().isEmpty() && url.host() != QLatin1String("localhost")) {
            return itemsUnusable(LeftOutReason::OtherComputer);
        }
        // Decoded as bytes, so that a file name that is not UTF-8 names the same file.
        const std::string path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toUtf8()).toStdString();
        // A file URI whose decoded path is not absolute is refused, not resolved against the
        // working folder.
        if (path.empty() || path.front() != '/') return itemsUnusable(LeftOutReason::Missing);
        return itemsFileOrUnusable(itemsLook(path), path);
    }
    // Any other scheme is a link, written fully encoded so that characters such as spaces appear
    // percent-escaped in the text sent.
    return {ItemKind::Link, url.toString(QUrl::FullyEncoded).toStdString()};
}

ClassifiedItem itemsOfText(std::string text) {
    if (text.empty()) return itemsUnusable(LeftOutReason::Empty);
    return {ItemKind::Text, std::move(text)};
}

/// The argument as the user gave it.
std::string givenAs(const SharedArgument& argument) {
    // The last case is StandardInput, shown as "-", the marker Summary::leftOutText turns into
    // "standard input".
    if (const auto* given = std::get_if<PathOrUri>(&argument)) return given->value;
    if (const auto* text = std::get_if<GivenText>(&argument)) return text->text;
    return "-";
}

}  // namespace

// After "--" every argument is a path, even "-" or "--text", and an empty argument is always a
// path that classify later finds Empty. Any error returns a fresh CommandLine, so the arguments
// already gathered and any help flag are dropped.
CommandLine CommandLine::parse(const std::vector<std::string>& arguments) {
    CommandLine line;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (optionsEnded || argument.empty() || argument.front() != '-') {
            line.arguments.emplace_back(PathOrUri{argument});
        } else if (argument == "-") {
            line.arguments.emplace_back(StandardInput{});
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "--help" || argument == "-h") {
            line.help = true;
        } else if (argument == "--text") {
            if (i + 1 == arguments.size()) return CommandLine{{}, "--text needs the text to send"};
            // The next argument is taken whatever it looks like: "--text -h" sends the text "-h"
            // and does not ask for help.
            line.arguments.emplace_back(GivenText{arguments[++i]});
        } else {
            return CommandLine{{}, "unknown option " + argument};
        }
    }
    return line;
}

// Skips the value after "--text" and stops at "--" just as parse does, so "--text --help" does not
// ask for help. Unlike parse, it does not stop at an unknown option: "-x --help" returns true
// here.
bool CommandLine::asksForHelp(const std::vector<std::string>& arguments) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--") return false;
        if (argument == "--help" || argument == "-h") return true;
        if (argument == "--text") ++i;
    }
    return false;
}

bool CommandLine::readsStandardInput() const {
    for (const auto& argument : arguments) {
        if (std::holds_alternative<StandardInput>(argument)) return true;
    }
    return false;
}

// The return after each switch covers a value outside the listed enumerators.
const char* toString(LeftOutReason reason) {
    switch (reason) {
        case LeftOutReason::Empty:
            return "empty";
        case LeftOutReason::Missing:
            return "not found";
        case LeftOutReason::Folder:
            return "a folder";
        case LeftOutReason::NotAFile:
            return "not a regular file";
        case LeftOutReason::Unreadable:
            return "cannot be read";
        case LeftOutReason::OtherComputer:
            return "on another computer";
    }
    return "empty";
}

const char* toString(ItemKind kind) {
    switch (kind) {
        case ItemKind::File:
            return "File";
        case ItemKind::Link:
            return "Link";
        case ItemKind::Text:
            return "Text";
        case ItemKind::Unusable:
            return "Unusable";
    }
    return "Unusable";
}

ClassifiedItem classify(const SharedArgument& argument, const ItemSources& sources) {
    if (const auto* given = std::get_if<PathOrUri>(&argument))
        return itemsOfPathOrUri(given->value, sources.workingFolder);
    if (const auto* text = std::get_if<GivenText>(&argument)) return itemsOfText(text->text);
    // With no standardInput function, a "-" reads as empty text and is left out as Empty. Each "-"
    // calls the function again.
    return itemsOfText(sources.standardInput ? sources.standardInput() : std::string());
}

// Every Unusable item adds to both unreadable and leftOut, so the count always equals
// leftOut.size().
SharedItems::Loaded SharedItems::load(const std::vector<SharedArgument>& arguments, const ItemSources& sources) {
    Loaded loaded;
    for (const auto& argument : arguments) {
        ClassifiedItem item = classify(argument, sources);
        switch (item.kind) {
            case ItemKind::File:
                loaded.items.files.push_back(std::move(item.value));
                break;
            case ItemKind::Link:
            case ItemKind::Text:
                loaded.items.texts.push_back(std::move(item.value));
                break;
            case ItemKind::Unusable:
                ++loaded.unreadable;
                loaded.leftOut.push_back(LeftOutItem{givenAs(argument), item.reason});
                break;
        }
    }
    return loaded;
}

// Sizes line up with files by index. A failing stat or a negative size gives 0, so a file removed
// since it was classified adds nothing.
std::vector<std::int64_t> fileSizes(const std::vector<std::string>& files) {
    std::vector<std::int64_t> sizes;
    sizes.reserve(files.size());
    for (const auto& path : files) {
        struct stat facts {};
        const bool known = ::stat(path.c_str(), &facts) == 0 && facts.st_size >= 0;
        sizes.push_back(known ? static_cast<std::int64_t>(facts.st_size) : 0);
    }
    return sizes;
}

// Saturating sum: with total at max − 5 and a size of 10, the test 10 > 5 holds and the total
// stays at max instead of wrapping.
std::int64_t addedSizes(const std::vector<std::int64_t>& sizes) {
    std::int64_t total = 0;
    for (const std::int64_t size : sizes) {
        total = size > std::numeric_limits<std::int64_t>::max() - total ? std::numeric_limits<std::int64_t>::max()
                                                                        : total + size;
    }
    return total;
}

std::int64_t totalFileSize(const std::vector<std::string>& files) {
    return addedSizes(fileSizes(files));
}

// Stops once more than limit bytes are held, at end of input or on an error. With limit 10, it
// reads up to 11 bytes and the loop ends at size 11. Without stop, read blocks until data arrives.
// With stop, poll waits in 100 ms turns, a timeout checks the flag again, and a poll error other
// than EINTR ends the read.
std::string readStandardInput(int fd, std::size_t limit, const std::atomic<bool>* stop) {
    std::string text;
    char buffer[16384];
    constexpr int STOP_LOOK_MILLIS = 100;
    while (text.size() <= limit) {
        if (stop != nullptr) {
            // Waited for in short turns, so that a program closing while a person still types ends.
            if (stop->load()) break;
            pollfd ready{fd, POLLIN, 0};
            const int polled = ::poll(&ready, 1, STOP_LOOK_MILLIS);
            if (polled < 0 && errno == EINTR) continue;
            if (polled < 0) break;
            if (polled == 0) continue;
        }
        // The loop keeps size ≤ limit, so at least one byte is always wanted, and the text never
        // grows past limit + 1.
        const std::size_t wanted = std::min(sizeof buffer, limit + 1 - text.size());
        const ssize_t got = ::read(fd, buffer, wanted);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

}  // namespace twn::share
