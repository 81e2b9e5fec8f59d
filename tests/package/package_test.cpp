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
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/shell_command.h"

namespace {

namespace fs = std::filesystem;

using CommandResult = qgate::support::ShellResult;
using qgate::support::quoted;
using qgate::support::runWithErrors;

// One package is built and unpacked for the whole suite, and its paths are held in statics because
// gtest makes a new fixture object for each test. The tests share the unpacked tree, so a test
// that changed a file in it could break another.
class PackageTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        scratch_ = new fs::path(fs::temp_directory_path() / ("qgate-package-" + std::to_string(getpid())));
        fs::remove_all(*scratch_);
        fs::create_directories(*scratch_);
        // cpack works in the scratch directory and -B sends its output there, while the
        // configuration is read from the build tree. The exit status is not looked at here: when
        // no package comes out, SetUp fails and prints this output.
        built_ = new CommandResult(runWithErrors("cd " + quoted(*scratch_) + " && cpack -G DEB --config " +
                                                 quoted(fs::path(QGATE_BUILD_DIR) / "CPackConfig.cmake") + " -B " +
                                                 quoted(*scratch_)));
        // The iterator does not go into subdirectories, so a .deb has to lie directly in the
        // scratch directory to be found.
        for (const auto& entry : fs::directory_iterator(*scratch_)) {
            if (entry.path().extension() == ".deb") package_ = new fs::path(entry.path());
        }
        if (package_ != nullptr) runWithErrors("dpkg-deb -x " + quoted(*package_) + " " + quoted(*scratch_ / "root"));
    }
    // The error_code overload keeps a failed removal from throwing. package_ goes back to null
    // because SetUpTestSuite sets it only when it finds a package; with --gtest_repeat an old
    // pointer would otherwise get past SetUp's check.
    static void TearDownTestSuite() {
        std::error_code ignored;
        fs::remove_all(*scratch_, ignored);
        delete scratch_;
        delete built_;
        delete package_;
        package_ = nullptr;
    }
    // A fatal failure in SetUp makes gtest skip the test body, so the tests may dereference
    // package_ without a check of their own.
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
    const CommandResult architecture = runWithErrors("dpkg --print-architecture");
    ASSERT_EQ(architecture.status, 0);
    // The command's output ends in a line end, which must not get into the file name: "amd64\n" is
    // cut to "amd64".
    const std::string arch = architecture.output.substr(0, architecture.output.find('\n'));
    // The whole name has to match, so a revision after the version would fail. QGATE_VERSION must
    // be a string literal, as it is joined to its neighbours at compile time.
    EXPECT_EQ(package_->filename().string(), "qgate_" QGATE_VERSION "_" + arch + ".deb");
}

TEST_F(PackageTest, HoldsTheThreeProgramsAndBothManPages) {
    for (const char* program : {"usr/bin/qgate", "usr/bin/qgate-call", "usr/lib/qgate/dsz"}) {
        struct stat status {};
        ASSERT_EQ(stat((root() / program).c_str(), &status), 0) << program << " is missing";
        // All three execute bits are required: mode 0755 leaves 0111 and passes, while 0744 leaves
        // 0100 and fails.
        EXPECT_TRUE(S_ISREG(status.st_mode) && (status.st_mode & 0111) == 0111) << program << " is not executable";
    }
    for (const char* page : {"usr/share/man/man1/qgate.1.gz", "usr/share/man/man1/qgate-call.1.gz"}) {
        EXPECT_TRUE(fs::is_regular_file(root() / page)) << page << " is missing";
        // gzip -t unpacks the page without writing it and checks its checksum, so a cut-off file
        // fails too.
        EXPECT_EQ(runWithErrors("gzip -t " + quoted(root() / page)).status, 0) << page << " is not gzip";
    }
    // The README compressed, as dh_compress leaves it, and whole.
    const CommandResult readme = runWithErrors("gzip -dc " + quoted(root() / "usr/share/doc/qgate/README.md.gz"));
    EXPECT_EQ(readme.status, 0) << readme.output;
    // rfind with position 0 can match only at the very start, so this means "begins with".
    EXPECT_EQ(readme.output.rfind("# qgate", 0), 0u) << readme.output.substr(0, 200);
    // Nothing in the common dsz's place, where another package's dsz could be.
    EXPECT_FALSE(fs::exists(root() / "usr/bin/dsz"));
    const CommandResult version = runWithErrors(quoted(root() / "usr/bin/qgate-call") + " --version");
    EXPECT_EQ(version.output, "qgate-call " QGATE_VERSION "\n");
}

