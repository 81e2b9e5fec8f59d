// The status line's row on terminals of each size, and after a window shrinks.
#include <gtest/gtest.h>

#include <string>

#include "call/status_display.h"

namespace qgate::call {
namespace {

struct RowCase {
    TerminalSize start;
    TerminalSize now;
    int row;  // where the line goes now, 0 for nowhere
};

TEST(StatusDisplay, TheLineKeepsOffTheDoorsRowsWhenItHadItsOwn) {
    const RowCase cases[] = {
        {{25, 80}, {25, 80}, 25}, {{26, 80}, {26, 80}, 26}, {{50, 132}, {50, 132}, 26},
        {{24, 80}, {24, 80}, 24}, {{26, 80}, {25, 80}, 0},  {{25, 80}, {30, 80}, 26},
    };
    for (const RowCase& rowCase : cases) {
        const StatusDisplay status = startStatus(rowCase.start);
        EXPECT_EQ(currentStatusRow(status, rowCase.now), rowCase.row)
            << rowCase.start.rows << " then " << rowCase.now.rows;
    }
}

TEST(StatusDisplay, ShownThenClearedWhereItWasDrawn) {
    StatusDisplay status = startStatus({26, 80});
    EXPECT_EQ(showStatusLine(status, "hello", {26, 80}),
              "\x1B"
              "7\x1B[26;1H\x1B[0;30;47mhello" +
                  std::string(75, ' ') +
                  "\x1B[0m\x1B"
                  "8");
    EXPECT_TRUE(status.shown);
    // The window lost the row: nothing is drawn on the door's last row, nor erased there.
    EXPECT_EQ(showStatusLine(status, "again", {25, 80}), "");
    EXPECT_FALSE(status.shown);
    EXPECT_EQ(clearStatusLine(status, {25, 80}), "");
}

TEST(StatusDisplay, ClearedOnlyWhenShown) {
    StatusDisplay status = startStatus({25, 80});
    EXPECT_EQ(clearStatusLine(status, {25, 80}), "");
    showStatusLine(status, "x", {25, 80});
    EXPECT_EQ(clearStatusLine(status, {25, 80}),
              "\x1B"
              "7\x1B[25;1H\x1B[0m\x1B[2K\x1B"
              "8");
}

}  // namespace
}  // namespace qgate::call
