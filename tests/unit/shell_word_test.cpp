#include "door/shell_word.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/test_support.h"

extern char** environ;

namespace qgate {
namespace {

namespace fs = std::filesystem;

TEST(ShellWord, SafeValuesStayAsTheyAre) {
    const char* values[] = {
        "",           "2",
        "9600",       "/bbs/send.lst",
        "COM1:",      "38400,N,8,1",
        "user@host",  "100%",
        "a+b=c",      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
        "@%+=:,./_-", "-rf",
    };
    for (const char* value : values) {
        SCOPED_TRACE(value);
        EXPECT_EQ(shellWord(value), value);
    }
}

TEST(ShellWord, OtherValuesAreSingleQuoted) {
    struct Case {
        std::string value;
        std::string word;
    } cases[] = {
        {"C:\\BBS\\SEND.LST", "'C:\\BBS\\SEND.LST'"},
        {"9600;rm -rf ~", "'9600;rm -rf ~'"},
        {"two words", "'two words'"},
        {"it's", "'it'\\''s'"},
        {"'", "''\\'''"},
        {"''", "''\\'''\\'''"},
        {"$(reboot)", "'$(reboot)'"},
        {"`reboot`", "'`reboot`'"},
        {"a\nb", "'a\nb'"},
        {"~", "'~'"},
        {"*", "'*'"},
        {"\xB0\xDB", "'\xB0\xDB'"},
        {"\x1B[2J", "'\x1B[2J'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(shellWord(c.value), c.word);
    }
}

// Every byte but NUL, and texts that mean something to a shell, reach the
// program as exactly one argument, through /bin/sh and through bash.
TEST(ShellWord, EveryValueReachesTheProgramAsOneArgumentUnchanged) {
    const fs::path recorder = toolPath("record_args");
    ASSERT_TRUE(fs::exists(recorder)) << recorder << " is not built; build target record_args";
    std::vector<std::string> values;
    // Starts at 1 because a NUL byte would end the argument string.
    for (int byte = 1; byte < 256; ++byte) values.push_back(std::string(1, static_cast<char>(byte)));
    for (const char* value : {"", "9600;rm -rf ~", "it's", "''", "a\\'b", "$(touch x)", "`touch x`", "\"$HOME\"",
                              "a b\tc\nd", "*", "~root", "{a,b}", "x=y", "!!", "#comment", "-n", "\\", "%PATH%"})
        values.push_back(value);

    // With exec the recorder takes over the shell's process, so waiting for the spawned pid waits
    // for the recorder itself.
    std::string command = "exec " + recorder.string();
    // The x keeps the empty value present as an argument, since shellWord returns nothing for it.
    for (const auto& value : values) command += " x" + shellWord(value);

    const TemporaryDirectory directory;
    const fs::path out = directory.path() / "arguments";
    for (const char* shell : {"/bin/sh", "/bin/bash"}) {
        if (!fs::exists(shell)) continue;
        SCOPED_TRACE(shell);
        // Otherwise the first shell's recording could pass for the second's.
        fs::remove(out);
        std::string variable = "RECORD_ARGS_FILE=" + out.string();
        char* environment[] = {variable.data(), nullptr};
        std::string program = shell;
        std::string dashC = "-c";
        char* arguments[] = {program.data(), dashC.data(), command.data(), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, shell, nullptr, nullptr, arguments, environment), 0);
        int status = 0;
        waitpid(pid, &status, 0);

        std::vector<std::string> recorded = recordedArguments(out);
        // One entry precedes the values, so 273 values give 274 entries and value 0 is at index 1.
        ASSERT_EQ(recorded.size(), values.size() + 1);
        for (std::size_t index = 0; index < values.size(); ++index) {
            // Going through unsigned char labels byte 0xB0 as 176, not as a negative number.
            SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(values[index].empty() ? 0 : values[index][0])));
            EXPECT_EQ(recorded[index + 1], "x" + values[index]);
        }
    }
}

}  // namespace
}  // namespace qgate
