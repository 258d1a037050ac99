// The yardstick of the transfer benchmark: the same files over one plain TCP connection, no
// encryption, no records, no offers. Each file goes as its name's length (4 bytes, big-endian), the
// name, its size (8 bytes, big-endian) and its bytes; the receiver writes each file whole into its
// folder, flushed to disk like a received file, and exits once the sender has closed.
//
//   bench-plain-copy receive --port P --into DIR [--host ADDRESS]
//   bench-plain-copy send --to ADDRESS:PORT FILE...
//
// Prints {"event":"listening","port":P} once listening and {"event":"done","bytes":N,"files":M,
// "seconds":S} at the end, as tarnwick-peer does.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace {

// 1 MiB is the most that is read at once from the socket or from a file, on both sides.
constexpr std::size_t BUFFER = 1 << 20;

// Callers call fail() right after the system call that failed, so errno still holds that call's
// error.
[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// write() may accept fewer bytes than asked, so the loop advances by each count. EINTR is retried,
// and any other error or zero count throws.
void writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail("write");
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

/// False at a clean end of stream before the first byte.
bool readAll(int fd, std::uint8_t* data, std::size_t size) {
    // A clean end of stream after some bytes have arrived throws instead, so the caller can tell
    // "the sender closed between files" from "the data was cut off".
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, data + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("read");
        if (n == 0) {
            if (got == 0) return false;
            throw std::runtime_error("connection ended inside a file");
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// Bytes are read most significant first. With count 4, the bytes 00 00 01 02 give (1 << 8) | 2 =
// 258.
std::uint64_t bigEndian(const std::uint8_t* bytes, int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
    return value;
}

// Bytes are filled from the last one backwards, taking the low byte each time. Value 258 with
// count 4 writes 00 00 01 02, and bits above count bytes are dropped.
void putBigEndian(std::uint8_t* bytes, std::uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
        bytes[i] = static_cast<std::uint8_t>(value);
        value >>= 8;
    }
}

// Only numeric IPv4 addresses are accepted; a hostname makes inet_pton fail and throws.
sockaddr_in address(const std::string& host, int port) {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, host.c_str(), &where.sin_addr) != 1) throw std::runtime_error("not an IPv4 address");
    return where;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The receiver accepts exactly one connection, closes the listener and reads files until the
// stream ends cleanly at a file boundary.
int receive(const std::string& host, int port, const std::string& into) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) fail("socket");
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in where = address(host, port);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) fail("bind");
    if (::listen(listener, 1) != 0) fail("listen");
    // The line is printed only after listen() succeeds, so a script waiting for it can connect at
    // once. The flush pushes the line through even when stdout is a buffered pipe.
    std::printf("{\"event\":\"listening\",\"port\":%d}\n", port);
    std::fflush(stdout);
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) fail("accept");
    ::close(listener);

    // The clock starts after accept(), so time spent waiting for the sender is not counted.
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::uint8_t> buffer(BUFFER);
    std::uint64_t total = 0, files = 0;
    std::array<std::uint8_t, 8> header{};
    // The loop ends only when the stream ends exactly where a name length would start. Everywhere
    // else an end of stream throws.
    while (readAll(connection, header.data(), 4)) {
        const auto nameSize = static_cast<std::size_t>(bigEndian(header.data(), 4));
        // Only name lengths from 1 to 255 are accepted.
        if (nameSize == 0 || nameSize > 255) throw std::runtime_error("bad name length");
        std::string name(nameSize, '\0');
        // Names containing '/' are refused, as are "." and "..", so every file lands directly
        // inside `into`.
        if (!readAll(connection, reinterpret_cast<std::uint8_t*>(name.data()), nameSize) ||
            name.find('/') != std::string::npos || name == "." || name == "..") {
            throw std::runtime_error("bad name");
        }
        if (!readAll(connection, header.data(), 8)) throw std::runtime_error("connection ended inside a header");
        std::uint64_t left = bigEndian(header.data(), 8);
        const std::string path = into + "/" + name;
        // O_EXCL makes a file that already exists an error instead of overwriting it; new files
        // are created with mode 0600.
        const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (file < 0) fail("open " + path);
        // The announced size is added before its bytes arrive. A cut-off throws anyway, so the
        // done line never reports a partial file.
        total += left;
        while (left > 0) {
            // A piece is whichever is smaller, what is left or 1 MiB. A 2.5 MiB file arrives as
            // pieces of 1, 1 and 0.5 MiB.
            const std::size_t piece = left < buffer.size() ? static_cast<std::size_t>(left) : buffer.size();
            if (!readAll(connection, buffer.data(), piece)) throw std::runtime_error("connection ended inside a file");
            writeAll(file, buffer.data(), piece);
            left -= piece;
        }
        // fsync comes before the next file is read, so the measured time includes flushing every
        // file to disk.
        if (::fsync(file) != 0) fail("fsync");
        ::close(file);
        ++files;
    }
    ::close(connection);
    std::printf("{\"event\":\"done\",\"bytes\":%llu,\"files\":%llu,\"seconds\":%.6f}\n",
                static_cast<unsigned long long>(total), static_cast<unsigned long long>(files), secondsSince(start));
    return 0;
}

