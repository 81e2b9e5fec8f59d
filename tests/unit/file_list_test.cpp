/*
 * Checks how a file list's text is split into names, how a listed name is found on disk, and how a
 * program is found along a colon-separated search path. The splitting cases are plain text run as
 * a parameterised suite; the others build real files in a temporary directory, because the results
 * depend on what exists there and on its permissions. The list file itself is not written: only
 * its path is passed, and its directory is where a relative name is tried first.
 */
#include "door/config/file_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "door/config/program_search.h"
#include "tests/support/test_support.h"

namespace qgate {
namespace {

struct NamesCase {
    const char* name;
    std::string text;
    std::vector<std::string> names;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NamesCase.
void PrintTo(const NamesCase& c, std::ostream* out) { *out << c.name; }

// Ctrl-Z (0x1A) ends the whole text, even in mid-line: "a.t\x1Axt" gives "a.t", and b.txt on the
// next line is dropped. The literal in CtrlZEndsTheList is split after \x1A because the b that
// follows is a hex digit and would join the escape.
const NamesCase namesCases[] = {
    {"CrLfLines", "a.txt\r\nb.txt\r\n", {"a.txt", "b.txt"}},
    {"LfLines", "a.txt\nb.txt\n", {"a.txt", "b.txt"}},
    {"LastLineWithoutEnd", "a.txt\nb.txt", {"a.txt", "b.txt"}},
    {"BlanksAroundDropped", "  a.txt \t\r\n\tb c.txt  \n", {"a.txt", "b c.txt"}},
    {"BlankLinesSkipped", "\r\n \r\na.txt\r\n\t\r\n", {"a.txt"}},
    {"CtrlZEndsTheList",
     "a.txt\r\n\x1A"
     "b.txt\r\n",
     {"a.txt"}},
    {"CtrlZInsideALine", "a.t\x1Axt\r\nb.txt\r\n", {"a.t"}},
    {"Empty", "", {}},
};

class FileListNamesTest : public testing::TestWithParam<NamesCase> {};

TEST_P(FileListNamesTest, ReadsNamesAsTheAdapterDoes) { EXPECT_EQ(fileListNames(GetParam().text), GetParam().names); }

// The case name becomes part of the test's name, so it must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(FileList, FileListNamesTest, testing::ValuesIn(namesCases),
                         [](const testing::TestParamInfo<NamesCase>& info) { return info.param.name; });

TEST(FindListedFileTest, RelativeNameBesideTheListComesFirst) {
    TemporaryDirectory door;
    std::filesystem::create_directories(door.path() / "files");
    door.write("files/a.txt", "beside");
    door.write("a.txt", "door's");
    const ListedFile listed = findListedFile("a.txt", door.path() / "files" / "send.lst", door.path());
    EXPECT_EQ(listed.path, door.path() / "files" / "a.txt");
    EXPECT_EQ(listed.place, ListedPlace::BesideTheList);
    EXPECT_EQ(listed.state, ListedState::Sendable);
    // "beside" and "door's" are both 6 bytes long, so it is the path and place that tell the two
    // files apart.
    EXPECT_EQ(listed.size, 6u);
}

TEST(FindListedFileTest, RelativeNameNotBesideTheListIsLookedForInTheDoorsDirectory) {
    TemporaryDirectory door;
    std::filesystem::create_directories(door.path() / "files");
    door.write("a.txt", "door's");
    const ListedFile listed = findListedFile("a.txt", door.path() / "files" / "send.lst", door.path());
    EXPECT_EQ(listed.path, door.path() / "a.txt");
    EXPECT_EQ(listed.place, ListedPlace::DoorDirectory);
    // The place that failed is listed too, in the order tried.
    EXPECT_EQ(listed.placesTried,
              (std::vector<std::filesystem::path>{door.path() / "files" / "a.txt", door.path() / "a.txt"}));
}

// A link beside the list is what the name finds there: it is not passed over for the door's file.
TEST(FindListedFileTest, LinkBesideTheListIsFoundAndIsNotSendable) {
    TemporaryDirectory door;
    std::filesystem::create_directories(door.path() / "files");
    door.write("a.txt", "door's");
    std::filesystem::create_symlink("/etc/hostname", door.path() / "files" / "a.txt");
    const ListedFile listed = findListedFile("a.txt", door.path() / "files" / "send.lst", door.path());
    EXPECT_EQ(listed.place, ListedPlace::BesideTheList);
    EXPECT_EQ(listed.state, ListedState::SymbolicLink);
}

TEST(FindListedFileTest, AbsoluteNameIsTakenAsWritten) {
    TemporaryDirectory door;
    door.write("a.txt", "x");
    // Neither directory passed here is the temporary one, so only the absolute name itself can
    // lead to the file.
    const ListedFile listed = findListedFile((door.path() / "a.txt").string(), "/elsewhere/send.lst", "/nowhere");
    EXPECT_EQ(listed.place, ListedPlace::AsWritten);
    EXPECT_EQ(listed.state, ListedState::Sendable);
}

TEST(FindProgramTest, FirstRunnableEntryWins) {
    TemporaryDirectory root;
    std::filesystem::create_directories(root.path() / "one");
    std::filesystem::create_directories(root.path() / "two");
    std::filesystem::create_directories(root.path() / "three");
    root.write("one/dsz", "not runnable");
    root.write("two/dsz", "#!/bin/sh\n");
    root.write("three/dsz", "#!/bin/sh\n");
    // Only two and three are made executable; one/dsz comes first in the path and has to be
    // skipped.
    std::filesystem::permissions(root.path() / "two" / "dsz", std::filesystem::perms::owner_all);
    std::filesystem::permissions(root.path() / "three" / "dsz", std::filesystem::perms::owner_all);
    const std::string path =
        (root.path() / "one").string() + ":" + (root.path() / "two").string() + ":" + (root.path() / "three").string();
    EXPECT_EQ(findProgram("dsz", path, "/"), root.path() / "two" / "dsz");
    EXPECT_EQ(findProgram("sz", path, "/"), std::filesystem::path());
}

// The door runs its commands in its directory: an empty or relative entry is taken there.
TEST(FindProgramTest, RelativeEntriesAreTheDoorsDirectorys) {
    TemporaryDirectory door;
    std::filesystem::create_directories(door.path() / "bin");
    door.write("bin/dsz", "#!/bin/sh\n");
    door.write("puma", "#!/bin/sh\n");
    std::filesystem::permissions(door.path() / "bin" / "dsz", std::filesystem::perms::owner_all);
    std::filesystem::permissions(door.path() / "puma", std::filesystem::perms::owner_all);
    EXPECT_EQ(findProgram("dsz", "/nowhere:bin", door.path()), door.path() / "bin" / "dsz");
    // The empty entry between the two colons is what finds puma; without it, as in the next check,
    // the door's directory is not searched.
    EXPECT_EQ(findProgram("puma", "/nowhere::/else", door.path()), door.path() / "puma");
    EXPECT_EQ(findProgram("puma", "/nowhere", door.path()), std::filesystem::path());
}

}  // namespace
}  // namespace qgate
