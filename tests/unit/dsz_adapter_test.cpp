// contrib/dsz, the adapter that runs lrzsz for the door's DSZ command lines.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "door/transfer_command.h"
#include "system/command_runner.h"
#include "system/hangup.h"
#include "test_support.h"

extern char** environ;

namespace qgate {
namespace {

namespace fs = std::filesystem;

using Arguments = std::vector<std::string>;

const fs::path adapter = fs::path(QGATE_SOURCE_DIR) / "contrib" / "dsz";

struct AdapterRun {
    int exitStatus = -1;
    std::string errors;
    Arguments recorded;  // empty when the sender did not run
};

// The lrzsz senders are record_args under the names sz and sb, so the
// recorded first argument tells which one the adapter chose.
class DszAdapterTest : public testing::Test {
protected:
    void SetUp() override {
        const fs::path recorder = toolPath("record_args");
        ASSERT_TRUE(fs::exists(recorder)) << recorder << " is not built; build target record_args";
        ASSERT_TRUE(fs::exists(adapter)) << adapter;
        fs::create_symlink(recorder, directory / "sz");
        fs::create_symlink(recorder, directory / "sb");
    }

    AdapterRun run(const Arguments& arguments) {
        std::vector<std::string> environment = {
            "PATH=/usr/bin:/bin",
            "QGATE_SZ=" + (directory / "sz").string(),
            "QGATE_SB=" + (directory / "sb").string(),
            "RECORD_ARGS_FILE=" + (directory / "arguments").string(),
        };
        std::vector<std::string> words{adapter.string()};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv, envp;
        for (auto& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        for (auto& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);

        fs::remove(directory / "arguments");
        const fs::path errors = directory / "errors";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        AdapterRun result;
        if (posix_spawn(&adapterPid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
            int status = 0;
            waitpid(adapterPid, &status, 0);
            result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        posix_spawn_file_actions_destroy(&actions);
        result.errors = readFile(errors);
        result.recorded = recordedArguments(directory / "arguments");
        return result;
    }

    TemporaryDirectory scratch;
    const fs::path& directory = scratch.path();
    pid_t adapterPid = 0;
};

TEST_F(DszAdapterTest, SendsTheListedFilesWithTheChosenProtocol) {
    const std::string dosList = "first.zip\r\n\r\n  with blank.txt \r\n\t/abs/path/third.txt\t\r\n";
    const std::string unixList = "a.txt\n \nb c.txt\nlast-without-line-end";
    const std::string endedList = "kept.txt\r\n\x1A" "dropped.txt\r\n";
    struct Case { const char* what; Arguments arguments; std::string list; Arguments sent; } cases[] = {
        {"Zmodem line of the door", {"ha", "on", "port", "2", "speed", "9600", "sz", "@LIST"}, dosList,
         {"sz", "--", "first.zip", "with blank.txt", "/abs/path/third.txt"}},
        {"Ymodem line of the door", {"ha", "on", "port", "2", "speed", "9600", "sb", "@LIST"}, dosList,
         {"sb", "--", "first.zip", "with blank.txt", "/abs/path/third.txt"}},
        {"options in another order", {"speed", "9600", "ha", "on", "port", "2", "sz", "@LIST"}, unixList,
         {"sz", "--", "a.txt", "b c.txt", "last-without-line-end"}},
        {"empty port from the door", {"ha", "on", "port", "speed", "9600", "sb", "@LIST"}, unixList,
         {"sb", "--", "a.txt", "b c.txt", "last-without-line-end"}},
        {"other DSZ options", {"pB4096", "z", "sz", "-rr", "@LIST", "extra.txt"}, unixList,
         {"sz", "--", "a.txt", "b c.txt", "last-without-line-end", "extra.txt"}},
        {"Ctrl-Z ends the list", {"sz", "@LIST"}, endedList, {"sz", "--", "kept.txt"}},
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
        Arguments expected = c.sent;
        expected.front() = (directory / expected.front()).string();
        EXPECT_EQ(result.recorded, expected);
    }
}

TEST_F(DszAdapterTest, RefusesWhatItCannotSend) {
    const fs::path blankList = scratch.write("blank.lst", "\r\n  \r\n");
    struct Case { const char* what; Arguments arguments; int exitStatus; const char* message; } cases[] = {
        {"missing list", {"ha", "on", "port", "2", "speed", "9600", "sz", "@" + (directory / "none.lst").string()},
         1, "dsz: cannot read the file list"},
        {"list is a directory", {"sz", "@" + directory.string()}, 1, "dsz: cannot read the file list"},
        {"list names no file", {"sb", "@" + blankList.string()}, 1, "dsz: no files to send"},
        {"no arguments", {}, 2, "usage: dsz"},
        {"no command", {"ha", "on", "port", "2", "speed", "9600"}, 2, "usage: dsz"},
        {"option without its value", {"port"}, 2, "usage: dsz"},
        {"command without files", {"ha", "on", "sz"}, 2, "usage: dsz"},
        {"receiving", {"rz"}, 1, "dsz: only sending"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AdapterRun result = run(c.arguments);
        EXPECT_EQ(result.exitStatus, c.exitStatus);
        EXPECT_NE(result.errors.find(c.message), std::string::npos) << result.errors;
        EXPECT_TRUE(result.recorded.empty());
    }
}

TEST_F(DszAdapterTest, AdapterBecomesTheSender) {
    const fs::path sender = directory / "sz";
    fs::remove(sender);
    std::ofstream(sender) << "#!/bin/sh\necho $$ >\"$RECORD_ARGS_FILE.pid\"\n";
    fs::permissions(sender, fs::perms::owner_all);
    const fs::path list = scratch.write("send.lst", "file.zip\r\n");
    AdapterRun result = run({"ha", "on", "port", "2", "speed", "9600", "sz", "@" + list.string()});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(readFile(directory / "arguments.pid"), std::to_string(adapterPid) + "\n");
}

// The door's Zmodem line through /bin/sh and the adapter to a sender that
// hangs the door up and then ignores the hang-up: the sender must still end.
// Runs in a child process; 0 when nothing of the command is left.
[[noreturn]] void hangUpDuringTransfer(const fs::path& directory) {
    alarm(20);  // A sender that is never ended must not hang the tests.
    const fs::path sender = directory / "hanging-sz";
    std::ofstream(sender) << "#!/bin/sh\ntrap '' HUP\nkill -HUP $DOOR_PID\nexec sleep 600\n";
    fs::permissions(sender, fs::perms::owner_all);
    const fs::path list = directory / "send.lst";
    std::ofstream(list) << "file.zip\r\n";
    setenv("QGATE_SZ", sender.c_str(), 1);
    setenv("DOOR_PID", std::to_string(getpid()).c_str(), 1);
    setenv("PATH", (adapter.parent_path().string() + ":/usr/bin:/bin").c_str(), 1);
    unsetenv("COMSPEC");

    takeHangupSignals({SIGHUP});
    const int terminal = standardOutputOnPipe();
    if (terminal < 0) std::_Exit(10);

    NoConsole console;
    runShellCommand(transferCommand(Protocol::Zmodem, "1", "9600", list.string()), console);
    if (!hangupRequested()) std::_Exit(11);
    // 12: a process still holds the pipe; 13: one is left to reap.
    const CommandLeftover left = commandLeftover(terminal);
    std::_Exit(left == CommandLeftover::Nothing ? 0 : 11 + static_cast<int>(left));
}

TEST_F(DszAdapterTest, HangupEndsTheSenderThatTheAdapterBecame) {
    EXPECT_EXIT(hangUpDuringTransfer(directory), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qgate
