/*
 * Checks CellSet, a set of cell numbers with a fixed size, here 2000. Sets are built by range,
 * single cells, shifts or combination, then mostly read back through members(), which asks for one
 * cell at a time, so the expected values are ascending lists that do not depend on how the bits
 * are stored.
 */
#include "console/output/cell_set.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace qgate {
namespace {

using Cells = CellSet<2000>;

std::vector<std::size_t> members(const Cells& cells) {
    std::vector<std::size_t> found;
    for (std::size_t cell = 0; cell < 2000; ++cell)
        if (cells.test(cell)) found.push_back(cell);
    return found;
}

TEST(CellSet, RangesReachAcrossWordsAndStopAtTheEnd) {
    EXPECT_EQ(members(Cells::range(60, 8)), (std::vector<std::size_t>{60, 61, 62, 63, 64, 65, 66, 67}));
    // 1996 + 10 would run to 2005; the range is cut after 1999, the last cell.
    EXPECT_EQ(members(Cells::range(1996, 10)), (std::vector<std::size_t>{1996, 1997, 1998, 1999}));
    EXPECT_FALSE(Cells::range(5, 0).any());
}

// A scroll moves each row's marks up a row: 80 places, across the 64-bit words.
TEST(CellSet, ShiftedDownMovesEveryCellByThePlacesGiven) {
    const std::vector<std::size_t> cells = {80, 100, 127, 128, 159, 160, 1999};
    for (std::size_t places : {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{80}, std::size_t{200}}) {
        SCOPED_TRACE(places);
        Cells set;
        for (std::size_t cell : cells) set.set(cell);
        std::vector<std::size_t> expected;
        // A cell below the shift drops out and does not wrap round: by 200 places only 1999 is
        // left, as 1799.
        for (std::size_t cell : cells)
            if (cell >= places) expected.push_back(cell - places);
        EXPECT_EQ(members(set.shiftedDown(places)), expected);
    }
}

TEST(CellSet, SetResetAndCombine) {
    Cells a;
    a.set(3);
    a.set(70);
    a.assign(71, true);
    a.assign(3, false);
    EXPECT_EQ(members(a), (std::vector<std::size_t>{70, 71}));
    Cells b = Cells::range(71, 2);
    EXPECT_EQ(members(a & b), (std::vector<std::size_t>{71}));
    EXPECT_EQ(members(a | b), (std::vector<std::size_t>{70, 71, 72}));
    a.reset();
    EXPECT_FALSE(a.any());
}

}  // namespace
}  // namespace qgate