// A node directory to copy: the door's two files, the file list and the files it names.
TEST_F(PackageTest, ShipsExamplesOfTheDoorsFiles) {
    const fs::path examples = root() / "usr/share/doc/qgate/examples";
    for (const char* file : {"QGATE.CFG", "DOOR.SYS", "send.lst", "welcome.txt", "rules.txt"})
        EXPECT_TRUE(fs::is_regular_file(examples / file)) << file << " is missing";
    // The example works as it is: the door's own check finds nothing wrong but the programs.
    const CommandResult check =
        runWithErrors("env -i PATH=/usr/bin:/bin " + quoted(root() / "usr/bin/qgate") + " --check " + quoted(examples));
    // The line ends on both sides make this a match of one whole line, with the file list's path
    // resolved against the examples directory.
    EXPECT_NE(check.output.find("\nFile list: \"send.lst\", " + (examples / "send.lst").string() + "\n"),
              std::string::npos)
        << check.output;
    // A problem is looked for as a line beginning with "* ". Only these three subjects count, so a
    // problem reported about a program does not fail the test, and the exit status is left out for
    // the same reason.
    for (const char* problem : {"\n* QGATE.CFG", "\n* DOOR.SYS", "\n* the file list"})
        EXPECT_EQ(check.output.find(problem), std::string::npos) << check.output;
}

