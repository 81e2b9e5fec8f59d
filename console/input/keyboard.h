// The keyboard queue with its one-key look-ahead, the PC key translation and
// the timer-tick arithmetic of waits. Pure.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "console/input/key_event.h"

namespace qgate {

// A PC's keyboard buffer: 16 words, one kept free, so 15 keys.
inline constexpr std::size_t keyQueueCapacity = 15;

struct KeyboardQueue {
    std::deque<KeyEvent> keys;          // typed and not yet taken, untranslated
    std::optional<KeyEvent> lookAhead;  // at most one key taken ahead, translated
};

// The key as the door sees it, or nothing for a key the door drops
// (character 253, and extended keys outside the table of keys that pass).
// Characters 224 and 240, the codes of the 101-key keyboard's grey keys, are
// the extended key of their scan code.
std::optional<KeyEvent> translateKey(const KeyEvent& key);

// Fills the look-ahead slot from the queue, dropping keys the translation discards.
bool keyWaiting(KeyboardQueue& queue);
// Takes the key in the slot; call only after keyWaiting answered yes.
KeyEvent takeKey(KeyboardQueue& queue);
void discardKeys(KeyboardQueue& queue);

// The digit of a keypad key by its PC make code (keypad 0 is 82, 1 is 79, ... 9 is 73),
// for Alt with keypad digits; nothing for any other key.
std::optional<int> altKeypadDigit(std::uint8_t make);

// What pollKey returns for a key: one character, or 0 and the scan code.
std::string keyText(const KeyEvent& key);

// PC timer: 1193182 / 65536 ticks a second.
using TickDuration = std::chrono::duration<std::int64_t, std::ratio<65536, 1193182>>;

// Ticks of a timed wait of n seconds: 18 n + n div 5 (+1 when n mod 5 is 3 or 4);
// nothing for a wait without a limit (n <= 0 or n >= 131072).
std::optional<std::uint32_t> sleepTicks(std::int32_t seconds);

}  // namespace qgate
