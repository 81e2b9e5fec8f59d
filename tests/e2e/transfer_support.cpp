/*
 * Drives a door program on a pty as its caller would, and prepares and checks the files a transfer
 * sends. One master descriptor and one raw output buffer serve the whole run: readAvailable fills
 * the buffer and the emulated screen, writes back the screen's answers and reaps the program, and
 * the wait methods loop over it. During runReceiver, carryLine takes the master over, switches it
 * to non-blocking and puts its flags back at the end, because writeAll depends on blocking writes.
 * The free functions build the door's input files, compare what arrived, look into /proc and
 * compose Zmodem frames by hand.
 */
#include "tests/e2e/transfer_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <thread>

#include "system/process_tree.h"
#include "tests/e2e/door_fixtures.h"

namespace qgate::e2e {

namespace {

using Clock = std::chrono::steady_clock;

// The last of two mode sequences in the output; true for `on`, and `initially` when neither occurs.
bool lastModeIsOn(const std::string& output, std::string_view on, std::string_view off, bool initially) {
    const std::size_t lastOn = output.rfind(on);
    const std::size_t lastOff = output.rfind(off);
    if (lastOn == std::string::npos && lastOff == std::string::npos) return initially;
    if (lastOff == std::string::npos) return true;
    if (lastOn == std::string::npos) return false;
    // The higher offset was written later: "off" at 10 and "on" at 50 gives true.
    return lastOn > lastOff;
}

}  // namespace

bool CallerTerminal::start(const LaunchOptions& options) {
    // The master stays blocking, so that writeAll sends every byte.
    return process_.start(options);
}

// A short write advances the view and the loop goes on; EINTR tries again. Any other error drops
// the rest without a failure, and EAGAIN would count as one, hence the blocking master.
void CallerTerminal::writeAll(std::string_view bytes) {
    while (!bytes.empty() && process_.master() >= 0) {
        const ssize_t written = write(process_.master(), bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
        } else if (written < 0 && errno != EINTR) {
            return;
        }
    }
}

void CallerTerminal::sendKeys(std::string_view bytes) { writeAll(bytes); }

// Only the pty learns the new size. The emulated screen is not told and keeps its own rows and
// columns.
void CallerTerminal::resize(int rows, int columns) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ioctl(process_.master(), TIOCSWINSZ, &size);
}

// Does one poll and at most one read of 64 KiB, so callers loop for more. Answers go out and the
// exit is looked for even when nothing was read, which is how waitUntil gets to see an exit
// status.
void CallerTerminal::readAvailable(int timeoutMilliseconds) {
    pollfd fd{process_.master(), POLLIN, 0};
    if (poll(&fd, 1, timeoutMilliseconds) > 0 && (fd.revents & POLLIN) != 0) {
        char buffer[65536];
        const ssize_t got = read(process_.master(), buffer, sizeof buffer);
        if (got > 0) {
            rawOutput_.append(buffer, static_cast<std::size_t>(got));
            screen_.feed(std::string_view(buffer, static_cast<std::size_t>(got)));
        }
    }
    // The program may be blocked on a reply to its query, so answers leave before the next wait.
    writeAll(screen_.takeAnswers());
    process_.reapIfExited();
}

// Works once per terminal, as drained_ is not reset. Each round waits up to 50 ms and the first
// one that adds no bytes ends the loop; with output that keeps coming, 100 rounds are the limit.
void CallerTerminal::drainAfterExit() {
    if (drained_) return;
    drained_ = true;
    // The slave stays open here, so no end of output comes: read until a short quiet spell.
    for (int round = 0; round < 100; ++round) {
        const std::size_t before = rawOutput_.size();
        readAvailable(50);
        if (rawOutput_.size() == before) break;
    }
}

