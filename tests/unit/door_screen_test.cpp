// Where qgate-call's lines go at the end of a call, and the door's lines it
// shows again, from the bytes the door sent.
#include <gtest/gtest.h>

#include <string>

#include "call/door_screen.h"

namespace qgate::call {
namespace {

struct ScreenCase {
    const char* name;
    std::string bytes;
    // A row counted from 1, below both the cursor's line and the lowest text: "last" on row 25
    // gives 26. When the door never placed the cursor, it is 0 if the output ended at the start of
    // a line and -1 if it ended inside one.
    int reportRow;
    // Kept as text, so a later erase of the screen does not lose it; the same holds for the two
    // lines below.
    std::string errorReport;
    std::string failedLine;
    // The last line with text before the failed one, or empty if only the prompt to press a key
    // came before. A carriage return alone also ends a line, so progress counts give way to "sz:
    // cannot open x.bin".
    std::string transferLine;
};

// clang-format off
const ScreenCase screenCases[] = {
    {"NeverPlacedAtALinesStart", "hello\r\n", 0, "", "", ""},
    {"NeverPlacedInsideALine", "hello", -1, "", "", ""},
    {"BelowTheCursor", "\x1B[2J\x1B[5;10r\x1B[10;1H", 10, "", "", ""},
    {"BelowTheTextWhenTheCursorWentHome",
     "\x1B[3H\r\nFile not found in module QGATE    at address D683:2A73\r\n\r\nHit any key to return to system\r\n\x1B[r",
     7, "File not found in module QGATE    at address D683:2A73", "", ""},
    {"BelowTheLastRow", "\x1B[25;1Hlast", 26, "", "", ""},
    {"TheScreenScrolls", "\x1B[24;1Htext\r\n\r\n\r\n\x1B[1;1H", 23, "", "", ""},
    {"AnEraseFromTheCursorTakesTheTextBelow", "\x1B[20;1Htext\x1B[5;1H\x1B[J", 5, "", "", ""},
    {"TheMainScreenCountsAfterTheAlternate", "\x1B[10;1Hmain\x1B[?1049h\x1B[2J\x1B[20;1Halt", 11, "", "", ""},
    {"AFailedDownloadAndTheTransferProgramsLine",
     "\x1B[1;1H\x1B[1;33m                 Press any key when ready for Zmodem download\r\n\x1B[2J\x1B[H"
     "/bin/sh: 1: dsz: not found\r\n\r\n\r\nDownload failed.  Please try again later.\r\n\r\n\x1B[2J\x1B[H",
     1, "", "Download failed.  Please try again later.", "/bin/sh: 1: dsz: not found"},
    {"NoTransferLineWhenTheProgramSaidNothing",
     "\x1B[1;1HPress any key when ready for Ymodem download\r\n\r\n\r\nDownload failed.  Please try again later.\r\n",
     5, "", "Download failed.  Please try again later.", ""},
    {"ProgressLinesEndWithCarriageReturns",
     "\x1B[1;1HBytes Sent:   1024\rBytes Sent:   2048\rsz: cannot open x.bin\r\nDownload failed.  Please try again later.\r\n",
     3, "", "Download failed.  Please try again later.", "sz: cannot open x.bin"},
    // Counts past any screen only take the cursor to its edge.
    {"AHugeMoveDownStopsAtTheLastRow", "\x1B[5;1Htext\x1B[2147483647B", 26, "", "", ""},
    {"AHugeRowStopsAtTheLastRow", "\x1B[5;1Htext\x1B[4294967301;1H", 25, "", "", ""},
};
// clang-format on

void PrintTo(const ScreenCase& screen, std::ostream* out) { *out << screen.name; }

// Adds nothing of its own; TEST_P needs a class that carries the parameter type.
class DoorScreenTest : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(DoorScreenTest, ReportGoesBelowTheDoorsText) {
    const ScreenCase& expected = GetParam();
    // The same in every split into reads.
    for (std::size_t split = 0; split <= expected.bytes.size(); split += 7) {
        // Made anew for each split, so the only thing joining the two reads is what followScreen
        // keeps in it.
        DoorScreen screen;
        followScreen(screen, std::string_view(expected.bytes).substr(0, split));
        followScreen(screen, std::string_view(expected.bytes).substr(split));
        // In the scrolling row, text on row 24 moves up twice, to 22, so the report goes to 23
        // although the cursor is home.
        EXPECT_EQ(reportRow(screen), expected.reportRow) << "split at " << split;
        EXPECT_EQ(screen.errorReport, expected.errorReport) << "split at " << split;
        EXPECT_EQ(screen.failedLine, expected.failedLine) << "split at " << split;
        EXPECT_EQ(screen.transferLine, expected.transferLine) << "split at " << split;
    }
}

// The name of each row becomes part of a test name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(CallEnd, DoorScreenTest, ::testing::ValuesIn(screenCases),
                         [](const ::testing::TestParamInfo<ScreenCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qgate::call
