/*
 * Runs real commands through runShellCommand and checks what the interpreter receives, which
 * errors are raised, and how signals, descriptors and hang-ups are dealt with. The ConsoleHandover
 * object passed along sees suspend before the command and resume after it, and several tests
 * record or act at those moments. The interpreter comes from COMSPEC, with /bin/sh when that is
 * absent, so the fixture unsets it first. Tests that change their process for good, by limits, a
 * new session or a system-call filter, run in a child through EXPECT_EXIT and report by exit
 * status.
 */
#include "system/command_runner.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "system/hangup.h"
#include "system/item_reader.h"
#include "system/run_time_error.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace qgate {
namespace {

namespace fs = std::filesystem;

// Replaces the whole environment, entries in the given order, for one scope.
class ReplacedEnvironment {
  public:
    explicit ReplacedEnvironment(std::vector<std::string> entries) : entries_(std::move(entries)), saved_(environ) {
        // The pointers lead into the strings of entries_, so that vector must not change while
        // environ uses them. The array has to end with a null pointer, which is how readers of
        // environ find its end.
        for (auto& entry : entries_) pointers_.push_back(entry.data());
        pointers_.push_back(nullptr);
        environ = pointers_.data();
    }
    ~ReplacedEnvironment() { environ = saved_; }

  private:
    std::vector<std::string> entries_;
    std::vector<char*> pointers_;
    char** saved_;
};

// Records the hand-over; when given a file, notes whether the command has made it yet.
struct RecordingConsole : ConsoleHandover {
    fs::path watched;
    std::vector<std::string> calls;

    void suspend() override { calls.push_back(note("suspend")); }
    void resume() override { calls.push_back(note("resume")); }
    std::string note(std::string call) const {
        // With no path set the bare name is recorded, so tests that watch nothing can compare with
        // handedOver.
        if (!watched.empty() && fs::exists(watched)) call += " (command done)";
        return call;
    }
};

class CommandRunnerTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(recorder)) << recorder << " is not built; build target record_args";
        // A COMSPEC inherited from whoever runs the tests would otherwise choose the interpreter.
        environment.unset("COMSPEC");
        environment.set("RECORD_ARGS_FILE", argumentsFile.string());
    }

    // The directory has to stay declared before argumentsFile, which is built from its path.
    TemporaryDirectory directory;
    fs::path recorder = toolPath("record_args");
    fs::path argumentsFile = directory.path() / "arguments";
    ScopedEnvironment environment;
    RecordingConsole console;
};

const std::vector<std::string> handedOver = {"suspend", "resume"};

TEST_F(CommandRunnerTest, CommandsUpTo124BytesRunAndLongerOnesAreRefused) {
    struct Case {
        std::size_t length;
        bool runs;
    } cases[] = {{123, true}, {124, true}, {125, false}, {300, false}};
    fs::path marker = directory.path() / "ran";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        // The # opens a shell comment, so the padding sets the length without changing what the
        // command does. The text before the padding must fit in 123 bytes, the shortest case, or
        // resize would cut the command itself.
        std::string command = "printf x >" + marker.string() + " #";
        command.resize(c.length, 'a');
        fs::remove(marker);
        console.calls.clear();
        if (c.runs) {
            runShellCommand(command, console);
            EXPECT_TRUE(fs::exists(marker));
            EXPECT_EQ(console.calls, handedOver);
        } else {
            // The call site is taken beforehand and passed in, so that the place carried by the
            // error can be compared with a known one.
            const CallSite site = CallSite::current();
            try {
                runShellCommand(command, console, site);
                ADD_FAILURE() << "no error raised";
            } catch (const RunTimeError& error) {
                EXPECT_EQ(error.number, 5);
                EXPECT_EQ(error.place, placeOf(site));
            }
            EXPECT_FALSE(fs::exists(marker));
            // The refusal comes before the hand-over: neither suspend nor resume has been called.
            EXPECT_TRUE(console.calls.empty());
        }
    }
}

