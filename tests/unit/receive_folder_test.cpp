// A receiver's own folder: its files moved into the downloads directory
// without writing through, or replacing, what a link there points to.
#include "call/receive_folder.h"

#include "call/arrivals.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace qgate::call {
namespace {

namespace fs = std::filesystem;

// Real temporary directories stand in for a user's downloads, and the tests compare the returned
// PlacedFile records with what is then on disk. The table sets what already occupies the downloads
// directory before one file arrives; its loop builds that state, plays the receiver by writing
// into a fresh folder, and places the result. Two more tests cover a name sent twice and the mode
// bits of an arriving file. The last one formats hand-written Download records and touches no
// disk. The order matters: make the folder, fill it, then place it, as placing ends with the
// folder gone.
struct PlaceCase {
    const char* what;
    std::string received;  // the file the receiver wrote, below its folder
    // "file2" is a value too: the file itself plus one already named with ".1" after it. The
    // set-up tests the prefix "file", so a new value that begins that way also gets the regular
    // file and its checks.
    std::string existing;  // what the downloads directory holds before: "", "file", "link", "dirlink", "dir"
    bool placed;
    const char* problem;    // a part of the problem's text when not placed
    std::string arrivedAs;  // where it is then, when not under its own name
};

// clang-format off
const PlaceCase placeCases[] = {
    {"new file",                      "a.txt",          "",        true,  "", ""},
    {"in a subfolder",                "sub/inner.txt",  "",        true,  "", ""},
    {"beside a regular file",         "a.txt",          "file",    true,  "", "a.txt.1"},
    {"beside a dotfile",              ".bashrc",        "file",    true,  "", ".bashrc.1"},
    {"beside a file in a subfolder",  ".ssh/authorized_keys", "file", true, "", ".ssh/authorized_keys.1"},
    {"beside two taken names",        "a.txt",          "file2",   true,  "", "a.txt.2"},
    {"two dots begin a name",         "..notes.txt",    "",        true,  "", ""},
    {"over a symbolic link",          "a.txt",          "link",    false, "is a symbolic link", ""},
    {"through a linked subfolder",    "sub/inner.txt",  "dirlink", false, "is a symbolic link", ""},
    {"over a directory",              "a.txt",          "dir",     false, "is not a regular file", ""},
};
// clang-format on

TEST(ReceiveFolder, FilesAreMovedIntoPlaceButNeverThroughALink) {
    for (const PlaceCase& c : placeCases) {
        SCOPED_TRACE(c.what);
        const TemporaryDirectory scratch;
        const fs::path downloads = scratch.path() / "downloads";
        const fs::path outside = scratch.path() / "outside";
        fs::create_directories(downloads);
        fs::create_directories(outside);
        scratch.write("outside/target.txt", "precious");
        const fs::path name = c.received;
        // The first component is where a link or directory is planted: "sub" for sub/inner.txt, so
        // the link lies on the way to the file, but a.txt itself for a.txt.
        const std::string top = name.begin()->string();
        if (std::string(c.existing).starts_with("file")) {
            fs::create_directories((downloads / name).parent_path());
            scratch.write("downloads/" + c.received, "old");
            // An explicit mode of 0600 gives the later check a known value to find unchanged,
            // whatever umask the tests run under.
            fs::permissions(downloads / name, fs::perms::owner_read | fs::perms::owner_write);
        }
        if (std::string(c.existing) == "file2") scratch.write("downloads/" + c.received + ".1", "older");
        if (std::string(c.existing) == "link") fs::create_symlink(outside / "target.txt", downloads / top);
        if (std::string(c.existing) == "dirlink") fs::create_directory_symlink(outside, downloads / top);
        if (std::string(c.existing) == "dir") fs::create_directory(downloads / top);

        const fs::path folder = makeReceiveFolder(downloads);
        EXPECT_EQ(folder.parent_path(), downloads);
        // Masking with the group and other bits must leave nothing, so only the owner can reach
        // files while they are still being received.
        EXPECT_EQ(fs::status(folder).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
        fs::create_directories((folder / name).parent_path());
        // The unnamed stream closes at the end of this statement, so all 8 bytes are in the file
        // before it is placed.
        std::ofstream(folder / name) << "received";

        const std::vector<PlacedFile> placed = placeReceivedFiles(folder, downloads);
        // A refused file is reported as well, so every row yields one record; the assertion stops
        // here because the lines below index the first one.
        ASSERT_EQ(placed.size(), 1u);
        EXPECT_EQ(placed[0].name, c.received);
        EXPECT_EQ(placed[0].size, 8u);
        EXPECT_EQ(placed[0].problem.empty(), c.placed) << placed[0].problem;
        // For placed rows the expected text is empty and is found at position 0, so this line
        // tests only refusals; the line above it covers the rest.
        EXPECT_NE(placed[0].problem.find(c.problem), std::string::npos) << placed[0].problem;
        EXPECT_EQ(placed[0].arrivedAs, c.arrivedAs);
        if (c.placed) {
            const fs::path where = downloads / (c.arrivedAs.empty() ? c.received : c.arrivedAs);
            // symlink_status does not follow links, so a link to a regular file would fail here.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(where)));
            EXPECT_EQ(readFile(where), "received");
        }
        if (std::string(c.existing).starts_with("file")) {
            // The file that was there is kept as it was, its mode too.
            EXPECT_EQ(readFile(downloads / name), "old");
            EXPECT_EQ(fs::status(downloads / name).permissions(), fs::perms::owner_read | fs::perms::owner_write);
            EXPECT_NE(placed[0].why.find(c.received + " was there"), std::string::npos) << placed[0].why;
        }
        // This holds for refused rows too: a refusal leaves no receive folder behind in the
        // downloads.
        EXPECT_FALSE(fs::exists(folder));
        EXPECT_EQ(readFile(outside / "target.txt"), "precious");
        // One entry means target.txt alone: a file that slipped through the linked subfolder would
        // make it two.
        EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
    }
}

// A sender may send two files of one name: the receiver keeps the second as
// NAME.0, and it is placed under the next free name, with a word.
TEST(ReceiveFolder, ASecondFileOfTheSameNameIsKeptToo) {
    const TemporaryDirectory scratch;
    const fs::path downloads = scratch.path() / "downloads";
    fs::create_directories(downloads);
    const fs::path folder = makeReceiveFolder(downloads);
    std::ofstream(folder / "x.txt") << "first";
    std::ofstream(folder / "x.txt.0") << "second";
    std::ofstream(folder / "y.txt.0") << "its own name";
    // The announcements tell two look-alikes apart: x.txt is announced twice, so x.txt.0 is the
    // second x.txt, while y.txt.0 was announced under that very name and keeps it.
    const std::vector<AnnouncedFile> announced = {{"x.txt", 5}, {"y.txt.0", 12}, {"x.txt", 6}};
    const std::vector<PlacedFile> placed = placeReceivedFiles(folder, downloads, announced);
    ASSERT_EQ(placed.size(), 3u);
    EXPECT_EQ(placed[0].name, "x.txt");
    EXPECT_EQ(placed[0].arrivedAs, "");
    EXPECT_EQ(placed[1].name, "x.txt");
    EXPECT_EQ(placed[1].arrivedAs, "x.txt.1");
    EXPECT_EQ(placed[1].why, "a second x.txt");
    EXPECT_EQ(placed[2].name, "y.txt.0");
    EXPECT_EQ(placed[2].arrivedAs, "");
    EXPECT_EQ(readFile(downloads / "x.txt"), "first");
    EXPECT_EQ(readFile(downloads / "x.txt.1"), "second");
    EXPECT_EQ(readFile(downloads / "y.txt.0"), "its own name");
}

// The receiver gives a file the mode its sender announced, set-user-ID and
// writable by all included: it arrives with the user's own mask applied.
TEST(ReceiveFolder, AFileArrivesWithoutTheSendersSpecialBits) {
    const TemporaryDirectory scratch;
    const fs::path downloads = scratch.path() / "downloads";
    fs::create_directories(downloads);
    const fs::path folder = makeReceiveFolder(downloads);
    std::ofstream(folder / "tool") << "#!/bin/sh\n";
    fs::permissions(folder / "tool", fs::perms::all | fs::perms::set_uid | fs::perms::set_gid | fs::perms::sticky_bit);
    // The umask belongs to the whole process, so it is fixed at 022 for a predictable result and
    // put back before the check.
    const mode_t mask = umask(022);
    placeReceivedFiles(folder, downloads);
    umask(mask);
    // Of mode 07777 the three special bits go, and 0777 without 022 leaves 0755.
    EXPECT_EQ(fs::status(downloads / "tool").permissions(), fs::perms::owner_all | fs::perms::group_read |
                                                                fs::perms::group_exec | fs::perms::others_read |
                                                                fs::perms::others_exec);
}

TEST(ReceiveFolder, TheReportNamesWhereAFileArrived) {
    // The two numbers decide the wording: 12 and 12 give "12 bytes", 6 and 9 give "6 of 9 bytes,
    // cut short".
    const std::vector<Download> downloads = {
        {".bashrc", 12, 12, true, "", ".bashrc.1", ".bashrc was there"},
        {"x.txt", 6, 9, true, "", "x.txt.1", "a second x.txt"},
    };
    EXPECT_EQ(arrivalReport(downloads, "/home/sysop"),
              "2 files arrived in /home/sysop:\n"
              "  .bashrc          12 bytes\n"
              "    arrived as .bashrc.1 (.bashrc was there)\n"
              "  x.txt             6 of 9 bytes, cut short\n"
              "    arrived as x.txt.1 (a second x.txt)\n");
}

}  // namespace
}  // namespace qgate::call
