// The door's clipboard writes and title changes kept off the caller's terminal.
#include "call/osc_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qgate::call {
namespace {

using namespace std::string_literals;

// Feeds terminal byte streams through filterOsc and compares the output with the expected bytes:
// whole, cut in two at each inner position, and one byte at a time. The filter keeps state between
// calls, so one OscFilter must serve a whole stream, and releaseHeldOsc after the last read gives
// back what it still holds.
struct OscCase {
    const char* what;
    // Literals are split where a hex digit follows a hex escape, as in "\x07" "b": joined, \x07b
    // would be read as one escape.
    std::string input;
    std::string shown;
};

// clang-format off
const OscCase oscCases[] = {
    {"clipboard write ended by BEL",  "a\x1B]52;c;c2VjcmV0\x07" "b",        "ab"},
    {"clipboard write ended by ST",   "a\x1B]52;c;c2VjcmV0\x1B\\b",         "ab"},
    {"title",                         "a\x1B]2;evil title\x07" "b",          "ab"},
    {"icon and title",                "a\x1B]0;x\x1B\\b",                   "ab"},
    {"icon",                          "a\x1B]1;x\x07" "b",                   "ab"},
    {"cancelled by CAN",              "a\x1B]52;c;xx\x18" "b",               "ab"},
    {"ended by the next sequence",    "a\x1B]2;t\x1B[1mb",                  "a\x1B[1mb"},
    {"other OSCs pass",               "a\x1B]8;;http://x\x1B\\l\x1B]8;;\x1B\\", "a\x1B]8;;http://x\x1B\\l\x1B]8;;\x1B\\"},
    {"OSC 520 passes",                "\x1B]520;x\x07",                     "\x1B]520;x\x07"},
    {"OSC 4 passes",                  "\x1B]4;1;rgb:ff/00/00\x07",          "\x1B]4;1;rgb:ff/00/00\x07"},
    {"other escapes pass",            "\x1B[2J\x1B" "7\x1B\x1B[m",          "\x1B[2J\x1B" "7\x1B\x1B[m"},
    {"plain text",                    "hello, caller",                      "hello, caller"},
};
// clang-format on

std::string filtered(const std::string& input, const std::vector<std::size_t>& cuts) {
    OscFilter filter;
    std::string out;
    std::size_t start = 0;
    // Cuts must ascend and lie within the input: {1, 3} on five bytes gives reads of 1, 2 and 2
    // bytes.
    for (std::size_t cut : cuts) {
        filterOsc(filter, std::string_view(input).substr(start, cut - start), out);
        start = cut;
    }
    filterOsc(filter, std::string_view(input).substr(start), out);
    // Held bytes count as output, so a sequence kept back at the end still shows in the
    // comparison.
    return out + releaseHeldOsc(filter);
}

TEST(OscFilter, DropsClipboardAndTitleWhereverTheReadsSplit) {
    for (const OscCase& c : oscCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(filtered(c.input, {}), c.shown);
        for (std::size_t cut = 1; cut < c.input.size(); ++cut) {
            ASSERT_EQ(filtered(c.input, {cut}), c.shown) << "cut at " << cut;
        }
        std::vector<std::size_t> everyByte;
        for (std::size_t cut = 1; cut < c.input.size(); ++cut) everyByte.push_back(cut);
        EXPECT_EQ(filtered(c.input, everyByte), c.shown);
    }
}

TEST(OscFilter, ALoneEscapeIsHeldUntilReleased) {
    OscFilter filter;
    std::string out;
    filterOsc(filter, "text\x1B", out);
    EXPECT_EQ(out, "text");
    EXPECT_EQ(releaseHeldOsc(filter), "\x1B");
    // The same filter goes on after a release. "\x1B]5" could still become OSC 52 or OSC 520, so
    // nothing of it reaches out yet.
    filterOsc(filter, "\x1B]5", out);
    EXPECT_EQ(out, "text");
    EXPECT_EQ(releaseHeldOsc(filter), "\x1B]5");
}

}  // namespace
}  // namespace qgate::call