TEST_F(CommandRunnerTest, InterpreterGetsDashCAndTheCommandAsOneArgument) {
    struct Case {
        std::string command;
        std::vector<std::string> afterName;
    } cases[] = {
        {"dsz ha on port 2 speed 9600 sz @C:\\BBS\\SEND.LST",
         {"-c", "dsz ha on port 2 speed 9600 sz @C:\\BBS\\SEND.LST"}},
        {" two  blanks 'single' \"double\" ; & | * ~ $HOME ",
         {"-c", " two  blanks 'single' \"double\" ; & | * ~ $HOME "}},
        {"\xB0\xDB\t\x1B[0m", {"-c", "\xB0\xDB\t\x1B[0m"}},
        {"", {}},
    };
    // The recorder takes the interpreter's place and writes down its arguments, so no shell parses
    // the text: blanks, quotes and $HOME must arrive unchanged. An empty command starts the
    // interpreter with no argument at all, not with -c and an empty string.
    environment.set("COMSPEC", recorder.string());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        fs::remove(argumentsFile);
        runShellCommand(c.command, console);
        std::vector<std::string> expected{recorder.string()};
        expected.insert(expected.end(), c.afterName.begin(), c.afterName.end());
        EXPECT_EQ(recordedArguments(argumentsFile), expected);
    }
}

TEST_F(CommandRunnerTest, WithoutComspecTheInterpreterIsBinSh) {
    fs::path out = directory.path() / "name";
    // Under sh -c with no further arguments, $0 is the name the shell was started by.
    runShellCommand("printf %s \"$0\" >" + out.string(), console);
    EXPECT_EQ(readFile(out), "/bin/sh");
}

TEST_F(CommandRunnerTest, OnlyTheFirstEntrySpelledExactlyComspecCounts) {
    fs::path out = directory.path() / "name";
    // Each lookalike differs from COMSPEC= by case, an extra character or the missing equals sign.
    // OUT and RECORD_ARGS_FILE must be listed too, because the whole environment is replaced and
    // the commands need them.
    std::vector<std::string> lookalikes = {
        "comspec=/nonexistent/lower",   "Comspec=/nonexistent/mixed",
        "COMSPEC_=/nonexistent/longer", "XCOMSPEC=/nonexistent/prefixed",
        " COMSPEC=/nonexistent/blank",  "COMSPEC",
        "OUT=" + out.string(),          "RECORD_ARGS_FILE=" + argumentsFile.string(),
    };
    {
        ReplacedEnvironment environment(lookalikes);
        runShellCommand("printf %s \"$0\" >\"$OUT\"", console);
    }
    EXPECT_EQ(readFile(out), "/bin/sh");

    std::vector<std::string> withComspec = lookalikes;
    // The true entry stands behind all the lookalikes, so a loose match would pick a wrong one
    // first. The second exact entry names a path that does not exist and would fail to start if
    // the last one counted.
    withComspec.push_back("COMSPEC=" + recorder.string());
    withComspec.push_back("COMSPEC=/nonexistent/second");
    {
        ReplacedEnvironment environment(withComspec);
        runShellCommand("anything", console);
    }
    EXPECT_EQ(recordedArguments(argumentsFile), (std::vector<std::string>{recorder.string(), "-c", "anything"}));
}

