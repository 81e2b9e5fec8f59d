/*
 * Checks the command line built for each transfer protocol, first as text and then as the
 * arguments a started program receives. The table test compares the result of transferCommand with
 * an exact line. The fixture hands the same result to runShellCommand, with a recording program
 * linked in under the transfer programs' names, and reads back what was recorded. The last test
 * uses speeds that hold shell syntax and checks that they arrive whole and start nothing.
 */
#include "door/transfer_command.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "system/command_runner.h"
#include "tests/support/test_support.h"

namespace qgate {
namespace {

namespace fs = std::filesystem;

// A value is quoted only where the shell would act on it: 9600 and COM1: stay bare, while 1 2
// becomes '1 2'. A single quote inside closes the quoting, is escaped and opens it again, so
// it's.lst becomes 'it'\''s.lst'. An empty value adds nothing, not even quotes, which leaves two
// spaces in a row.
struct CommandCase {
    Protocol protocol;
    const char* port;
    const char* speed;
    const char* list;
    const char* command;
};

// clang-format off
const CommandCase commandCases[] = {
    {Protocol::Zmodem, "2",  "9600", "/bbs/send.lst",   "dsz ha on port 2 speed 9600 sz @/bbs/send.lst"},
    {Protocol::Ymodem, "2",  "9600", "/bbs/send.lst",   "dsz ha on port 2 speed 9600 sb @/bbs/send.lst"},
    {Protocol::Puma,   "2",  "9600", "/bbs/send.lst",   "puma M- N+ O- R+ X+ P2 E9600 S @/bbs/send.lst"},
    {Protocol::Zmodem, "2",  "9600", "C:\\BBS\\SEND.LST", "dsz ha on port 2 speed 9600 sz @'C:\\BBS\\SEND.LST'"},
    {Protocol::Ymodem, "2",  "9600", "C:\\BBS\\SEND.LST", "dsz ha on port 2 speed 9600 sb @'C:\\BBS\\SEND.LST'"},
    {Protocol::Puma,   "2",  "9600", "C:\\BBS\\SEND.LST", "puma M- N+ O- R+ X+ P2 E9600 S @'C:\\BBS\\SEND.LST'"},
    {Protocol::Zmodem, "",   "9600", "/bbs/send.lst",   "dsz ha on port  speed 9600 sz @/bbs/send.lst"},
    {Protocol::Ymodem, "2",  "",     "/bbs/send.lst",   "dsz ha on port 2 speed  sb @/bbs/send.lst"},
    {Protocol::Zmodem, "",   "",     "",                "dsz ha on port  speed  sz @"},
    {Protocol::Puma,   "",   "",     "",                "puma M- N+ O- R+ X+ P E S @"},
    {Protocol::Zmodem, "2",  "9600;rm -rf ~", "/bbs/send.lst", "dsz ha on port 2 speed '9600;rm -rf ~' sz @/bbs/send.lst"},
    {Protocol::Puma,   "1 2", "38400", "it's.lst",      "puma M- N+ O- R+ X+ P'1 2' E38400 S @'it'\\''s.lst'"},
    {Protocol::Ymodem, "COM1:", "115200", "send.lst",   "dsz ha on port COM1: speed 115200 sb @send.lst"},
};
// clang-format on

TEST(TransferCommand, LinesForEachProtocol) {
    for (const auto& c : commandCases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(transferCommand(c.protocol, c.port, c.speed, c.list), c.command);
    }
}

// The transfer programs are stand-ins that record their arguments, found on
// PATH by the interpreter as the real ones would be.
class TransferThroughShellTest : public testing::Test {
  protected:
    void SetUp() override {
        const fs::path recorder = toolPath("record_args");
        // A fatal failure in SetUp makes GoogleTest skip the test body, so an unbuilt recorder is
        // not reported as wrong arguments.
        ASSERT_TRUE(fs::exists(recorder)) << recorder << " is not built; build target record_args";
        fs::create_symlink(recorder, directory.path() / "dsz");
        fs::create_symlink(recorder, directory.path() / "puma");
        // getenv gives null when PATH is unset, and a null pointer must not be appended to a
        // string.
        const char* path = std::getenv("PATH");
        // The links' directory comes first so that they win over installed programs of the same
        // names. The old PATH stays behind it because the marker test needs touch to be found:
        // without it that test would pass even if a second command ran.
        environment.set("PATH", directory.path().string() + ":" + (path ? path : ""));
        environment.set("RECORD_ARGS_FILE", (directory.path() / "arguments").string());
        environment.unset("COMSPEC");
    }
    std::vector<std::string> run(Protocol protocol, const std::string& port, const std::string& speed,
                                 const std::string& list) {
        // One test calls this several times with the same file. Without the removal, a command
        // that started nothing would hand back the previous call's arguments.
        fs::remove(directory.path() / "arguments");
        runShellCommand(transferCommand(protocol, port, speed, list), console);
        return recordedArguments(directory.path() / "arguments");
    }

