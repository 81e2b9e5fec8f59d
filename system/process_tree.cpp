#include "system/process_tree.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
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

std::optional<ProcessStatus> readProcessStatus(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(file, stat)) return std::nullopt;
    // The name in parentheses may hold blanks and parentheses itself.
    const std::size_t open = stat.find('(');
    const std::size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    ProcessStatus process;
    process.pid = pid;
    process.name = stat.substr(open + 1, close - open - 1);
    long long parent = 0, group = 0, session = 0;
    if (!(fields >> process.state >> parent >> group >> session)) return std::nullopt;
    process.parent = static_cast<pid_t>(parent);
    process.group = static_cast<pid_t>(group);
    process.session = static_cast<pid_t>(session);
    // Fields 7 to 21 (tty to itrealvalue), then the start time, field 22.
    std::string skipped;
    for (int field = 7; field <= 21; ++field) fields >> skipped;
    if (!(fields >> process.startTime)) return std::nullopt;
    return process;
}

std::vector<ProcessStatus> listProcesses() {
    std::vector<ProcessStatus> processes;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (auto process = readProcessStatus(static_cast<pid_t>(std::stol(name))))
            processes.push_back(std::move(*process));
    }
    return processes;
}

int openProcessHandle(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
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

// How long a command may take to leave after a hang-up before it is killed,
// and how long killed processes get to vanish before the door goes on
// regardless; on the monotonic clock, so that a slow look at the processes on
// a busy machine does not stretch them.
constexpr auto graceTime = std::chrono::milliseconds(300);
constexpr auto killTime = std::chrono::milliseconds(1000);

// The children of each thread of the process, from /proc/<pid>/task/*/children;
// false where the system does not list them.
bool listChildren(pid_t pid, std::vector<pid_t>& children) {
    std::error_code error;
    bool listed = false;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream file(task.path() / "children");
        if (!file) continue;
        listed = true;
        for (pid_t child = 0; file >> child;) children.push_back(child);
    }
    return listed;
}

// Every process below the door: the interpreter, what it started (a shell
// need not exec the transfer program), and those whose parent has gone, which
// the door, their subreaper meanwhile, has taken over. Read from the lists of
// children, which cost as many reads as there are processes below the door;
// where the system has none, from every process's parent.
std::vector<pid_t> processesBelowDoor() {
    std::vector<pid_t> tree{getpid()};
    std::vector<pid_t> children;
    if (listChildren(getpid(), children)) {
        tree.insert(tree.end(), children.begin(), children.end());
        for (std::size_t index = 1; index < tree.size(); ++index) {
            children.clear();
            listChildren(tree[index], children);
            tree.insert(tree.end(), children.begin(), children.end());
        }
    } else {
        const std::vector<ProcessStatus> processes = listProcesses();
        for (std::size_t index = 0; index < tree.size(); ++index)
            for (const ProcessStatus& process : processes)
                if (process.parent == tree[index]) tree.push_back(process.pid);
    }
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

// Looks again every poll interval until the time is up; true once all have ended.
bool waitForAll(std::vector<CommandProcess>& processes, std::initializer_list<int> signals,
                std::chrono::steady_clock::duration time) {
    const auto deadline = std::chrono::steady_clock::now() + time;
    for (bool first = true;; first = false) {
        if (!first) nanosleep(&pollInterval, nullptr);
        takeInNewProcesses(processes, signals);
        if (allEnded(processes)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
    }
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
    if (!waitForAll(processes, {SIGHUP, SIGCONT}, graceTime)) {
        for (const auto& process : processes)
            if (!process.ended) sendSignal(process, SIGKILL);
        waitForAll(processes, {SIGKILL}, killTime);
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
