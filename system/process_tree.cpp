#include "system/process_tree.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qgate {

int openProcessHandle(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

bool reapIfEnded(pid_t pid, int& waitStatus) {
    pid_t result = waitpid(pid, &waitStatus, WNOHANG);
    return result == pid || (result < 0 && errno == ECHILD);
}

int reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

namespace {

// How long a command may take to leave after a hang-up before it is killed.
constexpr int graceIntervals = 15;
// How long killed processes get to vanish before the door goes on regardless.
constexpr int killIntervals = 50;

// The parent of every process, from the fourth field of /proc/<pid>/stat.
std::vector<std::pair<pid_t, pid_t>> processParents() {
    std::vector<std::pair<pid_t, pid_t>> parents;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream file(entry.path() / "stat");
        std::string stat;
        std::getline(file, stat);
        // The name in parentheses may hold blanks and parentheses itself.
        std::size_t nameEnd = stat.rfind(')');
        if (nameEnd == std::string::npos) continue;
        std::istringstream fields(stat.substr(nameEnd + 1));
        std::string state;
        pid_t parent = 0;
        if (fields >> state >> parent) parents.emplace_back(static_cast<pid_t>(std::stol(name)), parent);
    }
    return parents;
}

// Every process below the door: the interpreter, what it started (a shell
// need not exec the transfer program), and those whose parent has gone, which
// the door, their subreaper meanwhile, has taken over.
std::vector<pid_t> processesBelowDoor() {
    std::vector<pid_t> tree{getpid()};
    const auto parents = processParents();
    for (std::size_t index = 0; index < tree.size(); ++index)
        for (const auto& [pid, parent] : parents)
            if (parent == tree[index]) tree.push_back(pid);
    tree.erase(tree.begin());
    return tree;
}

struct CommandProcess {
    pid_t pid;
    int handle;  // a pidfd, or -1 where the system has none
    bool ended;
};

void sendSignal(const CommandProcess& process, int signal) {
#ifdef SYS_pidfd_send_signal
    if (process.handle >= 0 && syscall(SYS_pidfd_send_signal, process.handle, signal, nullptr, 0) == 0) return;
#endif
    kill(process.pid, signal);
}

// The door's own children are reaped here; any other has ended once its pidfd
// is readable (without one, once its pid is gone).
bool hasEnded(const CommandProcess& process) {
    int status = 0;
    pid_t result = waitpid(process.pid, &status, WNOHANG);
    if (result == process.pid) return true;
    if (result == 0) return false;
    if (process.handle < 0) return kill(process.pid, 0) != 0;
    pollfd ready{process.handle, POLLIN, 0};
    return poll(&ready, 1, 0) > 0;
}

// Takes in the processes that have appeared below the door since the last
// look and sends them the signals.
void takeInNewProcesses(std::vector<CommandProcess>& processes, std::initializer_list<int> signals) {
    for (pid_t pid : processesBelowDoor()) {
        bool known = std::any_of(processes.begin(), processes.end(),
                                 [pid](const CommandProcess& process) { return process.pid == pid; });
        if (known) continue;
        processes.push_back({pid, openProcessHandle(pid), false});
        for (int signal : signals) sendSignal(processes.back(), signal);
    }
}

bool allEnded(std::vector<CommandProcess>& processes) {
    bool all = true;
    for (auto& process : processes) {
        if (!process.ended) process.ended = hasEnded(process);
        all = all && process.ended;
    }
    return all;
}

// Looks again every poll interval, up to the given number; true once all have ended.
bool waitForAll(std::vector<CommandProcess>& processes, std::initializer_list<int> signals, int intervals) {
    for (int interval = 0; interval <= intervals; ++interval) {
        if (interval > 0) nanosleep(&pollInterval, nullptr);
        takeInNewProcesses(processes, signals);
        if (allEnded(processes)) return true;
    }
    return false;
}

}  // namespace

// The caller hung up: every process of the command gets the hang-up, and those
// that stay past a short grace are killed, so no transfer program outlives the door.
void endAfterHangup(pid_t child) {
    // The whole tree is listed before the first signal, while every process still has its parent.
    std::vector<CommandProcess> processes{{child, openProcessHandle(child), false}};
    takeInNewProcesses(processes, {SIGHUP, SIGCONT});
    sendSignal(processes.front(), SIGHUP);
    sendSignal(processes.front(), SIGCONT);
    if (!waitForAll(processes, {SIGHUP, SIGCONT}, graceIntervals)) {
        for (const auto& process : processes)
            if (!process.ended) sendSignal(process, SIGKILL);
        waitForAll(processes, {SIGKILL}, killIntervals);
    }
    if (!processes.front().ended) reap(child);
    // A process that had ended while its parent still lived came to the door, the
    // subreaper, as a zombie when that parent died: it is reaped here too.
    int status = 0;
    while (waitpid(-1, &status, WNOHANG) > 0) {
    }
    for (const auto& process : processes)
        if (process.handle >= 0) close(process.handle);
}

}  // namespace qgate
