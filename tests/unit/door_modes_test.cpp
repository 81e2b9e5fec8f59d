// The modes a door leaves set, and the bytes that put them back.
#include "call/door_modes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qgate::call {
namespace {

// One output of a door and the state expected once the whole of it has been watched.
struct ModesCase {
    const char* what;
    std::string output;
    // The number of the alternate screen mode still set, 47, 1047 or 1049 in these cases, and 0
    // when none is.
    int alternateScreen;
    // Pushes less pops, not below zero: one push followed by a pop of three leaves 0.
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
        // Cuts at 0 and at the full size give an empty piece. The 8 bytes of "\x1B[?1049h" are
        // tried with 9 cuts, so an unfinished sequence has to be carried in modes from one call to
        // the next.
        for (std::size_t cut = 0; cut <= c.output.size(); ++cut) {
            DoorModes modes;
            watchModes(modes, std::string_view(c.output).substr(0, cut));
            watchModes(modes, std::string_view(c.output).substr(cut));
            ASSERT_EQ(modes.alternateScreen, c.alternateScreen) << "cut at " << cut;
            ASSERT_EQ(modes.kittyPushes, c.kittyPushes) << "cut at " << cut;
        }
    }
}

TEST(DoorModes, TheResetPutsBackEveryMode) {
    DoorModes modes;
    watchModes(modes, "\x1B[?1049h\x1B[>1u\x1B[>5u");
    const std::string reset = modeResetBytes(modes);
    // Each sequence is looked for by itself, so this loop sets no order among them. The literals
    // are split after \x1B because a hex escape would take the digit 7 as part of itself.
    for (const char* mode : {"\x1B[?1000l", "\x1B[?1002l", "\x1B[?1003l", "\x1B[?1006l", "\x1B[?2004l", "\x1B[?1004l",
                             "\x1B" "7\x1B[r\x1B" "8", "\x1B(B", "\x1B)B", "\x0F", "\x1B[0m", "\x1B[?25h", "\x1B[?7h"}) {
        EXPECT_NE(reset.find(mode), std::string::npos) << testing::PrintToString(std::string(mode));
    }
    // Kitty keeps a stack for each screen: the door's entries are popped on its screen.
    EXPECT_LT(reset.find("\x1B[<2u"), reset.find("\x1B[?1049l"));
    // With nothing pushed and no alternate screen set, the reset must not pop an entry or leave a
    // screen that the door did not touch.
    EXPECT_EQ(modeResetBytes(DoorModes{}).find("\x1B[<"), std::string::npos);
    EXPECT_EQ(modeResetBytes(DoorModes{}).find("\x1B[?1049l"), std::string::npos);
}

}  // namespace
}  // namespace qgate::call
