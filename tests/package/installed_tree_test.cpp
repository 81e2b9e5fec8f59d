// The door as `make install` leaves it: installed into a scratch prefix with
// cmake --install, started in a node directory with the PATH a BBS gives its
// doors, and taken to a Zmodem download with keys on its standard input.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/shell_command.h"

namespace {

namespace fs = std::filesystem;

using CommandResult = qgate::support::ShellResult;
using qgate::support::quoted;
using qgate::support::runWithErrors;

void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

class InstalledTreeTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        scratch_ = new fs::path(fs::temp_directory_path() / ("qgate-installed-" + std::to_string(getpid())));
        fs::remove_all(*scratch_);
        installed_ = new CommandResult(
            runWithErrors("cmake --install " + quoted(QGATE_BUILD_DIR) + " --prefix " + quoted(prefix())));
    }
    static void TearDownTestSuite() {
        std::error_code ignored;
        fs::remove_all(*scratch_, ignored);
        delete scratch_;
        delete installed_;
    }
    void SetUp() override { ASSERT_EQ(installed_->status, 0) << installed_->output; }

    static fs::path prefix() { return *scratch_ / "prefix"; }

    // A node directory: QGATE.CFG naming send.lst, an 18-line DOOR.SYS, one file to send.
    static fs::path node(const std::string& name) {
        const fs::path directory = *scratch_ / name;
        writeFile(directory / "QGATE.CFG", "Door\r\nThe Test Board\r\nC:\\FILES\r\nsend.lst\r\n1\r\n");
        std::string dropFile;
        for (int line = 1; line <= 18; ++line) dropFile += line == 2 ? "9600\r\n" : "x\r\n";
        writeFile(directory / "DOOR.SYS", dropFile);
        writeFile(directory / "send.lst", "welcome.txt\r\n");
        writeFile(directory / "welcome.txt", "Welcome\r\n");
        return directory;
    }

    // The door through its two prompts to the menu, Z, and the key before the download;
    // each key after the door has had time to wait for it.
    static std::string zmodemDownload(const fs::path& directory, const std::string& environment) {
        return runWithErrors("cd " + quoted(directory) +
                             " && (for key in a b 'z\\r' k; do sleep 0.5; printf \"$key\"; done; sleep 1) | env -i " +
                             environment + " timeout 30 " + quoted(prefix() / "bin" / "qgate"))
            .output;
    }

    static fs::path* scratch_;
    static CommandResult* installed_;
};

fs::path* InstalledTreeTest::scratch_ = nullptr;
CommandResult* InstalledTreeTest::installed_ = nullptr;

constexpr const char* downloadWorked = "Download Successful.";

// A BBS that gives its doors only the system's PATH: the installed adapter is found all the same.
TEST_F(InstalledTreeTest, DoorWithTheSystemsPathFindsItsAdapter) {
    const fs::path directory = node("system-path");
    ASSERT_FALSE(fs::exists("/usr/bin/dsz") || fs::exists("/bin/dsz")) << "a dsz on the system's PATH";
    // The sender stands in for lrzsz's sz. It runs where the adapter puts it, so it writes
    // down, in the node directory, its arguments up to "--" and then, for each file it was
    // given, the name the receiver would get and the bytes it reads.
    writeFile(directory / "sender",
              "#!/bin/sh\n"
              "exec > " +
                  quoted(directory / "sent") +
                  " || exit 9\n"
                  "files=\n"
                  "for argument in \"$@\"; do\n"
                  "    if [ -n \"$files\" ]; then\n"
                  "        printf '%s:' \"${argument##*/}\"; cat -- \"$argument\" || exit 9\n"
                  "    else\n"
                  "        printf '%s\\n' \"$argument\"; [ \"$argument\" = -- ] && files=1\n"
                  "    fi\n"
                  "done\n");
    fs::permissions(directory / "sender", fs::perms::owner_all);
    const std::string output = zmodemDownload(directory, "PATH=/usr/bin:/bin QGATE_SZ=" + quoted(directory / "sender"));
    EXPECT_NE(output.find(downloadWorked), std::string::npos) << output;
    std::ifstream sent(directory / "sent");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(sent), {}), "--\nwelcome.txt:Welcome\r\n");
}

// The adapter's directory comes last: a dsz of the SysOp's own earlier on PATH wins.
TEST_F(InstalledTreeTest, DszEarlierOnPathWins) {
    const fs::path directory = node("own-dsz");
    writeFile(directory / "bin" / "dsz", "#!/bin/sh\nprintf '%s\\n' \"$*\" > own-dsz-ran\n");
    fs::permissions(directory / "bin" / "dsz", fs::perms::owner_all);
    // Were the installed adapter run instead, this sender would fail the download.
    const std::string output =
        zmodemDownload(directory, "PATH=" + quoted(directory / "bin") + ":/usr/bin:/bin QGATE_SZ=/bin/false");
    EXPECT_NE(output.find(downloadWorked), std::string::npos) << output;
    std::ifstream ran(directory / "own-dsz-ran");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(ran), {}), "ha on port 1 speed 9600 sz @send.lst\n");
}

// The check finds the adapter on the same PATH as the door's transfer commands.
TEST_F(InstalledTreeTest, CheckWithTheSystemsPathFindsTheAdapter) {
    const fs::path directory = node("check");
    const CommandResult check = runWithErrors("env -i PATH=/usr/bin:/bin " + quoted(prefix() / "bin" / "qgate") +
                                              " --check " + quoted(directory));
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_NE(check.output.find("\n  PATH=/usr/bin:/bin:" + (prefix() / "lib" / "qgate").string() + "\n"),
              std::string::npos)
        << check.output;
    EXPECT_NE(check.output.find("\n  dsz           " + (prefix() / "lib" / "qgate" / "dsz").string() +
                                " (qgate's adapter to lrzsz)\n"),
              std::string::npos)
        << check.output;
}

}  // namespace