// The condition is tested before the exit and the deadline, so one that already holds succeeds
// even with a zero time-out.
bool CallerTerminal::waitUntil(const std::function<bool()>& condition, std::string_view description,
                               std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (condition()) return true;
        if (process_.exitStatus()) {
            // The first sight of the exit drains the pty and goes round again, so that the
            // condition is judged on the last output too. The second sight finds drained_ set and
            // fails.
            if (!drained_) {
                drainAfterExit();
                continue;
            }
            ADD_FAILURE() << "The program ended waiting for " << description << "\n" << screenDump();
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            ADD_FAILURE() << "Timed out after " << timeout.count() << " ms waiting for " << description << "\n"
                          << screenDump();
            return false;
        }
        // Slices of at most 20 ms let a condition that changes without output, such as an exit, be
        // noticed soon. With 7 ms left the wait is 7 ms.
        readAvailable(static_cast<int>(std::min<long long>(left, 20)));
    }
}

bool CallerTerminal::waitForScreenText(std::string_view text, std::chrono::milliseconds timeout) {
    return waitUntil([&] { return screenContains(text); }, "\"" + std::string(text) + "\" on the screen", timeout);
}

// The raw output only grows, so an offset taken from its size before an action stays valid and
// keeps older matches out.
bool CallerTerminal::waitForOutput(std::string_view bytes, std::size_t from, std::chrono::milliseconds timeout) {
    return waitUntil([&] { return rawOutput_.find(bytes, from) != std::string::npos; }, "the bytes in the output",
                     timeout);
}

// The first argument is the program and must exist, since argv[0] and the failure message use it.
// A receiver that could not be started is reported as a normal end with status 127, not as an
// empty result.
std::optional<ReceiverEnd> CallerTerminal::runReceiver(const std::vector<std::string>& arguments,
                                                       const std::filesystem::path& directory,
                                                       const std::filesystem::path& errorLog,
                                                       std::chrono::milliseconds timeout) {
    int line[2];
    // Close-on-exec removes both original descriptors from the receiver at execvp. The copies that
    // dup2 makes lack the flag, so the receiver keeps the line as its standard input and output
    // alone.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line) != 0) {
        ADD_FAILURE() << "socketpair failed: " << std::strerror(errno);
        return std::nullopt;
    }
    const int lineEnd = line[0];
    const int receiverEnd = line[1];

    // argv points into this copy, which must therefore stay alive and unchanged until execvp.
    // Everything the child needs is built before the fork.
    std::vector<std::string> argumentStorage = arguments;
    std::vector<char*> argv = pointersTo(argumentStorage);
    const std::string directoryText = directory.string();
    const std::string logText = errorLog.string();
    const pid_t receiver = fork();
    if (receiver < 0) {
        ADD_FAILURE() << "fork failed: " << std::strerror(errno);
        close(lineEnd);
        close(receiverEnd);
        return std::nullopt;
    }
    if (receiver == 0) {
        // A session of its own leaves the receiver without a controlling terminal and outside the
        // test's process group.
        setsid();
        // Opened before chdir, so a relative log path counts from the test's directory and not
        // from the receiver's. If the open fails, standard error stays the inherited one.
        const int log = open(logText.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(receiverEnd, STDIN_FILENO);
        dup2(receiverEnd, STDOUT_FILENO);
        if (log >= 0) dup2(log, STDERR_FILENO);
        if (chdir(directoryText.c_str()) != 0) _exit(127);
        execvp(argv[0], argv.data());
        // _exit skips the exit handlers and stdio buffers that the child copied from the test
        // process.
        _exit(127);
    }
    // With this copy left open, the line would show no end of file when the receiver closes its
    // side.
    close(receiverEnd);
    const std::optional<ReceiverEnd> status = carryLine(receiver, lineEnd, timeout);
    close(lineEnd);
    if (!status)
        ADD_FAILURE() << arguments.front() << " did not end within " << timeout.count() << " ms\n" << screenDump();
    return status;
}

