// The door's clipboard writes and title changes kept off the caller's terminal.
#include "call/osc_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qgate::call {
namespace {

using namespace std::string_literals;

// One row of the table: the bytes the door writes and the exact bytes that must come out. The
// inputs split a literal after an escape such as "\x07" "b" because a hex escape takes every hex
// digit that follows, so "\x07b" would be read as one character.
struct OscCase {
    // Names the case in the failure trace; no check depends on it.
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
    {"DCS passthrough",               "a\x1BPtmux;\x1B\x1B]52;c;eA==\x07\x1B\\b", "a\x1B\\b"},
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
    {"other escapes pass",            "\x1B[2J\x1B" "7\x1B(0\x1B[m",        "\x1B[2J\x1B" "7\x1B(0\x1B[m"},
    {"an escape cancelled by another", "a\x1B\x1B[mb",                     "a\x1B[mb"},
    {"an escape with DEL inside",     "a\x1B\x7F]52;c;eA==\x07" "b",        "a\x7F" "b"},
    {"UTF-8 text passes",             "caf\xC3\xA9 \xC2\xA9 \xE2\x94\x80",  "caf\xC3\xA9 \xC2\xA9 \xE2\x94\x80"},
    {"plain text",                    "hello, caller",                      "hello, caller"},
};
// clang-format on

std::string filtered(const std::string& input, const std::vector<std::size_t>& cuts) {
    // One filter serves all the pieces, since it carries a half-read command from one call to the
    // next. The cuts must be ascending offsets within the input: "abc" with cuts 1 and 2 is fed as
    // "a", "b", "c".
    OscFilter filter;
    std::string out;
    std::size_t start = 0;
    for (std::size_t cut : cuts) {
        filterOsc(filter, std::string_view(input).substr(start, cut - start), out);
        start = cut;
    }
    // The rest after the last cut, or the whole input when there are no cuts. No call marks the
    // end of the output, so bytes the filter is still holding at this point do not show in the
    // result.
    filterOsc(filter, std::string_view(input).substr(start), out);
    return out;
}

// Each case runs whole, then split in two at every position, then one byte at a time. The result
// must not depend on where a read happens to end, even between the two bytes of a UTF-8 C1
// control.
TEST(OscFilter, DropsWhatActsOutsideTheScreenWhereverTheReadsSplit) {
    for (const OscCase& c : oscCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(filtered(c.input, {}), c.shown);
        for (std::size_t cut = 1; cut < c.input.size(); ++cut) {
            // An assertion rather than an expectation, so a broken case stops the test at its
            // first bad cut instead of reporting every position.
            ASSERT_EQ(filtered(c.input, {cut}), c.shown) << "cut at " << cut;
        }
        // Cuts at 1 to size - 1 make every piece exactly one byte long.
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
    // A lone ESC may begin a harmless sequence or a dropped one, so only the text before it may
    // come out yet.
    filterOsc(filter, "text\x1B", out);
    EXPECT_EQ(out, "text");
    filterOsc(filter, "[1m", out);
    EXPECT_EQ(out, "text\x1B[1m");
    // The number is still open here: 5 may yet become 52, so the filter cannot decide until a
    // later read.
    filterOsc(filter, "\x1B]5", out);
    // The literal is split before "after" because its first letters are hex digits and would join
    // the \x07 escape.
    filterOsc(filter,
              "2;c;eA==\x07"
              "after",
              out);
    EXPECT_EQ(out,
              "text\x1B[1m"
              "after");
}

// A control sequence too long to hold is dropped whole, so its final byte
// cannot make it a window operation.
TEST(OscFilter, AnOverlongSequenceIsDropped) {
    std::string out;
    OscFilter filter;
    // Starts as a window resize with a 5000-digit second parameter. The "b" behind the final "t"
    // must still appear, which shows that dropping ends with the sequence and does not swallow the
    // text after it.
    filterOsc(filter, "a\x1B[8;" + std::string(5000, '1') + "tb", out);
    EXPECT_EQ(out, "ab");
}

// What a terminal would take from the output as a command that acts outside
// the screen, read as a VT500-style parser does (C0 controls are carried out
// inside a sequence, CAN and SUB cancel it, ESC begins the next): empty when
// there is none.
std::string commandOutsideTheScreen(const std::string& output) {
    // Every byte is tried as a possible start, with no jump past a sequence already examined, so a
    // command nested in the body of a permitted one is found too. A hit returns the bytes from its
    // start, which are never empty, for the failure message.
    for (std::size_t i = 0; i < output.size(); ++i) {
        const auto u = static_cast<unsigned char>(output[i]);
        char kind = 0;
        std::size_t next = i + 1;
        if (u == 0x1B) {
            // ESC, line feed, "]" still opens a command, so such controls are skipped. ESC, CAN
            // and SUB stop the skip and become a kind that no check below matches; a second ESC
            // gets its own turn as a start.
            while (next < output.size() && static_cast<unsigned char>(output[next]) < 0x20 && output[next] != '\x1B' &&
                   output[next] != '\x18' && output[next] != '\x1A') {
                ++next;
            }
            if (next < output.size()) kind = output[next++];
        } else if (u == 0xC2 && i + 1 < output.size()) {
            switch (static_cast<unsigned char>(output[i + 1])) {
                case 0x9D: kind = ']'; break;
                case 0x9B: kind = '['; break;
                case 0x90: kind = 'P'; break;
                case 0x98: kind = 'X'; break;
                case 0x9E: kind = '^'; break;
                case 0x9F: kind = '_'; break;
                default: break;
            }
            next = i + 2;
        }
        // These open string commands, none of which may come out whatever they contain, so the
        // opener alone is enough to report.
        if (kind == 'P' || kind == 'X' || kind == '^' || kind == '_') return output.substr(i, 8);
        if (kind == ']') {
            std::string digits;
            while (next < output.size()) {
                const char c = output[next];
                if (c >= '0' && c <= '9') {
                    // Digits are gathered across control characters: "5", line feed, "2" reads as
                    // 52. A printable byte, BEL, ESC, CAN or SUB ends the number.
                    digits += c;
                } else if (static_cast<unsigned char>(c) >= 0x20 || c == '\x07' || c == '\x1B' || c == '\x18' ||
                           c == '\x1A') {
                    break;
                }
                ++next;
            }
            while (digits.size() > 1 && digits.front() == '0') digits.erase(0, 1);
            // Only the colour settings and their resets are permitted. With leading zeros gone,
            // 004 compares as 4 and passes, while 52, 0 or a missing number is reported.
            if (digits != "4" && digits != "10" && digits != "11" && digits != "12" && digits != "104" &&
                digits != "110" && digits != "111" && digits != "112") {
                return output.substr(i, 12);
            }
        }
        if (kind == '[') {
            std::string parameters;
            // An intermediate byte changes what the final byte means: in "3 t" the space makes it
            // bell volume, not a window operation.
            bool intermediate = false;
            while (next < output.size()) {
                const auto c = static_cast<unsigned char>(output[next]);
                // The sequence is cancelled before its final byte, so nothing is carried out.
                // Output that ends in mid-sequence is likewise not reported.
                if (c == 0x1B || c == 0x18 || c == 0x1A) break;
                if (c >= 0x40 && c <= 0x7E) {
                    // A private marker after the first byte makes the sequence one a terminal ignores.
                    const bool ignored = parameters.find_first_of("<=>?", 1) != std::string::npos;
                    if (!intermediate && !ignored && (c == 'i' || c == 't')) {
                        // For "8;100;300" this gives "8", which decides the operation. A private
                        // marker stays in front, so ">2" matches no report number and is treated
                        // as a command.
                        std::string first = parameters.substr(0, parameters.find_first_of(";:"));
                        while (first.size() > 1 && first.front() == '0') first.erase(0, 1);
                        // These window operations only ask the terminal for its state or size. The
                        // title report, 21, is left out, so it counts as a command, as does an
                        // empty parameter.
                        const bool report = first == "11" || first == "13" || first == "14" || first == "15" ||
                                            first == "16" || first == "18" || first == "19";
                        if (c == 'i' || !report) return output.substr(i, next - i + 1);
                    }
                    break;
                }
                if (c >= 0x30 && c <= 0x3F && !intermediate) parameters += static_cast<char>(c);
                if (c >= 0x20 && c <= 0x2F) intermediate = true;
                ++next;
            }
        }
    }
    return {};
}

// Random door output built of the pieces commands are made of, cut into
// random reads: no command that acts outside the screen comes out.
TEST(OscFilter, NoMixOfPiecesLetsACommandThrough) {
    // Introducers come both whole and as single bytes, so commands also form across pieces: "\xC2"
    // then "\x9D", or "5" then "2". The permitted "\x1B]4;" lets some sequences through, with
    // other pieces landing inside them.
    const std::vector<std::string> pieces = {
        "\x1B",  "]",      "[",        "P",        "_",     "^",       "X",       "\\",   "0",    "00",
        "1",     "2",      "4",        "5",        "52",    "8",       "9",       "1337", "104",  ";",
        ":",     "t",      "i",        "m",        "q",     " ",       ">",       "?",    "\x07", "\x18",
        "\x1A",  "\n",     "\r",       "\x9C",     "\xC2",  "\x9D",    "\x9B",    "\x90", "text", "\x1B]",
        "\x1B[", "\x1B\\", "\xC2\x9D", "\xC2\x9B", "\x1BP", "\x1B]4;", "\x1B[8;",
    };
    // A fixed seed repeats the same inputs and cuts on every run, so a failure can be reproduced.
    std::uint32_t seed = 12345;
    const auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        // The low bits of such a generator repeat quickly, the lowest simply alternating, so they
        // are dropped before the remainders are taken.
        return seed >> 8;
    };
    for (int round = 0; round < 20000; ++round) {
        std::string input;
        const int count = 1 + static_cast<int>(next() % 24);
        for (int k = 0; k < count; ++k) input += pieces[next() % pieces.size()];
        OscFilter filter;
        std::string out;
        std::size_t start = 0;
        while (start < input.size()) {
            // Reads of one to six bytes; the view shortens the last one when it would run past the
            // end.
            const std::size_t length = 1 + next() % 6;
            filterOsc(filter, std::string_view(input).substr(start, length), out);
            start += length;
        }
        // Checks only that no command survives; that permitted output does is left to the table of
        // cases.
        ASSERT_EQ(commandOutsideTheScreen(out), "")
            << testing::PrintToString(input) << " gave " << testing::PrintToString(out);
    }
}

}  // namespace
}  // namespace qgate::call
