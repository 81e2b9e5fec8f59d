#include "console/input/keyboard.h"

namespace qgate {

namespace {

// Extended keys that reach the door, by PC scan code; all others are dropped.
bool extendedKeyPasses(std::uint8_t scan) {
    // clang-format off
    return scan == 3                    // Ctrl+2
        || scan == 15                   // Shift+Tab
        || (scan >= 16 && scan <= 25)   // Alt+Q..P
        || (scan >= 30 && scan <= 38)   // Alt+A..L
        || (scan >= 44 && scan <= 50)   // Alt+Z..M
        || (scan >= 59 && scan <= 68)   // F1..F10
        || (scan >= 71 && scan <= 73)   // Home, Up, PgUp
        || scan == 75 || scan == 77     // Left, Right
        || (scan >= 79 && scan <= 83)   // End, Down, PgDn, Ins, Del
        || (scan >= 84 && scan <= 140); // Shift/Ctrl/Alt+F1..F10, Ctrl+PrtSc, Ctrl+arrows..., F11, F12 and their shifts
    // clang-format on
}

}  // namespace

std::optional<KeyEvent> translateKey(const KeyEvent& key) {
    switch (key.kind) {
        case KeyKind::Character:
            if (key.code == 253 || key.code == 0) return std::nullopt;
            if (key.code == 224 || key.code == 240) return translateKey(extendedKey(key.scan));
            return key;
        case KeyKind::Extended:
            if (!extendedKeyPasses(key.scan)) return std::nullopt;
            return key;
        case KeyKind::Break: return key;
    }
    return std::nullopt;
}

bool keyWaiting(KeyboardQueue& queue) {
    while (!queue.lookAhead && !queue.keys.empty()) {
        KeyEvent next = queue.keys.front();
        queue.keys.pop_front();
        queue.lookAhead = translateKey(next);
    }
    return queue.lookAhead.has_value();
}

KeyEvent takeKey(KeyboardQueue& queue) {
    KeyEvent key = *queue.lookAhead;
    queue.lookAhead.reset();
    return key;
}

void discardKeys(KeyboardQueue& queue) {
    queue.keys.clear();
    queue.lookAhead.reset();
}

std::optional<int> altKeypadDigit(std::uint8_t make) {
    // clang-format off
    switch (make) {
        case 82: return 0;  case 79: return 1;  case 80: return 2;  case 81: return 3;  case 75: return 4;
        case 76: return 5;  case 77: return 6;  case 71: return 7;  case 72: return 8;  case 73: return 9;
        default: return std::nullopt;
    }
    // clang-format on
}

std::string keyText(const KeyEvent& key) {
    if (key.kind == KeyKind::Extended) return std::string{'\0', static_cast<char>(key.scan)};
    return std::string(1, static_cast<char>(key.code));
}

std::optional<std::uint32_t> sleepTicks(std::int32_t seconds) {
    if (seconds <= 0 || seconds >= 131072) return std::nullopt;
    auto n = static_cast<std::uint32_t>(seconds);
    std::uint32_t q = n / 5 + ((n % 5 == 3 || n % 5 == 4) ? 1 : 0);
    return 18 * n + q;
}

}  // namespace qgate