// Carries bytes both ways through two pending buffers and reaps the receiver on each way out. The
// result is empty after the time-out only; otherwise it holds the status and whether the receiver
// was ended here.
std::optional<ReceiverEnd> CallerTerminal::carryLine(pid_t receiver, int lineEnd, std::chrono::milliseconds timeout) {
    constexpr auto senderLookInterval = std::chrono::milliseconds(5);
    constexpr auto graceAfterSender = std::chrono::milliseconds(500);
    // Both sides without blocking, so that neither waits for the other while one is full.
    const int door = process_.master();
    const int doorFlags = fcntl(door, F_GETFL);
    // The earlier flags come back before the return, as writeAll needs them. The line's flags are
    // not restored, because runReceiver closes it right afterwards.
    fcntl(door, F_SETFL, doorFlags | O_NONBLOCK);
    fcntl(lineEnd, F_SETFL, fcntl(lineEnd, F_GETFL) | O_NONBLOCK);
    std::string toCaller;  // read from the door, not yet written to the receiver's line
    std::string toDoor;
    // A read that yields nothing or fails leaves the buffer as it was; the next poll decides
    // again.
    const auto move = [](int from, std::string& pending) {
        char buffer[65536];
        const ssize_t got = read(from, buffer, sizeof buffer);
        if (got > 0) pending.append(buffer, static_cast<std::size_t>(got));
    };
    // Takes what the descriptor accepts and keeps the rest in order for a later call.
    const auto flush = [](int to, std::string& pending) {
        const ssize_t written = pending.empty() ? 0 : write(to, pending.data(), pending.size());
        if (written > 0) pending.erase(0, static_cast<std::size_t>(written));
    };

    const auto deadline = Clock::now() + timeout;
    // The door may have no child yet when the receiver starts. Without this flag the first look
    // would take that for the sender's end.
    bool senderSeen = false;
    std::optional<Clock::time_point> senderGoneAt;
    auto nextLook = Clock::now();
    std::optional<ReceiverEnd> result;
    while (!result) {
        int waitStatus = 0;
        // Checked before the deadline, so a receiver that has already ended counts as ended and
        // not as timed out.
        if (waitpid(receiver, &waitStatus, WNOHANG) == receiver) {
            result = ReceiverEnd{exitStatusFrom(waitStatus), false};
            // What the receiver wrote last is still on its line.
            if (!senderGoneAt) move(lineEnd, toDoor);
            break;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            kill(receiver, SIGKILL);
            waitpid(receiver, &waitStatus, 0);
            break;
        }
        // The status is the one the receiver leaves after SIGTERM, so `endedAfterSender` is what
        // tells this end from one of its own accord.
        if (senderGoneAt && now - *senderGoneAt >= graceAfterSender) {
            kill(receiver, SIGTERM);
            waitpid(receiver, &waitStatus, 0);
            result = ReceiverEnd{exitStatusFrom(waitStatus), true};
            break;
        }
        // Each look opens a file in /proc, so looks are at least 5 ms apart while the bytes move
        // on every round.
        if (!senderGoneAt && now >= nextLook) {
            nextLook = now + senderLookInterval;
            const bool children = hasChildren(process_.pid());
            senderSeen = senderSeen || children;
            if (senderSeen && !children) {
                senderGoneAt = now;
                // The last bytes of the sender may still wait; what follows is the door's own.
                flush(lineEnd, toCaller);
                // The receiver's late bytes would reach the door itself as if the caller had typed
                // them.
                toDoor.clear();
            }
        }
        // From here on the door's output stays unread in the pty for readAvailable. The loop just
        // waits for the receiver's exit, the grace period or the deadline.
        if (senderGoneAt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        // POLLOUT is asked for only with bytes pending; an idle writable descriptor would
        // otherwise make poll return at once, again and again.
        pollfd fds[2] = {{door, static_cast<short>(POLLIN | (toDoor.empty() ? 0 : POLLOUT)), 0},
                         {lineEnd, static_cast<short>(POLLIN | (toCaller.empty() ? 0 : POLLOUT)), 0}};
        // The short time-out brings the loop back to the exit, deadline and child checks when the
        // line is quiet.
        if (poll(fds, 2, 5) <= 0) continue;
        // At 64 KiB pending, reading stops and the bytes back up in the kernel, which slows the
        // writer. As one read may add 65536 to 65535, a buffer holds at most 131071 bytes.
        if ((fds[0].revents & POLLIN) != 0 && toCaller.size() < 65536) move(door, toCaller);
        if ((fds[1].revents & POLLIN) != 0 && toDoor.size() < 65536) move(lineEnd, toDoor);
        flush(lineEnd, toCaller);
        flush(door, toDoor);
    }
    for (int round = 0; round < 100 && !toDoor.empty(); ++round) {
        flush(door, toDoor);
        if (!toDoor.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    fcntl(door, F_SETFL, doorFlags);
    return result;
}

std::optional<ExitStatus> CallerTerminal::waitForExit(std::chrono::milliseconds timeout) {
    if (!waitUntil([&] { return !running(); }, "the program to exit", timeout)) return std::nullopt;
    // waitUntil returns as soon as the condition holds, before its own drain, so the last output
    // has to be fetched here.
    drainAfterExit();
    return process_.exitStatus();
}

// Rows count from 1, and a blank row is a full row of spaces, not an empty string.
bool CallerTerminal::screenBlank() const {
    for (int row = 1; row <= screenRows; ++row) {
        if (rowText(row) != std::string(screenColumns, ' ')) return false;
    }
    return true;
}

std::string CallerTerminal::screenDump() const { return dumpScreen(screen_, process_.exitStatus(), rawOutput_); }

// Autowrap is judged from the raw output, where the last sequence decides; a program that sent
// neither left it on.
testing::AssertionResult CallerTerminal::modesRestored() const {
    std::vector<std::string> unrestored = unrestoredModes(process_, screen_);
    if (!lastModeIsOn(rawOutput_, "\x1B[?7h", "\x1B[?7l", true))
        unrestored.push_back("autowrap is off (DECAWM, CSI ? 7 l)");
    return modesRestoredUnless(unrestored);
}

// The engine's sequence is fixed by the C++ standard but the distribution's is not, so equal bytes
// are certain only with the same standard library.
std::string randomBytes(std::size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string out(count, '\0');
    for (char& c : out) c = static_cast<char>(byte(generator));
    return out;
}

std::vector<SentFile> transferFiles() {
    // Bytes that a line or a protocol could act on, each also in a run: ZDLE/CAN
    // (five end a Zmodem session), XON, XOFF and their high-bit forms, DLE, 0xFF,
    // CR LF, a Zmodem hex header, Telnet's IAC, and terminal queries (CPR, DA).
    using namespace std::string_literals;
    // The `s` suffix keeps the NUL bytes; a plain literal would end after its first eight bytes.
    // "B0100..." is a literal of its own because the hex digits would otherwise be read as part of
    // the \x18 escape.
    std::string binary =
        "\x18\x11\x13\xFF\x91\x93\x90\x10\x00\x7F\x80\x8D\x0D\x0A"
        "\x18\x18\x18\x18\x18\x18\x18\x18\x08\x08\x08\x08"
        "\x11\x11\x13\x13\xFF\xFF\xFF\xFF\xFF\x00\x00\x00"
        "**\x18"
        "B0100000023be50\r\x8A\x11"
        "\x1B[6n\x1B[c\x1B[5n+++ATH\r"s;
    binary += randomBytes(4096, 18);
    binary += std::string(300, '\x18') + std::string(300, '\x11') + std::string(300, '\x13') + std::string(300, '\xFF');
    binary += randomBytes(3000, 19);

    std::string text;
    for (int line = 1; line <= 40; ++line) {
        text += "Rule " + std::to_string(line) + ": be kind to the SysOp and the other callers.\r\n";
    }
    // 0x1A is Ctrl-Z, the DOS end-of-file mark, and has to arrive like any other byte.
    text += "\x1A";
    // large.dat has 409723 bytes, which is 123 more than a multiple of 128 and of 1024, so the
    // last block of either size is a partial one.
    return {{"binary.bin", binary}, {"large.dat", randomBytes(400 * 1024 + 123, 20)}, {"rules.txt", text}};
}

std::string transferConfig(std::string_view fileListRef, std::string_view portNumber) {
    return "Quillgate New User Door\r\nThe Test Board\r\nC:\\BBS\\FILES\r\n" + std::string(fileListRef) + "\r\n" +
           std::string(portNumber) + "\r\n";
}

std::string transferDropFile(std::string_view baudRate) {
    std::string drop;
    for (std::size_t line = 1; line <= dropFileLineTexts.size(); ++line) {
        drop += std::string(line == 2 ? baudRate : dropFileLineTexts.at(line - 1)) + "\r\n";
    }
    return drop;
}

std::string fileList(const std::vector<std::filesystem::path>& files) {
    std::string list;
    for (const auto& file : files) list += file.string() + "\r\n";
    return list;
}

std::vector<std::filesystem::path> shelveFiles(const std::filesystem::path& shelf, const std::vector<SentFile>& files) {
    std::filesystem::create_directories(shelf);
    std::vector<std::filesystem::path> paths;
    for (const SentFile& file : files) {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // its path is handed on.
        std::ofstream(shelf / file.name, std::ios::binary)
            .write(file.content.data(), static_cast<std::streamsize>(file.content.size()));
        paths.push_back(shelf / file.name);
    }
    return paths;
}

// A missing file ends this function at the ASSERT, without the later files or the count being
// checked; the calling test itself runs on.
void expectFilesArrived(const std::filesystem::path& directory, const std::vector<SentFile>& files,
                        std::string_view ignored) {
    for (const SentFile& file : files) {
        SCOPED_TRACE(file.name);
        std::ifstream in(directory / file.name, std::ios::binary);
        ASSERT_TRUE(in) << file.name << " did not arrive";
        const std::string received((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(received.size(), file.content.size());
        // Comparing inside EXPECT_TRUE keeps the contents, up to hundreds of kilobytes, out of the
        // failure message.
        EXPECT_TRUE(received == file.content) << file.name << " arrived with other bytes";
    }
    // The count catches extras, such as a second copy under another name. An empty `ignored`
    // leaves nothing out.
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        if (ignored.empty() || entry.path().filename() != ignored) ++count;
    }
    EXPECT_EQ(count, files.size());
}

// Each key is sent after its screen has appeared. A failed wait returns from here only, so the
// caller has to look for the failure before it goes on.
void answerUpToMenu(CallerTerminal& terminal) {
    ASSERT_TRUE(terminal.waitForScreenText("Hit any key to continue on to the next screen"));
    terminal.sendKeys(" ");
    ASSERT_TRUE(terminal.waitForScreenText("The Time is:"));
    terminal.sendKeys(" ");
    ASSERT_TRUE(terminal.waitForScreenText(menuPrompt));
}

std::string pathWith(const std::filesystem::path& directory) {
    const char* path = std::getenv("PATH");
    // With PATH unset a plain system path stands in, so that the shell and its tools are still
    // found.
    return directory.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
}

std::string pathWithContrib() { return pathWith(std::filesystem::path(QGATE_SOURCE_DIR) / "contrib"); }

std::vector<ProcessInfo> listProcesses() {
    std::vector<ProcessInfo> processes;
    // The qualified name is needed: without it the call would find this function and recurse.
    for (const ProcessStatus& process : qgate::listProcesses()) {
        processes.push_back({process.pid, process.state, process.parent, process.group, process.session});
    }
    return processes;
}

// The file holds the child pids separated by spaces, so one readable word means a child. A process
// that is gone has no such file and gives false.
bool hasChildren(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::string first;
    return static_cast<bool>(file >> first);
}

bool processRunning(pid_t pid) {
    const std::optional<ProcessStatus> process = readProcessStatus(pid);
    return process && process->running();
}

std::vector<ProcessInfo> processesOf(pid_t leader) {
    std::vector<ProcessInfo> out;
    for (const ProcessInfo& process : listProcesses()) {
        // Zombies and dead entries no longer run. A process that has moved to both another session
        // and another group is not found here.
        if (process.pid == leader || process.state == 'Z' || process.state == 'X') continue;
        if (process.session == leader || process.group == leader) out.push_back(process);
    }
    return out;
}

std::string describe(const std::vector<ProcessInfo>& processes) {
    std::ostringstream out;
    for (const ProcessInfo& process : processes) {
        std::ifstream file("/proc/" + std::to_string(process.pid) + "/cmdline");
        std::string command((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // /proc separates the arguments by NUL bytes. A process that ended since the listing shows
        // an empty command.
        std::replace(command.begin(), command.end(), '\0', ' ');
        out << "\n  pid " << process.pid << " (" << process.state << ", parent " << process.parent << "): " << command;
    }
    return out.str();
}

namespace {

// CRC-16/XMODEM, as Zmodem's hex headers and CRC-16 subpackets carry it.
unsigned senderCrc16(std::string_view bytes) {
    unsigned crc = 0;
    for (const char c : bytes) {
        // Without the cast to unsigned char, bytes from 0x80 up could be sign-extended and spoil
        // the sum.
        crc ^= static_cast<unsigned>(static_cast<unsigned char>(c)) << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) != 0 ? ((crc << 1) ^ 0x1021) & 0xFFFF : (crc << 1) & 0xFFFF;
    }
    return crc;
}

std::string senderHex(std::string_view bytes) {
    const char* digits = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        out += digits[static_cast<unsigned char>(c) >> 4];
        out += digits[static_cast<unsigned char>(c) & 15];
    }
    return out;
}

// An escaped byte becomes 0x18 and the byte with bit 0x40 flipped: 0x11 is sent as 0x18 0x51, and
// 0x93 as 0x18 0xD3. Others, 0xFF among them, pass unchanged.
std::string senderEscaped(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u == 0x18 || u == 0x10 || u == 0x11 || u == 0x13 || u == 0x90 || u == 0x91 || u == 0x93 || u == 0x0D ||
            u == 0x8D) {
            out += '\x18';
            out += static_cast<char>(c ^ 0x40);
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

// The CRC covers the type and its four zero bytes before they turn into hex digits. Type 0 has CRC
// 0 and so gives fourteen '0' digits after the 'B'. The type must fit in one byte.
std::string senderHexHeader(int type) {
    const std::string bytes{static_cast<char>(type), '\0', '\0', '\0', '\0'};
    const unsigned crc = senderCrc16(bytes);
    return "**\x18"
           "B" +
           senderHex(bytes) + senderHex(std::string{static_cast<char>(crc >> 8), static_cast<char>(crc & 0xFF)}) +
           "\r\x8A\x11";
}

// The CRC takes in the plain data and the end byte, but not the 0x18 before it, and is itself
// escaped. Empty data with 'h' has CRC 0xEDAE and gives 18 68 ED AE.
std::string senderSubpacket(const std::string& data, char end) {
    const unsigned crc = senderCrc16(data + end);
    return senderEscaped(data) + "\x18" + end +
           senderEscaped(std::string{static_cast<char>(crc >> 8), static_cast<char>(crc & 0xFF)});
}

// Replaces an existing file, and the bytes are written out before the function returns.
void writeBytes(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The "--" separates qgate-call's own options from the door's command. The downloads directory is
// only named here, not created.
LaunchOptions ScriptedDoorCall::launch(const std::string& script) const {
    LaunchOptions options = doorLaunch(user_.path(), Charset::Utf8);
    options.program = QGATE_CALL_BINARY;
    options.arguments = {door_.path().string(), "-d", downloads().string(), "--", "/bin/sh", "-c", script};
    return options;
}

}  // namespace qgate::e2e
