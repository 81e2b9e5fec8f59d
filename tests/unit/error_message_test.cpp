/*
 * Checks two lookups: the text errorMessage gives for a run-time error number, and the place
 * placeOf derives from a call site. The first walks a table of numbers and texts, where gaps such
 * as 1, 60 and 254 fall back to "Unprintable error". The second compares places only with each
 * other, not with a fixed value.
 */
#include "system/error_message.h"

#include <gtest/gtest.h>

#include "system/run_time_error.h"

namespace qgate {
namespace {

TEST(ErrorMessage, KnownAndUnprintableNumbers) {
    struct Case {
        int number;
        const char* text;
    } cases[] = {
        {2, "Syntax error"},
        {5, "Illegal function call"},
        {7, "Out of memory"},
        {52, "Bad file name or number"},
        {53, "File not found"},
        {55, "File already open"},
        {57, "Device I/O error"},
        {62, "Input past end of file"},
        {69, "Communication-buffer overflow"},
        {70, "Permission denied"},
        {73, "Advanced feature unavailable"},
        {75, "Path/File access error"},
        {76, "Path not found"},
        {255, "Unprintable error"},
        {1, "Unprintable error"},
        {8, "Unprintable error"},
        {60, "Unprintable error"},
        {77, "Unprintable error"},
        {200, "Unprintable error"},
        {254, "Unprintable error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        // Numbers in the table must stay within 0 to 255: 256 would be cast to 0.
        EXPECT_EQ(errorMessage(static_cast<std::uint8_t>(c.number)), c.text);
    }
}

TEST(StatementPlace, EachCallSiteHasItsOwnStablePlace) {
    auto first = placeOf(CallSite::current());
    auto second = placeOf(CallSite::current());
    EXPECT_NE(first, second);
    auto site = CallSite::current();
    EXPECT_EQ(placeOf(site), placeOf(site));
}

}  // namespace
}  // namespace qgate