    // Members are destroyed in reverse order, so the directory outlives the environment object
    // whose PATH value names it.
    TemporaryDirectory directory;
    ScopedEnvironment environment;
    NoConsole console;
};

using Arguments = std::vector<std::string>;

// The expected words are what is left once the shell has taken the quotes away: 9600 ~ * stays one
// word with nothing expanded, and $(id) arrives joined to its prefix as P$(id).
TEST_F(TransferThroughShellTest, ProgramGetsEachValueAsOneArgument) {
    struct Case {
        Protocol protocol;
        std::string port, speed, list;
        Arguments arguments;
    } cases[] = {
        {Protocol::Zmodem,
         "2",
         "9600",
         "/bbs/send.lst",
         {"dsz", "ha", "on", "port", "2", "speed", "9600", "sz", "@/bbs/send.lst"}},
        {Protocol::Ymodem,
         "2",
         "9600",
         "C:\\BBS\\SEND.LST",
         {"dsz", "ha", "on", "port", "2", "speed", "9600", "sb", "@C:\\BBS\\SEND.LST"}},
        {Protocol::Puma,
         "2",
         "9600",
         "C:\\BBS\\SEND.LST",
         {"puma", "M-", "N+", "O-", "R+", "X+", "P2", "E9600", "S", "@C:\\BBS\\SEND.LST"}},
        // An empty port leaves no word, as the plain joined line always did.
        {Protocol::Zmodem,
         "",
         "9600",
         "/bbs/send.lst",
         {"dsz", "ha", "on", "port", "speed", "9600", "sz", "@/bbs/send.lst"}},
        {Protocol::Zmodem,
         "2",
         "9600 ~ *",
         "it's a list",
         {"dsz", "ha", "on", "port", "2", "speed", "9600 ~ *", "sz", "@it's a list"}},
        {Protocol::Puma,
         "$(id)",
         "`id`",
         "\"$HOME\"\n",
         {"puma", "M-", "N+", "O-", "R+", "X+", "P$(id)", "E`id`", "S", "@\"$HOME\"\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        EXPECT_EQ(run(c.protocol, c.port, c.speed, c.list), c.arguments);
    }
}

TEST_F(TransferThroughShellTest, DropFileValueRunsNoSecondCommand) {
    const fs::path marker = directory.path() / "ran";
    // Unquoted, each value would reach touch by another way: a separator, a pipe, a newline or a
    // substitution. The last one brings its own single quote, to end the quoting early.
    const std::string values[] = {
        "9600;touch " + marker.string(),         "9600 && touch " + marker.string(), "9600|touch " + marker.string(),
        "9600\ntouch " + marker.string(),        "$(touch " + marker.string() + ")", "`touch " + marker.string() + "`",
        "9600';touch " + marker.string() + ";'",
    };
    for (const auto& value : values) {
        SCOPED_TRACE(value);
        Arguments arguments = run(Protocol::Ymodem, "2", value, "/bbs/send.lst");
        EXPECT_EQ(arguments, (Arguments{"dsz", "ha", "on", "port", "2", "speed", value, "sb", "@/bbs/send.lst"}));
        // The marker is not removed between values, so once one value has created it, the later
        // ones fail here too.
        EXPECT_FALSE(fs::exists(marker));
    }
}

}  // namespace
}  // namespace qgate
