#include "system/command_runner.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "system/hangup.h"

extern char** environ;

namespace qgate {

namespace {

constexpr std::size_t maximumCommandLength = 124;
constexpr std::string_view interpreterVariable = "COMSPEC=";
constexpr const char* defaultInterpreter = "/bin/sh";

// The door holds these back or handles them; the command gets them as a fresh
// program would, so a hang-up or Ctrl-C can always end it.
constexpr int childDefaultSignals[] = {
    SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2,
    SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT, SIGWINCH, SIGURG, SIGXCPU, SIGXFSZ,
};
// The signals that keys typed at the terminal raise; while the command owns
// the terminal they belong to it, not to the door.
constexpr int terminalSignals[] = {SIGINT, SIGQUIT};

constexpr timespec pollInterval{0, 20'000'000};
// How long a command may take to leave after a hang-up before it is killed.
constexpr int graceIntervals = 15;
// How long killed processes get to vanish before the door goes on regardless.
constexpr int killIntervals = 50;

// The first entry spelled exactly "COMSPEC=" names the interpreter.
std::string interpreterPath() {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        if (text.starts_with(interpreterVariable)) return std::string(text.substr(interpreterVariable.size()));
    }
    return defaultInterpreter;
}

// Returns 0 with the child's pid, or the reason it could not be started.
int startInterpreter(const std::string& interpreter, std::string_view command, pid_t& pid) {
    std::string program = interpreter;
    std::string dashC = "-c";
    std::string text(command);
    char* arguments[] = {program.data(), dashC.data(), text.data(), nullptr};
    if (command.empty()) arguments[1] = nullptr;

    posix_spawnattr_t attributes;
    if (int error = posix_spawnattr_init(&attributes); error != 0) return error;
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : childDefaultSignals) sigaddset(&defaults, signal);
    sigset_t emptyMask;
    sigemptyset(&emptyMask);
    int error = posix_spawnattr_setsigdefault(&attributes, &defaults);
    if (error == 0) error = posix_spawnattr_setsigmask(&attributes, &emptyMask);
    if (error == 0) error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    posix_spawn_file_actions_t actions;
    bool actionsReady = false;
    if (error == 0) error = posix_spawn_file_actions_init(&actions);
    if (error == 0) {
        actionsReady = true;
        // The command gets the terminal on 0 to 2 and none of the door's own files.
        error = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    }
    if (error == 0) error = posix_spawn(&pid, program.c_str(), &actions, &attributes, arguments, environ);

    if (actionsReady) posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return error;
}

int openProcessHandle(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// True when the child has ended; it is reaped then.
bool reapIfEnded(pid_t pid) {
    int status = 0;
    pid_t result = waitpid(pid, &status, WNOHANG);
    return result == pid || (result < 0 && errno == ECHILD);
}

void reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Waits for the child to end with the hang-up signals let through, so that a
// hang-up breaks the wait. False when the wait ended for a hang-up.
bool waitUntilEnded(pid_t pid, const sigset_t& waitMask) {
    int handle = openProcessHandle(pid);
    bool ended = false;
    while (!ended && !hangupRequested()) {
        if (handle >= 0) {
            pollfd ready{handle, POLLIN, 0};
            int result = ppoll(&ready, 1, nullptr, &waitMask);
            if (result > 0) {
                reap(pid);
                ended = true;
            } else if (result < 0 && errno != EINTR) {
                close(handle);
                handle = -1;
            }
        } else {
            ended = reapIfEnded(pid);
            if (!ended) ppoll(nullptr, 0, &pollInterval, &waitMask);
        }
    }
    if (handle >= 0) close(handle);
    return ended;
}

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
    for (const auto& process : processes)
        if (process.handle >= 0) close(process.handle);
}

// While the command runs the door holds back the hang-up signals, except
// inside its waits, and the terminal's Ctrl-C and Ctrl-\, which reach the
// whole foreground group now that the terminal is back in its own modes.
struct HeldSignals {
    sigset_t doorMask;  // as the console left it
    sigset_t waitMask;  // with the hang-up signals let through
};

HeldSignals holdSignals() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal : {SIGHUP, SIGTERM, SIGINT, SIGQUIT}) sigaddset(&held, signal);
    HeldSignals signals;
    sigprocmask(SIG_BLOCK, &held, &signals.doorMask);
    sigprocmask(SIG_BLOCK, nullptr, &signals.waitMask);
    sigdelset(&signals.waitMask, SIGHUP);
    sigdelset(&signals.waitMask, SIGTERM);
    return signals;
}

// A Ctrl-C or Ctrl-\ typed for the command was the command's and is dropped;
// one that a process sent to the door stays pending for the door.
void releaseSignals(const HeldSignals& signals) {
    constexpr timespec noWait{0, 0};
    for (int signal : terminalSignals) {
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, signal);
        siginfo_t info{};
        if (sigtimedwait(&one, &info, &noWait) == signal && info.si_code != SI_KERNEL) std::raise(signal);
    }
    sigprocmask(SIG_SETMASK, &signals.doorMask, nullptr);
}

}  // namespace

void runShellCommand(std::string_view command, ConsoleHandover& console, const CallSite& site) {
    if (command.size() > maximumCommandLength) raise(ErrorNumber::IllegalFunctionCall, site);
    std::string interpreter = interpreterPath();

    console.suspend();
    HeldSignals signals = holdSignals();
    // Orphans of the command come to the door meanwhile, so that a hang-up finds them.
    int wasSubreaper = 0;
    prctl(PR_GET_CHILD_SUBREAPER, &wasSubreaper);
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    pid_t pid = 0;
    int startError = startInterpreter(interpreter, command, pid);
    if (startError == 0 && !waitUntilEnded(pid, signals.waitMask)) endAfterHangup(pid);
    prctl(PR_SET_CHILD_SUBREAPER, wasSubreaper);
    releaseSignals(signals);
    console.resume();

    if (startError == ENOMEM) raise(ErrorNumber::OutOfMemory, site);
    if (startError != 0) raise(ErrorNumber::IllegalFunctionCall, site);
}

}  // namespace qgate