// The port is the text after the last ':', and everything before it is the address.
int send(const std::string& to, const std::vector<std::string>& paths) {
    const std::size_t colon = to.rfind(':');
    if (colon == std::string::npos) throw std::runtime_error("--to takes ADDRESS:PORT");
    const int connection = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connection < 0) fail("socket");
    const int on = 1;
    ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in where = address(to.substr(0, colon), std::stoi(to.substr(colon + 1)));
    if (::connect(connection, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) fail("connect");

    const auto start = std::chrono::steady_clock::now();
    std::vector<std::uint8_t> buffer(BUFFER);
    std::uint64_t total = 0;
    for (const std::string& path : paths) {
        const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (file < 0) fail("open " + path);
        struct stat facts {};
        if (::fstat(file, &facts) != 0) fail("stat " + path);
        // Only the last path component is sent as the name. When the path has no '/', rfind
        // returns npos, npos + 1 wraps to 0, and the whole path becomes the name.
        const std::string name = path.substr(path.rfind('/') + 1);
        std::array<std::uint8_t, 8> header{};
        putBigEndian(header.data(), name.size(), 4);
        writeAll(connection, header.data(), 4);
        writeAll(connection, reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
        // The size sent is the one fstat reported when the file was opened, and the loop below
        // counts down from it.
        putBigEndian(header.data(), static_cast<std::uint64_t>(facts.st_size), 8);
        writeAll(connection, header.data(), 8);
        std::uint64_t left = static_cast<std::uint64_t>(facts.st_size);
        while (left > 0) {
            const ssize_t n = ::read(file, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) fail("read " + path);
            writeAll(connection, buffer.data(), static_cast<std::size_t>(n));
            left -= static_cast<std::uint64_t>(n);
        }
        ::close(file);
        total += static_cast<std::uint64_t>(facts.st_size);
    }
    ::shutdown(connection, SHUT_WR);
    // The receiver closes once it has written everything: the copy is over then.
    std::uint8_t ignored = 0;
    // read() returns 0 once the receiver has closed, so the sender's time covers the receiver's
    // writes and fsyncs.
    while (::read(connection, &ignored, 1) > 0) {
    }
    ::close(connection);
    // The file count is simply the number of paths, since any file that failed would have thrown
    // before this line.
    std::printf("{\"event\":\"done\",\"bytes\":%llu,\"files\":%zu,\"seconds\":%.6f}\n",
                static_cast<unsigned long long>(total), paths.size(), secondsSince(start));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        // Arguments are positional: receive needs --port P --into DIR in that order, --host is
        // honored only at positions 5 and 6, and extra arguments are ignored.
        if (args.size() >= 5 && args[0] == "receive" && args[1] == "--port" && args[3] == "--into") {
            const std::string host = args.size() >= 7 && args[5] == "--host" ? args[6] : "127.0.0.1";
            return receive(host, std::stoi(args[2]), args[4]);
        }
        if (args.size() >= 3 && args[0] == "send" && args[1] == "--to") {
            return send(args[2], std::vector<std::string>(args.begin() + 3, args.end()));
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "bench-plain-copy: %s\n", failure.what());
        return 1;
    }
    std::fprintf(stderr,
                 "usage: bench-plain-copy receive --port P --into DIR [--host ADDRESS]\n"
                 "       bench-plain-copy send --to ADDRESS:PORT FILE...\n");
    return 2;
}
