#include "console/line/reply_item.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qgate {
namespace {

const std::optional<std::string> notOneItem = std::nullopt;

TEST(ReplyItem, TakesTheOneItemOrRefusesTheReply) {
    struct Case {
        std::string reply;
        std::optional<std::string> item;
    };
    // clang-format off
    const Case cases[] = {
        {"  Z  ",          "Z"},
        {"",               ""},
        {"   ",            ""},
        {"Z,Y",            notOneItem},
        {"Z,",             notOneItem},
        {",",              notOneItem},
        {"\"Z,Y\"",        "Z,Y"},
        {"\"Z\" X",        notOneItem},
        {"\"",             ""},
        {"Z\"Y",           "Z\"Y"},
        // Spaces inside stay; only leading and trailing ones go.
        {" a  b  ",        "a  b"},
        // A closing quote may be followed by spaces, nothing else.
        {"  \"Z\"   ",     "Z"},
        {"\"Z\",",         notOneItem},
        {"\"Z\"\"",        notOneItem},
        // An unclosed quote runs to the end, its spaces kept.
        {" \" ab  ",       " ab  "},
        {"\"\"",           ""},
        // A quote not at the item's start is an ordinary character.
        {"Z \"a,b\"",      notOneItem},
        {"\xFE\x01 ",      "\xFE\x01"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE("reply [" + c.reply + "]");
        EXPECT_EQ(replyItem(c.reply), c.item);
    }
}

}  // namespace
}  // namespace qgate
