#pragma once
// What one start of the share program will send, worked out from its command line: each argument
// becomes a file, a link (sent as text) or a text, or is counted as one that cannot be used. A file
// manager hands over paths or file:// URIs, a browser or a terminal links and texts. Files are sent
// from where they are, so nothing is copied aside and nothing has to be cleaned up at the end.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace twn::share {

/// One thing named on the command line, before it is looked at.
namespace shared_argument {
/// A path or a URI, as given.
struct PathOrUri {
    std::string value;
    friend bool operator==(const PathOrUri&, const PathOrUri&) = default;
};
/// `--text TEXT`.
struct GivenText {
    std::string text;
    friend bool operator==(const GivenText&, const GivenText&) = default;
};
/// `-`: the text on standard input.
struct StandardInput {
    friend bool operator==(const StandardInput&, const StandardInput&) = default;
};
}  // namespace shared_argument
using SharedArgument =
    std::variant<shared_argument::PathOrUri, shared_argument::GivenText, shared_argument::StandardInput>;

/// The command line, or why it cannot be read.
struct CommandLine {
    std::vector<SharedArgument> arguments;
    /// Set when the command line is not one this program reads; the arguments are then empty.
    std::string usageError;
    /// "--help" or "-h" was given: the program says how it is used and sends nothing.
    bool help = false;

    /// The usage line shown with a usage error.
    static constexpr const char* USAGE = "usage: tarnwick-share [--text TEXT] [-] [FILE|URI]...";

    /// Reads `arguments` (without the program's name, as the system gave them, so a file name that
    /// is not UTF-8 stays the same bytes): "--text" takes the next argument, "-" is standard input,
    /// "--" makes every later argument a path or URI, "--help" and "-h" ask for the help, and any
    /// other argument that starts with '-' is a usage error.
    [[nodiscard]] static CommandLine parse(const std::vector<std::string>& arguments);
    /// Whether `arguments` ask for the help, read as `parse` reads them but before the window
    /// system's options are taken out, so that the help needs no display.
    [[nodiscard]] static bool asksForHelp(const std::vector<std::string>& arguments);
    /// Whether some argument is "-".
    [[nodiscard]] bool readsStandardInput() const;
};

/// How one argument is sent.
enum class ItemKind { File, Link, Text, Unusable };

/// "File", "Link", "Text", "Unusable".
[[nodiscard]] const char* toString(ItemKind kind);

/// Why an argument cannot be used.
enum class LeftOutReason { Empty, Missing, Folder, NotAFile, Unreadable, OtherComputer };

/// What the user is told about a left-out argument: "not found", "a folder", ...
[[nodiscard]] const char* toString(LeftOutReason reason);

/// One argument, classified: `value` is the file's absolute path, the link's text or the text;
/// empty when unusable, and then `reason` says why.
struct ClassifiedItem {
    ClassifiedItem() = default;
    ClassifiedItem(ItemKind kind, std::string value, LeftOutReason reason = LeftOutReason::Empty)
        : kind(kind), value(std::move(value)), reason(reason) {}

    ItemKind kind = ItemKind::Unusable;
    std::string value;
    LeftOutReason reason = LeftOutReason::Empty;
    friend bool operator==(const ClassifiedItem&, const ClassifiedItem&) = default;
};

/// An argument that is left out, as the user gave it ("-" for standard input), and why.
struct LeftOutItem {
    std::string given;
    LeftOutReason reason = LeftOutReason::Empty;
    friend bool operator==(const LeftOutItem&, const LeftOutItem&) = default;
};

/// Where the arguments are looked up.
struct ItemSources {
    /// The folder a relative path is taken from; absolute.
    std::string workingFolder;
    /// The text on standard input, read once by the caller: the first "-" gets it, a later one none.
    std::function<std::string()> standardInput;
};

/// Looks at one argument, in this order: a path (or a file:// URI on this machine) that names a
/// readable regular file is a file; another argument with a URI scheme is a link, written as a URL;
/// a non-empty text is a text. Everything else (a folder, a missing or unreadable file, a device or
/// pipe, a file:// URI of another host, an empty text) is unusable. Touches the file system only to
/// look; reads standard input through `sources`.
[[nodiscard]] ClassifiedItem classify(const SharedArgument& argument, const ItemSources& sources);

struct SharedItems {
    /// Absolute paths of the files to send, in argument order.
    std::vector<std::string> files;
    /// Texts and links, in argument order; sent joined by line feeds.
    std::vector<std::string> texts;

    /// Every argument classified in order, and how many were unusable.
    struct Loaded;
    [[nodiscard]] static Loaded load(const std::vector<SharedArgument>& arguments, const ItemSources& sources);

    [[nodiscard]] bool empty() const { return files.empty() && texts.empty(); }

    friend bool operator==(const SharedItems&, const SharedItems&) = default;
};

struct SharedItems::Loaded {
    SharedItems items;
    int unreadable = 0;
    /// The arguments counted in `unreadable`, in argument order.
    std::vector<LeftOutItem> leftOut;
    friend bool operator==(const Loaded&, const Loaded&) = default;
};

/// The size of each file as the file system tells it; 0 for one whose size cannot be read.
[[nodiscard]] std::vector<std::int64_t> fileSizes(const std::vector<std::string>& files);
/// `sizes` added up, held at the largest value rather than overflowing.
[[nodiscard]] std::int64_t addedSizes(const std::vector<std::int64_t>& sizes);
/// The sizes of the files as the file system tells them; a file whose size cannot be read adds 0.
[[nodiscard]] std::int64_t totalFileSize(const std::vector<std::string>& files);

/// Reads standard input (descriptor `fd`) to its end, but never more than `limit` + 1 bytes, so
/// that a text too long to send is still seen as too long and not cut to fit. Gives up, with what it
/// has, soon after `stop` (when given) turns true.
[[nodiscard]] std::string readStandardInput(int fd, std::size_t limit, const std::atomic<bool>* stop = nullptr);

}  // namespace twn::share