TEST_F(CommandRunnerTest, InterpreterThatCannotStartRaises5AfterTheConsoleIsBack) {
    fs::path notExecutable = directory.path() / "plain";
    std::ofstream(notExecutable) << "echo never\n";
    fs::path notAProgram = directory.path() / "garbage";
    // The literal is split because \x takes as many hex digits as follow, and the E of ELF would
    // be read as one. The file has the ELF magic and, below, execute permission, so it fails only
    // when the system tries to load it.
    std::ofstream(notAProgram) << "\x7F"
                                  "ELF garbage";
    fs::permissions(notAProgram, fs::perms::owner_all);
    struct Case {
        const char* what;
        std::string comspec;
    } cases[] = {
        {"missing file", (directory.path() / "no-such-shell").string()},
        {"directory", directory.path().string()},
        {"not executable", notExecutable.string()},
        {"not a program", notAProgram.string()},
        {"empty value", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnvironment interpreter;
        // An empty COMSPEC is still a set one: it raises the error like the others and does not
        // fall back to /bin/sh.
        interpreter.set("COMSPEC", c.comspec);
        console.calls.clear();
        const CallSite site = CallSite::current();
        try {
            runShellCommand("echo never", console, site);
            ADD_FAILURE() << "no error raised";
        } catch (const RunTimeError& error) {
            EXPECT_EQ(error.number, 5);
            EXPECT_EQ(error.place, placeOf(site));
            // Even though nothing ran, both calls must have been made by the time the error
            // arrives, or the door would have to report it without its console.
            EXPECT_EQ(console.calls, handedOver);
        }
    }
}

#if !defined(__SANITIZE_ADDRESS__)
// Leaves the process no room for the new one's stack once the console is handed over.
struct MemoryFullConsole : ConsoleHandover {
    void suspend() override {
        // The first number in statm is the size of the address space in pages. Taken as the limit,
        // it leaves no room for a new mapping. This is done in suspend so that the limit falls
        // between the hand-over and the start of the process.
        std::ifstream statm("/proc/self/statm");
        long pages = 0;
        statm >> pages;
        rlim_t size = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
        rlimit limit{size, size};
        setrlimit(RLIMIT_AS, &limit);
    }
    void resume() override {}
};

// Runs in a child process; exits with the number raised.
[[noreturn]] void runWithoutMemory() {
    unsetenv("COMSPEC");
    MemoryFullConsole console;
    int number = 0;
    try {
        runShellCommand("true", console);
    } catch (const RunTimeError& error) {
        number = error.number;
    }
    // The error number becomes the exit status, with 0 for no error. _Exit skips destructors and
    // exit handlers, which might need memory that is no longer to be had.
    std::_Exit(number);
}
#endif

TEST(CommandRunner, InterpreterThatCannotStartForLackOfMemoryRaises7) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit cannot be set under AddressSanitizer";
#else
    // 7 sets lack of memory apart from the 5 raised when the interpreter itself cannot be run. The
    // empty pattern accepts whatever the child prints.
    EXPECT_EXIT(runWithoutMemory(), testing::ExitedWithCode(7), "");
#endif
}

TEST_F(CommandRunnerTest, OutcomeOfTheCommandIsNotUsed) {
    // In each case the shell itself starts, so no error is due, whether it exits with a status, is
    // killed or does not find the program. Only a failed start raises one.
    const char* commands[] = {"exit 3", "exit 255", "kill -KILL $$", "no-such-program-qgate 2>/dev/null"};
    for (const char* command : commands) {
        SCOPED_TRACE(command);
        console.calls.clear();
        EXPECT_NO_THROW(runShellCommand(command, console));
        EXPECT_EQ(console.calls, handedOver);
    }
}

// A BBS may start the door with more open than the terminal; those reach the
// command. The door's own files do not.
TEST_F(CommandRunnerTest, CommandInheritsTheDoorsDescriptorsButNotItsOwnFiles) {
    constexpr int handedDescriptor = 7;
    const fs::path handed = directory.write("handed", "from the BBS");
    const int opened = ::open(handed.c_str(), O_RDONLY);
    ASSERT_GE(opened, 0);
    // The copy made by dup2 has no close-on-exec flag, so it survives into the command. If open
    // already returned 7, dup2 changes nothing and closing it would lose the descriptor, hence the
    // test below.
    ASSERT_EQ(dup2(opened, handedDescriptor), handedDescriptor);
    if (opened != handedDescriptor) close(opened);
    ItemReader files;
    openForInput(files, directory.write("QGATE.CFG", "item\r\n").string(), 1);
    const int ownDescriptor = files.files.front().fd;

    const fs::path out = directory.path() / "descriptors";
    // $$ is the shell, so both checks look at the shell's own descriptors and not at those of
    // readlink. An inherited file of the door would add a line "own", so the single expected line
    // proves both halves.
    runShellCommand("readlink /proc/$$/fd/" + std::to_string(handedDescriptor) + " >" + out.string() +
                        "; [ -e /proc/$$/fd/" + std::to_string(ownDescriptor) + " ] && echo own >>" + out.string(),
                    console);
    close(handedDescriptor);
    closeAllFiles(files);
    EXPECT_EQ(readFile(out), handed.string() + "\n");
}

