/*
 * Pins down how one directory is added to a colon-separated search path, and how that directory is
 * found from a program's own location. The table runs pathWithAdapter on plain strings and needs
 * no files. The adapterDirectoryOf tests build a small tree in a temporary directory and change
 * one condition at a time, expecting an empty path whenever a condition fails. The last tests ask
 * about the running test binary itself, so they hold only while it runs from outside an installed
 * tree.
 */
#include "system/adapter_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "tests/support/test_support.h"

namespace qgate {
namespace {

struct PathCase {
    const char* name;
    std::string path;
    std::string directory;
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PathCase; without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const PathCase& c, std::ostream* out) { *out << c.name; }

const PathCase pathCases[] = {
    {"AppendedLast", "/usr/bin:/bin", "/usr/lib/qgate", "/usr/bin:/bin:/usr/lib/qgate"},
    {"OneEntry", "/bin", "/opt/q/lib/qgate", "/bin:/opt/q/lib/qgate"},
    {"NoDirectoryLeavesPath", "/usr/bin:/bin", "", "/usr/bin:/bin"},
    {"AlreadyFirst", "/usr/lib/qgate:/bin", "/usr/lib/qgate", "/usr/lib/qgate:/bin"},
    {"AlreadyInTheMiddle", "/bin:/usr/lib/qgate:/usr/bin", "/usr/lib/qgate", "/bin:/usr/lib/qgate:/usr/bin"},
    {"AlreadyLast", "/bin:/usr/lib/qgate", "/usr/lib/qgate", "/bin:/usr/lib/qgate"},
    // A longer or shorter name that merely starts the same is another entry.
    {"PrefixOfAnEntryIsNotTheEntry", "/usr/lib/qgate2:/bin", "/usr/lib/qgate", "/usr/lib/qgate2:/bin:/usr/lib/qgate"},
    {"EntryThatIsAPrefix", "/usr/lib:/bin", "/usr/lib/qgate", "/usr/lib:/bin:/usr/lib/qgate"},
    {"EmptyPath", "", "/usr/lib/qgate", "/usr/lib/qgate"},
    // An empty entry (the current directory) keeps its meaning and its place.
    {"EmptyEntryKept", "/bin::/usr/bin", "/usr/lib/qgate", "/bin::/usr/bin:/usr/lib/qgate"},
};

class PathWithAdapterTest : public testing::TestWithParam<PathCase> {};

TEST_P(PathWithAdapterTest, AddsTheDirectoryLastOnlyWhenMissing) {
    const PathCase& c = GetParam();
    EXPECT_EQ(pathWithAdapter(c.path, c.directory), c.expected);
}

// GoogleTest takes these names as parts of test names, so each in the table must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(AdapterPath, PathWithAdapterTest, testing::ValuesIn(pathCases),
                         [](const testing::TestParamInfo<PathCase>& info) { return info.param.name; });

// An installed tree: PREFIX/bin/qgate and, as the install puts it, PREFIX/lib/qgate/dsz.
struct InstalledTree {
    // Members are initialised in the order they are declared, so prefix must stay above the two
    // paths built from it.
    TemporaryDirectory prefix;
    std::filesystem::path program = prefix.path() / "bin" / "qgate";
    std::filesystem::path adapters = prefix.path() / "lib" / "qgate";

    InstalledTree() {
        std::filesystem::create_directories(program.parent_path());
        // Made even when no adapter follows, so that an empty lib/qgate is what the test without
        // an adapter meets.
        std::filesystem::create_directories(adapters);
        prefix.write("bin/qgate", "");
    }
    void addAdapter(std::filesystem::perms mode) const {
        prefix.write("lib/qgate/dsz", "#!/bin/sh\n");
        std::filesystem::permissions(adapters / "dsz", mode);
    }
};

TEST(AdapterDirectoryTest, InstalledProgramFindsItsPrefixsAdapterDirectory) {
    InstalledTree tree;
    tree.addAdapter(std::filesystem::perms::owner_all);
    EXPECT_EQ(adapterDirectoryOf(tree.program), tree.adapters);
}

TEST(AdapterDirectoryTest, NoAdapterThereIsNoDirectory) {
    InstalledTree tree;
    EXPECT_EQ(adapterDirectoryOf(tree.program), std::filesystem::path());
}

TEST(AdapterDirectoryTest, AdapterThatCannotRunIsNoAdapter) {
    InstalledTree tree;
    tree.addAdapter(std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(adapterDirectoryOf(tree.program), std::filesystem::path());
}

TEST(AdapterDirectoryTest, DirectoryNamedDszIsNoAdapter) {
    InstalledTree tree;
    // Directories normally carry execute bits, so a check of the permissions alone would take this
    // one for a program.
    std::filesystem::create_directories(tree.adapters / "dsz");
    EXPECT_EQ(adapterDirectoryOf(tree.program), std::filesystem::path());
}

// A build tree's program sits in build/, not bin/: its ../lib/qgate is not an install's.
TEST(AdapterDirectoryTest, ProgramOutsideABinDirectoryHasNone) {
    InstalledTree tree;
    tree.addAdapter(std::filesystem::perms::owner_all);
    std::filesystem::create_directories(tree.prefix.path() / "build");
    tree.prefix.write("build/qgate", "");
    EXPECT_EQ(adapterDirectoryOf(tree.prefix.path() / "build" / "qgate"), std::filesystem::path());
}

// The tests themselves run from the build tree.
TEST(AdapterDirectoryTest, BuildTreeHasNone) { EXPECT_EQ(adapterDirectory(), std::filesystem::path()); }

// With no adapter directory found, this is the NoDirectoryLeavesPath case from the table; PATH is
// set here so that the expected text does not depend on the machine.
TEST(TransferCommandPathTest, BuildTreeKeepsTheDoorsPath) {
    ScopedEnvironment environment;
    environment.set("PATH", "/usr/bin:/bin");
    EXPECT_EQ(transferCommandPath(), "/usr/bin:/bin");
}

}  // namespace
}  // namespace qgate
