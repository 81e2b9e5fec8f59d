// The door's clipboard writes and title changes kept off the caller's terminal.
#include "call/osc_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qgate::call {
namespace {

using namespace std::string_literals;

struct OscCase {
    const char* what;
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
    {"zero-padded clipboard",         "a\x1B]0000052;c;eA==\x07" "b",        "ab"},
    {"zero-padded title",             "a\x1B]000002;t\x07" "b",              "ab"},
    {"a hundred zeros",               "a\x1B]" + std::string(100, '0') + "52;c;eA==\x07" "b", "ab"},
    {"a number too long",             "a\x1B]" + std::string(30, '9') + ";x\x07" "b", "ab"},
    {"hyperlink",                     "a\x1B]8;;http://x\x1B\\l\x1B]8;;\x1B\\" "b", "alb"},
    {"notification",                  "a\x1B]9;hello\x07" "b",              "ab"},
    {"iTerm2's command",              "a\x1B]1337;File=name=eA==:eA==\x07" "b", "ab"},
    {"working directory",             "a\x1B]7;file:///etc\x07" "b",        "ab"},
    {"OSC 520",                       "a\x1B]520;x\x07" "b",                 "ab"},
    {"no number",                     "a\x1B]Pxyz\x07" "b",                  "ab"},
    {"a line feed in the number",     "a\x1B]5\n2;c;eA==\x07" "b",           "ab"},
    {"clipboard as a UTF-8 C1",       "a\xC2\x9D" "52;c;eA==\xC2\x9C" "b",    "ab"},
    // The inner command is dropped too; a string terminator alone is left, which does nothing.
    {"DCS passthrough",               "a\x1BPtmux;\x1B\x1B]52;c;eA==\x07\x1B\\b", "a\x1B\x1B\\b"},
    {"DCS as a UTF-8 C1",             "a\xC2\x90" "0;1|17/6c73\x1B\\b",     "ab"},
    {"APC",                           "a\x1B_Gf=100;eA==\x1B\\b",           "ab"},
    {"PM and SOS",                    "a\x1B^x\x1B\\b\x1BXy\x1B\\" "c",     "abc"},
    {"colour passes",                 "\x1B]4;1;rgb:ff/00/00\x07",          "\x1B]4;1;rgb:ff/00/00\x07"},
    {"zero-padded colour passes",     "\x1B]004;1;rgb:ff/00/00\x1B\\",      "\x1B]4;1;rgb:ff/00/00\x1B\\"},
    {"colour by its C1 passes",       "\xC2\x9D" "11;#000000\x07",          "\x1B]11;#000000\x07"},
    {"colour reset passes",           "\x1B]104\x07\x1B]110\x1B\\",         "\x1B]104\x07\x1B]110\x1B\\"},
    {"colour ended by an escape",     "\x1B]10;#fff\x1B]52;c;eA==\x07" "b", "\x1B]10;#fff\x1B\\b"},
    {"colour ended by a control",     "\x1B]12;#fff\n" "b",                 "\x1B]12;#fff\x1B\\\nb"},
    {"window resize",                 "a\x1B[8;100;300tb",                  "ab"},
    {"iconify",                       "a\x1B[2tb",                          "ab"},
    {"zero-padded resize",            "a\x1B[0008;1;1tb",                   "ab"},
    {"title pushed",                  "a\x1B[22;0tb",                       "ab"},
    {"title reported",                "a\x1B[21tb",                         "ab"},
    {"no parameter",                  "a\x1B[tb",                           "ab"},
    {"title modes",                   "a\x1B[>2tb",                         "ab"},
    {"a line feed inside",            "a\x1B[8\n;1;1tb",                    "ab"},
    {"resize as a UTF-8 C1",          "a\xC2\x9B" "8;1;1tb",                 "ab"},
    {"printer on",                    "a\x1B[5ib\x1B[4ic",                   "abc"},
    {"screen printed",                "a\x1B[ib\x1B[?5ic",                   "abc"},
    {"a size report passes",          "\x1B[18t\x1B[14t\x1B[19t",           "\x1B[18t\x1B[14t\x1B[19t"},
    {"bell volume passes",            "\x1B[3 t",                           "\x1B[3 t"},
    {"other sequences pass",          "\x1B[2J\x1B[1;31m\x1B[?25l\x1B[5;10r\x1B[1;1H", "\x1B[2J\x1B[1;31m\x1B[?25l\x1B[5;10r\x1B[1;1H"},
    {"other escapes pass",            "\x1B[2J\x1B" "7\x1B\x1B[m",          "\x1B[2J\x1B" "7\x1B\x1B[m"},
    {"UTF-8 text passes",             "caf\xC3\xA9 \xC2\xA9 \xE2\x94\x80",  "caf\xC3\xA9 \xC2\xA9 \xE2\x94\x80"},
    {"plain text",                    "hello, caller",                      "hello, caller"},
};
// clang-format on

std::string filtered(const std::string& input, const std::vector<std::size_t>& cuts) {
    OscFilter filter;
    std::string out;
    std::size_t start = 0;
    for (std::size_t cut : cuts) {
        filterOsc(filter, std::string_view(input).substr(start, cut - start), out);
        start = cut;
    }
    filterOsc(filter, std::string_view(input).substr(start), out);
    return out;
}

TEST(OscFilter, DropsWhatActsOutsideTheScreenWhereverTheReadsSplit) {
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

// The start of a command shows nothing by itself: it is held for as long as
// it takes, so that a door writing slowly can neither lose it nor slip a
// dropped command through in pieces.
TEST(OscFilter, TheStartOfACommandIsHeldUntilItIsKnown) {
    OscFilter filter;
    std::string out;
    filterOsc(filter, "text\x1B", out);
    EXPECT_EQ(out, "text");
    filterOsc(filter, "[1m", out);
    EXPECT_EQ(out, "text\x1B[1m");
    filterOsc(filter, "\x1B]5", out);
    filterOsc(filter, "2;c;eA==\x07" "after", out);
    EXPECT_EQ(out, "text\x1B[1m" "after");
}

// A control sequence too long to hold is dropped whole, so its final byte
// cannot make it a window operation.
TEST(OscFilter, AnOverlongSequenceIsDropped) {
    std::string out;
    OscFilter filter;
    filterOsc(filter, "a\x1B[8;" + std::string(5000, '1') + "tb", out);
    EXPECT_EQ(out, "ab");
}

}  // namespace
}  // namespace qgate::call
