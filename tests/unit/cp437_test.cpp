#include "console/terminal/cp437.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qgate {
namespace {

// Code page 437 as IBM printed it, sixteen glyphs a row, written out here on their
// own so that a slip in the console's table cannot agree with itself. Byte 0 and
// 0x20 are blanks; 0xFF is the no-break space.
// clang-format off
constexpr std::string_view printedRows[16] = {
    /* 0x00 */ " ☺☻♥♦♣♠•◘○◙♂♀♪♫☼",
    /* 0x10 */ "►◄↕‼¶§▬↨↑↓→←∟↔▲▼",
    /* 0x20 */ " !\"#$%&'()*+,-./",
    /* 0x30 */ "0123456789:;<=>?",
    /* 0x40 */ "@ABCDEFGHIJKLMNO",
    /* 0x50 */ "PQRSTUVWXYZ[\\]^_",
    /* 0x60 */ "`abcdefghijklmno",
    /* 0x70 */ "pqrstuvwxyz{|}~⌂",
    /* 0x80 */ "ÇüéâäàåçêëèïîìÄÅ",
    /* 0x90 */ "ÉæÆôöòûùÿÖÜ¢£¥₧ƒ",
    /* 0xA0 */ "áíóúñÑªº¿⌐¬½¼¡«»",
    /* 0xB0 */ "░▒▓│┤╡╢╖╕╣║╗╝╜╛┐",
    /* 0xC0 */ "└┴┬├─┼╞╟╚╔╩╦╠═╬╧",
    /* 0xD0 */ "╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀",
    /* 0xE0 */ "αßΓπΣσµτΦΘΩδ∞φε∩",
    /* 0xF0 */ "≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0",
};
// clang-format on

// The code points of a UTF-8 text.
std::vector<char32_t> codePoints(std::string_view text) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        auto lead = static_cast<std::uint8_t>(text[i]);
        int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t point = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        for (int k = 1; k < length; ++k) point = (point << 6) | (static_cast<std::uint8_t>(text[i + k]) & 0x3F);
        out.push_back(point);
        i += static_cast<std::size_t>(length);
    }
    return out;
}

TEST(Cp437, EveryGlyphIsTheOnePrintedForItsByte) {
    for (int high = 0; high < 16; ++high) {
        std::vector<char32_t> row = codePoints(printedRows[high]);
        ASSERT_EQ(row.size(), 16u) << "row " << high;
        for (int low = 0; low < 16; ++low) {
            auto byte = static_cast<std::uint8_t>(high * 16 + low);
            SCOPED_TRACE(static_cast<int>(byte));
            EXPECT_EQ(static_cast<std::uint32_t>(cp437ToUnicode(byte)), static_cast<std::uint32_t>(row[low]));
            std::string utf8;
            appendUtf8(utf8, row[low]);
            EXPECT_EQ(cp437ToUtf8(byte), utf8);
        }
    }
}

TEST(Cp437, GlyphsMapBackToTheirBytes) {
    for (int byte = 1; byte < 256; ++byte) {
        if (byte == 0x20) continue;
        SCOPED_TRACE(byte);
        char32_t point = codePoints(printedRows[byte / 16])[byte % 16];
        EXPECT_EQ(unicodeToCp437(point), static_cast<std::uint8_t>(byte));
    }
    EXPECT_EQ(unicodeToCp437(U' '), std::uint8_t{' '});
    EXPECT_EQ(unicodeToCp437(U'\u00FD'), std::nullopt);  // ý is not in the code page
}

}  // namespace
}  // namespace qgate
