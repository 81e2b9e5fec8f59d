// A stand-in program for the end-to-end harness's own tests: writes given bytes to
// standard output, optionally reads the terminal's reply, and exits with a given status.
//
//   emit_bytes [options] [HEX]
//     HEX                   bytes to write to standard output, as hexadecimal pairs
//     --raw                 terminal in raw mode while running, restored before the end
//     --leave-raw           terminal in raw mode, left so at the end
//     --read-until=HH       after writing, read standard input until byte HH (or its end)
//                           and write "input:" and the bytes read as hexadecimal, CR LF
//     --read-timeout=MS     give up reading after MS milliseconds; the report then ends
//                           in " timeout"
//     --wait                after writing, wait for one byte of standard input
//     --describe-streams    write "stdin=KIND stdout=KIND" to standard error, KIND being
//                           tty, pipe, file or other
//     --exit=N              exit status (default 0)
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

struct Options {
    std::string bytes;
    bool raw = false;
    bool leaveRaw = false;
    std::optional<unsigned char> readUntil;
    int readTimeoutMilliseconds = -1;
    bool wait = false;
    bool describeStreams = false;
    int exitStatus = 0;
};

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> parseHex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = hexDigit(hex[i]);
        const int low = hexDigit(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
    }
    return out;
}

std::string toHex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 15]);
    }
    return out;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

const char* streamKind(int fd) {
    if (isatty(fd)) return "tty";
    struct stat info {};
    if (fstat(fd, &info) != 0) return "other";
    if (S_ISFIFO(info.st_mode)) return "pipe";
    if (S_ISREG(info.st_mode)) return "file";
    return "other";
}

std::optional<Options> parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        const auto valueOf = [&](std::string_view prefix) -> std::optional<std::string_view> {
            if (argument.substr(0, prefix.size()) != prefix) return std::nullopt;
            return argument.substr(prefix.size());
        };
        if (argument == "--raw") {
            options.raw = true;
        } else if (argument == "--leave-raw") {
            options.raw = true;
            options.leaveRaw = true;
        } else if (argument == "--wait") {
            options.wait = true;
        } else if (argument == "--describe-streams") {
            options.describeStreams = true;
        } else if (const auto until = valueOf("--read-until=")) {
            const auto byte = parseHex(*until);
            if (!byte || byte->size() != 1) return std::nullopt;
            options.readUntil = static_cast<unsigned char>((*byte)[0]);
        } else if (const auto timeout = valueOf("--read-timeout=")) {
            options.readTimeoutMilliseconds = std::atoi(std::string(*timeout).c_str());
        } else if (const auto status = valueOf("--exit=")) {
            options.exitStatus = std::atoi(std::string(*status).c_str());
        } else if (argument.substr(0, 2) == "--") {
            return std::nullopt;
        } else {
            const auto bytes = parseHex(argument);
            if (!bytes) return std::nullopt;
            options.bytes += *bytes;
        }
    }
    return options;
}

// Reads standard input until the terminator, its end, or the time-out; true on time-out.
bool readReply(const Options& options, std::string& reply) {
    for (;;) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&input, 1, options.readTimeoutMilliseconds);
        if (ready == 0) return true;
        if (ready < 0) return false;
        char byte = 0;
        if (read(STDIN_FILENO, &byte, 1) != 1) return false;
        reply.push_back(byte);
        if (static_cast<unsigned char>(byte) == *options.readUntil) return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parseOptions(argc, argv);
    if (!options) {
        std::fputs("emit_bytes: bad arguments\n", stderr);
        return 2;
    }

    termios saved{};
    const bool haveTerminal = options->raw && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (haveTerminal) {
        termios raw = saved;
        cfmakeraw(&raw);
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }

    if (options->describeStreams) {
        const std::string description =
            std::string("stdin=") + streamKind(STDIN_FILENO) + " stdout=" + streamKind(STDOUT_FILENO) + "\r\n";
        writeAll(STDERR_FILENO, description);
    }
    writeAll(STDOUT_FILENO, options->bytes);

    if (options->readUntil) {
        std::string reply;
        const bool timedOut = readReply(*options, reply);
        writeAll(STDOUT_FILENO, "input:" + toHex(reply) + (timedOut ? " timeout" : "") + "\r\n");
    }
    if (options->wait) {
        char byte = 0;
        (void)!read(STDIN_FILENO, &byte, 1);
    }

    if (haveTerminal && !options->leaveRaw) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return options->exitStatus;
}
