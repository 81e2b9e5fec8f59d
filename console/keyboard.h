// The keyboard queue with its one-key look-ahead, the PC key translation and
// the timer-tick arithmetic of waits. Pure.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "console/key_event.h"

namespace qgate {

struct KeyboardQueue {
    std::deque<KeyEvent> keys;         // typed and not yet taken, untranslated
    std::optional<KeyEvent> lookAhead;  // at most one key taken ahead, translated
};

// The key as the door sees it, or nothing for a key the door drops
// (character 253, and extended keys outside the table of keys that pass).
std::optional<KeyEvent> translateKey(const KeyEvent& key);

// Fills the look-ahead slot from the queue, dropping keys the translation discards.
bool keyWaiting(KeyboardQueue& queue);
// Takes the key in the slot; call only after keyWaiting answered yes.
KeyEvent takeKey(KeyboardQueue& queue);
void discardKeys(KeyboardQueue& queue);

// What pollKey returns for a key: one character, or 0 and the scan code.
std::string keyText(const KeyEvent& key);

// PC timer: 1193182 / 65536 ticks a second.
using TickDuration = std::chrono::duration<std::int64_t, std::ratio<65536, 1193182>>;

// Ticks of a timed wait of n seconds: 18 n + n div 5 (+1 when n mod 5 is 3 or 4);
// nothing for a wait without a limit (n <= 0 or n >= 131072).
std::optional<std::uint32_t> sleepTicks(std::int32_t seconds);

}  // namespace qgate