// The licence: MIT, named in the machine-readable copyright file.
TEST_F(PackageTest, CopyrightIsMachineReadableAndNamesTheMitLicence) {
    std::ifstream in(root() / "usr/share/doc/qgate/copyright");
    // The extra parentheses round the first iterator are needed: without them the line would
    // declare a function. A file that cannot be opened gives an empty string, and the next check
    // fails.
    const std::string copyright((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(copyright.rfind("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0), 0u);
    // Expat is Debian's name for this MIT licence text, so the word MIT is looked for separately
    // below.
    EXPECT_NE(copyright.find("\nFiles: *\nCopyright: 2026 qgate developers\nLicense: Expat\n"), std::string::npos);
    EXPECT_NE(copyright.find("\nLicense: Expat\n Permission is hereby granted, free of charge"), std::string::npos);
    EXPECT_NE(copyright.find("MIT"), std::string::npos);
    EXPECT_EQ(copyright.find("unknown"), std::string::npos);
}

// The start script that BBS command lines name, beside the adapter, where its
// path is short enough for every BBS's command field.
TEST_F(PackageTest, HoldsTheStartScriptBesideTheAdapter) {
    const fs::path script = root() / "usr/lib/qgate/qgate-node";
    struct stat status {};
    // This has to stop the test: if stat failed, the mode checked next would still be zero.
    ASSERT_EQ(stat(script.c_str(), &status), 0) << "usr/lib/qgate/qgate-node is missing";
    EXPECT_TRUE(S_ISREG(status.st_mode) && (status.st_mode & 0111) == 0111);
    const CommandResult help = runWithErrors(quoted(script) + " --help");
    EXPECT_EQ(help.status, 0) << help.output;
    EXPECT_EQ(help.output.rfind("usage: qgate-node DROP", 0), 0u) << help.output;
}

// The .comment section is where compilers such as GCC leave their version text. readelf -W keeps
// each section on one line, and the "] " before the name ties the match to the name column.
TEST_F(PackageTest, ProgramsCarryNoCompilerComment) {
    for (const char* program : {"usr/bin/qgate", "usr/bin/qgate-call"}) {
        const CommandResult sections = runWithErrors("readelf -S -W " + quoted(root() / program));
        // Without this stop, a readelf that failed would print no .comment either, and the test
        // would pass.
        ASSERT_EQ(sections.status, 0) << sections.output;
        EXPECT_EQ(sections.output.find("] .comment "), std::string::npos) << program << ":\n" << sections.output;
    }
}

TEST_F(PackageTest, DependsOnLrzsz) {
    const CommandResult depends = runWithErrors("dpkg-deb -f " + quoted(*package_) + " Depends");
    ASSERT_EQ(depends.status, 0) << depends.output;
    // The ", " put in front lets one search find lrzsz at the head of the list as well: "lrzsz"
    // becomes ", lrzsz", just as it stands in "libc6, lrzsz".
    EXPECT_NE((", " + depends.output).find(", lrzsz"), std::string::npos) << depends.output;
}

TEST_F(PackageTest, LintianReportsNoError) {
    const CommandResult where = runWithErrors("command -v lintian");
    // A machine without lintian fails this test; it is not skipped.
    ASSERT_EQ(where.status, 0) << "lintian is not installed: run scripts/install-deps (as root) to install it";
    const CommandResult lintian = runWithErrors("lintian " + quoted(*package_));
    // Lintian starts its error lines with "E: ". Warnings do not match here, and the status below
    // also catches a lintian that could not run.
    EXPECT_EQ(lintian.output.find("E: "), std::string::npos) << lintian.output;
    EXPECT_EQ(lintian.status, 0) << lintian.output;
}

// Two packages of one build, made a while apart with the same SOURCE_DATE_EPOCH,
// are the same bytes: every time in them is that one, never a file's own.
TEST(ReproduciblePackageTest, TwoPackagesMadeAtDifferentTimesAreIdentical) {
    const fs::path scratch = fs::temp_directory_path() / ("qgate-reproducible-" + std::to_string(getpid()));
    fs::remove_all(scratch);
    const std::string epoch = "1766275200";  // 2025-12-21 00:00:00 UTC
    std::vector<fs::path> packages;
    for (const char* name : {"first", "second"}) {
        // Each run has its own working and output directory, so the second cannot pick up anything
        // the first one staged.
        const fs::path directory = scratch / name;
        fs::create_directories(directory);
        const CommandResult made =
            runWithErrors("cd " + quoted(directory) + " && SOURCE_DATE_EPOCH=" + epoch + " cpack -G DEB --config " +
                          quoted(fs::path(QGATE_BUILD_DIR) / "CPackConfig.cmake") + " -B " + quoted(directory));
        ASSERT_EQ(made.status, 0) << made.output;
        for (const auto& entry : fs::directory_iterator(directory))
            if (entry.path().extension() == ".deb") packages.push_back(entry.path());
        // The files staged for the second package get other times than the first's.
        sleep(2);
    }
    // The indexing below needs both packages, so a wrong count ends the test here.
    ASSERT_EQ(packages.size(), 2u);
    const CommandResult compared = runWithErrors("cmp " + quoted(packages[0]) + " " + quoted(packages[1]));
    EXPECT_EQ(compared.status, 0) << compared.output;

    // A .deb is an ar archive of these three members. TZ=UTC matters because ar prints local time:
    // five hours west of UTC, the same stamp would read Dec 20 19:00.
    const CommandResult members = runWithErrors("TZ=UTC ar tv " + quoted(packages[0]));
    ASSERT_EQ(members.status, 0) << members.output;
    for (const char* member : {"debian-binary", "control.tar.gz", "data.tar.gz"})
        EXPECT_NE(members.output.find(std::string(" Dec 21 00:00 2025 ") + member + "\n"), std::string::npos)
            << members.output;
    // The status of the pipe is that of tar, its last command. The listing covers the installed
    // files' own times, which the ar members' times do not show.
    const CommandResult files =
        runWithErrors("dpkg-deb --fsys-tarfile " + quoted(packages[0]) + " | TZ=UTC tar -tv --full-time");
    ASSERT_EQ(files.status, 0) << files.output;
    std::size_t lines = 0;
    // Each turn takes the text up to the next line end and goes on just after it: for "a\nb\n" the
    // lines are at 0 and 2, and the search from 4 finds nothing and ends the loop.
    for (std::size_t at = 0, end; (end = files.output.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = files.output.substr(at, end - at);
        EXPECT_NE(line.find(" 2025-12-21 00:00:00 "), std::string::npos) << line;
        ++lines;
    }
    // An empty listing would pass the loop without one check, so a minimum number of lines is
    // asked for.
    EXPECT_GT(lines, 10u);
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
}

}  // namespace
