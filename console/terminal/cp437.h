// Code page 437 glyphs as Unicode, for terminals that speak UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qgate {

// The Unicode code point of the glyph a PC shows for a byte, control bytes included.
char32_t cp437ToUnicode(std::uint8_t byte);
// The glyph byte as UTF-8.
const std::string& cp437ToUtf8(std::uint8_t byte);
// The byte whose glyph is this code point, if code page 437 has it. ASCII maps
// to itself; the pictures of the control bytes map back only from 0x263A etc.
std::optional<std::uint8_t> unicodeToCp437(char32_t codePoint);
// Appends a code point as UTF-8.
void appendUtf8(std::string& out, char32_t codePoint);

}  // namespace qgate
