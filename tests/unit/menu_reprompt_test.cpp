// The replies that bring the protocol menu back, against the list written out
// here in full: every one of them does, and every other single byte does not.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>

#include "door/protocol_menu.h"

namespace qgate {
namespace {

// clang-format off
constexpr std::string_view menuComesBack[] = {
    "",
    "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "O", "Q", "R", "S", "T", "U", "V", "W",
    "!", "@", "#", "$", "%", "^", "&", "*", "(", ")", "/", "?", ".", ",", "<", ">", ":", ";", "'", "[", "]",
    "{", "}",
    "1", "2", "3", "4", "5", "6", "7", "8", "9", "0",
    "\\", "`", "|", "~",
};
// clang-format on
static_assert(std::size(menuComesBack) == 59);

TEST(MenuReprompt, EveryListedReplyBringsTheMenuBack) {
    for (std::string_view reply : menuComesBack) {
        SCOPED_TRACE("reply \"" + std::string(reply) + "\"");
        EXPECT_TRUE(bringsMenuBack(std::string(reply)));
    }
}

TEST(MenuReprompt, EveryOtherSingleByteEndsTheMenu) {
    for (int code = 1; code <= 255; ++code) {
        const std::string reply(1, static_cast<char>(code));
        if (std::find(std::begin(menuComesBack), std::end(menuComesBack), reply) != std::end(menuComesBack))
            continue;
        SCOPED_TRACE("byte " + std::to_string(code));
        EXPECT_FALSE(bringsMenuBack(reply));
    }
}

}  // namespace
}  // namespace qgate
