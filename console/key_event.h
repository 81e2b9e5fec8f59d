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
    bool operator==(const KeyEvent&) const = default;
};

inline KeyEvent characterKey(std::uint8_t code, std::uint8_t scan = 0) {
    return {KeyKind::Character, code, scan};
}
inline KeyEvent extendedKey(std::uint8_t scan) { return {KeyKind::Extended, 0, scan}; }
inline KeyEvent breakKey() { return {KeyKind::Break, 0, 0}; }

}  // namespace qgate
