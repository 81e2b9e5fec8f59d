// A receiver's own folder: its files moved into the downloads directory
// without writing through, or replacing, what a link there points to.
#include "call/receive_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace qgate::call {
namespace {

namespace fs = std::filesystem;

// Builds a downloads directory for each row, with or without something already under the received
// name, then writes a file into a fresh receive folder and has placeReceivedFiles move it over.
// The returned entry tells whether the move happened or why not. A second directory, outside, is
// where the links lead, so its contents show whether anything was written through them.
struct PlaceCase {
    const char* what;
    std::string received;        // the file the receiver wrote, below its folder
    std::string existing;        // what the downloads directory holds before: "", "file", "link", "dirlink", "dir"
    bool placed;
    const char* problem;         // a part of the problem's text when not placed
};

// clang-format off
const PlaceCase placeCases[] = {
    {"new file",                      "a.txt",          "",        true,  ""},
    {"in a subfolder",                "sub/inner.txt",  "",        true,  ""},
    {"over a regular file",           "a.txt",          "file",    true,  ""},
    {"over a symbolic link",          "a.txt",          "link",    false, "is a symbolic link"},
    {"through a linked subfolder",    "sub/inner.txt",  "dirlink", false, "is a symbolic link"},
    {"over a directory",              "a.txt",          "dir",     false, "is not a regular file"},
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
        // Only the first path component can collide: "sub/inner.txt" gives "sub", so the dirlink
        // row makes downloads/sub itself a link to outside.
        const std::string top = name.begin()->string();
        if (std::string(c.existing) == "file") scratch.write("downloads/" + top, "old");
        if (std::string(c.existing) == "link") fs::create_symlink(outside / "target.txt", downloads / top);
        if (std::string(c.existing) == "dirlink") fs::create_directory_symlink(outside, downloads / top);
        if (std::string(c.existing) == "dir") fs::create_directory(downloads / top);

        const fs::path folder = makeReceiveFolder(downloads);
        EXPECT_EQ(folder.parent_path(), downloads);
        // Masking leaves just the group and other bits, which must all be clear: the folder is
        // open to its owner alone.
        EXPECT_EQ(fs::status(folder).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
        // For "a.txt" the parent is the folder itself, which already exists; create_directories
        // accepts that.
        fs::create_directories((folder / name).parent_path());
        std::ofstream(folder / name) << "received";

        const std::vector<PlacedFile> placed = placeReceivedFiles(folder, downloads);
        ASSERT_EQ(placed.size(), 1u);
        EXPECT_EQ(placed[0].name, c.received);
        // "received" is 8 bytes long, and the size is expected for refused files too.
        EXPECT_EQ(placed[0].size, 8u);
        EXPECT_EQ(placed[0].problem.empty(), c.placed) << placed[0].problem;
        // Placed rows have an empty text here, which find matches at position 0, so this line
        // tests only the refused ones.
        EXPECT_NE(placed[0].problem.find(c.problem), std::string::npos) << placed[0].problem;
        if (c.placed) {
            // symlink_status does not follow links, so a link to a regular file would fail here.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(downloads / name)));
            EXPECT_EQ(readFile(downloads / name), "received");
        }
        // The receive folder is gone afterwards even when its file was refused.
        EXPECT_FALSE(fs::exists(folder));
        EXPECT_EQ(readFile(outside / "target.txt"), "precious");
        // Just target.txt may be there; an inner.txt moved through the linked subfolder would make
        // it two.
        EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
    }
}

}  // namespace
}  // namespace qgate::call
