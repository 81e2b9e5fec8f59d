// The modes a door leaves set, and the bytes that put them back.
#include "call/door_modes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qgate::call {
namespace {

// The bytes of a door and the state that watchModes must have reached after them.
struct ModesCase {
    const char* what;
    std::string output;
    // The number of the mode that switched to the alternate screen, 47, 1047 or 1049, or 0 on the
    // main screen. The number is kept because each has its own way back.
    int alternateScreen;
    // Pushes less pops, and not below zero: one push and a pop of three give 0. A pop without a
    // count takes one, so two pushes and "\x1B[<u" leave 1.
    int kittyPushes;
};

// clang-format off
const ModesCase modesCases[] = {
    {"nothing set",                    "hello\x1B[2J\x1B[1;1H",                    0,    0},
    {"alternate screen",               "\x1B[?1049h",                              1049, 0},
    {"left again",                     "\x1B[?1049h\x1B[?1049l",                   0,    0},
    {"old alternate screen",           "\x1B[?47h",                                47,   0},
    {"among other modes",              "\x1B[?25;1047;2004h",                      1047, 0},
    {"two pushes",                     "\x1B[>1u\x1B[>5u",                         0,    2},
    {"a push popped",                  "\x1B[>1u\x1B[>5u\x1B[<u",                  0,    1},
    {"more popped than pushed",        "\x1B[>1u\x1B[<3u",                         0,    0},
    {"set flags pushes nothing",       "\x1B[=1;1u",                               0,    0},
    {"a query pushes nothing",         "\x1B[?u",                                  0,    0},
    {"escape without sequence",        "\x1B" "7\x1B\x1B[>1u",                     0,    1},
};
// clang-format on

TEST(DoorModes, FollowsWhatTheDoorSetWhereverTheReadsSplit) {
    for (const ModesCase& c : modesCases) {
        SCOPED_TRACE(c.what);
        // Both ends are included, so the first or the second read may be empty. The 8 bytes of
        // "\x1B[?1049h" are cut in 9 ways, most of them inside the sequence, and a half-read
        // sequence must survive in modes between the two calls.
        for (std::size_t cut = 0; cut <= c.output.size(); ++cut) {
            DoorModes modes;
            watchModes(modes, std::string_view(c.output).substr(0, cut));
            watchModes(modes, std::string_view(c.output).substr(cut));
            // ASSERT rather than EXPECT: the first bad cut ends the test instead of repeating the
            // failure for each cut.
            ASSERT_EQ(modes.alternateScreen, c.alternateScreen) << "cut at " << cut;
            ASSERT_EQ(modes.kittyPushes, c.kittyPushes) << "cut at " << cut;
        }
    }
}

TEST(DoorModes, TheResetPutsBackEveryMode) {
    DoorModes modes;
    watchModes(modes, "\x1B[?1049h\x1B[>1u\x1B[>5u");
    const std::string reset = modeResetBytes(modes);
    // The door set none of these, yet the reset must hold them all. "\x1B" and "7" are separate
    // literals because a hex escape takes every hex digit that follows, and "\x1B7" would be one
    // number.
    for (const char* mode : {"\x1B[?1000l", "\x1B[?1002l", "\x1B[?1003l", "\x1B[?1006l", "\x1B[?2004l", "\x1B[?1004l",
                             "\x1B"
                             "7\x1B[r\x1B"
                             "8",
                             "\x1B(B", "\x1B)B", "\x0F", "\x1B[0m", "\x1B[?25h", "\x1B[?7h"}) {
        EXPECT_NE(reset.find(mode), std::string::npos) << testing::PrintToString(std::string(mode));
    }
    // Kitty keeps a stack for each screen: the door's entries are popped on its screen.
    EXPECT_LT(reset.find("\x1B[<2u"), reset.find("\x1B[?1049l"));
    // A door that pushed nothing gets no pop, which would take entries that were there before it.
    // Likewise the alternate screen is left only when it was entered.
    EXPECT_EQ(modeResetBytes(DoorModes{}).find("\x1B[<"), std::string::npos);
    EXPECT_EQ(modeResetBytes(DoorModes{}).find("\x1B[?1049l"), std::string::npos);
}

// What the door did, and the bytes the reset must hold (and must not) after it.
struct ResetCase {
    // Names the row in a failure.
    const char* what;
    std::string output;
    // Each string is searched for by itself, so the order between strings is free, while the order
    // inside one is fixed. With margins, "\x1B[s" must come before "\x1B[?69l": it resets the
    // margins only while mode 69 is on and otherwise saves the cursor. The surrounding "\x1B" "7"
    // and "\x1B" "8" keep the cursor's place, because "\x1B[r" moves it home.
    std::vector<std::string> reset;
    // Short strings rule out whole groups: "\x1B]1" stands for the colour resets 104, 110, 111 and
    // 112 at once.
    std::vector<std::string> notReset;
};

// clang-format off
const ResetCase resetCases[] = {
    {"one push popped once",      "\x1B[>1u",                    {"\x1B[<1u"},                         {"\x1B[<2u"}},
    {"reverse screen",            "\x1B[?5h",                    {"\x1B[?5l"},                         {}},
    {"origin mode",               "\x1B[?6h",                    {"\x1B[?6l"},                         {}},
    {"origin mode left again",    "\x1B[?6h\x1B[?6l",            {},                                   {"\x1B[?6l"}},
    {"left and right margins",    "\x1B[?69h\x1B[5;40s",         {"\x1B" "7\x1B[r\x1B[s\x1B[?69l\x1B" "8"}, {}},
    {"margins among other modes", "\x1B[?25;69h",                {"\x1B[s\x1B[?69l"},                  {}},
    {"no margins, no SCOSC",      "\x1B[5;10r",                  {"\x1B" "7\x1B[r\x1B" "8"},           {"\x1B[s", "\x1B[?69l"}},
    {"cursor shape",              "\x1B[4 q",                    {"\x1B[0 q"},                         {}},
    {"no cursor shape",           "\x1B[4q",                     {},                                   {" q"}},
    {"palette colour",            "\x1B]4;1;rgb:ff/00/00\x07",    {"\x1B]104\x1B\\"},                   {"\x1B]110"}},
    {"foreground and background", "\x1B]10;#fff\x07\x1B]11;#000\x1B\\", {"\x1B]110\x1B\\", "\x1B]111\x1B\\"}, {"\x1B]104", "\x1B]112"}},
    {"cursor colour",             "\x1B]12;#f00\x07",             {"\x1B]112\x1B\\"},                   {}},
    {"synchronized output",       "\x1B[?2026h",                 {"\x1B[?2026l"},                      {}},
    {"new line mode",             "\x1B[20h",                    {"\x1B[20l"},                         {}},
    {"modified keys",             "\x1B[>4;2m",                  {"\x1B[>4m"},                         {}},
    {"modified keys off again",   "\x1B[>4;2m\x1B[>4;0m",        {},                                   {"\x1B[>4m"}},
    {"nothing set",               "hello",                       {"\x1B[?5l"},                         {"\x1B[<", "\x1B[?6l", "\x1B[?69l", " q", "\x1B]1", "\x1B[>4m"}},
};
// clang-format on

TEST(DoorModes, TheResetPutsBackWhatTheDoorChangedWhereverTheReadsSplit) {
    for (const ResetCase& c : resetCases) {
        SCOPED_TRACE(c.what);
        for (std::size_t cut = 0; cut <= c.output.size(); ++cut) {
            DoorModes modes;
            watchModes(modes, std::string_view(c.output).substr(0, cut));
            watchModes(modes, std::string_view(c.output).substr(cut));
            // Built anew for each cut, so the reset may depend only on what modes holds after both
            // reads.
            const std::string reset = modeResetBytes(modes);
            for (const std::string& bytes : c.reset) {
                // PrintToString escapes the control bytes; written raw, they would act on the
                // terminal that shows the failure.
                ASSERT_NE(reset.find(bytes), std::string::npos) << testing::PrintToString(bytes) << " cut at " << cut;
            }
            // A mode the door set and left again must bring no reset: "\x1B[?6h\x1B[?6l" leaves
            // nothing to undo.
            for (const std::string& bytes : c.notReset) {
                ASSERT_EQ(reset.find(bytes), std::string::npos) << testing::PrintToString(bytes) << " cut at " << cut;
            }
        }
    }
}

// Leaving origin mode homes the cursor: the report then begins on the last row.
TEST(DoorModes, OriginModeLeftPutsTheCursorOnTheLastRow) {
    DoorModes modes;
    watchModes(modes, "\x1B[?6h");
    const std::string reset = modeResetBytes(modes);
    // Searched as one string because the order matters: leaving origin mode homes the cursor, so a
    // move made before it would be lost. Row 999 is past the usual screen heights, and a terminal
    // stops such a move at its last row.
    EXPECT_NE(reset.find("\x1B[?6l\x1B[999;1H"), std::string::npos) << testing::PrintToString(reset);
}

}  // namespace
}  // namespace qgate::call