TEST_F(CommandRunnerTest, HowTheInterpreterEndedComesBack) {
    struct Case {
        const char* command;
        int exitStatus;
        int signal;
        bool succeeded;
    } cases[] = {
        {"true", 0, 0, true},
        {"exit 1", 1, 0, false},
        {"exit 255", 255, 0, false},
        {"no-such-program-qgate 2>/dev/null", 127, 0, false},
        {"kill -TERM $$", 0, SIGTERM, false},
        {"kill -KILL $$", 0, SIGKILL, false},
    };
    // After a signal the exit status is 0 as well, so success needs both to be 0: kill -TERM gives
    // status 0 with signal SIGTERM and is no success. A program the shell cannot find is an
    // ordinary exit with 127.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const CommandEnd end = runShellCommand(c.command, console);
        EXPECT_EQ(end.exitStatus, c.exitStatus);
        EXPECT_EQ(end.signal, c.signal);
        EXPECT_EQ(end.succeeded(), c.succeeded);
    }
}

TEST_F(CommandRunnerTest, ConsoleIsHandedOverUntilTheCommandHasEnded) {
    console.watched = directory.path() / "done";
    // The sleep gives a runner that does not wait time to be caught: its resume would be recorded
    // before the file exists and lack "(command done)".
    runShellCommand("sleep 0.2; printf x >" + console.watched.string(), console);
    EXPECT_EQ(console.calls, (std::vector<std::string>{"suspend", "resume (command done)"}));
}

// Blocks and ignores signals for one scope, as the console does for the door.
class ScopedSignals {
  public:
    ScopedSignals(std::initializer_list<int> blocked, std::initializer_list<int> ignored) {
        sigset_t set;
        sigemptyset(&set);
        for (int signal : blocked) sigaddset(&set, signal);
        sigprocmask(SIG_BLOCK, &set, &savedMask_);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        for (int signal : ignored) {
            // The entry is added first so that sigaction can store the former action in it. List
            // each signal once: a second entry would save the ignoring action, and the destructor,
            // which goes from front to back, would put that one back last.
            saved_.push_back({signal, {}});
            sigaction(signal, &ignore, &saved_.back().second);
        }
    }
    ~ScopedSignals() {
        // Actions go back before the mask, so that a signal released by the mask meets its
        // restored action.
        for (const auto& [signal, action] : saved_) sigaction(signal, &action, nullptr);
        sigprocmask(SIG_SETMASK, &savedMask_, nullptr);
    }

  private:
    sigset_t savedMask_;
    std::vector<std::pair<int, struct sigaction>> saved_;
};

unsigned long long statusMask(const std::string& status, const std::string& field) {
    // The newline in front ties the match to the start of a line, so the caller puts one before
    // the first line too. The + 2 below skips that newline and the colon. A missing field gives
    // all bits set, which fails the checks for zero.
    std::size_t at = status.find("\n" + field + ":");
    if (at == std::string::npos) return ~0ull;
    return std::stoull(status.substr(at + field.size() + 2), nullptr, 16);
}

TEST_F(CommandRunnerTest, CommandStartsWithNoSignalBlockedOrIgnored) {
    fs::path out = directory.path() / "status";
    {
        ScopedSignals door({SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGWINCH}, {SIGHUP, SIGINT, SIGPIPE, SIGQUIT});
        // Blocked and ignored signals both survive exec, so they would reach the command unless
        // the runner resets them. The exec makes cat take over the shell's process, and its status
        // shows what the interpreter was started with.
        runShellCommand("exec cat /proc/self/status >" + out.string(), console);
    }
    std::string status = "\n" + readFile(out);
    EXPECT_EQ(statusMask(status, "SigBlk"), 0u);
    unsigned long long ignored = statusMask(status, "SigIgn");
    for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM}) {
        SCOPED_TRACE(signal);
        // Signal n is bit n - 1 of the mask: SIGINT, number 2, is tested with the value 2.
        EXPECT_EQ(ignored & (1ull << (signal - 1)), 0u);
    }
}

