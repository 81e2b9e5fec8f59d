// What qgate-call writes: the progress and status line, the arrivals in the
// downloads directory, how the door ended, and its command line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "call/arrivals.h"
#include "call/call_options.h"
#include "call/end_report.h"
#include "call/status_line.h"
#include "call/user_terminal.h"
#include "tests/support/test_support.h"

namespace qgate::call {
namespace {

// Units step by 1000, not 1024: 999 still shows as whole bytes, 1000 becomes 1.0 kB/s, and 48210 /
// 1000 is rounded to 48.2.
TEST(StatusLine, RatesInTheirUnits) {
    const std::pair<double, const char*> cases[] = {
        {0, "0 B/s"}, {999, "999 B/s"}, {1000, "1.0 kB/s"}, {48210, "48.2 kB/s"}, {3'400'000, "3.4 MB/s"},
    };
    for (const auto& [rate, text] : cases) EXPECT_EQ(rateText(rate), text);
}

// The rate does not come from the byte count shown: 300000 / 2.0 gives 150.0 kB/s, while 204800 is
// printed as it is. Clearing the name alone brings the waiting text, though the counts are still
// set.
TEST(StatusLine, ProgressNamesTheFileItsBytesAndTheRate) {
    TransferProgress progress{"Zmodem", "large.dat", 204800, 300000, 2.0};
    EXPECT_EQ(progressText(progress), " Zmodem download  large.dat  204800 bytes  150.0 kB/s   (Ctrl+] c cancels)");
    progress.fileName.clear();
    EXPECT_EQ(progressText(progress), " Zmodem download  waiting for the sender   (Ctrl+] c cancels)");
}

// The escape character and the byte 0xFF each become one question mark, so a file name cannot send
// a control sequence to the user's terminal; the printable rest of the sequence stays.
TEST(StatusLine, FileNamesShowOnlyPrintableCharacters) { EXPECT_EQ(printableName("a\x1B[2Jb\xFF.txt"), "a?[2Jb?.txt"); }

// The arguments are the terminal's rows and then the door's. The line goes right below the door's
// screen, so 50 rows with a door of 25 give 26, but never past the terminal's last row: with 25
// and 25 it shares row 25 with the door.
TEST(StatusLine, BelowTheDoorsScreenWhenThereIsRoom) {
    EXPECT_EQ(statusRow(25, 25), 25);
    EXPECT_EQ(statusRow(26, 25), 26);
    EXPECT_EQ(statusRow(50, 25), 26);
    EXPECT_EQ(statusRow(24, 24), 24);
}

// The door gets the terminal's rows up to 25, so a terminal of 50 rows still gives 25. In the
// refused cases the last number is only a filler and is not compared.
TEST(UserTerminal, EightyByTwentyFourIsEnoughAndTheDoorGetsItsRows) {
    const std::tuple<int, int, bool, int> cases[] = {
        // columns, rows, refused, the door's rows
        {80, 24, false, 24}, {80, 25, false, 25}, {132, 50, false, 25}, {79, 25, true, 0}, {80, 23, true, 0},
    };
    for (const auto& [columns, rows, refused, door] : cases) {
        // TerminalSize takes rows first, the other way round from the table and from the message
        // checked below, which reads columns x rows.
        const TerminalSize size{rows, columns};
        EXPECT_EQ(sizeProblem(size).has_value(), refused) << columns << "x" << rows;
        if (!refused) {
            EXPECT_EQ(doorRows(size), door) << columns << "x" << rows;
        }
    }
    EXPECT_EQ(sizeProblem({23, 80}).value_or(""),
              "this terminal is 80x23; the door needs 80 columns and 24 rows. Make the window at least 80x24 and call "
              "again.");
}

// The literals are split after \x1B because a hexadecimal escape takes in every hex digit that
// follows: "\x1B7" would be read as one character. At width 4 the text "abcdef" is cut to "abcd"
// and "ab" is filled with two spaces, so the bar's colours cover the whole width and nothing of a
// longer earlier text remains.
TEST(StatusLine, DrawnBetweenCursorSaveAndRestoreAndCutToTheWidth) {
    EXPECT_EQ(drawStatus("abcdef", 26, 4),
              "\x1B"
              "7\x1B[26;1H\x1B[0;30;47mabcd\x1B[0m\x1B"
              "8");
    EXPECT_EQ(drawStatus("ab", 25, 4),
              "\x1B"
              "7\x1B[25;1H\x1B[0;30;47mab  \x1B[0m\x1B"
              "8");
    // The colours are reset before the line is cleared, since many terminals fill an erased line
    // with the background then in force.
    EXPECT_EQ(eraseStatus(25),
              "\x1B"
              "7\x1B[25;1H\x1B[0m\x1B[2K\x1B"
              "8");
}

// again.txt keeps its size and differs only in its second number, which is enough to count as
// arrived; gone.txt, present only before, is not reported. With no arrivals latestArrival gives a
// null pointer, so a caller must check before using it.
TEST(Arrivals, NewAndRewrittenFilesArriveUnchangedOnesDoNot) {
    const DirectorySnapshot before = {
        {"kept.txt", {10, 100, 1}}, {"again.txt", {10, 100, 2}}, {"gone.txt", {5, 100, 3}}};
    const DirectorySnapshot after = {{"kept.txt", {10, 100, 1}}, {"again.txt", {10, 200, 2}}, {"new.bin", {7, 300, 4}}};
    const std::vector<Arrival> arrivals = arrivalsSince(before, after);
    ASSERT_EQ(arrivals.size(), 2u);
    EXPECT_EQ(arrivals[0].name, "again.txt");
    EXPECT_EQ(arrivals[1].name, "new.bin");
    EXPECT_EQ(latestArrival(arrivals)->name, "new.bin");
    EXPECT_EQ(latestArrival({}), nullptr);
}

// A directory that does not exist gives an empty snapshot instead of an error, so everything found
// there later counts as new.
TEST(Arrivals, SnapshotHoldsTheRegularFilesWithTheirSizes) {
    const TemporaryDirectory directory;
    directory.write("a.txt", "12345");
    std::filesystem::create_directory(directory.path() / "sub");
    const DirectorySnapshot snapshot = takeSnapshot(directory.path());
    ASSERT_EQ(snapshot.size(), 1u);
    EXPECT_EQ(snapshot.at("a.txt").size, 5u);
    EXPECT_TRUE(takeSnapshot(directory.path() / "missing").empty());
}

// rz gives a file the sender's modification time: one received again, with the
// same bytes, still differs from before.
TEST(Arrivals, AFileWrittenAgainWithItsOldTimeHasArrived) {
    const TemporaryDirectory directory;
    const std::filesystem::path file = directory.write("rules.txt", "Be nice.");
    const timespec senderTime[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), senderTime, 0), 0);
    const DirectorySnapshot before = takeSnapshot(directory.path());
    // Size and modification time will be equal in both snapshots, so the difference must come from
    // something utimensat cannot set back, such as the inode's change time. The pause lets that
    // clock move on, as file times may advance only in steps of some milliseconds.
    usleep(20'000);
    directory.write("rules.txt", "Be nice.");
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), senderTime, 0), 0);
    const std::vector<Arrival> arrivals = arrivalsSince(before, takeSnapshot(directory.path()));
    ASSERT_EQ(arrivals.size(), 1u);
    EXPECT_EQ(arrivals[0].name, "rules.txt");
}

