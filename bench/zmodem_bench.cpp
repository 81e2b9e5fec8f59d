// A Zmodem transfer of 10 MB through the door (the menu's "z", its key, the dsz command
// line through /bin/sh, contrib/dsz and lrzsz's sz) against sz run directly on the same
// kind of pty. Each is received by lrzsz's rz on the caller's side: rz runs on one end
// of a socket pair and this bench carries the bytes between it and the pty, as the
// network between a BBS and its caller does. The door's time runs from writing the key
// that starts the transfer (100 ms after its prompt came, as a caller's key would) to
// rz's exit; the baseline's from just before forking sz.
//
// sz flushes its tty's queues when it exits (TCIOFLUSH), and on a pty that can drop
// Zmodem's closing "OO" before it has been read; rz then waits for it for ten seconds.
// Once the sending side has ended (the door has no child left, or sz has exited) the
// bench stops carrying; a run whose rz has not ended 300 ms later is timed to the
// moment the sender was seen gone, and the notes count such runs.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_options.h"
#include "bench/bench_report.h"
#include "bench/terminal_driver.h"

namespace qgate::bench {

namespace {

constexpr std::size_t payloadSize = 10'000'000;
constexpr int runs = 31;
constexpr double goalAddedPercent = 5;
constexpr auto stepLimit = std::chrono::seconds(15);
constexpr auto transferLimit = std::chrono::seconds(120);
constexpr auto graceAfterSender = std::chrono::milliseconds(300);
constexpr auto callerPause = std::chrono::milliseconds(100);

struct TransferEnd {
    Clock::time_point end{};
    bool closingLost = false;  // rz was still waiting for "OO" after the sender had gone
};

// A directory of this bench's own, removed at the end of scope.
struct ScratchDirectory {
    ScratchDirectory() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qgate-zmodem-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    std::filesystem::path path;
};

std::string randomBytes(std::size_t count) {
    std::mt19937 generator(10);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string out(count, '\0');
    for (char& c : out) c = static_cast<char>(byte(generator));
    return out;
}

void writeFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!file) throw std::runtime_error("cannot write " + path.string());
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool hasChildren(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::string first;
    return static_cast<bool>(file >> first);
}

// Ended but not yet reaped (or gone): the state field of /proc/PID/stat.
bool hasExited(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(file, stat)) return true;
    auto nameEnd = stat.rfind(')');
    return nameEnd == std::string::npos || nameEnd + 2 >= stat.size() || stat[nameEnd + 2] == 'Z';
}