bool isPending(int signal) {
    sigset_t pending;
    // Only a blocked signal stays pending, so this finds a SIGINT that was held back and not yet
    // consumed.
    sigpending(&pending);
    return sigismember(&pending, signal) == 1;
}

// Runs in a child process that has a terminal of its own, with its modes as a
// command gets them. The command types Ctrl-C and Ctrl-\ at that terminal,
// which signals the whole foreground group, door included. Exits with 0 when
// the door outlived them and took only the interrupt that a process sent it,
// as a hang-up.
[[noreturn]] void typeInterruptsDuringCommands() {
    alarm(20);  // A command that the keys do not end must not hang the tests.
    unsetenv("COMSPEC");
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    // A new session has no controlling terminal, which lets the terminal opened below become one.
    // O_NOCTTY keeps the master side from taking that role. Statuses 10 to 12 tell which step of
    // the set-up failed.
    if (setsid() < 0) std::_Exit(10);
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) std::_Exit(11);
    int terminal = open(ptsname(master), O_RDWR);  // becomes the controlling terminal
    if (terminal < 0) std::_Exit(12);
    dup2(terminal, STDIN_FILENO);
    dup2(master, STDOUT_FILENO);  // writing here is typing at the terminal
    // As the console leaves it: SIGINT held back, SIGQUIT as found.
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    sigprocmask(SIG_BLOCK, &interrupt, nullptr);

    NoConsole console;
    // The octal codes 003 and 034 are Ctrl-C and Ctrl-\. Written to the master, they are turned
    // into SIGINT and SIGQUIT by the terminal, and these must end the command long before its 600
    // seconds.
    runShellCommand("printf '\\003\\034'; exec sleep 600", console);
    // The typed interrupt was meant for the command: it may neither wait for the door behind its
    // mask nor count as a hang-up.
    if (isPending(SIGINT) || hangupRequested()) std::_Exit(13);
    // $PPID is the door. The same signal, now sent by a process and not typed, has to be taken as
    // a hang-up.
    runShellCommand("kill -INT $PPID", console);
    if (!hangupRequested()) std::_Exit(14);
    std::_Exit(0);
}

TEST(CommandRunnerSignals, KeysTypedForTheCommandStayWithTheCommand) {
    EXPECT_EXIT(typeInterruptsDuringCommands(), testing::ExitedWithCode(0), "");
}

// Where the system offers no pidfd, the runner polls with waitpid instead.
enum class ProcessHandles { Offered, Denied };

// Makes pidfd_open fail for this process and its children from now on.
void denyProcessHandles() {
    // The filter loads the system call's number and compares it with pidfd_open. On a match it
    // goes on to the next instruction, which returns ENOSYS; otherwise it skips that one and
    // allows the call.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    // Without no_new_privs an unprivileged process may not install a filter, so the order matters.
    // A filter cannot be taken off again, which is why callers must be child processes of the
    // tests.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        std::_Exit(20);
    // The process's own number is a valid target, so failure with ENOSYS shows that the filter is
    // at work.
    if (syscall(SYS_pidfd_open, getpid(), 0) != -1 || errno != ENOSYS) std::_Exit(21);
}

// Runs in a child process: exits with 0 when the console came back only after the command had ended.
[[noreturn]] void waitWithoutProcessHandles(const fs::path& marker) {
    alarm(20);  // A wait that never ends must not hang the tests.
    denyProcessHandles();
    RecordingConsole console;
    console.watched = marker;
    runShellCommand("sleep 0.2; printf x >" + marker.string(), console);
    std::_Exit(console.calls == std::vector<std::string>{"suspend", "resume (command done)"} ? 0 : 1);
}

TEST_F(CommandRunnerTest, WaitsForTheCommandWithoutProcessHandles) {
    EXPECT_EXIT(waitWithoutProcessHandles(directory.path() / "done"), testing::ExitedWithCode(0), "");
}

