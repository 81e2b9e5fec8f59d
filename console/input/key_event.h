// One key as the PC keyboard service would report it.
#pragma once

#include <cstdint>

namespace qgate {

enum class KeyKind {
    Character,  // code 1-255 (0 never), with the key's scan code where known
    Extended,   // no character: reaches the door as 0 followed by the scan code
    Break,      // Ctrl+Break: neither character nor scan code
};

struct KeyEvent {
    KeyKind kind = KeyKind::Character;
    std::uint8_t code = 0;  // character code for Character keys
    std::uint8_t scan = 0;  // PC scan code (decimal numbers as on the IBM PC keyboard)
    // A control code's picture typed as a character (☺, ♥, ♪ in UTF-8): a glyph to
    // type, never the control key of its code (♥ is no Ctrl+C, ♪ no Enter).
    bool picture = false;
    bool operator==(const KeyEvent&) const = default;
};

inline KeyEvent characterKey(std::uint8_t code, std::uint8_t scan = 0) { return {KeyKind::Character, code, scan}; }
inline KeyEvent pictureKey(std::uint8_t code) { return {KeyKind::Character, code, 0, true}; }
inline KeyEvent extendedKey(std::uint8_t scan) { return {KeyKind::Extended, 0, scan}; }
inline KeyEvent breakKey() { return {KeyKind::Break, 0, 0}; }

}  // namespace qgate
