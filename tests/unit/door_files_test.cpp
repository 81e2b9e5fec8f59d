/*
 * Writes QGATE.CFG and DOOR.SYS with chosen bytes into a directory, moves there, runs
 * loadDoorFiles and checks the stored values, the error and the number of files left open. Most
 * tests go through load or loadIn, which turn a thrown RunTimeError into a field of Loaded, so
 * that what was read before the failure can be checked too. The current directory is shared by the
 * whole process, so it has to be restored before the next test. Errors are told apart by number
 * and by place, the segment and offset that show which open or read failed.
 */
#include "door/config/door_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/test_support.h"

namespace qgate {
namespace {

namespace fs = std::filesystem;

// Climbs from this source file, tests/unit/door_files_test.cpp, to tests and down into fixtures. A
// relative __FILE__ gives a relative result, so call this before moving to another directory.
fs::path fixtureDir(const char* name) { return fs::path(__FILE__).parent_path().parent_path() / "fixtures" / name; }

// The door opens its files relative to the current directory; each test
// moves into its own directory and back.
struct WorkingDirectory {
    // The initializer runs before the constructor's body, so this holds the directory from before
    // the move.
    fs::path previous = fs::current_path();
    explicit WorkingDirectory(const fs::path& path) { fs::current_path(path); }
    // Runs on every way out of the scope, including an exception that loadIn does not catch.
    ~WorkingDirectory() { fs::current_path(previous); }
};

// What loadDoorFiles left: the records, and the error it raised, if any.
struct Loaded {
    // Both records are filled by reference, so after an error they still hold the items and lines
    // read before it.
    DoorConfig config;
    DropFileInfo dropFile;
    // Empty when the load ran to its end.
    std::optional<RunTimeError> error;
    std::size_t openFiles = 0;
};

// Runs one load in the directory and hands back everything a test looks at. Only RunTimeError
// becomes part of the result; another exception leaves the function and fails the test.
Loaded loadIn(const fs::path& directory) {
    WorkingDirectory inside(directory);
    Loaded loaded;
    ItemReader reader;
    try {
        loadDoorFiles(reader, loaded.config, loaded.dropFile);
    } catch (const RunTimeError& error) {
        // A copy, because the caught exception does not outlive the handler.
        loaded.error = error;
    }
    // Counted before closeAllFiles, so it shows what loadDoorFiles itself left open, after a
    // success as well as after an error.
    loaded.openFiles = reader.files.size();
    closeAllFiles(reader);
    return loaded;
}

// An argument of std::nullopt means the file does not exist, while an empty string means it exists
// and has no bytes. The two lead to different errors, 53 and 62.
Loaded load(std::optional<std::string_view> config, std::optional<std::string_view> dropFile) {
    TemporaryDirectory dir;
    // Tests for presence, not for length: "" still writes an empty file.
    if (config) dir.write("QGATE.CFG", *config);
    if (dropFile) dir.write("DOOR.SYS", *dropFile);
    return loadIn(dir.path());
}

// A DOOR.SYS of the given number of lines, "line 1" to "line N".
std::string numberedLines(int count, std::string_view end = "\r\n") {
    std::string text;
    for (int n = 1; n <= count; ++n) (text += "line " + std::to_string(n)) += end;
    return text;
}

// Exactly the five items a load needs, so tests of DOOR.SYS get past QGATE.CFG. The last item,
// "e", shows up as portNumber.
const std::string goodConfig = "a\r\nb\r\nc\r\nd\r\ne\r\n";

// A pair brings its own ordering and equality, which std::set and EXPECT_EQ need.
std::pair<int, int> placeKey(const RunTimeError& error) { return {error.place.segment, error.place.offset}; }

// Every row spells the same five items differently, so one set of expected values serves them all.
// Blanks around an unquoted item are dropped, line ends and commas may be mixed, and what follows
// the fifth item is no error.
TEST(DoorFiles, ConfigItemsOnePerLineOrSeparatedByCommas) {
    // clang-format off
    const struct { const char* what; const char* bytes; } cases[] = {
        {"one per line, CR LF",   "Ivo\r\nThe Lantern\r\nX\r\n/bbs/send.lst\r\n1\r\n"},
        {"one per line, LF",      "Ivo\nThe Lantern\nX\n/bbs/send.lst\n1\n"},
        {"all on one line",       "Ivo,The Lantern,X,/bbs/send.lst,1\r\n"},
        {"blanks around commas",  "  Ivo ,  The Lantern  ,X, /bbs/send.lst , 1"},
        {"mixed lines",           "Ivo,The Lantern\r\nX\n/bbs/send.lst,1"},
        {"quoted",                "\"Ivo\",\"The Lantern\",\"X\"\r\n\"/bbs/send.lst\"\r\n\"1\"\r\n"},
        {"more after the fifth",  "Ivo,The Lantern,X,/bbs/send.lst,1,extra\r\nmore lines\r\n"},
        {"Ctrl-Z after the fifth", "Ivo\r\nThe Lantern\r\nX\r\n/bbs/send.lst\r\n1\x1A" "junk"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The string from numberedLines is a temporary that lives until this statement ends, long
        // enough for the view that load takes.
        Loaded loaded = load(c.bytes, numberedLines(18));
        EXPECT_FALSE(loaded.error.has_value());
        EXPECT_EQ(loaded.config.item1, "Ivo");
        EXPECT_EQ(loaded.config.bbsName, "The Lantern");
        EXPECT_EQ(loaded.config.item3, "X");
        EXPECT_EQ(loaded.config.fileListRef, "/bbs/send.lst");
        EXPECT_EQ(loaded.config.portNumber, "1");
    }
}

TEST(DoorFiles, ConfigItemsKeepTheirTextAndEmptyLinesCount) {
    // Four lines give five items. The empty second line is an item of its own, the quotes keep the
    // blanks and the comma of the third, and the same text without quotes splits at its comma into
    // "My BBS" and "Inc.".
    Loaded loaded = load("Ivo\r\n\r\n\"  My BBS, Inc.  \"\r\n  My BBS, Inc.  \r\n", numberedLines(18));
    EXPECT_FALSE(loaded.error.has_value());
    EXPECT_EQ(loaded.config.item1, "Ivo");
    EXPECT_EQ(loaded.config.bbsName, "");
    EXPECT_EQ(loaded.config.item3, "  My BBS, Inc.  ");
    EXPECT_EQ(loaded.config.fileListRef, "My BBS");
    EXPECT_EQ(loaded.config.portNumber, "Inc.");
}

TEST(DoorFiles, DropFileLinesAreWholeAndTrimmed) {
    std::string dropFile;
    // Odd lines end with LF and even ones with CR LF, so a CR left on a line would show in the
    // even ones.
    for (int n = 1; n <= 18; ++n) {
        // clang-format off
        switch (n) {
        case 2:  dropFile += "  115200  ";                 break;
        case 4:  dropFile += "\t7";                         break;
        case 10: dropFile += "  Marla Quennell   ";        break;
        case 11: dropFile += "\"Port Angeles\", WA";       break;
        case 12: dropFile += "";                           break;
        case 13: dropFile += "   ";                        break;
        default: dropFile += "x" + std::to_string(n);      break;
        }
        // clang-format on
        dropFile += n % 2 ? "\n" : "\r\n";
    }
    Loaded loaded = load(goodConfig, dropFile);
    ASSERT_FALSE(loaded.error.has_value());
    EXPECT_EQ(loaded.dropFile.baudRate(), "115200");
    EXPECT_EQ(loaded.dropFile.nodeNumber(), "7");
    EXPECT_EQ(loaded.dropFile.userName(), "Marla Quennell");
    // Unlike an item of QGATE.CFG, a line of DOOR.SYS keeps its quotes and is not split at the
    // comma.
    EXPECT_EQ(loaded.dropFile.line(11), "\"Port Angeles\", WA");
    EXPECT_EQ(loaded.dropFile.homePhone(), "");
    EXPECT_EQ(loaded.dropFile.workPhone(), "");
    EXPECT_EQ(loaded.dropFile.line(1), "x1");
    EXPECT_EQ(loaded.dropFile.line(18), "x18");
    // A finished load leaves both files open, and closing them is up to the caller.
    EXPECT_EQ(loaded.openFiles, 2u);
}

TEST(DoorFiles, EighteenLinesAreEnoughWithOrWithoutFinalLineEnd) {
    for (const std::string& dropFile : {numberedLines(18), numberedLines(18, "\n"), numberedLines(17) + "line 18"}) {
        SCOPED_TRACE(dropFile);
        Loaded loaded = load(goodConfig, dropFile);
        EXPECT_FALSE(loaded.error.has_value());
        for (int n = 1; n <= 18; ++n) EXPECT_EQ(loaded.dropFile.line(n), "line " + std::to_string(n));
    }
}

TEST(DoorFiles, SeventeenLinesEndWith62AfterTheFiveItems) {
    Loaded loaded = load(goodConfig, numberedLines(17));
    ASSERT_TRUE(loaded.error.has_value());
    EXPECT_EQ(loaded.error->number, 62);
    EXPECT_EQ(loaded.config.portNumber, "e");
    EXPECT_EQ(loaded.dropFile.line(17), "line 17");
    EXPECT_EQ(loaded.dropFile.line(18), "");
}

TEST(DoorFiles, EveryOpenAndReadHasItsOwnPlace) {
    std::set<std::pair<int, int>> places;
    auto expectFailure = [&places](const Loaded& loaded, int number) {
        // ASSERT_TRUE leaves only this lambda, not the test. The place is then not inserted, so
        // the count at the end fails as well.
        ASSERT_TRUE(loaded.error.has_value());
        EXPECT_EQ(loaded.error->number, number);
        places.insert(placeKey(*loaded.error));
    };
    {
        SCOPED_TRACE("no files at all");
        expectFailure(load(std::nullopt, std::nullopt), 53);
    }
    {
        SCOPED_TRACE("DOOR.SYS missing");
        expectFailure(load(goodConfig, std::nullopt), 53);
    }
    std::string config;
    // The text grows after each check, so the five rounds run with 0 to 4 items and fail in turn
    // at the first to the fifth item.
    for (char item = 'a'; item < 'f'; ++item) {
        SCOPED_TRACE("items in QGATE.CFG: " + config);
        expectFailure(load(config, numberedLines(18)), 62);
        (config += item) += "\r\n";
    }
    // With 0 to 17 lines, each round fails at the read of the next line, which gives 18 places.
    for (int lines = 0; lines < 18; ++lines) {
        SCOPED_TRACE("lines in DOOR.SYS: " + std::to_string(lines));
        expectFailure(load(goodConfig, numberedLines(lines, "\n")), 62);
    }
    // Two opens, five items and eighteen lines make 25. A set drops duplicates, so two failures
    // that share a place would make the count smaller.
    EXPECT_EQ(places.size(), 2u + 5u + 18u);
}

TEST(DoorFiles, BothFilesAreOpenBeforeAnythingIsRead) {
    // An empty QGATE.CFG is not noticed while DOOR.SYS is missing.
    Loaded emptyConfig = load("", std::nullopt);
    Loaded goodConfigOnly = load(goodConfig, std::nullopt);
    ASSERT_TRUE(emptyConfig.error.has_value());
    EXPECT_EQ(emptyConfig.error->number, 53);
    // The same place as with a good QGATE.CFG shows that the open of DOOR.SYS failed, not a read
    // of the empty file.
    EXPECT_EQ(placeKey(*emptyConfig.error), placeKey(*goodConfigOnly.error));
    EXPECT_EQ(emptyConfig.openFiles, 1u);

    Loaded noConfig = load(std::nullopt, numberedLines(18));
    ASSERT_TRUE(noConfig.error.has_value());
    EXPECT_EQ(noConfig.error->number, 53);
    // DOOR.SYS exists here but was not opened: QGATE.CFG comes first, and its failure ends the
    // load.
    EXPECT_EQ(noConfig.openFiles, 0u);
}

TEST(DoorFiles, DirectoryInPlaceOfDropFileIs75AtItsOpen) {
    TemporaryDirectory dir;
    dir.write("QGATE.CFG", goodConfig);
    fs::create_directory(dir.path() / "DOOR.SYS");
    Loaded directory = loadIn(dir.path());
    Loaded missing = load(goodConfig, std::nullopt);
    ASSERT_TRUE(directory.error.has_value());
    EXPECT_EQ(directory.error->number, 75);
    // The number depends on why the open failed, the place only on which open it was.
    EXPECT_EQ(placeKey(*directory.error), placeKey(*missing.error));
    EXPECT_EQ(directory.openFiles, 1u);
}

TEST(DoorFiles, NothingBeyondTheFifthItemOrEighteenthLineIsRead) {
    TemporaryDirectory dir;
    dir.write("QGATE.CFG", "a,b,c,d,e,sixth\r\n");
    dir.write("DOOR.SYS", numberedLines(19));
    // Declared after dir, so it is destroyed first and the process has left the directory by the
    // time dir goes away. loadIn would not do here, because the reader must stay open for the
    // reads below.
    WorkingDirectory inside(dir.path());
    ItemReader reader;
    DoorConfig config;
    DropFileInfo dropFile;
    loadDoorFiles(reader, config, dropFile);
    ASSERT_EQ(reader.files.size(), 2u);
    // The next item of file 1 and the next line of file 2 are still waiting, which shows where
    // loadDoorFiles stopped in each.
    EXPECT_EQ(readItem(reader, 1), "sixth");
    EXPECT_EQ(readLine(reader, 2), "line 19");
    closeAllFiles(reader);
}

TEST(DoorFiles, FixturesOfBbsPackages) {
    // clang-format off
    const struct {
        const char* dir;
        const char* comPort; const char* baud; const char* node; const char* user;
        const char* home; const char* work; const char* city;
        const char* bbsName; const char* fileList; const char* port;
    } cases[] = {
        {"synchronet-52", "COM0:", "115200", "3",  "Marla Quennell",
         "218-555-0147", "218-555-0193", "Duluth, MN",
         "Lakeshore Relay BBS", "/sbbs/newuser/send.lst", "1"},
        {"enigma-52",     "COM1:", "38400",  "12", "Theo Vantongeren",
         "123-456-7890", "123-456-7890", "Everywhere",
         "Night Owl Annex, Node 12", "/enigma/newuser/send.lst", "2"},
        {"short-31",      "COM4",  "19200",  "1",  "Rosa Delacroix-Wren",
         "360-555-0122", "",             "\"Port Angeles\", WA",
         "Basement Gopher BBS", "/bbs/newuser/send.lst", "4"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dir);
        Loaded loaded = loadIn(fixtureDir(c.dir));
        // Ends the whole test, so after a fixture that fails to load the later ones are not tried.
        ASSERT_FALSE(loaded.error.has_value());
        EXPECT_EQ(loaded.dropFile.line(1), c.comPort);
        EXPECT_EQ(loaded.dropFile.baudRate(), c.baud);
        EXPECT_EQ(loaded.dropFile.nodeNumber(), c.node);
        EXPECT_EQ(loaded.dropFile.userName(), c.user);
        EXPECT_EQ(loaded.dropFile.line(11), c.city);
        EXPECT_EQ(loaded.dropFile.homePhone(), c.home);
        EXPECT_EQ(loaded.dropFile.workPhone(), c.work);
        EXPECT_EQ(loaded.config.bbsName, c.bbsName);
        EXPECT_EQ(loaded.config.fileListRef, c.fileList);
        EXPECT_EQ(loaded.config.portNumber, c.port);
    }
}

TEST(DoorFiles, SeventeenLineFixtureEndsWith62) {
    Loaded loaded = loadIn(fixtureDir("seventeen"));
    ASSERT_TRUE(loaded.error.has_value());
    EXPECT_EQ(loaded.error->number, 62);
    EXPECT_EQ(loaded.config.portNumber, "1");
    EXPECT_EQ(loaded.dropFile.line(17), "05/14/24");
}

}  // namespace
}  // namespace qgate
