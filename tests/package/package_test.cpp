// The Debian package as `make deb` builds it: made from this build with CPack,
// unpacked with dpkg-deb -x into a scratch directory (nothing is installed),
// its programs, man pages and dependency looked at, and lintian run on it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct CommandResult {
    int status = -1;
    std::string output;  // standard output and error
};

CommandResult run(const std::string& command) {
    CommandResult result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

class PackageTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        scratch_ = new fs::path(fs::temp_directory_path() / ("qgate-package-" + std::to_string(getpid())));
        fs::remove_all(*scratch_);
        fs::create_directories(*scratch_);
        built_ = new CommandResult(run("cd " + quoted(*scratch_) + " && cpack -G DEB --config " +
                                       quoted(fs::path(QGATE_BUILD_DIR) / "CPackConfig.cmake") + " -B " +
                                       quoted(*scratch_)));
        for (const auto& entry : fs::directory_iterator(*scratch_)) {
            if (entry.path().extension() == ".deb") package_ = new fs::path(entry.path());
        }
        if (package_ != nullptr) run("dpkg-deb -x " + quoted(*package_) + " " + quoted(*scratch_ / "root"));
    }
    static void TearDownTestSuite() {
        std::error_code ignored;
        fs::remove_all(*scratch_, ignored);
        delete scratch_;
        delete built_;
        delete package_;
        package_ = nullptr;
    }
    void SetUp() override { ASSERT_NE(package_, nullptr) << "cpack made no package:\n" << built_->output; }

    static fs::path root() { return *scratch_ / "root"; }

    static fs::path* scratch_;
    static CommandResult* built_;
    static fs::path* package_;
};

fs::path* PackageTest::scratch_ = nullptr;
CommandResult* PackageTest::built_ = nullptr;
fs::path* PackageTest::package_ = nullptr;

TEST_F(PackageTest, NamedByPackageVersionAndArchitecture) {
    const CommandResult architecture = run("dpkg --print-architecture");
    ASSERT_EQ(architecture.status, 0);
    const std::string arch = architecture.output.substr(0, architecture.output.find('\n'));
    EXPECT_EQ(package_->filename().string(), "qgate_" QGATE_VERSION "_" + arch + ".deb");
}

TEST_F(PackageTest, HoldsTheThreeProgramsAndBothManPages) {
    for (const char* program : {"usr/bin/qgate", "usr/bin/qgate-call", "usr/lib/qgate/dsz"}) {
        struct stat status{};
        ASSERT_EQ(stat((root() / program).c_str(), &status), 0) << program << " is missing";
        EXPECT_TRUE(S_ISREG(status.st_mode) && (status.st_mode & 0111) == 0111) << program << " is not executable";
    }
    for (const char* page : {"usr/share/man/man1/qgate.1.gz", "usr/share/man/man1/qgate-call.1.gz"}) {
        EXPECT_TRUE(fs::is_regular_file(root() / page)) << page << " is missing";
        EXPECT_EQ(run("gzip -t " + quoted(root() / page)).status, 0) << page << " is not gzip";
    }
    EXPECT_TRUE(fs::is_regular_file(root() / "usr/share/doc/qgate/README.md"));
    // Nothing in the common dsz's place, where another package's dsz could be.
    EXPECT_FALSE(fs::exists(root() / "usr/bin/dsz"));
    const CommandResult version = run(quoted(root() / "usr/bin/qgate-call") + " --version");
    EXPECT_EQ(version.output, "qgate-call " QGATE_VERSION "\n");
}

// The start script that BBS command lines name, beside the adapter, where its
// path is short enough for every BBS's command field.
TEST_F(PackageTest, HoldsTheStartScriptBesideTheAdapter) {
    const fs::path script = root() / "usr/lib/qgate/qgate-node";
    struct stat status{};
    ASSERT_EQ(stat(script.c_str(), &status), 0) << "usr/lib/qgate/qgate-node is missing";
    EXPECT_TRUE(S_ISREG(status.st_mode) && (status.st_mode & 0111) == 0111);
    const CommandResult help = run(quoted(script) + " --help");
    EXPECT_EQ(help.status, 0) << help.output;
    EXPECT_EQ(help.output.rfind("usage: qgate-node DROP", 0), 0u) << help.output;
}

TEST_F(PackageTest, ProgramsCarryNoCompilerComment) {
    for (const char* program : {"usr/bin/qgate", "usr/bin/qgate-call"}) {
        const CommandResult sections = run("readelf -S -W " + quoted(root() / program));
        ASSERT_EQ(sections.status, 0) << sections.output;
        EXPECT_EQ(sections.output.find("] .comment "), std::string::npos) << program << ":\n" << sections.output;
    }
}

TEST_F(PackageTest, DependsOnLrzsz) {
    const CommandResult depends = run("dpkg-deb -f " + quoted(*package_) + " Depends");
    ASSERT_EQ(depends.status, 0) << depends.output;
    EXPECT_NE((", " + depends.output).find(", lrzsz"), std::string::npos) << depends.output;
}

TEST_F(PackageTest, LintianReportsNoError) {
    const CommandResult where = run("command -v lintian");
    ASSERT_EQ(where.status, 0) << "lintian is not installed: run scripts/install-deps (as root) to install it";
    const CommandResult lintian = run("lintian " + quoted(*package_));
    EXPECT_EQ(lintian.output.find("E: "), std::string::npos) << lintian.output;
    EXPECT_EQ(lintian.status, 0) << lintian.output;
}

}  // namespace
