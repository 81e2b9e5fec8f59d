#include "system/command_runner.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include "system/adapter_path.h"
#include "system/hangup.h"
#include "system/process_tree.h"

extern char** environ;

namespace qgate {

namespace {

constexpr std::string_view interpreterVariable = "COMSPEC=";
constexpr const char* defaultInterpreter = "/bin/sh";

// The door holds these back or handles them; the command gets them as a fresh
// program would, so a hang-up or Ctrl-C can always end it.
constexpr int childDefaultSignals[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGPIPE,  SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2,
    SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT, SIGWINCH, SIGURG,  SIGXCPU, SIGXFSZ,
};
// The signals that keys typed at the terminal raise; while the command owns
// the terminal they belong to it, not to the door.
constexpr int terminalSignals[] = {SIGINT, SIGQUIT};

// The command's environment: the door's, with PATH as the transfer commands
// need it, the installed adapter's directory last so that a dsz earlier on
// PATH wins. A door that is not installed passes its environment unchanged.
struct CommandEnvironment {
    std::vector<std::string> entries;
    std::vector<char*> pointers;
    char* const* get() const { return pointers.empty() ? environ : pointers.data(); }
};

void buildCommandEnvironment(CommandEnvironment& environment) {
    if (adapterDirectory().empty()) return;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        if (!text.starts_with("PATH=")) environment.entries.emplace_back(text);
    }
    environment.entries.push_back("PATH=" + transferCommandPath());
    for (std::string& entry : environment.entries) environment.pointers.push_back(entry.data());
    environment.pointers.push_back(nullptr);
}

// Returns 0 with the child's pid, or the reason it could not be started.
int startInterpreter(const std::string& interpreter, std::string_view command, char* const* environment, pid_t& pid) {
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
        // The command inherits every descriptor the door was started with, as a
        // BBS may hand its doors more than the terminal; the door's own are close-on-exec.
        actionsReady = true;
    }
    if (error == 0) error = posix_spawn(&pid, program.c_str(), &actions, &attributes, arguments, environment);

    if (actionsReady) posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return error;
}

// A SIGINT that a process sent ends the command as a hang-up does; one typed
// at the terminal went to the command's whole group and is the command's.
// SIGINT stays held back and is read here, where its sender can be told.
int openInterruptHandle() {
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    return signalfd(-1, &interrupt, SFD_CLOEXEC | SFD_NONBLOCK);
}

void takeInterrupts(int handle) {
    signalfd_siginfo info;
    while (read(handle, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        if (info.ssi_code != SI_KERNEL) requestHangup();
}

// Waits for the child to end with the hang-up signals let through, so that a
// hang-up breaks the wait. Its wait status, or nothing when the wait ended
// for a hang-up.
std::optional<int> waitUntilEnded(pid_t pid, const sigset_t& waitMask) {
    int handle = openProcessHandle(pid);
    int interrupts = openInterruptHandle();
    std::optional<int> waitStatus;
    while (!waitStatus && !hangupRequested()) {
        pollfd ready[2] = {{interrupts, POLLIN, 0}, {handle, POLLIN, 0}};
        // Without a pidfd the child is looked at every poll interval.
        const timespec* timeout = handle >= 0 ? nullptr : &pollInterval;
        int result = ppoll(ready, 2, timeout, &waitMask);
        if (result < 0 && errno != EINTR) {
            // ppoll itself failed: go on looking at the child by the interval alone.
            if (handle >= 0) close(handle);
            if (interrupts >= 0) close(interrupts);
            handle = interrupts = -1;
            nanosleep(&pollInterval, nullptr);
        }
        if (result > 0 && (ready[0].revents & POLLIN) != 0) takeInterrupts(interrupts);
        if (handle >= 0 && result > 0 && (ready[1].revents & POLLIN) != 0) {
            waitStatus = reap(pid);
        } else if (handle < 0) {
            int status = 0;
            if (reapIfEnded(pid, status)) waitStatus = status;
        }
    }
    if (handle >= 0) close(handle);
    if (interrupts >= 0) close(interrupts);
    return waitStatus;
}

CommandEnd commandEnd(int waitStatus) {
    if (WIFSIGNALED(waitStatus)) return {0, WTERMSIG(waitStatus)};
    return {WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 0, 0};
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

std::string commandInterpreter() {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        if (text.starts_with(interpreterVariable)) return std::string(text.substr(interpreterVariable.size()));
    }
    return defaultInterpreter;
}

CommandEnd runShellCommand(std::string_view command, ConsoleHandover& console, const CallSite& site) {
    if (command.size() > maximumCommandLength) raise(ErrorNumber::IllegalFunctionCall, site);
    std::string interpreter = commandInterpreter();
    // Built while the console is still the door's: running out of memory here is the door's failure.
    CommandEnvironment environment;
    buildCommandEnvironment(environment);

    console.suspend();
    HeldSignals signals = holdSignals();
    // Orphans of the command come to the door meanwhile, so that a hang-up finds them.
    int wasSubreaper = 0;
    prctl(PR_GET_CHILD_SUBREAPER, &wasSubreaper);
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    pid_t pid = 0;
    int startError = startInterpreter(interpreter, command, environment.get(), pid);
    // After a hang-up the door's own SIGHUP ended the command, or its SIGKILL.
    CommandEnd end{0, SIGHUP};
    if (startError == 0) {
        if (std::optional<int> waitStatus = waitUntilEnded(pid, signals.waitMask))
            end = commandEnd(*waitStatus);
        else
            endAfterHangup(pid);
    }
    prctl(PR_SET_CHILD_SUBREAPER, wasSubreaper);
    releaseSignals(signals);
    console.resume();

    if (startError == ENOMEM) raise(ErrorNumber::OutOfMemory, site);
    if (startError != 0) raise(ErrorNumber::IllegalFunctionCall, site);
    return end;
}

}  // namespace qgate