// Runs rz in `receiveDirectory` and carries the bytes between it and the pty's master
// until rz ends, or until the grace after `senderGone()` has passed.
TransferEnd receiveWithRz(int master, const std::filesystem::path& receiveDirectory,
                          const std::function<bool()>& senderGone) {
    int line[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line) != 0) throw std::runtime_error("socketpair failed");
    const std::string directory = receiveDirectory.string();
    pid_t receiver = fork();
    if (receiver < 0) throw std::runtime_error("fork failed");
    if (receiver == 0) {
        setsid();
        int quiet = open("/dev/null", O_WRONLY);
        dup2(line[1], STDIN_FILENO);
        dup2(line[1], STDOUT_FILENO);
        if (quiet >= 0) dup2(quiet, STDERR_FILENO);
        if (chdir(directory.c_str()) != 0) _exit(126);
        execlp("rz", "rz", "-y", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(line[1]);
    const int lineEnd = line[0];

    // Neither side blocks, so neither waits for the other while one is full.
    const int masterFlags = fcntl(master, F_GETFL);
    fcntl(master, F_SETFL, masterFlags | O_NONBLOCK);
    fcntl(lineEnd, F_SETFL, fcntl(lineEnd, F_GETFL) | O_NONBLOCK);
    std::string toCaller;
    std::string toSender;
    const auto take = [](int from, std::string& pending) {
        char buffer[65536];
        ssize_t count = ::read(from, buffer, sizeof buffer);
        if (count > 0) pending.append(buffer, static_cast<std::size_t>(count));
    };
    const auto give = [](int to, std::string& pending) {
        ssize_t count = pending.empty() ? 0 : ::write(to, pending.data(), pending.size());
        if (count > 0) pending.erase(0, static_cast<std::size_t>(count));
    };

    const auto deadline = Clock::now() + transferLimit;
    std::optional<Clock::time_point> senderGoneAt;
    TransferEnd result;
    for (;;) {
        int status = 0;
        if (waitpid(receiver, &status, WNOHANG) == receiver) {
            result.end = Clock::now();
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("rz failed");
            break;
        }
        auto now = Clock::now();
        if (now >= deadline) {
            kill(receiver, SIGKILL);
            waitpid(receiver, &status, 0);
            throw std::runtime_error("the transfer did not end in time");
        }
        if (senderGoneAt && now - *senderGoneAt >= graceAfterSender) {
            kill(receiver, SIGTERM);
            waitpid(receiver, &status, 0);
            result.end = *senderGoneAt;
            result.closingLost = true;
            break;
        }
        if (!senderGoneAt && senderGone()) {
            senderGoneAt = now;
            give(lineEnd, toCaller);
        }
        if (senderGoneAt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        pollfd fds[2] = {{master, static_cast<short>(POLLIN | (toSender.empty() ? 0 : POLLOUT)), 0},
                         {lineEnd, static_cast<short>(POLLIN | (toCaller.empty() ? 0 : POLLOUT)), 0}};
        if (poll(fds, 2, 1) <= 0) continue;
        if ((fds[0].revents & POLLIN) && toCaller.size() < 65536) take(master, toCaller);
        if ((fds[1].revents & POLLIN) && toSender.size() < 65536) take(lineEnd, toSender);
        give(lineEnd, toCaller);
        give(master, toSender);
    }
    close(lineEnd);
    fcntl(master, F_SETFL, masterFlags);
    return result;
}

void readUntilText(PtyRun& run, std::string_view text, std::size_t from = 0) {
    ReadPace pace = fastReader();
    if (!readUntil(run, pace, Clock::now() + stepLimit, [&] { return findOutput(run, text, from) != notFound; }))
        throw std::runtime_error("the door never showed \"" + std::string(text) + "\"");
}

struct RunResult {
    double milliseconds = 0;
    double handOverMilliseconds = 0;  // the door's part: from the key to the terminal handed over
    bool closingLost = false;
};

void checkReceived(const std::filesystem::path& receiveDirectory, const std::string& payload) {
    const std::filesystem::path received = receiveDirectory / "payload.bin";
    if (readFile(received) != payload) throw std::runtime_error("the file arrived with other bytes");
    std::filesystem::remove(received);
}

// The whole door up to its menu, "z", and the key; timed from the key to rz's exit.
RunResult throughDoor(const BenchOptions& options, const std::filesystem::path& listFile,
                      const std::filesystem::path& receiveDirectory, const std::string& payload) {
    WorkDirectory work(options.demo);
    writeFile(std::filesystem::path(work.path) / "QGATE.CFG",
              "Quillgate New User Door\r\nThe Lighthouse BBS\r\nJane Doe\r\n" + listFile.string() + "\r\n1\r\n");
    PtyRun run = startOnPty(options.door, work.path);
    // Single words: the door skips cells that already show a blank, so a text's blanks
    // may come as cursor moves instead.
    readUntilText(run, "continue");
    sendInput(run, " ");
    readUntilText(run, "Time");
    sendInput(run, " ");  // ends the clock's wait; the second prompt takes it
    readUntilText(run, "Protocol");
    std::size_t replyAt = run.output.size();
    sendInput(run, "z\r");
    readUntilText(run, "download", replyAt);
    // A caller presses the key a while after the prompt has come, not within the frame
    // that drew it: the door is idle at its key wait by then.
    ReadPace idle = fastReader();
    readUntil(run, idle, Clock::now() + callerPause, [] { return false; });
    std::size_t keyAt = run.output.size();
    Clock::time_point start = Clock::now();
    sendInput(run, " ");
    // The door has handed the terminal over once autowrap is back on (DECAWM, CSI ? 7 h).
    readUntilText(run, "\x1B[?7h", keyAt);
    Clock::time_point handedOver = Clock::now();
    bool childSeen = false;
    pid_t door = run.pid;
    TransferEnd end = receiveWithRz(run.master, receiveDirectory, [&] {
        bool children = hasChildren(door);
        childSeen = childSeen || children;
        return childSeen && !children;
    });
    endRun(run);
    checkReceived(receiveDirectory, payload);
    return {millisecondsBetween(start, end.end), millisecondsBetween(start, handedOver), end.closingLost};
}

// sz run directly on a pty of the same kind; timed from just before the fork to rz's exit.
RunResult szDirectly(const std::filesystem::path& payloadFile, const std::filesystem::path& receiveDirectory,
                     const std::string& payload) {
    PtyRun run;
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    const std::string file = payloadFile.string();
    run.started = Clock::now();
    run.pid = forkpty(&run.master, nullptr, nullptr, &size);
    if (run.pid < 0) throw std::runtime_error("forkpty failed");
    if (run.pid == 0) {
        setenv("LC_ALL", "C.UTF-8", 1);
        setenv("TERM", "xterm-256color", 1);
        execlp("sz", "sz", "--", file.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    pid_t sender = run.pid;
    TransferEnd end = receiveWithRz(run.master, receiveDirectory, [&] { return hasExited(sender); });
    endRun(run);
    checkReceived(receiveDirectory, payload);
    return {millisecondsBetween(run.started, end.end), 0, end.closingLost};
}

int run(const BenchOptions& options) {
    // A receiver that has gone must not end the bench when its line is written.
    signal(SIGPIPE, SIG_IGN);
    // The door's interpreter finds the dsz adapter first on PATH.
    const char* path = std::getenv("PATH");
    std::string withContrib = std::string(QGATE_SOURCE_DIR) + "/contrib:" + (path ? path : "/usr/bin:/bin");
    setenv("PATH", withContrib.c_str(), 1);

    ScratchDirectory scratch;
    const std::string payload = randomBytes(payloadSize);
    const std::filesystem::path payloadFile = scratch.path / "payload.bin";
    writeFile(payloadFile, payload);
    const std::filesystem::path listFile = scratch.path / "send.lst";
    writeFile(listFile, payloadFile.string() + "\r\n");
    const std::filesystem::path receiveDirectory = scratch.path / "received";
    std::filesystem::create_directory(receiveDirectory);

    std::vector<double> door;
    std::vector<double> baseline;
    std::vector<double> handOver;
    std::string doorList;
    std::string baselineList;
    int doorLost = 0;
    int baselineLost = 0;
    const auto note = [](std::string& list, const RunResult& result) {
        list += (list.empty() ? "" : ", ") + formatValue(result.milliseconds, 1, "") + (result.closingLost ? "*" : "");
    };
    // Alternated, so that a change in the machine's load falls on both alike.
    for (int i = 0; i < runs; ++i) {
        RunResult through = throughDoor(options, listFile, receiveDirectory, payload);
        door.push_back(through.milliseconds);
        handOver.push_back(through.handOverMilliseconds);
        doorLost += through.closingLost ? 1 : 0;
        note(doorList, through);
        RunResult direct = szDirectly(payloadFile, receiveDirectory, payload);
        baseline.push_back(direct.milliseconds);
        baselineLost += direct.closingLost ? 1 : 0;
        note(baselineList, direct);
    }

    double doorMs = asPrinted(median(door), 1);
    double baselineMs = asPrinted(median(baseline), 1);
    double addedPercent = baselineMs > 0 ? (doorMs - baselineMs) / baselineMs * 100 : 0;
    printRow({"Zmodem 10 MB, key to the transfer's end (baseline: sz directly)", formatValue(doorMs, 1, "ms"),
              formatValue(baselineMs, 1, "ms"), "door adds < 5%",
              asPrinted(addedPercent, 1) < goalAddedPercent ? GoalMet::Yes : GoalMet::No});
    double megabytes = static_cast<double>(payloadSize) / 1e6;
    printNote("zmodem: medians of " + std::to_string(runs) + " runs each; the door adds " +
              formatValue(addedPercent, 1, "%") + " (" + formatValue(doorMs - baselineMs, 1, "ms") + ", of which " +
              formatValue(median(handOver), 1, "ms") + " from the key to the terminal handed over); " +
              formatValue(megabytes / (doorMs / 1000), 1, "MB/s") + " through the door, " +
              formatValue(megabytes / (baselineMs / 1000), 1, "MB/s") + " directly");
    printNote("zmodem: fastest runs " + formatValue(*std::min_element(door.begin(), door.end()), 1, "ms") +
              " through the door, " + formatValue(*std::min_element(baseline.begin(), baseline.end()), 1, "ms") +
              " directly");
    printNote("zmodem: door runs " + doorList + " ms");
    printNote("zmodem: sz directly " + baselineList + " ms");
    printNote("zmodem: * timed to the sender's end, sz's closing OO flushed away before it was read (door " +
              std::to_string(doorLost) + ", directly " + std::to_string(baselineLost) + " of " + std::to_string(runs) +
              ")");
    return 0;
}

}  // namespace

}  // namespace qgate::bench

int main(int argc, char** argv) { return qgate::bench::benchMain(argc, argv, "zmodem_bench", qgate::bench::run); }