enum class HangupMoment { DuringTheWait, WhileHandingOver };

struct HangupConsole : ConsoleHandover {
    HangupMoment moment;
    bool resumed = false;
    explicit HangupConsole(HangupMoment when) : moment(when) {}
    void suspend() override {
        // Here the hang-up is already requested when suspend returns, so the runner must notice it
        // without a signal arriving during its wait.
        if (moment == HangupMoment::WhileHandingOver) requestHangup();
    }
    void resume() override { resumed = true; }
};

// Runs in a child process of the test: sets up the hang-up handling as the
// console does, runs the command with its standard output on a pipe, and ends
// with 0 only when the call returned with the console back and no process of
// the command left (none holds the pipe, none is left to reap).
[[noreturn]] void runUntilHangup(const std::string& command, HangupMoment moment, ProcessHandles handles) {
    alarm(20);  // A command that is never ended must not hang the tests.
    unsetenv("COMSPEC");
    // Denied before the command starts, so that the whole run, start and wait alike, goes without
    // pidfd.
    if (handles == ProcessHandles::Denied) denyProcessHandles();
    takeHangupSignals({SIGHUP, SIGTERM, SIGINT});
    const int terminal = standardOutputOnPipe();
    if (terminal < 0) std::_Exit(10);

    HangupConsole console(moment);
    try {
        runShellCommand(command, console);
    } catch (...) {
        std::_Exit(11);
    }
    if (!console.resumed) std::_Exit(12);
    if (!hangupRequested()) std::_Exit(13);
    // 14: a process still holds the pipe; 15: one is left to reap.
    const CommandLeftover left = commandLeftover(terminal);
    // The sum relies on the leftovers being numbered 1 and 2, which gives 14 and 15 and keeps them
    // apart from the 13 used above.
    std::_Exit(left == CommandLeftover::Nothing ? 0 : 13 + static_cast<int>(left));
}

TEST(CommandRunnerHangup, HangupEndsEveryProcessOfTheCommandAndReturns) {
    // With exec the sleep takes over the shell's own process. An ignored SIGHUP stays ignored
    // across exec and in children, so those cases need a stronger end than a passed-on SIGHUP. The
    // final ":" keeps the shell alive beside its sleep, as there is still a command to run. The
    // orphan's parent has already exited, so waiting for the shell alone would miss it.
    struct Case {
        const char* what;
        const char* command;
        HangupMoment moment;
    } cases[] = {
        {"program exec'd by the shell", "kill -HUP $PPID; exec sleep 600", HangupMoment::DuringTheWait},
        {"program run as the shell's child", "kill -HUP $PPID; sleep 600", HangupMoment::DuringTheWait},
        {"SIGTERM", "kill -TERM $PPID; exec sleep 600", HangupMoment::DuringTheWait},
        {"SIGINT from a process", "kill -INT $PPID; exec sleep 600", HangupMoment::DuringTheWait},
        {"program ignoring SIGHUP", "trap '' HUP; kill -HUP $PPID; exec sleep 600", HangupMoment::DuringTheWait},
        {"shell and child ignoring SIGHUP", "trap '' HUP; kill -HUP $PPID; sleep 600; :", HangupMoment::DuringTheWait},
        {"orphan left by the shell", "( (trap '' HUP; exec sleep 600) & ); kill -HUP $PPID; exec sleep 600",
         HangupMoment::DuringTheWait},
        {"hang-up while handing over", "exec sleep 600", HangupMoment::WhileHandingOver},
    };
    // The eight cases run once with pidfd and once without, sixteen child processes in all,
    // because the runner waits differently in each.
    for (ProcessHandles handles : {ProcessHandles::Offered, ProcessHandles::Denied}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (handles == ProcessHandles::Denied ? ", without pidfd" : ""));
            EXPECT_EXIT(runUntilHangup(c.command, c.moment, handles), testing::ExitedWithCode(0), "");
        }
    }
}

}  // namespace
}  // namespace qgate