// Each download gives its name, the bytes received, the bytes announced if known, whether it
// arrived, and why it was not saved. A file that was not saved is listed but left out of the count
// in the heading. The byte counts are right-aligned to end twelve columns after the name, so a
// change to that width alters most of the expected texts.
TEST(Arrivals, ReportGivesEachFileAgainstWhatWasAnnounced) {
    struct Case {
        const char* what;
        std::vector<Download> downloads;
        std::string report;
        bool complete;
    } cases[] = {
        {"two whole files",
         {{"rules.txt", 2041, 2041, true, ""}, {"large.dat", 409723, std::nullopt, true, ""}},
         "2 files arrived in /tmp/d:\n"
         "  rules.txt        2041 bytes\n"
         "  large.dat      409723 bytes\n",
         true},
        {"one byte",
         {{"one", 1, std::nullopt, true, ""}},
         "1 file arrived in /tmp/d:\n  one           1 bytes\n",
         true},
        {"cut short",
         {{"fake.bin", 1024, 7007, true, ""}},
         "1 file arrived in /tmp/d:\n  fake.bin        1024 of 7007 bytes, cut short\n",
         false},
        {"longer than announced",
         {{"a", 9, 7, true, ""}},
         "1 file arrived in /tmp/d:\n  a           9 bytes, 7 announced\n",
         true},
        {"in a subfolder",
         {{"sub/inner.txt", 6, 6, true, ""}},
         "1 file arrived in /tmp/d:\n  sub/inner.txt           6 bytes\n",
         true},
        {"not saved",
         {{"link.txt", 5, 5, true, "/tmp/d/link.txt is a symbolic link"}},
         "No file arrived in /tmp/d:\n  link.txt    not saved: /tmp/d/link.txt is a symbolic link\n",
         false},
        {"never came",
         {{"b.zip", 0, 300, false, ""}},
         "No file arrived in /tmp/d:\n  b.zip    did not arrive (300 bytes announced)\n",
         false},
        {"nothing", {}, "No file arrived in /tmp/d.\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(arrivalReport(c.downloads, "/tmp/d"), c.report);
        // Only a shortfall, a failed save or a missing file makes a download incomplete: 1024 of
        // 7007 bytes does, 9 where 7 were announced does not. The empty list counts as complete
        // because all_of is true when there is nothing to test.
        EXPECT_EQ(std::all_of(c.downloads.begin(), c.downloads.end(), downloadComplete), c.complete);
    }
}

// Names are relative to the directory given, with their subfolders. Following the links would add
// c.txt and a second copy of b.txt under linked/, making one file look like several arrivals.
TEST(Arrivals, SnapshotReachesIntoSubfoldersButNotThroughLinks) {
    const TemporaryDirectory directory;
    directory.write("a.txt", "12345");
    std::filesystem::create_directories(directory.path() / "sub" / "deeper");
    directory.write("sub/deeper/b.txt", "12");
    std::filesystem::create_directory_symlink(directory.path() / "sub", directory.path() / "linked");
    std::filesystem::create_symlink(directory.path() / "a.txt", directory.path() / "c.txt");
    const DirectorySnapshot snapshot = takeSnapshot(directory.path());
    ASSERT_EQ(snapshot.size(), 2u);
    EXPECT_EQ(snapshot.at("a.txt").size, 5u);
    EXPECT_EQ(snapshot.at("sub/deeper/b.txt").size, 2u);
}

// The flag tells whether the number beside it is a signal or an exit status. A hang-up lists the
// signals sent in order, joined differently for one, two and three, and the door's end is reported
// apart from them, as it may exit normally after SIGHUP.
TEST(EndReport, HowTheDoorEnded) {
    EXPECT_EQ(doorEndText({false, 0}, std::nullopt), "The door ended with exit status 0.\n");
    EXPECT_EQ(doorEndText({true, SIGKILL}, std::nullopt), "The door was ended by SIGKILL (Killed).\n");
    EXPECT_EQ(doorEndText({false, 0}, HangUp{{SIGHUP}, 12}),
              "Hung up: the door got SIGHUP; it ended with exit status 0, 12 ms after the hang-up.\n");
    EXPECT_EQ(doorEndText({true, SIGTERM}, HangUp{{SIGHUP, SIGTERM}, 1010}),
              "Hung up: the door got SIGHUP and then SIGTERM; it was ended by SIGTERM (Terminated), 1010 ms after the "
              "hang-up.\n");
    EXPECT_EQ(doorEndText({true, SIGKILL}, HangUp{{SIGHUP, SIGTERM, SIGKILL}, 2005}),
              "Hung up: the door got SIGHUP, then SIGTERM and then SIGKILL; it was ended by SIGKILL (Killed), 2005 ms "
              "after the hang-up.\n");
    EXPECT_EQ(callExitStatus({false, 3}), 3);
    // The shell's convention for a program ended by a signal; with SIGHUP being 1 this is 129.
    EXPECT_EQ(callExitStatus({true, SIGHUP}), 128 + SIGHUP);
}

// What follows "--" belongs to the door's command, so "-x" is passed on here, while the same word
// before it is a mistake in the next test.
TEST(CallOptions, DirectoryDownloadsAndCommand) {
    const auto parsed = parseCommandLine({"-d", "/tmp/in", "/bbs/node1", "--", "qgate", "-x"});
    ASSERT_TRUE(std::holds_alternative<CallOptions>(parsed));
    // This reference points into parsed, which outlives it; the defaults below are copied instead,
    // because their result is a temporary.
    const CallOptions& options = std::get<CallOptions>(parsed);
    EXPECT_EQ(options.doorDirectory, "/bbs/node1");
    EXPECT_EQ(options.downloads, "/tmp/in");
    EXPECT_EQ(options.command, (std::vector<std::string>{"qgate", "-x"}));

    const CallOptions defaults = std::get<CallOptions>(parseCommandLine({}));
    EXPECT_EQ(defaults.doorDirectory, ".");
    EXPECT_EQ(defaults.downloads, "downloads");
    EXPECT_TRUE(defaults.command.empty());
    EXPECT_EQ(defaults.transferTimeout, std::chrono::seconds(60));
    EXPECT_EQ(std::get<CallOptions>(parseCommandLine({"-t", "5"})).transferTimeout, std::chrono::seconds(5));
    EXPECT_EQ(std::get<CallOptions>(parseCommandLine({"--transfer-timeout", "90"})).transferTimeout,
              std::chrono::seconds(90));
}

TEST(CallOptions, RequestsAndMistakes) {
    EXPECT_EQ(std::get<CallRequest>(parseCommandLine({"--help"})), CallRequest::Help);
    EXPECT_EQ(std::get<CallRequest>(parseCommandLine({"-h"})), CallRequest::Help);
    EXPECT_EQ(std::get<CallRequest>(parseCommandLine({"--version"})), CallRequest::Version);
    // In turn: an option without its value, an unknown option, a second directory, "--" with no
    // command after it, and time-outs that are missing, zero, not a number, negative or too large.
    // Every entry needs at least one argument, as the failure message reads the first.
    const std::vector<std::vector<std::string>> mistakes = {
        {"-d"}, {"-x"}, {"a", "b"}, {"--"}, {"-t"}, {"-t", "0"}, {"-t", "x"}, {"-t", "-5"}, {"-t", "9999999"}};
    for (const auto& arguments : mistakes) {
        EXPECT_TRUE(std::holds_alternative<UsageError>(parseCommandLine(arguments))) << arguments.front();
    }
}

}  // namespace
}  // namespace qgate::call
