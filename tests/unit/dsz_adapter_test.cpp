// contrib/dsz, the adapter that runs lrzsz for the door's DSZ command lines.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "door/transfer_command.h"
#include "system/command_runner.h"
#include "system/hangup.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace qgate {
namespace {

namespace fs = std::filesystem;

using Arguments = std::vector<std::string>;

// QGATE_SOURCE_DIR comes from the build, so the tests run the script as it stands in the source
// tree.
const fs::path adapter = fs::path(QGATE_SOURCE_DIR) / "contrib" / "dsz";

// The nobody user, who reads no file of mode 000.
constexpr uid_t nobodyId = 65534;

// The one line an error of the adapter gives, and nothing else.
bool oneLine(const std::string& text) { return !text.empty() && text.find('\n') == text.size() - 1; }

// What one run of the adapter left behind, gathered by run after the process has ended.
struct AdapterRun {
    // Stays -1 when fork fails, a value no finished process can give.
    int exitStatus = -1;
    // Holds standard output as well as standard error, so an empty string means that nothing at
    // all reached the caller's line.
    std::string errors;
    Arguments recorded;  // empty when the sender did not run
};

// Starts the program in the directory with its standard input and output on
// the descriptor, and its standard error in the file, or with an empty name on
// the descriptor too, as the door's command has it.
pid_t startOnLine(const Arguments& arguments, const std::vector<std::string>& environment, int line,
                  const fs::path& workingDirectory, const fs::path& errors, int descriptor3 = -1) {
    std::vector<std::string> words = arguments;
    std::vector<std::string> entries = environment;
    std::vector<char*> argv = pointersTo(words);
    std::vector<char*> envp = pointersTo(entries);
    const pid_t pid = fork();
    if (pid == 0) {
        const int log = errors.empty() ? line : ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(line, STDIN_FILENO);
        dup2(line, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        if (descriptor3 >= 0) dup2(descriptor3, 3);
        if (chdir(workingDirectory.c_str()) != 0) _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    return pid;
}

// The exit status of the child, or -1 (and the child killed) when it has not
// ended by the deadline.
int exitStatusBy(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    int status = 0;
    // WNOHANG makes waitpid return 0 while the child still runs, so this asks again every 10 ms
    // until it ends or the deadline passes.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            // The killed child still has to be waited for, or it would remain as a zombie.
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(10'000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The lrzsz senders are record_sends under the names sz and sb, so the
// recorded first argument tells which one the adapter chose, and each file
// is recorded as the receiver would get it: its name and the bytes the
// sender read.
class DszAdapterTest : public testing::Test {
  protected:
    void SetUp() override {
        const fs::path recorder = toolPath("record_sends");
        ASSERT_TRUE(fs::exists(recorder)) << recorder << " is not built; build target record_sends";
        ASSERT_TRUE(fs::exists(adapter)) << adapter;
        fs::create_symlink(recorder, directory / "sz");
        fs::create_symlink(recorder, directory / "sb");
        // The files the lists name, in the directory the adapter runs in.
        for (const char* name : {"first.zip", "with blank.txt", "path/third.txt", "a.txt", "b.txt", "b c.txt",
                                 "last-without-line-end", "extra.txt", "kept.txt", "file.zip"}) {
            fs::create_directories((directory / name).parent_path());
            scratch.write(name, "file bytes");
        }
    }

    // Runs the adapter with the arguments, or, when `viaShell`, /bin/sh with
    // `-c` and the one argument, as the door runs its command lines. Its
    // standard output and error go to one file, as both go to the caller's
    // line; the result's errors are that file. Extra environment entries
    // replace those of the same name.
    AdapterRun run(const Arguments& arguments, const std::vector<std::string>& extraEnvironment = {},
                   bool viaShell = false, bool asNobody = false) {
        std::vector<std::string> environment = {
            "PATH=" + adapter.parent_path().string() + ":/usr/bin:/bin",
            "QGATE_SZ=" + (directory / "sz").string(),
            "QGATE_SB=" + (directory / "sb").string(),
            "RECORD_ARGS_FILE=" + (directory / "arguments").string(),
        };
        for (const std::string& extra : extraEnvironment) {
            const std::string name = extra.substr(0, extra.find('=') + 1);
            std::erase_if(environment, [&](const std::string& entry) { return entry.starts_with(name); });
            if (extra != name || extra.find('=') == std::string::npos) environment.push_back(extra);
        }
        std::vector<std::string> words{adapter.string()};
        if (viaShell) words = {"/bin/sh", "-c"};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv = pointersTo(words);
        std::vector<char*> envp = pointersTo(environment);

        fs::remove(directory / "arguments");
        const fs::path line = directory / "line";
        AdapterRun result;
        adapterPid = fork();
        if (adapterPid == 0) {
            const int out = ::open(line.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
            if (asNobody && (setgroups(0, nullptr) != 0 || setgid(nobodyId) != 0 || setuid(nobodyId) != 0)) _exit(125);
            if (chdir(directory.c_str()) != 0) _exit(124);
            execve(argv[0], argv.data(), envp.data());
            _exit(126);
        }
        if (adapterPid > 0) {
            int status = 0;
            waitpid(adapterPid, &status, 0);
            result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        result.errors = readFile(line);
        result.recorded = recordedArguments(directory / "arguments");
        return result;
    }

    // What record_sends records for the sender's arguments, the sender's name
    // first, when each file named after "--" (in the directory or absolute)
    // is sent as it is now.
    Arguments sends(Arguments arguments) const {
        arguments.front() = (directory / arguments.front()).string();
        bool files = false;
        for (std::string& argument : arguments) {
            if (files) argument = fs::path(argument).filename().string() + ":" + readFile(directory / argument);
            files = files || argument == "--";
        }
        return arguments;
    }

    // A stand-in sender: a shell script under the name of lrzsz's program.
    void replaceSender(const char* name, const std::string& script) {
        // The name may be a symbolic link to record_args; writing without removing it first would
        // go through the link and overwrite the tool itself.
        fs::remove(directory / name);
        scratch.write(name, "#!/bin/sh\n" + script);
        fs::permissions(directory / name, fs::perms::owner_all);
    }

    TemporaryDirectory scratch;
    // Must follow scratch, since members are initialized in the order of their declaration and
    // this one is taken from it.
    const fs::path& directory = scratch.path();
    pid_t adapterPid = 0;
};

TEST_F(DszAdapterTest, SendsTheListedFilesWithTheChosenProtocol) {
    const std::string dosList =
        "first.zip\r\n\r\n  with blank.txt \r\n\t" + (directory / "path/third.txt").string() + "\t\r\n";
    const std::string third = (directory / "path/third.txt").string();
    const std::string unixList = "a.txt\n \nb c.txt\nlast-without-line-end";
    const std::string endedList =
        "kept.txt\r\n\x1A"
        "dropped.txt\r\n";
    struct Case {
        const char* what;
        Arguments arguments;
        std::string list;
        Arguments sent;
    } cases[] = {
        {"Zmodem line of the door",
         {"ha", "on", "port", "2", "speed", "9600", "sz", "@LIST"},
         dosList,
         {"sz", "--", "first.zip", "with blank.txt", third}},
        {"Ymodem line of the door",
         {"ha", "on", "port", "2", "speed", "9600", "sb", "@LIST"},
         dosList,
         {"sb", "-k", "--", "first.zip", "with blank.txt", third}},
        {"options in another order",
         {"speed", "9600", "ha", "on", "port", "2", "sz", "@LIST"},
         unixList,
         {"sz", "--", "a.txt", "b c.txt", "last-without-line-end"}},
        {"empty port",
         {"ha", "on", "port", "speed", "9600", "sb", "@LIST"},
         unixList,
         {"sb", "-k", "--", "a.txt", "b c.txt", "last-without-line-end"}},
        {"empty speed",
         {"ha", "on", "port", "1", "speed", "sz", "@LIST"},
         unixList,
         {"sz", "--", "a.txt", "b c.txt", "last-without-line-end"}},
        {"empty port and speed",
         {"ha", "on", "port", "speed", "sb", "@LIST"},
         unixList,
         {"sb", "-k", "--", "a.txt", "b c.txt", "last-without-line-end"}},
        {"other DSZ options",
         {"pB4096", "z", "sz", "-rr", "@LIST", "extra.txt"},
         unixList,
         {"sz", "--", "a.txt", "b c.txt", "last-without-line-end", "extra.txt"}},
        {"Ctrl-Z ends the list", {"sz", "@LIST"}, endedList, {"sz", "--", "kept.txt"}},
        {"Ctrl-Z on a line of its own", {"sz", "@LIST"}, "a.txt\r\n\x1A\r\nb.txt\r\n", {"sz", "--", "a.txt"}},
        {"Ctrl-Z without a line end",
         {"sb", "@LIST"},
         "a.txt\n\x1A"
         "b.txt\n",
         {"sb", "-k", "--", "a.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path list = scratch.write("send.lst", c.list);
        Arguments arguments = c.arguments;
        for (auto& argument : arguments)
            if (argument == "@LIST") argument = "@" + list.string();
        AdapterRun result = run(arguments);
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.errors, "");
        EXPECT_EQ(result.recorded, sends(c.sent));
    }
}

// The door's own command lines through the shell, as the door runs them: an
// empty value leaves its place empty, so the shell hands the adapter no word.
TEST_F(DszAdapterTest, DoorCommandLinesWithEmptyValuesSend) {
    const fs::path list = scratch.write("send.lst", "a.txt\r\nb.txt\r\n");
    struct Case {
        const char* what;
        Protocol protocol;
        const char* port;
        const char* speed;
        Arguments sent;
    } cases[] = {
        {"Zmodem, empty port", Protocol::Zmodem, "", "9600", {"sz", "--", "a.txt", "b.txt"}},
        {"Zmodem, empty speed", Protocol::Zmodem, "1", "", {"sz", "--", "a.txt", "b.txt"}},
        {"Zmodem, both empty", Protocol::Zmodem, "", "", {"sz", "--", "a.txt", "b.txt"}},
        {"Ymodem, empty port", Protocol::Ymodem, "", "9600", {"sb", "-k", "--", "a.txt", "b.txt"}},
        {"Ymodem, empty speed", Protocol::Ymodem, "1", "", {"sb", "-k", "--", "a.txt", "b.txt"}},
        {"Ymodem, both empty", Protocol::Ymodem, "", "", {"sb", "-k", "--", "a.txt", "b.txt"}},
    };
    for (const auto& c : cases) {
        const std::string line = transferCommand(c.protocol, c.port, c.speed, list.string());
        SCOPED_TRACE(line);
        AdapterRun result = run({line}, {}, true);
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.errors, "");
        EXPECT_EQ(result.recorded, sends(c.sent));
    }
}

TEST_F(DszAdapterTest, SysopsOptionsGoToTheSender) {
    const fs::path list = scratch.write("send.lst", "a.txt\r\n");
    struct Case {
        const char* what;
        Arguments arguments;
        std::vector<std::string> environment;
        Arguments sent;
    } cases[] = {
        {"sz -e", {"sz", "@" + list.string()}, {"QGATE_SZ_OPTIONS=-e"}, {"sz", "-e", "--", "a.txt"}},
        {"two options for sz",
         {"sz", "@" + list.string()},
         {"QGATE_SZ_OPTIONS=-e  -8"},
         {"sz", "-e", "-8", "--", "a.txt"}},
        {"no glob expansion", {"sz", "@" + list.string()}, {"QGATE_SZ_OPTIONS=-*"}, {"sz", "-*", "--", "a.txt"}},
        {"sb's options", {"sb", "@" + list.string()}, {"QGATE_SB_OPTIONS=-e"}, {"sb", "-k", "-e", "--", "a.txt"}},
        {"sz's are not sb's", {"sb", "@" + list.string()}, {"QGATE_SZ_OPTIONS=-e"}, {"sb", "-k", "--", "a.txt"}},
        {"telnet line", {"sz", "@" + list.string()}, {"QGATE_DSZ_TELNET=1"}, {"sz", "-e", "--", "a.txt"}},
        {"telnet line and the SysOp's",
         {"sz", "@" + list.string()},
         {"QGATE_DSZ_TELNET=1", "QGATE_SZ_OPTIONS=-8"},
         {"sz", "-e", "-8", "--", "a.txt"}},
        {"telnet line off", {"sz", "@" + list.string()}, {"QGATE_DSZ_TELNET=0"}, {"sz", "--", "a.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AdapterRun result = run(c.arguments, c.environment);
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.recorded, sends(c.sent));
    }
}

TEST_F(DszAdapterTest, ExitsWithTheSendersStatus) {
    const fs::path list = scratch.write("send.lst", "a.txt\r\n");
    for (int status : {0, 1, 3, 128}) {
        SCOPED_TRACE(status);
        // The adapter must hand on failures as well as success, since the status is what its
        // caller gets to see of the transfer.
        replaceSender("sz", "exit " + std::to_string(status) + "\n");
        EXPECT_EQ(run({"ha", "on", "port", "1", "speed", "9600", "sz", "@" + list.string()}).exitStatus, status);
    }
}

// What lrzsz writes to standard error never reaches the caller's line; the
// SysOp finds it in QGATE_DSZ_LOG.
TEST_F(DszAdapterTest, NothingButTheSendersOutputReachesTheLine) {
    const fs::path list = scratch.write("send.lst", "a.txt\r\n");
    const fs::path log = directory / "transfer.log";
    for (const char* sender : {"sz", "sb"}) {
        SCOPED_TRACE(sender);
        replaceSender(sender, "printf 'protocol bytes'\nprintf '\\rSending a.txt\\n' >&2\n");
        AdapterRun quiet = run({sender, "@" + list.string()});
        EXPECT_EQ(quiet.exitStatus, 0);
        EXPECT_EQ(quiet.errors, "protocol bytes");

        fs::remove(log);
        AdapterRun logged = run({sender, "@" + list.string()}, {"QGATE_DSZ_LOG=" + log.string()});
        EXPECT_EQ(logged.exitStatus, 0);
        EXPECT_EQ(logged.errors, "protocol bytes");
        EXPECT_EQ(readFile(log), "\rSending a.txt\n");

        AdapterRun unwritableLog =
            run({sender, "@" + list.string()}, {"QGATE_DSZ_LOG=" + (directory / "no" / "log").string()});
        EXPECT_EQ(unwritableLog.exitStatus, 0);
        EXPECT_EQ(unwritableLog.errors, "protocol bytes");
    }
}

TEST_F(DszAdapterTest, RefusesWhatItCannotSendWithOneLine) {
    const fs::path blankList = scratch.write("blank.lst", "\r\n  \r\n");
    const fs::path list = scratch.write("send.lst", "a.txt\r\n");
    const fs::path emptyPath = directory / "empty-path";
    fs::create_directory(emptyPath);
    const std::vector<std::string> noLrzsz = {"PATH=" + emptyPath.string(), "QGATE_SZ=", "QGATE_SB="};
    struct Case {
        const char* what;
        Arguments arguments;
        std::vector<std::string> environment;
        int exitStatus;
        std::string message;
    } cases[] = {
        {"missing list",
         {"ha", "on", "port", "2", "speed", "9600", "sz", "@" + (directory / "none.lst").string()},
         {},
         1,
         "dsz: cannot read the file list"},
        {"list is a directory", {"sz", "@" + directory.string()}, {}, 1, "dsz: cannot read the file list"},
        {"list names no file", {"sb", "@" + blankList.string()}, {}, 1, "dsz: no files to send"},
        {"no arguments", {}, {}, 2, "dsz: no command"},
        {"no command", {"ha", "on", "port", "2", "speed", "9600"}, {}, 2, "dsz: no command"},
        {"unknown command",
         {"ha", "on", "port", "2", "speed", "9600", "zz", "@" + list.string()},
         {},
         2,
         "dsz: unknown command 'zz'"},
        {"command without files", {"ha", "on", "sz"}, {}, 2, "dsz: no files after sz"},
        {"receiving", {"rz"}, {}, 2, "dsz: 'rz' is not supported"},
        {"no lrzsz",
         {"sz", "@" + list.string()},
         noLrzsz,
         127,
         "dsz: lrzsz's sz was not found on PATH (" + emptyPath.string() + ")"},
        {"no lrzsz for Ymodem", {"sb", "@" + list.string()}, noLrzsz, 127, "dsz: lrzsz's sb was not found on PATH"},
        {"sender named but not on PATH",
         {"sz", "@" + list.string()},
         {"QGATE_SZ=no-such-sz"},
         127,
         "dsz: 'no-such-sz' was not found on PATH"},
        {"sender named but missing",
         {"sb", "@" + list.string()},
         {"QGATE_SB=" + (directory / "nothing").string()},
         127,
         "cannot be run"},
        {"Ymodem on a telnet line",
         {"sb", "@" + list.string()},
         {"QGATE_DSZ_TELNET=1"},
         2,
         "dsz: sb (Ymodem) cannot pass the text line"},
        {"telnet setting misspelt",
         {"sz", "@" + list.string()},
         {"QGATE_DSZ_TELNET=yes"},
         2,
         "dsz: QGATE_DSZ_TELNET is 'yes'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AdapterRun result = run(c.arguments, c.environment);
        EXPECT_EQ(result.exitStatus, c.exitStatus);
        EXPECT_NE(result.errors.find(c.message), std::string::npos) << result.errors;
        EXPECT_TRUE(oneLine(result.errors)) << result.errors;
        EXPECT_TRUE(result.recorded.empty());
    }
}

TEST_F(DszAdapterTest, UnreadableListIsOneLineAndTheLogHasItToo) {
    const fs::path list = scratch.write("locked.lst", "a.txt\r\n");
    fs::permissions(list, fs::perms::none);
    const fs::path log = directory / "transfer.log";
    // Creates the log beforehand, because nobody has no right to create a file in this directory.
    std::ofstream(log).flush();
    // The log belongs to the user running the test, so nobody needs the permission for others to
    // write to it.
    fs::permissions(log, fs::perms::all);
    // Nobody, who reads no file of mode 000, may pass through the directory.
    fs::permissions(directory, fs::perms::owner_all | fs::perms::others_exec);
    // Mode 000 does not keep root from reading, so when the tests run as root the adapter is
    // started as nobody; another user is refused as they are.
    AdapterRun result = run({"sz", "@" + list.string()}, {"QGATE_DSZ_LOG=" + log.string()}, false, geteuid() == 0);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.errors, "dsz: cannot read the file list '" + list.string() + "'\n");
    EXPECT_EQ(readFile(log), result.errors);
    EXPECT_TRUE(result.recorded.empty());
}

// On a telnet line every 0xFF the sender writes reaches the line doubled, and
// nothing else changes; on any other line the sender writes to the line
// itself, with no process between.
TEST_F(DszAdapterTest, TelnetLineDoublesEveryIacAndOnlyThere) {
    const fs::path list = scratch.write("send.lst", "a.txt\r\n");
    std::string everyByte, doubled;
    for (int value = 0; value < 256; ++value) everyByte.push_back(static_cast<char>(value));
    std::ofstream(directory / "bytes", std::ios::binary) << everyByte << everyByte;
    doubled = everyByte + "\xFF";
    doubled += doubled;
    replaceSender("sz", "line=$(readlink /proc/$$/fd/1)\necho \"$line\" >" + (directory / "fd1").string() + "\ncat " +
                            (directory / "bytes").string() + "\n");

    AdapterRun telnet = run({"sz", "@" + list.string()}, {"QGATE_DSZ_TELNET=1"});
    EXPECT_EQ(telnet.exitStatus, 0);
    EXPECT_TRUE(telnet.errors == doubled) << telnet.errors.size() << " bytes";
    EXPECT_TRUE(readFile(directory / "fd1").starts_with("pipe:")) << readFile(directory / "fd1");

    AdapterRun plain = run({"sz", "@" + list.string()});
    EXPECT_EQ(plain.exitStatus, 0);
    EXPECT_TRUE(plain.errors == everyByte + everyByte) << plain.errors.size() << " bytes";
    EXPECT_EQ(readFile(directory / "fd1"), (directory / "line").string() + "\n");
}

// Only regular files go to the sender, none through a symbolic link: run as a
// user who reads more than the caller may, the adapter must not send a link's
// target. Each name skipped is in the log, never on the caller's line.
TEST_F(DszAdapterTest, SendsRegularFilesOnlyAndLogsEachSkipped) {
    scratch.write("secret", "root only");
    fs::create_symlink(directory / "secret", directory / "link.txt");
    fs::create_directory(directory / "area");
    fs::create_directory_symlink(directory / "area", directory / "linked-area");
    fs::create_symlink(directory / "none", directory / "dangling");
    ASSERT_EQ(mkfifo((directory / "fifo").c_str(), 0600), 0);
    scratch.write("it's here.txt", "quoted");
    const fs::path log = directory / "transfer.log";
    struct Case {
        const char* name;
        const char* logged;
    } cases[] = {
        {"link.txt", "dsz: skipped 'link.txt': a symbolic link\n"},
        {"linked-area", "dsz: skipped 'linked-area': a symbolic link\n"},
        {"dangling", "dsz: skipped 'dangling': a symbolic link\n"},
        {"area", "dsz: skipped 'area': not a regular file\n"},
        {"fifo", "dsz: skipped 'fifo': not a regular file\n"},
        {"missing.zip", "dsz: skipped 'missing.zip': no such file\n"},
    };
    std::string list = "a.txt\r\n";
    std::string logged;
    for (const Case& c : cases) {
        list += std::string(c.name) + "\r\n";
        logged += c.logged;
    }
    list += "it's here.txt\r\n";
    const fs::path listFile = scratch.write("send.lst", list);
    AdapterRun result = run({"sz", "@" + listFile.string(), "fifo", "b.txt"}, {"QGATE_DSZ_LOG=" + log.string()});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.recorded, sends({"sz", "--", "a.txt", "it's here.txt", "b.txt"}));
    EXPECT_EQ(readFile(log), logged + "dsz: skipped 'fifo': not a regular file\n");

    // Nothing left to send is the list's error.
    const fs::path onlyLinks = scratch.write("links.lst", "link.txt\r\nlinked-area\r\n");
    AdapterRun none = run({"sz", "@" + onlyLinks.string()});
    EXPECT_EQ(none.exitStatus, 1);
    EXPECT_NE(none.errors.find("dsz: no files to send"), std::string::npos) << none.errors;
    EXPECT_TRUE(oneLine(none.errors)) << none.errors;
    EXPECT_TRUE(none.recorded.empty());
}

// A name is data, never shell code: given as an argument (dsz sz FILE...)
// or in a list, each is sent as the file it names and nothing is run.
TEST_F(DszAdapterTest, NamesAreSentAndNeverRun) {
    const std::vector<std::string> names = {
        "x\n; touch DSZPWN1", "$(touch DSZPWN2)",         "`touch DSZPWN3`", "a; touch DSZPWN4 #", "*", "?.txt",
        "quote ' \" \\ end",  "x\n' ; touch DSZPWN5 ; '", "new\nline\n",
    };
    for (const std::string& name : names) std::ofstream(directory / name) << "bytes of " << name;
    Arguments arguments = {"sz"};
    Arguments sent = {"sz", "--"};
    for (const std::string& name : names) {
        arguments.push_back(name);
        sent.push_back(name);
    }
    std::string list;
    for (const std::string& name : names)
        if (name.find('\n') == std::string::npos) {
            list += name + "\r\n";
            sent.push_back(name);
        }
    arguments.push_back("@" + scratch.write("send.lst", list).string());
    // Names of no file, skipped: the words left after them must not become code.
    arguments.insert(arguments.begin() + 1, "x\n; touch DSZPWN6; : '");
    for (const char* missing : {"; touch DSZPWN7; #", "a\nb"}) arguments.push_back(missing);
    AdapterRun result = run(arguments);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.recorded, sends(sent));
    for (const auto& entry : fs::directory_iterator(directory))
        EXPECT_FALSE(entry.path().filename().string().starts_with("DSZPWN")) << entry.path() << " was made";
}

// A file the door's user may not read is skipped with the system's reason
// in the log, and the others are sent.
TEST_F(DszAdapterTest, UnreadableFileIsSkippedWithItsReason) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the adapter as nobody";
    scratch.write("locked.txt", "root only");
    fs::permissions(directory / "locked.txt", fs::perms::none);
    const fs::path list = scratch.write("send.lst", "a.txt\r\nlocked.txt\r\nb.txt\r\n");
    const fs::path log = directory / "transfer.log";
    std::ofstream(log).flush();
    fs::permissions(log, fs::perms::all);
    fs::permissions(directory, fs::perms::all);
    AdapterRun result = run({"sz", "@" + list.string()},
                            {"QGATE_DSZ_LOG=" + log.string(), "TMPDIR=" + directory.string()}, false, true);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.recorded, sends({"sz", "--", "a.txt", "b.txt"}));
    EXPECT_EQ(readFile(log), "dsz: skipped 'locked.txt': Permission denied\n");
}

// Adapters that start together and find one killed adapter's folder remove
// it between them without a word on the caller's line.
TEST_F(DszAdapterTest, AdaptersStartingTogetherRemoveAStaleFolderQuietly) {
    const fs::path temporary = directory / "tmp";
    const fs::path dead = temporary / "dsz.4194305.1";
    fs::create_directories(dead / "1");
    for (int index = 0; index < 5'000; ++index)
        fs::create_symlink("/proc/4194305/fd/" + std::to_string(index), dead / "1" / ("f" + std::to_string(index)));
    const fs::path list = scratch.write("send.lst", "a.txt\r\n");
    std::vector<pid_t> adapters;
    for (int index = 0; index < 6; ++index) {
        const fs::path line = directory / ("line" + std::to_string(index));
        const int out = ::open(line.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        adapters.push_back(startOnLine({adapter.string(), "sz", "@" + list.string()},
                                       {"PATH=/usr/bin:/bin", "QGATE_SZ=/bin/true", "TMPDIR=" + temporary.string()},
                                       out, directory, ""));
        close(out);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (std::size_t index = 0; index < adapters.size(); ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(exitStatusBy(adapters[index], deadline), 0);
        EXPECT_EQ(readFile(directory / ("line" + std::to_string(index))), "");
    }
    EXPECT_FALSE(fs::exists(dead));
}

// Files of one name in two folders are both sent, each with its own bytes,
// whatever other names stand beside them.
TEST_F(DszAdapterTest, OneNameInTwoFoldersSendsBoth) {
    fs::create_directories(directory / "one");
    fs::create_directories(directory / "two");
    scratch.write("one/readme.txt", "the first");
    scratch.write("two/readme.txt", "the second");
    scratch.write("1", "a file named 1");
    scratch.write("2", "a file named 2");
    const fs::path list = scratch.write("send.lst", "one/readme.txt\r\n2\r\ntwo/readme.txt\r\n1\r\none/readme.txt\r\n");
    AdapterRun result = run({"sz", "@" + list.string()});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.recorded, sends({"sz", "--", "one/readme.txt", "2", "two/readme.txt", "1", "one/readme.txt"}));
}

// A list's "-" is a file of that name, never the sender's standard input.
TEST_F(DszAdapterTest, ListEntryDashIsAFile) {
    scratch.write("-", "a file named -");
    const fs::path list = scratch.write("send.lst", "a.txt\r\n-\r\n");
    AdapterRun result = run({"sz", "@" + list.string(), "-"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.recorded, sends({"sz", "--", "a.txt", "-"}));
}

// A listed file swapped for a link to a secret while an earlier file is on
// its way is sent as it was when checked, never the secret.
TEST_F(DszAdapterTest, FileSwappedForALinkMeanwhileSendsWhatWasChecked) {
    scratch.write("secret", "root only");
    const std::string checked = readFile(directory / "b.txt");
    const fs::path list = scratch.write("send.lst", "a.txt\r\nb.txt\r\nc.txt\r\n");
    scratch.write("c.txt", "c bytes");
    // The sender swaps the names before it reads a file, as happens while
    // the first file is sent: b.txt becomes a link, c.txt another file.
    replaceSender("sz", "cd " + directory.string() +
                            " || exit 9\n"
                            "mv b.txt b.old && ln -s secret b.txt && rm c.txt && ln secret c.txt || exit 9\n"
                            "cd - >/dev/null || exit 9\nexec " +
                            toolPath("record_sends").string() + " \"$@\"\n");
    AdapterRun result = run({"sz", "@" + list.string()});
    EXPECT_EQ(result.exitStatus, 0);
    ASSERT_EQ(result.recorded.size(), 5u);
    EXPECT_EQ(Arguments(result.recorded.begin() + 1, result.recorded.end()),
              (Arguments{"--", "a.txt:file bytes", "b.txt:" + checked, "c.txt:c bytes"}));
}

// A relative name in a list is looked for beside the list first, then in the
// door's directory, as `qgate --check` tells the SysOp; a name given on the
// command line is the door directory's. Whatever lstat finds beside the list
// is the one looked at, a link too, and a ".." is taken from the list's
// directory as written, not through a link to it.
TEST_F(DszAdapterTest, ListedNamesAreLookedForBesideTheListThenInTheDoorsDirectory) {
    fs::create_directories(directory / "lists" / "sub");
    fs::create_directories(directory / "elsewhere" / "lists");
    fs::create_directory_symlink(directory / "elsewhere" / "lists", directory / "linked-lists");
    scratch.write("lists/beside.txt", "the list's copy");
    scratch.write("beside.txt", "the door's copy");
    scratch.write("lists/extra.txt", "not the argument's");
    scratch.write("lists/sub/nested.txt", "nested beside the list");
    scratch.write("lists/-", "a file named - beside the list");
    scratch.write("secret", "root only");
    fs::create_symlink(directory / "secret", directory / "lists" / "linked.txt");
    scratch.write("linked.txt", "the door's linked.txt");
    scratch.write("up.txt", "up from the list's directory as written");
    scratch.write("elsewhere/up.txt", "up through the link");
    const std::string lists = (directory / "lists").string();
    const fs::path log = directory / "transfer.log";
    struct Case {
        const char* what;
        std::string list;  // where the list is written, under the directory
        std::string listArgument;
        std::string text;
        Arguments sent;
        std::string logged;
    } cases[] = {
        {"a file beside the list, an argument in the door's directory",
         "lists/send.lst",
         lists + "/send.lst",
         "beside.txt\r\n",
         {"sz", "--", "lists/beside.txt", "extra.txt"},
         ""},
        {"a name only in the door's directory",
         "lists/send.lst",
         lists + "/send.lst",
         "a.txt\r\n",
         {"sz", "--", "a.txt", "extra.txt"},
         ""},
        {"a relative list and a path beside it",
         "lists/send.lst",
         "lists/send.lst",
         "sub/nested.txt\r\n",
         {"sz", "--", "lists/sub/nested.txt", "extra.txt"},
         ""},
        {"a list's '-' beside it",
         "lists/send.lst",
         lists + "/send.lst",
         "-\r\n",
         {"sz", "--", "lists/-", "extra.txt"},
         ""},
        {"a link beside the list, not the door's file",
         "lists/send.lst",
         lists + "/send.lst",
         "linked.txt\r\na.txt\r\n",
         {"sz", "--", "a.txt", "extra.txt"},
         "dsz: skipped 'linked.txt' (" + lists + "/linked.txt): a symbolic link\n"},
        {"a name up from the list's directory",
         "lists/send.lst",
         lists + "/send.lst",
         "../b.txt\r\n",
         {"sz", "--", "b.txt", "extra.txt"},
         ""},
        {"up from a linked list directory as written",
         "elsewhere/lists/send.lst",
         "linked-lists/send.lst",
         "../up.txt\r\n",
         {"sz", "--", "up.txt", "extra.txt"},
         ""},
        {"a name that ends as a folder is no file",
         "lists/send.lst",
         lists + "/send.lst",
         "a.txt/\r\nb.txt/.\r\n",
         {"sz", "--", "extra.txt"},
         "dsz: skipped 'a.txt/': Not a directory\ndsz: skipped 'b.txt/.': Not a directory\n"},
        {"a name in neither place",
         "lists/send.lst",
         lists + "/send.lst",
         "gone.txt\r\na.txt\r\n",
         {"sz", "--", "a.txt", "extra.txt"},
         "dsz: skipped 'gone.txt': no such file (looked for " + lists + "/gone.txt and " +
             (directory / "gone.txt").string() + ")\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scratch.write(c.list, c.text);
        fs::remove(log);
        AdapterRun result = run({"sz", "@" + c.listArgument, "extra.txt"}, {"QGATE_DSZ_LOG=" + log.string()});
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.errors, "");
        EXPECT_EQ(result.recorded, sends(c.sent));
        EXPECT_EQ(fs::exists(log) ? readFile(log) : "", c.logged);
    }
}

// A log that is not a regular file is not opened: a FIFO nobody reads would
// otherwise hold the transfer before it starts.
TEST_F(DszAdapterTest, LogThatIsAFifoIsNotWaitedFor) {
    const fs::path fifo = directory / "log.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const fs::path list = scratch.write("send.lst", "a.txt\r\n");
    const int line = ::open((directory / "line").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid =
        startOnLine({adapter.string(), "sz", "@" + list.string()},
                    {"PATH=/usr/bin:/bin", "QGATE_SZ=" + (directory / "sz").string(),
                     "RECORD_ARGS_FILE=" + (directory / "arguments").string(), "QGATE_DSZ_LOG=" + fifo.string()},
                    line, directory, "");
    close(line);
    EXPECT_EQ(exitStatusBy(pid, std::chrono::steady_clock::now() + std::chrono::seconds(10)), 0);
    EXPECT_EQ(recordedArguments(directory / "arguments"), sends({"sz", "--", "a.txt"}));
}

// More names than one command can take (the system's limit on a command's
// arguments) is said on the line and in the log, not only by a status.
TEST_F(DszAdapterTest, MoreNamesThanOneCommandTakesIsSaid) {
    fs::create_directory(directory / "long");
    std::string list;
    for (int index = 0; index < 9'000; ++index) {
        const std::string name = "long/" + std::to_string(index) + std::string(240, 'n');
        std::ofstream(directory / name).put('x');
        list += name + "\n";
    }
    const fs::path listFile = scratch.write("send.lst", list);
    const fs::path log = directory / "transfer.log";
    AdapterRun result = run({"sz", "@" + listFile.string()}, {"QGATE_DSZ_LOG=" + log.string()});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.errors,
              "dsz: too many files for one transfer: 9000 names are more than one command can take; split the list\n");
    EXPECT_EQ(readFile(log), result.errors);
    EXPECT_TRUE(result.recorded.empty());
}

// A list of 40,000 names (a whole CD's file area) reaches the sender whole
// and in order, a skipped name among them.
TEST_F(DszAdapterTest, FortyThousandNamesReachTheSender) {
    constexpr int count = 40'000;
    fs::create_directory(directory / "area");
    std::string list;
    Arguments expected = {"sz", "--"};
    for (int index = 0; index < count; ++index) {
        const std::string name = "area/f" + std::to_string(index) + (index % 7 == 0 ? " with 'quote'" : "") + ".zip";
        if (index != count / 2) {
            std::ofstream(directory / name) << index;
            expected.push_back(name);
        }
        list += name + "\r\n";
    }
    expected = sends(expected);
    const fs::path listFile = scratch.write("send.lst", list);
    AdapterRun result = run({"ha", "on", "port", "1", "speed", "38400", "sz", "@" + listFile.string()});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.errors, "");
    ASSERT_EQ(result.recorded.size(), expected.size());
    EXPECT_TRUE(result.recorded == expected);
}

// The adapter with lrzsz's real sb sends a Ymodem batch to rb across a line
// (a socket pair): files of every size that Ymodem's blocks make sharp.
TEST_F(DszAdapterTest, YmodemBatchArrivesByteForByte) {
    const fs::path sbProgram = "/usr/bin/sb";
    const fs::path rbProgram = "/usr/bin/rb";
    ASSERT_TRUE(fs::exists(sbProgram) && fs::exists(rbProgram)) << "lrzsz is not installed";
    const fs::path shelf = directory / "shelf";
    const fs::path caller = directory / "caller";
    fs::create_directories(shelf);
    fs::create_directories(caller);
    std::vector<std::pair<std::string, std::string>> files = {
        {"empty.bin", ""},           {"one.bin", "\x18"},          {"block.bin", std::string(128, '\x1A')},
        {"kilo.bin", std::string()}, {"large.bin", std::string()},
    };
    for (int i = 0; i < 1024; ++i) files[3].second.push_back(static_cast<char>((i * 7 + 3) & 0xFF));
    for (int i = 0; i < 300 * 1024; ++i) files[4].second.push_back(static_cast<char>((i * 131 + i / 256) & 0xFF));
    std::string list;
    for (const auto& [name, content] : files) {
        std::ofstream(shelf / name, std::ios::binary)
            .write(content.data(), static_cast<std::streamsize>(content.size()));
        list += (shelf / name).string() + "\r\n";
    }
    const fs::path listFile = scratch.write("send.lst", list);

    int line[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line), 0);
    const std::vector<std::string> environment = {"PATH=/usr/bin:/bin",
                                                  "QGATE_DSZ_LOG=" + (directory / "sb.log").string()};
    const pid_t sender =
        startOnLine({adapter.string(), "ha", "on", "port", "1", "speed", "38400", "sb", "@" + listFile.string()},
                    environment, line[0], directory, "");
    const pid_t receiver =
        startOnLine({rbProgram.string()}, {"PATH=/usr/bin:/bin"}, line[1], caller, directory / "rb.log");
    close(line[0]);
    close(line[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const int sendStatus = exitStatusBy(sender, deadline);
    const int receiveStatus = exitStatusBy(receiver, deadline);
    EXPECT_EQ(sendStatus, 0) << readFile(directory / "sb.log");
    EXPECT_EQ(receiveStatus, 0) << readFile(directory / "rb.log");
    for (const auto& [name, content] : files) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(fs::exists(caller / name)) << name << " did not arrive";
        EXPECT_EQ(readFile(caller / name).size(), content.size());
        EXPECT_TRUE(readFile(caller / name) == content) << name << " arrived with other bytes";
    }
}

// Every byte value through a BBS that passes the door's output as text to a
// telnet caller (text_pump): with QGATE_DSZ_TELNET=1 the adapter, lrzsz's
// real sz and rz deliver files byte for byte.
TEST_F(DszAdapterTest, TelnetTextLineCarriesEveryByteValue) {
    const fs::path szProgram = "/usr/bin/sz";
    const fs::path rzProgram = "/usr/bin/rz";
    ASSERT_TRUE(fs::exists(szProgram) && fs::exists(rzProgram)) << "lrzsz is not installed";
    const fs::path pump = toolPath("text_pump");
    ASSERT_TRUE(fs::exists(pump)) << pump << " is not built; build target text_pump";
    const fs::path shelf = directory / "shelf";
    const fs::path caller = directory / "caller";
    fs::create_directories(shelf);
    fs::create_directories(caller);
    std::vector<std::pair<std::string, std::string>> files = {
        {"every-byte.bin", std::string()},
        {"iac-run.bin", std::string(3000, '\xFF')},
        {"lines.txt", "one\ntwo\r\nthree\n\n"},
        {"mixed.bin", std::string()},
    };
    for (int value = 0; value < 256; ++value) files[0].second.push_back(static_cast<char>(value));
    for (int i = 0; i < 100 * 1024; ++i) files[3].second.push_back(static_cast<char>((i * 131 + i / 256) & 0xFF));
    std::string list;
    for (const auto& [name, content] : files) {
        std::ofstream(shelf / name, std::ios::binary)
            .write(content.data(), static_cast<std::streamsize>(content.size()));
        list += (shelf / name).string() + "\r\n";
    }
    const fs::path listFile = scratch.write("send.lst", list);

    int door[2], line[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, door), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line), 0);
    const std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "QGATE_DSZ_TELNET=1",
                                                  "QGATE_DSZ_LOG=" + (directory / "sz.log").string()};
    const pid_t sender =
        startOnLine({adapter.string(), "ha", "on", "port", "1", "speed", "38400", "sz", "@" + listFile.string()},
                    environment, door[0], directory, "");
    const pid_t bbs = startOnLine({pump.string()}, {}, door[1], directory, directory / "pump.log", line[0]);
    const pid_t receiver =
        startOnLine({rzProgram.string()}, {"PATH=/usr/bin:/bin"}, line[1], caller, directory / "rz.log");
    for (int fd : {door[0], door[1], line[0], line[1]}) close(fd);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const int sendStatus = exitStatusBy(sender, deadline);
    const int receiveStatus = exitStatusBy(receiver, deadline);
    exitStatusBy(bbs, deadline);
    EXPECT_EQ(sendStatus, 0) << readFile(directory / "sz.log");
    EXPECT_EQ(receiveStatus, 0) << readFile(directory / "rz.log");
    for (const auto& [name, content] : files) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(fs::exists(caller / name)) << name << " did not arrive";
        EXPECT_EQ(readFile(caller / name).size(), content.size());
        EXPECT_TRUE(readFile(caller / name) == content) << name << " arrived with other bytes";
    }
}

// The adapter waits for the sender to remove its private folder: the hang-up
// and ending signals it is sent reach the sender, and it ends as the sender
// did, by its exit status or by its signal.
TEST_F(DszAdapterTest, SignalsReachTheSenderAndItsEndIsTheAdapters) {
    const fs::path list = scratch.write("send.lst", "file.zip\r\n");
    const fs::path temporary = directory / "tmp";
    fs::create_directory(temporary);
    const fs::path started = directory / "started";
    const fs::path got = directory / "got";
    replaceSender("sz", "trap 'echo TERM >" + got.string() +
                            "; exit 3' TERM\n"
                            "trap 'echo HUP >" +
                            got.string() +
                            "; kill -KILL $$' HUP\n"
                            "echo $$ >" +
                            started.string() + "\nwhile :; do sleep 0.02; done\n");
    struct Case {
        int signal;
        const char* got;
        bool signalled;
        int end;
    } cases[] = {
        {SIGTERM, "TERM\n", false, 3},
        {SIGHUP, "HUP\n", true, SIGKILL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.got);
        fs::remove(started);
        fs::remove(got);
        const int line = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        const pid_t pid = startOnLine(
            {adapter.string(), "sz", "@" + list.string()},
            {"PATH=/usr/bin:/bin", "QGATE_SZ=" + (directory / "sz").string(), "TMPDIR=" + temporary.string()}, line,
            directory, "");
        close(line);
        for (int wait = 0; wait < 500 && !fs::exists(started); ++wait) usleep(10'000);
        ASSERT_TRUE(fs::exists(started));
        EXPECT_FALSE(fs::is_empty(temporary));
        const pid_t senderPid = std::stoi(readFile(started));
        kill(pid, c.signal);
        int status = 0;
        for (int wait = 0; wait < 1000 && waitpid(pid, &status, WNOHANG) == 0; ++wait) usleep(10'000);
        if (!fs::exists(got)) {
            ADD_FAILURE() << "the sender was not given the signal";
            kill(senderPid, SIGKILL);
            waitpid(pid, &status, 0);
            continue;
        }
        EXPECT_EQ(readFile(got), c.got);
        EXPECT_EQ(WIFSIGNALED(status), c.signalled);
        EXPECT_EQ(c.signalled ? WTERMSIG(status) : WEXITSTATUS(status), c.end);
        EXPECT_TRUE(fs::is_empty(temporary)) << "the private folder is left";
    }
}

// The folder of an adapter that was killed (SIGKILL) is removed by the next
// one; a live adapter's is kept, and so is anything not an adapter's folder.
TEST_F(DszAdapterTest, KilledAdaptersFolderIsRemovedByTheNext) {
    const fs::path temporary = directory / "tmp";
    const fs::path dead = temporary / "dsz.4194305.1";
    const fs::path live = temporary / ("dsz." + std::to_string(getpid()) + ".2");
    const fs::path other = temporary / "dsz.4194305.kept";
    for (const fs::path& folder : {dead, live, other}) fs::create_directories(folder / "1");
    fs::create_symlink("/proc/4194305/fd/3", dead / "1" / "a.txt");
    const fs::path list = scratch.write("send.lst", "a.txt\r\n");
    AdapterRun result = run({"sz", "@" + list.string()}, {"TMPDIR=" + temporary.string()});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.recorded, sends({"sz", "--", "a.txt"}));
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(live / "1"));
    EXPECT_TRUE(fs::exists(other / "1"));
}

// The door's Zmodem line through /bin/sh and the adapter to a sender that
// hangs the door up and then ignores the hang-up: the sender and the adapter
// must still end.
// Runs in a child process; 0 when nothing of the command is left.
[[noreturn]] void hangUpDuringTransfer(const fs::path& directory) {
    alarm(20);  // A sender that is never ended must not hang the tests.
    const fs::path sender = directory / "hanging-sz";
    // A signal ignored by the shell stays ignored after exec, so the sleep does not react to the
    // hang-up either. DOOR_PID is this process, so the script hangs up the very door that runs it.
    std::ofstream(sender) << "#!/bin/sh\ntrap '' HUP\nkill -HUP $DOOR_PID\nexec sleep 600\n";
    fs::permissions(sender, fs::perms::owner_all);
    const fs::path list = directory / "send.lst";
    std::ofstream(list) << (directory / "file.zip").string() << "\r\n";
    setenv("QGATE_SZ", sender.c_str(), 1);
    // Passed on through the environment, as the script runs below a shell and the adapter and is
    // not a direct child.
    setenv("DOOR_PID", std::to_string(getpid()).c_str(), 1);
    setenv("PATH", (adapter.parent_path().string() + ":/usr/bin:/bin").c_str(), 1);
    unsetenv("COMSPEC");

    // Must come before the command starts: the default action of SIGHUP would end this process
    // before it could look at what is left.
    takeHangupSignals({SIGHUP});
    const int terminal = standardOutputOnPipe();
    if (terminal < 0) std::_Exit(10);

    NoConsole console;
    runShellCommand(transferCommand(Protocol::Zmodem, "1", "9600", list.string()), console);
    // Without the hang-up the result would say nothing about ending a stubborn sender, so this has
    // a status of its own.
    if (!hangupRequested()) std::_Exit(11);
    // 12: a process still holds the pipe; 13: one is left to reap.
    const CommandLeftover left = commandLeftover(terminal);
    // _Exit skips exit handlers and static destructors, which in this forked child are copies of
    // the parent's.
    std::_Exit(left == CommandLeftover::Nothing ? 0 : 11 + static_cast<int>(left));
}

TEST_F(DszAdapterTest, HangupEndsTheSenderAndTheAdapter) {
    EXPECT_EXIT(hangUpDuringTransfer(directory), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qgate
